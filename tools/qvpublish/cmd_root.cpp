// qvpublish root init and root rotate: the root of trust of a release folder (engine/QVRoot.h),
// written as QVUpdate8.root.N with one signature file per signing key. Each new root is checked
// the way an installation checks it before anything is written, so a root that installations
// would refuse is never published.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include "engine/QVRoot.h"
#include "tools/qvpublish/commands.h"
#include "tools/qvpublish/signing.h"

namespace {

// Builds the next numbered root file from the keys and thresholds given, signs it with each secret
// key and writes it with its signatures. init and rotate share one path, WriteRoot, and differ in
// whether an earlier root must be absent or present and in which root the new one is checked
// against. The text is produced once, and those same bytes are parsed, signed, checked and
// written. Every check comes before the first write, so a refused root leaves the folder as it
// was.
const QString kControlName = QStringLiteral("QVUpdate8.inf");
constexpr int kDefaultRootDays = 365;

int Fail(const QString& text) {
  QTextStream(stderr) << "qvpublish root: " << text << Qt::endl;
  return 1;
}

// rootKeys and releaseKeys name the public keys listed in the root; secretKeys name the keys that
// sign it. A rotation takes nothing over from the old root, so the options must give the complete
// new lists and any threshold other than 1.
struct RootOptions {
  QString folder;
  QStringList rootKeys, releaseKeys, secretKeys;
  int threshold = 1, releaseThreshold = 1, days = kDefaultRootDays;
};

std::optional<int> Count(const QString& text) {
  bool ok = false;
  const int n = text.toInt(&ok, 10);
  // The upper bound is the number of keys a root may hold. Text such as "2x" is refused as well,
  // since toInt accepts only a whole number.
  if (!ok || n < 1 || n > kQVMaxRootKeys) return std::nullopt;
  return n;
}

// Parses the options shared by init and rotate; fills *error on a mistake.
std::optional<RootOptions> ParseOptions(const QStringList& args, QString* error) {
  RootOptions o;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    std::optional<int> n;
    if (a == "--root-key" && hasValue) {
      o.rootKeys << args[++i];
    } else if (a == "--release-key" && hasValue) {
      o.releaseKeys << args[++i];
    } else if (a == "--key" && hasValue) {
      o.secretKeys << args[++i];
    } else if ((a == "--threshold" || a == "--release-threshold") && hasValue) {
      n = Count(args[++i]);
      if (!n) {
        *error = a + " takes a number from 1 to " + QString::number(kQVMaxRootKeys);
        return std::nullopt;
      }
      (a == "--threshold" ? o.threshold : o.releaseThreshold) = *n;
    } else if (a == "--expires" && hasValue) {
      n = ParseExpiryDays(args[++i]);
      if (!n) {
        *error = "--expires takes a number of days from 1 to 36500";
        return std::nullopt;
      }
      o.days = *n;
    } else if (a.startsWith("--") || !o.folder.isEmpty()) {
      *error = "unknown, incomplete or extra argument " + a;
      return std::nullopt;
    } else {
      o.folder = a;
    }
  }
  if (o.folder.isEmpty() || o.rootKeys.isEmpty() || o.releaseKeys.isEmpty() ||
      o.secretKeys.isEmpty()) {
    *error =
        "usage: qvpublish root init|rotate DIR --root-key PUB [--root-key PUB ...] [--threshold K] "
        "--release-key PUB [--release-key PUB ...] [--release-threshold K] [--expires DAYS] "
        "--key SEC [--key SEC ...]";
    return std::nullopt;
  }
  return o;
}

// The highest N of DIR/QVUpdate8.root.N; 0 when there is none.
int NewestVersion(const QString& folder) {
  // Counting stops at the first gap: with files 1, 2 and 4 the result is 2, and the next root
  // would be number 3.
  for (int n = 1;; ++n) {
    if (!QFile::exists(QDir(folder).filePath(QVRootFileName(kControlName, n)))) return n - 1;
  }
}

int WriteRoot(const QStringList& args, bool rotate) {
  QString why;
  const auto o = ParseOptions(args, &why);
  if (!o) return Fail(why);
  const int previous = NewestVersion(o->folder);
  // init must not start a second chain over an existing one, and rotate needs an earlier root to
  // be checked against.
  if (!rotate && previous > 0)
    return Fail(o->folder + " already holds a root of trust: use qvpublish root rotate");
  if (rotate && previous == 0)
    return Fail(o->folder + " holds no root of trust: use qvpublish root init");

  TQVRoot root;
  root.Version = previous + 1;
  // The cast keeps the product in 64 bits. The longest term, 36500 days, is 3153600000 seconds,
  // more than a 32-bit int can hold.
  root.Expires = QDateTime::currentSecsSinceEpoch() + qint64(o->days) * 86400;
  for (const QString& k : o->rootKeys) {
    const auto key = LoadPublicKey(k, &why);
    if (!key) return Fail(k + ": " + why);
    root.RootKeys << *key;
  }
  for (const QString& k : o->releaseKeys) {
    const auto key = LoadPublicKey(k, &why);
    if (!key) return Fail(k + ": " + why);
    root.ReleaseKeys << *key;
  }
  root.RootThreshold = o->threshold;
  root.ReleaseThreshold = o->releaseThreshold;
  const QByteArray text = QVRootText(root);
  // Reading the text back catches a root that the parser refuses before any secret key is loaded.
  if (!QVParseRoot(text, &why)) return Fail(why);

  const QString name = QVRootFileName(kControlName, root.Version);
  QList<QByteArray> signatures;
  // Signatures keep the order of the --key options, which later decides their file numbers.
  for (const QString& path : o->secretKeys) {
    const auto key = LoadSecretKey(path, &why);
    if (!key) return Fail(why);
    const auto sig = platform::sign(text, *key, TrustedCommentFor(name, o->days),
                                    QStringLiteral("signature from qvpublish secret key %1")
                                        .arg(platform::keyIdText(key->keyId)));
    signatures << platform::signatureFile(sig);
  }

  // Checked as an installation checks it: the first root against itself, a rotation against
  // the root before it.
  TQVRoot before = root;
  // For init, previous is 0, so the new root is presented as the successor of a version 0 with the
  // same keys and thresholds: it has to satisfy its own rules. For rotate this copy is replaced by
  // the root on disk.
  before.Version = previous;
  if (rotate) {
    QFile f(QDir(o->folder).filePath(QVRootFileName(kControlName, previous)));
    std::optional<TQVRoot> old;
    // One byte more than the limit is read, so that a file that is too long reaches the parser as
    // too long and not cut to a size that fits.
    if (f.open(QIODevice::ReadOnly)) old = QVParseRoot(f.read(kQVMaxRootFile + 1), &why);
    if (!old) return Fail(f.fileName() + ": " + why);
    before = *old;
  }
  if (!QVAcceptNextRoot(before, text, name, signatures, &why))
    return Fail("installations would refuse it: " + why);

  if (!QDir().mkpath(o->folder)) return Fail("cannot create " + o->folder);
  const QString path = QDir(o->folder).filePath(name);
  // Signature files left under this name belong to other content. If three were there and two are
  // written now, the third would stay beside the new root.
  RemoveSignatures(path);
  if (!WriteWhole(path, text, &why)) return Fail(why);
  QTextStream out(stdout);
  out << path << Qt::endl;
  // File numbers start at 1, so the signature at index 0 goes into the first signature file.
  for (int i = 0; i < signatures.size(); ++i) {
    const QString sigPath = QVSignatureFileName(path, i + 1);
    if (!WriteWhole(sigPath, signatures[i], &why)) return Fail(why);
    out << sigPath << Qt::endl;
  }
  return 0;
}

}  // namespace

int CmdRoot(const QStringList& args) {
  // mid(1) drops the word init or rotate, which ParseOptions would otherwise take for the folder.
  if (!args.isEmpty() && args[0] == "init") return WriteRoot(args.mid(1), false);
  if (!args.isEmpty() && args[0] == "rotate") return WriteRoot(args.mid(1), true);
  return Fail("usage: qvpublish root init|rotate DIR ...");
}
