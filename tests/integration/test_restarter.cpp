// The real restarter, wusetup, against a process that ends after a moment: it waits, installs
// the components into the application's folder (and nothing outside it), appends to the log
// that WUPDATE.INI names, and starts the application, a small script that records how it was
// started. Also the post of update information against the tests' fault server.
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <vector>

#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"
#include "fixtures/servers.h"

namespace {

using fixture::readFile;
using fixture::TempDir;
using fixture::writeFile;

// The lambda runs while the program's static objects are set up, before gtest starts a test, so
// the processes that the tests start later inherit an environment without proxy settings. The bool
// only gives the call a place to run.
const bool kCleanEnvironment = [] {
  fixture::clearProxyEnvironment();
  return true;
}();

// gtest builds a new fixture object for each test, so each one works under its own root. The
// environment belongs to the whole process, which is why SetUp sets it again each time.
class RestarterTest : public ::testing::Test {
 protected:
  // The restarter reads its settings as a child process, so HOME and the XDG variables must be set
  // before it is run. An XDG_DOCUMENTS_DIR left over from the session could move the documents
  // folder away from Docs(), where the tests put WUPDATE.INI and look for the log.
  void SetUp() override {
    qputenv("HOME", root.file("home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.file("home/.config").toLocal8Bit());
    qunsetenv("XDG_DOCUMENTS_DIR");
    QDir().mkpath(Docs());
    QDir().mkpath(App());
    QDir().mkpath(Downloads());
    // The application: records its working folder and its arguments, one per line.
    writeFile(App() + "/run.sh",
              "#!/bin/sh\n"
              "out=\"$(dirname \"$0\")/started\"\n"
              "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.part\"\n"
              "mv \"$out.part\" \"$out.txt\"\n");
    QFile::setPermissions(App() + "/run.sh",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString Docs() const { return root.file("home/Documents"); }
  // The blank in the name is deliberate: a path that was split at blanks on its way to the
  // restarter or the script would make the tests fail.
  QString App() const { return root.file("app dir"); }
  // Two levels deep, so that "../x" seen from here is dl/x, a file still inside root.
  QString Downloads() const { return root.file("dl/inner"); }
  fixture::ProcessResult Restarter(const QStringList& args, const QString& cwd) {
    return fixture::run(QStringLiteral(QV_WUSETUP_PATH), args, cwd, 30000);
  }
  // Waiting for the name alone is enough, because the script writes to a .part file and renames it
  // when complete. The first entry is the working folder, the rest are the arguments: "-a" and "b
  // c" give {App(), "-a", "b c"}. Empty lines are dropped, so an empty argument would not show. A
  // start that never happens yields a marker text that no expected list matches.
  QStringList Started() {
    if (!fixture::waitUntil([&] { return QFileInfo::exists(App() + "/started.txt"); }))
      return {QStringLiteral("<not started>")};
    return QString::fromLocal8Bit(readFile(App() + "/started.txt")).split('\n', Qt::SkipEmptyParts);
  }

  TempDir root;
};

TEST_F(RestarterTest, WaitsInstallsLogsAndStartsTheApplication) {
  writeFile(Docs() + "/WUPDATE.INI", "[CONFIG]\r\nLOGFILENAME=restart.log\r\n");
  writeFile(Docs() + "/restart.log", "an earlier line\r\n");
  writeFile(App() + "/comp1.bin", "old one");
  // The old file is executable and the new one below is not, so an executable result can only come
  // from the old file's mode.
  QFile::setPermissions(App() + "/comp1.bin",
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  writeFile(Downloads() + "/comp1.bin", "new one");
  QFile::setPermissions(Downloads() + "/comp1.bin", QFile::ReadOwner | QFile::WriteOwner);
  writeFile(Downloads() + "/comp2.dat", "second");
  // The file really exists, so the component "../x" has to be refused for its path and not because
  // nothing was found.
  writeFile(root.file("dl/x"), "must stay outside the application's folder");

  const qint64 pid = fixture::startDetached("sleep", {"1"});
  QElapsedTimer clock;
  clock.start();
  // The order is process id, log switch, application, its parameters as one text, download folder,
  // then the components. The quotes inside the parameter text keep "b c" together as one argument.
  const fixture::ProcessResult r =
      Restarter({QString::number(pid), "L", App() + "/run.sh", "-a \"b c\"", Downloads() + "/",
                 "comp1.bin", "comp2.dat", "../x"},
                root.path());
  // The clock starts a little after the sleep of one second does, so the limit is set well below
  // 1000 ms.
  EXPECT_GE(clock.elapsed(), 500) << "the restarter did not wait for the process";
  EXPECT_EQ(r.exitCode, 1) << "a refused component counts as a failure";

  EXPECT_EQ(readFile(App() + "/comp1.bin"), "new one");
  EXPECT_TRUE(QFileInfo(App() + "/comp1.bin").isExecutable()) << "the old file's mode is kept";
  EXPECT_EQ(readFile(App() + "/comp2.dat"), "second");
  // Installing moves a component: the download is gone once the target is in place.
  EXPECT_FALSE(QFileInfo::exists(Downloads() + "/comp1.bin"));
  EXPECT_FALSE(QFileInfo::exists(Downloads() + "/comp2.dat"));
  // Seen from the application's folder "../x" would be root/x, seen from the download folder dl/x.
  // The first must not appear and the second must not be moved.
  EXPECT_FALSE(QFileInfo::exists(root.file("x")));
  EXPECT_TRUE(QFileInfo::exists(root.file("dl/x")));
  // The restarter itself ran in root, so App() as first entry shows that it sets the application's
  // working folder.
  EXPECT_EQ(Started(), (QStringList{App(), "-a", "b c"}));
  // This must follow Started(): before that the script may still be running, and the list could
  // hold its .part file or lack started.txt.
  EXPECT_EQ(fixture::listFiles(App()),
            (QStringList{"comp1.bin", "comp2.dat", "run.sh", "started.txt"}))
      << "no file is left beside the targets";

  const QString log = QString::fromLocal8Bit(readFile(Docs() + "/restart.log"));
  EXPECT_TRUE(log.startsWith("an earlier line\r\n")) << log.toStdString();
  for (const QString& line : {QStringLiteral("waiting for process %1").arg(pid),
                              QStringLiteral("installed %1/comp1.bin").arg(App()),
                              QStringLiteral("installed %1/comp2.dat").arg(App()),
                              QStringLiteral("refused component \"../x\""),
                              QStringLiteral("started %1/run.sh").arg(App())}) {
    EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\nin:\n" << log.toStdString();
  }
}

TEST_F(RestarterTest, ComponentsGivenAsPathsInsideTheApplicationsFolderAreInstalled) {
  QDir().mkpath(App() + "/plugins");
  QDir().mkpath(root.file("outside"));
  // Without the link "escape/z.dll" would only name a missing folder and the case would test
  // something else, hence the ASSERT.
  ASSERT_TRUE(QFile::link(root.file("outside"), App() + "/escape"));
  writeFile(App() + "/Quorvane8.exe", "old program");
  QFile::setPermissions(App() + "/Quorvane8.exe",
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The refused components are put in the download folder as well, so a wrong acceptance would
  // have a file to install. Each file's content carries its own name, which exposes a mix-up.
  for (const char* name : {"Quorvane8.exe", "x.dll", "y.dll", "z.dll", "w.dll", "a..b.dll"})
    writeFile(Downloads() + "/" + name, QByteArray("new ") + name);

  const qint64 pid = fixture::startDetached("sleep", {"0"});
  const fixture::ProcessResult r =
      Restarter({QString::number(pid), "L", App() + "/run.sh", " ", Downloads() + "/",
                 App() + "/\\Quorvane8.exe",       // {APP}\Quorvane8.exe, as the engine expands it
                 "plugins\\x.dll",                 // relative to the application's folder
                 "a..b.dll",                       // two dots inside a name climb nowhere
                 root.file("outside") + "/y.dll",  // an absolute path elsewhere: refused
                 "escape/z.dll",                   // through a link that leads out: refused
                 "plugins/../../w.dll",            // climbing: refused
                 "notdownloaded.dll"},             // listed, but this run did not fetch it
                root.path());
  EXPECT_EQ(r.exitCode, 1) << "the refused components count as failures";
  EXPECT_EQ(readFile(App() + "/Quorvane8.exe"), "new Quorvane8.exe");
  EXPECT_TRUE(QFileInfo(App() + "/Quorvane8.exe").isExecutable());
  EXPECT_EQ(readFile(App() + "/plugins/x.dll"), "new x.dll");
  EXPECT_EQ(readFile(App() + "/a..b.dll"), "new a..b.dll");
  EXPECT_EQ(Started(), (QStringList{App()})) << "the restart goes on after a refusal";
  EXPECT_TRUE(fixture::listFiles(root.file("outside")).isEmpty());
  // Installed files have left the folder and refused ones stay. A component's source is found by
  // its last name alone: "plugins\x.dll" was taken from x.dll here.
  EXPECT_EQ(fixture::listFiles(Downloads()), (QStringList{"w.dll", "y.dll", "z.dll"}));
  const QString log = QString::fromLocal8Bit(readFile(Docs() + "/WUPDATE.LOG"));
  // The three are y.dll, z.dll and w.dll; a component that was not downloaded gets a message of
  // its own.
  EXPECT_EQ(log.count("refused component"), 3) << log.toStdString();
  EXPECT_TRUE(log.contains("nothing downloaded for notdownloaded.dll")) << log.toStdString();
}

TEST_F(RestarterTest, WithoutAnApplicationNothingIsInstalledOrStarted) {
  // Without an application there is no application folder: a component is never put into the
  // current folder, even when that is the application's own. The whole command line as one
  // text is split by the restarter's own rules.
  writeFile(Downloads() + "/comp.bin", "component");
  const qint64 pid = fixture::startDetached("sleep", {"0"});
  // The quoted blank stands for empty parameters and must survive the splitting, or the download
  // folder would move into its place. "null" fills the application's place.
  const QString line = QStringLiteral("%1 L null \" \" \"%2/\" comp.bin").arg(pid).arg(Downloads());
  // Running in App() makes a fallback to the current folder visible, as comp.bin would then turn
  // up there.
  const fixture::ProcessResult r = Restarter({line}, App());
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(App() + "/comp.bin"));
  EXPECT_EQ(readFile(Downloads() + "/comp.bin"), "component");
  // The restarter logs a start before it ends; it has ended.
  const QString log = QString::fromLocal8Bit(readFile(Docs() + "/WUPDATE.LOG"));
  EXPECT_TRUE(log.contains("refused component \"comp.bin\": no application")) << log.toStdString();
  EXPECT_FALSE(log.contains("started")) << log.toStdString();
  EXPECT_FALSE(QFileInfo::exists(App() + "/started.txt"));

  // Nothing to install: nothing fails, and with X there is no log.
  QFile::remove(Docs() + "/WUPDATE.LOG");
  const qint64 pid2 = fixture::startDetached("sleep", {"0"});
  const fixture::ProcessResult quiet =
      Restarter({QStringLiteral("%1 X null \" \" \"%2/\"").arg(pid2).arg(Downloads())}, App());
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err.toStdString();
  EXPECT_TRUE(QDir(Docs()).entryList(QDir::Files).isEmpty()) << "no log with X";
}

TEST_F(RestarterTest, LogGoesWhereWupdateIniSaysAndASpaceMeansNoParameters) {
  struct Case {
    const char* what;
    QByteArray ini;   // empty: no WUPDATE.INI
    QString logFile;  // relative to the documents folder
  };
  // The second case also writes section and key in lower case. Its log path climbs from
  // home/Documents two levels up to root, then into elsewhere.
  const std::vector<Case> cases = {
      {"a bare name", "[CONFIG]\nLOGFILENAME=named.log\n", "named.log"},
      {"a name with a folder",
       "[config]\nlogfilename=" + root.file("elsewhere/w.log").toLocal8Bit() + "\n",
       "../../elsewhere/w.log"},
      {"no key", "[CONFIG]\nOTHER=1\n", "WUPDATE.LOG"},
      {"no file", "", "WUPDATE.LOG"},
  };
  QDir().mkpath(root.file("elsewhere"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A started.txt from the previous case would satisfy Started() at once and hide a start that
    // failed.
    QFile::remove(App() + "/started.txt");
    QFile::remove(Docs() + "/WUPDATE.INI");
    if (!c.ini.isEmpty()) writeFile(Docs() + "/WUPDATE.INI", c.ini);
    const qint64 pid = fixture::startDetached("sleep", {"0"});
    const fixture::ProcessResult r =
        Restarter({QString::number(pid), "L", App() + "/run.sh", " ", Downloads()}, root.path());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Started(), QStringList{App()});
    // QDir::filePath only joins the two parts, so the climbing path of the second case works here
    // too.
    const QString log = QString::fromLocal8Bit(readFile(QDir(Docs()).filePath(c.logFile)));
    EXPECT_TRUE(log.contains(QStringLiteral("process %1 has ended").arg(pid))) << log.toStdString();
    // The last two cases share WUPDATE.LOG, so each has to begin without it.
    QFile::remove(QDir(Docs()).filePath(c.logFile));
  }
}

// ---- post of update information -------------------------------------------------------------

// Posts to the test's server instead of port 80.
class PostEngine : public qvtest::TRecordingEngine<> {
 public:
  // The earlier result is a marker: afterwards it tells a result left alone from one that was
  // replaced, even by an empty reply.
  explicit PostEngine(int port) {
    FPostPort = port;
    PostUpdateInfo()->SetServer("127.0.0.1");
    PostUpdateInfo()->SetAction("/cgi/post");
    PostUpdateInfo()->SetData("user=a%20b&build=8.1");
    PostUpdateInfo()->SetPostResult("from before");
  }
};

// The term i * 7 alone repeats every 256 bytes; i / 251 shifts it along. Byte 0 is 0, while byte
// 256 is (1792 + 1) % 256 = 1, so blocks that were swapped or read twice do not compare equal.
QByteArray Reply(int size) {
  QByteArray b(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return b;
}

TEST(PostUpdateInfo, SendsTheFormAndReadsTheWholeReplyInOrder) {
  qvtest::FaultServer server;
  const QByteArray reply = Reply(10000);
  server.set("/cgi/post", qvtest::FaultRule::body(reply));
  PostEngine e(server.port());
  e.SetAgent("QV agent/1");
  e.DoPostUpdateInfo();
  EXPECT_EQ(e.PostUpdateInfo()->PostResult(), reply);
  EXPECT_TRUE(e.reports.empty());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/cgi/post");
  // The data goes out exactly as set: the "%20" is not encoded a second time.
  EXPECT_EQ(requests[0].body, "user=a%20b&build=8.1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("User-Agent"), "QV agent/1");
}

TEST(PostUpdateInfo, ServerThatDoesNotListenIsReportedAndTheResultKept) {
  int port = 0;
  {
    // The server lives only for this block, which leaves a port number that was just in use and
    // has no listener any more.
    qvtest::FaultServer gone;
    port = gone.port();
  }
  PostEngine e(port);
  e.DoPostUpdateInfo();
  ASSERT_EQ(e.reports.size(), 1u);
  EXPECT_EQ(e.reports[0].code, 951);
  EXPECT_EQ(e.reports[0].status, 16);
  EXPECT_EQ(e.reports[0].err, 5);
  EXPECT_EQ(e.PostUpdateInfo()->PostResult(), "from before");
}

TEST(PostUpdateInfo, ReplyCutShortKeepsWhatArrivedWithoutAReport) {
  qvtest::FaultServer server;
  const QByteArray reply = Reply(10000);
  server.set("/cgi/post", qvtest::FaultRule::reset(reply, 6000));
  PostEngine e(server.port());
  e.DoPostUpdateInfo();
  const QByteArray got = e.PostUpdateInfo()->PostResult();
  // A reset can discard bytes that were sent but not yet read, so the exact length is not fixed.
  // What did arrive must be an unbroken beginning of the reply, which also rules out the marker
  // "from before".
  EXPECT_LE(got.size(), 6000);
  EXPECT_EQ(got, reply.left(got.size()));
  EXPECT_TRUE(e.reports.empty());
}

}  // namespace
