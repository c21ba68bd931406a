#include "front_end/update_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "common/QVText.h"
#include "engine/QVFileList.h"
#include "engine/QVWeb_update.h"
#include "front_end/installation_config.h"
#include "front_end/installation_folders.h"
#include "front_end/update_job.h"
#include "platform/system.h"
#include "platform/transaction.h"

namespace {

QString WithoutSeparator(QString folder) {
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  return folder;
}

// Every folder where a killed run may have left staged files, backups or downloads.
QStringList StrayFolders(const TUpdateFolders& f) {
  QStringList folders;
  for (const QString& folder : {f.app, f.docs, f.scratch, f.work}) {
    if (!folder.isEmpty()) folders << WithoutSeparator(folder);
  }
  // A new copy of the running updater is staged in the program folder's "temp".
  if (!f.app.isEmpty()) folders << IncludeTrailingPathDelimiter(f.app) + QStringLiteral("temp");
  return folders;
}

}  // namespace

// Old packages would be taken for this run's downloads, so every "*.zip" goes first. Failures
// are passed over; a directory (a real one cannot be deleted as a file) stays. A symbolic link
// is unlinked, never followed, so the folder it points to keeps its contents.
void DeleteOldArchives(const QString& folder) {
  if (folder.isEmpty()) return;
  const QDir dir(folder);
  const QFileInfoList entries =
      dir.entryInfoList({QStringLiteral("*.zip")},
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (entry.isSymLink() || !entry.isDir()) QFile::remove(entry.absoluteFilePath());
  }
}
QString UpdateScratchFolder() {
  QString folder = platform::systemTempFolder();
  if (folder.isEmpty()) return QString();
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder + QStringLiteral("Qvane/");
}

TUpdateFolders InstalledFolders() {
  TUpdateFolders f;
  f.app = InstallationFolder();
  try {
    f.docs = SettingsAndDataFolder();
  } catch (const std::exception&) {
    // The Documents folder cannot be told, so neither can the settings file: unknown.
  }
  f.scratch = UpdateScratchFolder();
  f.work = platform::systemTempFolder();
  return f;
}

QString SettingsFolderUnknownText() {
  QString file;
  try {
    file = SettingsFolderFile();
  } catch (const std::exception&) {
    file = QStringLiteral("settings_folder.txt");
  }
  return QStringLiteral(
             "the settings-and-data folder is not known, so nothing was downloaded: name it in "
             "%1 (a line \"folder=<the folder>\" under \"[Settings]\") or choose it with the "
             "\"settings and data\" button, then check again")
      .arg(file);
}

TQVFailure BusyFailure() {
  return TQVFailure::Described(
      TQVFailureKind::Busy,
      QCoreApplication::translate("qvupdate", "another update of this installation is running"));
}

QString InstallationStateFolder(const QString& appFolder) {
  return platform::installationStateFolder(WithoutSeparator(appFolder));
}

platform::RecoveryReport RecoverInstallation(const TUpdateFolders& folders) {
  const QString state = InstallationStateFolder(folders.app);
  platform::StateLock lock(state);
  if (!lock.held()) {
    platform::RecoveryReport report;
    report.failure = TQVFailure::Because(TQVFailureKind::NotInstalled, platform::lastFailure());
    return report;
  }
  return platform::Transaction::recover(state, StrayFolders(folders));
}

TUpdateRun::TUpdateRun(const TUpdateFolders& folders)
    : FFolders(folders), FState(InstallationStateFolder(folders.app)) {}

TUpdateRun::~TUpdateRun() {
  Detach();
  // Staged files go before the lock does, so no other process sees them as its own.
  FTransaction.reset();
  // The run ended without being killed: its downloads are the user's (or the restarter's) now.
  if (FLock && FLock->held()) platform::Transaction::forgetDownloads(FState);
  FLock.reset();
}

TQVFailure TUpdateRun::Begin() {
  if (FFolders.docs.isEmpty())
    return TQVFailure::Described(TQVFailureKind::SettingsUnusable, SettingsFolderUnknownText());
  if (!FLock) {
    FLock = std::make_unique<platform::StateLock>(FState);
    if (!FLock->held()) {
      const bool busy = FLock->busy();
      const TQVFailure error = platform::lastFailure();
      FLock.reset();
      if (busy) return BusyFailure();
      return TQVFailure::Because(TQVFailureKind::NotInstalled, error);
    }
    const platform::RecoveryReport report =
        platform::Transaction::recover(FState, StrayFolders(FFolders));
    if (report.failure.IsFailure()) return report.failure;
  }
  FTransaction = std::make_unique<platform::Transaction>(FState);
  return TQVFailure();
}

void TUpdateRun::Attach(TQV_WebUpdater* engine) {
  Detach();
  FEngine = engine;
  if (!FEngine) return;
  FEngine->SetTransaction(FTransaction.get());
  FEngine->SetDownloadGate([this](const TFileList& files) {
    const TQVFailure shortfall = CheckSpaceForDownloads(files);
    return shortfall.IsFailure() ? shortfall : NoteDownloads(files);
  });
  // Deltas rebuild only what the extraction would write, where it would write it.
  FEngine->SetEntryTarget([this](const QString& entry) {
    return InstalledEntryTarget(entry, FFolders.docs, FFolders.app, OccasionalDllName);
  });
}

void TUpdateRun::Detach() {
  if (!FEngine) return;
  FEngine->SetTransaction(nullptr);
  FEngine->SetDownloadGate({});
  FEngine->SetEntryTarget({});
  FEngine = nullptr;
}

TQVFailure TUpdateRun::CheckSpaceForDownloads(const TFileList& files) const {
  std::uint64_t total = 0;
  for (int i = 0; i < files.Count(); ++i) {
    if (const TFileDescription* f = files.Items(i); f && f->FileSize() > 0) {
      total += static_cast<std::uint64_t>(f->FileSize());
    }
  }
  if (total == 0) return TQVFailure();
  // A download lands in the working folder and is moved to the scratch folder; on one file
  // system that is the same space.
  std::vector<platform::SpaceNeed> needs{{WithoutSeparator(FFolders.scratch), total}};
  if (!FFolders.work.isEmpty() && !platform::sameFileSystem(FFolders.work, FFolders.scratch)) {
    needs.push_back({WithoutSeparator(FFolders.work), total});
  }
  return platform::checkFreeSpace(needs);
}

TQVFailure TUpdateRun::NoteDownloads(const TFileList& files) const {
  if (!FEngine || FFolders.work.isEmpty()) return TQVFailure();
  const QString work = IncludeTrailingPathDelimiter(FFolders.work);
  QStringList paths;
  for (int i = 0; i < files.Count(); ++i) {
    const TFileDescription* f = files.Items(i);
    if (!f) continue;
    const QString name = FEngine->URLtoFile(f->URL());
    if (name.isEmpty()) continue;
    // The engine fetches each file into its working folder and moves a package on into the
    // scratch folder below it.
    paths << work + name;
    if (!f->TargetDir().isEmpty() && QVIsInsideFolder(f->TargetDir(), work)) {
      paths << IncludeTrailingPathDelimiter(f->TargetDir()) + name;
    }
  }
  if (paths.isEmpty() || platform::Transaction::noteDownloads(FState, paths)) return TQVFailure();
  return TQVFailure::Because(TQVFailureKind::NotInstalled, platform::lastFailure());
}

TQVFailure TUpdateRun::CheckSpaceForArchives(const QStringList& archives,
                                             const QString& occasionalDllName) {
  std::vector<platform::SpaceNeed> needs;
  for (const QString& archive : archives) {
    try {
      ExtractDownloadedArchive(archive, FFolders.docs, FFolders.app, occasionalDllName, {}, nullptr,
                               RunningUpdaterFileName(), nullptr, &needs);
    } catch (const EQVExtractionError&) {
      // The extraction itself reports what is wrong with the package.
    }
  }
  // The files replaced are kept as the rollback set; in a state folder on another file system
  // they are copies, counted with the rest.
  QStringList targets;
  for (const platform::SpaceNeed& need : needs) {
    if (!need.target.isEmpty()) targets << need.target;
  }
  const auto backups = platform::rollbackSpaceNeeds(FState, targets);
  needs.insert(needs.end(), backups.begin(), backups.end());
  return platform::checkFreeSpace(needs);
}

int TUpdateRun::ExtractArchive(const QString& archive, const QString& occasionalDllName,
                               const std::function<void()>& processEvents,
                               TExtractionReport* report) {
  if (!FTransaction) throw std::logic_error("the update run has not begun");
  return ExtractDownloadedArchive(archive, FFolders.docs, FFolders.app, occasionalDllName,
                                  processEvents, report, RunningUpdaterFileName(),
                                  FTransaction.get());
}

TQVFailure TUpdateRun::Commit(const std::function<bool()>& cancelled) {
  if (!FTransaction) {
    return TQVFailure::Described(TQVFailureKind::NotInstalled,
                                 QStringLiteral("the update run has not begun"));
  }
  // The state folder may have been removed since the run began: the lock must still hold.
  if (!FLock || !FLock->verify()) {
    if (FLock && FLock->busy()) return BusyFailure();
    return TQVFailure::Because(TQVFailureKind::NotInstalled, platform::lastFailure());
  }
  if (FTransaction->commit(cancelled)) {
    // The update stands: its packages stay for the user, its components for the restarter.
    platform::Transaction::forgetDownloads(FState);
    return TQVFailure();
  }
  return FTransaction->failure();
}
