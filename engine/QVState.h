// The engine's persisted state in the settings store, the texts it is stored as, and the name
// table of Windows versions.
//
// Settings store: a settings place is an INI file. The key path names the file below the
// root's folder ("\" and "/" both separate; a leading one is allowed), the section names the
// group inside it. Current user: $XDG_CONFIG_HOME (by default ~/.config); local machine:
// /etc/xdg. "\Software\Acme\Tool" is <root>/Software/Acme/Tool.ini.
#pragma once

#include <QChar>
#include <QLocale>
#include <QString>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/QVTypes.h"
#include "engine/TDateTime.h"
#include "platform/failure.h"

// Raised by the engine's state writers (URLPut, UpdateDatePut) when a settings place cannot be
// written: its folder or file cannot be created or written, or the key names no file. what()
// is the message in UTF-8 and names the file and group; Place() is the file (the key itself
// when it names no file).
class EQVSettingsError : public EQVFailure {
 public:
  EQVSettingsError(const QString& place, const QString& message);
  QString Place() const { return FPlace; }

 private:
  QString FPlace;
};

// The INI file of a key path below a root; empty when the key is nothing but separators or
// holds a "." or ".." part, which would lead outside the root's folder.
QString QVSettingsFilePath(TLastURLReg root, const QString& key);

// The stored date text: day and month with two digits, the year with four, in that order,
// joined by sep ("05/03/2024", "05.03.2024").
QString QVFormatStoredDate(TDateTime dt, QChar sep);
// The date (at 0:00) of a stored text: day, month, year separated by sep, blanks around the
// numbers allowed. A year of one or two digits lies in the 100 years that start 50 years
// before the current one. None when the text is not a valid date in that form.
std::optional<TDateTime> QVParseStoredDate(const QString& text, QChar sep);

// The locale's long time format without its time-zone field: a stored time of day carries no
// zone and must read back the same.
QString QVLongTimeFormat(const QLocale& locale);
// The time of day of dt in format, with the locale's digits and day-period texts.
QString QVFormatStoredTime(TDateTime dt, const QLocale& locale, const QString& format);
// The time of day (a fraction of a day) of a text in format, or else in the locale's short
// time format; none when neither reads it.
std::optional<TDateTime> QVParseStoredTime(const QString& text, const QLocale& locale,
                                           const QString& format);

// The name of a Windows version from the system's version record: platform id (1 = 9x,
// 2 = NT), major and minor version, product type (1 = workstation, anything else a server)
// and service-pack text. rtlVersion is the (major, minor) that RtlGetVersion reported, none
// when it is missing or failed; it is consulted only when the record says 6.2, the version
// newer systems report to programs that do not declare support for them. "Unknown" for
// anything the table does not know.
QString QVWindowsVersionName(int platformId, int major, int minor, int productType,
                             const QString& csd, std::optional<std::pair<int, int>> rtlVersion);
