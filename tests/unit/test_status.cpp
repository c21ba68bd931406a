// Status reports, the engine log and the platform error reporter.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>

#include "engine/QVDialogs.h"
#include "engine/QVLocale.h"
#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"
#include "platform/system.h"

namespace {

// Drives the engine's status reporting from the call to its visible ends. A report's code and text
// become a message, which goes to the log when logging is on and to the status handler when one is
// set; the tests read both back. The fixture gives each test its own home folder, scripted dialogs
// and a cleared platform error, because these live outside the engine object and would leak
// between tests. The message table tests need none of that and call the formatting functions or a
// recording engine directly.
struct StatusEvent {
  QString text;
  int status;
  int err;
};

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // A home of its own, so a bare log name lands in this test's documents folder.
    qputenv("HOME", dir.path().toLocal8Bit());
    // Unset, the configuration folder falls back to .config below HOME, so the user's own folder
    // settings cannot move the documents folder out of the temporary one.
    qunsetenv("XDG_CONFIG_HOME");
    QVSetDialogs(&dialogs);
    platform::clearLastError();
  }
  // Runs before the members are destroyed, so the global pointer never outlives the dialogs it
  // points to.
  void TearDown() override { QVSetDialogs(nullptr); }
  QString Path(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;
  qvtest::TScriptedDialogs dialogs;
};

TEST_F(StatusTest, ReportWithoutLogOrHandlerHasNoEffect) {
  TQV_WebUpdater e;
  // The log's folder does not exist yet. Checking for the folder below, not just the file, shows
  // that with logging off not even the path is prepared.
  e.SetLogFileName(Path("log/engine.log"));
  e.ReportStatus(915, "http://x/a.zip", 3, 0);
  EXPECT_FALSE(QFileInfo::exists(Path("log")));
}

TEST_F(StatusTest, LogLineHasTheStatedFormat) {
  TQV_WebUpdater e;
  e.SetLogFileName(Path("deep/er/engine.log"));  // missing folders are created
  e.SetLogging(true);
  QList<StatusEvent> events;
  e.SetOnStatus([&](TObject* s, const QString& t, int st, int er) {
    EXPECT_EQ(s, &e);
    events.append({t, st, er});
  });
  e.ReportStatus(915, "http://x/a%20b.zip", 3, 0);
  // The report is still logged and delivered, but its text is empty: without a template there is
  // no place for "ignored" to go.
  e.ReportStatus(12345, "ignored", 7, 9);  // a code without a template

  // The separators come from the locale and may be a dot, which unescaped would match any
  // character.
  const QString d = QRegularExpression::escape(QString(QVLocaleDateSeparator()));
  const QString t = QRegularExpression::escape(QString(QVLocaleTimeSeparator()));
  // Both arguments are filled in one pass. With "." and ":" the pattern accepts nn.nn.nnnn
  // nn:nn:nn, where n is a digit.
  const QString stamp = QStringLiteral("\\d\\d%1\\d\\d%1\\d{4} \\d\\d%2\\d\\d%2\\d\\d").arg(d, t);
  const QString log = QString::fromLocal8Bit(fixture::readFile(Path("deep/er/engine.log")));
  // Anchored at both ends, so the file must hold exactly these two lines. The second has two
  // spaces after [12345], one on each side of the empty text.
  const QRegularExpression re(
      "^" + stamp + " : \\[915\\] " +
      QRegularExpression::escape(QVFormatMessage(915, "http://x/a%20b.zip")) +
      " \\(Status:3\\) \\(Error:0\\)\r\n" + stamp +
      " : \\[12345\\]  \\(Status:7\\) \\(Error:9\\)\r\n$");
  EXPECT_TRUE(re.match(log).hasMatch()) << log.toStdString();

  ASSERT_EQ(events.size(), 2);
  EXPECT_TRUE(events[0].text.contains("http://x/a%20b.zip"));
  EXPECT_EQ(events[0].status, 3);
  EXPECT_TRUE(events[1].text.isEmpty());
  EXPECT_EQ(events[1].status, 7);
  EXPECT_EQ(events[1].err, 9);
}

TEST_F(StatusTest, LogPathRules) {
  // Constructing an engine resets the shared log name, so the default path below holds whatever an
  // earlier test set.
  TQV_WebUpdater e;
  // A bare name goes into the documents folder.
  EXPECT_EQ(TQV_WebUpdater::LogFilePath(), QDir(dir.path()).filePath("Documents/WUPDATE.LOG"));
  e.AddToLog("first");
  EXPECT_EQ(fixture::readFile(Path("Documents/WUPDATE.LOG")), QByteArray("first\r\n"));
  // A name with a separator is the path; "\" reads as a separator.
  e.SetLogFileName("rel\\sub\\x.log");
  EXPECT_EQ(TQV_WebUpdater::LogFilePath(), "rel/sub/x.log");
  e.SetLogFileName(Path("abs.log"));
  EXPECT_EQ(TQV_WebUpdater::LogFilePath(), Path("abs.log"));
}

TEST_F(StatusTest, LogFileNameIsProcessWideAndANewEngineResetsIt) {
  TQV_WebUpdater first;
  // Both engines must exist before the name is set, since constructing one afterwards would reset
  // it.
  TQV_WebUpdater other;
  first.SetLogFileName(Path("first.log"));
  other.AddToLog("from other");  // the other engine writes where the first one said
  EXPECT_EQ(fixture::readFile(Path("first.log")), QByteArray("from other\r\n"));
  TQV_WebUpdater second;
  EXPECT_EQ(TQV_WebUpdater::ProcessLogFileName(), "WUPDATE.LOG");
  // The reset touches only the shared name; the first engine's own property keeps its value and
  // now differs from the name in use.
  EXPECT_EQ(first.LogFileName(), Path("first.log"));
}

TEST_F(StatusTest, AddToLogWritesWhateverLoggingSaysAndUnchanged) {
  TQV_WebUpdater e;
  e.SetLogFileName(Path("a.log"));
  EXPECT_FALSE(e.Logging());
  e.AddToLog("Unable to delete file /x/y");
  // Percent signs and brackets would change here if the line were passed through a formatter.
  e.AddToLog("100% [raw] %s");
  EXPECT_EQ(fixture::readFile(Path("a.log")),
            QByteArray("Unable to delete file /x/y\r\n100% [raw] %s\r\n"));
}

TEST_F(StatusTest, UnwritableLogLosesTheLineQuietly) {
  // A regular file where a folder is needed makes creation fail even for root, which permission
  // bits would not.
  QFile blocker(Path("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  TQV_WebUpdater e;
  e.SetLogFileName(Path("file/below/a.log"));  // a folder that cannot be made
  e.SetLogging(true);
  e.ReportStatus(918, QString(), 3, 0);
  e.AddToLog("x");
  EXPECT_FALSE(QFileInfo::exists(Path("file/below")));
}

TEST_F(StatusTest, ErrorReportsTheLastPlatformError) {
  struct Case {
    bool pending;
    bool handler;
    TQVUpdateUpdate mode;
    int reports;
    int boxes;
  };
  // Without a pending error nothing happens. With one, a handler receives the report in either
  // mode and replaces the box; a box appears only when there is no handler and the mode is not
  // silent.
  const Case cases[] = {
      {false, true, wuuPromptOnce, 0, 0}, {false, false, wuuPromptOnce, 0, 0},
      {true, true, wuuPromptOnce, 1, 0},  {true, false, wuuPromptOnce, 0, 1},
      {true, false, wuuSilent, 0, 0},     {true, true, wuuSilent, 1, 0},
  };
  for (const Case& c : cases) {
    // The dialogs are shared by all rows, so boxes from the previous row would be counted again.
    dialogs.boxes.clear();
    TQV_WebUpdater e;
    e.SetUpdateUpdate(c.mode);
    QList<StatusEvent> events;
    if (c.handler) {
      e.SetOnStatus([&](TObject*, const QString& t, int s, int er) { events.append({t, s, er}); });
    }
    if (c.pending) {
      platform::setLastError(28, "No space left on device");
    } else {
      platform::clearLastError();
    }
    e.Error();
    // Stops the test on a wrong count, before events[0] is read from a list that may be empty.
    ASSERT_EQ(events.size(), c.reports);
    if (c.reports) {
      EXPECT_EQ(events[0].status, 1);
      EXPECT_EQ(events[0].err, 28);
      EXPECT_TRUE(events[0].text.contains("No space left on device"));
    }
    EXPECT_EQ(static_cast<int>(dialogs.boxes.size()), c.boxes);
  }
}

TEST(MessageTable, ReportTakesTheTablesCodesAndTheVaryingOneFromTheCaller) {
  struct Case {
    const char* name;
    TQVReportKind kind;
    // Empty means the caller passes no code at all, which is a different call from passing 0.
    std::optional<int> varying;
    // The status comes from the kind in each row. For HttpStatus, 404 gives 6 and 404, and leaving
    // it out gives 6 and 0; MoveFailed brings its own 7.
    int status, err;  // what ReportStatus receives
  } cases[] = {
      {"fixed codes", qvr::MoveFailed, std::nullopt, 19, 7},
      {"varying error code", qvr::HttpStatus, 404, 6, 404},
      {"varying platform error", qvr::PlatformError, 28, 1, 28},
      {"varying code not given", qvr::HttpStatus, std::nullopt, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TRecordingEngine<> e;
    if (c.varying)
      e.Report(c.kind, "text", *c.varying);
    else
      e.Report(c.kind, "text");
    ASSERT_EQ(e.reports.size(), 1u);
    EXPECT_EQ(e.reports[0].code, c.kind.Code);
    EXPECT_EQ(e.reports[0].status, c.status);
    EXPECT_EQ(e.reports[0].err, c.err);
    EXPECT_EQ(e.reports[0].text, "text");
  }
}

TEST(MessageTable, EveryTemplateHasAtMostOnePlaceholder) {
  const int codes[] = {18,  908, 909, 910, 911, 912, 913, 914, 915, 916, 917, 918, 919,
                       920, 921, 922, 923, 925, 926, 927, 928, 929, 930, 931, 932, 933,
                       934, 935, 936, 937, 938, 939, 941, 942, 943, 944, 946, 947, 948,
                       949, 951, 952, 953, 954, 955, 958, 959, 960, 961, 962, 963, 964,
                       965, 968, 971, 972, 973, 974, 975, 976, 977, 978};
  for (int code : codes) {
    const QString t = QVMessageTemplate(code);
    EXPECT_FALSE(t.isEmpty()) << code;
    // The formatter takes a single text, so a second placeholder would have nothing to fill it.
    EXPECT_LE(t.count("%s"), 1) << code;
    // Catches a percent sign followed by anything but "s", such as %d.
    EXPECT_FALSE(t.contains(QRegularExpression("%[^s]"))) << code;
  }
  EXPECT_TRUE(QVMessageTemplate(1).isEmpty());
  // The argument goes in verbatim, even when it holds format characters.
  EXPECT_EQ(QVFormatMessage(976, "50% %1 %s"), "50% %1 %s");
}

// No report ends in an empty ": ", and the checksum comparison, which shares its code with the
// newer build, says what it does.
TEST(MessageTable, EmptyDetailsAndTheChecksumComparisonReadAsSentences) {
  // The status can choose the wording: 931 with empty text reads "Comparing checksums" at status 3
  // but "New build found" at 5, where the separator is dropped along with the missing detail.
  struct Case {
    int code, status;
    QString text, expected;
  } cases[] = {
      {931, 5, "8.0.0.2", "New build found: 8.0.0.2"},
      {931, 3, "", "Comparing checksums"},
      {931, 5, "", "New build found"},
      {929, 5, "", "New version found"},
      {916, 6, "404", "The server answered with status 404"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QVFormatMessage(c.code, c.text, c.status), c.expected) << c.code << " " << c.status;
  for (const int code : {908, 913, 915, 923, 929, 931, 944, 946, 958, 965, 977, 981})
    EXPECT_FALSE(QVFormatMessage(code, "").endsWith(": ")) << code;
}

}  // namespace
