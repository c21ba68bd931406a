// Recovery after a killed run (a journal undone or finished, stray files removed) and the
// rollback to the set that the last update replaced.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <functional>
#include <set>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/transaction.h"
#include "platform/transaction_journal.h"

namespace platform {

using txn::exists;
using txn::JournalEntry;
using txn::kDownloads;
using txn::kJournal;
using txn::kManifest;
using txn::kPrevious;
using txn::kPreviousNew;
using txn::native;

namespace {

// Staged files and backups count only when they carry this program's tag: in a folder that two
// installations share (the settings-and-data folder of one user), the other's run may be
// staging at this moment.
bool isOwnStagedFileName(const QString& name) {
  return isStagedFileName(name) &&
         carriesStagingTag(name.mid(qsizetype(sizeof(kStagedFilePrefix)) - 1));
}

bool isStrayName(const QString& name) {
  for (const char* prefix : {kStagedFilePrefix, kBackupFilePrefix}) {
    const QLatin1String p(prefix);
    if (name.startsWith(p)) return carriesStagingTag(name.mid(p.size()));
  }
  for (const char* prefix : {".qvmove", ".qvzip-"}) {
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

// The names of a download record: absolute paths, each a file of a run that may be killed.
QStringList readDownloads(const QString& stateFolder) {
  QFile f(stateFolder + QLatin1Char('/') + kDownloads);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList paths;
  for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array()) {
    const QString path = v.toString();
    if (QDir::isAbsolutePath(path)) paths << QDir::cleanPath(path);
  }
  return paths;
}

// Removes the regular files and links in folder (not below it) whose names pass isStray.
void sweep(const QString& folder, const std::function<bool(const QString&)>& isStray,
           RecoveryReport& report) {
  const QDir dir(folder);
  const QStringList names =
      dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    if (!isStray(name)) continue;
    const QString path = dir.filePath(name);
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (::unlink(native(path).constData()) == 0) report.removed << path;
  }
}

}  // namespace

namespace {

// A journal that cannot be dealt with: the update it names is not (or not wholly) in place.
TQVFailure refusal(const QString& text) {
  return TQVFailure::Described(TQVFailureKind::NotInstalled, text);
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
      report.failure =
          refusal(QCoreApplication::translate("platform", "the journal %1 cannot be read")
                      .arg(journalPath));
    } else if (journal->phase == QLatin1String("commit")) {
      QString why;
      if (txn::undoJournal(journal->entries, &why)) {
        if (::unlink(native(journalPath).constData()) != 0) {
          report.failure =
              refusal(QCoreApplication::translate("platform", "cannot remove the journal %1: %2")
                          .arg(journalPath, txn::errnoText(errno)));
        } else {
          syncFolder(stateFolder);  // a journal that comes back is only undone again
          report.rolledBack = true;
        }
      } else {
        report.failure = refusal(
            QStringLiteral("an interrupted update could not be rolled back (%1); its journal %2 "
                           "is kept and the next start tries again")
                .arg(why, journalPath));
      }
    } else {
      const txn::FinishResult finished = txn::finishJournal(stateFolder, *journal);
      if (finished.journalRemoved) {
        report.finished = true;
      } else {
        report.failure = refusal(
            QStringLiteral("an interrupted update could not be completed (%1); its journal %2 "
                           "is kept and the next start tries again")
                .arg(finished.problem, journalPath));
      }
    }
  }
  // While a journal stands, the files it names (backups, staged files) are the only way back:
  // nothing is swept.
  if (exists(journalPath)) {
    if (!report.failure.IsFailure()) {
      report.failure =
          refusal(QCoreApplication::translate("platform", "the journal %1 cannot be dealt with")
                      .arg(journalPath));
    }
    return report;
  }
  // Half-made rollback sets of a killed finish are of no use.
  txn::removeTree(stateFolder + QLatin1Char('/') + kPreviousNew);

  std::set<QString> seen;
  for (const QString& folder : folders) {
    if (folder.isEmpty()) continue;
    const QString clean = QDir::cleanPath(folder);
    if (!seen.insert(clean).second) continue;
    sweep(clean, isStrayName, report);
  }
  // The state folder's own files are written whole through staged siblings (the journal among
  // them); a kill while one is written leaves the sibling.
  sweep(stateFolder, isOwnStagedFileName, report);

  // The downloads of a run that was killed: only within the folders given.
  for (const QString& path : readDownloads(stateFolder)) {
    if (!seen.count(folderOf(path))) continue;
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (::unlink(native(path).constData()) == 0) report.removed << path;
  }
  if (!forgetDownloads(stateFolder))
    report.failure = TQVFailure::Because(TQVFailureKind::NotInstalled, lastFailure());
  return report;
}

bool Transaction::noteDownloads(const QString& stateFolder, const QStringList& paths) {
  QStringList all = readDownloads(stateFolder);
  for (const QString& path : paths) {
    const QString clean = QDir::cleanPath(path);
    if (QDir::isAbsolutePath(clean) && !all.contains(clean)) all << clean;
  }
  if (!makePrivateFolder(stateFolder)) return false;
  return txn::writeDurably(stateFolder + QLatin1Char('/') + kDownloads,
                           QJsonDocument(QJsonArray::fromStringList(all)).toJson());
}

bool Transaction::forgetDownloads(const QString& stateFolder) {
  const QString record = stateFolder + QLatin1Char('/') + kDownloads;
  if (::unlink(native(record).constData()) != 0) {
    if (errno == ENOENT) return true;
    setLastError(errno, QCoreApplication::translate("platform", "cannot remove %1: %2")
                            .arg(record, txn::errnoText(errno)));
    return false;
  }
  // A record that comes back after a crash costs the files it names, which a run that ended
  // leaves for the user or the restarter: the removal must reach the disk.
  return syncFolder(stateFolder);
}

bool Transaction::hasPrevious(const QString& stateFolder) {
  return !txn::readManifestId(stateFolder + QLatin1Char('/') + kPrevious).isEmpty();
}

bool Transaction::rollback(const QString& stateFolder, TQVFailure* failure,
                           const CancelCheck& cancelled) {
  const auto failWith = [&](const TQVFailure& why) {
    if (failure) *failure = why;
    return false;
  };
  const QString previous = stateFolder + QLatin1Char('/') + kPrevious;
  QFile f(previous + QLatin1Char('/') + kManifest);
  if (!f.open(QIODevice::ReadOnly)) {
    return failWith(refusal(QCoreApplication::translate(
        "platform", "there is nothing to roll back: no earlier version is kept")));
  }
  const QJsonObject manifest = QJsonDocument::fromJson(f.readAll()).object();
  const QJsonArray items = manifest.value(QStringLiteral("items")).toArray();
  if (items.isEmpty()) {
    return failWith(refusal(QCoreApplication::translate(
        "platform", "there is nothing to roll back: no earlier version is kept")));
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
      return failWith(TQVFailure::Because(TQVFailureKind::NotInstalled, lastFailure()));
    }
  }
  if (!t.commit(cancelled)) return failWith(t.failure());
  return true;
}

}  // namespace platform
