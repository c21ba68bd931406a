// The hold and back-off of scheduled checks, and the Retry-After rule.
#include "engine/QVSchedule.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>

QDateTime QVParseHttpDate(const QString& text) {
  const QString t = text.trimmed();
  // The form that HTTP servers send; the names of days and months are English whatever the
  // user's language.
  QDateTime d = QLocale::c().toDateTime(t, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
  if (d.isValid()) {
    // The quoted 'GMT' is matched as plain text, so the parsed value counts as local time. This
    // relabels it without moving the clock: 10:00:00 stays 10:00:00 UTC, where toUTC would shift
    // it by the local offset.
    d.setTimeSpec(Qt::UTC);
    return d;
  }
  // Here the text carries its own zone, so a real conversion is right: 10:00 +0200 becomes 08:00
  // UTC.
  return QDateTime::fromString(t, Qt::RFC2822Date).toUTC();
}

std::optional<qint64> QVParseRetryAfter(const QString& value, qint64 nowSecs) {
  const QString v = value.trimmed();
  if (v.isEmpty()) return std::nullopt;
  bool ok = false;
  const qint64 secs = v.toLongLong(&ok);
  if (ok) {
    // A negative number is refused outright and not tried as a date. Digits too long for 64 bits
    // fail the conversion above, go on to the date parser and end as none.
    if (secs < 0) return std::nullopt;
    return std::min(secs, kQVMaxRetryAfterSecs);
  }
  const QDateTime when = QVParseHttpDate(v);
  if (!when.isValid()) return std::nullopt;
  return std::clamp<qint64>(when.toSecsSinceEpoch() - nowSecs, 0, kQVMaxRetryAfterSecs);
}

TQVScheduleState QVReadSchedule(const QString& stateFolder) {
  TQVScheduleState state;
  if (stateFolder.isEmpty()) return state;
  QFile f(QDir(stateFolder).filePath(QLatin1String(kQVScheduleFile)));
  if (!f.open(QIODevice::ReadOnly)) return state;
  // At most 4096 bytes are read. A line without "=", or whose value is negative or no number, is
  // skipped and leaves the default; if a key repeats, its last valid line wins.
  for (const QByteArray& line : f.read(4096).split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    const QByteArray key = line.left(eq).trimmed();
    bool ok = false;
    const qint64 v = line.mid(eq + 1).trimmed().toLongLong(&ok);
    if (!ok || v < 0) continue;
    if (key == "not-before") state.NotBefore = v;
    // The cap keeps the cast to int in range, and the back-off reaches its maximum long before
    // 1000.
    if (key == "failures") state.Failures = static_cast<int>(std::min<qint64>(v, 1000));
  }
  return state;
}

bool QVWriteSchedule(const QString& stateFolder, const TQVScheduleState& state) {
  if (stateFolder.isEmpty() || !QDir().mkpath(stateFolder)) return false;
  QSaveFile f(QDir(stateFolder).filePath(QLatin1String(kQVScheduleFile)));
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write("not-before=" + QByteArray::number(state.NotBefore) +
          "\nfailures=" + QByteArray::number(state.Failures) + '\n');
  // QSaveFile replaces the old file only here, and an earlier write error makes commit fail, so
  // the result covers the write above too.
  return f.commit();
}

qint64 QVBackOffSecs(int failures) {
  if (failures <= 0) return 0;
  qint64 secs = kQVFirstBackOffSecs;
  // The first failure gives 3600 and the fifth 57600; the sixth doubles to 115200, which the next
  // line cuts to 86400. Stopping at the cap also keeps a large count from overflowing.
  for (int i = 1; i < failures && secs < kQVMaxBackOffSecs; ++i) secs *= 2;
  return std::min(secs, kQVMaxBackOffSecs);
}

qint64 QVJitteredBackOffSecs(int failures, const std::function<double()>& unit) {
  const qint64 base = QVBackOffSecs(failures);
  const double u = unit ? unit() : QRandomGenerator::global()->generateDouble();
  const qint64 half = base / 2;
  // For a first failure half is 1800, so a unit of 0.5 gives 2700. The clamp holds the result
  // between half and whole even if unit strays outside its range.
  return half + static_cast<qint64>(static_cast<double>(half) * std::clamp(u, 0.0, 1.0));
}

void QVRecordRetryAfter(const QString& stateFolder, qint64 retryAtSecs) {
  TQVScheduleState state = QVReadSchedule(stateFolder);
  if (retryAtSecs <= state.NotBefore) return;
  state.NotBefore = retryAtSecs;
  QVWriteSchedule(stateFolder, state);
}

void QVRecordCheckOutcome(const QString& stateFolder, bool success, bool scheduled, qint64 nowSecs,
                          const std::function<double()>& unit) {
  TQVScheduleState state = QVReadSchedule(stateFolder);
  if (success) {
    // With nothing to clear, a success leaves the disk alone.
    if (state.NotBefore == 0 && state.Failures == 0) return;
    QVWriteSchedule(stateFolder, TQVScheduleState());
    return;
  }
  if (!scheduled) return;
  state.Failures += 1;
  // Taking the later time keeps a longer Retry-After: a hold 20000 seconds ahead outlasts the
  // second failure's back-off of at most 7200.
  state.NotBefore =
      std::max(state.NotBefore, nowSecs + QVJitteredBackOffSecs(state.Failures, unit));
  QVWriteSchedule(stateFolder, state);
}

bool QVScheduledCheckAllowed(const QString& stateFolder, qint64 nowSecs, qint64* notBefore) {
  const TQVScheduleState state = QVReadSchedule(stateFolder);
  if (notBefore) *notBefore = state.NotBefore;
  // The hold ends at NotBefore itself. Without a readable file NotBefore is 0, so the check is
  // allowed.
  return state.NotBefore <= nowSecs;
}
