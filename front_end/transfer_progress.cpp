/*
 * Turns byte counts and clock readings into one translated progress line. Start, Update, Retrying
 * and Clear only change the state; Text builds the line from it on request and asks Rate for the
 * speed, from which it also derives the time left. Update appends timed samples and trims old
 * ones, while a restart, a retry or a step backwards empties them, so no rate is told until two
 * samples lie far enough apart again. The formatting functions hold no state and treat negative
 * amounts as zero.
 */
#include "front_end/transfer_progress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = kKiB * 1024.0;
constexpr double kGiB = kMiB * 1024.0;

// The unit that suits a number of bytes, and its divisor.
struct Unit {
  double divisor;
  // Source text only, marked for extraction; the callers translate it at the time of use, so the
  // installed language applies.
  const char* name;
};
Unit UnitFor(double bytes) {
  if (bytes >= kGiB) return {kGiB, QT_TRANSLATE_NOOP("TTransferProgress", "GB")};
  if (bytes >= kMiB) return {kMiB, QT_TRANSLATE_NOOP("TTransferProgress", "MB")};
  if (bytes >= kKiB) return {kKiB, QT_TRANSLATE_NOOP("TTransferProgress", "KB")};
  return {1.0, QT_TRANSLATE_NOOP("TTransferProgress", "B")};
}

QString Number(double bytes, const Unit& unit) {
  // Whole bytes get no decimal, larger units get one: 1536 bytes give "1.5" with the KB unit.
  if (unit.divisor == 1.0) return QLocale().toString(static_cast<qint64>(bytes));
  return QLocale().toString(bytes / unit.divisor, 'f', 1);
}

}  // namespace

QString FormatByteSize(qint64 bytes) {
  const Unit unit = UnitFor(static_cast<double>(std::max<qint64>(bytes, 0)));
  return Number(static_cast<double>(std::max<qint64>(bytes, 0)), unit) + u' ' +
         QCoreApplication::translate("TTransferProgress", unit.name);
}

QString FormatBytesOf(qint64 done, qint64 total) {
  // The total alone picks the unit, so 524288 of 3145728 bytes reads "0.5 of 3.0 MB", not a mix of
  // KB and MB.
  const Unit unit = UnitFor(static_cast<double>(std::max<qint64>(total, 0)));
  //: "1.2 of 3.0 MB": bytes done, the total, the unit
  return QCoreApplication::translate("TTransferProgress", "%1 of %2 %3")
      .arg(Number(static_cast<double>(std::max<qint64>(done, 0)), unit),
           Number(static_cast<double>(std::max<qint64>(total, 0)), unit),
           QCoreApplication::translate("TTransferProgress", unit.name));
}

QString FormatRate(double bytesPerSecond) {
  const double r = std::max(bytesPerSecond, 0.0);
  QString amount;
  const char* name;
  if (r >= kMiB) {
    amount = QLocale().toString(r / kMiB, 'f', 1);
    name = QT_TRANSLATE_NOOP("TTransferProgress", "MB/s");
  } else if (r >= kKiB) {
    amount = QLocale().toString(static_cast<qint64>(std::lround(r / kKiB)));
    name = QT_TRANSLATE_NOOP("TTransferProgress", "KB/s");
  } else {
    amount = QLocale().toString(static_cast<qint64>(std::lround(r)));
    name = QT_TRANSLATE_NOOP("TTransferProgress", "B/s");
  }
  return amount + u' ' + QCoreApplication::translate("TTransferProgress", name);
}

QString FormatTimeLeft(double seconds) {
  // Rounding up comes before the choice of form: 59.4 s becomes 60 and reads "1 min 0 s left".
  const qint64 s = std::max<qint64>(0, static_cast<qint64>(std::ceil(seconds)));
  if (s < 60) return QCoreApplication::translate("TTransferProgress", "%1 s left").arg(s);
  if (s < 3600)
    return QCoreApplication::translate("TTransferProgress", "%1 min %2 s left")
        .arg(s / 60)
        .arg(s % 60);
  return QCoreApplication::translate("TTransferProgress", "%1 h %2 min left")
      .arg(s / 3600)
      .arg(s % 3600 / 60);
}

TTransferProgress::TTransferProgress(TClock clock) : FClock(std::move(clock)) {
  if (!FClock) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    // The closure shares ownership of the timer, so it lives as long as the clock does. Readings
    // count from construction, which is enough because only differences between them are used.
    FClock = [timer] { return timer->elapsed(); };
  }
}

void TTransferProgress::Start(const QString& name) {
  FActive = true;
  FName = name;
  FDone = 0;
  FSize = 0;
  FSamples.clear();
}

void TTransferProgress::Update(qint64 done, qint64 size) {
  // An Update without a Start activates the line under the name still held, which is empty after
  // Clear.
  if (!FActive) Start(FName);
  const qint64 now = FClock();
  if (done < FDone) FSamples.clear();
  // Must run before FDone is overwritten. After a retry from 0 the note stays at position 0 and
  // goes with the first larger position.
  if (!FNote.isEmpty() && done > FDone) FNote.clear();
  FDone = std::max<qint64>(done, 0);
  FSize = size;
  // With samples at 0, 1000, 2000, 3000 and 4000 ms, the trimming below drops the one at 0 and
  // keeps 1000 as the front, a span of 3000 ms. At least two samples stay, even after a long
  // stall.
  FSamples.push_back({now, FDone});
  // Keep one sample older than the window, so that the span covers the whole window.
  while (FSamples.size() > 2 && now - FSamples[1].ms >= kRateWindowMs) FSamples.pop_front();
}

void TTransferProgress::Clear() {
  FActive = false;
  FName.clear();
  FDone = FSize = 0;
  FNote.clear();
  FSamples.clear();
}

void TTransferProgress::Retrying(const QString& note) {
  FNote = note;
  // The pause before the next attempt must not count as slow transfer. FDone and FSize stay, so
  // Text can still say how far it got.
  FSamples.clear();
}

int TTransferProgress::Percent() const {
  if (FSize <= 0) return -1;
  // Integer division rounds down: 999 of 1000 bytes is 99, and 100 appears only once FDone reaches
  // FSize.
  return static_cast<int>(std::clamp<qint64>(FDone * 100 / FSize, 0, 100));
}

double TTransferProgress::Rate() const {
  if (FSamples.size() < 2) return 0.0;
  const Sample& first = FSamples.front();
  const Sample& last = FSamples.back();
  const qint64 span = last.ms - first.ms;
  // Also keeps the division below away from a zero span, when both samples carry the same clock
  // reading.
  if (span < kMinRateSpanMs) return 0.0;
  return static_cast<double>(last.done - first.done) * 1000.0 / static_cast<double>(span);
}

QString TTransferProgress::Text() const {
  if (!FActive) return QString();
  // Nothing has moved yet: the size is not known either.
  if (FSamples.empty() && FNote.isEmpty()) return FName;
  QStringList parts;
  if (!FNote.isEmpty()) {
    // Where the transfer stands, and that it is tried again; no rate, no time left.
    if (FSize > 0) parts << FormatBytesOf(std::min(FDone, FSize), FSize);
    parts << FNote;
    // Both texts go in through one arg call, so a "%2" inside an item's name is not taken for a
    // placeholder.
    return QCoreApplication::translate("TTransferProgress", "%1 — %2")
        .arg(FName, parts.join(QCoreApplication::translate("TTransferProgress", ", ")));
  }
  if (FSize > 0) {
    // Capped, so that a transfer delivering more than its announced size does not show more than
    // the total.
    parts << FormatBytesOf(std::min(FDone, FSize), FSize);
  } else {
    parts << FormatByteSize(FDone)
          << QCoreApplication::translate("TTransferProgress", "unknown size");
  }
  const double rate = Rate();
  // Zero means too short a span or no bytes moved within it. Either way the speed is left out, and
  // the division for the time left needs a rate above zero.
  if (rate > 0.0) {
    parts << FormatRate(rate);
    if (FSize > 0 && FDone < FSize)
      parts << FormatTimeLeft(static_cast<double>(FSize - FDone) / rate);
  }
  //: the progress line: the item's name, then its figures
  return QCoreApplication::translate("TTransferProgress", "%1 — %2")
      .arg(FName, parts.join(QCoreApplication::translate("TTransferProgress", ", ")));
}
