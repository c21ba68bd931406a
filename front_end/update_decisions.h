// What the user decided about an offered build, kept in the installation's state folder
// (file "decisions.ini"): "Skip this version" and "Later" from the notification. Only scheduled
// checks (`qvupdate --check --scheduled`) obey them; a check that the user starts ignores them.
// Beside them, what the last check found.
//
// Plain values and functions; any thread. The file is written whole or not at all.
#pragma once

#include <QString>

#include <cstdint>

struct TUpdateDecisions {
  // "Skip this version": this build is not offered again by scheduled checks; a newer one is.
  QString SkippedBuild;
  // "Later": the build it was chosen for, and the time (seconds since 1970) before which
  // scheduled checks stay quiet about it.
  QString PostponedBuild;
  std::int64_t PostponedUntil = 0;
};

// How long "Later" keeps a scheduled check quiet: a day, and for a critical release a few hours.
inline constexpr std::int64_t kLaterSeconds = std::int64_t{24} * 60 * 60;
inline constexpr std::int64_t kCriticalLaterSeconds = std::int64_t{4} * 60 * 60;

// The decisions kept for the installation whose state folder is given; none when there is no
// file or it cannot be read.
TUpdateDecisions LoadUpdateDecisions(const QString& stateFolder);
// Keeps the decisions; false with error set (for the user) when the file cannot be written.
bool SaveUpdateDecisions(const QString& stateFolder, const TUpdateDecisions& decisions,
                         QString* error = nullptr);

// The decisions after the user chose "Skip this version" / "Later" for build at time now.
TUpdateDecisions SkipBuild(TUpdateDecisions decisions, const QString& build);
TUpdateDecisions PostponeBuild(TUpdateDecisions decisions, const QString& build, bool critical,
                               std::int64_t now);

// What the last check of the installation found (file "last-check.ini" of its state folder).
struct TLastCheck {
  enum TResult { None, UpToDate, NewerBuild, Refused, Failed };
  std::int64_t Time = 0;  // seconds since 1970; 0: never checked
  TResult Result = None;
  QString AvailableBuild;  // with NewerBuild
};
TLastCheck LoadLastCheck(const QString& stateFolder);
bool SaveLastCheck(const QString& stateFolder, const TLastCheck& last);
// "up to date", "newer build 8.0.0.2 available", "refused", "failed": the result in words.
QString LastCheckResultText(const TLastCheck& last);

// Whether a scheduled check tells the user about build at time now. A skipped build is not
// told again unless it is critical; a postponed one not before its time.
bool ScheduledCheckTells(const TUpdateDecisions& decisions, const QString& build, bool critical,
                         std::int64_t now);
