// qvupdate --check, --update and --rollback as whole processes against nginx: an installation
// copied to a folder of its own (the updater beside build 8.0.0.1 of the suite's main program),
// a settings-and-data folder, and a release of build 8.0.0.2 in one package.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <functional>

#include <signal.h>
#include <sys/stat.h>

#include "fixtures/fixture_util.h"
#include "fixtures/servers.h"
#include "front_end/engine_configuration.h"
#include "platform/signature.h"
#include "platform/transaction.h"
#include "tools/mkpe/pe_writer.h"

namespace {

const QString kAccount = "Q12345678-updater";
const QString kPassword = "s3cret-Pass!";
const QString kKey = "QuorvaneKey-14";

using Set = QMap<QString, QByteArray>;

Set Snapshot(const QString& root) {
  Set s;
  for (const QString& f : fixture::listFiles(root)) s[f] = fixture::readFile(root + "/" + f);
  return s;
}

class Unattended : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::clearProxyEnvironment();
    home = dir.path();
    install = home + "/install";
    data = home + "/data";
    tmp = home + "/tmp";
    QDir().mkpath(install);
    QDir().mkpath(data);
    QDir().mkpath(tmp);
    QDir().mkpath(home + "/Documents/qvane8");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("TMPDIR", tmp.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home + "/state").toLocal8Bit());
    // The installation's own working folder (its downloads, the scratch folder below it) and
    // its state folder.
    work = tmp + "/" + platform::installationName(install);
    state = platform::installationStateFolder(install);
    fixture::writeFile(home + "/Documents/qvane8/settings_folder.txt",
                       "[Settings]\nfolder=" + data.toUtf8() + "/\n");

    // The release: a new main program and library, one replaced and three new data files.
    const QString stage = home + "/stage";
    QDir().mkpath(stage);
    ASSERT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, 0, 2));
    fixture::writeFile(stage + "/QVTools8.dll", "library 8.0.0.2");
    fixture::writeFile(stage + "/words.dat", "new words");
    fixture::writeFile(stage + "/thesaurus.dat", fixture::randomBytes(qsizetype{400} * 1024, 8));
    fixture::writeFile(stage + "/manual.pdf", "%PDF new manual");
    fixture::writeFile(stage + "/readme.txt", "DAMAGE-ME new readme, long enough to be found");
    fixture::runOk("zip",
                   {"-q", "-X", "-0", home + "/core.zip", "Quorvane8.exe", "QVTools8.dll",
                    "words.dat", "readme.txt", "thesaurus.dat", "manual.pdf"},
                   stage);
    package = fixture::readFile(home + "/core.zip");

    // The installation of build 8.0.0.1.
    ASSERT_TRUE(QFile::copy(QV_QVUPDATE_PATH, install + "/qvupdate"));
    ASSERT_TRUE(WritePeWithVersion(install + "/Quorvane8.exe", 8, 0, 0, 1));
    ::chmod(QFile::encodeName(install + "/Quorvane8.exe").constData(), 0755);
    fixture::writeFile(data + "/words.dat", "old words");
    fixture::writeFile(data + "/notes.txt", "the user's own notes");
    oldInstall = Snapshot(install);
    oldData = Snapshot(data);
    newInstall = oldInstall;
    newInstall["Quorvane8.exe"] = fixture::readFile(stage + "/Quorvane8.exe");
    newInstall["QVTools8.dll"] = "library 8.0.0.2";
    newData = oldData;
    for (const char* name : {"words.dat", "thesaurus.dat", "manual.pdf", "readme.txt"}) {
      newData[name] = fixture::readFile(stage + "/" + name);
    }

    qvtest::NginxServer::Options o;
    o.ca = &ca;
    o.basicUser = kAccount;
    o.basicPassword = kPassword;
    o.extraConfig =
        "location /downloads/version8/slow/ { limit_rate 400k; }\n"
        "location /downloads/version8/brisk/ { limit_rate 2m; }";
    nginx = std::make_unique<qvtest::NginxServer>(o);
    nginx->writeFile("downloads/version8/core.zip", package);
    nginx->writeFile("downloads/version8/slow/core.zip", package);
    nginx->writeFile("downloads/version8/brisk/core.zip", package);
    Publish("core.zip");
    qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());
    qputenv("QVUPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(nginx->port()).toLocal8Bit());
    qputenv("QVUPDATE_ACCOUNT", kAccount.toLocal8Bit());
    qputenv("QVUPDATE_FIRST_ACCOUNT", "Q12345678");
    QString scrambled = kPassword;
    Descramble(scrambled, kKey);
    qputenv("QVUPDATE_SCRAMBLED_PASSWORD", fixture::hexUtf16(scrambled));
    qputenv("QVUPDATE_SCRAMBLE_KEY", fixture::hexUtf16(kKey));
  }
  void TearDown() override { qunsetenv("QVUPDATE_CRASH_AT"); }

  // The control file names build 8.0.0.2 and one package at path (below /downloads/version8/).
  void Publish(const QString& path, qint64 announcedSize = 0) {
    QByteArray inf =
        "[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe\n"
        "[files]\ncount=1\n[file1]\nurl=" +
        nginx->url("/downloads/version8/" + path).toUtf8() + "\ntargetdir={TMP}\\Qvane\n";
    if (announcedSize > 0) inf += "filesize=" + QByteArray::number(announcedSize) + "\n";
    nginx->writeFile("downloads/version8/QVUpdate8.inf", inf);
  }

  fixture::ProcessResult Run(const QStringList& args) {
    return fixture::run(install + "/qvupdate", args, install, 120000);
  }

  bool IsOld() const { return Snapshot(install) == oldInstall && Snapshot(data) == oldData; }
  bool IsNew() const { return Snapshot(install) == newInstall && Snapshot(data) == newData; }

  // Files that a run leaves only while it runs: staged files, backups, downloads in progress, a
  // journal or a download record in the state folder. The scratch folder may hold complete
  // packages, nothing else.
  QStringList StrayFiles() const {
    QStringList stray;
    for (const QString& root : {install, data, work, state}) {
      for (const QString& f : fixture::listFiles(root)) {
        const QString name = QFileInfo(f).fileName();
        if (name.startsWith(".qv") || name.startsWith("WUPD")) stray << root + "/" + f;
        if (root == work && (!f.startsWith("Qvane/") || name != "core.zip" ||
                             fixture::readFile(work + "/" + f) != package)) {
          stray << root + "/" + f;
        }
        if (root == state && (f == "journal" || f == "downloads" || f.startsWith("previous.new"))) {
          stray << root + "/" + f;
        }
      }
    }
    return stray;
  }

  // Back to build 8.0.0.1, with no state of earlier runs.
  void Reset() {
    for (const auto& [root, set] : {std::pair{install, oldInstall}, std::pair{data, oldData}}) {
      for (const QString& f : fixture::listFiles(root)) {
        if (!set.contains(f)) QFile::remove(root + "/" + f);
      }
      for (auto it = set.begin(); it != set.end(); ++it) {
        if (fixture::readFile(root + "/" + it.key()) != it.value()) {
          QFile::remove(root + "/" + it.key());
          fixture::writeFile(root + "/" + it.key(), it.value());
          ::chmod(QFile::encodeName(root + "/" + it.key()).constData(), 0755);
        }
      }
    }
    QDir(home + "/state").removeRecursively();
  }

  fixture::TempDir dir;
  qvtest::TestCa ca;
  std::unique_ptr<qvtest::NginxServer> nginx;
  QString home, install, data, tmp, work, state;
  QByteArray package;
  Set oldInstall, oldData, newInstall, newData;
};

TEST_F(Unattended, CheckUpdateAndRollback) {
  auto r = Run({"--check"});
  EXPECT_EQ(r.exitCode, 10) << r.err.constData();
  EXPECT_TRUE(r.out.contains("new version: 8.0.0.2")) << r.out.constData();
  EXPECT_TRUE(IsOld());

  r = Run({"--update", "--no-restart"});
  ASSERT_EQ(r.exitCode, 20) << r.out.constData() << r.err.constData();
  EXPECT_TRUE(r.out.contains("No problems. 6 files updated today"));
  EXPECT_TRUE(IsNew());
  EXPECT_EQ(StrayFiles(), QStringList());
  r = Run({"--check"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.contains("Connected OK. no update needed"));
  r = Run({"--update", "--no-restart"});
  EXPECT_EQ(r.exitCode, 0);

  r = Run({"--rollback"});
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_TRUE(IsOld());
  EXPECT_EQ(QFileInfo(install + "/Quorvane8.exe").permissions() & QFile::ExeOwner, QFile::ExeOwner);
  // One level only.
  r = Run({"--rollback"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("nothing to roll back"));
  EXPECT_TRUE(IsOld());
}

// The unattended mode runs with Qt Core alone: a check and an update load none of the windowing
// libraries, fonts or D-Bus, as the loader itself reports every library it maps.
TEST_F(Unattended, RunsWithoutTheWindowingLibraries) {
  const QString trace = dir.file("loader");
  for (const QStringList& args :
       {QStringList{"--check"}, QStringList{"--update", "--no-restart"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    QDir(trace).removeRecursively();
    QDir().mkpath(trace);
    fixture::RunOptions o;
    o.workingDir = install;
    o.timeoutMs = 120000;
    o.environment = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", trace + "/libs"}};
    const auto r = fixture::run(install + "/qvupdate", args, o);
    EXPECT_EQ(r.exitCode, args.size() == 1 ? 10 : 20) << r.err.constData();
    QByteArray loaded;
    for (const QString& f : QDir(trace).entryList(QDir::Files))
      loaded += fixture::readFile(trace + "/" + f);
    EXPECT_TRUE(loaded.contains("libQt6Core.so")) << "no trace of the loader";
    EXPECT_TRUE(loaded.contains("libcurl")) << "the check went nowhere";
    for (const char* library : {"libQt6Widgets", "libQt6Gui", "libQt6DBus", "libfontconfig",
                                "libX11", "libxcb", "libqvupdate_desktop"})
      EXPECT_FALSE(loaded.contains(library)) << library;
  }
}

TEST_F(Unattended, UsageAndSettingsProblemsExitWithTwo) {
  for (const QStringList& args : {QStringList{"--bogus"}, QStringList{"--check", "--rollback"},
                                  QStringList{"--no-restart"}}) {
    EXPECT_EQ(Run(args).exitCode, 2) << args.join(' ').toStdString();
  }
  EXPECT_EQ(Run({"--help"}).exitCode, 0);
  EXPECT_TRUE(Run({"--version"}).out.startsWith("qvupdate "));
  // No settings-and-data folder: stopped before anything is downloaded.
  QFile::remove(home + "/Documents/qvane8/settings_folder.txt");
  const auto r = Run({"--update", "--no-restart"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.err.contains("settings_folder.txt")) << r.err.constData();
  EXPECT_TRUE(IsOld());
  for (const auto& entry : nginx->accessLog(1)) EXPECT_FALSE(entry.uri.contains("core.zip"));
}

TEST_F(Unattended, ADamagedEntryPlacesNothing) {
  QByteArray damaged = package;
  const qsizetype at = damaged.indexOf("DAMAGE-ME");
  ASSERT_GT(at, 0);
  damaged[at] = 'X';  // the stored data no longer matches its checksum
  nginx->writeFile("downloads/version8/damaged.zip", damaged);
  Publish("damaged.zip");
  auto r = Run({"--update", "--no-restart"});
  EXPECT_EQ(r.exitCode, 1) << r.out.constData();
  EXPECT_TRUE(r.err.contains("readme.txt")) << r.err.constData();
  EXPECT_TRUE(IsOld());
  EXPECT_EQ(StrayFiles().filter("/.qv"), QStringList());
  r = Run({"--check"});
  EXPECT_EQ(r.exitCode, 10);
}

TEST_F(Unattended, StopSignalCancelsAndChangesNothing) {
  Publish("slow/core.zip");
  QProcess p;
  p.setWorkingDirectory(install);
  p.start(install + "/qvupdate", {"--update", "--no-restart"});
  ASSERT_TRUE(p.waitForStarted());
  ASSERT_TRUE(fixture::waitUntil([&] {
    return QDir(work).entryList({"WUPD*"}, QDir::Files).size() > 0 ||
           p.state() == QProcess::NotRunning;
  }));
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1) << p.readAllStandardError().constData();
  EXPECT_TRUE(IsOld());
}

// SIGKILL at random moments of whole runs against a slow server (start, recovery, control file,
// download, staging, commit) and at every step of the staging and the commit (the updater's own
// fault-injection points). After each kill the next start leaves either the complete old or the
// complete new set, and no stray file: none in the program, data or state folder, and nothing of
// the killed run in its working folder or the scratch folder below it.
TEST_F(Unattended, AKillAnywhereLeavesTheOldOrTheNewSet) {
  int kills = 0;
  const auto afterKill = [&](const QString& where) {
    SCOPED_TRACE(where.toStdString());
    const auto next = Run({"--check"});  // the next start recovers first
    EXPECT_TRUE(next.exitCode == 10 || next.exitCode == 0) << next.err.constData();
    const bool isOld = IsOld(), isNew = IsNew();
    EXPECT_TRUE(isOld || isNew);
    EXPECT_EQ(next.exitCode == 0, isNew);
    EXPECT_EQ(StrayFiles(), QStringList());
    // A run that did not commit leaves no download; an update's package may stay for the user.
    if (isOld) {
      EXPECT_EQ(fixture::listFiles(work), QStringList());
    }
    Reset();
    QDir(work).removeRecursively();
  };

  // How long a whole run takes here, to spread the kills over it.
  Publish("brisk/core.zip");
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(Run({"--update", "--no-restart"}).exitCode, 20);
  const int runMs = static_cast<int>(clock.elapsed());
  Reset();
  QDir(work).removeRecursively();

  const quint32 seed = QRandomGenerator::system()->generate();
  SCOPED_TRACE(QString("seed %1, a run takes %2 ms").arg(seed).arg(runMs).toStdString());
  QRandomGenerator random(seed);
  for (int round = 0; kills < 100; ++round) {
    ASSERT_LT(round, 300) << "the runs end before they can be killed";
    const int ms = random.bounded(runMs + runMs / 4 + 1);
    QProcess p;
    p.setWorkingDirectory(install);
    p.start(install + "/qvupdate", {"--update", "--no-restart"});
    ASSERT_TRUE(p.waitForStarted());
    QThread::msleep(ms);
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(10000);
    if (p.exitStatus() == QProcess::CrashExit) ++kills;
    afterKill(QString("killed after %1 ms").arg(ms));
  }

  Publish("core.zip");
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100);
    qputenv("QVUPDATE_CRASH_AT", QByteArray::number(n));
    const auto r = Run({"--update", "--no-restart"});
    qunsetenv("QVUPDATE_CRASH_AT");
    if (!r.crashed) {
      ASSERT_EQ(r.exitCode, 20) << r.err.constData();
      EXPECT_TRUE(IsNew());
      break;
    }
    ++kills;
    afterKill(QString("staging or commit, point %1").arg(n));
  }
  EXPECT_GE(kills, 110);
}

// A release whose first package is an application component (replaced by the restarter in
// the program folder, the application started again afterwards) and whose second package is
// the core package, intact or damaged.
class Components : public Unattended {
 protected:
  void SetUp() override {
    Unattended::SetUp();
    // The application that the restart starts: it records its arguments.
    fixture::writeFile(
        install + "/started.sh",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../started.part\"\n"
        "mv \"$(dirname \"$0\")/../started.part\" \"$(dirname \"$0\")/../started.out\"\n");
    ::chmod(QFile::encodeName(install + "/started.sh").constData(), 0755);
    fixture::writeFile(install + "/helper.dat", "old helper");
    nginx->writeFile("downloads/version8/helper.dat", "new helper, a component");
    QByteArray damaged = package;
    damaged[damaged.indexOf("DAMAGE-ME")] = 'X';
    nginx->writeFile("downloads/version8/damaged.zip", damaged);
  }

  void PublishWithComponent(const QString& corePackage) {
    const QByteArray inf =
        "[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe\n"
        "[application]\nappupdate=1\nappname={APP}\\started.sh\nappparam=--updated\n"
        "appcomps=helper.dat\nsilentrestart=1\n"
        "[files]\ncount=2\n"
        "[file1]\nurl=" +
        nginx->url("/downloads/version8/helper.dat").toUtf8() +
        "\ntargetdir={APP}\n"
        "[file2]\nurl=" +
        nginx->url("/downloads/version8/" + corePackage).toUtf8() + "\ntargetdir={TMP}\\Qvane\n";
    nginx->writeFile("downloads/version8/QVUpdate8.inf", inf);
  }

  QByteArray Helper() const { return fixture::readFile(install + "/helper.dat"); }
  // The restarter is written into the working folder before it is started; without it there,
  // no application can have been started by it.
  bool RestarterWritten() const { return QFileInfo::exists(work + "/wusetup.exe"); }
  QString StartedMark() const { return home + "/started.out"; }
};

TEST_F(Components, AFailedRunInstallsNoComponentAndStartsNothing) {
  struct Case {
    const char* package;
    const char* why;
  } cases[] = {
      {"damaged.zip", "problem extracting the download"},  // an entry's data is damaged
      {"missing.zip", "download problem"},                 // the server has no such package
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    PublishWithComponent(c.package);
    const auto r = Run({"--update"});
    EXPECT_EQ(r.exitCode, 1) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.err.contains(c.why)) << r.err.constData();
    EXPECT_TRUE(r.err.contains("nothing was changed"));
    EXPECT_EQ(Helper(), "old helper");
    EXPECT_FALSE(RestarterWritten());
    EXPECT_FALSE(QFileInfo::exists(StartedMark()));
    // The downloaded component does not wait for a later restart to place it.
    EXPECT_FALSE(QFileInfo::exists(work + "/helper.dat"));
    EXPECT_EQ(Snapshot(data), oldData);
  }
}

TEST_F(Components, TheComponentComesWithTheCommitAndTheRollback) {
  PublishWithComponent("core.zip");
  auto r = Run({"--update"});
  ASSERT_EQ(r.exitCode, 20) << r.out.constData() << r.err.constData();
  EXPECT_TRUE(r.out.contains("No problems. 7 files updated today")) << r.out.constData();
  EXPECT_EQ(Helper(), "new helper, a component");
  EXPECT_EQ(Snapshot(data), newData);
  // The restarter starts the application once the updater has ended.
  ASSERT_TRUE(fixture::waitUntil([&] { return QFileInfo::exists(StartedMark()); }, 20000));
  EXPECT_EQ(fixture::readFile(StartedMark()), "--updated\n");

  r = Run({"--rollback"});
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_EQ(Helper(), "old helper");
  EXPECT_EQ(Snapshot(data), oldData);
  EXPECT_EQ(fixture::readFile(install + "/Quorvane8.exe"), oldInstall["Quorvane8.exe"]);
}

TEST_F(Components, NoRestartStartsNoApplication) {
  PublishWithComponent("core.zip");
  const auto r = Run({"--update", "--no-restart"});
  ASSERT_EQ(r.exitCode, 20) << r.out.constData() << r.err.constData();
  EXPECT_EQ(Helper(), "new helper, a component");
  EXPECT_FALSE(RestarterWritten());
  EXPECT_FALSE(QFileInfo::exists(StartedMark()));
}

// A package whose entries are all passed over (settings files are never extracted) yields no
// file; the other packages of the release are still installed.
TEST_F(Unattended, APackageThatYieldsNoFileStopsNoOther) {
  const QString stage = home + "/cfgstage";
  QDir().mkpath(stage);
  fixture::writeFile(stage + "/qvupdate.ini", "[server]\nhost=elsewhere\n");
  fixture::runOk("zip", {"-q", "-X", home + "/cfg.zip", "qvupdate.ini"}, stage);
  nginx->writeFile("downloads/version8/cfg.zip", fixture::readFile(home + "/cfg.zip"));
  const QByteArray inf =
      "[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe\n"
      "[files]\ncount=2\n[file1]\nurl=" +
      nginx->url("/downloads/version8/cfg.zip").toUtf8() +
      "\ntargetdir={TMP}\\Qvane\n[file2]\nurl=" +
      nginx->url("/downloads/version8/core.zip").toUtf8() + "\ntargetdir={TMP}\\Qvane\n";
  nginx->writeFile("downloads/version8/QVUpdate8.inf", inf);
  const auto r = Run({"--update", "--no-restart"});
  EXPECT_EQ(r.exitCode, 20) << r.out.constData() << r.err.constData();
  EXPECT_TRUE(r.out.contains("No problems. 6 files updated today")) << r.out.constData();
  EXPECT_TRUE(IsNew());
  EXPECT_FALSE(QFileInfo::exists(install + "/qvupdate.ini"));
}

// A commit killed half way, then a settings-and-data folder that turned read-only (a read-only
// bind mount): the next start cannot put the old data files back, keeps the journal and says so,
// and refuses to update; once the folder is writable again, the next start restores the old set
// byte for byte.
TEST_F(Unattended, AnUndoThatFailsKeepsTheJournalAndTheNextStartFinishesIt) {
  const auto probe = fixture::run("mount", {"--bind", data, data}, {}, 10000);
  if (probe.exitCode != 0) {
    GTEST_SKIP() << "bind mounts are not allowed here: " << probe.err.constData();
  }
  fixture::run("umount", {data}, {}, 10000);

  // A kill after the first data file was replaced.
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100) << "no kill point leaves words.dat replaced";
    qputenv("QVUPDATE_CRASH_AT", QByteArray::number(n));
    const auto r = Run({"--update", "--no-restart"});
    qunsetenv("QVUPDATE_CRASH_AT");
    ASSERT_TRUE(r.crashed) << "the update ended before words.dat was replaced";
    if (fixture::readFile(data + "/words.dat") == newData["words.dat"] &&
        QFileInfo::exists(state + "/journal")) {
      break;
    }
    ASSERT_EQ(Run({"--check"}).exitCode, 10);
    ASSERT_TRUE(IsOld());
  }
  const Set mixedData = Snapshot(data);

  ASSERT_EQ(fixture::run("mount", {"--bind", data, data}, {}, 10000).exitCode, 0);
  ASSERT_EQ(fixture::run("mount", {"-o", "remount,bind,ro", data}, {}, 10000).exitCode, 0);
  auto r = Run({"--check"});
  EXPECT_TRUE(r.err.contains("could not be rolled back")) << r.err.constData();
  EXPECT_TRUE(r.err.contains("is kept and the next start tries again")) << r.err.constData();
  EXPECT_TRUE(QFileInfo::exists(state + "/journal"));
  // The program folder is back; the data folder is as the kill left it, backups and all.
  EXPECT_EQ(Snapshot(install), oldInstall);
  EXPECT_EQ(Snapshot(data), mixedData);
  r = Run({"--update", "--no-restart"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("could not be rolled back")) << r.err.constData();
  EXPECT_EQ(fixture::run("umount", {data}, {}, 10000).exitCode, 0);

  r = Run({"--check"});
  EXPECT_EQ(r.exitCode, 10) << r.err.constData();
  EXPECT_TRUE(r.out.contains("An interrupted update was rolled back.")) << r.out.constData();
  EXPECT_TRUE(IsOld());
  EXPECT_EQ(StrayFiles(), QStringList());
}

// Two installations of one user, with one temporary folder and one settings-and-data folder,
// updated at the same time against a slow server: neither run touches the other's downloads.
TEST_F(Unattended, TwoInstallationsOfOneUserUpdateAtOnce) {
  const QString second = home + "/second";
  QDir().mkpath(second);
  ASSERT_TRUE(QFile::copy(install + "/qvupdate", second + "/qvupdate"));
  ASSERT_TRUE(WritePeWithVersion(second + "/Quorvane8.exe", 8, 0, 0, 1));
  ::chmod(QFile::encodeName(second + "/Quorvane8.exe").constData(), 0755);
  Publish("slow/core.zip");

  QProcess a, b;
  for (auto [p, folder] : {std::pair{&a, install}, std::pair{&b, second}}) {
    p->setWorkingDirectory(folder);
    p->start(folder + "/qvupdate", {"--update", "--no-restart"});
  }
  for (QProcess* p : {&a, &b}) {
    ASSERT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitCode(), 20) << p->readAllStandardError().constData();
  }
  EXPECT_TRUE(IsNew());
  EXPECT_EQ(Snapshot(second), newInstall);
  EXPECT_EQ(StrayFiles(), QStringList());
  const QString secondWork = tmp + "/" + platform::installationName(second);
  EXPECT_NE(secondWork, work);
  EXPECT_EQ(fixture::readFile(secondWork + "/Qvane/core.zip"), package);
}

// The settings-and-data folder is shared by the installations of one user: a start of one
// removes its own left-over staged files there, never another's.
TEST_F(Unattended, RecoveryLeavesAnotherInstallationsStagedFiles) {
  const QString own = data + "/.qvs-" + platform::installationTag(install) + "abcdef";
  const QString other = data + "/.qvs-" + platform::installationTag(home + "/second") + "abcdef";
  fixture::writeFile(own, "left by a killed run");
  fixture::writeFile(other, "being staged by another installation");
  EXPECT_EQ(Run({"--check"}).exitCode, 10);
  EXPECT_FALSE(QFileInfo::exists(own));
  EXPECT_TRUE(QFileInfo::exists(other));
}

// The state folder on a small file system of its own: the copies of the replaced files (the
// rollback set) do not fit there, so the run is refused before anything is committed.
TEST_F(Unattended, AStateFolderWithoutRoomForTheRollbackSetIsRefused) {
  const QString stateRoot = home + "/state";
  QDir().mkpath(stateRoot);
  const auto tried = fixture::run(
      "mount", {"-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", stateRoot}, {}, 10000);
  if (tried.exitCode != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << tried.err.constData();
  }
  // An old thesaurus larger than the whole state file system.
  fixture::writeFile(data + "/thesaurus.dat", fixture::randomBytes(qsizetype{600} * 1024, 3));
  oldData = Snapshot(data);

  const auto r = Run({"--update", "--no-restart"});
  fixture::run("umount", {stateRoot}, {}, 10000);
  EXPECT_EQ(r.exitCode, 1) << r.out.constData();
  EXPECT_TRUE(r.err.contains(("not enough free space in " + state).toUtf8())) << r.err.constData();
  EXPECT_TRUE(r.err.contains("MB more are needed")) << r.err.constData();
  EXPECT_TRUE(IsOld());
}

// A small tmpfs as the program folder, the settings-and-data folder or the scratch folder.
TEST_F(Unattended, AFullDiskIsRefusedAndNamesTheFolder) {
  const QString probe = home + "/probe";
  QDir().mkpath(probe);
  const auto tried =
      fixture::run("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", probe}, {}, 10000);
  if (tried.exitCode != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << tried.err.constData();
  }
  fixture::run("umount", {probe}, {}, 10000);

  // A package whose main program alone is larger than the program folder's room.
  const QString big = home + "/big";
  QDir().mkpath(big);
  ASSERT_TRUE(WritePeWithVersion(big + "/Quorvane8.exe", 8, 0, 0, 2));
  QFile exe(big + "/Quorvane8.exe");
  ASSERT_TRUE(exe.open(QIODevice::Append));
  exe.write(QByteArray(qsizetype{1024} * 1024, '\0'));
  exe.close();
  fixture::runOk("zip", {"-q", "-X", "-0", home + "/big.zip", "Quorvane8.exe"}, big);
  nginx->writeFile("downloads/version8/big.zip", fixture::readFile(home + "/big.zip"));

  const qint64 binary = QFileInfo(install + "/qvupdate").size();
  struct Case {
    QString what;
    QString folder;
    qint64 size;  // bytes of the tmpfs
    QString package;
  };
  const std::vector<Case> cases = {
      {"program folder", install, binary + qint64{256} * 1024, "big.zip"},
      {"settings-and-data folder", data, qint64{128} * 1024, "core.zip"},
      {"scratch folder", home + "/scratch", qint64{256} * 1024, "core.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what.toStdString());
    // The folder's contents move onto the tmpfs mounted over it.
    QDir().mkpath(c.folder);
    const QString keep = home + "/keep";
    QDir().rename(c.folder, keep);
    QDir().mkpath(c.folder);
    ASSERT_EQ(fixture::run("mount",
                           {"-t", "tmpfs", "-o", QString("size=%1,mode=0700").arg(c.size), "tmpfs",
                            c.folder},
                           {}, 10000)
                  .exitCode,
              0);
    // Packages of the earlier cases are no part of the installation.
    QDir(keep + "/Qvane").removeRecursively();
    // A scratch folder holds nothing of worth; it starts empty.
    const bool scratch = c.folder == home + "/scratch";
    if (!scratch) fixture::run("cp", {"-a", keep + "/.", c.folder}, {}, 30000);
    // The test's own temporary files (nginx's among them) stay where they are.
    if (scratch) qputenv("TMPDIR", c.folder.toLocal8Bit());
    Publish(c.package,
            fixture::readFile(nginx->docRoot() + "/downloads/version8/" + c.package).size());

    const auto r = Run({"--update", "--no-restart"});
    qputenv("TMPDIR", tmp.toLocal8Bit());
    EXPECT_EQ(r.exitCode, 1) << r.out.constData();
    EXPECT_TRUE(r.err.contains(c.folder.toUtf8())) << r.err.constData();
    EXPECT_TRUE(r.err.contains("MB more are needed")) << r.err.constData();
    EXPECT_TRUE(IsOld());

    fixture::run("umount", {c.folder}, {}, 10000);
    QDir(c.folder).removeRecursively();
    QDir().rename(keep, c.folder);
  }
}

// A publisher pulls a bad build by signing the build before it with allowdowngrade=1: that
// release installs the lower build. Without the signature, or without allowdowngrade, a lower
// build is no update and nothing changes.
TEST_F(Unattended, ASignedReleaseThatAllowsADowngradeInstallsTheLowerBuild) {
  const QString stage = home + "/stage-lower";
  QDir().mkpath(stage);
  ASSERT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, 0, 0));
  fixture::writeFile(stage + "/words.dat", "words of build 8.0.0.0");
  fixture::runOk("zip", {"-q", "-X", home + "/lower.zip", "Quorvane8.exe", "words.dat"}, stage);
  const QByteArray lower = fixture::readFile(home + "/lower.zip");
  nginx->writeFile("downloads/version8/lower.zip", lower);
  const platform::SecretKey key = platform::generateKey();
  const qint64 now = QDateTime::currentSecsSinceEpoch();

  struct Case {
    const char* name;
    bool signedRelease;
    bool allowDowngrade;
    int exitCode;
    const char* says;
    bool installed;
  } cases[] = {
      {"unsigned, allowdowngrade=1", false, true, 0, "no update needed", false},
      {"signed, without allowdowngrade", true, false, 1, "older than the installed build", false},
      {"signed, allowdowngrade=1", true, true, 20, "No problems. 2 files updated today", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray control =
        "[update]\ndate=01/06/2024\nnewbuild=8.0.0.0\nlocalversion={APP}\\Quorvane8.exe\n" +
        QByteArray(c.allowDowngrade ? "allowdowngrade=1\n" : "") +
        "[files]\ncount=1\n[file1]\nurl=" + nginx->url("/downloads/version8/lower.zip").toUtf8() +
        "\ntargetdir={TMP}\\Qvane\nsha256=" + platform::sha256Hex(lower).toLatin1() + "\n";
    nginx->writeFile("downloads/version8/QVUpdate8.inf", control);
    const QByteArray comment = "timestamp:" + QByteArray::number(now) + "\tfile:QVUpdate8.inf";
    nginx->writeFile("downloads/version8/QVUpdate8.inf.minisig",
                     platform::signatureFile(platform::sign(control, key, comment, "release")));
    if (c.signedRelease) {
      qputenv("QVUPDATE_PUBLICKEY", platform::publicKeyLine(key.publicKey()).toLatin1());
    } else {
      qunsetenv("QVUPDATE_PUBLICKEY");
    }
    const auto r = Run({"--update", "--no-restart"});
    qunsetenv("QVUPDATE_PUBLICKEY");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out.constData() << r.err.constData();
    EXPECT_TRUE((r.out + r.err).contains(c.says)) << r.out.constData() << r.err.constData();
    if (c.installed) {
      EXPECT_EQ(fixture::readFile(install + "/Quorvane8.exe"),
                fixture::readFile(stage + "/Quorvane8.exe"));
      EXPECT_EQ(fixture::readFile(data + "/words.dat"), "words of build 8.0.0.0");
    } else {
      EXPECT_TRUE(IsOld());
    }
  }
}

// The server is busy (503, Retry-After: 3600): a scheduled check that met it keeps the time, the
// next scheduled check sends nothing before it, and a check that the user starts asks anyway.
TEST_F(Unattended, AScheduledCheckWaitsForTheRetryAfterAndTheUsersCheckDoesNot) {
  qvtest::NginxServer::Options o;
  o.ca = &ca;
  o.basicUser = kAccount;
  o.basicPassword = kPassword;
  o.extraConfig =
      "location = /downloads/version8/QVUpdate8.inf { add_header Retry-After 3600 always; "
      "return 503; }";
  qvtest::NginxServer busy(o);
  qputenv("QVUPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(busy.port()).toLocal8Bit());
  auto controlRequests = [&busy](size_t atLeast) {
    size_t n = 0;
    for (const auto& e : busy.accessLog(atLeast, atLeast ? 5000 : 300))
      if (e.uri.endsWith("/QVUpdate8.inf")) ++n;
    return n;
  };

  const auto first = Run({"--check", "--scheduled"});
  EXPECT_EQ(first.exitCode, 1) << first.out.constData();
  EXPECT_TRUE(first.err.contains("busy")) << first.err.constData();
  EXPECT_EQ(controlRequests(1), 1u);

  const auto held = Run({"--check", "--scheduled"});
  EXPECT_EQ(held.exitCode, 0) << held.err.constData();
  EXPECT_TRUE(held.out.contains("waits until")) << held.out.constData();
  EXPECT_EQ(controlRequests(0), 1u);  // nothing was sent

  const auto user = Run({"--check"});
  EXPECT_EQ(user.exitCode, 1);
  EXPECT_EQ(controlRequests(2), 2u);

  // A scheduled update waits as well.
  const auto update = Run({"--update", "--scheduled"});
  EXPECT_EQ(update.exitCode, 0) << update.err.constData();
  EXPECT_TRUE(update.out.contains("waits until")) << update.out.constData();
  EXPECT_EQ(controlRequests(0), 2u);
}

// The control file's server refuses connections; the mirror named in qvupdate.ini serves the
// release, and the run says so.
TEST_F(Unattended, AMirrorServesTheRunWhenTheServerRefusesConnections) {
  const int closed = [] {
    qvtest::NginxServer::Options none;
    none.tls = false;
    qvtest::NginxServer gone(none);
    return gone.port();
  }();
  qputenv("QVUPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(closed).toLocal8Bit());
  fixture::writeFile(install + "/qvupdate.ini",
                     "[server]\nmirror1=" + nginx->url("/downloads/version8/").toUtf8() + "\n");
  newInstall["qvupdate.ini"] = fixture::readFile(install + "/qvupdate.ini");
  const auto r = Run({"--update", "--no-restart"});
  EXPECT_EQ(r.exitCode, 20) << r.err.constData();
  EXPECT_TRUE(r.out.contains("served by the mirror " + nginx->url("/downloads/version8/").toUtf8()))
      << r.out.constData();
  EXPECT_TRUE(IsNew());
}

// In a German locale every sentence on the console is German, the engine's and the platform's
// included: a damaged package, too little room for the downloads and a refused release. Only
// technical detail (libzip's "CRC error", the codes) may stay as it comes.
TEST_F(Unattended, FailuresAreToldInTheUsersLanguage) {
  qputenv("LC_ALL", "de_DE.UTF-8");
  qputenv("LANG", "de_DE.UTF-8");
  qputenv("LANGUAGE", "de");
  struct RestoreLocale {
    ~RestoreLocale() {
      qunsetenv("LC_ALL");
      qunsetenv("LANGUAGE");
      qputenv("LANG", "C.UTF-8");
    }
  } restore;
  QByteArray damaged = package;
  damaged[damaged.indexOf("DAMAGE-ME")] = 'X';
  nginx->writeFile("downloads/version8/damaged.zip", damaged);
  const platform::SecretKey key = platform::generateKey();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // Signed, with a hash that the package does not have.
  auto publishRefused = [&] {
    const QByteArray control =
        "[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe\n"
        "[files]\ncount=1\n[file1]\nurl=" +
        nginx->url("/downloads/version8/core.zip").toUtf8() +
        "\ntargetdir={TMP}\\Qvane\nsha256=" + platform::sha256Hex("another package").toLatin1() +
        "\n";
    nginx->writeFile("downloads/version8/QVUpdate8.inf", control);
    const QByteArray comment = "timestamp:" + QByteArray::number(now) + "\tfile:QVUpdate8.inf";
    nginx->writeFile("downloads/version8/QVUpdate8.inf.minisig",
                     platform::signatureFile(platform::sign(control, key, comment, "release")));
    qputenv("QVUPDATE_PUBLICKEY", platform::publicKeyLine(key.publicKey()).toLatin1());
  };
  struct Case {
    const char* name;
    std::function<void()> publish;
    const char* german;
  } cases[] = {
      {"damaged package", [&] { Publish("damaged.zip"); },
       "Problem beim Entpacken des Downloads: Aus dem Archiv"},
      {"too little room for the downloads", [&] { Publish("core.zip", package.size()); },
       "ist nicht genug Platz frei"},
      {"refused release", publishRefused, "Die Aktualisierung wurde abgelehnt"},
  };
  const char* english[] = {"problem",      "cannot",     "Cannot",  "nothing was changed",
                           "the update",   "not enough", "refused", "stopped",
                           "differs from", "the archive"};
  // The downloads land in a folder too small for the package (where a tmpfs may be mounted).
  const QString small = home + "/small";
  QDir().mkpath(small);
  const bool mounted =
      fixture::run("mount", {"-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", small}, {}, 10000)
          .exitCode == 0;
  struct Unmount {
    bool mounted;
    QString folder;
    ~Unmount() {
      if (mounted) fixture::run("umount", {folder}, {}, 10000);
    }
  } unmount{mounted, small};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool room = QString(c.name).contains("room");
    if (room && !mounted) continue;  // mounting a tmpfs is not allowed here
    c.publish();
    if (room) qputenv("TMPDIR", small.toLocal8Bit());
    const auto r = Run({"--update", "--no-restart"});
    qputenv("TMPDIR", tmp.toLocal8Bit());
    qunsetenv("QVUPDATE_PUBLICKEY");
    EXPECT_EQ(r.exitCode, 1) << r.err.constData();
    EXPECT_TRUE(r.err.contains(c.german)) << r.err.constData();
    EXPECT_TRUE(r.err.contains("Es wurde nichts geändert")) << r.err.constData();
    for (const char* word : english)
      EXPECT_FALSE((r.out + r.err).contains(word)) << word << "\n" << r.err.constData();
    EXPECT_TRUE(IsOld());
  }
}

}  // namespace
