// When to ask the server again: the Retry-After of a busy server, and the back-off of scheduled
// checks, kept per installation in its state folder (file "scheduled-check").
//
// A scheduled check (the timer's) makes no request before NotBefore; a check that the user
// starts is never held back, but a Retry-After that it meets is kept for the timer all the same.
// Failed scheduled checks back off, 1 h, 2 h, 4 h ... up to 24 h after the first, second, third
// failure in a row, each with jitter (between half and the whole of it), so that installations
// that failed together do not all come back together; any successful check resets it.
//
// Plain functions of the engine library; no state of their own. A file that cannot be read
// counts as no state; a write that fails leaves the old file.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// The longest wait that a server's Retry-After can ask for.
inline constexpr qint64 kQVMaxRetryAfterSecs = qint64{24} * 3600;
// The back-off after the first failed scheduled check, doubled for each further one, and its cap.
inline constexpr qint64 kQVFirstBackOffSecs = 3600;
inline constexpr qint64 kQVMaxBackOffSecs = qint64{24} * 3600;
// The name of the state file.
inline constexpr char kQVScheduleFile[] = "scheduled-check";

// An HTTP date ("Tue, 01 Dec 2026 10:00:00 GMT", or with a numeric zone) as UTC; invalid when
// the text is none.
QDateTime QVParseHttpDate(const QString& text);

// The seconds from nowSecs that a Retry-After value asks for: delta seconds or an HTTP date
// (a date in the past gives 0), capped at kQVMaxRetryAfterSecs. None when it is neither.
std::optional<qint64> QVParseRetryAfter(const QString& value, qint64 nowSecs);

struct TQVScheduleState {
  qint64 NotBefore = 0;  // unix seconds; 0: no hold
  int Failures = 0;      // failed scheduled checks in a row
};

TQVScheduleState QVReadSchedule(const QString& stateFolder);
bool QVWriteSchedule(const QString& stateFolder, const TQVScheduleState& state);

// The wait after the n-th failure in a row (n >= 1) before jitter: 1 h, 2 h, 4 h ... 24 h.
qint64 QVBackOffSecs(int failures);
// The same with jitter: `unit` gives a number in [0, 1); by default a random one.
qint64 QVJitteredBackOffSecs(int failures, const std::function<double()>& unit = {});

// A server asked not to come back before retryAtSecs: the hold moves to that time if it is
// later than the one kept.
void QVRecordRetryAfter(const QString& stateFolder, qint64 retryAtSecs);
// The outcome of a check. A success clears the hold and the failures; a failed scheduled check
// counts one more failure and holds until its jittered back-off (or a later Retry-After) is
// over; a failed check that the user started changes nothing.
void QVRecordCheckOutcome(const QString& stateFolder, bool success, bool scheduled, qint64 nowSecs,
                          const std::function<double()>& unit = {});
// Whether a scheduled check may ask the server now; when not, notBefore says until when.
bool QVScheduledCheckAllowed(const QString& stateFolder, qint64 nowSecs,
                             qint64* notBefore = nullptr);
