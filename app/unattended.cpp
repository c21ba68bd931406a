#include "app/unattended.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

#include "engine/QVDialogs.h"
#include "engine/QVSchedule.h"
#include "engine/QVWeb_update.h"
#include "front_end/desktop_notification.h"
#include "front_end/engine_configuration.h"
#include "front_end/installation_folders.h"
#include "front_end/update_job.h"
#include "front_end/update_run.h"
#include "platform/internet.h"
#include "platform/stop_signals.h"
#include "platform/system.h"
#include "platform/transaction.h"

namespace {

// SIGINT and SIGTERM only set a flag (platform/stop_signals.h); the run reads it where it can
// stop cleanly.
bool StopRequested() {
  return platform::stopRequested();
}

void Out(const QString& line) {
  std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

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
    events.DownloadStarting = [](const QString& url) {
      Out(QCoreApplication::translate("qvupdate", "downloading %1").arg(WithoutAccount(url)));
    };
    events.RunBegins = [this] { PrintNewerBuild(); };
    events.Extracting = [this](const QString& name, int, int) {
      if (QFileInfo(FRequest.Folders.scratch + name).isFile())
        Out(QCoreApplication::translate("qvupdate", "unzipping %1").arg(name));
    };
    FJob = std::make_unique<TUpdateJob>(FEngine.get(), std::move(events));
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
  TUpdateOutcome Check() {
    const TUpdateOutcome outcome = FJob->Check(FRequest);
    if (outcome.Kind == TUpdateOutcomeKind::NewerBuild) {
      PrintNewerBuild();
    } else if (outcome.Kind == TUpdateOutcomeKind::UpToDate) {
      Out(outcome.Sentence);
    } else {
      Err(outcome.Sentence);
    }
    return outcome;
  }

  // The desktop notification about the newer build that Check found. Its action opens the
  // window: this program started again without options. The wait for the user's answer is
  // QVUPDATE_NOTIFY_WAIT_MS (default ten minutes), and ends early on a stop signal; a desktop
  // without a notification service gets a message on standard error instead. False when a
  // stop signal ended the wait.
  bool Notify() {
    bool ok = false;
    int waitMs = qEnvironmentVariableIntValue("QVUPDATE_NOTIFY_WAIT_MS", &ok);
    if (!ok || waitMs <= 0) waitMs = 10 * 60 * 1000;
    QString error;
    const auto outcome = NotifyNewerBuild(
        FEngine->NewOverallBuild(), FEngine->LocalOverallBuild(),
        [] {
          const QString program = platform::executablePath();
          if (!LaunchProgram(program, QFileInfo(program).absolutePath(), QString(), false))
            Err(QCoreApplication::translate("qvupdate", "the window could not be opened"));
        },
        waitMs, &error, QDBusConnection::sessionBus(), StopRequested, FEngine->CriticalUpdate());
    if (outcome == TDesktopNotification::TOutcome::Failed) Err(error);
    return outcome != TDesktopNotification::TOutcome::Stopped;
  }

  int Update(bool noRestart) {
    FRequest.Restart = !noRestart;
    const TUpdateOutcome outcome = FJob->Run(FRequest);
    FLastOutcome = outcome;
    if (!outcome.RunBegan) {
      if (outcome.Kind == TUpdateOutcomeKind::UpToDate) {
        Out(outcome.Sentence);
      } else {
        Err(outcome.Sentence);
      }
      return ExitCode(outcome);
    }
    if (!outcome.Succeeded()) {
      Err(outcome.Sentence);
      Err(QCoreApplication::translate("qvupdate", "nothing was changed"));
      return ExitCode(outcome);
    }
    Out(outcome.Sentence);
    // The restarter starts the application itself once this program has ended.
    if (outcome.Kind == TUpdateOutcomeKind::Updated && !noRestart && !outcome.Restarted) {
      const QString program = IncludeTrailingPathDelimiter(FRequest.Folders.app) +
                              SuiteProgramFileName(SuiteMainProgram);
      if (!LaunchProgram(program, FRequest.Folders.app, QString(), false)) {
        Err(QCoreApplication::translate("qvupdate", "the suite could not be started: %1")
                .arg(platform::lastError().text));
      }
    }
    return ExitCode(outcome);
  }

 private:
  void PrintNewerBuild() {
    Out(QCoreApplication::translate("qvupdate", "new version: %1 (now: %2)")
            .arg(QVBuildOfDate(FEngine->NewOverallBuild(), FEngine->NewVersionDate()),
                 QVBuildOfDate(FEngine->LocalOverallBuild(), FEngine->CurVersionDate())));
  }

  std::unique_ptr<TQV_WebUpdater> FEngine;
  std::unique_ptr<TUpdateJob> FJob;
  TUpdateOutcome FLastOutcome;
  TUpdateRequest FRequest;
  QTimer FStopTimer;
};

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
      "Usage: qvupdate [--check | --update [--no-restart] | --rollback | --help | --version]\n"
      "                [--scheduled]\n"
      "Without options the window opens.\n"
      "  --check        check for a newer build; exit 0 up to date, 10 newer build, 1 failed\n"
      "  --notify       with --check: show a desktop notification when a newer build exists;\n"
      "                 its action \"Update now\" opens the window\n"
      "  --update       download and install a newer build, then start the suite;\n"
      "                 exit 0 nothing to do, 20 updated, 1 failed (nothing changed),\n"
      "                 2 bad settings or usage\n"
      "  --no-restart   with --update: do not start the suite afterwards\n"
      "  --scheduled    with --check or --update: a check that a timer started; a phased\n"
      "                 rollout may hold a newer build back from this installation; it asks the\n"
      "                 server nothing before the time the server asked for (Retry-After) or\n"
      "                 failed checks back off to (1 h, 2 h, 4 h ... 24 h), and exits 0 meanwhile\n"
      "  --rollback     put back the files that the last update replaced;\n"
      "                 exit 0 restored, 1 nothing to restore or failed\n"
      "  --help         this text\n"
      "  --version      the updater's version\n"
      "SIGINT and SIGTERM stop a run; the installation stays as it was (exit 1).");
}

std::optional<TUnattendedOptions> ParseUnattendedOptions(const QStringList& arguments,
                                                         QString* error) {
  if (arguments.isEmpty()) return std::nullopt;
  TUnattendedOptions options;
  std::optional<TUnattendedOptions::Mode> mode;
  for (const QString& a : arguments) {
    std::optional<TUnattendedOptions::Mode> m;
    if (a == QLatin1String("--check"))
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
  if (!mode) {
    if (error)
      *error = options.notify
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
  if (!recovery.error.isEmpty()) Err(recovery.error);

  if (options.mode == TUnattendedOptions::Mode::Rollback) return Rollback();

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
    const TUpdateOutcome outcome = job.Check();
    record(outcome);
    if (outcome.Kind == TUpdateOutcomeKind::NewerBuild && options.notify && !job.Notify())
      return ueFailed;  // stopped while the notification waited
    return ExitCode(outcome);
  }
  const int code = job.Update(options.noRestart);
  record(job.LastOutcome());
  return code;
}
