// The transport: the engine's internet session, FTP connection and fetches. Every fetch goes
// through a temporary file that replaces its target only after a complete transfer.
#include "engine/QVTransport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <limits>
#include <utility>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include "common/QVText.h"
#include "engine/QVMessages.h"
#include "engine/QVSchedule.h"
#include "engine/QVUnpack.h"
#include "engine/QVWeb_update.h"
#include "platform/files.h"
#include "platform/system.h"

namespace {

constexpr int kNetworkBlock = 4096;
constexpr int kCopyBlock = 32768;
const QString kTempPrefix = QStringLiteral("WUPD");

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
  FLastFailure = TQVFailure();
  FLastFailureReported = false;
  if (FUpdateType == fileUpdate) return 0;
  Report(qvr::Connecting);
  if (FUpdateConnect == wucNone) return 0;
  if (!Connected() && FUpdateConnect == wucNoConnect) {
    NoteFailure(TQVFailureKind::NoNetwork, QString());
    return 1;
  }

  // A dial that the system does not offer (-1) counts as a success; only 0 is a failure.
  auto dial = [this](const TQVReportKind& kind, int flag) {
    Report(kind);
    if (platform::autodial(flag) == 0) {
      Report(qvr::DialFailed);
      return false;
    }
    FDialed = true;
    return true;
  };
  if (!Connected() &&
      (FUpdateConnect == wucConnectPrompt || FUpdateConnect == wucConnectPromptHangup)) {
    if (!dial(qvr::DialPrompt, 1)) return 3;
  }
  if (!Connected() &&
      (FUpdateConnect == wucConnectSilent || FUpdateConnect == wucConnectSilentHangup)) {
    if (!dial(qvr::DialSilent, 2)) return 3;
  }

  Report(qvr::SessionOpening);
  platform::SessionOptions options;
  options.agent = FAgent;
  options.proxy = FProxy;  // empty: the system's configured access
  // The proxy's account goes to the proxy. Put into the address (MakeProxyUrl's form) it would
  // reach the web server as that server's credentials instead.
  options.proxyUser = FProxyUserID;
  options.proxyPassword = FProxyPassword;
  // 0 leaves the platform's limits, which every wait has.
  if (FTimeOut > 0) options.connectTimeoutMs = FTimeOut;
  if (FReceiveTimeOut > 0) options.receiveTimeoutMs = FReceiveTimeOut;
  options.lowSpeedBytesPerSecond = FLowSpeedBytesPerSecond;
  options.lowSpeedWindowMs = FLowSpeedWindowMs;
  // Stop works during every wait for the server, and the window stays alive meanwhile.
  options.waitHook = [this] { return PollWhileWaiting(); };
  options.certificates = FCertCheck == ccDisable ? platform::CertificatePolicy::AcceptFaulty
                                                 : platform::CertificatePolicy::Verify;
  auto session = platform::Session::open(options);
  if (!session) {
    Report(qvr::SessionOpenFailed);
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
  Report(qvr::FTPConnecting, FHost);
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
  if (!FHintConnect) NoteInternetFailure(QStringLiteral("ftp://") + FHost);
  return FHintConnect ? 0 : -1;
}

int TQV_WebUpdater::StopConnection() {
  if (FUpdateType != fileUpdate) {
    if (FUpdateType == ftpUpdate && FTransport && FTransport->ftp) {
      FTransport->ftp.reset();
      Report(qvr::FTPClosed);
    }
    if (FTransport && FTransport->session) {
      FTransport->ftp.reset();
      FTransport->session.reset();
      Report(qvr::SessionClosed);
    }
    if (FDialed &&
        (FUpdateConnect == wucConnectPromptHangup || FUpdateConnect == wucConnectSilentHangup)) {
      platform::autodialHangup(0);
      Report(qvr::HungUp);
    }
    Report(qvr::SessionClosed);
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
    const qsizetype at = s.lastIndexOf(sep);
    if (at >= 0) s = s.mid(at + 1);
  }
  if (FOnFileNameFromURL) FOnFileNameFromURL(this, URL, s);
  return s;
}

QString TQV_WebUpdater::URLToDomain(const QString& URL) {
  QString s = URL;
  const qsizetype scheme = s.indexOf(QLatin1String("://"));
  if (scheme >= 0) s = s.mid(scheme + 3);
  for (const QChar sep : {QLatin1Char('/'), QLatin1Char('\\')}) {
    const qsizetype at = s.indexOf(sep);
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
  if (!FUseWinTempDir) return FTempDirectory;
  const QString folder = const_cast<TQV_WebUpdater*>(this)->WinTempDir();
  // An empty folder would mean the current one: a refused private folder (a link or a folder
  // that someone else planted under its name) must stop the fetch, not move it elsewhere.
  if (folder.isEmpty()) {
    throw EQVInOutError(QStringLiteral("The private temporary folder cannot be used, so nothing "
                                       "is downloaded: %1")
                            .arg(platform::lastFailure().TechnicalText));
  }
  return folder;
}

namespace {

// A new program must be executable; a replaced file keeps its own permissions either way.
platform::FileKind KindOfTarget(const QString& target) {
  return QVUpperAscii(QFileInfo(target).suffix()) == QLatin1String("EXE")
             ? platform::FileKind::program
             : platform::FileKind::data;
}

// A file that stays in the working folder (a package in the scratch folder) is verified and
// staged by the run before it is installed, so its move need not reach the disk at once; a
// file placed anywhere else must.
platform::Durability DurabilityOf(const QString& target, const QString& workingFolder) {
  return QVIsInsideFolder(target, workingFolder) ? platform::Durability::deferred
                                                 : platform::Durability::durable;
}

}  // namespace

bool TQV_WebUpdater::MoveIntoPlace(const QString& temp, const QString& target) {
  // The old target is never removed first: a placement that fails half way (a full disk on the
  // far side of a copy) must leave it as it was.
  if (QFileInfo(target).isDir()) {
    Report(qvr::DeleteTargetFailed, target);
    WriteLogLine(QStringLiteral("Unable to delete file ") + target);
  } else if (platform::placeFile(temp, target, KindOfTarget(target),
                                 DurabilityOf(target, WinTempDir()))) {
    return true;
  }
  const TQVFailure err = platform::lastFailure();
  Report(qvr::MoveFailed, temp + QStringLiteral(" to ") + target);
  WriteLogLine(QStringLiteral("Unable to rename file ") + temp + QStringLiteral(" to ") + target +
               QStringLiteral(": ") + err.TechnicalText);
  // The user is told about the folder that would not take the file, not about a WUPD name.
  const TQVFailureKind kind = QVFailureKindOfErrno(err.TechnicalCode);
  NoteFailure(kind == TQVFailureKind::Other ? TQVFailureKind::FolderNotWritable : kind,
              QFileInfo(target).absolutePath(), err.TechnicalCode, err.TechnicalText);
  return false;
}

bool TQV_WebUpdater::CopyLocalFile(const QString& source, const QString& target) {
  if (source == target) {
    Report(qvr::CopyOntoItself, source);
    return false;
  }
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    Report(qvr::CopySourceOpenFailed, source);
    return false;
  }
  const auto size = platform::fileSize(source);
  if (!size) {
    in.close();
    Report(qvr::CopySourceSizeFailed, source);
    return false;
  }
  auto temp = platform::createTempFile(TempFolderForFetch(), kTempPrefix);
  if (!temp) {
    const TQVFailure err = platform::lastFailure();
    NoteFailure(TQVFailureKind::FolderNotWritable, TempFolderForFetch(), err.TechnicalCode,
                err.TechnicalText);
    return false;
  }

  QByteArray buffer(kCopyBlock, Qt::Uninitialized);
  std::optional<platform::Sha256> hash;
  if (FHashFetches) hash.emplace();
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
    if (hash) hash->add(buffer.constData(), static_cast<std::size_t>(written));
    DoFileProgress(source, ClampToInt(total), ClampToInt(*size));
    DoProgressCancel(cancel);
    PollWhileWaiting();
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
  if (!MoveIntoPlace(temp->path, target)) return false;
  if (hash) NoteFetchedHash(target, hash->hex());
  return true;
}

void TQV_WebUpdater::NoteFetchedHash(const QString& path, const QString& sha256) {
  const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (const auto identity = platform::fileIdentity(path))
    FFetchedHashes[key] = {*identity, sha256};
  else
    FFetchedHashes.erase(key);
}

namespace {

// The pauses before the second, third and fourth attempt of a broken download, in units of the
// engine's retry pause.
constexpr int kPauseFactors[] = {1, 2, 4};
constexpr int kAttempts = 1 + static_cast<int>(std::size(kPauseFactors));

// "bytes FIRST-LAST/COMPLETE" of a 206 response: FIRST and COMPLETE (-1 when "*").
bool ParseContentRange(const QString& text, qint64& first, qint64& complete) {
  static const QRegularExpression form(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"));
  const QRegularExpressionMatch m = form.match(text.trimmed());
  if (!m.hasMatch()) return false;
  first = m.captured(1).toLongLong();
  complete = m.captured(3) == QLatin1String("*") ? -1 : m.captured(3).toLongLong();
  return true;
}

}  // namespace

bool TQV_WebUpdater::PollWhileWaiting() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) {
    const auto now = std::chrono::steady_clock::now();
    if (now - FLastEventPoll >= std::chrono::milliseconds(kEventPollMs)) {
      FLastEventPoll = now;
      QCoreApplication::processEvents();
    }
  }
  return FCancelled;
}

void TQV_WebUpdater::NoteFailure(TQVFailureKind kind, const QString& subject, int technicalCode,
                                 const QString& technicalText) {
  if (FLastFailure.Kind == TQVFailureKind::ReleaseRefused) return;
  FLastFailureReported = false;
  FLastFailure = TQVFailure();
  FLastFailure.Kind = kind;
  FLastFailure.Subject = platform::withoutUrlAccount(subject);
  FLastFailure.TechnicalCode = technicalCode;
  FLastFailure.TechnicalText = platform::withoutUrlAccount(technicalText);
}

void TQV_WebUpdater::NoteFailure(const TQVFailure& failure) {
  if (FLastFailure.Kind == TQVFailureKind::ReleaseRefused) return;
  NoteFailure(failure.Kind, failure.Subject, failure.TechnicalCode, failure.TechnicalText);
  FLastFailure.HttpStatus = failure.HttpStatus;
  FLastFailure.BytesMissing = failure.BytesMissing;
  FLastFailure.Bound = failure.Bound;
  FLastFailure.RetryAt = failure.RetryAt;
}

void TQV_WebUpdater::ForgetRefusal() {
  if (!ReleaseRefused()) return;
  FLastFailure = TQVFailure();
  FLastFailureReported = false;
}

void TQV_WebUpdater::NoteInternetFailure(const QString& URL) {
  const TQVFailure err = platform::lastFailure();
  NoteFailure(err.Kind,
              err.Kind == TQVFailureKind::ProxyUnreachable
                  ? err.Subject
                  : URLToDomain(platform::withoutUrlAccount(URL)),
              err.TechnicalCode, err.TechnicalText);
}

bool TQV_WebUpdater::CheckFetchedFile(const QString&, const QString&, qint64) {
  return true;
}

void TQV_WebUpdater::ThrowTempFileFailure(platform::TempFile& temp, qint64 bytesMissing) {
  const QString folder = TempFolderForFetch();
  const QString technical = temp.file->errorString();
  const bool full = temp.file->error() == QFileDevice::ResourceError;
  temp.file->close();
  platform::deleteFile(temp.path);
  NoteFailure(full ? TQVFailureKind::DiskFull : TQVFailureKind::FolderNotWritable, folder, 0,
              QStringLiteral("Cannot write %1: %2").arg(temp.path, technical));
  if (full) FLastFailure.BytesMissing = bytesMissing;
  if (FLogging) WriteLogLine(FLastFailure.TechnicalText);
  throw EQVInOutError(FLastFailure, QVFailureMessage(FLastFailure));
}

platform::TempFile TQV_WebUpdater::CreateFetchTempFile() {
  const QString folder = TempFolderForFetch();
  auto temp = platform::createTempFile(folder, kTempPrefix);
  if (!temp) {
    const TQVFailure err = platform::lastFailure();
    const TQVFailureKind kind = QVFailureKindOfErrno(err.TechnicalCode);
    NoteFailure(
        kind == TQVFailureKind::Other ? TQVFailureKind::FolderNotWritable : kind, folder,
        err.TechnicalCode,
        QStringLiteral("Cannot create a temporary file in %1: %2").arg(folder, err.TechnicalText));
    if (FLogging) WriteLogLine(FLastFailure.TechnicalText);
    throw EQVInOutError(FLastFailure, QVFailureMessage(FLastFailure));
  }
  return std::move(*temp);
}

std::unique_ptr<platform::Request> TQV_WebUpdater::OpenHttpRequest(const QString& url,
                                                                   const QStringList& extra,
                                                                   bool cacheable) {
  QStringList headers;
  if (!FUserID.isEmpty() || !FPassword.isEmpty())
    headers << QVBasicAuthorizationHeader(FUserID, FPassword);
  headers << extra;
  return FTransport->session->openUrl(
      url, headers, cacheable ? platform::CacheMode::Allow : platform::CacheMode::Bypass);
}

std::unique_ptr<platform::Request> TQV_WebUpdater::OpenFtpRequest(const QString& name,
                                                                  qint64& size) {
  platform::FtpConnection* ftp = FTransport->ftp.get();
  if (!FFTPDirectory.isEmpty() && !FFTPDirSet) {
    const QString dir = ExpandPrefixes(FFTPDirectory);
    Report(qvr::FTPFolder, dir);
    if (!ftp->setCurrentDirectory(dir)) Report(qvr::FTPFolderFailed, dir);
    FFTPDirSet = true;
  }
  size = ftp->fileSize(name).value_or(0);
  return ftp->openFile(name);
}

TQV_WebUpdater::TQVReadEnd TQV_WebUpdater::ReadIntoTemp(TQVFetch& fetch, platform::TempFile& temp) {
  fetch.attemptBytes = 0;
  fetch.brokenBy = TQVFailureKind::None;
  // A length announced beyond the bound is refused before a byte of it is taken.
  const auto announced = fetch.request->contentLength();
  if (fetch.bound > 0 && announced && fetch.total + *announced > fetch.bound)
    return TQVReadEnd::TooLarge;
  for (;;) {
    PollWhileWaiting();
    const char* data = nullptr;
    const int n = fetch.request->readView(data, kNetworkBlock);
    if (n < 0) {
      fetch.brokenBy = platform::lastFailure().Kind;
      return TQVReadEnd::Broken;
    }
    if (fetch.bound > 0 && fetch.total + n > fetch.bound) return TQVReadEnd::TooLarge;
    fetch.attemptBytes += n;
    if (n > 0 && temp.file->write(data, n) != n)
      ThrowTempFileFailure(temp, fetch.size > 0 ? fetch.size - fetch.total : 0);
    if (n > 0 && fetch.hash) fetch.hash->add(data, static_cast<std::size_t>(n));
    fetch.total += n;
    DoFileProgress(fetch.target, ClampToInt(fetch.total), ClampToInt(fetch.size));
    bool cancel = FCancelled;
    DoProgressCancel(cancel);
    FCancelled = cancel;
    if (n > 0) fetch.anyData = true;
    if (cancel) return TQVReadEnd::Cancelled;
    if (n == 0) {
      // A clean end short of the announced length is a break too: the rest can be asked for.
      return FUpdateType == httpUpdate && fetch.size > 0 && fetch.total < fetch.size
                 ? TQVReadEnd::Short
                 : TQVReadEnd::Complete;
    }
  }
}

bool TQV_WebUpdater::PauseBeforeRetry(int attempt) {
  const int ms = FRetryPauseMs * kPauseFactors[attempt - 1];
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (PollWhileWaiting()) return false;
    QThread::msleep(std::min(ms, platform::kWaitHookIntervalMs));
  }
  return !FCancelled;
}

bool TQV_WebUpdater::ResumeFetch(TQVFetch& fetch, platform::TempFile& temp) {
  QStringList extra;
  const bool ranged = fetch.total > 0 && !fetch.validator.isEmpty();
  // If-Range: a file changed on the server since the first bytes comes whole, never spliced.
  if (ranged)
    extra << QStringLiteral("Range: bytes=%1-").arg(fetch.total)
          << QStringLiteral("If-Range: ") + fetch.validator;
  fetch.request = OpenHttpRequest(fetch.url, extra, fetch.options.Cacheable);
  if (fetch.request && ranged && fetch.request->status() == 416 && !fetch.restarted) {
    // The server will not give the rest (the file shrank, or it counts otherwise): once, the
    // whole file again from its first byte, by a plain request.
    fetch.restarted = true;
    fetch.request.reset();
    if (!temp.file->resize(0) || !temp.file->seek(0)) ThrowTempFileFailure(temp, 0);
    fetch.total = 0;
    if (fetch.hash) fetch.hash->reset();
    fetch.request = OpenHttpRequest(fetch.url, {}, fetch.options.Cacheable);
  }
  if (!fetch.request) {
    fetch.brokenBy = platform::lastFailure().Kind;
    NoteInternetFailure(fetch.url);
    return false;
  }
  const int status = fetch.request->status();
  qint64 first = -1, complete = -1;
  if (ranged && status == 206 &&
      ParseContentRange(fetch.request->header(QStringLiteral("Content-Range")), first, complete) &&
      first == fetch.total && (fetch.size <= 0 || complete == fetch.size)) {
    return true;  // the rest follows
  }
  if (status == 200) {
    // The whole file again: the server ignored the range, or the file has changed.
    if (!temp.file->resize(0) || !temp.file->seek(0)) ThrowTempFileFailure(temp, 0);
    fetch.total = 0;
    if (fetch.hash) fetch.hash->reset();
    fetch.size = fetch.request->contentLength().value_or(0);
    fetch.validator = ValidatorOf(*fetch.request);
    return true;
  }
  NoteFailure(QVFailureKindOfStatus(status >= 300 ? status : 502), fetch.url, status,
              QStringLiteral("HTTP status %1 to a resumed request").arg(status));
  FLastFailure.HttpStatus = status;
  fetch.request.reset();
  return false;
}

QString TQV_WebUpdater::ValidatorOf(const platform::Request& request) {
  const QString etag = request.header(QStringLiteral("ETag"));
  // A weak ETag may not guard a range.
  if (!etag.isEmpty() && !etag.startsWith(QLatin1String("W/"))) return etag;
  return request.header(QStringLiteral("Last-Modified"));
}

void TQV_WebUpdater::UnpackFetchedFile(const QString& target, const QString& tgt) {
  if (QVUpperAscii(QFileInfo(target).suffix()) != QLatin1String("CAB")) {
    ExpandLZFile(target);
  } else {
    ExtractCabinet(target, tgt);
    if (!FKeepIntermediateFiles) platform::deleteFile(target);
  }
}

bool TQV_WebUpdater::CopyFromFolder(const QString& URL, const QString& tgt, bool uncompress) {
  const QString name = URLtoFile(URL);
  const QString folder = QVLocalPath(tgt);
  const QString target =
      folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder + name : folder;
  if (!CopyLocalFile(QVLocalPath(URL), target)) return false;
  CustomProcess(target);
  if (uncompress) {
    if (QVUpperAscii(target).contains(QLatin1String(".CAB"))) {
      Report(qvr::LocalCabinet, target);
      ExtractCabinet(target, folder);
      if (!FKeepIntermediateFiles) platform::deleteFile(target);
    } else {
      ExpandLZFile(target);
    }
  }
  return true;
}

bool TQV_WebUpdater::OpenFetch(void* hfile, TQVFetch& fetch, const QString& URL) {
  const bool ownSession = FTransport && FTransport->session && hfile == FTransport->session.get();
  const bool ownFtp = FTransport && FTransport->ftp && hfile == FTransport->ftp.get();
  if (FUpdateType == httpUpdate && ownSession) {
    const TQVFetchOptions& o = fetch.options;
    QStringList extra;
    const bool conditional = !o.KeptCopy.isEmpty() &&
                             (!o.ETag.isEmpty() || !o.LastModified.isEmpty()) &&
                             QFileInfo(o.KeptCopy).isFile();
    if (conditional && !o.ETag.isEmpty()) extra << QStringLiteral("If-None-Match: ") + o.ETag;
    if (conditional && !o.LastModified.isEmpty())
      extra << QStringLiteral("If-Modified-Since: ") + o.LastModified;
    fetch.request = OpenHttpRequest(fetch.url, extra, o.Cacheable);
    if (fetch.request) {
      const int status = fetch.request->status();
      if (conditional && status == 304) {
        // Unchanged since the kept copy: it stands for the body, and the caller checks it
        // exactly as it checks a download.
        fetch.notModified = true;
        FLastFetchETag = fetch.request->header(QStringLiteral("ETag"));
        FLastFetchLastModified = fetch.request->header(QStringLiteral("Last-Modified"));
        if (FLastFetchETag.isEmpty()) FLastFetchETag = o.ETag;
        if (FLastFetchLastModified.isEmpty()) FLastFetchLastModified = o.LastModified;
        fetch.request.reset();
        return true;
      }
      if (status >= 300 && NoteServerBusy(*fetch.request, fetch.url)) {
        Report(qvr::HttpStatus, QString::number(status), status);
        fetch.request.reset();
        return false;
      }
      if (status >= 300) {
        Report(qvr::HttpStatus, QString::number(status), status);
        NoteFailure(QVFailureKindOfStatus(status),
                    status == 404 || status == 410 ? URLtoFile(fetch.url) : URLToDomain(fetch.url),
                    status, QStringLiteral("HTTP status %1").arg(status));
        FLastFailure.HttpStatus = status;
        fetch.request.reset();
        return false;
      }
      fetch.size = fetch.request->contentLength().value_or(0);
      fetch.validator = ValidatorOf(*fetch.request);
      NoteValidators(*fetch.request);
    }
  } else if (FUpdateType == ftpUpdate && ownFtp) {
    fetch.request = OpenFtpRequest(URLtoFile(fetch.url), fetch.size);
  } else {
    platform::setLastError(EBADF, QStringLiteral("not a connection of this engine"));
  }
  if (!fetch.request && platform::lastFailure().Kind == TQVFailureKind::Cancelled) {
    // Stopped while waiting for the server: the cancel, not a failure of the server.
    NoteFailure(TQVFailureKind::Cancelled, QString());
    return false;
  }
  if (!fetch.request) {
    NoteInternetFailure(fetch.url);
    Error();
    Report(qvr::URLOpenFailed, platform::withoutUrlAccount(URL));
    return false;
  }
  return true;
}

bool TQV_WebUpdater::WorthRetrying(TQVReadEnd end, const TQVFetch& fetch) const {
  if (end != TQVReadEnd::Broken && end != TQVReadEnd::Short) return false;
  // A server that sent nothing for the whole receive time-out (or hardly anything, below the
  // low-speed limit) would most likely do so again: the user hears of it at once.
  if (fetch.brokenBy == TQVFailureKind::TimedOut || fetch.brokenBy == TQVFailureKind::Cancelled)
    return false;
  return fetch.attemptBytes > 0;
}

void TQV_WebUpdater::RefuseTooLarge(const TQVFetch& fetch) {
  const QString name = URLtoFile(fetch.url);
  const auto announced = fetch.request ? fetch.request->contentLength() : std::nullopt;
  const QString technical =
      announced && fetch.total + *announced > fetch.bound
          ? QStringLiteral("%1 announces %2 bytes, more than its bound of %3")
                .arg(name)
                .arg(fetch.total + *announced)
                .arg(fetch.bound)
          : QStringLiteral("%1 goes on past its bound of %2 bytes").arg(name).arg(fetch.bound);
  Report(qvr::FetchTooLarge, technical);
  NoteFailure(TQVFailureKind::TooLarge, name, 0, technical);
  FLastFailure.Bound = fetch.bound;
}

bool TQV_WebUpdater::NoteServerBusy(const platform::Request& request, const QString& url) {
  const int status = request.status();
  if (status != 429 && status != 503) return false;
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const auto wait = QVParseRetryAfter(request.header(QStringLiteral("Retry-After")), now);
  if (!wait) return false;
  const QString technical =
      QStringLiteral("HTTP status %1, Retry-After: %2 s").arg(status).arg(*wait);
  NoteFailure(TQVFailureKind::ServerBusy, URLToDomain(url), status, technical);
  FLastFailure.HttpStatus = status;
  FLastFailure.RetryAt = now + *wait;
  Report(qvr::RetryAfter, technical, status);
  QVRecordRetryAfter(FReleaseStateFolder, FLastFailure.RetryAt);
  return true;
}

void TQV_WebUpdater::NoteValidators(const platform::Request& request) {
  FLastFetchETag = request.header(QStringLiteral("ETag"));
  FLastFetchLastModified = request.header(QStringLiteral("Last-Modified"));
  // A file served in the second it was changed may change again within that second under the
  // same date (and the same date-based ETag, as static servers make them): such validators
  // cannot tell the versions apart, so the next request goes without them.
  const QDateTime modified = QVParseHttpDate(FLastFetchLastModified);
  const QDateTime served = QVParseHttpDate(request.header(QStringLiteral("Date")));
  if (modified.isValid() && served.isValid() && modified.secsTo(served) < 1) {
    FLastFetchETag.clear();
    FLastFetchLastModified.clear();
  }
}

TQV_WebUpdater::TQVReadEnd TQV_WebUpdater::CopyKeptIntoTemp(TQVFetch& fetch,
                                                            platform::TempFile& temp) {
  QFile kept(fetch.options.KeptCopy);
  if (!kept.open(QIODevice::ReadOnly)) {
    NoteFailure(TQVFailureKind::Other, URLtoFile(fetch.url), 0,
                QStringLiteral("The kept copy %1 cannot be read: %2")
                    .arg(fetch.options.KeptCopy, kept.errorString()));
    fetch.brokenBy = TQVFailureKind::Other;
    return TQVReadEnd::Broken;
  }
  if (fetch.bound > 0 && kept.size() > fetch.bound) return TQVReadEnd::TooLarge;
  const QByteArray bytes = kept.readAll();
  if (temp.file->write(bytes) != bytes.size()) ThrowTempFileFailure(temp, 0);
  if (fetch.hash) fetch.hash->add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  fetch.total = bytes.size();
  fetch.size = fetch.total;
  fetch.anyData = true;
  FLastFetchNotModified = true;
  Report(qvr::NotModified, URLtoFile(fetch.url));
  DoFileProgress(fetch.target, ClampToInt(fetch.total), ClampToInt(fetch.size));
  return TQVReadEnd::Complete;
}

bool TQV_WebUpdater::URLGetFile(void* hfile, const QString& URL, const QString& tgt,
                                bool uncompress) {
  const QString name = URLtoFile(URL);
  // An account in the address stays out of every report.
  const QString shown = platform::withoutUrlAccount(URL);
  Report(qvr::FetchBegins, FHideURLInLogFile ? name : shown);
  if (FUpdateType == fileUpdate) return CopyFromFolder(URL, tgt, uncompress);

  TQVFetch fetch;
  fetch.url = URL;
  fetch.options = std::exchange(FNextFetch, TQVFetchOptions());
  FLastFetchETag.clear();
  FLastFetchLastModified.clear();
  FLastFetchNotModified = false;
  if (!OpenFetch(hfile, fetch, URL)) return false;
  fetch.target = tgt + URLtoFile(fetch.url);
  platform::TempFile temp = CreateFetchTempFile();
  if (FHashFetches) fetch.hash.emplace();
  fetch.bound = fetch.options.MaxBytes;
  if (fetch.bound <= 0) {
    // Where the caller names no bound, the disk does: a body that would fill it is refused
    // before it does.
    const auto space = platform::freeSpace(TempFolderForFetch());
    fetch.bound = space ? static_cast<qint64>(
                              std::min<std::uint64_t>(*space, std::numeric_limits<qint64>::max()))
                        : 0;
  }

  // A reset or a short body after some progress is tried again, from where it broke when the
  // server allows it; a time-out, a cancel, a refusal or a failed retry request ends the fetch.
  TQVReadEnd end = TQVReadEnd::Cancelled;
  if (fetch.notModified)
    end = CopyKeptIntoTemp(fetch, temp);
  else if (!FCancelled)
    end = ReadIntoTemp(fetch, temp);
  bool fromRead = true;
  for (int attempt = 1; FUpdateType == httpUpdate && attempt < kAttempts; ++attempt) {
    if (fromRead && end == TQVReadEnd::Broken && fetch.brokenBy != TQVFailureKind::Cancelled)
      NoteInternetFailure(fetch.url);
    if (!WorthRetrying(end, fetch)) break;
    fetch.request.reset();
    Report(qvr::Retrying, QStringLiteral("retrying (%1 of %2)").arg(attempt).arg(kAttempts - 1));
    if (!PauseBeforeRetry(attempt)) {
      end = TQVReadEnd::Cancelled;
      break;
    }
    if (!ResumeFetch(fetch, temp)) {
      fromRead = false;
      if (FCancelled) end = TQVReadEnd::Cancelled;
      continue;  // counts as one more break
    }
    fromRead = true;
    end = ReadIntoTemp(fetch, temp);
  }
  if (end == TQVReadEnd::TooLarge) RefuseTooLarge(fetch);
  if (end == TQVReadEnd::Broken && platform::lastFailure().Kind == TQVFailureKind::Cancelled) {
    end = TQVReadEnd::Cancelled;  // stopped while waiting for the next bytes
  } else if (end == TQVReadEnd::Broken) {
    NoteInternetFailure(fetch.url);
    Report(qvr::PlatformError, FLastFailure.TechnicalText, FLastFailure.TechnicalCode);
  }
  fetch.request.reset();
  if (!temp.file->flush()) ThrowTempFileFailure(temp, 0);
  temp.file->close();

  // A break or a cut-short body that no attempt could mend fails below; a cancel deletes the
  // file as well, and with a known length it is also a length mismatch.
  bool error = end == TQVReadEnd::Broken || end == TQVReadEnd::TooLarge;
  const bool cancel = end == TQVReadEnd::Cancelled;
  if (cancel) NoteFailure(TQVFailureKind::Cancelled, QString());
  if (FUpdateType == httpUpdate && fetch.size > 0 && !error && !fetch.notModified &&
      fetch.total != fetch.size) {
    error = true;
    Report(qvr::LengthMismatch, shown);
    if (!cancel)
      NoteFailure(TQVFailureKind::ConnectionBroken, URLToDomain(fetch.url), 0,
                  QStringLiteral("%1 of %2 bytes received").arg(fetch.total).arg(fetch.size));
  }
  if (!cancel && !error && !CheckFetchedFile(URL, temp.path, fetch.total)) {
    error = true;
    NoteFailure(TQVFailureKind::DamagedPackage, name);
  }
  if (cancel || error) {
    if (!platform::deleteFile(temp.path))
      WriteLogLine(QStringLiteral("Unable to delete file ") + temp.path);
    return false;
  }

  const bool result = MoveIntoPlace(temp.path, fetch.target) && fetch.anyData;
  if (result && fetch.hash) NoteFetchedHash(fetch.target, fetch.hash->hex());
  CustomProcess(fetch.target);
  if (uncompress) UnpackFetchedFile(fetch.target, tgt);
  return result;
}
