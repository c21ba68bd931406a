// The installation side of one update run, used by the update job (front_end/update_job.h): the
// installation's lock and recovery, the checks that refuse a run before anything is downloaded
// (settings-and-data folder unknown, free space), the extraction of the downloaded packages into
// one transaction, and its commit. Nothing here shows a window.
//
// A run, in order:
//   TUpdateRun run(folders);
//   run.Begin()                     -- lock, recover, a new transaction; no failure or why not
//   run.Attach(engine)              -- the engine stages its placements and asks before downloads
//   engine->DoUpdate()
//   run.CheckSpaceForArchives(...)  -- before anything is staged
//   run.ExtractArchive(...) for each package
//   run.Commit(cancelled)           -- all or nothing
// Destroying the object without a successful Commit leaves the installation as it was.
//
// GUI thread (or the unattended mode's main thread) only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "engine/QVFailure.h"
#include "front_end/download_extraction.h"

class TQV_WebUpdater;
class TFileList;

namespace platform {
class StateLock;
class Transaction;
struct RecoveryReport;
}  // namespace platform

// The folders of an installation that a run writes to or leaves files in.
struct TUpdateFolders {
  QString app;      // the program folder
  QString docs;     // the settings-and-data folder; empty when unknown
  QString scratch;  // where the packages are downloaded to (".../Qvane/")
  QString work;     // the engine's working folder (its temporary downloads)
};

// Where the engine leaves the downloaded packages: platform::systemTempFolder() + "/Qvane/";
// empty when the platform refuses the temporary folder. Neither created nor removed here.
QString UpdateScratchFolder();

// The folders of the running installation: the updater's own folder, SettingsAndDataFolder()
// (empty when it cannot be told), the scratch folder and the working folder.
TUpdateFolders InstalledFolders();

// Deletes every "*.zip" of the scratch folder (old packages would be taken for this run's
// downloads). Failures are passed over; a folder stays; a link is unlinked, never followed.
void DeleteOldArchives(const QString& folder);

// The text for a run that cannot go on because the settings-and-data folder is unknown; names
// the settings file where the folder is to be given.
QString SettingsFolderUnknownText();

// Takes the lock of the installation and deals with what a killed run left: a journal is
// finished or rolled back, stray staged and download files are removed. Does nothing when
// another process holds the lock. Returns what was done, for the log.
platform::RecoveryReport RecoverInstallation(const TUpdateFolders& folders);

// The state folder of the installation in appFolder.
QString InstallationStateFolder(const QString& appFolder);

// The failure of a run that finds another update of the installation going on.
TQVFailure BusyFailure();

class TUpdateRun {
 public:
  explicit TUpdateRun(const TUpdateFolders& folders);
  ~TUpdateRun();
  TUpdateRun(const TUpdateRun&) = delete;
  TUpdateRun& operator=(const TUpdateRun&) = delete;

  const TUpdateFolders& Folders() const { return FFolders; }
  void SetDocsFolder(const QString& folder) { FFolders.docs = folder; }

  // Refuses a run that must not start: the settings-and-data folder unknown
  // (SettingsUnusable), another update of this installation running (Busy), a state folder
  // that cannot be had or a journal that cannot be dealt with (NotInstalled). Otherwise takes
  // the lock, recovers what an earlier run left and starts the transaction. Kind None when the
  // run may go on; the failure's sentence says why not.
  TQVFailure Begin();

  // Hands the engine the transaction and the check before its downloads (free space in the
  // working and scratch folders for the files' announced sizes, then NoteDownloads); Detach
  // undoes it.
  void Attach(TQV_WebUpdater* engine);
  void Detach();

  // The free-space check before downloading, for the announced sizes of files.
  TQVFailure CheckSpaceForDownloads(const TFileList& files) const;
  // Names the files that the engine fetches into the working folder (and moves on into the
  // scratch folder) in the run's download record, so that recovery after a kill removes them;
  // the record is dropped when the run ends. None, or why the record cannot be written.
  TQVFailure NoteDownloads(const TFileList& files) const;
  // The free-space check before staging: what the entries of the packages need in the program
  // and settings-and-data folders and, for the rollback set (the replaced files), in the state
  // folder when it lies on another file system, all counted together. None when it fits. A package
  // that cannot be read counts for nothing here; its extraction reports it.
  TQVFailure CheckSpaceForArchives(const QStringList& archives, const QString& occasionalDllName);

  // Stages the files of one downloaded package into the transaction (ExtractDownloadedArchive
  // with it) and returns how many. Throws EQVExtractionError as the extraction does.
  int ExtractArchive(const QString& archive, const QString& occasionalDllName,
                     const std::function<void()>& processEvents = {},
                     TExtractionReport* report = nullptr);

  // Commits the staged set, once the lock is seen to hold still (StateLock::verify). Kind None
  // when every file is in place (also for an empty set); Cancelled when cancelled() asked to
  // stop; Busy when another process took the installation's lock meanwhile; NotInstalled (with
  // the reason) when anything else failed. The installation is then as it was (or, where
  // putting it back failed, a journal that the next start finishes).
  TQVFailure Commit(const std::function<bool()>& cancelled = {});

  platform::Transaction* Transaction() const { return FTransaction.get(); }

 private:
  TUpdateFolders FFolders;
  QString FState;
  std::unique_ptr<platform::StateLock> FLock;
  std::unique_ptr<platform::Transaction> FTransaction;
  TQV_WebUpdater* FEngine = nullptr;
};
