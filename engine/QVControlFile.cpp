// The update control file: fetching it, its application section, the file list, and the
// conversions its values share.
#include "engine/QVControlFile.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <array>
#include <mutex>
#include <optional>

#include "common/QVIni.h"
#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"
#include "platform/files.h"

namespace {

// The most file entries one control file can make. A count is honoured up to this, also for
// sections that are missing; beyond it the entries would only be empty ones, and a count near
// 2^31 must not exhaust memory or hang the check.
constexpr int kMaxFileEntries = 10000;

std::optional<int> Number(const QString& s) {
  bool ok = false;
  const int v = s.trimmed().toInt(&ok, 10);
  if (!ok || s.trimmed().isEmpty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<TDateTime> QVParseControlDate(const QString& text, const QString& format, QChar sep) {
  // The field order is the order in which the format names day, month and year.
  QString order;
  for (const QChar c : format.toLower()) {
    if ((c == 'd' || c == 'm' || c == 'y') && !order.contains(c)) order += c;
  }
  if (order.size() != 3) order = QStringLiteral("dmy");
  const QStringList parts = text.trimmed().split(sep);
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  int day = 0, month = 0, year = QDate::currentDate().year();
  int field = 0;
  for (const QChar which : order) {
    if (which == 'y' && parts.size() == 2) continue;
    if (field >= parts.size()) return std::nullopt;
    const QString part = parts[field++].trimmed();
    const auto v = Number(part);
    if (!v || *v < 0) return std::nullopt;
    if (which == 'd') day = *v;
    if (which == 'm') month = *v;
    if (which == 'y') {
      year = *v;
      if (part.size() <= 2) {
        const int start = QDate::currentDate().year() - 50;
        year = start - start % 100 + year;
        if (year < start) year += 100;
      }
    }
  }
  const QDate d(year, month, day);
  if (!d.isValid()) return std::nullopt;
  return TDateTime::FromDate(year, month, day);
}

std::optional<TDateTime> QVParseControlTime(const QString& text, QChar sep) {
  QString t = text.trimmed();
  int shift = -1;  // -1: a 24-hour clock; 0 for AM, 12 for PM
  const QString upper = t.toUpper();
  if (upper.endsWith(QLatin1String(" AM")) || upper.endsWith(QLatin1String(" PM"))) {
    shift = upper.endsWith(QLatin1String("PM")) ? 12 : 0;
    t = t.left(t.size() - 3).trimmed();
  }
  const QStringList parts = t.split(sep);
  if (parts.isEmpty() || parts.size() > 3) return std::nullopt;
  int v[3] = {0, 0, 0};
  for (int i = 0; i < parts.size(); ++i) {
    const auto n = Number(parts[i]);
    if (!n || *n < 0) return std::nullopt;
    v[i] = *n;
  }
  if (shift >= 0) {
    if (v[0] < 1 || v[0] > 12) return std::nullopt;
    v[0] = v[0] % 12 + shift;
  }
  if (v[0] > 23 || v[1] > 59 || v[2] > 59) return std::nullopt;
  return TDateTime::FromTime(v[0], v[1], v[2]);
}

QString ConvertLineBreaks(QString text) {
  return text.replace(QLatin1String("\\n"), QStringLiteral("\r"));
}

struct TQV_WebUpdater::TControlFileCache {
  std::mutex Lock;  // a threaded run and the window may both read
  QByteArray Bytes;
  std::shared_ptr<const TQVIniFile> Ini;  // none: an empty file
  // The bytes were given (UseControlFileBytes), not read from the local copy: no file is read
  // until the next fetch.
  bool Given = false;
};

std::shared_ptr<TQV_WebUpdater::TControlFileCache> TQV_WebUpdater::MakeControlFileCache() {
  return std::make_shared<TControlFileCache>();
}

std::shared_ptr<const TQVIniFile> TQV_WebUpdater::ReadControlFile() const {
  static const auto empty = std::make_shared<const TQVIniFile>();
  // Every call reads the copy as it is now; only the parse is kept, keyed on the bytes it came
  // from. What the file system says about a file (inode, size, modification time) cannot tell a
  // copy deleted and fetched again with the same size within one tick of its clock from the
  // old one: the inode is reused almost always.
  TControlFileCache& cache = *FControlFileCache;
  {
    const std::lock_guard<std::mutex> guard(cache.Lock);
    if (cache.Given) return cache.Ini ? cache.Ini : empty;
  }
  // A local copy that has gone reads as an empty file: every key gives its default.
  auto bytes = TQVIniFile::ReadFile(FControlFileName);
  if (!bytes) return empty;
  const std::lock_guard<std::mutex> guard(cache.Lock);
  if (cache.Ini && cache.Bytes == *bytes) return cache.Ini;
  cache.Ini = std::make_shared<const TQVIniFile>(TQVIniFile::FromBytes(*bytes));
  cache.Bytes = std::move(*bytes);
  return cache.Ini;
}

int TQV_WebUpdater::UseControlFileBytes(QByteArray bytes) {
  // What a fetch leaves behind goes: the local copy, where it came from, what verified it.
  if (!FControlFileName.isEmpty()) platform::deleteFile(FControlFileName);
  FControlFileName.clear();
  FPrimaryBase.clear();
  FServedByMirror.clear();
  FSignatureNotModified = false;
  FReleaseVerified = false;
  ForgetRefusal();
  FFetchedSignatures.clear();
  TControlFileCache& cache = *FControlFileCache;
  // The given copy becomes from, or none: an empty file.
  const auto take = [&cache](std::optional<QByteArray> from) {
    const std::lock_guard<std::mutex> guard(cache.Lock);
    cache.Given = true;
    if (!from) {
      cache.Ini.reset();
      cache.Bytes.clear();
    } else if (!cache.Ini || cache.Bytes != *from) {
      cache.Ini = std::make_shared<const TQVIniFile>(TQVIniFile::FromBytes(*from));
      cache.Bytes = std::move(*from);
    }
  };
  // As a fetch refuses a larger file: nothing of it is read.
  if (bytes.size() > kQVMaxControlFileBytes) {
    take(std::nullopt);
    Report(qvr::ControlFileFailed);
    return 4;
  }
  // Bytes given come without the signature that a trusted release needs: refused before any
  // of their values is used; the control file reads as empty.
  if (TrustConfigured()) {
    take(std::nullopt);
    RefuseRelease(
        qvr::ReleaseRefused,
        QCoreApplication::translate(
            "QVTrust", "The update is refused: the control file was given without its signature"));
    return 5;
  }
  take(std::move(bytes));
  Report(qvr::ReleaseUnsigned);
  if (!TargetsConfined()) {
    take(std::nullopt);
    return 5;
  }
  return ReadApplicationSection();
}

TDateTime TQV_WebUpdater::ParseUpdateDateTime(const QString& DateText, const QString& TimeText) {
  TDateTime result = TDateTime::FromDate(1980, 1, 1);
  const auto date = QVParseControlDate(DateText, FDateFormat, FDateSeparator);
  if (date) result = *date;
  if (!TimeText.isEmpty()) {
    const auto time = QVParseControlTime(TimeText, FTimeSeparator);
    if (time) result = TDateTime(result.Value + time->Value);
  }
  return result;
}

QString TQV_WebUpdater::GetControlFileURL() {
  const QString last = URLGet();
  return ExpandPrefixes(last.isEmpty() ? FURL : last);
}

QString TQV_WebUpdater::MirrorAddress(const QString& url, const QString& base) const {
  QString b = base;
  if (!b.endsWith(QLatin1Char('/'))) b += QLatin1Char('/');
  if (!FPrimaryBase.isEmpty() && url.startsWith(FPrimaryBase))
    return b + url.mid(FPrimaryBase.size());
  return b + const_cast<TQV_WebUpdater*>(this)->URLtoFile(url);
}

bool TQV_WebUpdater::MirrorMayHelp() const {
  switch (FLastFailure.Kind) {
    case TQVFailureKind::NameLookup:
    case TQVFailureKind::ConnectionRefused:
    case TQVFailureKind::TimedOut:
    case TQVFailureKind::ConnectionBroken:
    case TQVFailureKind::TlsFailed:
    case TQVFailureKind::ReleaseMissing:
    case TQVFailureKind::ServerFault:
    case TQVFailureKind::ServerBusy:
    case TQVFailureKind::DamagedPackage:
    case TQVFailureKind::TooLarge:
      return true;
    default:
      return false;
  }
}

TQV_WebUpdater::TQVFetchOptions TQV_WebUpdater::KeptFetchOptions(const QString& name,
                                                                 qint64 maxBytes) const {
  TQVFetchOptions o;
  o.MaxBytes = maxBytes;
  if (FReleaseStateFolder.isEmpty() || name.isEmpty()) return o;
  const QDir kept(QDir(FReleaseStateFolder).filePath(QLatin1String(kQVKeptCopiesFolder)));
  QFile validators(kept.filePath(name + QStringLiteral(".validators")));
  if (!validators.open(QIODevice::ReadOnly)) return o;
  for (const QByteArray& line : validators.read(4096).split('\n')) {
    // Only what a header may carry: a validator with a line break would add a header.
    const QString value = QString::fromLatin1(line.mid(line.indexOf(':') + 1)).trimmed();
    if (value.contains(QLatin1Char('\r'))) continue;
    if (line.startsWith("etag:")) o.ETag = value;
    if (line.startsWith("last-modified:")) o.LastModified = value;
  }
  o.KeptCopy = kept.filePath(name);
  return o;
}

void TQV_WebUpdater::KeepVerifiedCopy(const QString& name, const QByteArray& bytes,
                                      const QString& etag, const QString& lastModified) const {
  if (FReleaseStateFolder.isEmpty() || name.isEmpty()) return;
  const QDir kept(QDir(FReleaseStateFolder).filePath(QLatin1String(kQVKeptCopiesFolder)));
  const QString validators = kept.filePath(name + QStringLiteral(".validators"));
  // Without validators the next request is plain: no copy is kept, and an old one goes.
  if ((etag.isEmpty() && lastModified.isEmpty()) || !QDir().mkpath(kept.path())) {
    QFile::remove(validators);
    return;
  }
  // The copy first, then the validators that make it usable: a crash between the two leaves
  // the old validators with a new copy, which the server answers with the whole file.
  QSaveFile copy(kept.filePath(name));
  if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
    QFile::remove(validators);
    return;
  }
  QSaveFile v(validators);
  if (v.open(QIODevice::WriteOnly)) {
    v.write("etag: " + etag.toLatin1() + "\nlast-modified: " + lastModified.toLatin1() + '\n');
    v.commit();
  }
}

void TQV_WebUpdater::DropKeptCopies(const QString& name) const {
  if (FReleaseStateFolder.isEmpty()) return;
  const QDir kept(QDir(FReleaseStateFolder).filePath(QLatin1String(kQVKeptCopiesFolder)));
  QStringList names{name};
  for (const TQVFetchedSignature& sig : FFetchedSignatures) names << sig.Name;
  for (const QString& n : names) {
    QFile::remove(kept.filePath(n + QStringLiteral(".validators")));
    QFile::remove(kept.filePath(n));
  }
}

int TQV_WebUpdater::GetControlFile() {
  FCancelled = false;
  {
    // A fetch replaces control file bytes given before: from now on the local copy is read.
    const std::lock_guard<std::mutex> guard(FControlFileCache->Lock);
    FControlFileCache->Given = false;
  }
  const QString url = GetControlFileURL();
  const QString folder = WinTempDir();
  const QString name = URLtoFile(url);
  FPrimaryBase = url.left(url.lastIndexOf(QLatin1Char('/')) + 1);
  FServedByMirror.clear();
  // The address itself first, then each mirror while the failure is one a mirror may not have.
  QString served;
  for (qsizetype m = 0; !url.isEmpty() && m <= FMirrors.size(); ++m) {
    const QString address = m == 0 ? url : MirrorAddress(url, FMirrors[m - 1]);
    if (m > 0) Report(qvr::MirrorTried, platform::withoutUrlAccount(FMirrors[m - 1]));
    SetNextFetchOptions(KeptFetchOptions(name, kQVMaxControlFileBytes));
    if (URLGetFile(FHintConnect, address, folder, false)) {
      served = address;
      if (m > 0) FServedByMirror = platform::withoutUrlAccount(FMirrors[m - 1]);
      break;
    }
    if (FCancelled || !MirrorMayHelp()) break;
  }
  if (served.isEmpty()) {
    Report(qvr::ControlFileFailed);
    return 4;
  }
  Report(qvr::ControlFileFetched);
  if (!FServedByMirror.isEmpty()) Report(qvr::ServedBy, FServedByMirror);
  const bool controlNotModified = LastFetchNotModified();
  FSignatureNotModified = false;
  const QString controlETag = LastFetchETag();
  const QString controlLastModified = LastFetchLastModified();
  FControlFileName = folder + name;
  FReleaseVerified = false;
  ForgetRefusal();
  FFetchedSignatures.clear();

  // A release that is not trusted is refused before any of its values is used; its local copy
  // goes at once, so nothing later can read it.
  if (TrustConfigured()) {
    if (!VerifyControlFile(served, folder)) {
      platform::deleteFile(FControlFileName);
      const bool fromKeptCopy = controlNotModified || FSignatureNotModified;
      if (fromKeptCopy && !FRefetchingWhole) {
        // The server said "unchanged", but what was kept no longer passes (changed on this
        // disk, or expired): the kept copies go, and the release is asked for whole once.
        DropKeptCopies(name);
        FRefetchingWhole = true;
        const int again = GetControlFile();
        FRefetchingWhole = false;
        return again;
      }
      return 5;
    }
  } else {
    Report(qvr::ReleaseUnsigned);
  }
  if (!TargetsConfined()) {
    platform::deleteFile(FControlFileName);
    return 5;
  }
  // Accepted: the bytes and their validators are kept for the next check's conditional
  // request, which gets them back only to verify them again. A copy that a 304 confirmed is
  // kept as it is: an unchanged check writes nothing.
  if (!controlNotModified) {
    QFile control(FControlFileName);
    if (control.open(QIODevice::ReadOnly)) {
      // At most the file's size: a read of the bound itself makes a buffer of that size.
      KeepVerifiedCopy(name, control.read(std::min(control.size(), kQVMaxControlFileBytes)),
                       controlETag, controlLastModified);
    }
  }
  for (const TQVFetchedSignature& sig : FFetchedSignatures) {
    if (!sig.NotModified) KeepVerifiedCopy(sig.Name, sig.Bytes, sig.ETag, sig.LastModified);
  }
  return ReadApplicationSection();
}

int TQV_WebUpdater::ReadApplicationSection() {
  const auto ini = ReadControlFile();
  int result = 0;
  if (FSignatureCheck && ini->ReadString("update", "signature", QString()) != FSignature) {
    Report(qvr::SignatureMismatch);
    result = 5;
  }
  FAppClose = ini->ReadInteger("application", "appupdate", 0) == 1;
  FAppName =
      ExpandPrefixes(ini->ReadString("application", "appname", QString())).replace('\\', '/');
  FAppParam = ini->ReadString("application", "appparam", QString());
  if (FAppName.isEmpty()) FAppClose = false;
  if (FSetAppParams) FSetAppParams(this, FAppParam);
  if (FAppParam.isEmpty()) FAppParam = QStringLiteral(" ");
  FAppComps = ExpandPrefixes(ini->ReadString("application", "appcomps", QString()));
  FSilentRestart = ini->ReadInteger("application", "silentrestart", 0) == 1;
  return result;
}

namespace {

// The keys of a [fileN] section, read in one pass (TQVIniFile::ReadKeys).
enum TFileKey {
  kUrl,
  kLocalVersion,
  kNewVersion,
  kNewSize,
  kNewChecksum,
  kCustomVersion,
  kDate,
  kTime,
  kDescr,
  kTargetDir,
  kCompressed,
  kFileSize,
  kMandatory,
  kPreselect,
  kHidden,
  kSha256,
  kFileKeyCount
};

const TQVIniFile::TKeys& FileKeys() {
  static const TQVIniFile::TKeys keys{u"url",         u"localversion",  u"newversion", u"newsize",
                                      u"newchecksum", u"customversion", u"date",       u"time",
                                      u"descr",       u"targetdir",     u"compressed", u"filesize",
                                      u"mandatory",   u"preselect",     u"hidden",     u"sha256"};
  return keys;
}

QString Text(const std::optional<QStringView>& value) {
  return value ? value->toString() : QString();
}

}  // namespace

int TQV_WebUpdater::GetFileDetails() {
  FFileList->Clear();
  const auto ini = ReadControlFile();
  const int count = ini->ReadInteger(QStringLiteral("files"), QStringLiteral("count"), 0);
  if (count > 0) {
    Report(qvr::ReadingFileList);
    const int entries = std::min(count, kMaxFileEntries);
    QHash<QString, QString> expanded;
    std::array<std::optional<QStringView>, kFileKeyCount> v;
    for (int n = 1; n <= entries; ++n) {
      v.fill(std::nullopt);
      ini->ReadKeys(QLatin1String("file") + QString::number(n), FileKeys(),
                    [&v](std::size_t key, QStringView value) { v[key] = value; });
      TFileDescription* d = FFileList->Add();
      d->SetURL(ExpandPrefixes(Text(v[kUrl]), expanded));
      d->SetLocalVersion(ExpandPrefixes(Text(v[kLocalVersion]), expanded).replace('\\', '/'));
      d->SetNewVersion(Text(v[kNewVersion]));
      d->SetNewSize(TQVIniFile::IntegerValue(v[kNewSize], 0));
      d->SetNewCheckSum(TQVIniFile::IntegerValue(v[kNewChecksum], -1));
      d->SetNewCustomVer(Text(v[kCustomVersion]));
      d->SetNewDate(Text(v[kDate]));
      d->SetNewTime(Text(v[kTime]));
      d->SetDescription(Text(v[kDescr]));
      QString target = ExpandPrefixes(Text(v[kTargetDir]), expanded);
      // Target folders end in a separator; "\" of the Windows form reads as one.
      target.replace(QLatin1Char('\\'), QLatin1Char('/'));
      if (!target.isEmpty() && !target.endsWith(QLatin1Char('/'))) target += QLatin1Char('/');
      d->SetTargetDir(target);
      d->SetCompressed(TQVIniFile::IntegerValue(v[kCompressed], 0) == 1);
      d->SetFileSize(TQVIniFile::IntegerValue(v[kFileSize], 0));
      d->SetMandatory(TQVIniFile::IntegerValue(v[kMandatory], 0) == 1);
      d->SetPreselect(TQVIniFile::IntegerValue(v[kPreselect], 1) == 1);
      d->SetHidden(TQVIniFile::IntegerValue(v[kHidden], 0) == 1);
      d->SetSHA256(v[kSha256] ? v[kSha256]->trimmed().toString().toLower() : QString());
    }
  }
  return count;
}
