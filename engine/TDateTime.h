// A date-time as a day count since 30 December 1899 with the time of day as the fraction.
#pragma once

#include <QDateTime>

struct TDateTime {
  double Value = 0.0;

  TDateTime() = default;
  explicit TDateTime(double v) : Value(v) {}

  static TDateTime FromDate(int year, int month, int day);
  static TDateTime FromTime(int hour, int minute, int second, int msec = 0);
  // Local date and time as a day count; an invalid QDateTime gives 0.
  static TDateTime FromQDateTime(const QDateTime& dt);
  static TDateTime Now();

  // The local date and time this value stands for.
  QDateTime ToQDateTime() const;
  QDate Date() const;
  QTime Time() const;
  bool HasTime() const;

  friend bool operator==(TDateTime a, TDateTime b) { return a.Value == b.Value; }
  friend auto operator<=>(TDateTime a, TDateTime b) { return a.Value <=> b.Value; }
};
