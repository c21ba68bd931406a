// The update control file: fetching it, its application section, the file list, and the
// conversions its values share.
#include "engine/QVControlFile.h"

#include <QDate>

#include <mutex>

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
  std::shared_ptr<const TQVIniFile> Ini;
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
  // A local copy that has gone reads as an empty file: every key gives its default.
  auto bytes = TQVIniFile::ReadFile(FControlFileName);
  if (!bytes) return empty;
  TControlFileCache& cache = *FControlFileCache;
  const std::lock_guard<std::mutex> guard(cache.Lock);
  if (cache.Ini && cache.Bytes == *bytes) return cache.Ini;
  cache.Ini = std::make_shared<const TQVIniFile>(TQVIniFile::FromBytes(*bytes));
  cache.Bytes = std::move(*bytes);
  return cache.Ini;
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

int TQV_WebUpdater::GetControlFile() {
  FCancelled = false;
  const QString url = GetControlFileURL();
  const QString folder = WinTempDir();
  if (url.isEmpty() || !URLGetFile(FHintConnect, url, folder, false)) {
    Report(qvr::ControlFileFailed);
    return 4;
  }
  Report(qvr::ControlFileFetched);
  FControlFileName = folder + URLtoFile(url);
  FReleaseVerified = false;
  FReleaseRefusal.clear();

  // A release that is not trusted is refused before any of its values is used; its local copy
  // goes at once, so nothing later can read it.
  if (TrustConfigured()) {
    if (!VerifyControlFile(url, folder)) {
      platform::deleteFile(FControlFileName);
      return 5;
    }
  } else {
    Report(qvr::ReleaseUnsigned);
  }
  if (!TargetsConfined()) {
    platform::deleteFile(FControlFileName);
    return 5;
  }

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

int TQV_WebUpdater::GetFileDetails() {
  FFileList->Clear();
  const auto ini = ReadControlFile();
  const int count = ini->ReadInteger("files", "count", 0);
  if (count > 0) {
    Report(qvr::ReadingFileList);
    const int entries = std::min(count, kMaxFileEntries);
    for (int n = 1; n <= entries; ++n) {
      const QString section = QStringLiteral("file%1").arg(n);
      TFileDescription* d = FFileList->Add();
      d->SetURL(ExpandPrefixes(ini->ReadString(section, "url", QString())));
      d->SetLocalVersion(
          ExpandPrefixes(ini->ReadString(section, "localversion", QString())).replace('\\', '/'));
      d->SetNewVersion(ini->ReadString(section, "newversion", QString()));
      d->SetNewSize(ini->ReadInteger(section, "newsize", 0));
      d->SetNewCheckSum(ini->ReadInteger(section, "newchecksum", -1));
      d->SetNewCustomVer(ini->ReadString(section, "customversion", QString()));
      d->SetNewDate(ini->ReadString(section, "date", QString()));
      d->SetNewTime(ini->ReadString(section, "time", QString()));
      d->SetDescription(ini->ReadString(section, "descr", QString()));
      QString target = ExpandPrefixes(ini->ReadString(section, "targetdir", QString()));
      // Target folders end in a separator; "\" of the Windows form reads as one.
      target.replace(QLatin1Char('\\'), QLatin1Char('/'));
      if (!target.isEmpty() && !target.endsWith(QLatin1Char('/'))) target += QLatin1Char('/');
      d->SetTargetDir(target);
      d->SetCompressed(ini->ReadInteger(section, "compressed", 0) == 1);
      d->SetFileSize(ini->ReadInteger(section, "filesize", 0));
      d->SetMandatory(ini->ReadInteger(section, "mandatory", 0) == 1);
      d->SetPreselect(ini->ReadInteger(section, "preselect", 1) == 1);
      d->SetHidden(ini->ReadInteger(section, "hidden", 0) == 1);
      d->SetSHA256(ini->ReadString(section, "sha256", QString()).trimmed().toLower());
    }
  }
  return count;
}
