// What the user decided about an offered build and what the last check found: the rules of a
// scheduled check, the files that keep them, and dates that are not known.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "front_end/update_decisions.h"
#include "front_end/update_job.h"

namespace {

// A fixed clock value in seconds, handed to the functions as an argument, so the rows below can
// test a deadline to the second without waiting.
constexpr std::int64_t kNow = 1'800'000'000;

TEST(UpdateDecisions, WhatAScheduledCheckTells) {
  const TUpdateDecisions none;
  const TUpdateDecisions skipped = SkipBuild(none, "8.0.0.2");
  const TUpdateDecisions later = PostponeBuild(none, "8.0.0.2", false, kNow);
  const TUpdateDecisions laterCritical = PostponeBuild(none, "8.0.0.2", true, kNow);
  struct Case {
    const char* name;
    TUpdateDecisions decisions;
    const char* build;
    bool critical;
    std::int64_t now;
    bool tells;
  } cases[] = {
      {"nothing decided", none, "8.0.0.2", false, kNow, true},
      {"the skipped build", skipped, "8.0.0.2", false, kNow + 100 * kLaterSeconds, false},
      {"a newer build than the skipped one", skipped, "8.0.0.3", false, kNow, true},
      {"a skipped build that became critical", skipped, "8.0.0.2", true, kNow, true},
      {"later, within the day", later, "8.0.0.2", false, kNow + kLaterSeconds - 1, false},
      {"later, a day on", later, "8.0.0.2", false, kNow + kLaterSeconds, true},
      {"later, another build", later, "8.0.0.3", false, kNow + 60, true},
      {"later for a critical release, within its hours", laterCritical, "8.0.0.2", true,
       kNow + kCriticalLaterSeconds - 1, false},
      {"later for a critical release, after its hours", laterCritical, "8.0.0.2", true,
       kNow + kCriticalLaterSeconds, true},
      {"later, and the build became critical since", later, "8.0.0.2", true, kNow + 60, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScheduledCheckTells(c.decisions, c.build, c.critical, c.now), c.tells) << c.name;
  // Skipping a postponed build ends the postponement; postponing keeps the skip of another.
  const TUpdateDecisions both = PostponeBuild(SkipBuild(none, "8.0.0.1"), "8.0.0.2", false, kNow);
  EXPECT_EQ(both.SkippedBuild, "8.0.0.1");
  EXPECT_EQ(SkipBuild(later, "8.0.0.2").PostponedBuild, "");
}

TEST(UpdateDecisions, KeptInTheStateFolderAndReadBack) {
  QTemporaryDir dir;
  // Neither "state" nor "installation" exists yet, so loading must cope with a missing folder and
  // saving must create the whole path.
  const QString state = dir.path() + "/state/installation";
  EXPECT_EQ(LoadUpdateDecisions(state).SkippedBuild, "");  // nothing kept yet
  const TUpdateDecisions d = PostponeBuild(SkipBuild({}, "8.0.0.2"), "8.0.0.3", false, kNow);
  ASSERT_TRUE(SaveUpdateDecisions(state, d));
  const TUpdateDecisions back = LoadUpdateDecisions(state);
  EXPECT_EQ(back.SkippedBuild, "8.0.0.2");
  EXPECT_EQ(back.PostponedBuild, "8.0.0.3");
  // What is stored is the absolute end of the postponement, not its length, so reading the file
  // later does not extend it.
  EXPECT_EQ(back.PostponedUntil, kNow + kLaterSeconds);
  // The mask leaves the read bits for group and others on the folder itself; 0 means that neither
  // is set.
  EXPECT_EQ(QFile(state).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

  // A build that is no build is not kept: it cannot add a line to the file.
  TUpdateDecisions odd;
  odd.SkippedBuild = "8.0\n[decisions]\nskipped=9.9.9.9";
  ASSERT_TRUE(SaveUpdateDecisions(state, odd));
  EXPECT_EQ(LoadUpdateDecisions(state).SkippedBuild, "");

  // A damaged file reads as nothing decided.
  QFile f(state + "/decisions.ini");
  // The folder is there from the saves above; truncating removes their content, so nothing valid
  // is left to be read back.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("\xff\xfe garbage [decisions\nlateruntil=soon\n");
  f.close();
  const TUpdateDecisions damaged = LoadUpdateDecisions(state);
  EXPECT_EQ(damaged.SkippedBuild, "");
  EXPECT_EQ(damaged.PostponedUntil, 0);
}

TEST(LastCheck, KeptAndShownAsTheWindowsFirstStatus) {
  // Date texts follow the default locale, which is process-wide, so the tests that expect a date
  // set it themselves rather than rely on the machine or on test order.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  QTemporaryDir dir;
  const QString state = dir.path() + "/installation";
  EXPECT_EQ(QVInstalledStatusText("8.0.0.1", state), "Installed: build 8.0.0.1. Not checked yet.");
  TLastCheck last;
  // The QDateTime is built in local time, so the status text shows 18:05 whatever time zone the
  // test runs in.
  last.Time = QDateTime(QDate(2026, 12, 20), QTime(18, 5)).toSecsSinceEpoch();
  last.Result = TLastCheck::NewerBuild;
  last.AvailableBuild = "8.0.0.2";
  ASSERT_TRUE(SaveLastCheck(state, last));
  EXPECT_EQ(QVInstalledStatusText("8.0.0.1", state),
            "Installed: build 8.0.0.1. Last checked 20/12/2026 18:05: build 8.0.0.2 is available.");
  last.Result = TLastCheck::Failed;
  ASSERT_TRUE(SaveLastCheck(state, last));
  const TLastCheck back = LoadLastCheck(state);
  EXPECT_EQ(back.Result, TLastCheck::Failed);
  EXPECT_EQ(back.Time, last.Time);
  EXPECT_TRUE(QVInstalledStatusText("8.0.0.1", state).endsWith(": the check failed."));

  // Values set by the administrator's policy are named as such; others are not.
  const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
  // The policy file is looked up under XDG_CONFIG_DIRS at the time of the call, so pointing it at
  // the temporary folder takes effect within the running process. The variable is shared by the
  // whole process, hence the saved value put back at the end.
  qputenv("XDG_CONFIG_DIRS", dir.path().toLocal8Bit());
  QDir().mkpath(dir.path() + "/qvupdate");
  QFile policy(dir.path() + "/qvupdate/policy.conf");
  ASSERT_TRUE(policy.open(QIODevice::WriteOnly));
  policy.write("[policy]\nmode=check\npin=8.0.0.\n");
  policy.close();
  // The pin value carries its own trailing dot, and the expected text ends with a single dot, not
  // two.
  EXPECT_TRUE(QVInstalledStatusText("8.0.0.1", state)
                  .endsWith(": the check failed. Set by the administrator in " + dir.path() +
                            "/qvupdate/policy.conf: mode=check, pin=8.0.0."))
      << QVInstalledStatusText("8.0.0.1", state).toStdString();
  qputenv("XDG_CONFIG_DIRS", oldDirs);
}

// A control file without a date gives day 0, 30 December 1899: no such date is shown.
TEST(KnownDates, AnUnknownDateIsLeftOut) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  // The default TDateTime is the unknown date. It gives an empty text, and the build text then
  // drops the word "of" along with the date.
  EXPECT_EQ(QVKnownShortDate(TDateTime()), "");
  EXPECT_EQ(QVBuildOfDate("8.0.0.2", TDateTime()), "8.0.0.2");
  EXPECT_EQ(QVBuildOfDate("8.0.0.2", TDateTime::FromDate(2026, 12, 20)), "8.0.0.2 of 20/12/2026");
}

}  // namespace
