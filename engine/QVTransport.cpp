// The transport: the engine's internet session, FTP connection and fetches. Every fetch goes
// through a temporary file that replaces its target only after a complete transfer.
#include "engine/QVTransport.h"

#include <cerrno>
#include <limits>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "engine/QVMessages.h"
#include "engine/QVText.h"
#include "engine/QVUnpack.h"
#include "engine/QVWeb_update.h"
#include "platform/files.h"
#include "platform/system.h"

namespace {

constexpr int kNetworkBlock = 4096;
constexpr int kCopyBlock = 32768;
const QString kTempPrefix = QStringLiteral("WUPD");

// Lets a Stop button be pressed during a transfer; only the GUI thread has messages to handle.
void ProcessPendingEvents() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
}

int ClampToInt(qint64 v) {
  return v > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                             : static_cast<int>(v);
}

}  // namespace

QString QVBasicAuthorizationHeader(const QString& user, const QString& password) {
  const QString text = user + QLatin1Char(':') + password;
  QByteArray bytes;
  bytes.reserve(text.size());
  for (const QChar c : text) bytes.append(static_cast<char>(c.unicode() & 0xFF));
  return QStringLiteral("Authorization: Basic ") + QString::fromLatin1(bytes.toBase64());
}

int TQV_WebUpdater::StartConnection() {
  FHint = nullptr;
  FHintConnect = nullptr;
  FTransport.reset();
  if (FUpdateType == fileUpdate) return 0;
  ReportStatus(qvr::Connecting.Code, QString(), 3, 0);
  if (FUpdateConnect == wucNone) return 0;
  if (!Connected() && FUpdateConnect == wucNoConnect) return 1;

  // A dial that the system does not offer (-1) counts as a success; only 0 is a failure.
  auto dial = [this](int code, int flag) {
    ReportStatus(code, QString(), 3, 0);
    if (platform::autodial(flag) == 0) {
      ReportStatus(qvr::DialFailed.Code, QString(), 3, 0);
      return false;
    }
    FDialed = true;
    return true;
  };
  if (!Connected() &&
      (FUpdateConnect == wucConnectPrompt || FUpdateConnect == wucConnectPromptHangup)) {
    if (!dial(qvr::DialPrompt.Code, 1)) return 3;
  }
  if (!Connected() &&
      (FUpdateConnect == wucConnectSilent || FUpdateConnect == wucConnectSilentHangup)) {
    if (!dial(qvr::DialSilent.Code, 2)) return 3;
  }

  ReportStatus(qvr::SessionOpening.Code, QString(), 3, 0);
  platform::SessionOptions options;
  options.agent = FAgent;
  options.proxy = FProxy;  // empty: the system's configured access
  // The proxy's account goes to the proxy. Put into the address (MakeProxyUrl's form) it would
  // reach the web server as that server's credentials instead.
  options.proxyUser = FProxyUserID;
  options.proxyPassword = FProxyPassword;
  if (FTimeOut > 0) options.connectTimeoutMs = FTimeOut;
  if (FReceiveTimeOut > 0) options.receiveTimeoutMs = FReceiveTimeOut;
  options.certificates = FCertCheck == ccDisable ? platform::CertificatePolicy::AcceptFaulty
                                                 : platform::CertificatePolicy::Verify;
  auto session = platform::Session::open(options);
  if (!session) {
    ReportStatus(qvr::SessionOpenFailed.Code, QString(), 1, 0);
    return 2;
  }
  FTransport = std::make_shared<TQVTransport>();
  FTransport->session = std::move(session);
  FHint = FTransport->session.get();
  if (FUpdateType == httpUpdate) FHintConnect = FHint;
  FInProgress = true;
  return 0;
}

int TQV_WebUpdater::FTPConnect() {
  FFTPDirSet = false;
  ReportStatus(qvr::FTPConnecting.Code, FHost, 3, 0);
  if (!FTransport || !FTransport->session) {
    platform::setLastError(EBADF, QStringLiteral("no internet session is open"));
    return -1;
  }
  platform::FtpLogin login;
  login.host = FHost;
  login.port = FPort & 0xFFFF;
  if (!FUserID.isEmpty() && !FPassword.isEmpty()) {
    login.user = FUserID;
    login.password = FPassword;
  }
  login.passive = FFTPPassive;
  FTransport->ftp = FTransport->session->connectFtp(login);
  FHintConnect = FTransport->ftp.get();
  return FHintConnect ? 0 : -1;
}

int TQV_WebUpdater::StopConnection() {
  if (FUpdateType != fileUpdate) {
    if (FUpdateType == ftpUpdate && FTransport && FTransport->ftp) {
      FTransport->ftp.reset();
      ReportStatus(qvr::FTPClosed.Code, QString(), 3, 0);
    }
    if (FTransport && FTransport->session) {
      FTransport->ftp.reset();
      FTransport->session.reset();
      ReportStatus(qvr::SessionClosed.Code, QString(), 3, 0);
    }
    if (FDialed &&
        (FUpdateConnect == wucConnectPromptHangup || FUpdateConnect == wucConnectSilentHangup)) {
      platform::autodialHangup(0);
      ReportStatus(qvr::HungUp.Code, QString(), 3, 0);
    }
    ReportStatus(qvr::SessionClosed.Code, QString(), 3, 0);
    FTransport.reset();
    FHint = nullptr;
    FHintConnect = nullptr;
  }
  if (!FControlFileName.isEmpty()) platform::deleteFile(FControlFileName);
  FInProgress = false;
  return 0;
}

bool TQV_WebUpdater::Connected() {
  if (FURL.contains(QLatin1String("127.0.0.1"))) return true;
  return platform::connectionState().online();
}

int TQV_WebUpdater::ConnectionType() {
  const platform::ConnectionState s = platform::connectionState();
  return s.state == platform::NetworkState::Online ? s.flags : -1;
}

void TQV_WebUpdater::HangUp() {
  if (Connected()) platform::autodialHangup(0);
}

QString TQV_WebUpdater::URLtoFile(const QString& URL) {
  QString s = URL;
  for (const QChar sep : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char('?')}) {
    const int at = s.lastIndexOf(sep);
    if (at >= 0) s = s.mid(at + 1);
  }
  if (FOnFileNameFromURL) FOnFileNameFromURL(this, URL, s);
  return s;
}

QString TQV_WebUpdater::URLToDomain(const QString& URL) {
  QString s = URL;
  const int scheme = s.indexOf(QLatin1String("://"));
  if (scheme >= 0) s = s.mid(scheme + 3);
  for (const QChar sep : {QLatin1Char('/'), QLatin1Char('\\')}) {
    const int at = s.indexOf(sep);
    if (at >= 0) s.truncate(at);
  }
  return s;
}

QString TQV_WebUpdater::MakeProxyUrl(const QString& URL, const QString& proxyuser,
                                     const QString& proxypwd) {
  if (QVUpperAscii(URL).startsWith(QLatin1String("HTTP://")) && !proxyuser.isEmpty()) {
    return QStringLiteral("http://") + proxyuser + QLatin1Char(':') + proxypwd + QLatin1Char('@') +
           URL.mid(7);
  }
  return URL;
}

QString TQV_WebUpdater::TempFolderForFetch() const {
  return FUseWinTempDir ? const_cast<TQV_WebUpdater*>(this)->WinTempDir() : FTempDirectory;
}

namespace {

// A new program must be executable; a replaced file keeps its own permissions either way.
platform::FileKind KindOfTarget(const QString& target) {
  return QVUpperAscii(QFileInfo(target).suffix()) == QLatin1String("EXE")
             ? platform::FileKind::program
             : platform::FileKind::data;
}

}  // namespace

bool TQV_WebUpdater::MoveIntoPlace(const QString& temp, const QString& target) {
  // The old target is never removed first: a placement that fails half way (a full disk on the
  // far side of a copy) must leave it as it was.
  if (QFileInfo(target).isDir()) {
    ReportStatus(qvr::DeleteTargetFailed.Code, target, 19, 6);
    WriteLogLine(QStringLiteral("Unable to delete file ") + target);
  } else if (platform::placeFile(temp, target, KindOfTarget(target))) {
    return true;
  }
  ReportStatus(qvr::MoveFailed.Code, temp + QStringLiteral(" to ") + target, 19, 7);
  WriteLogLine(QStringLiteral("Unable to rename file ") + temp + QStringLiteral(" to ") + target +
               QStringLiteral(": ") + platform::lastError().text);
  return false;
}

bool TQV_WebUpdater::CopyLocalFile(const QString& source, const QString& target) {
  if (source == target) {
    ReportStatus(qvr::CopyOntoItself.Code, source, 10, 3);
    return false;
  }
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    ReportStatus(qvr::CopySourceOpenFailed.Code, source, 2, 1);
    return false;
  }
  const auto size = platform::fileSize(source);
  if (!size) {
    in.close();
    ReportStatus(qvr::CopySourceSizeFailed.Code, source, 10, 2);
    return false;
  }
  auto temp = platform::createTempFile(TempFolderForFetch(), kTempPrefix);
  if (!temp) return false;

  QByteArray buffer(kCopyBlock, Qt::Uninitialized);
  qint64 total = 0;
  bool cancel = false;
  bool error = false;
  for (;;) {
    const qint64 n = in.read(buffer.data(), buffer.size());
    if (n < 0) {
      error = true;
      break;
    }
    const qint64 written = n > 0 ? temp->file->write(buffer.constData(), n) : 0;
    if (written < 0) {
      error = true;
      break;
    }
    total += written;
    DoFileProgress(source, ClampToInt(total), ClampToInt(*size));
    DoProgressCancel(cancel);
    ProcessPendingEvents();
    if (n == 0 || written != n || cancel) {
      if (written != n) error = true;
      break;
    }
  }
  in.close();
  if (!temp->file->flush()) error = true;
  temp->file->close();
  FCancelled = cancel;
  if (cancel || error) {
    platform::deleteFile(temp->path);
    return false;
  }
  return MoveIntoPlace(temp->path, target);
}

bool TQV_WebUpdater::URLGetFile(void* hfile, const QString& URL, const QString& tgt,
                                bool uncompress) {
  const QString name = URLtoFile(URL);
  ReportStatus(qvr::FetchBegins.Code, FHideURLInLogFile ? name : URL, 3, 0);

  if (FUpdateType == fileUpdate) {
    const QString folder = QVLocalPath(tgt);
    const QString target =
        folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder + name : folder;
    if (!CopyLocalFile(QVLocalPath(URL), target)) return false;
    CustomProcess(target);
    if (uncompress) {
      if (QVUpperAscii(target).contains(QLatin1String(".CAB"))) {
        ReportStatus(qvr::LocalCabinet.Code, target, 3, 0);
        ExtractCabinet(target, folder);
        if (!FKeepIntermediateFiles) platform::deleteFile(target);
      } else {
        ExpandLZFile(target);
      }
    }
    return true;
  }

  const QString& url = URL;
  std::unique_ptr<platform::Request> request;
  qint64 size = 0;
  const bool ownSession = FTransport && FTransport->session && hfile == FTransport->session.get();
  const bool ownFtp = FTransport && FTransport->ftp && hfile == FTransport->ftp.get();
  if (FUpdateType == httpUpdate && ownSession) {
    QStringList headers;
    if (!FUserID.isEmpty() || !FPassword.isEmpty())
      headers << QVBasicAuthorizationHeader(FUserID, FPassword);
    request = FTransport->session->openUrl(url, headers, platform::CacheMode::Bypass);
    if (request) {
      const int status = request->status();
      if (status >= 300) {
        ReportStatus(qvr::HttpStatus.Code, QString::number(status), 6, status);
        return false;
      }
      size = request->contentLength().value_or(0);
    }
  } else if (FUpdateType == ftpUpdate && ownFtp) {
    platform::FtpConnection* ftp = FTransport->ftp.get();
    if (!FFTPDirectory.isEmpty() && !FFTPDirSet) {
      const QString dir = ExpandPrefixes(FFTPDirectory);
      ReportStatus(qvr::FTPFolder.Code, dir, 3, 0);
      if (!ftp->setCurrentDirectory(dir)) ReportStatus(qvr::FTPFolderFailed.Code, dir, 3, 8);
      FFTPDirSet = true;
    }
    size = ftp->fileSize(name).value_or(0);
    request = ftp->openFile(name);
  } else {
    platform::setLastError(EBADF, QStringLiteral("not a connection of this engine"));
  }
  if (!request) {
    Error();
    ReportStatus(qvr::URLOpenFailed.Code, URL, 2, 1);
    return false;
  }

  const QString target = tgt + URLtoFile(url);
  auto temp = platform::createTempFile(TempFolderForFetch(), kTempPrefix);
  if (!temp) {
    throw EQVInOutError(QStringLiteral("Cannot create a temporary file in %1: %2")
                            .arg(TempFolderForFetch(), platform::lastError().text)
                            .toStdString());
  }

  char buffer[kNetworkBlock];
  qint64 total = 0;
  bool cancel = FCancelled;
  bool result = false;
  bool error = false;
  int n = 1;
  while (n > 0 && !cancel) {
    ProcessPendingEvents();
    n = request->read(buffer, kNetworkBlock);
    if (n < 0) {
      error = true;
      break;
    }
    if (n > 0 && temp->file->write(buffer, n) != n) {
      const QString path = temp->path;
      temp->file->close();
      platform::deleteFile(path);
      throw EQVInOutError(QStringLiteral("Cannot write %1").arg(path).toStdString());
    }
    total += n;
    DoFileProgress(target, ClampToInt(total), ClampToInt(size));
    cancel = FCancelled;
    DoProgressCancel(cancel);
    if (n > 0) result = true;
  }
  request.reset();
  if (!temp->file->flush()) {
    temp->file->close();
    platform::deleteFile(temp->path);
    throw EQVInOutError(QStringLiteral("Cannot write %1").arg(temp->path).toStdString());
  }
  temp->file->close();
  FCancelled = cancel;

  if (FUpdateType == httpUpdate && size > 0 && !error && total != size) {
    error = true;
    ReportStatus(qvr::LengthMismatch.Code, URL, 20, 10);
  }
  if (cancel || error) {
    if (!platform::deleteFile(temp->path))
      WriteLogLine(QStringLiteral("Unable to delete file ") + temp->path);
    return false;
  }

  result = MoveIntoPlace(temp->path, target) && result;
  CustomProcess(target);

  if (uncompress) {
    if (QVUpperAscii(QFileInfo(target).suffix()) != QLatin1String("CAB")) {
      ExpandLZFile(target);
    } else {
      ExtractCabinet(target, tgt);
      if (!FKeepIntermediateFiles) platform::deleteFile(target);
    }
  }
  return result;
}
