/*
 * Replaces, adds and removes a group of files so that a killed run can be undone or completed
 * later. Files are staged beside their targets; commit() checks and flushes them, writes a
 * journal, renames each into place while keeping backups, and then rewrites the journal with the
 * phase "finish". Before that second write an error or recover() puts the backups back; after it
 * finishJournal() turns them into the "previous" folder, from which rollback() runs an ordinary
 * commit in the other direction. The journal's names and what exists on disk are the whole memory
 * between runs, so the order of flushes, renames and deletions matters throughout.
 */
#include "platform/transaction.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/system.h"

namespace platform {

namespace {

// Names inside the state folder. A rollback set is built as "previous.new" and becomes "previous"
// by one rename, so a half-made set is never taken for a complete one.
const QString kJournal = QStringLiteral("journal");
const QString kPrevious = QStringLiteral("previous");
const QString kPreviousNew = QStringLiteral("previous.new");
const QString kManifest = QStringLiteral("manifest");

QByteArray native(const QString& p) {
  return QFile::encodeName(p);
}

QString errnoText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// lstat, so a link counts as existing even when what it points to is gone. Any failure of lstat,
// not just a missing name, reads as false.
bool exists(const QString& path) {
  struct stat st {};
  return ::lstat(native(path).constData(), &st) == 0;
}

// The prefix and twelve characters drawn from 36 by the system generator; bounded(36) gives 0 to
// 35, which leaves out the array's closing zero byte.
QString randomName(const char* prefix) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QString s = QLatin1String(prefix);
  for (int i = 0; i < 12; ++i) s += QLatin1Char(kChars[QRandomGenerator::system()->bounded(36)]);
  return s;
}

// Flushes a file that was not written through a StagedFile (a download moved beside its
// target, a journal).
bool syncPath(const QString& path) {
  struct stat st {};
  // A link's whole content is its folder entry, which the folder's flush covers.
  if (::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  // O_NOFOLLOW makes the open fail if a link has taken the name since the check above. A read-only
  // descriptor is enough for fsync.
  const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  // close may change errno, and commit() puts errno into its message when the flush fails.
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

// Writes a small file whole (a sibling, flushed, renamed, folder flushed).
bool writeDurably(const QString& path, const QByteArray& data) {
  // Since the new content arrives by rename, the journal can go from "commit" to "finish" over the
  // old one and a reader finds one or the other whole.
  StagedFile f(path, FileKind::data);
  if (!f.ok() || !f.write(data)) return false;
  return f.commit(FolderSync::now);
}

// A missing path counts as removed, so cleanup steps can be repeated.
bool removeTree(const QString& path) {
  if (!exists(path)) return true;
  return QDir(path).removeRecursively();
}

// Moves a file into a folder of the state, across file systems when it must.
bool moveInto(const QString& source, const QString& destination) {
  if (::rename(native(source).constData(), native(destination).constData()) == 0) return true;
  // Only a move between file systems is worth a copy; other rename errors are final. The source is
  // deleted after the copy has succeeded, so a crash in between leaves two files rather than none.
  if (errno != EXDEV) return false;
  if (!copyFile(source, destination, true)) return false;
  return ::unlink(native(source).constData()) == 0;
}

// One target as the journal records it. staged is empty for a removal and backup is empty when
// there was no old file. No progress is stored: undo() works it out from which of these names
// exist.
struct JournalEntry {
  QString target;
  QString staged;
  QString backup;
  bool hadOld = false;
  bool removal = false;
};

// What recover() needs to undo or finish a commit of another process. The id also goes into the
// manifest of the rollback set, which ties that set to this commit.
struct Journal {
  QString id;
  QString phase;  // "commit" or "finish"
  bool keepPrevious = true;
  std::vector<JournalEntry> entries;
};

// The key names must stay the same as in decodeJournal(), because the journal may be read by a
// later run of the program.
QByteArray encodeJournal(const Journal& j) {
  QJsonArray entries;
  for (const JournalEntry& e : j.entries) {
    entries.append(QJsonObject{{QStringLiteral("target"), e.target},
                               {QStringLiteral("staged"), e.staged},
                               {QStringLiteral("backup"), e.backup},
                               {QStringLiteral("old"), e.hadOld},
                               {QStringLiteral("remove"), e.removal}});
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("id"), j.id},
                                   {QStringLiteral("phase"), j.phase},
                                   {QStringLiteral("keep"), j.keepPrevious},
                                   {QStringLiteral("entries"), entries}})
      .toJson(QJsonDocument::Compact);
}

// Returns none for broken JSON, an entry without a target or an unknown phase; one bad entry
// refuses the whole journal, since undoing part of a commit would mix two versions.
std::optional<Journal> decodeJournal(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  Journal j;
  j.id = o.value(QStringLiteral("id")).toString();
  j.phase = o.value(QStringLiteral("phase")).toString();
  // A journal without "keep" is treated as one that keeps the rollback set, the same default as in
  // the struct.
  j.keepPrevious = o.value(QStringLiteral("keep")).toBool(true);
  for (const QJsonValue& v : o.value(QStringLiteral("entries")).toArray()) {
    const QJsonObject e = v.toObject();
    JournalEntry entry;
    entry.target = e.value(QStringLiteral("target")).toString();
    entry.staged = e.value(QStringLiteral("staged")).toString();
    entry.backup = e.value(QStringLiteral("backup")).toString();
    entry.hadOld = e.value(QStringLiteral("old")).toBool();
    entry.removal = e.value(QStringLiteral("remove")).toBool();
    if (entry.target.isEmpty()) return std::nullopt;
    j.entries.push_back(entry);
  }
  if (j.phase != QLatin1String("commit") && j.phase != QLatin1String("finish")) return std::nullopt;
  return j;
}

// Each folder once, in the order of first use, so that a folder with many targets is flushed a
// single time.
QStringList foldersOfEntries(const std::vector<JournalEntry>& entries) {
  QStringList folders;
  for (const JournalEntry& e : entries) {
    const QString f = folderOf(e.target);
    if (!folders.contains(f)) folders << f;
  }
  return folders;
}

void syncAll(const QStringList& folders) {
  syncFolders(std::vector<QString>(folders.begin(), folders.end()));
}

// Undoes a commit that had not reached its point of no return: entries in reverse order, each
// put back from its backup, or removed when it was new and its staged file already moved in.
void undo(const std::vector<JournalEntry>& entries) {
  // The disk tells how far the commit got. For a new target, a staged name that is gone while the
  // target exists means that the rename took place, so the target is deleted. With the staged name
  // still there, the target was not put in place, and only the staged file goes. An old target
  // without a backup was not reached and stays untouched.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const JournalEntry& e = *it;
    if (e.hadOld && !e.backup.isEmpty() && exists(e.backup)) {
      ::rename(native(e.backup).constData(), native(e.target).constData());
    } else if (!e.hadOld && !e.removal && !e.staged.isEmpty() && !exists(e.staged) &&
               exists(e.target)) {
      ::unlink(native(e.target).constData());
    }
    if (!e.staged.isEmpty() && exists(e.staged)) ::unlink(native(e.staged).constData());
  }
  // The restored names reach the disk before the caller deletes the journal; in the other order a
  // power loss could lose both the restoration and the means to repeat it.
  syncAll(foldersOfEntries(entries));
}

// Empty when the manifest is missing, unreadable or not JSON, which callers take as "no complete
// set".
QString readManifestId(const QString& folder) {
  QFile f(folder + QLatin1Char('/') + kManifest);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("id")).toString();
}

// The part of a commit after its point of no return. Repeatable: a run killed in the middle
// of it is finished by the next recover().
bool finishJournal(const QString& state, const Journal& j) {
  const QString previous = state + QLatin1Char('/') + kPrevious;
  const QString staging = state + QLatin1Char('/') + kPreviousNew;
  bool ok = true;
  if (j.keepPrevious) {
    // The rename of staging to previous is the last step of making the set, so no staging folder
    // and this commit's id in previous mean that an earlier attempt got through. Without this test
    // a repeat would build a set whose backups are already gone and replace the good one with it.
    const bool alreadyDone = !exists(staging) && readManifestId(previous) == j.id;
    if (!alreadyDone) {
      // A staging folder left by an earlier attempt is used again, not emptied: it may hold
      // backups that were already moved out of the target folders.
      if (!exists(staging) && ::mkdir(native(staging).constData(), 0700) != 0) ok = false;
      QJsonArray items;
      // Each entry becomes one manifest item. An item with "file" is restored from that file by a
      // rollback; an item without it stands for a target that was new, which a rollback removes.
      for (std::size_t i = 0; ok && i < j.entries.size(); ++i) {
        const JournalEntry& e = j.entries[i];
        QJsonObject item{{QStringLiteral("target"), e.target}};
        if (e.hadOld) {
          // The name comes from the entry's index, padded to six digits (index 3 gives "000003"),
          // so a repeated attempt arrives at the same names as the first.
          const QString file = QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0'));
          // A backup that is gone was moved by an earlier attempt.
          if (exists(e.backup) && !moveInto(e.backup, staging + QLatin1Char('/') + file)) {
            ok = false;
          }
          // Recorded even when the backup was not found just now, because the earlier attempt
          // stored it under this same name.
          item.insert(QStringLiteral("file"), file);
        }
        items.append(item);
      }
      if (ok) {
        const QByteArray manifest = QJsonDocument(QJsonObject{{QStringLiteral("id"), j.id},
                                                              {QStringLiteral("items"), items}})
                                        .toJson(QJsonDocument::Compact);
        // The manifest goes in last and durably, so its presence marks a full set. The old set
        // must go before the rename, which cannot replace a folder that has content. A crash
        // between the two leaves the staging folder, and the next attempt goes through these steps
        // again.
        ok = writeDurably(staging + QLatin1Char('/') + kManifest, manifest) &&
             removeTree(previous) &&
             ::rename(native(staging).constData(), native(previous).constData()) == 0;
      }
      if (!ok) {
        // Without a complete set there is nothing to roll back to; the update itself stands.
        for (const JournalEntry& e : j.entries) {
          if (!e.backup.isEmpty() && exists(e.backup)) ::unlink(native(e.backup).constData());
        }
        removeTree(staging);
        removeTree(previous);
      }
      crashPoint();
    }
  } else {
    // Nothing is to be kept: the backups go, and so does an older rollback set, which no longer
    // fits the files now in place. A rollback uses up its own set this way.
    for (const JournalEntry& e : j.entries) {
      if (!e.backup.isEmpty() && exists(e.backup)) ::unlink(native(e.backup).constData());
    }
    removeTree(staging);
    removeTree(previous);
  }
  // The journal is deleted only after the target folders are flushed. As long as it exists, the
  // next recover() repeats this function.
  syncAll(foldersOfEntries(j.entries));
  ::unlink(native(state + QLatin1Char('/') + kJournal).constData());
  syncFolder(state);
  return ok;
}

// Names that recover() may delete from the folders it is given. Anything matched here is removed
// without a look at its content, so a new prefix must be one that no user file would carry.
bool isStrayName(const QString& name) {
  if (isStagedFileName(name)) return true;
  for (const char* prefix : {kStagedFilePrefix, kBackupFilePrefix, ".qvmove", ".qvzip-"}) {
    if (name.startsWith(QLatin1String(prefix))) return true;
  }
  // The transport's temporary downloads: "WUPD" and six letters or digits. WUPDATE.INI and
  // WUPDATE.LOG are no downloads.
  if (name.size() == 10 && name.startsWith(QLatin1String("WUPD"))) {
    // Ten characters are the four of "WUPD" and six more: "WUPDa1B2c3" matches, "WUPDAT.INI" fails
    // at the dot. A character outside Latin-1 becomes 0 here and fails as well.
    for (qsizetype i = 4; i < name.size(); ++i) {
      const char c = name[i].toLatin1();
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
        return false;
      }
    }
    return true;
  }
  return false;
}

}  // namespace

// --- folders ---

QString stateRoot() {
  // A relative XDG_STATE_HOME is ignored, since it would make the state folder depend on the
  // current directory.
  const QString xdg = environmentVariable("XDG_STATE_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg) + "/qvupdate";
  return QDir::homePath() + QStringLiteral("/.local/state/qvupdate");
}

// For "/opt/My App" the result ends in "My_App-" and 16 hex digits. The hash covers the full path,
// so two folders with the same last name get different state folders.
QString installationStateFolder(const QString& programFolder) {
  const QString absolute = QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath());
  QString base = QFileInfo(absolute).fileName();
  // Only plain characters in the name; the hash tells installations apart.
  for (QChar& c : base) {
    if (!(c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.')) c = u'_';
  }
  // The root folder has no last name and becomes "root"; ".app" becomes "root.app", so the state
  // folder is not a hidden one.
  if (base.isEmpty() || base.startsWith(u'.')) base.prepend(QStringLiteral("root"));
  const QByteArray hash =
      QCryptographicHash::hash(native(absolute), QCryptographicHash::Sha256).toHex().left(16);
  return stateRoot() + QLatin1Char('/') + base.left(40) + QLatin1Char('-') +
         QString::fromLatin1(hash);
}

bool makePrivateFolder(const QString& folder) {
  const QString clean = QDir::cleanPath(folder);
  const QString parent = QFileInfo(clean).path();
  // Missing parents are made first, by the same function and so with mode 0700 too. The recursion
  // ends at a parent that exists or at a folder that is its own parent.
  if (parent != clean && !exists(parent) && !makePrivateFolder(parent)) return false;
  if (::mkdir(native(clean).constData(), 0700) != 0 && errno != EEXIST) {
    setLastError(errno,
                 QStringLiteral("cannot create the folder %1: %2").arg(clean, errnoText(errno)));
    return false;
  }
  struct stat st {};
  // mkdir also reports EEXIST for a file or a link of that name. lstat does not follow links, so a
  // link to a folder is refused here.
  if (::lstat(native(clean).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    setLastError(ENOTDIR, QStringLiteral("%1 is no folder").arg(clean));
    return false;
  }
  return true;
}

// The constructor reports failure by leaving fd_ unset, with the reason in the last error. busy_
// is set only when another holder has the lock, which lets a caller tell "try later" from a real
// fault.
StateLock::StateLock(const QString& stateFolder) {
  if (!makePrivateFolder(stateFolder)) return;
  struct stat st {};
  if (::lstat(native(stateFolder).constData(), &st) != 0 || st.st_uid != ::getuid()) {
    setLastError(EPERM,
                 QStringLiteral("the state folder %1 belongs to another user").arg(stateFolder));
    return;
  }
  const QString path = stateFolder + QStringLiteral("/lock");
  // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise go on
  // holding the lock after this process has ended.
  const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    setLastError(errno, QStringLiteral("cannot open %1: %2").arg(path, errnoText(errno)));
    return;
  }
  // LOCK_NB returns at once instead of waiting. The system drops the lock when the descriptor is
  // closed, also after a kill, so a lock file left on disk blocks nobody.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    busy_ = errno == EWOULDBLOCK;
    setLastError(errno, QStringLiteral("another update of this installation is running"));
    ::close(fd);
    return;
  }
  fd_ = fd;
}

StateLock::~StateLock() {
  // Closing releases the lock. The file itself stays: were it deleted, one process could hold the
  // lock on the deleted file while another locks a new one.
  if (fd_ >= 0) ::close(fd_);
}

// --- free space ---

namespace {

// The device of path, or of its nearest existing parent.
std::optional<dev_t> deviceOf(const QString& path) {
  QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  for (;;) {
    struct stat st {};
    // stat follows links, because the file system that counts is the one where the data would
    // land.
    if (::stat(native(folder).constData(), &st) == 0) return st.st_dev;
    const QString parent = QFileInfo(folder).path();
    if (parent == folder) return std::nullopt;
    folder = parent;
  }
}

}  // namespace

// False also when either device cannot be told, so true is the only definite answer.
bool sameFileSystem(const QString& a, const QString& b) {
  const auto da = deviceOf(a), db = deviceOf(b);
  return da && db && *da == *db;
}

// Adds up the needs per file system before comparing, since folders on one device draw on the same
// space: 300 MB and 500 MB with 600 MB free pass one by one but lack 200 MB together. Returns an
// empty text when nothing is known to be short.
QString checkFreeSpace(const std::vector<SpaceNeed>& needs) {
  struct Device {
    QString folder;    // as the caller named it
    QString existing;  // the folder itself or its nearest existing parent
    std::uint64_t bytes = 0;
  };
  std::vector<std::pair<dev_t, Device>> devices;
  for (const SpaceNeed& need : needs) {
    QString folder = QDir::cleanPath(QFileInfo(need.folder).absoluteFilePath());
    // The target folder may not exist yet, so the nearest existing parent stands in for it.
    while (!QFileInfo(folder).isDir() && QFileInfo(folder).path() != folder) {
      folder = QFileInfo(folder).path();
    }
    struct stat st {};
    if (::stat(native(folder).constData(), &st) != 0) continue;
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const auto& d) { return d.first == st.st_dev; });
    if (it == devices.end()) {
      // The message names the folder of the first need found on a device, even when later needs
      // use up most of the space.
      devices.push_back({st.st_dev, Device{need.folder, folder, 0}});
      it = devices.end() - 1;
    }
    it->second.bytes += need.bytes;
  }
  QStringList problems;
  for (const auto& [dev, d] : devices) {
    const auto free = freeSpace(d.existing);
    // Free space that cannot be read is not reported as a problem.
    if (!free || *free >= d.bytes) continue;
    const std::uint64_t missing = d.bytes - *free;
    // Rounded up to whole units of 1048576 bytes: 1 missing byte gives 1 and 1048577 give 2, so
    // the message does not ask for 0 MB.
    const std::uint64_t mb = (missing + (1u << 20) - 1) >> 20;
    problems << QStringLiteral("not enough free space in %1: %2 MB more are needed")
                    .arg(QDir::toNativeSeparators(d.folder))
                    .arg(mb);
  }
  return problems.join(QStringLiteral("; "));
}

// --- the transaction ---

struct Transaction::Entry {
  // A change to one target. The new content is either in staged or under the name stagedPath; a
  // removal has neither. While stagedPath is set the entry owns that file and its destructor
  // deletes it, so the field is cleared once the file has become the target.
  QString target;
  std::unique_ptr<StagedFile> staged;  // written by the caller
  QString stagedPath;                  // a staged file this object owns by name
  std::optional<std::uint64_t> expectedSize;
  bool removal = false;
  // Set by the commit.
  bool hadOld = false;
  QString backup;
  int done = 0;  // 1: backup made; 2: target replaced

  QString path() const { return staged ? staged->path() : stagedPath; }
  ~Entry() {
    if (!stagedPath.isEmpty()) ::unlink(QFile::encodeName(stagedPath).constData());
  }
};

Transaction::Transaction(const QString& stateFolder) : stateFolder_(stateFolder) {}

// Destroying the entries deletes the staged files this object owns by name, so dropping a
// transaction without a commit leaves its targets as they were.
Transaction::~Transaction() = default;

bool Transaction::fail(const QString& text) {
  error_ = text;
  return false;
}

namespace {

// A folder in the target's place can be neither replaced nor kept as a backup.
bool refuseFolderTarget(const QString& target) {
  struct stat st {};
  // A missing target passes, and so does a link to a folder: lstat sees the link itself, which can
  // be renamed over like a file.
  if (::lstat(QFile::encodeName(target).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
    setLastError(EISDIR, QStringLiteral("cannot replace %1: a folder has that name").arg(target));
    return true;
  }
  return false;
}

}  // namespace

// The returned file belongs to the transaction. The pointer ends with commit(), with the
// transaction, or when the same target is staged again. Null means failure, and an earlier entry
// for the target is then still in place.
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

// Takes an existing file as the new content in one of three ways: a link from another file system
// is made anew, a file on the target's file system is renamed or hard-linked, and anything else is
// copied. Without keepSource the source is used up, and after a rename it is deleted with the
// entry if no commit follows.
bool Transaction::stageFile(const QString& source, const QString& target, FileKind kind,
                            std::optional<std::uint64_t> expectedSize, bool keepSource) {
  if (refuseFolderTarget(target)) return false;
  struct stat src {};
  // A link is staged only to be put back as it was (a rollback), never copied through.
  const bool isLink = ::lstat(native(source).constData(), &src) == 0 && S_ISLNK(src.st_mode);
  if ((!isLink || !keepSource) &&
      (::lstat(native(source).constData(), &src) != 0 || !S_ISREG(src.st_mode))) {
    setLastError(errno ? errno : EINVAL, QStringLiteral("cannot stage %1: no file").arg(source));
    return false;
  }
  struct stat dst {};
  if (::stat(native(folderOf(target)).constData(), &dst) != 0) {
    setLastError(errno, QStringLiteral("cannot stage %1: %2").arg(target, errnoText(errno)));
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
    // Set before the steps that can fail, so that the entry's destructor removes the reserved name
    // on the early returns.
    entry->stagedPath = path;
    // The placeholder goes first, since symlink does not replace an existing name. readlink adds
    // no closing zero, hence the cut to n bytes.
    if (n < 0 || ::unlink(native(path).constData()) != 0 ||
        ::symlink(link.left(n).constData(), native(path).constData()) != 0) {
      setLastError(
          errno,
          QStringLiteral("cannot stage %1 for %2: %3").arg(source, target, errnoText(errno)));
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
    // The kept source and the staged name share one inode after link, so no chmod is done here: it
    // would change the source too. The placeholder must go first because link refuses an existing
    // name.
    if (keepSource) {
      ok = ::unlink(native(path).constData()) == 0 &&
           ::link(native(source).constData(), native(path).constData()) == 0;
    } else {
      ok = ::rename(native(source).constData(), native(path).constData()) == 0 &&
           ::chmod(native(path).constData(), mode.st_mode & 0777) == 0;
    }
    if (!ok) {
      setLastError(
          errno,
          QStringLiteral("cannot stage %1 for %2: %3").arg(source, target, errnoText(errno)));
      return false;
    }
  } else {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
      setLastError(EIO, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
      return false;
    }
    auto staged = std::make_unique<StagedFile>(std::move(reserved));
    QByteArray buffer(1 << 18, Qt::Uninitialized);
    for (;;) {
      const qint64 n = in.read(buffer.data(), buffer.size());
      if (n < 0) {
        setLastError(EIO, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        return false;
      }
      if (n == 0) break;
      if (!staged->write(buffer.constData(), static_cast<std::size_t>(n))) return false;
    }
    // A kept source passes on its own permissions, as the hard link in the other branch does.
    if (keepSource) ::fchmod(staged->fd(), src.st_mode & 0777);
    if (!staged->finish()) return false;
    entry->staged = std::move(staged);
    // The source is given up only once the copy is complete.
    if (!keepSource) ::unlink(native(source).constData());
  }
  // The earlier entry for this target is dropped last, so a failed call leaves it standing.
  std::erase_if(entries_, [&](const auto& e) { return e->target == target; });
  entries_.push_back(std::move(entry));
  crashPoint();
  return true;
}

// The target need not exist; commit() counts a missing one as already removed.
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

// The verifier gets the target and the staged path of each file, not of removals. An empty answer
// accepts the file; any other text stops the commit before a target is touched.
void Transaction::setVerifier(Verifier verifier) {
  verifier_ = std::move(verifier);
}

void Transaction::setKeepPrevious(bool keep) {
  keepPrevious_ = keep;
}

void Transaction::rollBackTouched(std::size_t touched) {
  QStringList folders;
  // Goes backwards over the first touched entries. done tells what to undo: with a backup made,
  // the old file is renamed back; a new target that was put in place is deleted.
  for (std::size_t i = std::min(touched, entries_.size()); i-- > 0;) {
    const Entry& e = *entries_[i];
    if (e.done >= 1 && e.hadOld) {
      ::rename(native(e.backup).constData(), native(e.target).constData());
    } else if (e.done == 2 && !e.hadOld && !e.removal) {
      ::unlink(native(e.target).constData());
    }
    const QString f = folderOf(e.target);
    if (!folders.contains(f)) folders << f;
  }
  // Folders first, journal after: until the restored names are on disk, the journal is what lets
  // recover() do this work again.
  syncAll(folders);
  ::unlink(native(stateFolder_ + QLatin1Char('/') + kJournal).constData());
  syncFolder(stateFolder_);
}

bool Transaction::commit(const CancelCheck& cancelled) {
  error_.clear();
  cancelled_ = false;
  // Asked at the start, after the flush and before each target. Once the last target is in place a
  // cancel request is no longer looked at and the commit goes through.
  const auto cancelRequested = [&] {
    if (cancelled && cancelled()) {
      cancelled_ = true;
      return true;
    }
    return false;
  };
  if (cancelRequested()) return fail(QStringLiteral("cancelled"));

  // 1. Everything complete and as announced, before anything is touched.
  std::vector<StagedFile*> files;
  for (const auto& e : entries_) {
    if (e->removal) continue;
    // finish() comes before the size check and the verifier, so both see the complete file.
    if (e->staged) {
      if (!e->staged->ok() || !e->staged->finish()) {
        return fail(QStringLiteral("cannot write %1: %2").arg(e->target, lastError().text));
      }
      files.push_back(e->staged.get());
    }
    struct stat st {};
    if (::lstat(native(e->path()).constData(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && !e->staged))) {
      return fail(QStringLiteral("the staged file for %1 is gone").arg(e->target));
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
    if (refuseFolderTarget(e->target)) return fail(lastError().text);
  }

  // 2. One batch: the data of every file, then their folders.
  if (!syncFiles(files)) return fail(lastError().text);
  QStringList folders;
  for (const auto& e : entries_) {
    // Files staged by name are not in the batch above and are flushed one at a time.
    if (!e->staged && !e->removal && !syncPath(e->path())) {
      return fail(QStringLiteral("cannot flush %1: %2").arg(e->path(), errnoText(errno)));
    }
    const QString f = folderOf(e->target);
    if (!folders.contains(f)) folders << f;
  }
  syncAll(folders);
  crashPoint();
  if (cancelRequested()) return fail(QStringLiteral("cancelled"));

  // 3. The journal, with every name the commit will create, before the first change.
  if (!makePrivateFolder(stateFolder_)) return fail(lastError().text);
  Journal journal;
  journal.id = randomName("");
  journal.phase = QStringLiteral("commit");
  journal.keepPrevious = keepPrevious_;
  for (auto& e : entries_) {
    // The staged files now belong to the journal's names.
    if (e->staged) {
      // From here the entry's destructor, and after a crash the journal, is responsible for
      // deleting the staged file.
      e->stagedPath = e->staged->release();
      e->staged.reset();
    }
    // Looked up now rather than at staging time, because the target may have come or gone since
    // then.
    e->hadOld = exists(e->target);
    e->backup = e->hadOld ? folderOf(e->target) + QLatin1Char('/') + randomName(kBackupFilePrefix)
                          : QString();
    journal.entries.push_back({e->target, e->stagedPath, e->backup, e->hadOld, e->removal});
  }
  const QString journalPath = stateFolder_ + QLatin1Char('/') + kJournal;
  // Must be on disk before the first backup is made; a crash without it would leave changed
  // targets that nothing can put back.
  if (!writeDurably(journalPath, encodeJournal(journal))) {
    return fail(
        QStringLiteral("cannot write the journal %1: %2").arg(journalPath, lastError().text));
  }
  crashPoint();

  // 4. The targets, each in two steps that never leave its name empty.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (cancelRequested()) {
      // Entry i has not been touched yet, so only the i entries before it are undone.
      rollBackTouched(i);
      return fail(QStringLiteral("cancelled"));
    }
    Entry& e = *entries_[i];
    if (e.hadOld) {
      const QByteArray target = native(e.target);
      const QByteArray backup = native(e.backup);
      // A hard link gives the old file its backup name while the target keeps its own, so the
      // rename below swaps old for new in one step.
      if (::link(target.constData(), backup.constData()) != 0) {
        // File systems without hard links: the name is empty for a moment, which the journal
        // covers.
        const int err = errno;
        if ((err != EPERM && err != EOPNOTSUPP && err != EMLINK) ||
            ::rename(target.constData(), backup.constData()) != 0) {
          rollBackTouched(i);
          return fail(
              QStringLiteral("cannot keep a backup of %1: %2").arg(e.target, errnoText(err)));
        }
      }
      e.done = 1;
      crashPoint();
    }
    const QByteArray target = native(e.target);
    // ENOENT counts as success for a removal: where hard links are missing, the rename to the
    // backup has already taken the target's name away.
    const bool ok = e.removal ? (!e.hadOld || ::unlink(target.constData()) == 0 || errno == ENOENT)
                              : ::rename(native(e.stagedPath).constData(), target.constData()) == 0;
    if (!ok) {
      const int err = errno;
      // i + 1, because this entry may already have its backup and has to be restored as well.
      rollBackTouched(i + 1);
      return fail(QStringLiteral("cannot put %1 in place: %2").arg(e.target, errnoText(err)));
    }
    e.done = 2;
    if (!e.removal) e.stagedPath.clear();
    crashPoint();
  }
  // The renames must be durable before the journal says "finish"; otherwise a power loss could
  // leave that phase on disk with old files still in place.
  syncAll(folders);

  // 5. The point of no return.
  journal.phase = QStringLiteral("finish");
  // When this write fails the journal cannot vouch for the new state, so all entries are undone
  // and the commit counts as failed.
  if (!writeDurably(journalPath, encodeJournal(journal))) {
    const QString why = lastError().text;
    rollBackTouched(entries_.size());
    return fail(QStringLiteral("cannot write the journal %1: %2").arg(journalPath, why));
  }
  crashPoint();

  // 6. The rollback set; a failure here costs the rollback, not the update.
  finishJournal(stateFolder_, journal);
  entries_.clear();
  return true;
}

// Call it before a new commit and with none under way for this state folder: the journal of a
// running commit looks just like that of a killed one and would be undone. A missing journal means
// there is nothing to repair, and only the leftovers in folders are cleared.
RecoveryReport Transaction::recover(const QString& stateFolder, const QStringList& folders) {
  RecoveryReport report;
  const QString journalPath = stateFolder + QLatin1Char('/') + kJournal;
  QFile file(journalPath);
  if (file.open(QIODevice::ReadOnly)) {
    const auto journal = decodeJournal(file.readAll());
    file.close();
    if (!journal) {
      // A journal is written whole or not at all, so this one was not written by us.
      report.error = QStringLiteral("the journal %1 cannot be read").arg(journalPath);
    } else if (journal->phase == QLatin1String("commit")) {
      // Undone first, journal deleted second, so a crash during recovery is handled by the next
      // call.
      undo(journal->entries);
      ::unlink(native(journalPath).constData());
      syncFolder(stateFolder);
      report.rolledBack = true;
    } else {
      finishJournal(stateFolder, *journal);
      report.finished = true;
    }
  }
  // Half-made rollback sets of a killed finish are of no use.
  if (!exists(journalPath)) removeTree(stateFolder + QLatin1Char('/') + kPreviousNew);

  std::set<QString> seen;
  for (const QString& folder : folders) {
    if (folder.isEmpty()) continue;
    const QString clean = QDir::cleanPath(folder);
    // Folders are compared after cleaning, so "a/" and "a" are scanned once.
    if (!seen.insert(clean).second) continue;
    const QDir dir(clean);
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
      if (!isStrayName(name)) continue;
      const QString path = dir.filePath(name);
      struct stat st {};
      if (::lstat(native(path).constData(), &st) != 0) continue;
      // A link is unlinked itself, not followed; folders and special files are left alone even
      // when the name matches.
      if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
      if (::unlink(native(path).constData()) == 0) report.removed << path;
    }
  }
  return report;
}

bool Transaction::hasPrevious(const QString& stateFolder) {
  return !readManifestId(stateFolder + QLatin1Char('/') + kPrevious).isEmpty();
}

// Restores the kept set through a normal commit, so a kill in the middle is covered by the journal
// like any other. If an update replaced "a" and added "b", the manifest has a file for "a" and
// none for "b": "a" is staged from the set and "b" is staged for removal.
bool Transaction::rollback(const QString& stateFolder, QString* error,
                           const CancelCheck& cancelled) {
  const auto failWith = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  const QString previous = stateFolder + QLatin1Char('/') + kPrevious;
  QFile f(previous + QLatin1Char('/') + kManifest);
  if (!f.open(QIODevice::ReadOnly)) {
    return failWith(QStringLiteral("there is nothing to roll back: no earlier version is kept"));
  }
  const QJsonObject manifest = QJsonDocument::fromJson(f.readAll()).object();
  const QJsonArray items = manifest.value(QStringLiteral("items")).toArray();
  // A damaged manifest parses to an empty object and ends here too.
  if (items.isEmpty()) {
    return failWith(QStringLiteral("there is nothing to roll back: no earlier version is kept"));
  }
  Transaction t(stateFolder);
  // The commit then deletes the set it restored from, so a second rollback finds nothing to go
  // back to.
  t.setKeepPrevious(false);
  for (const QJsonValue& v : items) {
    const QJsonObject item = v.toObject();
    const QString target = item.value(QStringLiteral("target")).toString();
    const QString file = item.value(QStringLiteral("file")).toString();
    if (target.isEmpty()) continue;
    if (file.isEmpty()) {
      // No stored file means the target did not exist before the update.
      t.stageRemoval(target);
    } else if (!t.stageFile(previous + QLatin1Char('/') + file, target, FileKind::data,
                            std::nullopt, true)) {
      return failWith(lastError().text);
    }
  }
  // The sources were kept while staging, so when this commit fails or is cancelled before its
  // point of no return, the set is still whole and the rollback can be tried again.
  if (!t.commit(cancelled)) return failWith(t.errorText());
  return true;
}

// --- fault injection ---

namespace {
// -1 means the environment has not been read yet, 0 means off, and a positive n kills the process
// at the n-th crashPoint() call.
std::atomic<long> gCrashTarget{-1};
std::atomic<long> gCrashCount{0};
}  // namespace

// Restarts the count, so n is relative to this call. A negative n makes the next crashPoint() read
// the environment again.
void setCrashPoint(long n) {
  gCrashCount = 0;
  gCrashTarget = n;
}

void crashPoint() {
  long target = gCrashTarget.load();
  if (target < 0) {
    bool ok = false;
    // Unset, unreadable or non-positive values become 0, which is stored so that the variable is
    // not parsed at every call.
    const long n = qEnvironmentVariable("QVUPDATE_CRASH_AT").toLong(&ok);
    target = ok && n > 0 ? n : 0;
    gCrashTarget = target;
  }
  // SIGKILL runs no destructors or handlers, so the disk is left as a sudden death of the process
  // would leave it.
  if (target > 0 && ++gCrashCount == target) ::kill(::getpid(), SIGKILL);
}

}  // namespace platform
