#include "app/unattended.h"

#include "app/desktop_module.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <QUrl>

#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>

#include "app/unattended_status.h"
#include "engine/QVDialogs.h"
#include "engine/QVSchedule.h"
#include "engine/QVWeb_update.h"
#include "front_end/engine_configuration.h"
#include "front_end/installation_config.h"
#include "front_end/installation_folders.h"
#include "front_end/transfer_progress.h"
#include "front_end/update_decisions.h"
#include "front_end/update_job.h"
#include "front_end/update_run.h"
#include "platform/internet.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "platform/system.h"
#include "platform/transaction.h"
#include "platform/zip.h"

namespace {

// SIGINT and SIGTERM only set a flag (platform/stop_signals.h); the run reads it where it can
// stop cleanly.
bool StopRequested() {
  return platform::stopRequested();
}

// --quiet: nothing but errors.
bool gQuiet = false;

void Out(const QString& line) {
  if (gQuiet) return;
  std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

// The progress of a download or an extraction on a terminal: one line that is written over
// as the transfer goes on ("name - 1.2 of 3.0 MB, 750 KB/s, 3 s left"), at most ten times a
// second, and ended with a newline when the transfer is over. Without a terminal (or with
// --quiet) it prints nothing; the plain lines say what happens instead.
class TTerminalProgress {
 public:
  TTerminalProgress() : FOn(!gQuiet && platform::standardOutputIsTerminal()) {}
  bool On() const { return FOn; }
  void Start(const QString& name) {
    if (!FOn) return;
    End();
    FProgress.Start(name);
    FShownMs = -1;
    FClock.start();
  }
  void Update(qint64 done, qint64 size) {
    if (!FOn || !FProgress.Active()) return;
    FProgress.Update(done, size);
    const bool whole = size > 0 && done >= size;
    if (!whole && FShownMs >= 0 && FClock.elapsed() - FShownMs < 100) return;
    FShownMs = FClock.elapsed();
    // Back to the line's start, the text, and the rest of the old line cleared.
    std::fprintf(stdout, "\r%s\x1b[K", FProgress.Text().toLocal8Bit().constData());
    std::fflush(stdout);
    FLineOpen = true;
  }
  void End() {
    if (FLineOpen) std::fprintf(stdout, "\n");
    std::fflush(stdout);
    FLineOpen = false;
    FProgress.Clear();
  }

 private:
  bool FOn;
  bool FLineOpen = false;
  TTransferProgress FProgress;
  QElapsedTimer FClock;
  qint64 FShownMs = -1;
};

void Err(const QString& line) {
  std::fprintf(stderr, "qvupdate: %s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
}

QString WithoutAccount(const QString& text) {
  // A password may hold "@" itself: the account goes up to the last "@" before the host.
  return platform::withoutUrlAccount(text);
}

// The exit code of an outcome.
int ExitCode(const TUpdateOutcome& outcome) {
  switch (outcome.Kind) {
    case TUpdateOutcomeKind::UpToDate:
      return ueNothingToDo;
    case TUpdateOutcomeKind::NewerBuild:
      return ueNewerBuild;
    case TUpdateOutcomeKind::Updated:
      return ueUpdated;
    case TUpdateOutcomeKind::BadSettings:
      return ueUsage;
    case TUpdateOutcomeKind::Forbidden:
      return ueForbidden;
    case TUpdateOutcomeKind::Refused:
    case TUpdateOutcomeKind::Failed:
    case TUpdateOutcomeKind::Cancelled:
      break;
  }
  return ueFailed;
}

// One engine, configured as the window configures its own, and the update job on it, with
// what the job reports printed.
class TUnattendedJob {
 public:
  explicit TUnattendedJob(bool scheduled) : FEngine(new TQV_WebUpdater(nullptr)) {
    FRequest.Scheduled = scheduled;
    ConfigureUpdater(FEngine.get(), SuiteProgramPath(SuiteMainProgram));
    FEngine->SetShowDownloadProgress(false);
    ApplyServerSettings(FEngine.get());
    TUpdateJobEvents events;
    events.Status = [](const QString& text, int status, int err) {
      Err(QCoreApplication::translate("qvupdate", "%1 (code %2) (error %3)")
              .arg(WithoutAccount(text), QString::number(status), QString::number(err)));
    };
    events.Retrying = [](const QString& text) { Err(text); };
    events.DownloadStarting = [this](const QString& url) {
      const QString shown = WithoutAccount(url);
      if (FProgress.On()) {
        FProgress.Start(QUrl(shown).fileName().isEmpty() ? shown : QUrl(shown).fileName());
      } else {
        Out(QCoreApplication::translate("qvupdate", "downloading %1").arg(shown));
      }
    };
    events.DownloadProgress = [this](const QString&, int pos, int size) {
      FProgress.Update(pos, size);
    };
    events.FileDownloaded = [this](const QString&) { FProgress.End(); };
    events.RunBegins = [this] { PrintNewerBuild(); };
    events.ExtractionBegins = [this] { FProgress.End(); };
    events.Extracting = [this](const QString& name, int, int) {
      if (!FProgress.On() && QFileInfo(FRequest.Folders.scratch + name).isFile())
        Out(QCoreApplication::translate("qvupdate", "unzipping %1").arg(name));
    };
    FJob = std::make_unique<TUpdateJob>(FEngine.get(), std::move(events));
    if (FProgress.On()) {
      FJob->SetExtractor(
          [this](const QString& archive) { return ExtractShowingProgress(archive); });
    }
    FRequest.StopRequested = StopRequested;
    // The transport handles events while it waits; a stop then cancels within the wait.
    FStopTimer.setInterval(100);
    QObject::connect(&FStopTimer, &QTimer::timeout, [this] {
      if (StopRequested()) FJob->Cancel();
    });
    FStopTimer.start();
  }

  QString StateFolder() const { return FEngine->ReleaseStateFolder(); }
  const TUpdateOutcome& LastOutcome() const { return FLastOutcome; }

  // The quick check, printed; its outcome.
  TUpdateOutcome Check(bool wantWhatsNew = false) {
    TUpdateRequest request = FRequest;
    request.WantWhatsNew = wantWhatsNew;
    const TUpdateOutcome outcome = FJob->Check(request);
    if (outcome.Kind == TUpdateOutcomeKind::NewerBuild) {
      PrintNewerBuild();
    } else if (outcome.Kind == TUpdateOutcomeKind::UpToDate) {
      Out(outcome.Sentence);
    } else {
      Err(outcome.Sentence);
    }
    return outcome;
  }

  // The desktop notification about the newer build that the last Check found, for the user to
  // decide. A scheduled check stays quiet about a build the user skipped or postponed (exit
  // 0); a check that the user starts asks whatever was decided. "Update now" runs the update
  // here, without a window and without starting the suite, and a second notification says how
  // it ended; "Later" and "Skip this version" are kept for the next scheduled checks. The wait
  // for the user's answer is QVUPDATE_NOTIFY_WAIT_MS (default ten minutes) and ends early on a
  // stop signal; a desktop without a notification service gets a message on standard error.
  // Returns the exit code.
  int Notify(const TUpdateOutcome& checked, bool scheduled) {
    const QString state = InstallationStateFolder(FRequest.Folders.app);
    TUpdateDecisions decisions = LoadUpdateDecisions(state);
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    if (scheduled && !ScheduledCheckTells(decisions, checked.NewBuild, checked.Critical, now)) {
      Out(decisions.SkippedBuild == checked.NewBuild
              ? QCoreApplication::translate("qvupdate", "build %1 was skipped: not offered again")
                    .arg(checked.NewBuild)
              : QCoreApplication::translate("qvupdate", "build %1 was postponed: offered later")
                    .arg(checked.NewBuild));
      return ueNothingToDo;
    }
    bool ok = false;
    int waitMs = qEnvironmentVariableIntValue("QVUPDATE_NOTIFY_WAIT_MS", &ok);
    if (!ok || waitMs <= 0) waitMs = 10 * 60 * 1000;
    QString error;
    // The notification comes with the window's library: D-Bus is loaded only now.
    const TQVDesktopModule* desktop = LoadDesktopModule(&error);
    if (!desktop) {
      Err(error);
      return ueNewerBuild;
    }
    TQVOffer offer;
    offer.NewBuild = checked.NewBuild;
    offer.InstalledBuild = checked.InstalledBuild;
    offer.Critical = checked.Critical;
    offer.WhatsNew = checked.WhatsNew;
    QString why;
    switch (desktop->OfferNewerBuild(offer, waitMs, &error, StopRequested)) {
      case TQVNotifyResult::Failed:
        Err(error);
        return ueNewerBuild;
      case TQVNotifyResult::Stopped:
        return ueFailed;
      case TQVNotifyResult::Shown:
        return ueNewerBuild;
      case TQVNotifyResult::Later:
        decisions = PostponeBuild(decisions, offer.NewBuild, offer.Critical, now);
        if (!SaveUpdateDecisions(state, decisions, &why)) Err(why);
        return ueNewerBuild;
      case TQVNotifyResult::Skip:
        decisions = SkipBuild(decisions, offer.NewBuild);
        if (!SaveUpdateDecisions(state, decisions, &why)) Err(why);
        return ueNewerBuild;
      case TQVNotifyResult::UpdateNow:
        break;
    }
    // "Update now": the whole run, here; the suite is not started under the user's hands.
    const TUpdateOutcome outcome = FJob->Run(WithoutRestart());
    FLastOutcome = outcome;
    PrintOutcome(outcome);
    const QString summary =
        outcome.Kind == TUpdateOutcomeKind::Updated
            ? QCoreApplication::translate("qvupdate", "Quorvane Tools was updated to build %1")
                  .arg(offer.NewBuild)
        : outcome.Succeeded()
            ? QCoreApplication::translate("qvupdate", "Quorvane Tools is up to date")
            : QCoreApplication::translate("qvupdate", "Quorvane Tools was not updated");
    if (!desktop->NotifyOutcome(summary, outcome.Sentence, !outcome.Succeeded(), &error))
      Err(error);
    return ExitCode(outcome);
  }

  int Update(bool noRestart) {
    FRequest.Restart = !noRestart;
    const TUpdateOutcome outcome = FJob->Run(FRequest);
    FLastOutcome = outcome;
    PrintOutcome(outcome);
    // The restarter starts the application itself once this program has ended.
    if (outcome.Kind == TUpdateOutcomeKind::Updated && !noRestart && !outcome.Restarted) {
      const QString program = IncludeTrailingPathDelimiter(FRequest.Folders.app) +
                              SuiteProgramFileName(SuiteMainProgram);
      if (!LaunchProgram(program, FRequest.Folders.app, QString(), false)) {
        Err(QCoreApplication::translate("qvupdate", "the suite could not be started: %1")
                .arg(platform::lastFailure().TechnicalText));
      }
    }
    return ExitCode(outcome);
  }

 private:
  // One package extracted with its progress line: the bytes of the entries worked off of all
  // the archive holds.
  int ExtractShowingProgress(const QString& archive) {
    std::vector<qint64> before;  // bytes of the entries ahead of each one
    qint64 all = 0;
    if (const auto zip = platform::ZipArchive::open(archive)) {
      for (const platform::ZipEntry& e : zip->entries()) {
        before.push_back(all);
        all += static_cast<qint64>(e.size);
      }
    }
    FProgress.Start(
        QCoreApplication::translate("qvupdate", "unzipping %1").arg(QFileInfo(archive).fileName()));
    std::size_t calls = 0;
    const int written = FJob->ExtractPackage(archive, [&] {
      const std::size_t entry = calls++;  // 0: before the archive opens
      FProgress.Update(entry == 0 || entry > before.size() ? 0 : before[entry - 1], all);
    });
    FProgress.Update(all, all);
    FProgress.End();
    return written;
  }

  void PrintOutcome(const TUpdateOutcome& outcome) {
    if (!outcome.RunBegan) {
      if (outcome.Kind == TUpdateOutcomeKind::UpToDate) {
        Out(outcome.Sentence);
      } else {
        Err(outcome.Sentence);
      }
      return;
    }
    // What deltas saved, and why one was not used (its package was downloaded instead).
    for (const QString& line : outcome.Deltas) Out(line);
    if (!outcome.Succeeded()) {
      Err(outcome.Sentence);
      Err(QCoreApplication::translate("qvupdate", "nothing was changed"));
      return;
    }
    Out(outcome.Sentence);
  }

  TUpdateRequest WithoutRestart() const {
    TUpdateRequest request = FRequest;
    request.Restart = false;
    return request;
  }

  void PrintNewerBuild() {
    Out(QCoreApplication::translate("qvupdate", "new version: %1 (now: %2)")
            .arg(QVBuildOfDate(FEngine->NewOverallBuild(), FEngine->NewVersionDate()),
                 QVBuildOfDate(FEngine->LocalOverallBuild(), FEngine->CurVersionDate())));
  }

  TTerminalProgress FProgress;
  std::unique_ptr<TQV_WebUpdater> FEngine;
  std::unique_ptr<TUpdateJob> FJob;
  TUpdateOutcome FLastOutcome;
  TUpdateRequest FRequest;
  QTimer FStopTimer;
};

// The policy's interval= (days) between two scheduled checks: a scheduled check waits while the
// last check that reached the server is younger than that, less 12 hours for the timer's
// random delay (so interval=1 never skips a daily run). Empty when the check is due; otherwise
// why it waits.
QString ScheduledCheckWaits() {
  const TQVUpdatePolicy policy = EffectivePolicy();
  const qint64 days = policy.Interval.Value.toLongLong();
  const TLastCheck last = LoadLastCheck(InstallationStateFolder(InstallationFolder()));
  if (days <= 1 || last.Time <= 0 ||
      (last.Result != TLastCheck::UpToDate && last.Result != TLastCheck::NewerBuild))
    return QString();
  constexpr qint64 kTimerMarginSeconds = qint64{12} * 60 * 60;
  const qint64 age = QDateTime::currentSecsSinceEpoch() - last.Time;
  if (age < 0 || age >= days * 86400 - kTimerMarginSeconds) return QString();
  return QCoreApplication::translate("qvupdate",
                                     "checked %1 h ago; the next check is due after %2 days "
                                     "(interval=)")
      .arg(age / 3600)
      .arg(days);
}

int Rollback() {
  const TUpdateOutcome outcome = RollBackLastUpdate(InstalledFolders(), StopRequested);
  if (outcome.Kind == TUpdateOutcomeKind::UpToDate) {
    Out(outcome.Sentence);
  } else {
    Err(outcome.Sentence);
  }
  return ExitCode(outcome);
}

}  // namespace

QString UnattendedUsage() {
  return QCoreApplication::translate(
      "qvupdate",
      "Usage: qvupdate [--installation DIR] [--quiet] [--check [--notify] [--scheduled] |\n"
      "                --update [--no-restart] | --rollback | --status [--json] | --policy |\n"
      "                --help | --version]\n"
      "Without options the window opens.\n"
      "  --installation DIR  the suite's folder (else $QVUPDATE_INSTALLATION, qvupdate.ini\n"
      "                 beside the updater, or qvupdate/qvupdate.conf in $XDG_CONFIG_HOME and\n"
      "                 $XDG_CONFIG_DIRS)\n"
      "  --check        check for a newer build; exit 0 up to date, 10 newer build, 1 failed\n"
      "  --notify       with --check: show a desktop notification when a newer build exists:\n"
      "                 \"Update now\" installs it (without starting the suite) and says how\n"
      "                 it went; \"Later\" asks again after a day; \"Skip this version\"\n"
      "                 offers only a newer build (a critical release cannot be skipped)\n"
      "  --update       download and install a newer build, then start the suite;\n"
      "                 exit 0 nothing to do, 20 updated, 1 failed (nothing changed),\n"
      "                 2 bad settings or usage, 3 forbidden by the policy\n"
      "  --no-restart   with --update: do not start the suite afterwards\n"
      "  --scheduled    with --check or --update: a check that a timer started; a phased\n"
      "                 rollout may hold a newer build back from this installation; it asks the\n"
      "                 server nothing before the time the server asked for (Retry-After) or\n"
      "                 failed checks back off to (1 h, 2 h, 4 h ... 24 h), and exits 0 "
      "meanwhile;\n"
      "                 with --notify a build the user skipped or postponed (\"Later\") is not\n"
      "                 offered (exit 0); a check without it always reports a newer build\n"
      "  --rollback     put back the files that the last update replaced;\n"
      "                 exit 0 restored, 1 nothing to restore or failed\n"
      "  --status       the installed build, the last check, the decisions kept, the rollback\n"
      "                 set, the policy and the log; --json: the same as a JSON object\n"
      "  --policy       every effective setting and where it came from\n"
      "  --quiet        print nothing but errors\n"
      "  --help         this text\n"
      "  --version      the updater's version\n"
      "SIGINT and SIGTERM stop a run; the installation stays as it was (exit 1).");
}

std::optional<TUnattendedOptions> ParseUnattendedOptions(const QStringList& arguments,
                                                         QString* error) {
  if (arguments.isEmpty()) return std::nullopt;
  TUnattendedOptions options;
  std::optional<TUnattendedOptions::Mode> mode;
  bool installationGiven = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    std::optional<TUnattendedOptions::Mode> m;
    if (a == QLatin1String("--installation") || a.startsWith(QLatin1String("--installation="))) {
      const bool inline_ = a.contains(u'=');
      if (!inline_ && i + 1 >= arguments.size()) {
        if (error)
          *error = QCoreApplication::translate("qvupdate", "--installation needs a folder");
        return std::nullopt;
      }
      options.installation = inline_ ? a.mid(a.indexOf(u'=') + 1) : arguments[++i];
      if (options.installation.isEmpty()) {
        if (error)
          *error = QCoreApplication::translate("qvupdate", "--installation needs a folder");
        return std::nullopt;
      }
      installationGiven = true;
      continue;
    }
    if (a == QLatin1String("--quiet") || a == QLatin1String("-q")) {
      options.quiet = true;
      continue;
    }
    if (a == QLatin1String("--json")) {
      options.json = true;
      continue;
    }
    if (a == QLatin1String("--status"))
      m = TUnattendedOptions::Mode::Status;
    else if (a == QLatin1String("--policy"))
      m = TUnattendedOptions::Mode::Policy;
    else if (a == QLatin1String("--check"))
      m = TUnattendedOptions::Mode::Check;
    else if (a == QLatin1String("--update"))
      m = TUnattendedOptions::Mode::Update;
    else if (a == QLatin1String("--rollback"))
      m = TUnattendedOptions::Mode::Rollback;
    else if (a == QLatin1String("--help") || a == QLatin1String("-h"))
      m = TUnattendedOptions::Mode::Help;
    else if (a == QLatin1String("--version"))
      m = TUnattendedOptions::Mode::Version;
    else if (a == QLatin1String("--no-restart")) {
      options.noRestart = true;
      continue;
    } else if (a == QLatin1String("--notify")) {
      options.notify = true;
      continue;
    } else if (a == QLatin1String("--scheduled")) {
      options.scheduled = true;
      continue;
    } else {
      if (error) *error = QCoreApplication::translate("qvupdate", "unknown option %1").arg(a);
      return std::nullopt;
    }
    if (mode && *mode != *m) {
      if (error)
        *error = QCoreApplication::translate("qvupdate", "%1 cannot be combined with another mode")
                     .arg(a);
      return std::nullopt;
    }
    mode = m;
  }
  if (!mode && installationGiven && !options.notify && !options.noRestart && !options.json) {
    // --installation alone: the window, for that installation.
    if (error) error->clear();
    return std::nullopt;
  }
  if (!mode) {
    if (error)
      *error = options.json ? QCoreApplication::translate("qvupdate", "--json needs --status")
               : options.notify
                   ? QCoreApplication::translate("qvupdate", "--notify needs --check")
                   : QCoreApplication::translate("qvupdate", "--no-restart needs --update");
    return std::nullopt;
  }
  if (options.noRestart && *mode != TUnattendedOptions::Mode::Update) {
    if (error) *error = QCoreApplication::translate("qvupdate", "--no-restart needs --update");
    return std::nullopt;
  }
  if (options.scheduled && *mode != TUnattendedOptions::Mode::Check &&
      *mode != TUnattendedOptions::Mode::Update) {
    if (error) *error = QCoreApplication::translate("qvupdate", "--scheduled needs --check");
    return std::nullopt;
  }
  if (options.notify && *mode != TUnattendedOptions::Mode::Check) {
    if (error) *error = QCoreApplication::translate("qvupdate", "--notify needs --check");
    return std::nullopt;
  }
  if (options.json && *mode != TUnattendedOptions::Mode::Status) {
    if (error) *error = QCoreApplication::translate("qvupdate", "--json needs --status");
    return std::nullopt;
  }
  options.mode = *mode;
  return options;
}

int RunUnattended(const TUnattendedOptions& options) {
  switch (options.mode) {
    case TUnattendedOptions::Mode::Help:
      Out(UnattendedUsage());
      return ueNothingToDo;
    case TUnattendedOptions::Mode::Version:
      Out(QStringLiteral("qvupdate %1").arg(TQV_WebUpdater().Version()));
      return ueNothingToDo;
    default:
      break;
  }
  gQuiet = options.quiet;
  if (!options.installation.isEmpty()) SetInstallationOverride(options.installation);
  if (options.mode == TUnattendedOptions::Mode::Policy) return PrintPolicy();
  if (options.mode == TUnattendedOptions::Mode::Status) return PrintStatus(options.json);
  // A folder without the suite is refused before anything is read or written there.
  if (const TQVInstallation installation = FindInstallation(); !installation.Problem.isEmpty()) {
    Err(installation.Problem);
    return ueUsage;
  }
  platform::catchStopSignals();
  // Nobody is there to answer a message box: the console stand-in answers No to questions.
  QVSetDialogs(nullptr);
  // Whatever a killed run left is dealt with before anything else.
  const auto recovery = RecoverInstallation(InstalledFolders());
  if (recovery.rolledBack)
    Out(QCoreApplication::translate("qvupdate", "An interrupted update was rolled back."));
  if (recovery.finished)
    Out(QCoreApplication::translate("qvupdate", "An interrupted update was completed."));
  // A journal that stays keeps every run away until it is dealt with; a check still runs.
  if (recovery.failure.IsFailure()) Err(QVFailureText(recovery.failure));

  if (options.mode == TUnattendedOptions::Mode::Rollback) return Rollback();

  if (options.mode == TUnattendedOptions::Mode::Check && options.scheduled) {
    if (const QString wait = ScheduledCheckWaits(); !wait.isEmpty()) {
      Out(wait);
      return ueNothingToDo;
    }
  }
  TUnattendedJob job(options.scheduled);
  const QString state = job.StateFolder();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  qint64 notBefore = 0;
  if (options.scheduled && !QVScheduledCheckAllowed(state, now, &notBefore)) {
    // Asked to wait (Retry-After), or backing off after failures: no request before then.
    Out(QCoreApplication::translate("qvupdate", "the next scheduled check waits until %1")
            .arg(QLocale().toString(QDateTime::fromSecsSinceEpoch(notBefore),
                                    QLocale::ShortFormat)));
    return ueNothingToDo;
  }
  // Whether the server answered: a success resets the back-off; a failed scheduled check
  // backs off further. A stop is neither.
  const auto record = [&](const TUpdateOutcome& outcome) {
    if (outcome.Kind == TUpdateOutcomeKind::Cancelled) return;
    const bool answered = outcome.Kind != TUpdateOutcomeKind::Failed || outcome.RunBegan;
    QVRecordCheckOutcome(state, answered, options.scheduled, now);
  };
  if (options.mode == TUnattendedOptions::Mode::Check) {
    const TUpdateOutcome outcome = job.Check(options.notify);
    record(outcome);
    if (outcome.Kind != TUpdateOutcomeKind::NewerBuild || !options.notify) return ExitCode(outcome);
    // What the timer's check does with a newer build is the policy's choice: tell the user
    // (notify), say nothing more (check), or install it while the suite is not running.
    const TQVUpdatePolicy policy = EffectivePolicy();
    if (policy.Mode.Value == QLatin1String("check")) return ExitCode(outcome);
    if (policy.Mode.Value == QLatin1String("install") &&
        !platform::programRunning(SuiteProgramPath(SuiteMainProgram))) {
      Out(QCoreApplication::translate("qvupdate", "installing, as the policy (mode=install) says"));
      const int code = job.Update(true);
      record(job.LastOutcome());
      return code;
    }
    return job.Notify(outcome, options.scheduled);
    return ExitCode(outcome);
  }
  const int code = job.Update(options.noRestart);
  record(job.LastOutcome());
  return code;
}
