// The value conversions of the update control file, as plain functions.
#pragma once

#include <QChar>
#include <QString>
#include <optional>

#include "engine/TDateTime.h"

// A date in the order of the day ("d"), month ("m") and year ("y") fields of format, separated
// by sep: "31/12/2023" with "dd/mm/yyyy" and "/". One- and two-digit fields are read; a year of
// one or two digits lies in the 100 years that start 50 years before the current one; two
// fields mean the current year. None when the text is not such a date.
std::optional<TDateTime> QVParseControlDate(const QString& text, const QString& format, QChar sep);
// A time of day, hours[sep minutes[sep seconds]] with an optional AM or PM after a blank, as a
// fraction of a day. None when the text is not such a time.
std::optional<TDateTime> QVParseControlTime(const QString& text, QChar sep);

// Every "\n" (a backslash and the letter n) becomes one carriage return.
QString ConvertLineBreaks(QString text);
