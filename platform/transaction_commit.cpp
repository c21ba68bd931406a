// Staging and the commit: the steps listed at the top of transaction.h, one function each, in
// their order.
#include "platform/transaction.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/system.h"
#include "platform/transaction_journal.h"

namespace platform {

using txn::errnoText;
using txn::exists;
using txn::Journal;
using txn::kJournal;
using txn::native;
using txn::randomName;

// --- the transaction ---

struct Transaction::Entry {
  QString target;
  std::unique_ptr<StagedFile> staged;  // written by the caller
  QString stagedPath;                  // a staged file this object owns by name
  std::optional<std::uint64_t> expectedSize;
  bool removal = false;
  // Set by the commit.
  bool hadOld = false;
  QString backup;

  QString path() const { return staged ? staged->path() : stagedPath; }
  ~Entry() {
    if (!stagedPath.isEmpty()) ::unlink(QFile::encodeName(stagedPath).constData());
  }
};

Transaction::Transaction(const QString& stateFolder) : stateFolder_(stateFolder) {}

Transaction::~Transaction() = default;

bool Transaction::fail(const QString& text) {
  // A cancelled commit is rolled back like a failed one, and told apart by its kind.
  failure_ = TQVFailure::Described(
      cancelled_ ? TQVFailureKind::Cancelled : TQVFailureKind::NotInstalled, text);
  return false;
}

bool Transaction::fail(const TQVFailure& platformFailure) {
  failure_ = TQVFailure::Because(
      cancelled_ ? TQVFailureKind::Cancelled : TQVFailureKind::NotInstalled, platformFailure);
  return false;
}

namespace {

// A folder in the target's place can be neither replaced nor kept as a backup.
bool refuseFolderTarget(const QString& target) {
  struct stat st {};
  if (::lstat(QFile::encodeName(target).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
    setLastError(
        EISDIR, QCoreApplication::translate("platform", "cannot replace %1: a folder has that name")
                    .arg(target));
    return true;
  }
  return false;
}

}  // namespace

StagedFile* Transaction::stage(const QString& target, FileKind kind,
                               std::optional<std::uint64_t> expectedSize) {
  if (refuseFolderTarget(target)) return nullptr;
  auto staged = std::make_unique<StagedFile>(target, kind);
  if (!staged->ok()) return nullptr;
  std::erase_if(entries_, [&](const auto& e) { return e->target == target; });
  auto entry = std::make_unique<Entry>();
  entry->target = target;
  entry->staged = std::move(staged);
  entry->expectedSize = expectedSize;
  StagedFile* result = entry->staged.get();
  entries_.push_back(std::move(entry));
  crashPoint();
  return result;
}

bool Transaction::stageFile(const QString& source, const QString& target, FileKind kind,
                            std::optional<std::uint64_t> expectedSize, bool keepSource) {
  if (refuseFolderTarget(target)) return false;
  struct stat src {};
  // A link is staged only to be put back as it was (a rollback), never copied through.
  const bool isLink = ::lstat(native(source).constData(), &src) == 0 && S_ISLNK(src.st_mode);
  if ((!isLink || !keepSource) &&
      (::lstat(native(source).constData(), &src) != 0 || !S_ISREG(src.st_mode))) {
    setLastError(errno ? errno : EINVAL,
                 QCoreApplication::translate("platform", "cannot stage %1: no file").arg(source));
    return false;
  }
  struct stat dst {};
  if (::stat(native(folderOf(target)).constData(), &dst) != 0) {
    setLastError(errno, QCoreApplication::translate("platform", "cannot stage %1: %2")
                            .arg(target, errnoText(errno)));
    return false;
  }
  auto entry = std::make_unique<Entry>();
  entry->target = target;
  entry->expectedSize = expectedSize;
  StagedFile reserved(target, kind);
  if (!reserved.ok()) return false;
  if (isLink && src.st_dev != dst.st_dev) {
    QByteArray link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(native(source).constData(), link.data(), link.size());
    reserved.finish();
    const QString path = reserved.release();
    entry->stagedPath = path;
    if (n < 0 || ::unlink(native(path).constData()) != 0 ||
        ::symlink(link.left(n).constData(), native(path).constData()) != 0) {
      setLastError(errno, QCoreApplication::translate("platform", "cannot stage %1 for %2: %3")
                              .arg(source, target, errnoText(errno)));
      return false;
    }
  } else if (src.st_dev == dst.st_dev) {
    // The reserved sibling gives an exclusive name and the mode the target should have; the
    // file itself moves (or, kept, is linked) over it, so nothing is copied.
    struct stat mode {};
    ::lstat(native(reserved.path()).constData(), &mode);
    reserved.finish();
    const QString path = reserved.release();
    entry->stagedPath = path;
    bool ok = false;
    if (keepSource) {
      ok = ::unlink(native(path).constData()) == 0 &&
           ::link(native(source).constData(), native(path).constData()) == 0;
    } else {
      ok = ::rename(native(source).constData(), native(path).constData()) == 0 &&
           ::chmod(native(path).constData(), mode.st_mode & 0777) == 0;
    }
    if (!ok) {
      setLastError(errno, QCoreApplication::translate("platform", "cannot stage %1 for %2: %3")
                              .arg(source, target, errnoText(errno)));
      return false;
    }
  } else {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
      setLastError(EIO, QCoreApplication::translate("platform", "cannot read %1: %2")
                            .arg(source, in.errorString()));
      return false;
    }
    auto staged = std::make_unique<StagedFile>(std::move(reserved));
    QByteArray buffer(1 << 18, Qt::Uninitialized);
    for (;;) {
      const qint64 n = in.read(buffer.data(), buffer.size());
      if (n < 0) {
        setLastError(EIO, QCoreApplication::translate("platform", "cannot read %1: %2")
                              .arg(source, in.errorString()));
        return false;
      }
      if (n == 0) break;
      if (!staged->write(buffer.constData(), static_cast<std::size_t>(n))) return false;
    }
    if (keepSource) ::fchmod(staged->fd(), src.st_mode & 0777);
    if (!staged->finish()) return false;
    entry->staged = std::move(staged);
    if (!keepSource) ::unlink(native(source).constData());
  }
  std::erase_if(entries_, [&](const auto& e) { return e->target == target; });
  entries_.push_back(std::move(entry));
  crashPoint();
  return true;
}

void Transaction::stageRemoval(const QString& target) {
  std::erase_if(entries_, [&](const auto& e) { return e->target == target; });
  auto entry = std::make_unique<Entry>();
  entry->target = target;
  entry->removal = true;
  entries_.push_back(std::move(entry));
}

QString Transaction::stagedPath(const QString& target) const {
  for (const auto& e : entries_) {
    if (e->target == target) return e->path();
  }
  return {};
}

QStringList Transaction::targets() const {
  QStringList list;
  for (const auto& e : entries_) list << e->target;
  return list;
}

bool Transaction::empty() const {
  return entries_.empty();
}

void Transaction::setVerifier(Verifier verifier) {
  verifier_ = std::move(verifier);
}

void Transaction::setKeepPrevious(bool keep) {
  keepPrevious_ = keep;
}

bool Transaction::rollBack(const Journal& journal, const QString& why) {
  QString undoProblem;
  if (!txn::undoJournal(journal.entries, &undoProblem)) {
    // The journal stays: it names the backups, which are the only way back now.
    return fail(QStringLiteral("%1; the old files could not all be put back (%2): the next start "
                               "finishes the rollback from the journal %3")
                    .arg(why, undoProblem, stateFolder_ + QLatin1Char('/') + kJournal));
  }
  const QString journalPath = stateFolder_ + QLatin1Char('/') + kJournal;
  if (::unlink(native(journalPath).constData()) == 0) {
    // A journal that comes back after a crash is only undone again.
    syncFolder(stateFolder_);
  }
  return fail(why);
}

QStringList Transaction::targetFolders() const {
  QStringList folders;
  for (const auto& e : entries_) {
    const QString f = folderOf(e->target);
    if (!folders.contains(f)) folders << f;
  }
  return folders;
}

// 1. Everything complete and as announced, before anything is touched.
bool Transaction::checkStaged() {
  for (const auto& e : entries_) {
    if (e->removal) continue;
    if (e->staged && (!e->staged->ok() || !e->staged->finish())) {
      return fail(QCoreApplication::translate("platform", "cannot write %1: %2")
                      .arg(e->target, lastFailure().TechnicalText));
    }
    struct stat st {};
    if (::lstat(native(e->path()).constData(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && !e->staged))) {
      return fail(
          QCoreApplication::translate("platform", "the staged file for %1 is gone").arg(e->target));
    }
    if (e->expectedSize && static_cast<std::uint64_t>(st.st_size) != *e->expectedSize) {
      return fail(QStringLiteral("%1 is incomplete: %2 of %3 bytes")
                      .arg(e->target)
                      .arg(st.st_size)
                      .arg(*e->expectedSize));
    }
    if (verifier_) {
      const QString why = verifier_(e->target, e->path());
      if (!why.isEmpty()) return fail(why);
    }
    if (refuseFolderTarget(e->target)) return fail(lastFailure());
  }
  // The files replaced become the rollback set; where the state folder lies on another file
  // system they are copied there, so that space must be there before anything is replaced.
  if (keepPrevious_) {
    const TQVFailure shortfall = checkFreeSpace(rollbackSpaceNeeds(stateFolder_, targets()));
    if (shortfall.IsFailure()) {
      failure_ = shortfall;
      return false;
    }
  }
  return true;
}

// 2. One batch: the data of every file, then their folders.
bool Transaction::flushStaged() {
  std::vector<StagedFile*> files;
  for (const auto& e : entries_) {
    if (e->staged) files.push_back(e->staged.get());
  }
  if (!syncFiles(files)) return fail(lastFailure());
  for (const auto& e : entries_) {
    if (!e->staged && !e->removal && !txn::syncPath(e->path())) {
      return fail(QCoreApplication::translate("platform", "cannot flush %1: %2")
                      .arg(e->path(), errnoText(errno)));
    }
  }
  if (!txn::syncAll(targetFolders())) return fail(lastFailure());
  crashPoint();
  return true;
}

// 3. The journal, with every name the commit will create, before the first change.
bool Transaction::writeJournal(Journal& journal) {
  if (!makePrivateFolder(stateFolder_)) return fail(lastFailure());
  const QString journalPath = stateFolder_ + QLatin1Char('/') + kJournal;
  // A journal of an earlier run names the only copies of its old files: it is dealt with first
  // (recover()), never written over.
  if (exists(journalPath)) {
    return fail(QCoreApplication::translate(
                    "platform", "an interrupted update is not finished yet (the journal %1)")
                    .arg(journalPath));
  }
  journal.id = randomName("");
  journal.phase = QStringLiteral("commit");
  journal.keepPrevious = keepPrevious_;
  for (auto& e : entries_) {
    // The staged files now belong to the journal's names.
    if (e->staged) {
      e->stagedPath = e->staged->release();
      e->staged.reset();
    }
    e->hadOld = exists(e->target);
    e->backup = e->hadOld ? folderOf(e->target) + QLatin1Char('/') + kBackupFilePrefix +
                                stagingTag() + randomName("")
                          : QString();
    journal.entries.push_back({e->target, e->stagedPath, e->backup, e->hadOld, e->removal});
  }
  if (!txn::writeDurably(journalPath, txn::encodeJournal(journal))) {
    return fail(QCoreApplication::translate("platform", "cannot write the journal %1: %2")
                    .arg(journalPath, lastFailure().TechnicalText));
  }
  crashPoint();
  return true;
}

// 4. The targets, each in two steps that never leave its name empty. A failure or a cancel
// puts back every target touched so far.
bool Transaction::replaceTargets(const Journal& journal,
                                 const std::function<bool()>& cancelRequested) {
  for (auto& entry : entries_) {
    if (cancelRequested()) return rollBack(journal, QStringLiteral("cancelled"));
    Entry& e = *entry;
    if (e.hadOld) {
      const QByteArray target = native(e.target);
      const QByteArray backup = native(e.backup);
      if (::link(target.constData(), backup.constData()) != 0) {
        // File systems without hard links: the name is empty for a moment, which the journal
        // covers.
        const int err = errno;
        if ((err != EPERM && err != EOPNOTSUPP && err != EMLINK) ||
            ::rename(target.constData(), backup.constData()) != 0) {
          return rollBack(journal,
                          QCoreApplication::translate("platform", "cannot keep a backup of %1: %2")
                              .arg(e.target, errnoText(err)));
        }
      }
      crashPoint();
    }
    const QByteArray target = native(e.target);
    const bool ok = e.removal ? (!e.hadOld || ::unlink(target.constData()) == 0 || errno == ENOENT)
                              : ::rename(native(e.stagedPath).constData(), target.constData()) == 0;
    if (!ok) {
      const int err = errno;
      return rollBack(journal, QCoreApplication::translate("platform", "cannot put %1 in place: %2")
                                   .arg(e.target, errnoText(err)));
    }
    if (!e.removal) e.stagedPath.clear();
    crashPoint();
  }
  // The renames reach the disk before the journal says they stand.
  if (!txn::syncAll(targetFolders())) return rollBack(journal, lastFailure().TechnicalText);
  return true;
}

// 5. The point of no return: the journal says "finish", so a kill from here on is finished,
// not undone.
bool Transaction::passPointOfNoReturn(Journal& journal) {
  const QString journalPath = stateFolder_ + QLatin1Char('/') + kJournal;
  journal.phase = QStringLiteral("finish");
  if (!txn::writeDurably(journalPath, txn::encodeJournal(journal))) {
    const QString why = lastFailure().TechnicalText;
    // Only the flush of the folder may have failed after the new journal took its name: then
    // the point is passed (a crash before the flush reaches the disk undoes the commit whole).
    QFile written(journalPath);
    const auto onDisk =
        written.open(QIODevice::ReadOnly) ? txn::decodeJournal(written.readAll()) : std::nullopt;
    if (!onDisk || onDisk->phase != journal.phase || onDisk->id != journal.id) {
      return rollBack(journal,
                      QCoreApplication::translate("platform", "cannot write the journal %1: %2")
                          .arg(journalPath, why));
    }
  }
  crashPoint();
  return true;
}

// 6. The rollback set; a failure here costs the rollback, not the update.
void Transaction::keepRollbackSet(const Journal& journal) {
  const txn::FinishResult result = txn::finishJournal(stateFolder_, journal);
  keptPrevious_ = result.previousKept;
  finishProblem_ = result.problem;
  entries_.clear();
}

bool Transaction::commit(const CancelCheck& cancelled) {
  failure_ = TQVFailure();
  finishProblem_.clear();
  cancelled_ = false;
  keptPrevious_ = false;
  const std::function<bool()> cancelRequested = [&] {
    if (cancelled && cancelled()) {
      cancelled_ = true;
      return true;
    }
    return false;
  };
  if (cancelRequested()) return fail(QStringLiteral("cancelled"));
  if (!checkStaged() || !flushStaged()) return false;
  if (cancelRequested()) return fail(QStringLiteral("cancelled"));
  Journal journal;
  if (!writeJournal(journal)) return false;
  if (!replaceTargets(journal, cancelRequested) || !passPointOfNoReturn(journal)) return false;
  keepRollbackSet(journal);
  return true;
}

// --- fault injection ---

namespace {
std::atomic<long> gCrashTarget{-1};
std::atomic<long> gCrashCount{0};
}  // namespace

void setCrashPoint(long n) {
  gCrashCount = 0;
  gCrashTarget = n;
}

void crashPoint() {
  long target = gCrashTarget.load();
  if (target < 0) {
    bool ok = false;
    const long n = qEnvironmentVariable("QVUPDATE_CRASH_AT").toLong(&ok);
    target = ok && n > 0 ? n : 0;
    gCrashTarget = target;
  }
  if (target > 0 && ++gCrashCount == target) ::kill(::getpid(), SIGKILL);
}

}  // namespace platform
