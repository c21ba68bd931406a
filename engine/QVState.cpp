// System information and the state the engine keeps between runs: the redirected control-file
// address and the moment of the last update.
#include "engine/QVState.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QTime>
#include <initializer_list>

#include "common/QVIni.h"
#include "engine/QVLocale.h"
#include "engine/QVWeb_update.h"

namespace {

const QString kLastURL = QStringLiteral("LastURL");
const QString kLastDate = QStringLiteral("LastDate");
const QString kLastTime = QStringLiteral("LastTime");

// Registry subkeys nest with "\"; groups nest with "/".
QString GroupOf(const QString& section) {
  QString g = section;
  g.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return g;
}

QString Describe(const QString& file, const QString& group) {
  return file + QStringLiteral(" [") + group + QLatin1Char(']');
}

// The settings file is read and written with the INI module, so that a value reads exactly as
// it stands in the file, hand-written backslashes included ("\\server\share\new.inf"); the
// INI form of QSettings would take "\n" there for a line break. Writing changes the one entry
// and keeps every other line of the file.
// Missing values, unreadable files and keys that name no file all read as empty texts.
QStringList ReadValues(const TLastURLEntry& place, std::initializer_list<QString> names) {
  QStringList out;
  const QString file = QVSettingsFilePath(place.RegRoot(), place.Key());
  const auto ini = file.isEmpty() ? std::nullopt : TQVIniFile::Load(file);
  const QString group = GroupOf(place.Section());
  for (const QString& name : names)
    out << (ini ? ini->ReadString(group, name, QString()) : QString());
  return out;
}

void WriteValues(const TLastURLEntry& place,
                 std::initializer_list<std::pair<QString, QString>> values) {
  const QString file = QVSettingsFilePath(place.RegRoot(), place.Key());
  const QString group = GroupOf(place.Section());
  if (file.isEmpty()) {
    throw EQVSettingsError(place.Key(), QStringLiteral("the settings key ") + place.Key() +
                                            QStringLiteral(" names no settings file"));
  }
  const QString where = Describe(file, group);
  const QString folder = QFileInfo(file).path();
  if (!QDir().mkpath(folder)) {
    throw EQVSettingsError(file, QStringLiteral("cannot create the folder of ") + where);
  }
  for (const auto& [name, value] : values) {
    // Each entry is replaced whole; a file that cannot be read or written, or a value that an
    // INI line cannot hold (a line break), stops here.
    if (!QVIniWriteString(file, group, name, value)) {
      throw EQVSettingsError(file, QStringLiteral("cannot write ") + where);
    }
  }
}

// Time-zone fields ("t" runs outside quotes) go, with brackets and blanks they leave empty.
QString WithoutTimeZone(const QString& format) {
  QString out;
  bool quoted = false;
  for (const QChar c : format) {
    if (c == QLatin1Char('\'')) quoted = !quoted;
    if (!quoted && c == QLatin1Char('t')) continue;
    out += c;
  }
  out.replace(QStringLiteral("()"), QString());
  return out.simplified();
}

bool AllDigits(const QString& s) {
  if (s.isEmpty()) return false;
  for (const QChar c : s) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

// An engine without a configured place stores nothing; reading the date needs less (Save
// only guards writes and the address).
bool PlaceNamed(const TLastURLEntry& e) {
  return !e.Key().isEmpty() && !e.Section().isEmpty();
}
bool PlaceWritable(const TLastURLEntry& e) {
  return PlaceNamed(e) && e.Save();
}

}  // namespace

EQVSettingsError::EQVSettingsError(const QString& place, const QString& message)
    : EQVFailure(message), FPlace(place) {}

QString QVSettingsFilePath(TLastURLReg root, const QString& key) {
  QString k = key;
  k.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QStringList parts = k.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return QString();
  for (const QString& p : parts) {
    if (p == QLatin1String(".") || p == QLatin1String("..")) return QString();
  }
  // Read afresh each time rather than through QSettings' own paths, which are fixed at their
  // first use and would ignore a later change of XDG_CONFIG_HOME.
  const QString base =
      root == lurLOCALMACHINE
          ? QStringLiteral("/etc/xdg")
          : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return base + QLatin1Char('/') + parts.join(QLatin1Char('/')) + QStringLiteral(".ini");
}

QString QVFormatStoredDate(TDateTime dt, QChar sep) {
  const QDate d = dt.Date();
  const auto padded = [](int n, int width) {
    return QString::number(n).rightJustified(width, QLatin1Char('0'));
  };
  return padded(d.day(), 2) + sep + padded(d.month(), 2) + sep + padded(d.year(), 4);
}

std::optional<TDateTime> QVParseStoredDate(const QString& text, QChar sep) {
  const QStringList parts = text.split(sep);
  if (parts.size() != 3) return std::nullopt;
  int numbers[3];
  for (int i = 0; i < 3; ++i) {
    const QString p = parts[i].trimmed();
    if (!AllDigits(p) || p.size() > 4) return std::nullopt;
    numbers[i] = p.toInt();
  }
  int year = numbers[2];
  if (parts[2].trimmed().size() <= 2) {
    const int centuryBase = QDate::currentDate().year() - 50;
    year += centuryBase / 100 * 100;
    if (year < centuryBase) year += 100;
  }
  if (!QDate::isValid(year, numbers[1], numbers[0])) return std::nullopt;
  return TDateTime::FromDate(year, numbers[1], numbers[0]);
}

QString QVLongTimeFormat(const QLocale& locale) {
  return WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
}

QString QVFormatStoredTime(TDateTime dt, const QLocale& locale, const QString& format) {
  return locale.toString(dt.Time(), format);
}

std::optional<TDateTime> QVParseStoredTime(const QString& text, const QLocale& locale,
                                           const QString& format) {
  const QString t = text.trimmed();
  QTime time = locale.toTime(t, format);
  if (!time.isValid())
    time = locale.toTime(t, WithoutTimeZone(locale.timeFormat(QLocale::ShortFormat)));
  if (!time.isValid()) return std::nullopt;
  return TDateTime(time.msecsSinceStartOfDay() / 86400000.0);
}

QString QVWindowsVersionName(int platformId, int major, int minor, int productType,
                             const QString& csd, std::optional<std::pair<int, int>> rtlVersion) {
  const bool workstation = productType == 1;
  auto name = [workstation](const char* ws, const char* server) {
    return QString::fromLatin1(workstation ? ws : server);
  };
  const QString unknown = QStringLiteral("Unknown");

  if (platformId == 1) {
    if (major != 4) return unknown;
    switch (minor) {
      case 0:
        return QStringLiteral("Windows 95");
      case 10:
        // Second Edition says " A " in its service-pack text.
        return csd.size() >= 2 && csd[1] == QLatin1Char('A') ? QStringLiteral("Windows 98 SE")
                                                             : QStringLiteral("Windows 98");
      case 90:
        return QStringLiteral("Windows ME");
      default:
        return unknown;
    }
  }
  if (platformId != 2) return unknown;
  if (major <= 4) return QStringLiteral("Windows NT");
  if (major == 5) {
    switch (minor) {
      case 0:
        return QStringLiteral("Windows 2000");
      case 1:
        return QStringLiteral("Windows XP");
      case 2:
        return QStringLiteral("Windows 2003");
      default:
        return unknown;
    }
  }
  if (major != 6) return unknown;
  if (minor == 2 && rtlVersion) {
    const auto [rtlMajor, rtlMinor] = *rtlVersion;
    if (rtlMajor == 6 && rtlMinor == 2) return name("Windows 8", "Windows Server 2012");
    if (rtlMajor == 6 && rtlMinor == 3) return name("Windows 8.1", "Windows Server 2012R2");
    if (rtlMajor == 10 && rtlMinor == 0) return name("Windows 10", "Windows Server Preview");
    return unknown;
  }
  switch (minor) {
    case 0:
      return name("Windows Vista", "Windows Server 2008");
    case 1:
      return name("Windows 7", "Windows Server 2008R2");
    case 2:
      return name("Windows 8", "Windows Server 2012");
    case 3:
      return name("Windows 8.1", "Windows Server 2012R2");
    case 4:
      return name("Windows 10", "Windows Server Preview");
    default:
      return unknown;
  }
}

// --- the engine's operations ---

QString TQV_WebUpdater::GetOSVersion() {
  // The platform keeps no Windows version record here; a missing record is a failed query.
  return QStringLiteral("Unknown");
}

QString TQV_WebUpdater::GetIDE() {
  return QStringLiteral("D2011");
}

QString TQV_WebUpdater::GetIEVersion() {
  // No browser of that kind registers a version on this platform.
  return QStringLiteral("(not found)");
}

void TQV_WebUpdater::URLPut(const QString& URL) {
  if (!PlaceWritable(*FLastURLEntry)) return;
  WriteValues(*FLastURLEntry, {{kLastURL, URL}});
}

QString TQV_WebUpdater::URLGet() {
  if (!PlaceWritable(*FLastURLEntry)) return QString();
  return ReadValues(*FLastURLEntry, {kLastURL}).value(0);
}

void TQV_WebUpdater::UpdateDatePut(TDateTime dt) {
  if (!PlaceWritable(*FLastURLEntry)) return;
  const QString date = QVFormatStoredDate(dt, QVLocaleDateSeparator());
  if (!dt.HasTime()) {
    // An older time stays; the next read adds it to this date.
    WriteValues(*FLastURLEntry, {{kLastDate, date}});
    return;
  }
  const QLocale user = QLocale::system();
  WriteValues(*FLastURLEntry, {{kLastDate, date},
                               {kLastTime, QVFormatStoredTime(dt, user, QVLongTimeFormat(user))}});
}

TDateTime TQV_WebUpdater::UpdateDateGet() {
  TDateTime result = TDateTime::FromDate(1980, 1, 1);
  if (PlaceNamed(*FLastURLEntry)) {
    FSaveUpdate = true;
    const QStringList v = ReadValues(*FLastURLEntry, {kLastDate, kLastTime});
    const QString& date = v[0];
    const QString& time = v[1];
    // A text that does not read ends the conversion with what was reached so far.
    if (!date.isEmpty()) {
      const auto d = QVParseStoredDate(date, QVLocaleDateSeparator());
      if (!d) return result;
      result = *d;
    }
    if (!time.isEmpty()) {
      const QLocale user = QLocale::system();
      if (const auto t = QVParseStoredTime(time, user, QVLongTimeFormat(user))) {
        result.Value += t->Value;
      }
    }
    return result;
  }
  if (!FLocalFileDateCheck.isEmpty()) {
    const QFileInfo local(FLocalFileDateCheck);
    if (local.isFile()) return TDateTime::FromQDateTime(local.lastModified());
  }
  return result;
}

void TQV_WebUpdater::UpdateOverallBuildPut(const QString&) {
  // The installed build is the host's to set before each check; the engine stores none.
}

QString TQV_WebUpdater::UpdateOverallBuildGet() {
  return fLocalOverallBuild;
}
