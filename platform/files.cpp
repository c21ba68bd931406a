/*
 * Puts files in place so that the target's name leads either to the old content or to the complete
 * new one. New content goes into a StagedFile beside the target, which is closed, flushed and then
 * renamed onto it; the whole-file writers and copies are short sequences over that class. A staged
 * file that is neither committed nor released is unlinked when its object goes. Where source and
 * target share a file system, moves rename the source itself and fall back to a staged copy
 * otherwise. The staging tag is shared by the whole process and becomes part of the staged names.
 */
#include "platform/files.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "platform/system.h"

namespace platform {

namespace {

// The pointer from native(p).constData() is valid only while the byte array lives; used directly
// as an argument it lasts until the call has returned.
QByteArray native(const QString& p) {
  return QFile::encodeName(p);
}

// Reads errno, so no other call may come between the failed one and this. The constant false lets
// callers write "call == 0 || fail()".
bool fail() {
  setLastErrorFromErrno(errno);
  return false;
}

QString errnoText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// The three-argument arg() substitutes in one pass, so a percent sign inside a path or inside what
// is left as it stands.
bool failOn(int err, const QString& what, const QString& path) {
  setLastError(err, QStringLiteral("cannot %1 %2: %3").arg(what, path, errnoText(err)));
  return false;
}

// Flushes of a batch that wait at the same time.
constexpr std::size_t kSyncWorkers = 8;

constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// Counts the tag as well as the random characters; isStagedFileName checks for this length.
constexpr int kRandomLength = 12;

QString randomSuffix(int length) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString s;
  for (int i = 0; i < length; ++i) {
    // 62 is the number of characters in kChars without the closing zero: 26 + 26 + 10.
    s += QLatin1Char(kChars[QRandomGenerator::system()->bounded(62)]);
  }
  return s;
}

// Read without a lock whenever a staged name is made, so it has to be set before other threads
// stage files.
QString gStagingTag;

QString stagedName() {
  QString s = QLatin1String(kStagedFilePrefix) + gStagingTag;
  // The tag takes up part of the fixed length: a tag of 8 characters leaves 4 random ones, which
  // is 36^4 = 1,679,616 names.
  for (qsizetype i = gStagingTag.size(); i < kRandomLength; ++i) {
    s += QLatin1Char(kNameChars[QRandomGenerator::system()->bounded(36)]);
  }
  return s;
}

// The process's umask without changing it: umask() can only be read by setting it, which races
// with other threads creating files. Linux reports it in /proc/self/status.
mode_t currentUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("Umask:")) {
        bool ok = false;
        // The value is written in octal, so "0022" must be read with base 8 to give 022.
        const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok) return static_cast<mode_t>(value & 0777);
      }
    }
  }
  // Reached only when the status file gave no value. Files that other threads create between the
  // two calls get the mask 022.
  const mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

// For a file that takes its place by rename, where no creating open() applies the umask. With
// umask 022 a program gets 0755 and another file 0644.
mode_t newFileMode(FileKind kind) {
  return (kind == FileKind::program ? 0777 : 0666) & ~currentUmask();
}

// write() may accept fewer bytes than it was given, so the loop goes on behind the accepted part.
// On false, errno still tells the reason and some of the data may be in the file.
bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Large enough that system calls cost little, small against the process's footprint.
constexpr std::size_t kCopyBlock = 1 << 20;

// Copies the rest of fd into staged. False with the last failure set.
bool copyInto(int fd, const QString& source, StagedFile& staged) {
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal came before any byte was read, so the same read can simply be repeated.
      if (errno == EINTR) continue;
      return failOn(errno, QStringLiteral("read"), source);
    }
    if (n == 0) return true;
    // The staged file has already recorded its own failure; a second message here would overwrite
    // it.
    if (!staged.write(buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

// An open source file that must be a regular file.
struct SourceFile {
  int fd = -1;
  struct stat st {};
  ~SourceFile() {
    if (fd >= 0) ::close(fd);
  }
  bool open(const QString& path) {
    fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failOn(errno, QStringLiteral("open"), path);
    // Examines the open descriptor rather than the path, so the mode and device that callers use
    // belong to the very file they read.
    if (::fstat(fd, &st) != 0) return failOn(errno, QStringLiteral("examine"), path);
    if (!S_ISREG(st.st_mode)) {
      setLastError(EINVAL, QStringLiteral("cannot copy %1: it is not a file").arg(path));
      return false;
    }
    return true;
  }
};

// The move across file systems: a staged copy linked onto the destination's name, then the
// source removed, so neither side is ever missing or partial.
bool moveAcross(const QString& source, const QString& destination) {
  SourceFile in;
  if (!in.open(source)) return false;
  // Until the copy is committed, every early return lets the destructor unlink it, and the source
  // stays untouched.
  StagedFile out(destination);
  if (!out.ok()) return false;
  // A move keeps the file's permissions.
  if (::fchmod(out.fd(), in.st.st_mode & 0777) != 0) {
    return failOn(errno, QStringLiteral("set the permissions of"), out.path());
  }
  if (!copyInto(in.fd, source, out) || !out.commitNoReplace()) return false;
  // The copy is in place by now, so a failure here leaves the file under both names.
  if (::unlink(native(source).constData()) != 0)
    return failOn(errno, QStringLiteral("remove"), source);
  return true;
}

}  // namespace

// --- StagedFile ------------------------------------------------------------------------------

bool isStagedFileName(const QString& fileName) {
  // Matches the names that stagedName makes: the prefix and exactly 12 characters of a-z and 0-9,
  // tag included.
  const QLatin1String prefix(kStagedFilePrefix);
  if (fileName.size() != prefix.size() + kRandomLength || !fileName.startsWith(prefix)) {
    return false;
  }
  for (qsizetype i = prefix.size(); i < fileName.size(); ++i) {
    const QChar c = fileName[i];
    if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
          (c >= QLatin1Char('0') && c <= QLatin1Char('9')))) {
      return false;
    }
  }
  return true;
}

// Drops characters that isStagedFileName would not accept and stops at 8, so "Ab-12" becomes
// "b12".
void setStagingTag(const QString& tag) {
  QString clean;
  for (const QChar c : tag) {
    if (clean.size() < 8 && ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')))) {
      clean += c;
    }
  }
  gStagingTag = clean;
}

QString stagingTag() {
  return gStagingTag;
}

// With no tag set, any name passes, since every string starts with the empty one.
bool carriesStagingTag(const QString& afterPrefix) {
  return afterPrefix.startsWith(gStagingTag);
}

// Creates the file at once and in the target's folder, because rename() cannot cross file systems.
// A constructor returns nothing, so a failure is kept in error_ and callers test ok() before they
// write.
StagedFile::StagedFile(const QString& target, FileKind kind, const QString& siblingName)
    : target_(target) {
  struct stat st {};
  // lstat() looks at a symbolic link itself: its mode is not taken over, and a commit replaces the
  // link, not the file it points to.
  const bool exists = ::lstat(native(target).constData(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    failWith(EISDIR, "replace");
    return;
  }
  QString folder = folderOf(target);
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  // The mode passed to open() is filtered by the umask; fchmod below is not, which is what a
  // replaced file's own mode needs.
  const mode_t mode = kind == FileKind::program ? 0777 : 0666;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString path = folder + (siblingName.isEmpty() ? stagedName() : siblingName);
    // O_EXCL guarantees that the file is new, which is why reset() may unlink it later without
    // touching somebody else's.
    fd_ = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 mode);
    if (fd_ >= 0) {
      path_ = path;
      break;
    }
    // Only a random name that is taken is worth another try. A given sibling name would collide
    // again, and other errors, such as a missing folder, do not depend on the name.
    if (errno != EEXIST || !siblingName.isEmpty()) break;
  }
  if (fd_ < 0) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    setLastError(err,
                 QStringLiteral("cannot create a file beside %1: %2").arg(target, errnoText(err)));
    error_ = err;
    return;
  }
  struct stat own {};
  // Remembered so that sync() can recognise the file by its name after the descriptor has been
  // closed.
  if (::fstat(fd_, &own) == 0) {
    device_ = static_cast<std::uint64_t>(own.st_dev);
    inode_ = static_cast<std::uint64_t>(own.st_ino);
  }
  // A replaced file of mode 0600 thus stays 0600, where creation under umask 022 would have left
  // 0644.
  if (exists && S_ISREG(st.st_mode) && ::fchmod(fd_, st.st_mode & 0777) != 0) {
    failWith(errno, "keep the permissions of");
  }
}

StagedFile::~StagedFile() {
  reset();
}

StagedFile::StagedFile(StagedFile&& other) noexcept {
  *this = std::move(other);
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // Gives up the file this object held so far: it is closed and, unless committed, unlinked.
    reset();
    target_ = std::move(other.target_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    error_ = other.error_;
    size_ = other.size_;
    inode_ = other.inode_;
    device_ = other.device_;
    synced_ = other.synced_;
    committed_ = other.committed_;
    // Cleared explicitly, so that the other object's destructor neither closes nor unlinks what
    // now belongs here.
    other.path_.clear();
    other.fd_ = -1;
    other.committed_ = false;
  }
  return *this;
}

void StagedFile::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // After a commit the staged name is no longer this object's, and another file could carry it by
  // now.
  if (!committed_ && !path_.isEmpty()) ::unlink(native(path_).constData());
  path_.clear();
}

// Keeps the first error in error_, while the thread's last error tells the latest. Closing the
// descriptor stops further writes; the staged file itself stays on disk until reset().
bool StagedFile::failWith(int err, const char* what) {
  // An error of 0 would read as success in error_.
  if (err == 0) err = EIO;
  if (error_ == 0) error_ = err;
  failOn(err, QLatin1String(what), target_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return false;
}

bool StagedFile::write(const void* data, std::size_t length) {
  // Writing after finish() or takeDescriptor() has no descriptor to go to and is recorded as
  // EBADF; an earlier error is reported again unchanged.
  if (!ok() || fd_ < 0) {
    if (error_ == 0) error_ = EBADF;
    return failOn(error_, QStringLiteral("write"), target_);
  }
  if (!writeAll(fd_, static_cast<const char*>(data), length)) return failWith(errno, "write");
  // Counts complete blocks only; a block that failed half-way is not added.
  size_ += length;
  return true;
}

bool StagedFile::write(const QByteArray& data) {
  return write(data.constData(), static_cast<std::size_t>(data.size()));
}

// The caller must close the descriptor. The path stays with this object, so a commit still works:
// finish() finds nothing to close and sync() opens the file again by name. Bytes written through
// the descriptor are not counted in size_.
int StagedFile::takeDescriptor() {
  if (!ok()) return -1;
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool StagedFile::finish() {
  if (!ok()) return false;
  // Already closed or handed out, so a repeated call succeeds without doing anything.
  if (fd_ < 0) return true;
  // Start the write-back now, so a later flush of a whole batch waits less.
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  // Cleared before close(), because Linux releases the descriptor even when close() reports an
  // error; failWith must not close that number a second time, as another thread may have been
  // given it.
  const int fd = fd_;
  fd_ = -1;
  // close() can report a deferred write error (network file systems, a full disk).
  if (::close(fd) != 0) return failWith(errno, "write");
  return true;
}

bool StagedFile::sync() {
  if (!ok()) return false;
  // After syncFiles, a commit passes through here without a second flush.
  if (synced_) return true;
  if (fd_ >= 0) {
    if (::fsync(fd_) != 0) return failWith(errno, "flush");
  } else {
    // Flushing needs no write access, so the finished file is opened read-only.
    const int fd = ::open(native(path_).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failWith(errno, "flush");
    struct stat st {};
    // Someone who can write to the folder could have put another file under the staged name.
    const bool same = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device_ &&
                      static_cast<std::uint64_t>(st.st_ino) == inode_;
    // ESTALE stands for a name that now leads to another file. The flush's errno is taken before
    // close() can change it.
    const int err = !same ? ESTALE : (::fsync(fd) != 0 ? errno : 0);
    ::close(fd);
    if (err != 0) return failWith(err, "flush");
  }
  synced_ = true;
  return true;
}

bool StagedFile::commit(FolderSync folderSync) {
  // The content has to reach the disk before the new name does; otherwise a crash after the rename
  // could leave the target empty or incomplete.
  if (!finish() || !sync()) return false;
  if (::rename(native(path_).constData(), native(target_).constData()) != 0) {
    return failWith(errno, "put in place");
  }
  // From here on, false means only that the folder could not be flushed: the new file is already
  // in place and the destructor must leave it alone. With FolderSync::later that flush is up to
  // the caller.
  committed_ = true;
  return folderSync == FolderSync::later || syncFolder(folderOf(target_));
}

bool StagedFile::commitNoReplace(FolderSync folderSync) {
  if (!finish() || !sync()) return false;
  const QByteArray from = native(path_);
  const QByteArray to = native(target_);
  // The kernel checks for an existing name and renames in one step; a separate test would let
  // another process create the target in between.
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
    // These two say that the flag or the call is not supported. Any other error, such as EEXIST
    // for a taken name, is final.
    if (errno != EINVAL && errno != ENOSYS) return failWith(errno, "put in place");
    // A file system without the no-replace flag: a hard link refuses an existing name too.
    if (::link(from.constData(), to.constData()) != 0) return failWith(errno, "put in place");
    ::unlink(from.constData());
  }
  committed_ = true;
  return folderSync == FolderSync::later || syncFolder(folderOf(target_));
}

void StagedFile::discard() {
  reset();
}

// Hands the file to the caller, who has to place or delete it; with path_ cleared, the destructor
// no longer does. Nothing is flushed, and after a commit the result is empty.
QString StagedFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  QString path = committed_ ? QString() : path_;
  path_.clear();
  return path;
}

// --- batches and folders -----------------------------------------------------------------------

QString folderOf(const QString& path) {
  // Relative paths are completed with the current folder: "a.txt" in /tmp gives "/tmp". Links are
  // not resolved, so for a link this is the folder the link lies in.
  return QFileInfo(path).absolutePath();
}

// A new or renamed entry survives a crash only once its folder has been flushed; flushing the file
// does not cover its name.
bool syncFolder(const QString& folder) {
  const int fd = ::open(native(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failOn(errno, QStringLiteral("flush the folder"), folder);
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // EINVAL comes from file systems that cannot flush a folder, and is not counted as a failure.
  if (err != 0 && err != EINVAL) return failOn(err, QStringLiteral("flush the folder"), folder);
  return true;
}

bool syncFolders(const std::vector<QString>& folders) {
  std::set<QString> done;
  for (const QString& folder : folders) {
    // insert() tells whether the folder is new, so a hundred files in one folder cost one flush.
    if (done.insert(folder).second && !syncFolder(folder)) return false;
  }
  return true;
}

// Flushes the contents and the folders of the staged files but renames nothing; the commits come
// afterwards. The pointers must be distinct, since the threads work on the objects without a lock.
bool syncFiles(const std::vector<StagedFile*>& files) {
  // All write-backs are started before the first wait, so the flushes overlap.
  for (StagedFile* f : files) {
    if (!f->finish()) return false;
  }
  // A few flushes at a time: the file system merges flushes that wait together into one
  // journal commit, where one after another each waits for a commit of its own.
  const std::size_t workers = std::min<std::size_t>(kSyncWorkers, files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    // next++ hands each index to one thread. With 20 files, eight threads share 0 to 19, and each
    // stops when it draws 20 or more. After a failure no further flush is begun.
    for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
      if (!files[i]->sync()) failed = true;
    }
  };
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread works too: three files start two threads, one file or
  // none starts no thread.
  for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  // The objects' states may be read only after the join, and the threads use local variables of
  // this function until then.
  for (std::thread& t : threads) t.join();
  std::vector<QString> folders;
  folders.reserve(files.size());
  for (StagedFile* f : files) {
    // The last failure belongs to the thread that failed; said again here, on the caller's.
    if (!f->ok()) return failOn(f->error(), QStringLiteral("flush"), f->target());
    folders.push_back(folderOf(f->path()));
  }
  return syncFolders(folders);
}

// --- whole-file writers ------------------------------------------------------------------------

bool writeFileAtomically(const QString& path, const QByteArray& data, FileKind kind) {
  StagedFile out(path, kind);
  // The first step that fails ends the chain, and the destructor then removes the staged file.
  return out.ok() && out.write(data) && out.commit();
}

// Unlike moveAcross, this does not take over the source's permissions: those of a replaced regular
// file apply, or else those of kind.
bool copyFile(const QString& source, const QString& destination, bool replace, FileKind kind) {
  SourceFile in;
  if (!in.open(source)) return false;
  StagedFile out(destination, kind);
  if (!out.ok() || !copyInto(in.fd, source, out)) return false;
  // Without replace, an existing destination is noticed only here, after the whole copy has been
  // written.
  return replace ? out.commit() : out.commitNoReplace();
}

bool moveFile(const QString& source, const QString& destination) {
  const QByteArray from = native(source);
  const QByteArray to = native(destination);
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EXDEV) return moveAcross(source, destination);
  if (errno == EINVAL || errno == ENOSYS) {
    // link() refuses an existing name as well. Until the unlink the file has both names, so an
    // interruption does not lose it.
    if (::link(from.constData(), to.constData()) != 0) {
      // The unsupported flag can be reported before the file systems are compared, in which case
      // link() is the first to find that they differ.
      if (errno == EXDEV) return moveAcross(source, destination);
      return failOn(errno, QStringLiteral("move %1 to").arg(source), destination);
    }
    return ::unlink(from.constData()) == 0 || failOn(errno, QStringLiteral("remove"), source);
  }
  return failOn(errno, QStringLiteral("move %1 to").arg(source), destination);
}

// Replaces whatever file or link lies at target and leaves no source behind. The descriptor opened
// on the source serves for the mode, the flush and, if needed, the copy.
bool placeFile(const QString& source, const QString& target, FileKind kind, Durability durability) {
  struct stat old {};
  const bool exists = ::lstat(native(target).constData(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return failOn(EISDIR, QStringLiteral("replace"), target);

  SourceFile in;
  if (!in.open(source)) return false;
  struct stat folder {};
  const QString targetFolder = folderOf(target);
  if (::stat(native(targetFolder).constData(), &folder) != 0) {
    return failOn(errno, QStringLiteral("put %1 in place as").arg(source), target);
  }
  // Different device numbers mean that a rename would fail, so the way is chosen before the source
  // is changed.
  if (folder.st_dev != in.st.st_dev) {
    // Across file systems: a staged copy, so the target never goes missing.
    StagedFile out(target, kind);
    // commit() flushes the copy whatever durability asks for.
    if (!out.ok() || !copyInto(in.fd, source, out) || !out.commit()) return false;
    if (::unlink(native(source).constData()) != 0)
      return failOn(errno, QStringLiteral("remove"), source);
    return true;
  }
  // One file system: the source itself becomes the target, with the target's permissions.
  const mode_t mode = exists && S_ISREG(old.st_mode) ? (old.st_mode & 0777) : newFileMode(kind);
  // Done before the rename, so the target never appears with the source's permissions.
  if (::fchmod(in.fd, mode) != 0) return failOn(errno, QStringLiteral("set the mode of"), source);
  const bool durable = durability == Durability::durable;
  // Content before name, as in StagedFile::commit.
  if (durable && ::fsync(in.fd) != 0) return failOn(errno, QStringLiteral("flush"), source);
  if (::rename(native(source).constData(), native(target).constData()) != 0) {
    return failOn(errno, QStringLiteral("put %1 in place as").arg(source), target);
  }
  // False at this point means that the file is in place but its folder could not be flushed.
  return !durable || syncFolder(targetFolder);
}

std::optional<std::uint64_t> freeSpace(const QString& folder) {
  struct statvfs vfs {};
  if (::statvfs(native(folder.isEmpty() ? QStringLiteral(".") : folder).constData(), &vfs) != 0) {
    failOn(errno, QStringLiteral("examine the file system of"), folder);
    return std::nullopt;
  }
  // f_bavail leaves out the blocks reserved for privileged users and counts in units of f_frsize:
  // 1000 blocks of 4096 bytes give 4,096,000. Both are widened first so that the product is
  // computed in 64 bits.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

// --- scratch files and plain operations ----------------------------------------------------------

std::optional<TempFile> createTempFile(const QString& folder, const QString& prefix) {
  QString dir = folder.isEmpty() ? QStringLiteral(".") : folder;
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString path = dir + prefix + randomSuffix(6);
    // Mode 0600 keeps scratch files readable by their owner only, and O_EXCL refuses a name that
    // exists, even as a link.
    const int fd = ::open(native(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      fail();
      return std::nullopt;
    }
    auto file = std::make_unique<QFile>();
    // From a successful open on, the QFile closes the descriptor; before that, it has to be closed
    // here.
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      ::unlink(native(path).constData());
      setLastError(EIO, QStringLiteral("cannot open %1").arg(path));
      return std::nullopt;
    }
    return TempFile{path, std::move(file)};
  }
  setLastError(EEXIST, QStringLiteral("no unique temporary name in %1").arg(dir));
  return std::nullopt;
}

// A link whose target is missing counts as existing. A path that cannot be examined gives false,
// like a missing one.
bool pathExists(const QString& path) {
  struct stat st {};
  return ::lstat(native(path).constData(), &st) == 0;
}

// A link to a folder is deleted as a link, while a real folder is refused. A missing file is a
// failure too.
bool deleteFile(const QString& path) {
  struct stat st {};
  if (::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // Set by hand because fail() takes its code from errno.
    errno = EISDIR;
    return fail();
  }
  return ::unlink(native(path).constData()) == 0 || fail();
}

// symlink() cannot replace a name, so the new link is made under a fresh one and renamed over the
// old; linkPath never goes missing in between.
bool switchSymlink(const QString& linkPath, const QString& target) {
  struct stat st {};
  // A linkPath that does not exist yet is accepted; a file or folder there is not replaced.
  if (::lstat(native(linkPath).constData(), &st) == 0 && !S_ISLNK(st.st_mode))
    return failOn(EEXIST, QStringLiteral("switch the link"), linkPath);
  const QString folder = folderOf(linkPath);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QString fresh = folder + QStringLiteral("/.qvlink") +
                          QString::number(QRandomGenerator::system()->generate64(), 36);
    if (::symlink(native(target).constData(), native(fresh).constData()) != 0) {
      if (errno == EEXIST) continue;
      return failOn(errno, QStringLiteral("make a link in"), folder);
    }
    if (::rename(native(fresh).constData(), native(linkPath).constData()) != 0) {
      // Kept, because the clean-up that follows may change errno.
      const int err = errno;
      ::unlink(native(fresh).constData());
      return failOn(err, QStringLiteral("switch the link"), linkPath);
    }
    // The switch has happened; the flush only makes it survive a crash.
    (void)syncFolder(folder);
    return true;
  }
  return failOn(EEXIST, QStringLiteral("switch the link"), linkPath);
}

// An existing newName is refused, never replaced.
bool hardLink(const QString& existing, const QString& newName) {
  return ::link(native(existing).constData(), native(newName).constData()) == 0 ||
         failOn(errno, QStringLiteral("link"), newName);
}

bool clearWriteProtection(const QString& path) {
  struct stat st {};
  if (::lstat(native(path).constData(), &st) != 0) return fail();
  if (S_ISLNK(st.st_mode)) return false;  // a link has no protection of its own
  // Adds the owner's write bit only, so 0444 becomes 0644; the mask 07777 carries the set-ID and
  // sticky bits over.
  return ::chmod(native(path).constData(), (st.st_mode & 07777) | S_IWUSR) == 0 || fail();
}

std::optional<std::int64_t> fileSize(const QString& path) {
  struct stat st {};
  // Follows links, so the size is that of the file a link points to.
  if (::stat(native(path).constData(), &st) != 0) {
    fail();
    return std::nullopt;
  }
  return static_cast<std::int64_t>(st.st_size);
}

std::optional<FileIdentity> fileIdentity(const QString& path) {
  struct stat st {};
  // No last error is set here, unlike in fileSize: an empty path, a missing file and a folder all
  // just give no identity.
  if (path.isEmpty() || ::stat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  // Size and time join the inode number because a file can be rewritten in place and a freed inode
  // number can be used again.
  id.size = static_cast<std::int64_t>(st.st_size);
  // Seconds are widened to 64 bits before scaling: 2 s and 5 ns give 2,000,000,005.
  id.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

}  // namespace platform
