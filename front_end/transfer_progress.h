// The progress line of one transfer (a download or the extraction of an archive) as the main
// window shows it beside the status text: "name — 1.2 of 3.0 MB, 750 KB/s, 3 s left".
//
// The rate is smoothed: it is the bytes moved over the last few seconds of samples, so one slow
// or fast block does not make the line jump. Until enough time has passed to tell a rate, the
// rate and the time left are left out. A transfer of unknown size says "unknown size" and shows
// no time left. Numbers follow QLocale() (the decimal separator of the user's language).
//
// Pure and single-threaded; the clock is injected so that the rules can be tested without
// waiting.
#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>
#include <functional>

// "512 B", "12.0 KB", "1.2 MB", "3.4 GB" (units of 1024).
QString FormatByteSize(qint64 bytes);
// "1.2 of 3.0 MB": both numbers in the unit of the total.
QString FormatBytesOf(qint64 done, qint64 total);
// "750 KB/s", "1.2 MB/s", "300 B/s".
QString FormatRate(double bytesPerSecond);
// "3 s left", "2 min 5 s left", "1 h 4 min left"; seconds are rounded up.
QString FormatTimeLeft(double seconds);

class TTransferProgress {
 public:
  // Milliseconds of a monotonic clock; the default is QElapsedTimer's.
  using TClock = std::function<qint64()>;
  // How far back the samples reach that the rate is taken over.
  static constexpr qint64 kRateWindowMs = 3000;
  // The least span of samples that tells a rate.
  static constexpr qint64 kMinRateSpanMs = 500;

  explicit TTransferProgress(TClock clock = {});

  // A new transfer of the named item begins; what was measured before is forgotten.
  void Start(const QString& name);
  // done bytes of size have moved; size <= 0 means the size is not known. A position that goes
  // back (a transfer started again from the beginning) restarts the rate.
  void Update(qint64 done, qint64 size);
  // Ends the transfer: Text() is empty until the next Start.
  void Clear();
  // The transfer broke and is tried again: the rate and the time left are dropped, and the line
  // says `note` ("retrying (2 of 3)") until the next Update that moves on.
  void Retrying(const QString& note);

  bool Active() const { return FActive; }
  QString Name() const { return FName; }
  // 0 to 100, or -1 while the size is not known.
  int Percent() const;
  // Bytes per second over the recent samples; 0 while no rate can be told.
  double Rate() const;
  // The whole line; empty when no transfer is active.
  QString Text() const;

 private:
  struct Sample {
    qint64 ms;
    qint64 done;
  };
  TClock FClock;
  bool FActive = false;
  QString FName;
  qint64 FDone = 0;
  qint64 FSize = 0;
  QString FNote;
  std::deque<Sample> FSamples;
};
