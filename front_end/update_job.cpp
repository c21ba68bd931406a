#include "front_end/update_job.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "common/QVText.h"
#include "engine/QVMessages.h"
#include "engine/QVTransport.h"
#include "engine/QVWeb_update.h"
#include "front_end/download_extraction.h"
#include "front_end/engine_configuration.h"
#include "front_end/installation_config.h"
#include "front_end/installation_folders.h"
#include "front_end/update_decisions.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/transaction.h"

QString OccasionalDllName;

namespace {

// The texts are the window's (context "TForm1"), whoever shows them.
QString FailedToConnect() {
  return QCoreApplication::translate("TForm1", "failed to connect");
}
QString DownloadProblem() {
  return QCoreApplication::translate("TForm1", "download problem");
}
QString ExtractionProblem() {
  return QCoreApplication::translate("TForm1", "problem extracting the download");
}
QString Stopped() {
  return QCoreApplication::translate("TForm1", "the update was stopped");
}

// "download problem: why", or the fixed text alone.
QString WithReason(const QString& fixed, const QString& why) {
  return why.isEmpty() ? fixed : QCoreApplication::translate("TForm1", "%1: %2").arg(fixed, why);
}

// Local names from the engine are "/" paths, but a name that came from the control file may
// still carry "\".
qsizetype LastFolderDelimiter(const QString& path) {
  return std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
}

QString FileNameOf(const QString& path) {
  return path.mid(LastFolderDelimiter(path) + 1);
}

QString FileExtOf(const QString& path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  return dot > LastFolderDelimiter(path) ? path.mid(dot) : QString();
}

// The control file ends in ".inf", its signature in ".minisig": neither is a file of the run.
// The test is case-sensitive on purpose: a package file ending in ".INF" is one.
bool IsRunFile(const QString& path) {
  const QString ext = FileExtOf(path);
  return ext != QLatin1String(".inf") && ext != QLatin1String(".minisig");
}

// Thrown from the extraction's hook when the run is to stop.
struct TStopped : std::exception {
  const char* what() const noexcept override { return "the update was stopped"; }
};

TUpdateOutcome Outcome(TUpdateOutcomeKind kind, const QString& sentence) {
  TUpdateOutcome o;
  o.Kind = kind;
  o.Sentence = sentence;
  return o;
}

TQVFailure OtherFailure(const QString& text) {
  TQVFailure f;
  f.Kind = TQVFailureKind::Other;
  f.TechnicalText = text;
  return f;
}

// The failure an exception carries; any other exception is a failure of the kind otherwise,
// told by its what().
TQVFailure FailureOf(const std::exception& e, TQVFailureKind otherwise) {
  if (const auto* carried = dynamic_cast<const EQVFailure*>(&e)) return carried->Failure();
  const QString message = QString::fromUtf8(e.what());
  return otherwise == TQVFailureKind::Other ? OtherFailure(message)
                                            : TQVFailure::Described(otherwise, message);
}

TUpdateOutcomeKind OutcomeKindOf(const TQVFailure& f) {
  switch (f.Kind) {
    case TQVFailureKind::Cancelled:
      return TUpdateOutcomeKind::Cancelled;
    case TQVFailureKind::ReleaseRefused:
      return TUpdateOutcomeKind::Refused;
    case TQVFailureKind::SettingsUnusable:
      return TUpdateOutcomeKind::BadSettings;
    default:
      return TUpdateOutcomeKind::Failed;
  }
}

// The words after the stage's fixed text: the failure's sentence; for a stop once the run has
// begun "the update was stopped"; for a failure of no kind of its own the text it came with.
QString Reason(const TQVFailure& f, bool runBegan) {
  if (f.Kind == TQVFailureKind::Cancelled && runBegan) return Stopped();
  if (f.Kind == TQVFailureKind::Other) return f.TechnicalText;
  return QVFailureText(f);
}

// The place of an application component in the program folder: a bare name goes into it; a
// path (either separator) must lead to a file inside it. Empty, with why set, otherwise.
QString ComponentTarget(const QString& component, const QString& appFolder, QString* why) {
  const QString local = QVLocalPath(component);
  const QString name = local.mid(local.lastIndexOf(u'/') + 1);
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    *why = QStringLiteral("not a file name");
    return QString();
  }
  const QString app = IncludeTrailingPathDelimiter(appFolder);
  if (!local.contains(u'/')) return app + name;
  const QString target = QDir::isAbsolutePath(local) ? local : app + local;
  const QString realApp = QFileInfo(appFolder).canonicalFilePath();
  const QString realFolder = QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath();
  if (realApp.isEmpty() || realFolder.isEmpty() ||
      !(realFolder == realApp || realFolder.startsWith(realApp + u'/'))) {
    *why = QStringLiteral("it does not lie inside the program folder");
    return QString();
  }
  return realFolder + u'/' + name;
}

// The components that the control file lists (appcomps), one command-line word each.
QStringList ListedComponents(const QString& appComps) {
  return platform::splitCommand(appComps);
}

}  // namespace

QString QVFilesUpdatedSentence(int files) {
  // English and German both say one file, two files: one text for each form.
  return files == 1 ? QCoreApplication::translate("TForm1", "No problems. 1 file updated today")
                    : QCoreApplication::translate("TForm1", "No problems. %1 files updated today")
                          .arg(files);
}

QString QVKnownShortDate(TDateTime date) {
  if (date.Value < 1) return QString();
  return QLocale().toString(date.Date(), QLocale::ShortFormat);
}

QString QVBuildOfDate(const QString& build, TDateTime date) {
  const QString day = QVKnownShortDate(date);
  return day.isEmpty() ? build
                       : QCoreApplication::translate("qvupdate", "%1 of %2").arg(build, day);
}

QString QVPolicyNote(const TQVUpdatePolicy& policy) {
  QStringList set;
  for (const auto& [name, setting] : policy.Settings()) {
    if (setting->ByPolicy()) set << name + QLatin1Char('=') + setting->Value;
  }
  if (set.isEmpty()) return QString();
  return QCoreApplication::translate("TForm1", "Set by the administrator in %1: %2")
      .arg(policy.PolicyFile, set.join(QStringLiteral(", ")));
}

QString QVInstalledStatusText(const QString& installedBuild, const QString& stateFolder) {
  const TLastCheck last = LoadLastCheck(stateFolder);
  QString text;
  if (last.Time == 0) {
    text = QCoreApplication::translate("TForm1", "Installed: build %1. Not checked yet.")
               .arg(installedBuild);
  } else {
    const QString when =
        QLocale().toString(QDateTime::fromSecsSinceEpoch(last.Time), QLocale::ShortFormat);
    text = QCoreApplication::translate("TForm1", "Installed: build %1. Last checked %2: %3.")
               .arg(installedBuild, when, LastCheckResultText(last));
  }
  // The settings that the user cannot change here are named as the administrator's.
  const QString note = QVPolicyNote(EffectivePolicy());
  return note.isEmpty() ? text : text + QLatin1Char(' ') + note;
}

TUpdateJob::TUpdateJob(TQV_WebUpdater* engine, TUpdateJobEvents events)
    : FEngine(engine), FEvents(std::move(events)) {
  if (!FEngine) throw std::logic_error("an update job needs an engine");
  // Only failures are shown; the engine builds no text for the other reports.
  FEngine->SetStatusFailuresOnly(true);
  FEngine->SetOnStatus([this](TObject*, const QString& text, int status, int err) {
    PollStop();
    if (status == qvr::Retrying.StatusCode && err == qvr::Retrying.ErrCode) {
      if (FEvents.Retrying) FEvents.Retrying(text);
      return;
    }
    if (err == 0) return;
    if (FEvents.Status) FEvents.Status(text, status, err);
  });
  FEngine->SetOnBeforeFileDownload([this](TObject*, int, const QString&, QString& url) {
    if (FEvents.DownloadStarting) FEvents.DownloadStarting(url);
  });
  FEngine->SetOnFileProgress([this](TObject*, const QString& file, int pos, int size) {
    PollStop();
    if (FEvents.DownloadProgress) FEvents.DownloadProgress(file, pos, size);
  });
  FEngine->SetOnFileDownloaded([this](TObject*, const QString& path) {
    if (FRun && IsRunFile(path)) FDownloaded << path;
    if (FEvents.FileDownloaded) FEvents.FileDownloaded(path);
  });
  FEngine->SetOnSuccess([this](TObject*) { FDownloadsSucceeded = true; });
  // The host ends itself once it has shown the outcome; the engine closes nothing.
  FEngine->SetOnAppDoClose([](TObject*) {});
}

TUpdateJob::~TUpdateJob() {
  FEngine->SetOnStatus({});
  FEngine->SetStatusFailuresOnly(false);
  FEngine->SetOnBeforeFileDownload({});
  FEngine->SetOnFileProgress({});
  FEngine->SetOnFileDownloaded({});
  FEngine->SetOnSuccess({});
  FEngine->SetOnAppDoClose({});
}

void TUpdateJob::Cancel() {
  FCancelled = true;
  FEngine->Cancel();
}

bool TUpdateJob::StopNow() const {
  return FCancelled || (FRequest && FRequest->StopRequested && FRequest->StopRequested());
}

void TUpdateJob::PollStop() {
  if (StopNow() && !FEngine->Cancelled()) FEngine->Cancel();
}

TUpdateOutcome TUpdateJob::Check(TUpdateRequest request) {
  request.Install = false;
  return Run(request);
}

TUpdateOutcome TUpdateJob::Run(const TUpdateRequest& request) {
  if (FRunning) return Fail(DownloadProblem(), BusyFailure(), TUpdateOutcome());
  FRunning = true;
  FCancelled = false;
  FRequest = &request;
  FDownloaded.clear();
  FDownloadsSucceeded = false;
  TUpdateOutcome outcome;
  outcome = RunSteps(request);
  outcome.ServedByMirror = FEngine->ServedByMirror();
  if (!outcome.ServedByMirror.isEmpty() && outcome.Kind != TUpdateOutcomeKind::Failed &&
      outcome.Kind != TUpdateOutcomeKind::BadSettings) {
    outcome.Sentence = QCoreApplication::translate("TForm1", "%1 (served by the mirror %2)")
                           .arg(outcome.Sentence, outcome.ServedByMirror);
  }
  if (outcome.RunBegan) {
    const TQV_WebUpdater::TDeltaOutcome& deltas = FEngine->DeltaOutcome();
    outcome.Deltas = deltas.Failures + deltas.Savings;
  }
  FRequest = nullptr;
  FRunning = false;
  return outcome;
}

TQVFailure TUpdateJob::EngineFailure() const {
  // A refused release is the reason, whatever stopped the run after it.
  if (FEngine->ReleaseRefused()) return FEngine->LastFailure();
  if (FEngine->Cancelled() || StopNow()) {
    TQVFailure f;
    f.Kind = TQVFailureKind::Cancelled;
    return f;
  }
  if (FEngine->LastFailure().IsFailure()) return FEngine->LastFailure();
  return OtherFailure(QString());
}

TUpdateOutcome TUpdateJob::Fail(const QString& stage, const TQVFailure& failure,
                                TUpdateOutcome outcome) const {
  outcome.Kind = OutcomeKindOf(failure);
  outcome.Failure = failure;
  // A refusal is a whole sentence of its own.
  outcome.Sentence = outcome.Kind == TUpdateOutcomeKind::Refused
                         ? QVFailureText(failure)
                         : WithReason(stage, Reason(failure, outcome.RunBegan));
  return outcome;
}

TUpdateOutcome TUpdateJob::CheckStep(const TUpdateRequest& request) {
  // What the policy forbids is refused whatever else the settings say.
  const TQVUpdatePolicy policy = EffectivePolicy();
  if (policy.Problem.isEmpty()) {
    if (const QString refusal = PolicyRefusalText(policy, request.Install); !refusal.isEmpty())
      return Outcome(TUpdateOutcomeKind::Forbidden, refusal);
  }
  if (const QString problem = ServerSettings().Problem; !problem.isEmpty()) {
    TUpdateOutcome o = Outcome(TUpdateOutcomeKind::BadSettings, problem);
    o.Failure = TQVFailure::Described(TQVFailureKind::SettingsUnusable, problem);
    return o;
  }
  OccasionalDllName = QStringLiteral("qv%1occasional.dll").arg(SuiteMajorVersion);
  // A control file may name only these folders for its files: the program folder (as chosen
  // and as {APP}), the settings-and-data folder, and the scratch folder with the engine's
  // working folder above it, where every download lands first anyway.
  const TUpdateFolders& f = request.Folders;
  QStringList roots;
  for (const QString& root :
       {f.app, InstallationFolder(), f.docs, f.scratch, FEngine->WinTempDir()}) {
    if (!root.isEmpty()) roots << root;
  }
  FEngine->SetTargetRoots(roots);
  FEngine->SetScheduledCheck(request.Scheduled);

  QStringList whatsNew;
  if (request.WantWhatsNew) {
    FEngine->SetOnDownloadedWhatsNew(
        [&whatsNew](TObject*, const QStringList& text, int&) { whatsNew = text; });
  }
  const int r = FEngine->NewVersionAvailable(false);
  // Assigned, the event would also take the text from the run's what's-new dialog.
  FEngine->SetOnDownloadedWhatsNew({});
  if (r == -1) return Fail(FailedToConnect(), EngineFailure(), TUpdateOutcome());
  if (r == 0) {
    // A refused release is no update; the sentence says why it was refused.
    if (FEngine->ReleaseRefused())
      return Fail(FailedToConnect(), FEngine->LastFailure(), TUpdateOutcome());
    return Outcome(TUpdateOutcomeKind::UpToDate,
                   QCoreApplication::translate("TForm1", "Connected OK. no update needed"));
  }
  // A build outside the pinned range is not offered at all.
  if (!policy.Offers(FEngine->NewOverallBuild())) {
    return Outcome(TUpdateOutcomeKind::UpToDate,
                   QStringLiteral("build %1 is not offered: only builds %2* are (pin= in %3)")
                       .arg(FEngine->NewOverallBuild(), policy.Pin.Value, policy.Pin.File));
  }
  TUpdateOutcome o = Outcome(TUpdateOutcomeKind::NewerBuild, QString());
  o.NewBuild = FEngine->NewOverallBuild();
  o.InstalledBuild = FEngine->LocalOverallBuild();
  o.Critical = FEngine->CriticalUpdate();
  constexpr int kWhatsNewLines = 4;
  for (const QString& line : whatsNew) {
    if (o.WhatsNew.size() == kWhatsNewLines) break;
    if (!line.trimmed().isEmpty()) o.WhatsNew << line.trimmed();
  }
  return o;
}

void TUpdateJob::RecordCheck(const TUpdateRequest& request, const TUpdateOutcome& checked) {
  // Bad settings never reached the server: no check to remember.
  if (checked.Kind == TUpdateOutcomeKind::BadSettings ||
      checked.Kind == TUpdateOutcomeKind::Forbidden || request.Folders.app.isEmpty())
    return;
  TLastCheck last;
  last.Time = QDateTime::currentSecsSinceEpoch();
  last.Result = checked.Kind == TUpdateOutcomeKind::NewerBuild ? TLastCheck::NewerBuild
                : checked.Kind == TUpdateOutcomeKind::UpToDate ? TLastCheck::UpToDate
                : checked.Kind == TUpdateOutcomeKind::Refused  ? TLastCheck::Refused
                                                               : TLastCheck::Failed;
  last.AvailableBuild = checked.NewBuild;
  SaveLastCheck(InstallationStateFolder(request.Folders.app), last);
}

TUpdateOutcome TUpdateJob::RunSteps(const TUpdateRequest& request) {
  TUpdateOutcome checked;
  try {
    checked = CheckStep(request);
  } catch (const std::exception& e) {
    TUpdateOutcome o = Fail(FailedToConnect(), FailureOf(e, TQVFailureKind::Other), {});
    o.Unexpected = QString::fromUtf8(e.what());
    RecordCheck(request, o);
    return o;
  }
  RecordCheck(request, checked);
  if (checked.Kind != TUpdateOutcomeKind::NewerBuild || !request.Install) return checked;

  TUpdateRun run(request.Folders);
  if (const TQVFailure refusal = run.Begin(); refusal.IsFailure())
    return Fail(DownloadProblem(), refusal, TUpdateOutcome());
  // Every file of the run is staged into the run's transaction and placed only by its commit;
  // the restart waits for the commit too.
  run.Attach(FEngine);
  FRun = &run;
  struct TRunGuard {
    TUpdateJob* job;
    TUpdateRun& run;
    ~TRunGuard() {
      run.Detach();
      job->FRun = nullptr;
    }
  } guard{this, run};

  TUpdateOutcome outcome;
  outcome.RunBegan = true;
  if (FEvents.RunBegins) FEvents.RunBegins();
  FEngine->SetForceUpdate(true);

  const TUpdateOutcome downloaded = DownloadStep(request, outcome);
  const QStringList components = FEngine->DownloadedAppComponents();
  // A component that was downloaded but not installed must not be found by a later restart.
  struct TComponentCleanup {
    const QStringList& files;
    bool keep = false;
    ~TComponentCleanup() {
      if (keep) return;
      for (const QString& file : files) platform::deleteFile(file);
    }
  } componentCleanup{components};
  if (downloaded.Kind != TUpdateOutcomeKind::Updated) return downloaded;
  outcome.Downloaded = true;
  if (FEvents.ExtractionBegins) FEvents.ExtractionBegins();

  // Files rebuilt from deltas are staged already, as extracted entries are.
  const TQV_WebUpdater::TDeltaOutcome& deltas = FEngine->DeltaOutcome();
  int total = static_cast<int>(deltas.Staged.size());
  if (TUpdateOutcome o = StageStep(request, run, components, outcome, total);
      o.Kind != TUpdateOutcomeKind::Updated)
    return o;

  // All or nothing.
  if (const TQVFailure failure = run.Commit([this] { return StopNow(); }); failure.IsFailure())
    return Fail(ExtractionProblem(), failure, outcome);
  componentCleanup.keep = true;
  outcome.ChangedFiles = run.Transaction()->targets();
  outcome.FilesChanged = total;
  outcome.RollbackKept =
      total > 0 && platform::Transaction::hasPrevious(InstallationStateFolder(request.Folders.app));
  outcome.Kind = total > 0 ? TUpdateOutcomeKind::Updated : TUpdateOutcomeKind::UpToDate;
  outcome.Sentence =
      deltas.PackageBytes > 0
          ? QCoreApplication::translate(
                "TForm1", "No problems. %1 files updated today (%2 of changes instead of %3)")
                .arg(total)
                .arg(QVFormatSize(deltas.DeltaBytes), QVFormatSize(deltas.PackageBytes))
          : QVFilesUpdatedSentence(total);

  // The restart, only now that the files stand.
  if (request.Restart && FEngine->AppNeedsRestart()) {
    try {
      FEngine->DoRestart();
    } catch (const std::exception& e) {
      // The update stands; only the restart did not happen, and the report says why.
      FEngine->ReportRestartFailure(QString::fromUtf8(e.what()));
    }
    outcome.Restarted = FEngine->RestarterStarted();
  }
  return outcome;
}

TUpdateOutcome TUpdateJob::DownloadStep(const TUpdateRequest& request,
                                        const TUpdateOutcome& sofar) {
  try {
    DeleteOldArchives(request.Folders.scratch);
    FEngine->DoUpdate();
  } catch (const std::exception& e) {
    TUpdateOutcome o = Fail(DownloadProblem(), FailureOf(e, TQVFailureKind::Other), sofar);
    o.Unexpected = QString::fromUtf8(e.what());
    return o;
  } catch (...) {
    TUpdateOutcome o = Fail(DownloadProblem(), OtherFailure(QString()), sofar);
    o.Unexpected = DownloadProblem();
    return o;
  }
  if (!FDownloadsSucceeded || StopNow()) {
    TUpdateOutcome o = Fail(DownloadProblem(), EngineFailure(), sofar);
    o.Downloaded = FDownloadsSucceeded;
    return o;
  }
  TUpdateOutcome o = sofar;
  o.Kind = TUpdateOutcomeKind::Updated;
  return o;
}

TUpdateOutcome TUpdateJob::StageStep(const TUpdateRequest& request, TUpdateRun& run,
                                     const QStringList& components, const TUpdateOutcome& sofar,
                                     int& total) {
  const QString scratch = request.Folders.scratch;
  QStringList names;
  for (const QString& path : FDownloaded) names << FileNameOf(path);
  try {
    if (!scratch.isEmpty()) {
      // The room for the whole set is checked before the first file is staged.
      QStringList archives;
      for (const QString& name : names) {
        if (!name.isEmpty() && QFileInfo(scratch + name).isFile()) archives << scratch + name;
      }
      if (const TQVFailure shortfall = run.CheckSpaceForArchives(archives, OccasionalDllName);
          shortfall.IsFailure()) {
        return Fail(ExtractionProblem(), shortfall, sofar);
      }
    }
    const int n = static_cast<int>(names.size());
    for (int i = 0; i < n; ++i) {
      if (FEvents.Extracting) FEvents.Extracting(names[i], i, n);
      if (StopNow()) throw TStopped();
      // Files fetched elsewhere (a what's-new text, say) are listed but are no packages.
      const QString& name = names[i];
      if (scratch.isEmpty() || name.isEmpty()) continue;
      const QString archive = scratch + name;
      if (!QFileInfo(archive).isFile()) continue;
      // A package that yields no file is no failure: the others still count.
      total += FExtractor ? FExtractor(archive) : ExtractPackage(archive);
    }
    for (const QString& source : components) {
      if (const TQVFailure failure = StageComponent(request, run, source); failure.IsFailure())
        return Fail(ExtractionProblem(), failure, sofar);
      ++total;
    }
  } catch (const TStopped&) {
    TQVFailure stopped;
    stopped.Kind = TQVFailureKind::Cancelled;
    return Fail(ExtractionProblem(), stopped, sofar);
  } catch (const std::exception& e) {
    TUpdateOutcome o =
        Fail(ExtractionProblem(), FailureOf(e, TQVFailureKind::ExtractionFailed), sofar);
    o.Unexpected = QString::fromUtf8(e.what());
    return o;
  }
  TUpdateOutcome o = sofar;
  o.Kind = TUpdateOutcomeKind::Updated;
  return o;
}

TQVFailure TUpdateJob::StageComponent(const TUpdateRequest& request, TUpdateRun& run,
                                      const QString& source) {
  const QString name = FileNameOf(source);
  QString component = name;
  for (const QString& listed : ListedComponents(FEngine->AppComponents())) {
    if (FileNameOf(QVLocalPath(listed)).compare(name, Qt::CaseInsensitive) == 0) {
      component = listed;
      break;
    }
  }
  QString why;
  const QString target = ComponentTarget(component, request.Folders.app, &why);
  if (target.isEmpty()) {
    return TQVFailure::Described(TQVFailureKind::ExtractionFailed,
                                 QStringLiteral("%1: %2").arg(component, why));
  }
  const bool program = QFileInfo(source).isExecutable() ||
                       FileExtOf(name).compare(QLatin1String(".exe"), Qt::CaseInsensitive) == 0;
  if (!run.Transaction()->stageFile(
          source, target, program ? platform::FileKind::program : platform::FileKind::data)) {
    const TQVFailure error = platform::lastFailure();
    TQVFailure f = TQVFailure::Described(TQVFailureKind::ExtractionFailed,
                                         QStringLiteral("%1: %2").arg(target, error.TechnicalText));
    f.TechnicalCode = error.TechnicalCode;
    return f;
  }
  // Copied across file systems, the download would stay for the restarter to find.
  platform::deleteFile(source);
  return TQVFailure();
}

int TUpdateJob::ExtractPackage(const QString& archive, const std::function<void()>& hook) {
  if (!FRun) throw std::logic_error("no update run is going on");
  return FRun->ExtractArchive(archive, OccasionalDllName, [&] {
    if (hook) hook();
    if (StopNow()) throw TStopped();
  });
}

TUpdateOutcome RollBackLastUpdate(const TUpdateFolders& folders,
                                  const std::function<bool()>& stopRequested) {
  const QString state = InstallationStateFolder(folders.app);
  platform::StateLock lock(state);
  const auto failed = [](const TQVFailure& failure) {
    TUpdateOutcome o = Outcome(TUpdateOutcomeKind::Failed, QVFailureText(failure));
    o.Failure = failure;
    return o;
  };
  if (!lock.held())
    return failed(lock.busy()
                      ? BusyFailure()
                      : TQVFailure::Because(TQVFailureKind::NotInstalled, platform::lastFailure()));
  TQVFailure failure;
  if (!platform::Transaction::rollback(state, &failure, stopRequested)) return failed(failure);
  return Outcome(TUpdateOutcomeKind::UpToDate,
                 QCoreApplication::translate(
                     "qvupdate", "The files of before the last update are back in place."));
}
