// The journal's format, the small file helpers of the transaction, and the step after the point
// of no return (the rollback set), which a commit and a recovery share.
#include "platform/transaction_journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/transaction.h"

namespace platform::txn {

// The result is a temporary in most callers: constData() on it is valid only to the end of that
// full expression, which is why calls nest it and replaceTargets holds it in a named QByteArray.
QByteArray native(const QString& path) {
  return QFile::encodeName(path);
}

// Copies the text at once, since strerror may reuse its buffer on the next call.
QString errnoText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// False means that lstat failed for whatever reason, a folder that may not be searched as well as
// a missing name.
bool exists(const QString& path) {
  struct stat st {};
  return ::lstat(native(path).constData(), &st) == 0;
}

QString randomName(const char* prefix) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QString s = QLatin1String(prefix);
  // bounded(36) yields 0 to 35, so the string's closing NUL at index 36 is never picked. Nothing
  // here looks whether the name is taken; uniqueness rests on 36^12 possible names.
  for (int i = 0; i < 12; ++i) s += QLatin1Char(kChars[QRandomGenerator::system()->bounded(36)]);
  return s;
}

// On false, errno still holds the cause, which flushStaged puts into its message.
bool syncPath(const QString& path) {
  struct stat st {};
  // A link's whole content is its folder entry, which the folder's flush covers.
  if (::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  // With O_NOFOLLOW a name that turned into a link after the lstat makes the open fail, so a file
  // elsewhere is not flushed in its place.
  const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  // close may change errno, so the result of fsync is saved around it.
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

// False does not prove that the old content still stands: the folder's flush may fail after the
// rename. passPointOfNoReturn therefore reads the journal back before it decides to roll back.
bool writeDurably(const QString& path, const QByteArray& data) {
  StagedFile f(path, FileKind::data);
  if (!f.ok() || !f.write(data)) return false;
  return f.commit(FolderSync::now);
}

bool removeTree(const QString& path) {
  // Nothing to remove counts as success; the first commit, with no earlier rollback set, relies on
  // that in finishJournal.
  if (!exists(path)) return true;
  return QDir(path).removeRecursively();
}

bool moveInto(const QString& source, const QString& destination) {
  if (::rename(native(source).constData(), native(destination).constData()) == 0) return true;
  // Only a move between file systems falls back to a copy. The source goes last, so a failed copy
  // leaves it in place.
  if (errno != EXDEV) return false;
  if (!copyFile(source, destination, true)) return false;
  return ::unlink(native(source).constData()) == 0;
}

QByteArray encodeJournal(const Journal& j) {
  QJsonArray entries;
  // The array keeps commit order: undoJournal walks it backwards and finishJournal numbers its
  // files by position. The keys must match those decodeJournal reads.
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

std::optional<Journal> decodeJournal(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  Journal j;
  j.id = o.value(QStringLiteral("id")).toString();
  j.phase = o.value(QStringLiteral("phase")).toString();
  // A journal without this key keeps the replaced files, the same default as in Journal. Other
  // missing keys read as empty or false.
  j.keepPrevious = o.value(QStringLiteral("keep")).toBool(true);
  for (const QJsonValue& v : o.value(QStringLiteral("entries")).toArray()) {
    const QJsonObject e = v.toObject();
    JournalEntry entry;
    entry.target = e.value(QStringLiteral("target")).toString();
    entry.staged = e.value(QStringLiteral("staged")).toString();
    entry.backup = e.value(QStringLiteral("backup")).toString();
    entry.hadOld = e.value(QStringLiteral("old")).toBool();
    entry.removal = e.value(QStringLiteral("remove")).toBool();
    // One entry without a target rejects the whole journal, so that no caller acts on part of a
    // commit.
    if (entry.target.isEmpty()) return std::nullopt;
    j.entries.push_back(entry);
  }
  if (j.phase != QLatin1String("commit") && j.phase != QLatin1String("finish")) return std::nullopt;
  return j;
}

QStringList foldersOfEntries(const std::vector<JournalEntry>& entries) {
  QStringList folders;
  for (const JournalEntry& e : entries) {
    const QString f = folderOf(e.target);
    if (!folders.contains(f)) folders << f;
  }
  return folders;
}

bool syncAll(const QStringList& folders) {
  return syncFolders(std::vector<QString>(folders.begin(), folders.end()));
}

// An unreadable or malformed manifest also gives an empty id, which cannot equal the 12 characters
// writeJournal puts into a journal.
QString readManifestId(const QString& folder) {
  QFile f(folder + QLatin1Char('/') + kManifest);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("id")).toString();
}

bool undoJournal(const std::vector<JournalEntry>& entries, QString* why) {
  bool ok = true;
  // Keeps the text of the first failure only and lets the loop go on to the remaining entries.
  const auto failed = [&](const QString& text) {
    if (ok && why) *why = text;
    ok = false;
  };
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const JournalEntry& e = *it;
    // The journal names backups before they exist, so the disk decides. Killed after the second of
    // three backups was made, the third entry has none and its target is left alone, while the
    // first two are renamed back. An entry already put back has no backup either and is passed
    // over.
    if (e.hadOld && !e.backup.isEmpty() && exists(e.backup)) {
      if (::rename(native(e.backup).constData(), native(e.target).constData()) != 0) {
        failed(QCoreApplication::translate("platform", "cannot put back %1: %2")
                   .arg(e.target, errnoText(errno)));
      } else if (exists(e.backup) && ::unlink(native(e.backup).constData()) != 0) {
        // A backup still linked to the target (killed before the new file moved in): the rename
        // of one name of a file onto another leaves both.
        failed(QCoreApplication::translate("platform", "cannot remove %1: %2")
                   .arg(e.backup, errnoText(errno)));
      }
    } else if (!e.hadOld && !e.removal && !e.staged.isEmpty() && !exists(e.staged) &&
               exists(e.target)) {
      // The staged name is gone and the target is there, so the commit's rename took place and
      // this is the new file. While the staged file still exists, whatever holds the target's name
      // did not come from this commit.
      if (::unlink(native(e.target).constData()) != 0 && errno != ENOENT) {
        failed(QCoreApplication::translate("platform", "cannot remove %1: %2")
                   .arg(e.target, errnoText(errno)));
      }
    }
    // Reached for every entry, removals and restored ones included; it finds a file only where the
    // commit stopped before moving it in.
    if (!e.staged.isEmpty() && exists(e.staged) && ::unlink(native(e.staged).constData()) != 0 &&
        errno != ENOENT) {
      failed(QCoreApplication::translate("platform", "cannot remove %1: %2")
                 .arg(e.staged, errnoText(errno)));
    }
  }
  // Flushed even after a failure, so that what was put back lasts. On true the caller may delete
  // the journal, which must not happen before these renames are on the disk.
  if (!syncAll(foldersOfEntries(entries))) failed(lastFailure().TechnicalText);
  return ok;
}

// Gathers the backups in a staging folder, adds the manifest, swaps the folder in for the previous
// set, and removes the journal last. A failure is only reported in the result, never undone,
// because the new files already stand.
FinishResult finishJournal(const QString& state, const Journal& j) {
  FinishResult result;
  const QString previous = state + QLatin1Char('/') + kPrevious;
  const QString staging = state + QLatin1Char('/') + kPreviousNew;
  bool ok = true;
  if (j.keepPrevious) {
    // The manifest carries the journal's id, so a repeat recognises its own finished set. A
    // staging folder still present means the swap did not happen, and the work is taken up again.
    const bool alreadyDone = !exists(staging) && readManifestId(previous) == j.id;
    if (!alreadyDone) {
      // A folder left by a killed attempt is reused, since it may already hold some of the
      // backups.
      if (!exists(staging) && ::mkdir(native(staging).constData(), 0700) != 0) ok = false;
      QJsonArray items;
      for (std::size_t i = 0; ok && i < j.entries.size(); ++i) {
        const JournalEntry& e = j.entries[i];
        QJsonObject item{{QStringLiteral("target"), e.target}};
        if (e.hadOld) {
          // The name is the entry's position in the journal, so a repeat arrives at the same one:
          // entry 3 becomes "000003". A new target has no file and leaves a gap; its item holds
          // the target alone.
          const QString file = QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0'));
          // A backup that is gone was moved by an earlier attempt.
          if (exists(e.backup) && !moveInto(e.backup, staging + QLatin1Char('/') + file)) {
            ok = false;
          }
          item.insert(QStringLiteral("file"), file);
        }
        items.append(item);
      }
      if (ok) {
        // An earlier attempt that was killed while it wrote the manifest left its sibling.
        for (const QString& name : QDir(staging).entryList(QDir::Files | QDir::Hidden)) {
          if (isStagedFileName(name))
            ::unlink(native(staging + QLatin1Char('/') + name).constData());
        }
        const QByteArray manifest = QJsonDocument(QJsonObject{{QStringLiteral("id"), j.id},
                                                              {QStringLiteral("items"), items}})
                                        .toJson(QJsonDocument::Compact);
        // The order matters: the earlier set is deleted only once the new manifest is on the disk,
        // and it must be gone before the rename, which cannot replace a folder that has content. A
        // kill between the two leaves the staging folder for the next attempt.
        ok = writeDurably(staging + QLatin1Char('/') + kManifest, manifest) &&
             removeTree(previous) &&
             ::rename(native(staging).constData(), native(previous).constData()) == 0;
      }
      if (!ok) {
        result.problem = QCoreApplication::translate(
                             "platform", "the replaced files could not be kept in %1: %2")
                             .arg(state, lastFailure().TechnicalText);
        // Without a complete set there is nothing to roll back to; the update itself stands.
        for (const JournalEntry& e : j.entries) {
          if (!e.backup.isEmpty() && exists(e.backup)) ::unlink(native(e.backup).constData());
        }
        removeTree(staging);
        // The earlier set goes too: it holds files from before an older commit, not the ones just
        // replaced.
        removeTree(previous);
      }
      crashPoint();
    }
    // Also true when a repeat found the set already complete, as ok was never cleared.
    result.previousKept = ok;
  } else {
    // Without a rollback set the backups are simply dropped, along with the set of any earlier
    // commit.
    for (const JournalEntry& e : j.entries) {
      if (!e.backup.isEmpty() && exists(e.backup)) ::unlink(native(e.backup).constData());
    }
    removeTree(staging);
    removeTree(previous);
  }
  // The backups are gone from the targets' folders only once that is on the disk; until then
  // the journal stays, and a repeat of this step finds the work done.
  if (!syncAll(foldersOfEntries(j.entries)) || !syncFolder(state)) {
    // An earlier problem, such as a set that could not be kept, is not overwritten. journalRemoved
    // stays false on this return.
    if (result.problem.isEmpty()) result.problem = lastFailure().TechnicalText;
    return result;
  }
  const QString journal = state + QLatin1Char('/') + kJournal;
  // A journal that is already gone counts as removed.
  if (::unlink(native(journal).constData()) != 0 && errno != ENOENT) {
    if (result.problem.isEmpty()) {
      result.problem = QCoreApplication::translate("platform", "cannot remove %1: %2")
                           .arg(journal, errnoText(errno));
    }
    return result;
  }
  // Set before the last flush, because the name is already gone; if that flush fails, only the
  // problem text tells of it.
  result.journalRemoved = true;
  // A journal that comes back after a crash is only finished again.
  if (!syncFolder(state)) result.problem = lastFailure().TechnicalText;
  return result;
}

}  // namespace platform::txn
