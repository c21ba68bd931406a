// Trusted releases: the control file's signature, the replay, expiry and downgrade rules, the
// folders a control file may name, and the hash of every download.
#include "engine/QVTrust.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include "common/QVIni.h"
#include "common/QVText.h"
#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"
#include "platform/files.h"
#include "platform/signature.h"

namespace {

// A signature file is four short lines; anything longer is no signature.
constexpr qint64 kMaxSignatureFile = 4096;
// Sections read for the folder rule, as the file list reads them.
constexpr int kMaxCheckedEntries = 10000;

QString SecondsText(qint64 secs) {
  return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

QString Cleaned(const QString& path, const QString& base) {
  return QDir::cleanPath(QDir(base).absoluteFilePath(QVLocalPath(path)));
}

}  // namespace

std::optional<int> QVCompareBuilds(const QString& a, const QString& b) {
  static const QRegularExpression form(
      QStringLiteral("^\\s*(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)\\s*$"));
  const auto ma = form.match(a), mb = form.match(b);
  if (!ma.hasMatch() || !mb.hasMatch()) return std::nullopt;
  for (int i = 1; i <= 4; ++i) {
    const qulonglong x = ma.captured(i).toULongLong(), y = mb.captured(i).toULongLong();
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool QVPathInside(const QString& path, const QStringList& roots, const QString& base) {
  if (path.trimmed().isEmpty()) return true;
  const QString p = Cleaned(path, base);
  for (const QString& r : roots) {
    if (r.isEmpty()) continue;
    const QString root = Cleaned(r, base);
    if (p == root) return true;
    if (p.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'))) return true;
  }
  return false;
}

bool QVIsSha256Hex(const QString& text) {
  static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
  return hex.match(text).hasMatch();
}

// --- the engine's side ---

QString TQV_WebUpdater::ReleaseTrust() const {
  if (!FReleaseRefusal.isEmpty()) return QStringLiteral("refused");
  return FReleaseVerified ? QStringLiteral("signed by key %1").arg(FReleaseKeyId)
                          : QStringLiteral("unsigned");
}

void TQV_WebUpdater::RefuseRelease(const TQVReportKind& kind, const QString& text) {
  FReleaseRefusal = text;
  FReleaseVerified = false;
  Report(kind, text);
}

qint64 TQV_WebUpdater::LastAcceptedSignatureTime() const {
  qint64 last = FLastAcceptedSignatureTime;
  if (!FReleaseStateFolder.isEmpty()) {
    QFile f(QDir(FReleaseStateFolder).filePath(QLatin1String(kQVLastSignatureTimeFile)));
    if (f.open(QIODevice::ReadOnly)) {
      bool ok = false;
      const qint64 stored = f.read(64).trimmed().toLongLong(&ok);
      if (ok) last = std::max(last, stored);
    }
  }
  return last;
}

void TQV_WebUpdater::StoreAcceptedSignatureTime(qint64 secs) {
  FLastAcceptedSignatureTime = std::max(FLastAcceptedSignatureTime, secs);
  if (FReleaseStateFolder.isEmpty()) return;
  if (!QDir().mkpath(FReleaseStateFolder)) return;
  QSaveFile f(QDir(FReleaseStateFolder).filePath(QLatin1String(kQVLastSignatureTimeFile)));
  if (f.open(QIODevice::WriteOnly)) {
    f.write(QByteArray::number(FLastAcceptedSignatureTime) + '\n');
    f.commit();
  }
}

bool TQV_WebUpdater::VerifyControlFile(const QString& url, const QString& folder) {
  const QString name = URLtoFile(url);
  const QString sigUrl = url + QStringLiteral(".minisig");
  const QString sigPath = folder + URLtoFile(sigUrl);
  if (!URLGetFile(FHintConnect, sigUrl, folder, false)) {
    RefuseRelease(qvr::ReleaseRefused,
                  QStringLiteral("The update is refused: its signature %1.minisig could not be "
                                 "fetched")
                      .arg(name));
    return false;
  }
  QByteArray sigText;
  {
    QFile f(sigPath);
    if (f.open(QIODevice::ReadOnly)) sigText = f.read(kMaxSignatureFile);
  }
  platform::deleteFile(sigPath);

  QString why;
  const auto sig = platform::parseSignature(sigText, &why);
  if (!sig) {
    RefuseRelease(qvr::ReleaseRefused, QStringLiteral("The update is refused: %1").arg(why));
    return false;
  }
  std::optional<platform::PublicKey> key;
  for (const QString& line : FTrustedKeys) {
    const auto k = platform::parsePublicKey(line.toLatin1());
    if (k && k->keyId == sig->keyId) key = k;
  }
  if (!key) {
    RefuseRelease(qvr::ReleaseRefused,
                  QStringLiteral("The update is refused: it is signed by an unknown key (%1)")
                      .arg(platform::keyIdText(sig->keyId)));
    return false;
  }
  if (!platform::verifyFile(FControlFileName, *sig, *key, &why)) {
    RefuseRelease(qvr::ReleaseRefused, QStringLiteral("The update is refused: %1").arg(why));
    return false;
  }
  const platform::TrustedFields fields = platform::parseTrustedComment(sig->trustedComment);
  if (!fields.file || *fields.file != name) {
    RefuseRelease(qvr::ReleaseRefused,
                  QStringLiteral("The update is refused: its signature is for another file (%1)")
                      .arg(fields.file.value_or(QStringLiteral("none named"))));
    return false;
  }
  if (!fields.timestamp) {
    RefuseRelease(qvr::ReleaseRefused,
                  QStringLiteral("The update is refused: its signature carries no time"));
    return false;
  }
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  if (fields.expires && *fields.expires < now) {
    RefuseRelease(qvr::ReleaseRefused,
                  QStringLiteral("The update is refused: its signature expired on %1")
                      .arg(SecondsText(*fields.expires)));
    return false;
  }
  const qint64 last = LastAcceptedSignatureTime();
  if (*fields.timestamp < last) {
    RefuseRelease(qvr::ReleaseRefused,
                  QStringLiteral("The update is refused: it is older (signed %1) than the release "
                                 "accepted before (signed %2)")
                      .arg(SecondsText(*fields.timestamp), SecondsText(last)));
    return false;
  }

  const auto ini = ReadControlFile();
  const QString build = ini->ReadString("update", "newbuild", QString());
  const auto order = QVCompareBuilds(build, fLocalOverallBuild);
  if (order && *order < 0 && ini->ReadInteger("update", "allowdowngrade", 0) != 1) {
    RefuseRelease(qvr::ReleaseRefused,
                  QStringLiteral("The update is refused: build %1 is older than the installed "
                                 "build %2")
                      .arg(build, fLocalOverallBuild));
    return false;
  }
  const int count = std::min(ini->ReadInteger("files", "count", 0), kMaxCheckedEntries);
  for (int n = 1; n <= count; ++n) {
    const QString section = QStringLiteral("file%1").arg(n);
    if (!QVIsSha256Hex(ini->ReadString(section, "sha256", QString()))) {
      RefuseRelease(qvr::ReleaseRefused,
                    QStringLiteral("The update is refused: [%1] gives no sha256").arg(section));
      return false;
    }
  }

  StoreAcceptedSignatureTime(*fields.timestamp);
  FReleaseVerified = true;
  FReleaseKeyId = platform::keyIdText(key->keyId);
  Report(qvr::ReleaseVerified,
         QStringLiteral("%1, signed %2").arg(FReleaseKeyId, SecondsText(*fields.timestamp)));
  return true;
}

bool TQV_WebUpdater::TargetsConfined() {
  if (FTargetRoots.isEmpty()) return true;
  const auto ini = ReadControlFile();
  const QStringList& roots = FTargetRoots;
  const QString base = QDir::currentPath();
  QStringList named;
  named << ExpandPrefixes(ini->ReadString("update", "localversion", QString()));
  const int count = std::min(ini->ReadInteger("files", "count", 0), kMaxCheckedEntries);
  for (int n = 1; n <= count; ++n) {
    const QString section = QStringLiteral("file%1").arg(n);
    named << ExpandPrefixes(ini->ReadString(section, "targetdir", QString()))
          << ExpandPrefixes(ini->ReadString(section, "localversion", QString()));
  }
  // Components are matched by name; one that is written as a path names a folder too.
  static const QRegularExpression listSeparators(QStringLiteral("[;,|]"));
  for (const QString& c : ExpandPrefixes(ini->ReadString("application", "appcomps", QString()))
                              .split(listSeparators)) {
    if (c.contains(QLatin1Char('/')) || c.contains(QLatin1Char('\\'))) named << c.trimmed();
  }
  for (const QString& path : named) {
    if (QVPathInside(path, roots, base)) continue;
    RefuseRelease(qvr::TargetRefused,
                  QStringLiteral("The update is refused: it names a folder outside the program, "
                                 "settings-and-data and scratch folders: %1")
                      .arg(QDir::cleanPath(QDir(base).absoluteFilePath(QVLocalPath(path)))));
    return false;
  }
  return true;
}

bool TQV_WebUpdater::DownloadMatchesRelease(const TFileDescription& entry, const QString& path) {
  const QString expected = entry.SHA256().toLower();
  if (expected.isEmpty() && FTrustedKeys.isEmpty()) return true;
  QString why;
  std::optional<QString> actual;
  // The hash taken while the file was written stands while the file is the one written.
  const auto kept = FFetchedHashes.find(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  if (kept != FFetchedHashes.end()) {
    if (platform::fileIdentity(path) == kept->second.Identity && !kept->second.Sha256.isEmpty())
      actual = kept->second.Sha256;
    FFetchedHashes.erase(kept);
  }
  if (!actual) actual = platform::sha256HexOfFile(path, &why);
  if (actual && *actual == expected) return true;
  RefuseRelease(qvr::PackageRefused,
                QStringLiteral("The update is refused: %1 differs from the release (SHA-256 %2, "
                               "expected %3); nothing of it is placed")
                    .arg(URLtoFile(entry.URL()), actual.value_or(why),
                         expected.isEmpty() ? QStringLiteral("none given") : expected));
  return false;
}
