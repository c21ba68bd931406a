// qvpublish keygen, sign and verify: minisign-format keys and signatures, interchangeable with
// the minisign tool in both directions.
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include "engine/QVRoot.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tools/qvpublish/commands.h"
#include "tools/qvpublish/signing.h"

namespace {

// Makes release key pairs, signs files and checks their signatures, leaving the cryptography and
// text formats to the platform functions. Signing loads a key, builds a dated trusted comment and
// writes the signature beside the file; verifying parses the signature, tests it against the key
// and then looks at the date. Loading, signing, writing and verifying report failure as an empty
// or false result with the reason in why, which the commands turn into one line on standard error
// and exit code 1. No state is kept between calls, and the key password comes from the
// environment, not the arguments.
int Fail(const char* command, const QString& text) {
  QTextStream(stderr) << "qvpublish " << command << ": " << text << Qt::endl;
  return 1;
}

}  // namespace

std::optional<platform::SecretKey> LoadSecretKey(const QString& path, QString* why) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *why = QStringLiteral("cannot read the secret key %1: %2").arg(path, f.errorString());
    return std::nullopt;
  }
  // At most 4096 bytes are taken, so naming a huge file by mistake costs little; anything beyond
  // that is not seen by the parser.
  const QByteArray text = f.read(4096);
  const QString password = platform::environmentVariable("QVPUBLISH_KEY_PASSWORD");
  // Tested before parsing so that the message can name the variable to set. A variable set to
  // nothing counts as no password.
  if (platform::secretKeyEncrypted(text) && password.isEmpty()) {
    *why = QStringLiteral("the secret key %1 is encrypted: set QVPUBLISH_KEY_PASSWORD").arg(path);
    return std::nullopt;
  }
  QString reason;
  auto key = platform::parseSecretKey(text, password, &reason);
  if (!key) *why = path + QStringLiteral(": ") + reason;
  return key;
}

std::optional<platform::PublicKey> LoadPublicKey(const QString& lineOrFile, QString* why) {
  // The argument is taken as the key line itself unless it names an existing file, in which case
  // the file's content replaces it.
  QByteArray text = lineOrFile.toLatin1();
  if (QFileInfo(lineOrFile).isFile()) {
    QFile f(lineOrFile);
    if (!f.open(QIODevice::ReadOnly)) {
      *why = QStringLiteral("cannot read %1: %2").arg(lineOrFile, f.errorString());
      return std::nullopt;
    }
    text = f.read(4096);
  }
  return platform::parsePublicKey(text, why);
}

QByteArray TrustedCommentFor(const QString& fileName, int expiryDays) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // Fields are separated by tabs and times are in seconds. For 90 days the expiry is now +
  // 7,776,000. The qint64 matters: the longest accepted period, 36500 * 86400 = 3,153,600,000,
  // does not fit a 32-bit int.
  return QStringLiteral("timestamp:%1\tfile:%2\texpires:%3")
      .arg(now)
      .arg(fileName)
      .arg(now + qint64(expiryDays) * 86400)
      .toUtf8();
}

bool WriteWhole(const QString& path, const QByteArray& bytes, QString* why) {
  QSaveFile f(path);
  // The tests run in order and stop at the first failure. Until commit() succeeds the bytes are in
  // a temporary file, so a failed write leaves an earlier file at path as it was.
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
    *why = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return false;
  }
  return true;
}

bool SignFileTo(const QString& path, const platform::SecretKey& key, int expiryDays, QString* why,
                int n) {
  // The folder is dropped: signing "out/a.cab" records "file:a.cab", so the comment does not
  // depend on where the file was signed.
  const QString name = QFileInfo(path).fileName();
  const auto sig = platform::signFile(
      path, key, TrustedCommentFor(name, expiryDays),
      QStringLiteral("signature from qvpublish secret key %1").arg(platform::keyIdText(key.keyId)),
      why);
  // When signing failed, sig is empty and nothing is written; why then already holds the reason.
  return sig && WriteWhole(QVSignatureFileName(path, n), platform::signatureFile(*sig), why);
}

void RemoveSignatures(const QString& path) {
  // Tries every possible number instead of stopping at the first gap; removing a file that does
  // not exist does nothing.
  for (int n = 1; n <= kQVMaxSignatureFiles; ++n) QFile::remove(QVSignatureFileName(path, n));
}

namespace {

std::optional<QByteArray> NotExpired(const platform::Signature& sig, QString* why) {
  const auto fields = platform::parseTrustedComment(sig.trustedComment);
  // A signature without an expiry field passes. The expiry second itself is still valid: with
  // expires 1000, a clock at 1000 passes and one at 1001 is refused.
  if (fields.expires && *fields.expires < QDateTime::currentSecsSinceEpoch()) {
    *why = QStringLiteral("the signature expired on %1")
               .arg(QDateTime::fromSecsSinceEpoch(*fields.expires, Qt::UTC).toString(Qt::ISODate));
    return std::nullopt;
  }
  return sig.trustedComment;
}

}  // namespace

std::optional<QByteArray> VerifyRelease(const QByteArray& data, const QByteArray& signatureText,
                                        const platform::PublicKey& key, QString* why) {
  const auto sig = platform::parseSignature(signatureText, why);
  // The signature is checked before the date is read, because the date comes from the trusted
  // comment and means nothing until the signature over it holds.
  if (!sig || !platform::verify(data, *sig, key, why)) return std::nullopt;
  return NotExpired(*sig, why);
}

std::optional<QByteArray> VerifyReleaseFile(const QString& path, const QByteArray& signatureText,
                                            const platform::PublicKey& key, QString* why) {
  const auto sig = platform::parseSignature(signatureText, why);
  if (!sig || !platform::verifyFile(path, *sig, key, why)) return std::nullopt;
  return NotExpired(*sig, why);
}

std::optional<int> ParseExpiryDays(const QString& text) {
  bool ok = false;
  const int days = text.toInt(&ok, 10);
  // "1" and "36500" pass; "0", "36501", "-5", "90d" and an empty text do not.
  if (!ok || days < 1 || days > 36500) return std::nullopt;
  return days;
}

int CmdKeygen(const QStringList& args) {
  if (args.size() != 2) return Fail("keygen", "usage: qvpublish keygen PUBLIC_FILE SECRET_FILE");
  const QString& pubPath = args[0];
  const QString& secPath = args[1];
  for (const QString& p : args) {
    // Both paths are tested before a key is made, so a refusal leaves nothing behind.
    if (platform::pathExists(p)) return Fail("keygen", p + ": exists; not overwritten");
  }
  const platform::SecretKey key = platform::generateKey();
  const QByteArray secret =
      platform::secretKeyFile(key, platform::environmentVariable("QVPUBLISH_KEY_PASSWORD"));
  // An empty result stands for failed encryption; going on would create an empty secret key file.
  if (secret.isEmpty()) return Fail("keygen", "the key could not be encrypted");
  // Created with mode 0600 from the start, never readable by others in between.
  QFile sec(secPath);
  if (!sec.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      sec.write(secret) != secret.size() || !sec.flush()) {
    // Copied before remove(), which can replace the error text.
    const QString why = sec.errorString();
    sec.remove();
    return Fail("keygen", QStringLiteral("cannot write %1: %2").arg(secPath, why));
  }
  sec.close();
  QString why;
  if (!WriteWhole(pubPath, platform::publicKeyFile(key.publicKey()), &why)) {
    // Without its public half the pair is incomplete, and a secret file left here would make the
    // next run stop at the exists test.
    QFile::remove(secPath);
    return Fail("keygen", why);
  }
  QTextStream(stdout) << platform::publicKeyLine(key.publicKey()) << Qt::endl;
  return 0;
}

int CmdSign(const QStringList& args) {
  QString file, keyPath;
  int days = kDefaultExpiryDays;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    // An option given as the last word has no value, so it falls through to the "unknown or extra
    // argument" branch. When an option is repeated, the last value wins.
    if (a == "--key" && i + 1 < args.size()) {
      keyPath = args[++i];
    } else if (a == "--expires" && i + 1 < args.size()) {
      const auto d = ParseExpiryDays(args[++i]);
      if (!d) return Fail("sign", "--expires takes a number of days from 1 to 36500");
      days = *d;
    } else if (a.startsWith("--") || !file.isEmpty()) {
      return Fail("sign", "unknown or extra argument " + a);
    } else {
      file = a;
    }
  }
  if (file.isEmpty() || keyPath.isEmpty())
    return Fail("sign", "usage: qvpublish sign FILE --key SECRET_FILE [--expires DAYS]");
  QString why;
  const auto key = LoadSecretKey(keyPath, &why);
  // The key is dereferenced only after it loaded, and why comes from whichever of the two steps
  // failed.
  if (!key || !SignFileTo(file, *key, days, &why)) return Fail("sign", why);
  QTextStream(stdout) << file << ".minisig" << Qt::endl;
  return 0;
}

int CmdVerify(const QStringList& args) {
  QString file, keyText, sigPath;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--pubkey" && i + 1 < args.size()) {
      keyText = args[++i];
    } else if (a == "--sig" && i + 1 < args.size()) {
      sigPath = args[++i];
    } else if (a.startsWith("--") || !file.isEmpty()) {
      return Fail("verify", "unknown or extra argument " + a);
    } else {
      file = a;
    }
  }
  if (file.isEmpty() || keyText.isEmpty())
    return Fail("verify", "usage: qvpublish verify FILE --pubkey KEYLINE_OR_FILE [--sig SIGFILE]");
  // This default matches the name that the sign command prints.
  if (sigPath.isEmpty()) sigPath = file + QStringLiteral(".minisig");
  QString why;
  const auto key = LoadPublicKey(keyText, &why);
  if (!key) return Fail("verify", why);
  QFile sig(sigPath);
  if (!sig.open(QIODevice::ReadOnly)) return Fail("verify", "cannot read " + sigPath);
  // A missing comment means failure; an empty but present one would still count as verified.
  const auto comment = VerifyReleaseFile(file, sig.read(4096), *key, &why);
  if (!comment) return Fail("verify", file + ": " + why);
  QTextStream(stdout) << "trusted comment: " << QString::fromUtf8(*comment) << Qt::endl;
  return 0;
}
