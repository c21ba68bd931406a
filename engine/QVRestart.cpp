// After the download: the threaded run, the progress window, the post of update information and
// the hand-over to the outside restarter, which replaces the files the running application
// holds once it has ended.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QThread>

#include <algorithm>

#include "engine/QVDialogs.h"
#include "engine/QVInetThread.h"
#include "engine/QVIni.h"
#include "engine/QVMessages.h"
#include "engine/QVTransport.h"
#include "engine/QVUnpack.h"
#include "engine/QVWeb_update.h"
#include "platform/files.h"
#include "platform/internet.h"
#include "platform/system.h"
#include "restarter/restarter_args.h"

namespace {

// libcurl results (after platform::kInternetErrorBase) that mean the server was never reached,
// and those that mean no request could be formed from Server and Action.
constexpr int kCurlUnsupportedProtocol = 1;
constexpr int kCurlMalformedUrl = 3;
constexpr int kCurlCannotResolveProxy = 5;
constexpr int kCurlCannotResolveHost = 6;
constexpr int kCurlCannotConnect = 7;
constexpr int kCurlTimedOut = 28;  // with no receive time-out set, only the connect can time out

QString FileNameOnly(const QString& path) {
  const qsizetype cut =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

void ProcessPendingEvents() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
}

// Whole or not at all: a half-written program in the working folder would be started later.
void WriteWholeFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw EQVInOutError(
        QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
  }
}

void MakeExecutable(const QString& path) {
  QFile::Permissions p = QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser;
  if (p & QFile::ReadGroup) p |= QFile::ExeGroup;
  if (p & QFile::ReadOther) p |= QFile::ExeOther;
  if (!QFile::setPermissions(path, p)) {
    throw EQVInOutError(QStringLiteral("Cannot make %1 executable").arg(path).toStdString());
  }
}

}  // namespace

// Stands for the progress window, which the dialogs keep on the GUI thread. It is created
// hidden; the download loop shows it for each download and hides it again.
class TProgressForm : public QObject {
 public:
  void Show() {
    FVisible = true;
    QVDialogs()->ShowProgress(QVMessageTemplate(qvr::kProgressCaption));
  }
  void Hide() {
    if (FVisible) QVDialogs()->HideProgress();
    FVisible = false;
  }
  ~TProgressForm() override { Hide(); }

 private:
  bool FVisible = false;
};

// --- threaded run ---

TInetThread::TInetThread(TQV_WebUpdater* WebUpdate, bool InitPath)
    : WebUpdate(WebUpdate), FInitPath(InitPath) {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TInetThread::run() {
  try {
    WebUpdate->DoUpdate(FInitPath);
  } catch (...) {
    // Nobody on this thread could show it; the completion handler still runs and the engine's
    // reports have told what happened up to the throw.
  }
}

void TQV_WebUpdater::DoThreadUpdate(bool InitPath) {
  FThreaded = true;
  auto* thread = new TInetThread(this, InitPath);
  // Queued to the engine's thread: the completion, the question and the restart belong there.
  connect(
      thread, &QThread::finished, this, [this] { DoThreadDone(); }, Qt::QueuedConnection);
  thread->start();
}

void TQV_WebUpdater::DoThreadDone() {
  if (FThreadUpdateDone) FThreadUpdateDone(this);
  FThreaded = false;
  ReportStatus(qvr::ThreadDone.Code, QString(), 0, 0);
  if (AppNeedsRestart()) {
    ReportStatus(qvr::RestartAfterThread.Code, QString(), 0, 0);
    DoRestart();
  }
}

// --- progress window ---

void TQV_WebUpdater::CreateProgressForm() {
  if (!FProgressForm) FProgressForm = new TProgressForm();
}

void TQV_WebUpdater::ShowProgressForm() {
  if (auto* form = static_cast<TProgressForm*>(FProgressForm)) form->Show();
}

void TQV_WebUpdater::HideProgressForm() {
  if (auto* form = static_cast<TProgressForm*>(FProgressForm)) form->Hide();
}

void TQV_WebUpdater::FreeProgressForm() {
  if (!FShowDownloadProgress || !FProgressForm) return;
  QObject* form = FProgressForm;
  FProgressForm = nullptr;
  delete form;
}

void TQV_WebUpdater::DoFileProgress(const QString& FileName, int Pos, int Size) {
  if (FProgressForm) {
    QVDialogs()->UpdateProgress(QVFormatMessage(qvr::kProgressLabel, FileNameOnly(FileName)), Pos,
                                Size);
  }
  if (FWebUpdateFileProgress) FWebUpdateFileProgress(this, FileName, Pos, Size);
}

// --- post of update information ---

void TQV_WebUpdater::DoPostUpdateInfo() {
  TPostUpdateInfo* info = FPostUpdateInfo;
  if (info->Server().isEmpty() || info->Action().isEmpty()) return;

  platform::SessionOptions options;
  options.agent = FAgent;  // the proxy stays empty: the system's settings
  auto session = platform::Session::open(options);
  if (!session) {
    ReportStatus(qvr::PostServerUnreachable.Code, QString(), qvr::PostServerUnreachable.StatusCode,
                 qvr::PostServerUnreachable.ErrCode);
    return;
  }
  // Connecting and sending are one step here; the failure's code tells which part failed.
  auto request = session->openPost(info->Server(), FPostPort, info->Action(), info->Data());
  if (!request) {
    switch (platform::lastError().code - platform::kInternetErrorBase) {
      case kCurlCannotResolveProxy:
      case kCurlCannotResolveHost:
      case kCurlCannotConnect:
      case kCurlTimedOut:
        ReportStatus(qvr::PostServerUnreachable.Code, QString(),
                     qvr::PostServerUnreachable.StatusCode, qvr::PostServerUnreachable.ErrCode);
        return;
      case kCurlUnsupportedProtocol:
      case kCurlMalformedUrl:
        ReportStatus(qvr::PostRequestFailed.Code, QString(), qvr::PostRequestFailed.StatusCode,
                     qvr::PostRequestFailed.ErrCode);
        return;
      default:
        info->SetPostResult(QByteArray());  // the send failed
        return;
    }
  }

  QByteArray result;
  char block[platform::kInternetBlockSize];
  for (;;) {
    ProcessPendingEvents();
    const int n = request->read(block, sizeof block);
    if (n <= 0) break;
    result.append(block, n);
  }
  info->SetPostResult(result);
}

// --- restarter and patch utility ---

void TQV_WebUpdater::ExtractRestarter() {
  QFile resource(QStringLiteral(":/resources/UPD"));
  if (!resource.open(QIODevice::ReadOnly)) {
    throw EQVInOutError("The restarter is missing from the program's resources");
  }
  const QString packed = WinTempDir() + QStringLiteral("wusetup.ex_");
  WriteWholeFile(packed, resource.readAll());
  const QString expanded = ExpandLZFile(packed);
  if (expanded == packed) {
    const QString why = platform::lastError().text;
    platform::deleteFile(packed);
    throw EQVInOutError(QStringLiteral("Cannot expand %1: %2").arg(packed, why).toStdString());
  }
  // The shell's "open" starts a file directly only when it is executable.
  MakeExecutable(expanded);
}

void TQV_WebUpdater::ExtractPatcher() {
  QFile resource(QStringLiteral(":/resources/UTIL"));
  const QByteArray bytes = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
  const QString target = FUseWinTempDir ? WinTempDir() + QStringLiteral("patcher.exe")
                                        : QDir::currentPath() + QStringLiteral("/patcher.exe");
  WriteWholeFile(target, bytes);
  if (!bytes.isEmpty()) MakeExecutable(target);
}

// --- restart ---

void TQV_WebUpdater::DoRestart() {
  const QString current = QDir::currentPath();
  ReportStatus(qvr::RestartBegins.Code, current, 0, 0);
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
  ReportStatus(qvr::RestarterStarted.Code, commandLine, 0, 0);

  // Split by the restarter's own rules, so it receives the arguments it would read from the
  // text. Whether it started is not checked: the application closes either way.
  QProcess::startDetached(WinTempDir() + QStringLiteral("wusetup.exe"),
                          restarter::splitCommandLine(commandLine));

  if (FAppDoClose) {
    FAppDoClose(this);
  } else if (QCoreApplication::instance()) {
    QCoreApplication::quit();
  }
}
