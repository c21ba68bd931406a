// The file pipeline of an update run, on a folder update: downloads land in the working
// folder and are then placed, left for the restarter, unpacked or patched by their kind.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "engine/QVDialogs.h"
#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"
#include "platform/signature.h"

namespace {

// Drives the download stage of an update run against local folders and checks where each file ends
// up, what is reported and whether a restart is still wanted. A test serves payloads into a
// "server" folder, queues them as entries of a folder update, opens the connection and then calls
// GetFileUpdates, in that order. The fixture points TMPDIR at "work", so downloads land there, and
// "app" beside it is the usual target. The dialogs double is installed globally for the length of
// a test; it supplies scripted answers and records the boxes and the progress window's calls.
class PipelineEngine : public qvtest::TRecordingEngine<> {
 public:
  PipelineEngine() {
    SetUpdateType(fileUpdate);
    // Silent is the default here, so most runs need no scripted answers; ConsentBeforeDownloads
    // switches to the prompting modes.
    SetUpdateUpdate(wuuSilent);
  }
  // Sets the engine's fields directly: the component list and the wish to close for a restart. A
  // failed download has to clear the second.
  void SetComponents(const QString& comps, bool close) {
    FAppComps = comps;
    FAppClose = close;
  }
  bool ComponentsIncluded() const { return FAppCompsIncluded; }
  // To be called before GetFileUpdates, which shows and hides the window around each download.
  void WithProgressWindow() {
    SetShowDownloadProgress(true);
    CreateProgressForm();
  }
  void WithoutProgressWindow() { FreeProgressForm(); }
  bool AppClose() const { return FAppClose; }
  // The entry is made by the engine's own list and must not be deleted by the test. The pointer is
  // returned so that a hash, the compressed mark or a local version can be added before the run.
  TFileDescription* Entry(const QString& url, const QString& target) {
    TFileDescription* d = FFileList->Add();
    d->SetURL(url);
    d->SetTargetDir(target);
    d->SetDescription("entry " + QFileInfo(url).fileName());
    return d;
  }
};

// Also keeps what the progress window was told.
class ScriptedDialogs : public qvtest::TScriptedDialogs {
 public:
  QStringList progress;
  void ShowProgress(const QString&) override { progress << "show"; }
  // How often progress is told depends on how the bytes are cut up, so a run of updates is kept as
  // one "update".
  void UpdateProgress(const QString&, int, int) override {
    if (progress.isEmpty() || progress.last() != "update") progress << "update";
  }
  void HideProgress() override { progress << "hide"; }
};

// Lays out one temporary folder with "work" and "server" in it. "app" is not made here: a test
// that needs it beforehand creates it, and the consent test relies on the placement creating it.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so nothing is written outside a
    // valid temporary folder.
    ASSERT_TRUE(dir.isValid());
    // The variables belong to the whole process and are not restored; every test of this fixture
    // sets them anew before it creates an engine.
    qputenv("TMPDIR", dir.filePath("work").toLocal8Bit());
    qputenv("HOME", dir.path().toLocal8Bit());
    QDir().mkpath(dir.filePath("work"));
    QDir().mkpath(dir.filePath("server"));
    QVSetDialogs(&dialogs);
  }
  // The dialogs object dies with the fixture, so the global pointer to it has to go first.
  void TearDown() override { QVSetDialogs(nullptr); }
  // Returns the full path, which serves directly as the entry's URL in a folder update. The file
  // is flushed and closed when f goes out of scope. EXPECT is used because ASSERT cannot stand in
  // a function that returns a value.
  QString Serve(const QString& name, const QByteArray& data = "payload") {
    QFile f(dir.filePath("server/" + name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return f.fileName();
  }
  QString Work(const QString& name) const { return dir.filePath("work/" + name); }
  // The final separator is part of the value: the tests append bare file names to it.
  QString Target() const { return dir.filePath("app") + "/"; }

  QTemporaryDir dir;
  ScriptedDialogs dialogs;
};

// Four entries end in four ways: placed, kept back as a component, failed, and left without a
// target. The failing one is third, so the fourth also shows that the run goes on after a failure.
TEST_F(PipelineTest, FilesArePlacedComponentsStayAndFailuresAreCounted) {
  PipelineEngine e;
  e.SetComponents("{APP}/myapp.exe;core.dll", true);
  e.Entry(Serve("words.dat", "new words"), Target());
  e.Entry(Serve("app.exe"), Target());                   // inside "myapp.exe": a component
  e.Entry(dir.filePath("server/absent.zip"), Target());  // fails
  e.Entry(Serve("loose.txt"), "");                       // no target: stays where it landed
  QStringList before;
  // The URL comes by reference, so the handler can redirect a download. The index counts from 1
  // here, while ActiveItem counts from 0: the last entry is 4 in this list and 3 at the end of the
  // test.
  e.SetOnBeforeFileDownload([&](TObject*, int idx, const QString& descr, QString& url) {
    before << QString("%1 %2").arg(idx).arg(descr);
    if (url.endsWith("words.dat")) url = dir.filePath("server/words.dat");
  });
  // An existing file in the target folder is replaced.
  QDir().mkpath(Target());
  QFile old(Target() + "words.dat");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();

  ASSERT_EQ(e.StartConnection(), 0);
  // One failure among the four is enough for -1, although the other three downloads succeeded.
  EXPECT_EQ(e.GetFileUpdates(), -1);
  EXPECT_EQ(fixture::readFile(Target() + "words.dat"), "new words");
  EXPECT_FALSE(QFileInfo::exists(Work("words.dat")));
  // The component stays in the working folder, where the restarter picks it up later, and must not
  // reach the target during the run.
  EXPECT_TRUE(QFileInfo::exists(Work("app.exe")));
  EXPECT_FALSE(QFileInfo::exists(Target() + "app.exe"));
  EXPECT_TRUE(e.ComponentsIncluded());
  ASSERT_TRUE(e.Find(962));
  EXPECT_TRUE(e.Find(962)->text.contains("app.exe"));
  ASSERT_EQ(e.Count(946), 1);
  EXPECT_EQ(e.Find(946)->status, 2);
  EXPECT_EQ(e.Find(946)->err, 9);
  EXPECT_FALSE(e.AppClose());  // a failed download means no restart
  EXPECT_TRUE(QFileInfo::exists(Work("loose.txt")));
  EXPECT_EQ(before, (QStringList{"1 entry words.dat", "2 entry app.exe", "3 entry absent.zip",
                                 "4 entry loose.txt"}));
  EXPECT_EQ(e.FileList()->ActiveItem(), 3);
}

// A download is checked against its SHA-256 as its bytes were written; a file that the download
// handler changed afterwards is checked as it stands.
TEST_F(PipelineTest, DownloadsAreCheckedByTheirHashAsWrittenOrAsChanged) {
  struct Case {
    const char* name;
    QByteArray rewrite;  // what the download handler writes over the file; empty: nothing
    QByteArray hashed;   // the bytes whose SHA-256 the entry gives
    bool placed;
  };
  const QByteArray served = "the package as served";
  const Case cases[] = {
      {"untouched, matching", {}, served, true},
      {"untouched, differing", {}, "another package", false},
      {"changed by the handler after a matching download", "changed!", served, false},
      {"changed by the handler into the released bytes", "the released bytes", "the released bytes",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty target; otherwise the words.dat placed by the first case
    // would still be there when the second expects none.
    QDir(Target()).removeRecursively();
    QDir().mkpath(Target());
    PipelineEngine e;
    e.Entry(Serve("words.dat", served), Target())->SetSHA256(platform::sha256Hex(c.hashed));
    // The handler runs between the download and the placement. In the third case the downloaded
    // bytes matched, but the file now holds "changed!" and is refused; in the fourth the served
    // bytes did not match, but the rewritten ones do, so the file is placed.
    e.SetOnFileDownloaded([&](TObject*, const QString& file) {
      if (!c.rewrite.isEmpty()) fixture::writeFile(file, c.rewrite);
    });
    ASSERT_EQ(e.StartConnection(), 0);
    EXPECT_EQ(e.GetFileUpdates(), c.placed ? 0 : -1);
    // 983 is reported exactly when the file is held back.
    EXPECT_EQ(e.Has(983), !c.placed);
    EXPECT_EQ(QFileInfo::exists(Target() + "words.dat"), c.placed);
    if (c.placed) {
      EXPECT_EQ(fixture::readFile(Target() + "words.dat"), c.hashed);
    }
  }
}

// Gives the permission bits alone. On failure it returns 07777, which no masked mode can equal
// because the mask ends at 0777, so a missing file fails the comparison.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 07777;
}

// The umask is fixed so that a new program's mode is predictable: 0777 without 022 is 0755.
TEST_F(PipelineTest, PlacementNeverLosesTheOldOrTheNewFile) {
  ::umask(022);
  PipelineEngine e;
  QDir().mkpath(Target());
  // An old program keeps its execute bit; a new one gets one; scratch files are 0600.
  QFile old(Target() + "tool.exe");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old tool");
  old.close();
  // 0750 differs from both the 0755 of a new program and the 0600 of a scratch file, so finding it
  // afterwards proves that the mode was taken over from the replaced file.
  ASSERT_EQ(::chmod(QFile::encodeName(old.fileName()).constData(), 0750), 0);
  e.Entry(Serve("tool.exe", "new tool"), Target());
  e.Entry(Serve("fresh.exe", "fresh"), Target());
  // The download folder itself, spelled another way: the file is already where it belongs.
  e.Entry(Serve("same.dat", "same"), dir.filePath("work/./"));
  // A folder in the target's place cannot be replaced: the run fails, nothing is lost.
  QDir().mkpath(Target() + "busy.dat/inner");
  e.Entry(Serve("busy.dat", "new busy"), Target());

  ASSERT_EQ(e.StartConnection(), 0);
  EXPECT_EQ(e.GetFileUpdates(), -1);
  EXPECT_EQ(fixture::readFile(Target() + "tool.exe"), "new tool");
  EXPECT_EQ(ModeOf(Target() + "tool.exe"), 0750u);
  EXPECT_EQ(ModeOf(Target() + "fresh.exe"), 0755u);
  EXPECT_EQ(fixture::readFile(Work("same.dat")), "same");
  // After the failed placement the download is still complete in the working folder.
  EXPECT_EQ(fixture::readFile(Work("busy.dat")), "new busy");
  EXPECT_TRUE(QFileInfo(Target() + "busy.dat/inner").isDir());
  // Only busy.dat fails to be placed, so this is reported once.
  EXPECT_EQ(e.Count(973), 1);
  EXPECT_EQ(e.Count(946), 0);  // every download itself succeeded
  EXPECT_FALSE(e.AppClose());
}

// The current folder holds a file with the same bare name as the download. A step that looked the
// name up relative to the current folder would touch that file instead of the one in the working
// folder.
TEST_F(PipelineTest, CompressedStepLeavesAnUnrelatedFileOfTheSameNameAlone) {
  const QString here = dir.filePath("cwd");
  QDir().mkpath(here);
  // The current folder is shared by the whole process, so it is kept and put back before the
  // temporary folder is removed.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(here));
  QFile mine(here + "/notes.txt");
  ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
  mine.write("someone's notes");
  mine.close();

  PipelineEngine e;
  e.SetExtractCAB(true);
  // Marked compressed but without the cabinet extension, and without a target: the file is neither
  // unpacked nor moved, and the run still counts as a success.
  e.Entry(Serve("notes.txt", "downloaded"), "")->SetCompressed(true);
  ASSERT_EQ(e.StartConnection(), 0);
  EXPECT_EQ(e.GetFileUpdates(), 0);
  QDir::setCurrent(before);
  EXPECT_EQ(fixture::readFile(here + "/notes.txt"), "someone's notes");
  EXPECT_EQ(fixture::readFile(Work("notes.txt")), "downloaded");
}

TEST_F(PipelineTest, ConsentBeforeDownloads) {
  {
    PipelineEngine e;
    e.SetUpdateUpdate(wuuPromptOnce);
    e.Entry(Serve("a.dat"), Target());
    e.Entry(Serve("b.dat"), Target());
    // One answer is scripted for two files, because this mode asks once for the whole set. A
    // refusal is not a failure, so the result is 0.
    dialogs.answers = {TQVDialogs::Answer::No};
    ASSERT_EQ(e.StartConnection(), 0);
    EXPECT_EQ(e.GetFileUpdates(), 0);
    EXPECT_FALSE(QFileInfo::exists(Target() + "a.dat"));
    EXPECT_EQ(e.Count(915), 0);
  }
  {
    PipelineEngine e;
    e.SetUpdateUpdate(wuuPromptAll);
    e.Entry(Serve("a.dat"), Target());
    e.Entry(Serve("b.dat"), Target());
    // The box of the first block is removed so that the count below covers this run alone.
    dialogs.boxes.clear();
    // The answers are used in order, one per file: No for a.dat, Yes for b.dat.
    dialogs.answers = {TQVDialogs::Answer::No, TQVDialogs::Answer::Yes};
    ASSERT_EQ(e.StartConnection(), 0);
    EXPECT_EQ(e.GetFileUpdates(), 0);
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(Target() + "a.dat"));
    EXPECT_TRUE(QFileInfo::exists(Target() + "b.dat"));
  }
}

// The pipeline's cabinet rule: the extension ".CAB" in any letter case, and only for an entry
// marked compressed. A folder copy and a download tell cabinets by other rules, on purpose
// (test_transport's CabinetName tests).
TEST_F(PipelineTest, CabinetNameIsTheExtensionCabOfACompressedEntry) {
  const QString stage = dir.filePath("stage");
  QDir().mkpath(stage + "/sub");
  QFile a(stage + "/sub/inner.txt");
  ASSERT_TRUE(a.open(QIODevice::WriteOnly));
  a.write("from the cabinet");
  a.close();
  // gcab runs inside the stage folder, so the name is stored as sub/inner.txt and the subfolder
  // reappears below the target. The mixed case of "Cab" tests the rule on letter case.
  ASSERT_EQ(fixture::runOk("gcab", {"-c", dir.filePath("server/pack.Cab"), "sub/inner.txt"}, stage)
                .exitCode,
            0);
  Serve("bad.cab", "not a cabinet");

  PipelineEngine e;
  e.SetExtractCAB(true);
  e.Entry(dir.filePath("server/pack.Cab"), Target())->SetCompressed(true);
  e.Entry(dir.filePath("server/bad.cab"), Target())->SetCompressed(true);
  e.Entry(Serve("plain.cab", "never moved"), Target());  // not marked compressed
  QDir().mkpath(Target());
  ASSERT_EQ(e.StartConnection(), 0);
  // A cabinet that cannot be unpacked is reported and kept, but does not turn the result into -1.
  EXPECT_EQ(e.GetFileUpdates(), 0);
  EXPECT_EQ(fixture::readFile(Target() + "sub/inner.txt"), "from the cabinet");
  // A cabinet is removed once it has been unpacked.
  EXPECT_FALSE(QFileInfo::exists(Work("pack.Cab")));
  ASSERT_EQ(e.Count(947), 1);
  EXPECT_EQ(e.Find(947)->status, 8);
  EXPECT_TRUE(QFileInfo::exists(Work("bad.cab")));
  EXPECT_TRUE(QFileInfo::exists(Work("plain.cab")));
  EXPECT_FALSE(QFileInfo::exists(Target() + "plain.cab"));
}

// The command is judged by its reported text, so the test does not depend on a patch being
// applied. Two patches are queued, but only the one with a local file leads to a command.
TEST_F(PipelineTest, PatchCommandLines) {
  for (const bool logging : {false, true}) {
    PipelineEngine e;
    e.SetApplyPatch(true);
    e.SetLogging(logging);
    e.SetLogFileName(dir.filePath("engine.log"));
    TFileDescription* d = e.Entry(Serve("fix.pat"), Target());
    d->SetLocalVersion("/opt/q/core.dll");
    e.Entry(Serve("nolocal.pat"), Target());  // no file to patch: left alone
    ASSERT_EQ(e.StartConnection(), 0);
    EXPECT_EQ(e.GetFileUpdates(), 0);
    ASSERT_EQ(e.Count(18), 1);
    const auto exec = e.Find(18);
    EXPECT_EQ(exec->status, 18);
    // Logging adds the -v switch and a redirection that follows the file name without a space. The
    // redirection names WUPDATE.LOG, not the engine.log set above.
    EXPECT_EQ(exec->text, logging ? "Exec: patcher.exe -v fix.pat /opt/q/core.dll>> WUPDATE.LOG"
                                  : "Exec: patcher.exe fix.pat /opt/q/core.dll");
    EXPECT_TRUE(QFileInfo::exists(Work("nolocal.pat")));
  }
}

TEST_F(PipelineTest, ProgressWindowShowsForEachDownload) {
  PipelineEngine e;
  e.Entry(Serve("a.dat", QByteArray(70000, 'a')), Target());
  e.Entry(dir.filePath("server/absent.dat"), Target());
  e.WithProgressWindow();
  EXPECT_TRUE(dialogs.progress.isEmpty());  // created hidden
  ASSERT_EQ(e.StartConnection(), 0);
  e.GetFileUpdates();
  e.WithoutProgressWindow();
  // The absent file still gets its show and hide, but no update between them because no bytes
  // arrived.
  EXPECT_EQ(dialogs.progress, (QStringList{"show", "update", "hide", "show", "hide"}));
}

// An empty path counts as done. Backslashes separate folders as slashes do, and a final one adds
// no further level.
TEST(FolderChain, CreatesParentsAndAcceptsTheTrivial) {
  QTemporaryDir dir;
  EXPECT_TRUE(TQV_WebUpdater::CreateFolderChain(""));
  EXPECT_TRUE(TQV_WebUpdater::CreateFolderChain(dir.filePath("a\\b\\c\\")));
  EXPECT_TRUE(QFileInfo(dir.filePath("a/b/c")).isDir());
  QFile f(dir.filePath("file"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // A plain file in the middle of the chain cannot become a folder, so the call gives false.
  EXPECT_FALSE(TQV_WebUpdater::CreateFolderChain(dir.filePath("file/below")));
}

}  // namespace
