// The update job: one run of the updater from its lock to its restart, for every way of starting
// it (the window's "Check", `qvupdate --check/--update`, the notification). Nothing here shows a
// window; the library links Qt Core and the engine only.
//
// A run, in order (Run):
//   1. the server settings are checked (BadSettings when unusable);
//   2. the quick check asks the server for a newer build (UpToDate, Refused or Failed end here;
//      a check without install ends with NewerBuild);
//   3. the settings-and-data folder is required, the installation's lock is taken and whatever
//      a killed run left is recovered; then RunBegins fires;
//   4. old packages leave the scratch folder, the engine downloads (its consent rules, the free
//      space for the downloads, the hashes of a signed release), staging ordinary files;
//   5. the free space for the packages' files is checked, every package is extracted into the
//      run's transaction, the application components are staged with it;
//   6. the transaction commits: all files or none;
//   7. only then, and only when the host allows it, the restarter is started.
// Whatever ends the run early leaves the installation as it was, starts no program and ends in
// one TUpdateOutcome. No exception leaves Run or Check: an unexpected one ends the run as
// Failed, its message in Outcome.Unexpected.
//
// Thread: the thread that created the job (the GUI thread, or the unattended mode's main
// thread); the events below run on it, inside Run, as the engine reports. A host that wants to
// stay responsive handles pending events in them.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "engine/QVFailure.h"
#include "engine/TDateTime.h"
#include "front_end/installation_config.h"
#include "front_end/update_run.h"

class TQV_WebUpdater;

// The name of the suite DLL that extraction never overwrites: "qv8occasional.dll", set by each
// check of the job; empty until the first one. Thread of the job only.
extern QString OccasionalDllName;

// How a check or a run ended. The host turns it into its exit code or its status text.
enum class TUpdateOutcomeKind {
  UpToDate,     // no newer build, or a run that installed no file
  NewerBuild,   // Check only: a newer build is available
  Updated,      // the run committed its files (FilesChanged of them)
  Refused,      // the release or one of its packages was refused (signature, hash, folders)
  Failed,       // the check or the run failed; the installation is as it was
  Cancelled,    // Cancel or the host's stop request ended it; the installation is as it was
  BadSettings,  // the server settings or the settings-and-data folder are unusable
  Forbidden,    // the policy (front_end/installation_config.h) does not allow the check or run
};

struct TUpdateOutcome {
  TUpdateOutcomeKind Kind = TUpdateOutcomeKind::Failed;
  // The whole text for the user, as the window's status bar shows it ("No problems. 3 files
  // updated today", "download problem: the update was stopped", ...).
  QString Sentence;
  // What went wrong, in the one failure type of the program (its kind, the folder or file it
  // names, the technical code and text for the log); Kind None when nothing did.
  TQVFailure Failure;
  // What the check found: the build on offer (empty when none), the installed build, whether
  // the offer is a critical release, and the first lines of its what's-new text (only when the
  // request asked for them).
  QString NewBuild;
  QString InstalledBuild;
  bool Critical = false;
  QStringList WhatsNew;
  // The files the commit put in place (their targets), and whether the files they replaced
  // were kept as the rollback set.
  QStringList ChangedFiles;
  int FilesChanged = 0;
  bool RollbackKept = false;
  // The check found a newer build and the run began (step 3 passed).
  bool RunBegan = false;
  // The engine's downloads ended well (step 4 passed).
  bool Downloaded = false;
  // What deltas did in the run, one line each: a file rebuilt and what it saved
  // ("Quorvane8.exe: 210 KB of changes instead of 1.9 MB"), a delta that failed and why (its
  // package was downloaded instead).
  QStringList Deltas;
  // The restarter was started after the commit; it starts the application itself.
  bool Restarted = false;
  // An exception ended the run: its message (for the standard error box); empty otherwise.
  QString Unexpected;
  // The mirror that served the release when the control file's own address could not; empty
  // otherwise. The Sentence names it too.
  QString ServedByMirror;

  bool Succeeded() const {
    return Kind == TUpdateOutcomeKind::Updated ||
           (Kind == TUpdateOutcomeKind::UpToDate && RunBegan);
  }
};

// What the host asks for.
struct TUpdateRequest {
  // The installation's folders; InstalledFolders() for the running one.
  TUpdateFolders Folders = InstalledFolders();
  // False: only the quick check (Check); true: the whole run.
  bool Install = true;
  // False: no program is started after the commit (`--no-restart`).
  bool Restart = true;
  // A check that a timer started (`--scheduled`): a phased rollout may hold the build back from
  // it. Checks the user starts are always offered the build.
  bool Scheduled = false;
  // Asked while the run waits, between entries and before each commit step; true stops the
  // run as Cancel does. May be empty.
  std::function<bool()> StopRequested;
  // The check also fetches the release's what's-new text for TUpdateOutcome::WhatsNew (the
  // notification shows its first lines). Off by default: it costs a request.
  bool WantWhatsNew = false;
};

// The job's events. Every one may be empty.
struct TUpdateJobEvents {
  // An engine report that carries an error code (text, status code, error code).
  std::function<void(const QString& text, int status, int error)> Status;
  // A broken download is tried again: "retrying (2 of 3)". The rate measured so far is stale.
  std::function<void(const QString& text)> Retrying;
  // A download is about to start; the URL may carry an account, which the host must not show.
  std::function<void(const QString& url)> DownloadStarting;
  // Progress of the current download; size 0 when unknown.
  std::function<void(const QString& file, int pos, int size)> DownloadProgress;
  // A file arrived (the control file and its signature too): its local path.
  std::function<void(const QString& path)> FileDownloaded;
  // The check found a newer build, the lock is held: the run begins (the engine's NewOverallBuild,
  // NewVersionDate and ReleaseVerified describe it).
  std::function<void()> RunBegins;
  // The downloads are over and the packages are extracted next.
  std::function<void()> ExtractionBegins;
  // Before each downloaded file (its name, index of count) is worked off; also for a file that
  // turns out to be no package of the scratch folder.
  std::function<void(const QString& name, int index, int count)> Extracting;
};

class TUpdateJob {
 public:
  // Extracts one package into the run's transaction and returns how many files it staged;
  // throws as ExtractDownloadedArchive does. The default is ExtractPackage.
  using TExtractor = std::function<int(const QString& archive)>;

  // engine: configured by the host (ConfigureUpdater, ApplyServerSettings), not owned, outlives
  // the job. The job sets the engine's events and its restart and close handlers; the host
  // sets none of them itself.
  TUpdateJob(TQV_WebUpdater* engine, TUpdateJobEvents events);
  ~TUpdateJob();
  TUpdateJob(const TUpdateJob&) = delete;
  TUpdateJob& operator=(const TUpdateJob&) = delete;

  TQV_WebUpdater* Engine() const { return FEngine; }

  // The quick check only.
  TUpdateOutcome Check(TUpdateRequest request);
  // The whole run (see the top of this file); with request.Install false, as Check.
  TUpdateOutcome Run(const TUpdateRequest& request);
  // True from the start of Run or Check to its end.
  bool Running() const { return FRunning; }

  // Asks a running check or run to stop at its next check point; the outcome is Cancelled
  // unless the commit had already passed its point of no return.
  void Cancel();

  // Replaces the extraction of each package (hosts that show its progress wrap ExtractPackage).
  void SetExtractor(TExtractor extractor) { FExtractor = std::move(extractor); }
  // The default extraction of a package of the current run; hook runs before the archive is
  // opened and before each entry. Outside a run it writes nothing and throws.
  int ExtractPackage(const QString& archive, const std::function<void()>& hook = {});

 private:
  // The steps of Run. Those that can fail return the outcome; DownloadStep and StageStep give
  // Kind Updated when the run goes on.
  TUpdateOutcome CheckStep(const TUpdateRequest& request);
  TUpdateOutcome RunSteps(const TUpdateRequest& request);
  // Keeps what the check found for the window's first status and `--status`.
  static void RecordCheck(const TUpdateRequest& request, const TUpdateOutcome& checked);
  TUpdateOutcome DownloadStep(const TUpdateRequest& request, const TUpdateOutcome& sofar);
  TUpdateOutcome StageStep(const TUpdateRequest& request, TUpdateRun& run,
                           const QStringList& components, const TUpdateOutcome& sofar, int& total);
  TQVFailure StageComponent(const TUpdateRequest& request, TUpdateRun& run, const QString& source);
  // The failure of the engine's last operation: its refusal, a stop, else the failure it noted
  // (or reported).
  TQVFailure EngineFailure() const;
  // The outcome of a failed step: the kind from the failure's, the sentence with the stage's
  // words in front ("download problem: ...").
  TUpdateOutcome Fail(const QString& stage, const TQVFailure& failure,
                      TUpdateOutcome outcome) const;
  bool StopNow() const;
  void PollStop();

  TQV_WebUpdater* FEngine;
  TUpdateJobEvents FEvents;
  TExtractor FExtractor;
  bool FRunning = false;
  bool FCancelled = false;
  const TUpdateRequest* FRequest = nullptr;
  TUpdateRun* FRun = nullptr;
  // The run's downloads: local paths as the engine reported them, in order.
  QStringList FDownloaded;
  bool FDownloadsSucceeded = false;
};

// Puts back the files that the last update of the installation in folders.app replaced (its
// rollback set), under the installation's lock: Kind UpToDate when they are back, else Failed
// with the reason ("nothing to roll back", another update running, a failed restore).
TUpdateOutcome RollBackLastUpdate(const TUpdateFolders& folders,
                                  const std::function<bool()>& stopRequested = {});

// "No problems. 3 files updated today", in the singular for one file.
QString QVFilesUpdatedSentence(int files);
// A date in the locale's short format; empty for a date that is not known (the control file
// gave none, which reads as day 0, 30 December 1899).
QString QVKnownShortDate(TDateTime date);
// "8.0.0.2 of 20/12/2026", or the build alone when its date is not known.
QString QVBuildOfDate(const QString& build, TDateTime date);
// The first status of the window: the installed build and what the last check found.
// "Set by the administrator in /etc/xdg/qvupdate/policy.conf: mode=check, pin=8.0.0." for
// the values the policy sets; empty when it sets none. The window's first status ends with it.
QString QVPolicyNote(const TQVUpdatePolicy& policy);
QString QVInstalledStatusText(const QString& installedBuild, const QString& stateFolder);
