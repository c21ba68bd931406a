#include "app/unattended.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <exception>
#include <memory>

#include "engine/QVDialogs.h"
#include "engine/QVFailure.h"
#include "engine/QVWeb_update.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/desktop_notification.h"
#include "front_end/download_extraction.h"
#include "front_end/engine_configuration.h"
#include "front_end/installation_folders.h"
#include "front_end/update_run.h"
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
  const QUrl url(text);
  return url.isValid() && !url.userInfo().isEmpty() ? url.toString(QUrl::RemoveUserInfo) : text;
}

QString ShortDate(TDateTime d) {
  return QLocale().toString(d.Date(), QLocale::ShortFormat);
}

// Thrown from the extraction's event hook when a stop signal arrived.
struct TStopped : std::exception {
  const char* what() const noexcept override { return "the update was stopped"; }
};

// One engine, configured as the window configures its own, with the run's events printed.
class TUnattendedJob {
 public:
  TUnattendedJob() : FEngine(new TQV_WebUpdater(nullptr)) {
    ConfigureUpdater(FEngine.get(), SuiteProgramPath(SuiteMainProgram));
    FEngine->SetShowDownloadProgress(false);
    ApplyServerSettings(FEngine.get());
    FEngine->SetOnStatus([this](TObject*, const QString& text, int status, int err) {
      PollStop();
      if (err == 0) return;
      FLastFailure = text;
      Err(QCoreApplication::translate("qvupdate", "%1 (code %2) (error %3)")
              .arg(WithoutAccount(text), QString::number(status), QString::number(err)));
    });
    FEngine->SetOnBeforeFileDownload([](TObject*, int, const QString&, QString& url) {
      Out(QCoreApplication::translate("qvupdate", "downloading %1").arg(WithoutAccount(url)));
    });
    FEngine->SetOnFileProgress([this](TObject*, const QString&, int, int) { PollStop(); });
    FEngine->SetOnFileDownloaded([this](TObject*, const QString& file) {
      // The control file is no package.
      if (QFileInfo(file).suffix() == QLatin1String("inf")) return;
      FDownloaded << QFileInfo(file).fileName();
    });
    FEngine->SetOnSuccess([this](TObject*) { FSucceeded = true; });
    // The transport handles events while it waits; a stop then cancels within the wait.
    FStopTimer.setInterval(100);
    QObject::connect(&FStopTimer, &QTimer::timeout, [this] { PollStop(); });
    FStopTimer.start();
  }

  void PollStop() {
    if (StopRequested() && !FEngine->Cancelled()) FEngine->Cancel();
  }

  // NewVersionAvailable, printed: -1, 0 or a positive number as the engine answers.
  int Check() {
    OccasionalDllName = QStringLiteral("qv%1occasional.dll").arg(SuiteMajorVersion);
    const int r = FEngine->NewVersionAvailable(false);
    if (r == -1) {
      const QString why = QVFailureText(FEngine->LastFailure());
      const QString& text = why.isEmpty() ? FLastFailure : why;
      Err(text.isEmpty()
              ? QCoreApplication::translate("qvupdate", "failed to connect")
              : QCoreApplication::translate("qvupdate", "failed to connect: %1").arg(text));
    } else if (r == 0 && !FEngine->ReleaseRefusal().isEmpty()) {
      // A refused release is no update, and for a script a failed check: it says why.
      Err(FEngine->ReleaseRefusal());
      return -1;
    } else if (r == 0) {
      Out(QCoreApplication::translate("qvupdate", "Connected OK. no update needed"));
    } else {
      Out(QCoreApplication::translate("qvupdate", "new version: %1 of %2 (now: %3 of %4)")
              .arg(FEngine->NewOverallBuild(), ShortDate(FEngine->NewVersionDate()),
                   FEngine->LocalOverallBuild(), ShortDate(FEngine->CurVersionDate())));
    }
    return r;
  }

  // The desktop notification about the newer build that Check found. Its action opens the
  // window: this program started again without options. The wait for the user's answer is
  // QVUPDATE_NOTIFY_WAIT_MS (default ten minutes); a desktop without a notification service
  // gets a message on standard error instead.
  void Notify() {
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
        waitMs, &error);
    if (outcome == TDesktopNotification::TOutcome::Failed) Err(error);
  }

  int Update(bool noRestart) {
    const int r = Check();
    if (r == -1) return ueFailed;
    if (r == 0) return ueNothingToDo;

    const TUpdateFolders folders = InstalledFolders();
    if (folders.docs.isEmpty()) {
      Err(SettingsFolderUnknownText());
      return ueUsage;
    }
    TUpdateRun run(folders);
    if (const QString refusal = run.Begin(); !refusal.isEmpty()) {
      Err(refusal);
      return ueFailed;
    }
    run.Attach(FEngine.get());
    FEngine->SetForceUpdate(true);
    DeleteOldArchives(folders.scratch);
    FEngine->DoUpdate();
    run.Detach();
    if (StopRequested() || FEngine->Cancelled())
      return Failed(QCoreApplication::translate("qvupdate", "the update was stopped"));
    if (!FSucceeded) {
      const QString why = QVFailureText(FEngine->LastFailure());
      const QString& text = why.isEmpty() ? FLastFailure : why;
      return Failed(
          text.isEmpty()
              ? QCoreApplication::translate("qvupdate", "download problem")
              : QCoreApplication::translate("qvupdate", "download problem: %1").arg(text));
    }

    QStringList archives;
    for (const QString& name : FDownloaded) {
      if (QFileInfo(folders.scratch + name).isFile()) archives << folders.scratch + name;
    }
    int total = 0;
    try {
      if (const QString shortfall = run.CheckSpaceForArchives(archives, OccasionalDllName);
          !shortfall.isEmpty()) {
        return Failed(QCoreApplication::translate("qvupdate", "problem extracting the download: %1")
                          .arg(shortfall));
      }
      for (const QString& archive : archives) {
        Out(QCoreApplication::translate("qvupdate", "unzipping %1")
                .arg(QFileInfo(archive).fileName()));
        const int k = run.ExtractArchive(archive, OccasionalDllName, [] {
          if (StopRequested()) throw TStopped();
        });
        if (k == 0) {
          return Failed(
              QCoreApplication::translate(
                  "qvupdate", "problem extracting the download: %1 holds no file to install")
                  .arg(QFileInfo(archive).fileName()));
        }
        total += k;
      }
    } catch (const TStopped&) {
      return Failed(QCoreApplication::translate("qvupdate", "the update was stopped"));
    } catch (const std::exception& e) {
      return Failed(QCoreApplication::translate("qvupdate", "problem extracting the download: %1")
                        .arg(QString::fromUtf8(e.what())));
    }
    if (!run.Commit(StopRequested)) {
      return Failed(QCoreApplication::translate("qvupdate", "the update was not installed: %1")
                        .arg(run.Error()));
    }
    Out(QCoreApplication::translate("qvupdate", "No problems. %1 files updated today").arg(total));
    if (total == 0) return ueNothingToDo;
    if (!noRestart) {
      const QString program =
          IncludeTrailingPathDelimiter(folders.app) + SuiteProgramFileName(SuiteMainProgram);
      if (!LaunchProgram(program, folders.app, QString(), false)) {
        Err(QCoreApplication::translate("qvupdate", "the suite could not be started: %1")
                .arg(platform::lastError().text));
      }
    }
    return ueUpdated;
  }

 private:
  int Failed(const QString& why) {
    Err(why);
    Err(QCoreApplication::translate("qvupdate", "nothing was changed"));
    return ueFailed;
  }

  std::unique_ptr<TQV_WebUpdater> FEngine;
  QTimer FStopTimer;
  QStringList FDownloaded;
  QString FLastFailure;
  bool FSucceeded = false;
};

int Rollback() {
  const TUpdateFolders folders = InstalledFolders();
  const QString state = InstallationStateFolder(folders.app);
  platform::StateLock lock(state);
  if (!lock.held()) {
    Err(lock.busy() ? QCoreApplication::translate("qvupdate",
                                                  "another update of this installation is running")
                    : platform::lastError().text);
    return ueFailed;
  }
  QString error;
  if (!platform::Transaction::rollback(state, &error, StopRequested)) {
    Err(error);
    return ueFailed;
  }
  Out(QCoreApplication::translate("qvupdate",
                                  "The files of before the last update are back in place."));
  return ueNothingToDo;
}

}  // namespace

QString UnattendedUsage() {
  return QCoreApplication::translate(
      "qvupdate",
      "Usage: qvupdate [--check | --update [--no-restart] | --rollback | --help | --version]\n"
      "Without options the window opens.\n"
      "  --check        check for a newer build; exit 0 up to date, 10 newer build, 1 failed\n"
      "  --notify       with --check: show a desktop notification when a newer build exists;\n"
      "                 its action \"Update now\" opens the window\n"
      "  --update       download and install a newer build, then start the suite;\n"
      "                 exit 0 nothing to do, 20 updated, 1 failed (nothing changed),\n"
      "                 2 bad settings or usage\n"
      "  --no-restart   with --update: do not start the suite afterwards\n"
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

  if (options.mode == TUnattendedOptions::Mode::Rollback) return Rollback();

  if (const QString problem = ServerSettings().Problem; !problem.isEmpty()) {
    Err(problem);
    return ueUsage;
  }
  TUnattendedJob job;
  if (options.mode == TUnattendedOptions::Mode::Check) {
    const int r = job.Check();
    if (r > 0 && options.notify) job.Notify();
    return r == -1 ? ueFailed : r == 0 ? ueNothingToDo : ueNewerBuild;
  }
  return job.Update(options.noRestart);
}
