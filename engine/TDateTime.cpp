#include "engine/TDateTime.h"

#include <cmath>

namespace {
// A function, not a file-scope object: other files' static initialisers may need it first.
QDate Epoch() {
  return QDate::fromJulianDay(2415019);
}  // 30 December 1899
constexpr double kMsPerDay = 86400000.0;
}  // namespace

TDateTime TDateTime::FromDate(int year, int month, int day) {
  const QDate d(year, month, day);
  if (!d.isValid()) return TDateTime();
  return TDateTime(static_cast<double>(Epoch().daysTo(d)));
}

TDateTime TDateTime::FromTime(int hour, int minute, int second, int msec) {
  return TDateTime((((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMsPerDay);
}

TDateTime TDateTime::FromQDateTime(const QDateTime& dt) {
  if (!dt.isValid()) return TDateTime();
  const QDateTime local = dt.toLocalTime();
  const double days = static_cast<double>(Epoch().daysTo(local.date()));
  const double frac = local.time().msecsSinceStartOfDay() / kMsPerDay;
  // Before the epoch the fraction still counts forward from midnight, as the day count's sign
  // says nothing about the time of day.
  return TDateTime(days >= 0 ? days + frac : days - frac);
}

TDateTime TDateTime::Now() {
  return FromQDateTime(QDateTime::currentDateTime());
}

QDate TDateTime::Date() const {
  return Epoch().addDays(static_cast<qint64>(std::trunc(Value)));
}

QTime TDateTime::Time() const {
  double frac = std::fabs(Value - std::trunc(Value));
  int ms = static_cast<int>(std::llround(frac * kMsPerDay));
  if (ms >= 86400000) ms = 86399999;
  return QTime::fromMSecsSinceStartOfDay(ms);
}

QDateTime TDateTime::ToQDateTime() const {
  return QDateTime(Date(), Time());
}

bool TDateTime::HasTime() const {
  return Value != std::trunc(Value);
}
