// The restart: after asking, the outside restarter is extracted and started with the command line
// it reads, and the application closes so that the restarter can replace the files it holds.
#include <QCoreApplication>
#include <QDir>

#include "common/QVIni.h"
#include "common/restarter_args.h"
#include "engine/QVDialogs.h"
#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"
#include "platform/process.h"
#include "platform/system.h"

void TQV_WebUpdater::DoRestart() {
  const QString current = QDir::currentPath();
  Report(qvr::RestartBegins, current);
  bool cancel = false;
  DoProgressCancel(cancel);
  if (cancel) return;

  bool allow = true;
  if (FAppRestart) {
    FAppRestart(this, allow);
  } else if (!FSilentRestart) {
    allow = QVDialogs()->MessageBox(QVMessageTemplate(qvr::kAskRestart), QString(),
                                    TQVDialogs::Icon::Confirmation,
                                    TQVDialogs::Buttons::YesNo) == TQVDialogs::Answer::Yes;
  }
  if (!allow) return;

  ExtractRestarter();

  const QString docs = SpecialFolderPath(SpecialFolder::Documents);
  if (!docs.isEmpty()) QDir().mkpath(docs);
  // The restarter finds its log file here. When the file cannot be written it logs to
  // WUPDATE.LOG, which is no reason to keep the old files.
  QVIniWriteString(docs.isEmpty() ? QStringLiteral("WUPDATE.INI")
                                  : QDir(docs).filePath(QStringLiteral("WUPDATE.INI")),
                   QStringLiteral("CONFIG"), QStringLiteral("LOGFILENAME"), FLogFileName);

  QString application;
  if (!FAutoRestart) {
    application = QStringLiteral("null");
  } else {
    // ":" marks an absolute name in Windows form; here a leading "/" does too.
    if (FAppName.contains(QLatin1Char(':')) || FAppName.startsWith(QLatin1Char('/'))) {
      application = FAppName;
    } else {
      application = current;
      if (!application.isEmpty() && !application.endsWith(QLatin1Char('/'))) {
        application += QLatin1Char('/');
      }
      application += FAppName;
    }
    if (application.contains(QLatin1Char(' ')))
      application = QLatin1Char('"') + application + QLatin1Char('"');
  }
  if (FAppParam.contains(QLatin1Char(' ')))
    FAppParam = QLatin1Char('"') + FAppParam + QLatin1Char('"');
  const QString commandLine = QString::number(QCoreApplication::applicationPid()) +
                              (FLogging ? QStringLiteral(" L ") : QStringLiteral(" X ")) +
                              application + QLatin1Char(' ') + FAppParam + QStringLiteral(" \"") +
                              (FUseWinTempDir ? WinTempDir() : FTempDirectory) +
                              QStringLiteral("\" ") + FAppComps;
  Report(qvr::RestarterStarted, commandLine);

  // Split by the restarter's own rules, so it receives the arguments it would read from the
  // text. Whether it started is not checked: the application closes either way.
  FRestarterStarted = platform::startDetached(WinTempDir() + QStringLiteral("wusetup.exe"),
                                              restarter::splitCommandLine(commandLine));

  if (FAppDoClose) {
    FAppDoClose(this);
  } else if (QCoreApplication::instance()) {
    QCoreApplication::quit();
  }
}

void TQV_WebUpdater::ReportRestartFailure(const QString& why) {
  Report(qvr::RestartFailed, why);
}
