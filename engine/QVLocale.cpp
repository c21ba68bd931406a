#include "engine/QVLocale.h"

#include <QLocale>

namespace {
// The first character of a format that is neither a field letter nor a blank or quote.
QChar FirstSeparator(const QString& format, QChar fallback) {
  for (const QChar c : format) {
    if (!c.isLetter() && c != QLatin1Char(' ') && c != QLatin1Char('\'')) return c;
  }
  return fallback;
}
}  // namespace

QChar QVLocaleDateSeparator() {
  return FirstSeparator(QLocale::system().dateFormat(QLocale::ShortFormat), QLatin1Char('/'));
}

QChar QVLocaleTimeSeparator() {
  return FirstSeparator(QLocale::system().timeFormat(QLocale::ShortFormat), QLatin1Char(':'));
}
