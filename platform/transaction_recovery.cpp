// Recovery after a killed run (a journal undone or finished, stray files removed) and the
// rollback to the set that the last update replaced.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>
#include <set>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/transaction.h"
#include "platform/transaction_journal.h"

namespace platform {

using txn::exists;
using txn::JournalEntry;
using txn::kJournal;
using txn::kManifest;
using txn::kPrevious;
using txn::kPreviousNew;
using txn::native;

namespace {

// Undoes a commit that had not reached its point of no return: entries in reverse order, each
// put back from its backup, or removed when it was new and its staged file already moved in.
void undo(const std::vector<JournalEntry>& entries) {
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
  txn::syncAll(txn::foldersOfEntries(entries));
}

bool isStrayName(const QString& name) {
  if (isStagedFileName(name)) return true;
  for (const char* prefix : {kStagedFilePrefix, kBackupFilePrefix, ".qvmove", ".qvzip-"}) {
    if (name.startsWith(QLatin1String(prefix))) return true;
  }
  // The transport's temporary downloads: "WUPD" and six letters or digits. WUPDATE.INI and
  // WUPDATE.LOG are no downloads.
  if (name.size() == 10 && name.startsWith(QLatin1String("WUPD"))) {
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

RecoveryReport Transaction::recover(const QString& stateFolder, const QStringList& folders) {
  RecoveryReport report;
  const QString journalPath = stateFolder + QLatin1Char('/') + kJournal;
  QFile file(journalPath);
  if (file.open(QIODevice::ReadOnly)) {
    const auto journal = txn::decodeJournal(file.readAll());
    file.close();
    if (!journal) {
      // A journal is written whole or not at all, so this one was not written by us.
      report.error = QStringLiteral("the journal %1 cannot be read").arg(journalPath);
    } else if (journal->phase == QLatin1String("commit")) {
      undo(journal->entries);
      ::unlink(native(journalPath).constData());
      syncFolder(stateFolder);
      report.rolledBack = true;
    } else {
      txn::finishJournal(stateFolder, *journal);
      report.finished = true;
    }
  }
  // Half-made rollback sets of a killed finish are of no use.
  if (!exists(journalPath)) txn::removeTree(stateFolder + QLatin1Char('/') + kPreviousNew);

  std::set<QString> seen;
  for (const QString& folder : folders) {
    if (folder.isEmpty()) continue;
    const QString clean = QDir::cleanPath(folder);
    if (!seen.insert(clean).second) continue;
    const QDir dir(clean);
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
      if (!isStrayName(name)) continue;
      const QString path = dir.filePath(name);
      struct stat st {};
      if (::lstat(native(path).constData(), &st) != 0) continue;
      if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
      if (::unlink(native(path).constData()) == 0) report.removed << path;
    }
  }
  return report;
}

bool Transaction::hasPrevious(const QString& stateFolder) {
  return !txn::readManifestId(stateFolder + QLatin1Char('/') + kPrevious).isEmpty();
}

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
  if (items.isEmpty()) {
    return failWith(QStringLiteral("there is nothing to roll back: no earlier version is kept"));
  }
  Transaction t(stateFolder);
  t.setKeepPrevious(false);
  for (const QJsonValue& v : items) {
    const QJsonObject item = v.toObject();
    const QString target = item.value(QStringLiteral("target")).toString();
    const QString file = item.value(QStringLiteral("file")).toString();
    if (target.isEmpty()) continue;
    if (file.isEmpty()) {
      t.stageRemoval(target);
    } else if (!t.stageFile(previous + QLatin1Char('/') + file, target, FileKind::data,
                            std::nullopt, true)) {
      return failWith(lastError().text);
    }
  }
  if (!t.commit(cancelled)) return failWith(t.errorText());
  return true;
}

}  // namespace platform
