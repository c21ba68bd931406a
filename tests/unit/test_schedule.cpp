// The Retry-After rule, the back-off of failed scheduled checks and their state file.
#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "engine/QVSchedule.h"

namespace {

TEST(RetryAfter, SecondsOrAnHttpDateCappedAtADay) {
  const qint64 now = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC).toSecsSinceEpoch();
  struct Case {
    const char* value;
    std::optional<qint64> wait;
  } cases[] = {
      {"3600", 3600},
      {" 120 ", 120},
      {"0", 0},
      {"604800", kQVMaxRetryAfterSecs},
      {"Tue, 01 Dec 2026 12:00:00 GMT", 7200},
      {"Tue, 01 Dec 2026 09:00:00 GMT", 0},  // already past
      {"Fri, 01 Jan 2027 10:00:00 GMT", kQVMaxRetryAfterSecs},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(QVParseRetryAfter(QString::fromLatin1(c.value), now), c.wait);
  }
}

TEST(ScheduledChecks, FailuresBackOffWithJitterAndASuccessResets) {
  EXPECT_EQ(QVBackOffSecs(1), 3600);
  EXPECT_EQ(QVBackOffSecs(2), 7200);
  EXPECT_EQ(QVBackOffSecs(3), 4 * 3600);
  EXPECT_EQ(QVBackOffSecs(5), 16 * 3600);
  EXPECT_EQ(QVBackOffSecs(6), 24 * 3600);
  EXPECT_EQ(QVBackOffSecs(60), 24 * 3600);
  // Jitter between half and the whole of it.
  EXPECT_EQ(QVJitteredBackOffSecs(2, [] { return 0.0; }), 3600);
  EXPECT_EQ(QVJitteredBackOffSecs(2, [] { return 0.999999; }), 7199);
  EXPECT_EQ(QVJitteredBackOffSecs(6, [] { return 0.5; }), 18 * 3600);

  QTemporaryDir dir;
  const QString state = dir.path() + "/installation";
  const qint64 now = 1'800'000'000;
  auto half = [] { return 0.0; };
  EXPECT_TRUE(QVScheduledCheckAllowed(state, now));      // no state yet
  QVRecordCheckOutcome(state, false, false, now, half);  // the user's failure changes nothing
  EXPECT_EQ(QVReadSchedule(state).Failures, 0);
  QVRecordCheckOutcome(state, false, true, now, half);
  QVRecordCheckOutcome(state, false, true, now, half);
  QVRecordCheckOutcome(state, false, true, now, half);
  EXPECT_EQ(QVReadSchedule(state).Failures, 3);
  qint64 notBefore = 0;
  EXPECT_FALSE(QVScheduledCheckAllowed(state, now + 3600, &notBefore));
  EXPECT_EQ(notBefore, now + qint64{2} * 3600);  // half of the third back-off, 4 h
  EXPECT_TRUE(QVScheduledCheckAllowed(state, notBefore));
  // A Retry-After later than the hold moves it; an earlier one does not.
  QVRecordRetryAfter(state, now + qint64{10} * 3600);
  QVRecordRetryAfter(state, now + 60);
  EXPECT_EQ(QVReadSchedule(state).NotBefore, now + qint64{10} * 3600);
  QVRecordCheckOutcome(state, true, false, now, half);
  EXPECT_EQ(QVReadSchedule(state).Failures, 0);
  EXPECT_TRUE(QVScheduledCheckAllowed(state, now));
  // A damaged file counts as no state.
  QFile f(state + "/" + kQVScheduleFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not-before=x\nfailures=-4\n\xff\xfe");
  f.close();
  EXPECT_EQ(QVReadSchedule(state).NotBefore, 0);
  EXPECT_EQ(QVReadSchedule(state).Failures, 0);
}

}  // namespace
