// The restart after an update and the threaded run: the restarter's command line and how it is
// split, the permission rules, the hand-over (WUPDATE.INI, the start, the close), the writing of
// the restarter from the resources, the progress window around the downloads and the worker
// thread. Restarts start a small recording script in place of the restarter, so no test ever
// replaces files after the test process has ended.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <functional>
#include <vector>

#include "common/QVIni.h"
#include "common/restarter_args.h"
#include "engine/QVDialogs.h"
#include "engine/QVMessages.h"
#include "engine/QVTransport.h"
#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"

namespace {

using fixture::readFile;
using fixture::TempDir;
using fixture::writeFile;

// Follows the last stage of an update: DoRestart asks for permission, writes the restarter, notes
// the log file name, starts the restarter and closes the application. RestartEngine records these
// steps in order, and StepEngine also replaces the steps before the downloads, so that whole plain
// and threaded runs can be driven. The fixture moves the home, temporary and current folders into
// one temporary tree. The application object made here must exist before the event loop or a
// queued completion is used; it is created once and shared, and its arguments are static because
// Qt keeps referring to them.
QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "test_restart";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// The arguments a recording restarter wrote, one per NUL-terminated entry.
QStringList RecordedArguments(const QString& path) {
  // Gives a marker text instead of failing here, so the caller's comparison shows that nothing was
  // started.
  if (!fixture::waitUntil([&] { return QFileInfo::exists(path); }))
    return {QStringLiteral("<not started>")};
  QStringList args;
  const QList<QByteArray> parts = readFile(path).split('\0');
  // Each argument ends in a NUL, so the split leaves one empty part at the end: "a", "b" and ""
  // for two arguments. The bound drops that part but keeps empty arguments before it.
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) args << QString::fromLocal8Bit(parts[i]);
  return args;
}

// Also keeps what the progress window was told.
class ScriptedDialogs : public qvtest::TScriptedDialogs {
 public:
  QStringList progress;

  void ShowProgress(const QString& caption) override { progress << "show " + caption; }
  // Keeps label and numbers, so an update reads like "update LABEL 10/100".
  void UpdateProgress(const QString& label, int pos, int max) override {
    progress << QStringLiteral("update %1 %2/%3").arg(label).arg(pos).arg(max);
  }
  void HideProgress() override { progress << "hide"; }
};

// Writes, instead of the real restarter, a script that records the arguments it was started
// with into args.out beside itself.
class RestartEngine : public qvtest::TRecordingEngine<> {
 public:
  // Report codes, closes and restarts go into one list, because several tests check the order
  // between these kinds.
  QStringList events;
  int extracted = 0;
  int closes = 0;
  // These two flags choose what ExtractRestarter does. With neither set nothing is written, which
  // is enough for tests that look at reports only.
  bool writeRecorder = false;
  bool realExtract = false;

  RestartEngine() {
    // Silent by default, so that DoRestart goes ahead without a scripted answer.
    FSilentRestart = true;
    // Tests that let the engine quit the application say so; the others close through this.
    SetOnAppDoClose([this](TObject*) {
      ++closes;
      events << "close";
    });
  }
  // The code is noted before the base class records the whole report, so both lists keep the same
  // order.
  void ReportStatus(int Code, const QString& Text, int StatusCode, int ErrCode) override {
    events << QString::number(Code);
    TRecordingEngine::ReportStatus(Code, Text, StatusCode, ErrCode);
  }
  void ExtractRestarter() override {
    // Counted before the choice below, so a real extraction that throws is counted too.
    ++extracted;
    if (realExtract) return TQV_WebUpdater::ExtractRestarter();
    if (!writeRecorder) return;
    const QString path = WinTempDir() + "wusetup.exe";
    // The script writes to args.out.part and renames it at the end, since RecordedArguments reads
    // args.out as soon as it exists. The NUL after each argument keeps spaces and empty arguments
    // intact, which line breaks or blanks would not.
    writeFile(path,
              "#!/bin/sh\n"
              "out=\"$(dirname \"$0\")/args.out\"\n"
              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.part\"\n"
              "mv \"$out.part\" \"$out\"\n");
    // Without the execute bit the script could not be started in the restarter's place.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // A single space as param stands for no parameters: it travels as a quoted space, and the
  // restarter's parser turns it into an empty text.
  void SetApp(const QString& name, const QString& param, const QString& comps) {
    FAppName = name;
    FAppParam = param;
    FAppComps = comps;
  }
  void SetSilent(bool silent) { FSilentRestart = silent; }
  QString AppParam() const { return FAppParam; }
};

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // Tests change the current folder, which belongs to the whole process and would otherwise
    // point into a removed tree.
    savedCwd = QDir::currentPath();
    QDir().mkpath(root.file("tmp"));
    QDir().mkpath(root.file("home"));
    QDir().mkpath(root.file("app"));
    qputenv("TMPDIR", root.file("tmp").toLocal8Bit());
    qputenv("HOME", root.file("home").toLocal8Bit());
    // With the configuration inside the tree and the documents variable unset, the documents
    // folder becomes home/Documents, as Docs expects.
    qputenv("XDG_CONFIG_HOME", root.file("home/.config").toLocal8Bit());
    qunsetenv("XDG_DOCUMENTS_DIR");
    // Relative application names are resolved against the current folder, so it needs a known
    // value.
    QDir::setCurrent(root.file("app"));
    QVSetDialogs(&dialogs);
  }
  void TearDown() override {
    QVSetDialogs(nullptr);
    QDir::setCurrent(savedCwd);
  }
  // The folder in which WUPDATE.INI is expected. SetUp does not create it.
  QString Docs() const { return root.file("home/Documents"); }

  TempDir root;
  QString savedCwd;
  ScriptedDialogs dialogs;
};

// ---- the restarter's command line ----------------------------------------------------------

TEST(RestarterCommandLine, SplitsAtSpacesOutsideQuotesAndNothingElseIsSpecial) {
  struct Row {
    QString line;
    QStringList args;
  };
  // A quotation mark turns splitting at spaces off or on again and is itself dropped, so x"a b"y
  // gives the one argument "xa by". A pair with nothing between gives an empty argument, while
  // spaces alone give none. In a\"b c" the backslash stays and the mark after it opens the quoted
  // part, which gives a\b c.
  const std::vector<Row> rows = {
      {"", {}},
      {"   ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"  lead trail  ", {"lead", "trail"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"a b\"y", {"xa by"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\" \"", {" "}},
      // A backslash before a quotation mark does not escape it: folders end in one.
      {"\"C:\\Temp\\\" app.exe", {"C:\\Temp\\", "app.exe"}},
      {"a\\\"b c\"", {"a\\b c"}},
      {"\"open to the end", {"open to the end"}},
      {"tab\tinside", {"tab\tinside"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(restarter::splitCommandLine(row.line), row.args) << row.line.toStdString();
  }
}

// The order is fixed: process id, log letter, application, parameters, component folder, and then
// as many component names as follow.
TEST(RestarterCommandLine, ReadsTheArgumentsByPosition) {
  const auto full =
      restarter::parseArguments({"4120", "L", "/opt/a b/app", "-x -y", "/tmp/q/", "a", "b"});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->processId, 4120);
  EXPECT_TRUE(full->log);
  EXPECT_EQ(full->application, "/opt/a b/app");
  EXPECT_EQ(full->parameters, "-x -y");
  EXPECT_EQ(full->componentFolder, "/tmp/q/");
  EXPECT_EQ(full->components, (QStringList{"a", "b"}));

  // Five arguments are the least accepted. "null" stands for no application and a single space for
  // no parameters; both come out empty.
  const auto none = restarter::parseArguments({"7", "X", "null", " ", "."});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->log);
  EXPECT_TRUE(none->application.isEmpty());
  EXPECT_TRUE(none->parameters.isEmpty());
  EXPECT_TRUE(none->components.isEmpty());

  // The first row is one argument short. The others vary the process id, which must be a positive
  // number made of digits alone: zero, signs, a leading space, a trailing letter and an empty text
  // are refused.
  for (const QStringList& bad : std::vector<QStringList>{
           {"7", "X", "null", " "},
           {"0", "X", "null", " ", "."},
           {"-5", "X", "null", " ", "."},
           {"+5", "X", "null", " ", "."},
           {" 5", "X", "null", " ", "."},
           {"12a", "X", "null", " ", "."},
           {"", "X", "null", " ", "."},
       }) {
    QString why;
    EXPECT_FALSE(restarter::parseArguments(bad, &why).has_value()) << bad.join('|').toStdString();
    // A refusal has to give a reason through the optional second argument.
    EXPECT_FALSE(why.isEmpty());
  }
}

TEST(RestarterCommandLine, ComponentNamesMustStayInTheirFolder) {
  // ".." climbs only as a whole step; a name that merely holds two dots is a name.
  for (const char* ok : {"app.exe", "lib.so.6", "a b.dat", ".hidden", "x..y", "a..b.dll", "..x",
                         "x..", "...", "...."}) {
    EXPECT_TRUE(restarter::isSafeComponentName(ok)) << ok;
  }
  // Both kinds of slash are refused wherever they stand, so a name with a backslash fails even on
  // a system where that is an ordinary character.
  for (const char* bad :
       {"", ".", "..", "../x", "x/..", "a/b", "a\\b", "..\\x", "/etc/passwd", "C:\\x"}) {
    EXPECT_FALSE(restarter::isSafeComponentName(bad)) << bad;
  }
}

// Each case is checked twice: the line as built, and the arguments that the restarter's own
// splitter makes of it. The second check catches quoting that looks right but is read differently.
TEST_F(RestartTest, CommandLineIsBuiltAsTheRestarterReadsIt) {
  QDir().mkpath(root.file("my app"));
  // This process's own id is what the restarter is given as its first argument.
  const QString pid = QString::number(QCoreApplication::applicationPid());
  struct Case {
    const char* what;
    const char* cwd;
    bool logging;
    QString appName;
    QString appParam;
    bool autoRestart;
    bool useWinTemp;
    QString tempDir;
    QString comps;
    QString line;  // %PID%, %CWD% and %TMP% (WinTempDir) stand for this run's values
    QStringList args;
  };
  // An application or parameter text that holds a space is quoted, and the temporary folder is
  // quoted in every row. A relative application gets the current folder in front, so "app" in "my
  // app" becomes one quoted path; names starting with a drive or a slash are kept. With
  // AutoRestart clear, "null" takes the application's place.
  const std::vector<Case> cases = {
      {"a Windows path with a space",
       "app",
       true,
       "C:\\Program Files\\App\\app.exe",
       " ",
       true,
       false,
       "C:\\Temp\\",
       "app.exe",
       "%PID% L \"C:\\Program Files\\App\\app.exe\" \" \" \"C:\\Temp\\\" app.exe",
       {"%PID%", "L", "C:\\Program Files\\App\\app.exe", " ", "C:\\Temp\\", "app.exe"}},
      {"a relative name",
       "app",
       false,
       "bin/app",
       "-q",
       true,
       true,
       "",
       "a.bin b.bin",
       "%PID% X %CWD%/bin/app -q \"%TMP%\" a.bin b.bin",
       {"%PID%", "X", "%CWD%/bin/app", "-q", "%TMP%", "a.bin", "b.bin"}},
      {"a relative name in a folder with a space",
       "my app",
       false,
       "app",
       " ",
       true,
       true,
       "",
       "app",
       "%PID% X \"%CWD%/app\" \" \" \"%TMP%\" app",
       {"%PID%", "X", "%CWD%/app", " ", "%TMP%", "app"}},
      {"an absolute name of this system",
       "app",
       false,
       "/opt/q 8/app",
       " ",
       true,
       true,
       "",
       "app",
       "%PID% X \"/opt/q 8/app\" \" \" \"%TMP%\" app",
       {"%PID%", "X", "/opt/q 8/app", " ", "%TMP%", "app"}},
      {"AutoRestart clear",
       "app",
       false,
       "C:\\x y\\app.exe",
       " ",
       false,
       true,
       "",
       "app",
       "%PID% X null \" \" \"%TMP%\" app",
       {"%PID%", "X", "null", " ", "%TMP%", "app"}},
      {"parameters with a space",
       "app",
       false,
       "app",
       "-a -b",
       true,
       true,
       "",
       "app",
       "%PID% X %CWD%/app \"-a -b\" \"%TMP%\" app",
       {"%PID%", "X", "%CWD%/app", "-a -b", "%TMP%", "app"}},
      {"TempDirectory as set",
       "app",
       false,
       "app",
       " ",
       true,
       false,
       ".",
       "app",
       "%PID% X %CWD%/app \" \" \".\" app",
       {"%PID%", "X", "%CWD%/app", " ", ".", "app"}},
      {"no components",
       "app",
       false,
       "app",
       " ",
       true,
       true,
       "",
       "",
       "%PID% X %CWD%/app \" \" \"%TMP%\" ",
       {"%PID%", "X", "%CWD%/app", " ", "%TMP%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before DoRestart, which puts the current folder in front of a relative application name.
    QDir::setCurrent(root.file(c.cwd));
    RestartEngine e;
    e.SetLogging(c.logging);
    e.SetApp(c.appName, c.appParam, c.comps);
    e.SetAutoRestart(c.autoRestart);
    e.SetUseWinTempDir(c.useWinTemp);
    e.SetTempDirectory(c.tempDir);
    // Read after the settings above, because they decide which folder it gives.
    const QString tmp = e.WinTempDir();
    // The text is taken by value, so the replacements change a copy and the table's texts stay
    // usable.
    auto fill = [&](QString s) {
      return s.replace("%PID%", pid).replace("%CWD%", root.file(c.cwd)).replace("%TMP%", tmp);
    };
    e.DoRestart();
    ASSERT_TRUE(e.Find(959));
    EXPECT_EQ(e.Find(959)->text, root.file(c.cwd));
    const auto started = e.Find(958);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->text, fill(c.line));
    QStringList expected;
    for (const QString& a : c.args) expected << fill(a);
    // Component names are separated by the same splitting: "a.bin b.bin" at the end of the line
    // becomes two arguments.
    EXPECT_EQ(restarter::splitCommandLine(started->text), expected);
    EXPECT_EQ(e.closes, 1);
  }
}

// The quotation marks are put into the engine's own field, not just into the line that is started,
// so the value read afterwards differs from the one set.
TEST_F(RestartTest, ParametersWithASpaceStayQuotedInTheEngine) {
  RestartEngine e;
  e.SetApp("app", "-a -b", "app");
  e.DoRestart();
  EXPECT_EQ(e.AppParam(), "\"-a -b\"");
}

TEST_F(RestartTest, TheStartedRestarterReceivesTheSplitArguments) {
  QDir().mkpath(root.file("my app"));
  QDir::setCurrent(root.file("my app"));
  const QString pid = QString::number(QCoreApplication::applicationPid());
  // With TempDirectory "." the restarter is written to and started from the current folder.
  for (const bool useWinTemp : {true, false}) {
    SCOPED_TRACE(useWinTemp);
    RestartEngine e;
    e.writeRecorder = true;
    e.SetUseWinTempDir(useWinTemp);
    e.SetApp("q 8.bin", "-open last", "one.bin two.bin");
    // args.out lies beside the script. For the current folder the test uses the absolute path,
    // while the restarter itself is handed "." as its component folder.
    const QString folder = useWinTemp ? e.WinTempDir() : root.file("my app") + "/";
    e.DoRestart();
    // This compares what the started process really received, so "q 8.bin" and "-open last" must
    // each arrive whole in spite of their spaces.
    EXPECT_EQ(RecordedArguments(folder + "args.out"),
              (QStringList{pid, "X", root.file("my app/q 8.bin"), "-open last",
                           useWinTemp ? e.WinTempDir() : QString("."), "one.bin", "two.bin"}));
  }
}

// ---- asking, cancelling, closing -------------------------------------------------------------

TEST_F(RestartTest, PermissionComesFromTheHandlerAloneOrFromTheQuestion) {
  enum class Handler { None, Allows, Refuses };
  struct Case {
    const char* what;
    Handler handler;
    bool silent;
    TQVDialogs::Answer answer;
    bool asked;
    bool restarted;
  };
  // A handler's decision is final, and the question is asked only without a handler and when the
  // restart is not silent. In the four rows that are not asked, the scripted answer is the
  // opposite of the outcome, so a wrongly used answer would show.
  const std::vector<Case> cases = {
      {"handler allows", Handler::Allows, false, TQVDialogs::Answer::No, false, true},
      {"handler refuses", Handler::Refuses, false, TQVDialogs::Answer::Yes, false, false},
      {"handler refuses a silent restart", Handler::Refuses, true, TQVDialogs::Answer::Yes, false,
       false},
      {"silent without a handler", Handler::None, true, TQVDialogs::Answer::No, false, true},
      {"asked, Yes", Handler::None, false, TQVDialogs::Answer::Yes, true, true},
      {"asked, No", Handler::None, false, TQVDialogs::Answer::No, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed in each case, so that finding the file afterwards tells about this case alone.
    QFile::remove(Docs() + "/WUPDATE.INI");
    dialogs.boxes.clear();
    dialogs.answers = {c.answer};
    RestartEngine e;
    e.SetApp("app", " ", "app");
    e.SetSilent(c.silent);
    // Starts as false, so a true after the run can only come from the value the engine passed in:
    // the handler is offered "allowed" and may take it back.
    bool startValue = false;
    if (c.handler != Handler::None) {
      e.SetOnAppRestart([&](TObject* sender, bool& allow) {
        EXPECT_EQ(sender, &e);
        startValue = allow;
        allow = c.handler == Handler::Allows;
      });
    }
    e.DoRestart();
    if (c.handler != Handler::None) {
      EXPECT_TRUE(startValue);
    }
    // Fatal, because the lines below read the first box and would run past an empty list.
    ASSERT_EQ(dialogs.boxes.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(dialogs.boxes[0].text, QVMessageTemplate(qvr::kAskRestart));
      EXPECT_EQ(dialogs.boxes[0].icon, TQVDialogs::Icon::Confirmation);
      EXPECT_EQ(dialogs.boxes[0].buttons, TQVDialogs::Buttons::YesNo);
    }
    // A refused restart leaves no trace: nothing is written, started or closed.
    EXPECT_EQ(e.extracted, c.restarted ? 1 : 0);
    EXPECT_EQ(e.Find(958).has_value(), c.restarted);
    EXPECT_EQ(QFileInfo::exists(Docs() + "/WUPDATE.INI"), c.restarted);
    EXPECT_EQ(e.closes, c.restarted ? 1 : 0);
  }
}

TEST_F(RestartTest, CancelAtTheStartReportsItAndDoesNothingElse) {
  RestartEngine e;
  // The question is left enabled, so the empty list of boxes below shows that the cancel is looked
  // at before anything is asked.
  e.SetSilent(false);
  e.SetApp("app", " ", "app");
  e.SetOnProgressCancel([](TObject*, bool& cancel) { cancel = true; });
  e.DoRestart();
  // Nothing is reported beyond the first step and the cancel.
  EXPECT_EQ(e.Codes(), (std::vector<int>{959, 964}));
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(e.extracted, 0);
  EXPECT_FALSE(QFileInfo::exists(Docs() + "/WUPDATE.INI"));
  EXPECT_EQ(e.closes, 0);
}

TEST_F(RestartTest, ClosesThroughOnAppDoCloseOrEndsTheEventLoop) {
  for (const bool handler : {true, false}) {
    SCOPED_TRACE(handler);
    RestartEngine e;
    e.SetApp("app", " ", "app");
    // Takes away the handler that the constructor installed, which leaves the engine to end the
    // event loop itself.
    if (!handler) e.SetOnAppDoClose(nullptr);
    // DoRestart is called from a timer so that it runs inside exec; a request to quit made before
    // the loop starts would have no effect on it.
    QTimer restart;
    restart.setSingleShot(true);
    QObject::connect(&restart, &QTimer::timeout, [&] { e.DoRestart(); });
    // Ends the loop when nothing else does; a host with OnAppDoClose closes itself later.
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    restart.start(0);
    // With a handler the loop goes on until this timer ends it with 7 after 300 ms. Without one
    // the engine ends it with 0, and ten seconds serve only as a limit for a failing run.
    fallback.start(handler ? 300 : 10000);
    EXPECT_EQ(QCoreApplication::exec(), handler ? 7 : 0);
    EXPECT_EQ(e.closes, handler ? 1 : 0);
    // The restarter is started before the host is told to close.
    if (handler) {
      // The close must directly follow the report of the start, with no other event between them.
      EXPECT_EQ(e.events.indexOf("close"), e.events.indexOf("958") + 1);
    }
  }
}

TEST_F(RestartTest, WupdateIniGetsTheLogFileNameAndKeepsItsOtherEntries) {
  // The comment, the other entries, the second section and the CRLF line ends are all there to be
  // kept.
  const QByteArray before =
      "; shared with the "
      "restarter\r\n[CONFIG]\r\nOTHER=1\r\nLOGFILENAME=old.log\r\n[MORE]\r\nx=y\r\n";
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists);
    QDir(Docs()).removeRecursively();  // also the documents folder itself
    if (exists) writeFile(Docs() + "/WUPDATE.INI", before);
    RestartEngine e;
    e.SetLogFileName("restart-log.txt");
    e.SetApp("app", " ", "app");
    e.DoRestart();
    const auto ini = TQVIniFile::Load(Docs() + "/WUPDATE.INI");
    // In the second round neither the file nor its folder exists, so loading it shows that both
    // were created.
    ASSERT_TRUE(ini.has_value());
    EXPECT_EQ(ini->ReadString("CONFIG", "LOGFILENAME", ""), "restart-log.txt");
    if (exists) {
      // The whole file is compared byte by byte with a copy in which one line was changed, so a
      // reordered entry or a changed line end would show.
      QByteArray after = before;
      after.replace("LOGFILENAME=old.log", "LOGFILENAME=restart-log.txt");
      EXPECT_EQ(readFile(Docs() + "/WUPDATE.INI"), after);
    }
  }
}

// ---- writing the restarter and the patch utility ---------------------------------------------

TEST_F(RestartTest, ExtractRestarterWritesTheBuiltRestarterAsAProgram) {
  TQV_WebUpdater e;
  const QString exe = e.WinTempDir() + "wusetup.exe";
  // An older file stands in the way, so the comparison below also proves that it was overwritten.
  writeFile(exe, "an older restarter");
  e.ExtractRestarter();
  // The path is a macro set by the build; the written file must equal that program byte for byte.
  EXPECT_EQ(readFile(exe), readFile(QStringLiteral(QV_WUSETUP_PATH)));
  EXPECT_TRUE(QFileInfo(exe).isExecutable());
  // The intermediate file must be gone once the program has been written.
  EXPECT_FALSE(QFileInfo::exists(e.WinTempDir() + "wusetup.ex_"));
  // It runs: without arguments it says how to call it and ends with 2.
  const fixture::ProcessResult r = fixture::run(exe, {});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.err.contains("usage")) << r.err.toStdString();
}

TEST_F(RestartTest, RestarterThatCannotBeWrittenStopsTheRestartBeforeAnythingHappens) {
  RestartEngine e;
  e.realExtract = true;
  e.SetUseWinTempDir(false);
  // The folder does not exist, so the real extraction has nowhere to write to.
  e.SetTempDirectory(root.file("no such folder") + "/");
  e.SetApp("app", " ", "app");
  // The exception reaches the caller. The checks after it hold because writing the restarter comes
  // before WUPDATE.INI, the start and the close.
  EXPECT_THROW(e.DoRestart(), EQVInOutError);
  EXPECT_FALSE(e.Find(958));
  EXPECT_FALSE(QFileInfo::exists(Docs() + "/WUPDATE.INI"));
  EXPECT_EQ(e.closes, 0);
}

TEST_F(RestartTest, ExtractPatcherWritesAnEmptyFileWhereTheSettingSays) {
  for (const bool useWinTemp : {true, false}) {
    SCOPED_TRACE(useWinTemp);
    TQV_WebUpdater e;
    e.SetUseWinTempDir(useWinTemp);
    e.SetTempDirectory(root.file("elsewhere"));  // not the place when UseWinTempDir is clear
    // With the flag clear the file goes into the current folder, which SetUp made "app".
    const QString target =
        useWinTemp ? e.WinTempDir() + "patcher.exe" : root.file("app/patcher.exe");
    writeFile(target, "an older patcher");
    e.ExtractPatcher();
    // Existence is checked apart from the content, as an empty result from reading would not by
    // itself prove that a file is there.
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(readFile(target), QByteArray());
  }
}

// ---- the run around the downloads -----------------------------------------------------------

// Every step before the downloads goes on; GetFileUpdates does what the test tells it.
class StepEngine : public RestartEngine {
 public:
  // Stands in for the downloads and may throw; when it is left empty the step gives 0.
  std::function<int()> fileUpdates;
  QThread* stepThread = nullptr;
  // Becomes null by itself when the thread object is deleted, which is how a test sees that the
  // worker cleaned up after itself.
  QPointer<QThread> worker;
  int restarts = 0;
  QThread* restartThread = nullptr;

  int StartConnection() override {
    // The connection is the first step replaced here, so this is the thread that the run works on.
    stepThread = QThread::currentThread();
    worker = QThread::currentThread();
    FHintConnect = this;
    return 0;
  }
  int StopConnection() override {
    FHintConnect = nullptr;
    return 0;
  }
  // These results let DoUpdate pass through its steps to GetFileUpdates; a changed value may end
  // the run earlier.
  int GetControlFile() override { return 0; }
  int DoVersionCheck() override { return 13; }
  int HandleActions() override { return 0; }
  // Without these two texts the run has nothing to show or to have accepted on its way.
  std::optional<QByteArray> GetWhatsNewStream() override { return std::nullopt; }
  std::optional<QByteArray> GetEULAStream() override { return std::nullopt; }
  int GetFileDetails() override { return 1; }
  int ProcessFileDetails() override { return 0; }
  // As the download loop does: the window shows for the downloads.
  int GetFileUpdates() override {
    ShowProgressForm();
    return fileUpdates ? fileUpdates() : 0;
  }
  void DoRestart() override {
    // Counted before the base call, so a restart that throws still counts as one.
    ++restarts;
    restartThread = QThread::currentThread();
    events << "DoRestart";
    if (realRestart) TQV_WebUpdater::DoRestart();
  }
  bool realRestart = false;
  // The wish to restart and the replaced component are separate conditions; the tests that expect
  // a restart set both.
  void AskForRestart() { FAppClose = true; }
  void ComponentReplaced() { FAppCompsIncluded = true; }
  bool Threaded() const { return FThreaded; }
};

TEST_F(RestartTest, ProgressWindowLastsAsLongAsTheDownloadsAlsoWhenOneThrows) {
  enum class Run { Normal, Throws };
  struct Case {
    const char* what;
    bool show;
    Run run;
    QStringList expected;
  };
  const QString caption = "show " + QVMessageTemplate(qvr::kProgressCaption);
  // The window's label gets the bare file name, cut off at either kind of slash: "file one.zip"
  // from a path with slashes and "b.cab" from C:\x\b.cab. The event still gets the whole path, as
  // the last check shows.
  const QString first =
      "update " + QVFormatMessage(qvr::kProgressLabel, "file one.zip") + " 10/100";
  // A size of 0 is passed on as it is, so the window has to cope with "5/0".
  const QString second = "update " + QVFormatMessage(qvr::kProgressLabel, "b.cab") + " 5/0";
  const std::vector<Case> cases = {
      {"shown", true, Run::Normal, {caption, first, second, "hide"}},
      {"not wanted", false, Run::Normal, {}},
      {"a download throws", true, Run::Throws, {caption, first, "hide"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.progress.clear();
    StepEngine e;
    e.SetShowDownloadProgress(c.show);
    QStringList fired;
    e.SetOnFileProgress([&](TObject*, const QString& name, int pos, int size) {
      fired << QStringLiteral("%1 %2/%3").arg(name).arg(pos).arg(size);
    });
    e.fileUpdates = [&] {
      e.DoFileProgress(root.file("dl/sub/file one.zip"), 10, 100);
      // Thrown between the two progress calls, so the window has had one update when it is
      // removed.
      if (c.run == Run::Throws) throw EQVInOutError("disk full");
      e.DoFileProgress("C:\\x\\b.cab", 5, 0);
      return 0;
    };
    if (c.run == Run::Throws) {
      // The exception passes on to the caller after the window has been hidden.
      EXPECT_THROW(e.DoUpdate(false), EQVInOutError);
    } else {
      e.DoUpdate(false);
    }
    // Once the window is gone, progress reaches only the event.
    e.DoFileProgress("late.bin", 1, 2);
    EXPECT_EQ(dialogs.progress, c.expected);
    // The late call fires the event too: first, second and late make 3 in a normal run, while the
    // throwing run misses the second and has 2.
    EXPECT_EQ(fired.size(), c.run == Run::Throws ? 2 : 3);
    EXPECT_EQ(fired.first(), root.file("dl/sub/file one.zip") + " 10/100");
  }
}

TEST_F(RestartTest, ThreadedRunWorksOnAWorkerAndFinishesOnTheEnginesThread) {
  QThread* const main = QThread::currentThread();
  StepEngine e;
  // Set before the run starts; the other condition, a replaced component, is set on the worker
  // during the downloads.
  e.AskForRestart();
  QThread* downloadThread = nullptr;
  e.fileUpdates = [&] {
    downloadThread = QThread::currentThread();
    e.ComponentReplaced();
    return 0;
  };
  QThread* doneThread = nullptr;
  bool threadedInHandler = false;
  e.SetOnThreadUpdateDone([&](TObject* sender) {
    EXPECT_EQ(sender, &e);
    doneThread = QThread::currentThread();
    threadedInHandler = e.Threaded();
    e.events << "done";
  });

  e.DoThreadUpdate(false);
  EXPECT_TRUE(e.Threaded());  // returns at once; the end comes through the event loop
  // The completion is queued to this thread, so the wait has to let events be handled for it to
  // arrive.
  ASSERT_TRUE(fixture::waitUntil([&] { return e.restarts > 0; }));

  EXPECT_NE(e.stepThread, main);
  EXPECT_EQ(downloadThread, e.stepThread);
  EXPECT_EQ(doneThread, main);
  // The run still counts as threaded while its handler is called; the flag is cleared after that.
  EXPECT_TRUE(threadedInHandler);
  EXPECT_FALSE(e.Threaded());
  EXPECT_EQ(e.restarts, 1);  // from the completion, never from the worker's run
  EXPECT_EQ(e.restartThread, main);
  ASSERT_TRUE(e.Find(968));
  EXPECT_EQ(e.Find(968)->text, "Threaded update");
  // The events from the handler on show the order of the completion: first the host is told, then
  // the two reports follow, and the restart comes last.
  const QStringList tail = e.events.mid(e.events.indexOf("done"));
  EXPECT_EQ(tail, (QStringList{"done", "960", "961", "DoRestart"}));
  // The thread object is deleted through a posted event, which this call delivers at once so that
  // the check below does not depend on a later loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(e.worker.isNull()) << "the worker thread did not delete itself";
}

TEST_F(RestartTest, ThreadedRunThatThrowsStillFinishes) {
  StepEngine e;
  e.SetShowDownloadProgress(true);
  e.fileUpdates = []() -> int { throw EQVInOutError("disk full"); };
  bool done = false;
  e.SetOnThreadUpdateDone([&](TObject*) { done = true; });
  e.DoThreadUpdate(false);
  // The handler is called before 960 is reported, so waiting for the handler alone could end too
  // early.
  ASSERT_TRUE(fixture::waitUntil([&] { return done && e.Find(960).has_value(); }));
  EXPECT_FALSE(e.Threaded());
  // A run that failed goes no further than 960: there is neither the second report nor a restart.
  EXPECT_FALSE(e.Find(961));
  EXPECT_EQ(e.restarts, 0);
  // No progress was told before the exception, so there is no update between showing and hiding.
  EXPECT_EQ(dialogs.progress.size(), 2);  // shown, then removed on the way out
  EXPECT_EQ(dialogs.progress.value(1), "hide");
}

// The completion runs as a queued slot: a restart that throws there is reported and ends, and
// nothing unwinds into Qt's event delivery.
TEST_F(RestartTest, ThreadedRunWhoseRestartFailsReportsItAndGoesOn) {
  StepEngine e;
  // Restart and extraction are both the engine's own here, and the missing folder makes the
  // extraction throw inside the completion.
  e.realRestart = true;
  e.realExtract = true;
  e.SetUseWinTempDir(false);
  e.SetTempDirectory(root.file("no such folder") + "/");
  e.SetApp("app", " ", "app");
  e.AskForRestart();
  e.fileUpdates = [&] {
    e.ComponentReplaced();
    return 0;
  };
  e.DoThreadUpdate(false);
  // The failure arrives as a report, since the queued completion has no caller to catch an
  // exception.
  ASSERT_TRUE(fixture::waitUntil([&] { return e.Find(957).has_value(); }));
  EXPECT_EQ(e.restarts, 1);
  EXPECT_FALSE(e.Find(958));
  EXPECT_EQ(e.closes, 0);
  // The flag is cleared in spite of the failed restart.
  EXPECT_FALSE(e.Threaded());
}

// Either part missing is enough to skip the post, so each of them is left empty once.
TEST_F(RestartTest, PostWithoutServerOrActionSendsNothing) {
  for (const auto& [server, action] :
       std::vector<std::pair<QString, QString>>{{"", "/post"}, {"127.0.0.1", ""}}) {
    RestartEngine e;
    e.PostUpdateInfo()->SetServer(server);
    e.PostUpdateInfo()->SetAction(action);
    // A mark that a post would replace with its result; finding it unchanged, with no reports,
    // shows that none was tried.
    e.PostUpdateInfo()->SetPostResult("kept");
    e.DoPostUpdateInfo();
    EXPECT_EQ(e.PostUpdateInfo()->PostResult(), "kept");
    EXPECT_TRUE(e.reports.empty());
  }
}

}  // namespace
