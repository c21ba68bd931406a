// Updates as transactions: every file of a run is staged beside its target first, and only when
// the whole set is staged and checked are the targets replaced, with a journal that lets the next
// start finish or undo a run that was killed half way.
//
// The state folder of an installation ($XDG_STATE_HOME/qvupdate/<installation>/, else
// ~/.local/state/qvupdate/<installation>/, mode 0700) holds:
//   lock       held (flock) by the process that updates or recovers the installation;
//   journal    while a commit runs: the targets, their staged files and their backups;
//   previous/  the files that the last update replaced (one level), for rollback().
//
// Commit, in this order:
//   1. every staged file is finished and checked (its length as announced, the verifier);
//   2. all staged files are flushed to the disk together, then their folders (one batch);
//   3. the journal is written and flushed: from here on a kill is undone by recover();
//   4. for each target: the old file is linked to a hidden backup beside it (".qvb-..."), then
//      the staged file is renamed over the target, so the target's name never goes missing;
//   5. the folders are flushed, the journal is marked finished: from here on the update stands;
//   6. the backups move into previous/ (the rollback set) and the journal is removed.
// Every flush is checked; a failed one before step 5 fails the commit. A failure or a cancel
// before step 5 puts every target touched back as it was and removes every staged file; the last
// error then says what failed. When putting back fails too (a folder that turned read-only), the
// journal stays in the state folder and the error says so: recover() at the next start finishes
// the rollback, and no commit starts while a journal stands.
//
// Threads: a Transaction is used by one thread. Files and folders are the caller's: nothing here
// decides whether a target is allowed; callers confine targets to the installation's folders.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/files.h"

namespace platform {

namespace txn {
struct Journal;
}

// The first characters of a backup's name beside its target.
inline constexpr char kBackupFilePrefix[] = ".qvb-";

// $XDG_STATE_HOME/qvupdate when XDG_STATE_HOME is set to an absolute path, else
// ~/.local/state/qvupdate. Not created.
QString stateRoot();
// The name of the installation in programFolder: the folder's last part (plain characters
// only) and a hash of its absolute path, so two installations never share one.
QString installationName(const QString& programFolder);
// The installation's tag for setStagingTag (platform/files.h): 6 letters and digits of the hash
// in installationName(programFolder).
QString installationTag(const QString& programFolder);
// The state folder of the installation in programFolder: stateRoot() + "/" +
// installationName(programFolder). Not created.
QString installationStateFolder(const QString& programFolder);
// Creates folder and its missing parents with mode 0700; refuses a folder that belongs to
// another user or is a symbolic link. False with the last failure set when it cannot be had.
bool makePrivateFolder(const QString& folder);

// An exclusive lock on an installation's state folder (flock on "<folder>/lock"), released when
// the object goes away. Two processes never update or recover one installation at a time.
class StateLock {
 public:
  // Creates the state folder when needed and tries to take the lock without waiting. Check
  // held(); when another process holds it, busy() is true. A lock file that another process
  // removes while we take it is taken again, so the lock held is the file of that name.
  explicit StateLock(const QString& stateFolder);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool held() const { return fd_ >= 0; }
  bool busy() const { return busy_; }
  // Checks, before a step that needs the lock (recovery, a commit), that the lock file is still
  // the one in the folder: when it (or the whole state folder) was removed meanwhile, the lock
  // is taken again on a new file. False, with busy() true when another process took the new lock
  // first: the caller then stops. The lock is released only with the object.
  bool verify();

 private:
  int acquire(const QString& stateFolder);
  QString path_;
  int fd_ = -1;
  bool busy_ = false;
};

// True when both paths (or, for paths that do not exist yet, their nearest existing parents)
// lie on one file system.
bool sameFileSystem(const QString& a, const QString& b);

// Space that a run needs in a folder, in bytes.
struct SpaceNeed {
  SpaceNeed() = default;
  SpaceNeed(QString folder, std::uint64_t bytes, QString target = {})
      : folder(std::move(folder)), bytes(bytes), target(std::move(target)) {}
  QString folder;
  std::uint64_t bytes = 0;
  // The file that is written, when the need is one file's (for rollbackSpaceNeeds).
  QString target;
};
// Adds the needs of the folders on one file system together and compares each sum with that
// file system's free space. None when everything fits; otherwise a refusal (NotInstalled: nothing
// is placed) whose sentence names each file system short of space, e.g. "not enough free space
// in /opt/suite: 12 MB more are needed" (megabytes rounded up; the folder named is the first one
// of that file system in needs), and BytesMissing the bytes missing in all. A folder that does
// not exist is judged by its nearest existing parent.
TQVFailure checkFreeSpace(const std::vector<SpaceNeed>& needs);
// What keeping the files that targets replace costs in stateFolder (the rollback set): the sizes
// of the targets that exist as regular files on another file system than the state folder, as
// needs of stateFolder (those are copied there; within one file system they are linked). Add
// them to a run's other needs, so that a file system holding both is counted once.
std::vector<SpaceNeed> rollbackSpaceNeeds(const QString& stateFolder, const QStringList& targets);

// What recover() found and did.
struct RecoveryReport {
  bool rolledBack = false;  // a killed commit was undone
  bool finished = false;    // a killed commit had passed its point of no return and was finished
  QStringList removed;      // stray staged, backup and download files removed
  // None unless the journal could not be dealt with (NotInstalled, with the sentence); the
  // journal then stays (nothing named in it is touched) and the caller must not start a run.
  TQVFailure failure;
};

class Transaction {
 public:
  // A check of one staged file before the commit touches anything: empty when the file is
  // good, else why it is refused (e.g. a hash that differs).
  using Verifier = std::function<QString(const QString& target, const QString& stagedPath)>;
  // Asked before each step of the commit; true cancels the commit (rolled back).
  using CancelCheck = std::function<bool()>;

  // stateFolder: where the journal and the rollback set live (created at commit when missing).
  explicit Transaction(const QString& stateFolder);
  // Removes every staged file that was not committed; the targets stay as they are.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // A new staged file for target, open for writing (the caller writes the data and may call
  // finish()). expectedSize, when given, is the length the commit insists on. A target that
  // is already staged in this transaction gets the new file and loses the earlier one. Null on
  // failure, with the last failure set (the target's folder missing, a folder in its place, ...).
  StagedFile* stage(const QString& target, FileKind kind = FileKind::data,
                    std::optional<std::uint64_t> expectedSize = std::nullopt);
  // Stages an existing file (a finished download) for target: within one file system it is
  // moved beside the target (keepSource: linked, so the source stays); across file systems it
  // is copied. The staged file gets the mode that StagedFile gives (the target's, else a new
  // file's of kind). False with the last failure set.
  bool stageFile(const QString& source, const QString& target, FileKind kind = FileKind::data,
                 std::optional<std::uint64_t> expectedSize = std::nullopt, bool keepSource = false);
  // The commit removes target (kept as a backup like a replaced file).
  void stageRemoval(const QString& target);

  // The path of the staged file for target; empty when target is not staged.
  QString stagedPath(const QString& target) const;
  // The targets, in the order they were staged.
  QStringList targets() const;
  bool empty() const;

  void setVerifier(Verifier verifier);
  // With keepPrevious (the default) the replaced files become the rollback set, replacing the
  // one of the update before; without, the backups are dropped and the rollback set is removed
  // (a rollback consumes it).
  void setKeepPrevious(bool keep);

  // Checks, flushes and commits the staged set (see the top of this file). True when every
  // target holds its new file. False when something failed or cancelled() said so: every target
  // is as it was, nothing staged remains, and failure() says why.
  bool commit(const CancelCheck& cancelled = {});
  // Why the commit failed: NotInstalled with the sentence (and the platform's code where a
  // system call failed), or Cancelled; None after a success.
  const TQVFailure& failure() const { return failure_; }
  bool wasCancelled() const { return cancelled_; }
  // After a successful commit: whether the replaced files were kept as the rollback set (always
  // false with setKeepPrevious(false)); when not, finishProblem() says why.
  bool keptPrevious() const { return keptPrevious_; }
  const QString& finishProblem() const { return finishProblem_; }

  // Deals with what a killed process left: a journal in stateFolder is rolled back (commit not
  // finished) or finished; then stray staged files (".qvs-", ".qvmove", ".qvzip-"), backups
  // (".qvb-") and downloads ("WUPD") of earlier runs are removed from each of folders (not
  // below them; staged files and backups only when they carry this program's staging tag,
  // platform/files.h), staged files from stateFolder itself, and the files of a download record
  // (noteDownloads) that lie directly in one of folders. While a journal cannot be dealt with
  // (report.failure), nothing is removed. The caller holds the StateLock.
  static RecoveryReport recover(const QString& stateFolder, const QStringList& folders);

  // The download record of a run: before a run fetches files (packages, and their copies in the
  // scratch folder), it names them here (added to what is noted already); when the run ends,
  // however it ends, it forgets them. A record that is still there at recover() is a killed
  // run's, whose downloads are of no use: recover() removes them. False with the last failure set
  // when the record cannot be written. The caller holds the StateLock.
  static bool noteDownloads(const QString& stateFolder, const QStringList& paths);
  static bool forgetDownloads(const QString& stateFolder);

  // True when stateFolder holds a rollback set.
  static bool hasPrevious(const QString& stateFolder);
  // Puts back the files that the last update replaced and removes the files it added, through
  // a transaction of its own (keepPrevious off). False with why in *failure when there is
  // nothing to restore or the restore failed (then nothing changed).
  static bool rollback(const QString& stateFolder, TQVFailure* failure,
                       const CancelCheck& cancelled = {});

 private:
  struct Entry;
  bool fail(const QString& text);
  // A platform call failed: its text is the sentence, its code stays.
  bool fail(const TQVFailure& platformFailure);
  // The steps of commit(), in their order (numbered as at the top of this file). Each returns
  // false with failure_ set; from step 4 on, a failing step has put every target back itself.
  bool checkStaged();                        // 1.
  bool flushStaged();                        // 2.
  bool writeJournal(txn::Journal& journal);  // 3.
  bool replaceTargets(const txn::Journal& journal,
                      const std::function<bool()>& cancelRequested);  // 4.
  bool passPointOfNoReturn(txn::Journal& journal);                    // 5.
  void keepRollbackSet(const txn::Journal& journal);                  // 6.
  // Puts back every target of the journal (a failed step 4 or 5) and removes the journal, or
  // keeps it when that failed; returns false with why (and what could not be put back) in
  // failure_.
  bool rollBack(const txn::Journal& journal, const QString& why);
  QStringList targetFolders() const;
  QString stateFolder_;
  std::vector<std::unique_ptr<Entry>> entries_;
  Verifier verifier_;
  bool keepPrevious_ = true;
  bool cancelled_ = false;
  bool keptPrevious_ = false;
  TQVFailure failure_;
  QString finishProblem_;
};

// The fault-injection hook of the durability tests: when the environment variable
// QVUPDATE_CRASH_AT holds a number n, the n-th call of crashPoint() in the process kills it
// with SIGKILL. Otherwise it does nothing.
void crashPoint();
// Sets n in place of the environment's value and restarts the count (0: never).
void setCrashPoint(long n);

}  // namespace platform
