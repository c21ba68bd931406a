// The update transaction: staged set, journal, backups, rollback, recovery after a kill at every
// step of a commit, stray files, free space and the lock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/fixture_util.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/transaction.h"

namespace {

using platform::Transaction;
using Set = QMap<QString, QByteArray>;

// Everything below root, file by file, with its bytes.
Set Snapshot(const QString& root) {
  Set s;
  for (const QString& f : fixture::listFiles(root)) s[f] = fixture::readFile(root + "/" + f);
  return s;
}

int ModeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir.file("app");
    data = dir.file("data");
    state = dir.file("state/inst");
    QDir().mkpath(app);
    QDir().mkpath(data);
    fixture::writeFile(app + "/Quorvane8.exe", "old program");
    ::chmod(QFile::encodeName(app + "/Quorvane8.exe").constData(), 0755);
    fixture::writeFile(data + "/words.dat", "old words");
    fixture::writeFile(data + "/keep.txt", "untouched");
    oldApp = Snapshot(app);
    oldData = Snapshot(data);
    newApp = oldApp;
    newApp["Quorvane8.exe"] = "new program, longer";
    newData = oldData;
    newData["words.dat"] = "new words";
    newData["thesaurus.dat"] = "a new file";
  }

  // Stages the new release: two replaced files and one new one.
  void StageNewRelease(Transaction& t) {
    for (const auto& [target, bytes] :
         {std::pair{app + "/Quorvane8.exe", newApp["Quorvane8.exe"]},
          std::pair{data + "/words.dat", newData["words.dat"]},
          std::pair{data + "/thesaurus.dat", newData["thesaurus.dat"]}}) {
      platform::StagedFile* f = t.stage(target, platform::FileKind::data, bytes.size());
      ASSERT_NE(f, nullptr) << platform::lastFailure().TechnicalText.toStdString();
      ASSERT_TRUE(f->write(bytes));
    }
  }

  bool IsOld() const { return Snapshot(app) == oldApp && Snapshot(data) == oldData; }
  bool IsNew() const { return Snapshot(app) == newApp && Snapshot(data) == newData; }

  fixture::TempDir dir;
  QString app, data, state;
  Set oldApp, oldData, newApp, newData;
};

TEST_F(TransactionTest, CommitReplacesTheSetKeepsModesAndRollbackRestoresIt) {
  {
    Transaction t(state);
    StageNewRelease(t);
    // Before the commit the targets are untouched.
    EXPECT_EQ(fixture::readFile(app + "/Quorvane8.exe"), "old program");
    EXPECT_FALSE(QFileInfo::exists(data + "/thesaurus.dat"));
    ASSERT_TRUE(t.commit()) << t.failure().TechnicalText.toStdString();
  }
  EXPECT_TRUE(IsNew());
  EXPECT_EQ(ModeOf(app + "/Quorvane8.exe"), 0755);
  EXPECT_TRUE(Transaction::hasPrevious(state));
  EXPECT_TRUE(QFileInfo::exists(state + "/previous/manifest"));
  EXPECT_FALSE(QFileInfo::exists(state + "/journal"));

  TQVFailure error;
  ASSERT_TRUE(Transaction::rollback(state, &error)) << error.TechnicalText.toStdString();
  EXPECT_TRUE(IsOld());
  EXPECT_EQ(ModeOf(app + "/Quorvane8.exe"), 0755);
  // One level: the set is used up.
  EXPECT_FALSE(Transaction::hasPrevious(state));
  EXPECT_FALSE(Transaction::rollback(state, &error));
  EXPECT_TRUE(error.TechnicalText.contains("nothing to roll back"));
}

TEST_F(TransactionTest, ARefusedFileLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Transaction&)> spoil;
  };
  const std::vector<Case> cases = {
      {"announced length differs",
       [&](Transaction& t) {
         t.stage(data + "/extra.txt", platform::FileKind::data, 100)->write(QByteArray("short"));
       }},
      {"verifier refuses",
       [&](Transaction& t) {
         t.setVerifier([](const QString& target, const QString&) {
           return target.endsWith("words.dat") ? QString("hash differs") : QString();
         });
       }},
      {"a folder in a target's place",
       [&](Transaction& t) {
         // The folder appears after the file was staged.
         t.stage(data + "/folder.txt");
         QDir().mkpath(data + "/folder.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Transaction t(state);
      StageNewRelease(t);
      c.spoil(t);
      EXPECT_FALSE(t.commit());
      EXPECT_TRUE(t.failure().IsFailure());
    }
    QDir(data + "/folder.txt").removeRecursively();
    EXPECT_TRUE(IsOld());
    EXPECT_FALSE(QFileInfo::exists(state + "/journal"));
  }
}

TEST_F(TransactionTest, ACancelAtAnyStepOfTheCommitRollsBack) {
  // The commit asks before the flush, after it and before each target.
  for (int allowed = 0; allowed < 5; ++allowed) {
    SCOPED_TRACE(allowed);
    int asked = 0;
    {
      Transaction t(state);
      StageNewRelease(t);
      EXPECT_FALSE(t.commit([&] { return asked++ >= allowed; }));
      EXPECT_TRUE(t.wasCancelled());
      EXPECT_EQ(t.failure().Kind, TQVFailureKind::Cancelled);
    }
    EXPECT_TRUE(IsOld());
  }
}

TEST_F(TransactionTest, AKillAtEveryStepIsFinishedOrUndoneByRecovery) {
  // An earlier update's rollback set must survive a killed commit that does not finish.
  int points = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      platform::setCrashPoint(n);
      Transaction t(state);
      StageNewRelease(t);
      _exit(t.commit() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!killed) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const auto report = Transaction::recover(state, {app, data});
    EXPECT_FALSE(report.failure.IsFailure());
    EXPECT_FALSE(QFileInfo::exists(state + "/journal"));
    const bool isOld = IsOld(), isNew = IsNew();
    EXPECT_TRUE(isOld || isNew) << "neither set after a kill at point " << n;
    if (isNew) {
      // Whatever the kill, a finished update can be rolled back to the old set.
      TQVFailure error;
      EXPECT_TRUE(Transaction::rollback(state, &error)) << error.TechnicalText.toStdString();
      EXPECT_TRUE(IsOld());
    }
    if (!killed) break;
    ++points;
  }
  // Flush, journal, two backups, three renames, the point of no return, the rollback set.
  EXPECT_GE(points, 8);
}

TEST_F(TransactionTest, RecoveryRemovesOnlyStrayFilesOfEarlierRuns) {
  const QStringList stray = {".qvs-abcdefghijkl", ".qvb-abcdefghijkl", ".qvzip-0000abcd.part",
                             ".qvmoveAbC123", "WUPDa1B2c3"};
  for (const QString& name : stray) fixture::writeFile(app + "/" + name, "x");
  ::symlink("/etc/passwd", QFile::encodeName(data + "/.qvs-link00000000").constData());
  const QStringList kept = {"WUPDATE.INI", "WUPDATE.LOG", "WUPD.txt", ".qvupdate-notes"};
  for (const QString& name : kept) fixture::writeFile(app + "/" + name, "mine");
  QDir().mkpath(app + "/.qvs-folder000000");

  const auto report = Transaction::recover(state, {app, data});
  EXPECT_EQ(report.removed.size(), stray.size() + 1);
  for (const QString& name : kept) {
    EXPECT_TRUE(QFileInfo::exists(app + "/" + name)) << name.toStdString();
  }
  EXPECT_TRUE(QFileInfo(app + "/.qvs-folder000000").isDir());
  for (const QString& name : stray) EXPECT_FALSE(QFileInfo::exists(app + "/" + name));
  EXPECT_TRUE(QFileInfo::exists("/etc/passwd"));
}

// A kill half way through the commit, then an old file that cannot be put back (a folder in its
// place makes the rename fail): the journal stays with the backups it names, nothing is swept,
// no commit can start, and once the obstacle is gone the next recovery restores the old set.
TEST_F(TransactionTest, AFailedUndoKeepsTheJournalAndTheNextRecoveryFinishesIt) {
  bool mixed = false;
  for (int n = 1; !mixed; ++n) {
    ASSERT_LT(n, 30) << "no kill point leaves words.dat replaced";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      platform::setCrashPoint(n);
      Transaction t(state);
      StageNewRelease(t);
      _exit(t.commit() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the commit ended before words.dat was replaced";
    mixed = fixture::readFile(data + "/words.dat") == "new words" &&
            QFileInfo::exists(state + "/journal");
    if (!mixed) {
      ASSERT_FALSE(Transaction::recover(state, {app, data}).failure.IsFailure());
    }
  }
  // The old words.dat has nowhere to go back to.
  ASSERT_TRUE(QFile::remove(data + "/words.dat"));
  QDir().mkpath(data + "/words.dat/inside");
  const QStringList backups = QDir(data).entryList({".qvb-*"}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(backups.size(), 1);

  auto report = Transaction::recover(state, {app, data});
  EXPECT_FALSE(report.rolledBack);
  EXPECT_TRUE(report.failure.TechnicalText.contains("could not be rolled back"))
      << report.failure.TechnicalText.toStdString();
  EXPECT_TRUE(report.failure.TechnicalText.contains("words.dat"))
      << report.failure.TechnicalText.toStdString();
  EXPECT_TRUE(QFileInfo::exists(state + "/journal"));
  EXPECT_EQ(QDir(data).entryList({".qvb-*"}, QDir::Files | QDir::Hidden), backups);
  EXPECT_TRUE(report.removed.isEmpty());
  // What could be put back is back.
  EXPECT_EQ(fixture::readFile(app + "/Quorvane8.exe"), "old program");
  {
    Transaction t(state);
    t.stage(data + "/keep.txt")->write(QByteArray("changed"));
    EXPECT_FALSE(t.commit());
    EXPECT_TRUE(t.failure().TechnicalText.contains("not finished"))
        << t.failure().TechnicalText.toStdString();
  }
  EXPECT_EQ(fixture::readFile(data + "/keep.txt"), "untouched");

  QDir(data + "/words.dat").removeRecursively();
  report = Transaction::recover(state, {app, data});
  EXPECT_FALSE(report.failure.IsFailure()) << report.failure.TechnicalText.toStdString();
  EXPECT_TRUE(report.rolledBack);
  EXPECT_FALSE(QFileInfo::exists(state + "/journal"));
  EXPECT_TRUE(IsOld());
}

// The same inside one process: a rename of the undo that fails keeps the journal, and the commit
// says so.
TEST_F(TransactionTest, ACommitWhoseUndoFailsKeepsTheJournal) {
  Transaction t(state);
  StageNewRelease(t);
  int asked = 0;
  // Cancelled before the last target: the two before it are put back, and one of them cannot be.
  EXPECT_FALSE(t.commit([&] {
    if (++asked == 5) {
      QFile::remove(data + "/words.dat");
      QDir().mkpath(data + "/words.dat/inside");
      return true;
    }
    return false;
  }));
  EXPECT_TRUE(t.failure().TechnicalText.contains("the next start finishes the rollback"))
      << t.failure().TechnicalText.toStdString();
  EXPECT_TRUE(QFileInfo::exists(state + "/journal"));
  QDir(data + "/words.dat").removeRecursively();
  EXPECT_TRUE(Transaction::recover(state, {app, data}).rolledBack);
  EXPECT_TRUE(IsOld());
}

TEST_F(TransactionTest, RecoveryRemovesAKilledRunsDownloadsAndHalfWrittenStateFiles) {
  const QString work = dir.file("work");
  const QString elsewhere = dir.file("elsewhere");
  QDir().mkpath(work + "/Qvane");
  QDir().mkpath(elsewhere);
  QDir().mkpath(state);
  for (const QString& f : {work + "/core.zip", work + "/Qvane/core.zip", elsewhere + "/core.zip",
                           work + "/other.zip", state + "/.qvs-abcdefghijkl", state + "/lock"}) {
    fixture::writeFile(f, "x");
  }
  ASSERT_TRUE(Transaction::noteDownloads(state, {work + "/core.zip", work + "/Qvane/core.zip"}));
  ASSERT_TRUE(Transaction::noteDownloads(state, {elsewhere + "/core.zip"}));

  const auto report = Transaction::recover(state, {app, data, work, work + "/Qvane"});
  EXPECT_FALSE(report.failure.IsFailure()) << report.failure.TechnicalText.toStdString();
  EXPECT_FALSE(QFileInfo::exists(work + "/core.zip"));
  EXPECT_FALSE(QFileInfo::exists(work + "/Qvane/core.zip"));
  EXPECT_FALSE(QFileInfo::exists(state + "/.qvs-abcdefghijkl"));
  // Only the record's files, and only in the folders given.
  EXPECT_TRUE(QFileInfo::exists(work + "/other.zip"));
  EXPECT_TRUE(QFileInfo::exists(elsewhere + "/core.zip"));
  EXPECT_TRUE(QFileInfo::exists(state + "/lock"));
  EXPECT_FALSE(QFileInfo::exists(state + "/downloads"));

  // A run that ended forgets its record: its downloads stay.
  fixture::writeFile(work + "/core.zip", "x");
  ASSERT_TRUE(Transaction::noteDownloads(state, {work + "/core.zip"}));
  ASSERT_TRUE(Transaction::forgetDownloads(state));
  Transaction::recover(state, {work});
  EXPECT_TRUE(QFileInfo::exists(work + "/core.zip"));
}

// Where two installations share a folder, a recovery removes only the staged files and backups
// that carry its own program's tag; without a tag, any.
TEST_F(TransactionTest, RecoveryLeavesTheStagedFilesOfAnotherInstallation) {
  platform::setStagingTag("aaaaaa");
  platform::StagedFile staged(data + "/words.dat");
  ASSERT_TRUE(staged.ok());
  EXPECT_TRUE(QFileInfo(staged.path()).fileName().startsWith(".qvs-aaaaaa"));
  const QString mine = staged.release();
  const QString myBackup = data + "/.qvb-aaaaaa0123456789ab";
  const QStringList others = {data + "/.qvs-bbbbbb123456", data + "/.qvb-bbbbbb0123456789ab"};
  for (const QString& f : QStringList{myBackup} + others) fixture::writeFile(f, "x");

  auto report = Transaction::recover(state, {app, data});
  EXPECT_FALSE(QFileInfo::exists(mine));
  EXPECT_FALSE(QFileInfo::exists(myBackup));
  for (const QString& f : others) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();

  platform::setStagingTag({});
  report = Transaction::recover(state, {app, data});
  for (const QString& f : others) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
}

TEST_F(TransactionTest, ALinkAtATargetIsReplacedNeverWrittenThrough) {
  const QString outside = dir.file("outside.txt");
  fixture::writeFile(outside, "not ours");
  ::symlink(QFile::encodeName(outside).constData(),
            QFile::encodeName(data + "/link.txt").constData());
  {
    Transaction t(state);
    t.stage(data + "/link.txt")->write(QByteArray("new"));
    ASSERT_TRUE(t.commit()) << t.failure().TechnicalText.toStdString();
  }
  EXPECT_EQ(fixture::readFile(outside), "not ours");
  EXPECT_FALSE(QFileInfo(data + "/link.txt").isSymLink());
  EXPECT_EQ(fixture::readFile(data + "/link.txt"), "new");
  // The rollback puts the link itself back.
  TQVFailure error;
  ASSERT_TRUE(Transaction::rollback(state, &error)) << error.TechnicalText.toStdString();
  EXPECT_TRUE(QFileInfo(data + "/link.txt").isSymLink());
  EXPECT_EQ(fixture::readFile(outside), "not ours");
}

TEST_F(TransactionTest, AStagedDownloadMovesInWithTheTargetsMode) {
  const QString download = app + "/WUPDq1w2e3";
  fixture::writeFile(download, "downloaded program");
  ::chmod(QFile::encodeName(download).constData(), 0600);
  {
    Transaction t(state);
    ASSERT_TRUE(t.stageFile(download, app + "/Quorvane8.exe", platform::FileKind::program, 18));
    EXPECT_FALSE(QFileInfo::exists(download));
    ASSERT_TRUE(t.commit()) << t.failure().TechnicalText.toStdString();
  }
  EXPECT_EQ(fixture::readFile(app + "/Quorvane8.exe"), "downloaded program");
  EXPECT_EQ(ModeOf(app + "/Quorvane8.exe"), 0755);
}

TEST_F(TransactionTest, ANewUpdateReplacesTheRollbackSet) {
  for (const QByteArray& version : {QByteArray("v2"), QByteArray("v3")}) {
    Transaction t(state);
    t.stage(app + "/Quorvane8.exe")->write(version);
    ASSERT_TRUE(t.commit());
  }
  ASSERT_TRUE(Transaction::rollback(state, nullptr));
  EXPECT_EQ(fixture::readFile(app + "/Quorvane8.exe"), "v2");
}

TEST(FreeSpace, AShortfallNamesTheFolderAndTheMegabytesMissing) {
  fixture::TempDir dir;
  EXPECT_FALSE(platform::checkFreeSpace({{dir.path(), 1}}).IsFailure());
  const auto free = platform::freeSpace(dir.path());
  ASSERT_TRUE(free);
  // Two folders of one file system add up; a missing folder counts by its parent.
  const std::uint64_t half = *free / 2 + (50u << 20);
  const TQVFailure shortfall =
      platform::checkFreeSpace({{dir.path(), half}, {dir.file("not/yet/there"), half}});
  EXPECT_EQ(shortfall.Kind, TQVFailureKind::NotInstalled);
  EXPECT_NEAR(static_cast<double>(shortfall.BytesMissing), 100.0 * (1 << 20), 2.0 * (1 << 20));
  const QString text = shortfall.Subject;
  EXPECT_TRUE(text.startsWith("not enough free space in " + dir.path() + ": "))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(" MB more are needed"));
  const int mb = text.section(": ", 1).section(' ', 0, 0).toInt();
  EXPECT_NEAR(mb, 100, 2);
}

TEST(StateFolder, OnePerInstallationUnderXdgStateHomeAndLocked) {
  fixture::TempDir dir;
  qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());
  const QString a = platform::installationStateFolder("/opt/suite/");
  EXPECT_TRUE(a.startsWith(dir.path() + "/qvupdate/suite-"));
  EXPECT_EQ(a, platform::installationStateFolder("/opt/suite"));
  EXPECT_NE(a, platform::installationStateFolder("/srv/suite"));
  qputenv("XDG_STATE_HOME", "relative/ignored");
  EXPECT_EQ(platform::stateRoot(), QDir::homePath() + "/.local/state/qvupdate");
  qunsetenv("XDG_STATE_HOME");

  const QString folder = dir.file("state/one");
  platform::StateLock first(folder);
  ASSERT_TRUE(first.held());
  EXPECT_EQ(ModeOf(folder), 0700);
  {
    platform::StateLock second(folder);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.busy());
  }
}

// The lock is a file in the state folder; removing the folder must not let a second process in.
TEST(StateFolder, TheLockHoldsAfterItsFolderIsRemoved) {
  fixture::TempDir dir;
  const QString folder = dir.file("state/one");
  platform::StateLock first(folder);
  ASSERT_TRUE(first.held());
  ASSERT_TRUE(QDir(folder).removeRecursively());
  EXPECT_TRUE(first.verify());
  {
    platform::StateLock second(folder);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.busy());
  }
  // Removed again, and another process takes the new lock first: the holder sees that it lost.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  platform::StateLock third(folder);
  ASSERT_TRUE(third.held());
  EXPECT_FALSE(first.verify());
  EXPECT_TRUE(first.busy());
  EXPECT_TRUE(third.verify());
}

}  // namespace
