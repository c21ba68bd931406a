// qvpublish client-config: the settings file qvupdate.ini that installations read, with the
// account's password scrambled the way the program descrambles it.
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTextStream>
#include <QUrl>

#include "common/QVText.h"
#include "platform/signature.h"
#include "platform/system.h"
#include "tools/qvpublish/commands.h"
#include "tools/qvpublish/signing.h"

namespace {

// Checks the given server URL, account and password and turns them into the text of a settings
// file. Nothing is written until the options, the host, the account names, the password and the
// optional public key have passed their checks, so a refused call leaves no partial file. The
// password is read from the environment and scrambled with a key drawn afresh for each run; the
// key is written next to it because the program needs both to descramble. The text goes to
// standard output or, with --out, into a file that is replaced as a whole.
const char kUsage[] =
    "usage: qvpublish client-config --url URL [--user NAME] [--first-user NAME] "
    "[--pubkey KEYLINE_OR_FILE] [--out FILE]";
// The program takes at most this many characters of the password.
constexpr qsizetype kMaxPassword = 16;
constexpr int kScrambleKeyLength = 16;

int Fail(const QString& text) {
  QTextStream(stderr) << "qvpublish client-config: " << text << Qt::endl;
  return 1;
}

// The host (with its port) of a URL that the program can reach: it asks for
// https://HOST/downloads/version8/QVUpdate8.inf, so the URL is that, its folder, or the bare host.
QString HostOf(const QString& text, QString* why) {
  // An empty result means refusal, with the reason in *why. The caller tests only for that, so a
  // URL without a host has to be refused here.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    *why = text + QStringLiteral(": not an https:// URL");
    return {};
  }
  // Only host and port are returned, so an account inside the URL would otherwise be dropped
  // without a word.
  if (!url.userInfo().isEmpty()) {
    *why = QStringLiteral("the URL carries an account; give it with --user");
    return {};
  }
  const QString path = url.path();
  static const QStringList accepted = {
      QString(), QStringLiteral("/"), QStringLiteral("/downloads/version8"),
      QStringLiteral("/downloads/version8/"), QStringLiteral("/downloads/version8/QVUpdate8.inf")};
  if (!accepted.contains(path) || url.hasQuery() || url.hasFragment()) {
    *why = QStringLiteral(
               "%1: the program reads its releases from "
               "https://HOST/downloads/version8/QVUpdate8.inf; give that URL or https://HOST")
               .arg(url.toString(QUrl::RemoveUserInfo));
    return {};
  }
  QString host = url.host(QUrl::FullyEncoded);
  if (host.contains(u':')) host = u'[' + host + u']';  // an IPv6 address
  if (url.port() != -1) host += u':' + QString::number(url.port());
  return host;
}

QString RandomScrambleKey() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString key;
  // sizeof counts the terminating zero of kChars, 63 in all, so one is taken off: bounded(62)
  // yields 0 to 61, the indexes of the 62 letters and digits.
  for (int i = 0; i < kScrambleKeyLength; ++i)
    key += QLatin1Char(kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)]);
  return key;
}

}  // namespace

int CmdClientConfig(const QStringList& args) {
  QString url, user, firstUser, pubkey, out;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    // An option that needs a value but stands last matches no branch and ends in the error below.
    // A repeated option keeps its last value.
    const bool hasValue = i + 1 < args.size();
    if (a == "--url" && hasValue) {
      url = args[++i];
    } else if (a == "--user" && hasValue) {
      user = args[++i];
    } else if (a == "--first-user" && hasValue) {
      firstUser = args[++i];
    } else if (a == "--pubkey" && hasValue) {
      pubkey = args[++i];
    } else if (a == "--out" && hasValue) {
      out = args[++i];
    } else {
      return Fail("unknown or incomplete option " + a + "\n" + kUsage);
    }
  }
  if (url.isEmpty()) return Fail(kUsage);
  QString why;
  const QString host = HostOf(url, &why);
  if (host.isEmpty()) return Fail(why);
  // The program needs an account: without one every installation would stop at its settings.
  if (user.isEmpty())
    return Fail("installations sign in to the server: give the account with --user NAME");
  // Each setting is one line of the file, so a line break in a name would end the entry early and
  // let the rest be read as another setting.
  if (user.contains(u'\n') || user.contains(u'\r') || firstUser.contains(u'\n') ||
      firstUser.contains(u'\r'))
    return Fail("an account name is one line");
  const QString password = platform::environmentVariable("QVPUBLISH_PASSWORD");
  if (password.isEmpty()) return Fail("set the account's password in QVPUBLISH_PASSWORD");
  // The limit is enforced here instead of cutting the password: 16 characters pass, 17 are
  // refused. size() counts UTF-16 units, so a character outside the basic plane counts as two.
  if (password.size() > kMaxPassword)
    return Fail(
        QStringLiteral("the program takes passwords of up to %1 characters; this one has %2")
            .arg(kMaxPassword)
            .arg(password.size()));
  if (password.contains(QChar(26)))
    return Fail("the password holds character 26, which cannot be scrambled");
  QString keyLine;
  if (!pubkey.isEmpty()) {
    const auto key = LoadPublicKey(pubkey, &why);
    if (!key) return Fail(why);
    keyLine = platform::publicKeyLine(*key);
  }

  const QString scrambleKey = RandomScrambleKey();
  QString scrambled = password;
  Descramble(scrambled, scrambleKey);  // its own inverse: the program descrambles it back

  QString text;
  QTextStream t(&text);
  t << "; Settings of Quorvane Update, written by qvpublish client-config. Put this file beside\n"
    << "; the program or into /etc/xdg/qvupdate/qvupdate.conf's [server] section.\n"
    << "[server]\n"
    << "host=" << host << "\n";
  if (!firstUser.isEmpty()) t << "first_account=" << firstUser << "\n";
  t << "account=" << user << "\n"
    << "scrambled_password=" << QVHexUtf16(scrambled) << "\n"
    << "scramble_key=" << QVHexUtf16(scrambleKey) << "\n";
  if (!keyLine.isEmpty()) t << "publickey=" << keyLine << "\n";
  t.flush();

  if (out.isEmpty()) {
    QTextStream(stdout) << text << Qt::flush;
    return 0;
  }
  // The file holds the scrambled password: only its owner reads it.
  QSaveFile f(out);
  // The order matters. open() creates a temporary file, its permissions are narrowed while it is
  // still empty, and only then is the text written. commit() renames it over the target, so after
  // a failure at an earlier step the old file is still there unchanged.
  if (!f.open(QIODevice::WriteOnly) ||
      !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      f.write(text.toUtf8()) != text.toUtf8().size() || !f.commit())
    return Fail(QStringLiteral("cannot write %1: %2").arg(out, f.errorString()));
  QTextStream(stdout) << out << Qt::endl;
  // This is a warning and not a failure: the file is already in place and the exit code stays 0.
  if (keyLine.isEmpty())
    QTextStream(stderr) << "qvpublish client-config: warning: no --pubkey, installations take "
                           "unsigned releases"
                        << Qt::endl;
  return 0;
}
