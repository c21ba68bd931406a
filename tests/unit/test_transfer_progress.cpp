// The progress line's rules: sizes, rates and times as the user reads them, and the rate
// smoothed over the recent samples, on a clock the tests move by hand.
#include <gtest/gtest.h>
#include <QLocale>

#include "front_end/transfer_progress.h"

namespace {

class TransferProgress : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }
  void TearDown() override { QLocale::setDefault(QLocale::system()); }
  qint64 now = 0;
  TTransferProgress progress{[this] { return now; }};
};

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

TEST_F(TransferProgress, Figures) {
  struct Case {
    qint64 done, total;
    const char* text;
  } sizes[] = {
      {0, 0, "0 of 0 B"},
      {512, 1000, "512 of 1,000 B"},
      {1536, 200 * KiB, "1.5 of 200.0 KB"},
      {1258291, 3 * MiB, "1.2 of 3.0 MB"},
      {3 * MiB, 3 * MiB, "3.0 of 3.0 MB"},
      {5 * MiB, 2048 * MiB + 300 * MiB, "0.0 of 2.3 GB"},  // past 32 bits
  };
  for (const Case& c : sizes) EXPECT_EQ(FormatBytesOf(c.done, c.total), c.text) << c.text;
  EXPECT_EQ(FormatByteSize(1572864), "1.5 MB");
  EXPECT_EQ(FormatByteSize(-5), "0 B");

  struct Rate {
    double bytesPerSecond;
    const char* text;
  } rates[] = {{0, "0 B/s"},
               {300.4, "300 B/s"},
               {1024, "1 KB/s"},
               {750 * 1024, "750 KB/s"},
               {1.25 * MiB, "1.3 MB/s"}};
  for (const Rate& r : rates) EXPECT_EQ(FormatRate(r.bytesPerSecond), r.text) << r.text;

  struct Time {
    double seconds;
    const char* text;
  } times[] = {
      {0, "0 s left"},          {2.1, "3 s left"},  // rounded up: never "0 s" while bytes remain
      {59.5, "1 min 0 s left"}, {60, "1 min 0 s left"},
      {125, "2 min 5 s left"},  {3840, "1 h 4 min left"}};
  for (const Time& t : times) EXPECT_EQ(FormatTimeLeft(t.seconds), t.text) << t.text;
}

TEST_F(TransferProgress, LineThroughOneDownload) {
  EXPECT_EQ(progress.Text(), "");
  progress.Start("core.zip");
  EXPECT_EQ(progress.Text(), "core.zip");  // nothing has arrived yet
  progress.Update(0, 3 * MiB);
  EXPECT_EQ(progress.Text(), "core.zip — 0.0 of 3.0 MB");
  EXPECT_EQ(progress.Percent(), 0);
  now = 200;  // too short a span to tell a rate
  progress.Update(100 * KiB, 3 * MiB);
  EXPECT_EQ(progress.Text(), "core.zip — 0.1 of 3.0 MB");
  now = 1000;
  progress.Update(768 * KiB, 3 * MiB);
  EXPECT_EQ(progress.Text(), "core.zip — 0.8 of 3.0 MB, 768 KB/s, 3 s left");
  EXPECT_EQ(progress.Percent(), 25);
  now = 4000;
  progress.Update(3 * MiB, 3 * MiB);
  // At the end no time is left to show.
  EXPECT_EQ(progress.Text(), "core.zip — 3.0 of 3.0 MB, 768 KB/s");
  EXPECT_EQ(progress.Percent(), 100);
  progress.Clear();
  EXPECT_EQ(progress.Text(), "");
  EXPECT_FALSE(progress.Active());
}

TEST_F(TransferProgress, RateIsSmoothedOverTheRecentSeconds) {
  progress.Start("big.dat");
  // 100 KiB every 100 ms: 1000 KB/s, steady.
  qint64 done = 0;
  for (int i = 0; i <= 30; ++i, now += 100, done += 100 * KiB) progress.Update(done, 100 * MiB);
  EXPECT_NEAR(progress.Rate(), 1000.0 * KiB, 1.0);
  // One block that took a whole second barely moves the smoothed rate...
  now += 900;
  progress.Update(done, 100 * MiB);
  EXPECT_GT(progress.Rate(), 600.0 * KiB);
  EXPECT_LT(progress.Rate(), 1000.0 * KiB);
  // ...and a transfer that has stopped falls to nothing once the window has passed.
  for (int i = 0; i < 40; ++i) {
    now += 100;
    progress.Update(done, 100 * MiB);
  }
  EXPECT_EQ(progress.Rate(), 0.0);
  EXPECT_FALSE(progress.Text().contains("left"));
}

TEST_F(TransferProgress, UnknownSizeAndRestart) {
  progress.Start("list.txt");
  progress.Update(0, 0);
  now = 1000;
  progress.Update(1536 * KiB, 0);
  EXPECT_EQ(progress.Text(), "list.txt — 1.5 MB, unknown size, 1.5 MB/s");
  EXPECT_EQ(progress.Percent(), -1);
  // A transfer started again from the beginning forgets the old rate.
  now = 1100;
  progress.Update(10, 1000);
  EXPECT_EQ(progress.Text(), "list.txt — 10 of 1,000 B");
  // A new Start forgets everything.
  progress.Start("next.zip");
  EXPECT_EQ(progress.Text(), "next.zip");
}

}  // namespace
