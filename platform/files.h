// File services: the one way a file is written into place ("whole or not at all"), exclusive
// temporary files, deletes that clear write protection, moves that work across file systems,
// and the free space of a folder. Every failing call sets the calling thread's last failure
// (platform/system.h): the code is errno, the text names the file and gives the reason.
//
// Threads: every function may be called from any thread; a StagedFile is used by one thread at
// a time.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QFile;

namespace platform {

// ---------------------------------------------------------------------------------------------
// A file that appears whole or not at all.
//
// A StagedFile is a hidden sibling of its target: a new file in the target's folder, named
// kStagedFilePrefix followed by random characters (or a name the caller gives), created with
// O_CREAT | O_EXCL | O_NOFOLLOW, so nothing planted under that name beforehand (a file, a link,
// a dangling link) is ever opened or written through. The caller writes the new contents into
// it; commit() then renames it over the target, commitNoReplace() links it to the target's name
// only where no file of that name exists. Until one of them succeeds the target is untouched;
// on every other way out (a failed write, a failed commit, the object destroyed, discard()) the
// sibling is removed again.
//
// Permissions: when the target exists as a regular file, the staged file gets its permission
// bits (0777 part), so a replaced program keeps its execute bit and a private file stays
// private. A new file gets 0666 less the umask, or 0777 less the umask for FileKind::program.
// A target that is a symbolic link is replaced by the new file, never written through.
//
// Durability: commit() alone makes the new file durable (the file's data is flushed before the
// rename, the folder after it), so after a system crash the target holds either the old or the
// complete new contents. For a batch, flush once for all of them instead:
//     stage every file (write, finish()),
//     syncFiles(batch)                       -- flush every file, then every distinct folder,
//     commit(FolderSync::later) for each     -- renames only,
//     syncFolders(foldersOf(batch))          -- the renames themselves.
// finish() closes the descriptor, so a batch of thousands of files keeps no descriptor open.
//
// The target's folder must exist; none is created.
// ---------------------------------------------------------------------------------------------

// The first characters of every staged file's name, so a left-over one can be recognised.
inline constexpr char kStagedFilePrefix[] = ".qvs-";

// True when a bare file name has the form of a staged file's random name.
bool isStagedFileName(const QString& fileName);

// The running program's tag in the names of the staged files it makes (up to 8 of the characters
// a-z and 0-9, right after kStagedFilePrefix), so that a recovery can tell its own left-over
// files from those of another installation in a folder that both use. Empty (the default): no
// tag. Set it before other threads start.
void setStagingTag(const QString& tag);
QString stagingTag();
// True when the part of a hidden name after its prefix carries the running program's tag (any
// name does when no tag is set).
bool carriesStagingTag(const QString& afterPrefix);

enum class FileKind {
  data,     // a new file gets 0666 less the umask
  program,  // a new file gets 0777 less the umask (it must be executable)
};

enum class FolderSync {
  now,    // commit flushes the folder after the rename
  later,  // the caller flushes the folders of a batch once (syncFolders)
};

class StagedFile {
 public:
  // Creates the sibling of target. siblingName, when given, is the bare name to use instead of
  // a random one; a file or link of that name already there is refused (EEXIST), never reused.
  // Check ok() afterwards.
  explicit StagedFile(const QString& target, FileKind kind = FileKind::data,
                      const QString& siblingName = {});
  ~StagedFile();  // removes the sibling unless it was committed or released
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // The sibling exists and no step has failed.
  bool ok() const { return error_ == 0 && !path_.isEmpty(); }
  // errno of the first failure (0 when none). The last failure was set at that failure.
  int error() const { return error_; }
  const QString& target() const { return target_; }
  // The sibling's path (empty when it could not be created).
  const QString& path() const { return path_; }
  // The open descriptor for writing; -1 once finished, committed or failed.
  int fd() const { return fd_; }
  // Bytes written through write() so far.
  std::uint64_t size() const { return size_; }
  // After commit() or commitNoReplace() succeeded.
  bool committed() const { return committed_; }

  // Appends data (the whole of it: short writes and EINTR are retried). False on failure; the
  // file stays staged until commit or destruction, so the caller may still report its name.
  bool write(const void* data, std::size_t length);
  bool write(const QByteArray& data);
  // Hands the open descriptor to a writer that closes it itself (a decoder library's own
  // output handling); the file then counts as finished, and sync() opens it again. -1 when
  // there is no open descriptor.
  int takeDescriptor();
  // Closes the descriptor (starting the write-back to the disk). The data is complete but not
  // yet durable. Harmless when already finished.
  bool finish();
  // Makes the data durable (fsync), reopening the finished file when needed. Harmless when
  // already synced.
  bool sync();
  // Replaces the target by the staged file (finishing and syncing it first unless done), then,
  // with FolderSync::now, flushes the folder. False leaves the target as it was.
  bool commit(FolderSync folderSync = FolderSync::now);
  // As commit(), but never replaces: fails with EEXIST when the target's name exists (as a
  // file, a folder or a link). The staged name is removed afterwards either way.
  bool commitNoReplace(FolderSync folderSync = FolderSync::now);
  // Removes the sibling now (as the destructor would).
  void discard();
  // Gives up ownership: the sibling stays on disk and the destructor leaves it alone. Returns
  // its path (empty when there was none). For a caller that records staged files elsewhere.
  QString release();

 private:
  bool failWith(int err, const char* what);
  void reset();
  QString target_;
  QString path_;
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t inode_ = 0;
  std::uint64_t device_ = 0;
  bool synced_ = false;
  bool committed_ = false;
};

// Flushes every staged file of a batch (finishing each first), then each distinct folder that
// holds one, once. Marks them synced, so commit() flushes no file again. False on the first
// failure, with the last failure naming the file or folder.
bool syncFiles(const std::vector<StagedFile*>& files);
// Flushes a folder's entries (a rename or a new name in it) to the disk. A file system that
// cannot flush folders (EINVAL) counts as done.
bool syncFolder(const QString& folder);
// syncFolder for each distinct folder of the list.
bool syncFolders(const std::vector<QString>& folders);
// The folder that holds path (its absolute form), as staging and commit use it.
QString folderOf(const QString& path);

// Writes data to path whole or not at all (a StagedFile committed at once, durable).
bool writeFileAtomically(const QString& path, const QByteArray& data,
                         FileKind kind = FileKind::data);

// Copies source to destination through a StagedFile (durable). With replace, an existing
// destination is replaced (keeping its permissions); without, an existing destination makes it
// fail with EEXIST. A source that is not a regular file is refused.
bool copyFile(const QString& source, const QString& destination, bool replace,
              FileKind kind = FileKind::data);

// Moves a file; fails when the destination exists. Within a file system this is one rename;
// across file systems (EXDEV) the data is copied into a StagedFile beside the destination,
// linked onto the destination's name and the source then removed, so the destination appears
// whole or not at all and the source stays until it does.
bool moveFile(const QString& source, const QString& destination);

// Puts source in place of target, replacing a file already there: the file moved into place
// gets the target's permission bits when the target exists, else those of a new file of kind
// (FileKind, above), whatever the source's own mode. Within a file system the source is flushed
// and renamed; across file systems it is copied (commit()) and then removed. On failure the
// target is as it was and the source is kept. A target that is a folder is refused.
//
// With Durability::deferred the move within a file system is not flushed to the disk: for a
// file in a scratch folder that is checked again before anything relies on it (a download that
// a later transaction verifies and stages), where a flush per file would cost more than the
// transfer. It still appears whole or not at all to every other program.
enum class Durability { durable, deferred };
bool placeFile(const QString& source, const QString& target, FileKind kind = FileKind::data,
               Durability durability = Durability::durable);

// Bytes of the folder's file system that this user may still fill (statvfs: available blocks
// times the fragment size); none when the folder cannot be examined.
std::optional<std::uint64_t> freeSpace(const QString& folder);

// ---------------------------------------------------------------------------------------------

// A new, empty file with a unique name "<prefix>XXXXXX" in folder, created exclusively
// (O_EXCL | O_NOFOLLOW, mode 0600), so a name planted in the folder beforehand — a file or a
// link — is never opened. The QFile is open for writing from the start. None on failure.
// For a scratch file whose final place is decided later (placeFile); a file written straight
// for its target uses StagedFile.
struct TempFile {
  QString path;
  std::unique_ptr<QFile> file;
};
std::optional<TempFile> createTempFile(const QString& folder, const QString& prefix);

// True when path names anything (a file, a folder or a link, even a dangling one).
bool pathExists(const QString& path);
// Deletes a file or a link (never a folder).
bool deleteFile(const QString& path);
// Points the symbolic link linkPath at target in one step: a new link with a random name beside
// it, renamed over linkPath, so a reader of linkPath sees the old target or the new one, never
// neither. linkPath may be missing or a link; anything else there is refused (EEXIST), and
// nothing is changed. target is stored as given (a relative target is taken from linkPath's
// folder).
bool switchSymlink(const QString& linkPath, const QString& target);
// Gives the file existing the second name newName (a hard link); fails when newName exists or
// the file system cannot link (then copy instead).
bool hardLink(const QString& existing, const QString& newName);
// Clears the write protection of a file (adds the owner's write permission) and of its
// folder's entry for it, as far as this user may. False when nothing could be changed.
bool clearWriteProtection(const QString& path);

// Size of a file in bytes; none when it cannot be told.
std::optional<std::int64_t> fileSize(const QString& path);

// What tells one version of a file from another without reading it: the file (device and
// inode, so a file renamed over it counts as another), its size and its modification time in
// nanoseconds. A file rewritten in place at the same size within one tick of the file system's
// clock keeps its identity; files written beside their target and renamed over it never do.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
// None when path names no regular file (links are followed) or cannot be examined. A query, not
// an operation: it leaves the last failure as it was.
std::optional<FileIdentity> fileIdentity(const QString& path);

}  // namespace platform
