#include "platform/internet.h"

#include "platform/system.h"

#include <curl/curl.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

using Clock = std::chrono::steady_clock;

QString withoutUrlAccount(const QString& text) {
  // Credentials in a URL ("scheme://user:password@host") never survive into a text.
  // Greedy up to the last "@" before the path: a password may hold "@" itself.
  static const QRegularExpression userInfo(QStringLiteral("(://)[^/?#\\s]*@"));
  QString t = text;
  t.replace(userInfo, QStringLiteral("\\1"));
  return t;
}

namespace {

constexpr int kMaxRedirects = 20;
// libcurl's receive buffer, as curl's own command line sets it: a plain HTTP body arrives in
// reads of up to this size, not of 16 KB (a quarter of the system calls and of the calls into
// onBody).
constexpr long kReceiveBufferSize = 100L * 1024;
// Room for a few of libcurl's write chunks; a fuller buffer pauses the transfer, and each pause
// and resume costs a round through libcurl.
constexpr size_t kBodyBufferSize = size_t{512} * 1024;
// A redirection's own body, or the rest of a response closed early, is read to its end (so that
// the connection can be used again) only when it is at most this long...
constexpr std::int64_t kMaxDrainBytes = std::int64_t{64} * 1024;
// ...and arrives within this time.
constexpr int kMaxDrainMs = 1000;
// The system's certificate store as a folder of certificates named by their subject hash.
constexpr char kSystemCertificateFolder[] = "/etc/ssl/certs";

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString scrubbed(QString text, const std::vector<QString>& secrets) {
  text = withoutUrlAccount(text);
  for (const QString& s : secrets) {
    if (!s.isEmpty()) text.replace(s, QStringLiteral("***"));
  }
  return text;
}

// OpenSSL's verification results that say the certificate's dates are wrong, and that its name
// does not match (where the library leaves the name check to OpenSSL).
constexpr long kX509NotYetValid = 9;
constexpr long kX509Expired = 10;
constexpr long kX509HostnameMismatch = 62;

// What a libcurl result means for the user; `easy` (when given) tells the finer cases apart.
TQVFailureKind classify(CURLcode code, CURL* easy, const QString& text) {
  long osErrno = 0;
  if (easy) curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
  long connectCode = 0;
  if (easy) curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode == 407) return TQVFailureKind::ProxyAccount;
  switch (code) {
    case CURLE_OK:
      return TQVFailureKind::None;
    case CURLE_ABORTED_BY_CALLBACK:
      return TQVFailureKind::Cancelled;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
      return TQVFailureKind::BadAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return TQVFailureKind::NameLookup;
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ECONNREFUSED) return TQVFailureKind::ConnectionRefused;
      if (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH || osErrno == ENETDOWN)
        return TQVFailureKind::NoNetwork;
      if (osErrno == ETIMEDOUT) return TQVFailureKind::TimedOut;
      return TQVFailureKind::ConnectionRefused;
    case CURLE_OPERATION_TIMEDOUT:
      return TQVFailureKind::TimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TQVFailureKind::ConnectionBroken;
    case CURLE_SSL_CONNECT_ERROR:
      return TQVFailureKind::TlsFailed;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      if (easy) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (verify == kX509Expired || verify == kX509NotYetValid)
        return TQVFailureKind::CertificateExpired;
      // libcurl checks the name itself after OpenSSL's chain check, and says so only in words.
      if (verify == kX509HostnameMismatch || text.contains(QLatin1String("target host name")) ||
          text.contains(QLatin1String("does not match target host")))
        return TQVFailureKind::CertificateWrongHost;
      return TQVFailureKind::CertificateUntrusted;
    }
    case CURLE_LOGIN_DENIED:
      return TQVFailureKind::WrongAccount;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
      return TQVFailureKind::ReleaseMissing;
    default:
      return TQVFailureKind::Other;
  }
}

void setInternetError(CURLcode code, const QString& text, const std::vector<QString>& secrets,
                      CURL* easy = nullptr) {
  QString t = text.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : text;
  TQVFailure f;
  f.Kind = classify(code, easy, t);
  f.TechnicalCode = kInternetErrorBase + static_cast<int>(code);
  f.TechnicalText = scrubbed(t, secrets);
  setLastFailure(std::move(f));
}

// The proxy that libcurl takes from the environment for a URL of `scheme` to `host` (its own
// rules: http_proxy in lower case only, https_proxy, all_proxy, and no_proxy's exceptions);
// empty for none.
QString environmentProxy(const QString& scheme, const QString& host) {
  auto env = [](const char* lower, const char* upper) {
    QString v = environmentVariable(lower);
    if (v.isEmpty() && upper) v = environmentVariable(upper);
    return v.trimmed();
  };
  QString proxy;
  if (scheme == QLatin1String("http")) proxy = env("http_proxy", nullptr);
  if (scheme == QLatin1String("https")) proxy = env("https_proxy", "HTTPS_PROXY");
  if (scheme == QLatin1String("ftp")) proxy = env("ftp_proxy", "FTP_PROXY");
  if (proxy.isEmpty()) proxy = env("all_proxy", "ALL_PROXY");
  if (proxy.isEmpty()) return proxy;
  for (QString entry : env("no_proxy", "NO_PROXY").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    entry = entry.trimmed().toLower();
    if (entry == QLatin1String("*")) return QString();
    if (entry.startsWith(QLatin1Char('.'))) entry = entry.mid(1);
    if (host == entry || host.endsWith(QLatin1Char('.') + entry)) return QString();
  }
  return proxy;
}

// "host:port" of a proxy address, without its scheme and account.
QString proxyShown(const QString& proxy) {
  QString p = withoutUrlAccount(proxy);
  const qsizetype scheme = p.indexOf(QLatin1String("://"));
  if (scheme >= 0) p = p.mid(scheme + 3);
  const qsizetype at = p.lastIndexOf(QLatin1Char('@'));
  if (at >= 0) p = p.mid(at + 1);
  const qsizetype slash = p.indexOf(QLatin1Char('/'));
  if (slash >= 0) p.truncate(slash);
  return p;
}

std::string readFileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = f.readAll();
  return std::string(data.constData(), static_cast<size_t>(data.size()));
}

// Parsed parts of a URL, by libcurl's own parser.
struct UrlParts {
  bool ok = false;
  QString scheme, host, password;
  long port = 0;
};

UrlParts parseUrl(const QString& url) {
  UrlParts parts;
  CURLU* u = curl_url();
  if (!u) return parts;
  const QByteArray raw = url.toUtf8();
  if (curl_url_set(u, CURLUPART_URL, raw.constData(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    auto get = [u](CURLUPart part, unsigned flags, QString& out) {
      char* v = nullptr;
      if (curl_url_get(u, part, &v, flags) == CURLUE_OK && v) {
        out = QString::fromUtf8(v);
        curl_free(v);
        return true;
      }
      return false;
    };
    QString port;
    parts.ok = get(CURLUPART_SCHEME, 0, parts.scheme) && get(CURLUPART_HOST, 0, parts.host);
    get(CURLUPART_PORT, CURLU_DEFAULT_PORT, port);
    get(CURLUPART_PASSWORD, CURLU_URLDECODE, parts.password);
    parts.scheme = parts.scheme.toLower();
    parts.host = parts.host.toLower();
    parts.port = port.toLong();
  }
  curl_url_cleanup(u);
  return parts;
}

// The URL as it goes on the wire: spaces, control characters and non-ASCII bytes after the host
// are percent-encoded (a file name with a space is a normal thing to download; the HTTP request
// line cannot carry it raw). The host keeps its characters for the library's IDN handling.
QByteArray wireUrl(const QString& url) {
  const QByteArray raw = url.toUtf8();
  const qsizetype scheme = raw.indexOf("://");
  const qsizetype pathStart = scheme < 0 ? 0 : raw.indexOf('/', scheme + 3);
  if (pathStart < 0) return raw;
  QByteArray out = raw.left(pathStart);
  static const char hex[] = "0123456789ABCDEF";
  for (qsizetype i = pathStart; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool isRedirectStatus(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Percent-encodes one path segment for an ftp:// URL. A segment of dots only is encoded too, so
// that URL normalisation does not fold it away: it is meant for the server.
QByteArray encodeSegment(const QString& segment) {
  const QByteArray raw = segment.toUtf8();
  const bool dotsOnly =
      !raw.isEmpty() && std::all_of(raw.begin(), raw.end(), [](char c) { return c == '.'; });
  return raw.toPercentEncoding(QByteArray(), dotsOnly ? QByteArray(".") : QByteArray());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Session core and transfers

struct Session::Core {
  SessionOptions options;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  // Trust, decided once when the session opens. The system's store is a hashed folder that
  // the TLS library searches as a chain needs it, so a connection does not parse hundreds of
  // certificates; the extra bundle is a small file of its own beside it.
  std::string caPath;  // the system's store as a folder; empty: none
  std::string caFile;  // the extra bundle, else SSL_CERT_FILE; empty: none
  std::string caBlob;  // SSL_CERT_FILE and the extra bundle together, when both are given

  ~Core() {
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }

  std::vector<QString> secrets() const { return {options.proxyPassword}; }

  // Runs every transfer of the session as far as it can go without waiting, and marks the ones
  // that finished.
  void perform();
};

struct Request::Transfer {
  std::shared_ptr<Session::Core> core;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::vector<QString> secrets;

  bool attached = false;  // added to the session's multi handle
  bool done = false;
  CURLcode result = CURLE_OK;
  QString failureText;  // our own text for a failure that libcurl did not see

  bool http = true;
  bool connected = false;
  bool headersComplete = false;
  bool discard = false;
  std::int64_t discarded = 0;
  std::int64_t received = 0;
  Clock::time_point lastActivity = Clock::now();
  // The low-speed limit's current window: the body bytes received when it began and the time
  // waited in it so far.
  std::int64_t windowStartBytes = 0;
  long windowWaitedMs = 0;
  // The proxy this hop goes through ("host:port"); empty for a direct connection.
  QString proxy;

  // Header lines of the response being received ("Name: value", without the line end).
  std::vector<QByteArray> responseHeaders;

  std::vector<char> buffer = std::vector<char>(kBodyBufferSize);
  size_t begin = 0, end = 0;
  bool paused = false;

  explicit Transfer(std::shared_ptr<Session::Core> c) : core(std::move(c)) {
    easy = curl_easy_init();
    secrets = core->secrets();
  }
  ~Transfer() {
    detach();
    if (headerList) curl_slist_free_all(headerList);
    if (easy) curl_easy_cleanup(easy);
  }

  bool hasData() const { return end > begin; }

  void detach() {
    if (attached) {
      curl_multi_remove_handle(core->multi, easy);
      attached = false;
    }
  }

  // Resets the handle for a new hop and applies the session's options.
  void prepare(const QByteArray& url, bool isHttp) {
    detach();
    curl_easy_reset(easy);
    if (headerList) {
      curl_slist_free_all(headerList);
      headerList = nullptr;
    }
    done = false;
    result = CURLE_OK;
    failureText.clear();
    http = isHttp;
    connected = false;
    headersComplete = false;
    discard = false;
    discarded = 0;
    received = 0;
    windowStartBytes = 0;
    windowWaitedMs = 0;
    proxy.clear();
    responseHeaders.clear();
    begin = end = 0;
    paused = false;
    errorBuffer[0] = 0;

    const SessionOptions& o = core->options;
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_SHARE, core->share);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    if (!o.agent.isEmpty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, o.agent.toUtf8().constData());
    curl_easy_setopt(
        easy, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(o.connectTimeoutMs > 0 ? o.connectTimeoutMs : kDefaultConnectTimeoutMs));
    if (!o.proxy.isEmpty()) {
      curl_easy_setopt(easy, CURLOPT_PROXY, o.proxy.toUtf8().constData());
      // A named proxy serves every host: no_proxy from the environment does not apply.
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
      if (!o.proxyUser.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, o.proxyUser.toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, o.proxyPassword.toUtf8().constData());
      }
    }
    const bool verify = o.certificates == CertificatePolicy::Verify;
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, verify ? 2L : 0L);
    // Only the locations chosen at session opening count, never the library's built-in file
    // (which holds the whole system store in one file, parsed again for every connection).
    const auto location = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    curl_easy_setopt(easy, CURLOPT_CAINFO, location(core->caFile));
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, location(core->caFile));
    curl_easy_setopt(easy, CURLOPT_CAPATH, location(core->caPath));
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, location(core->caPath));
    if (!core->caBlob.empty()) {
      curl_blob blob{const_cast<char*>(core->caBlob.data()), core->caBlob.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    }
  }

  void setHeaders(const std::vector<QByteArray>& lines) {
    for (const QByteArray& line : lines)
      headerList = curl_slist_append(headerList, line.constData());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
  }

  void start() {
    lastActivity = Clock::now();
    if (curl_multi_add_handle(core->multi, easy) == CURLM_OK) {
      attached = true;
    } else {
      done = true;
      result = CURLE_FAILED_INIT;
    }
  }

  // Ends the transfer here with `code`; the connection is closed, not kept.
  void abort(CURLcode code, const QString& text) {
    detach();
    done = true;
    result = code;
    failureText = text;
  }

  void finished(CURLcode code) {
    done = true;
    result = code;
    // Handing the handle back at once returns a completed connection to the session's cache.
    detach();
  }

  enum class Wait { Ready, TimedOut, Deadline, Cancelled };

  // Drives the session until ready() holds or this transfer is done. The receive time-out counts
  // from the start of the wait and from each byte received since; `deadline` bounds the wait.
  // The wait hook answering true ends the transfer as cancelled.
  template <class Ready>
  Wait waitUntil(Ready ready, std::optional<Clock::time_point> deadline = std::nullopt) {
    lastActivity = Clock::now();
    const SessionOptions& o = core->options;
    const int timeoutMs = o.receiveTimeoutMs > 0 ? o.receiveTimeoutMs : kDefaultReceiveTimeoutMs;
    const int lowSpeed = o.lowSpeedBytesPerSecond == 0 ? kDefaultLowSpeedBytesPerSecond
                                                       : std::max(o.lowSpeedBytesPerSecond, 0);
    const long lowSpeedWindow =
        o.lowSpeedWindowMs > 0 ? o.lowSpeedWindowMs : kDefaultLowSpeedWindowMs;
    for (;;) {
      core->perform();
      if (ready() || done) return Wait::Ready;
      if (o.waitHook && o.waitHook()) {
        abort(CURLE_ABORTED_BY_CALLBACK, QStringLiteral("Stopped while waiting for the server"));
        return Wait::Cancelled;
      }
      const auto now = Clock::now();
      long waitMs = o.waitHook ? kWaitHookIntervalMs : 1000;
      if (timeoutMs > 0 && connected) {
        const auto idle =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity).count();
        if (idle >= timeoutMs) {
          abort(CURLE_OPERATION_TIMEDOUT,
                QStringLiteral("No data received for %1 ms").arg(timeoutMs));
          return Wait::TimedOut;
        }
        waitMs = std::min<long>(waitMs, timeoutMs - idle);
      } else if (timeoutMs > 0) {
        // Not connected yet: poll again soon, the time-out starts once the connection is made.
        waitMs = std::min<long>(waitMs, timeoutMs);
      }
      if (lowSpeed > 0 && connected) {
        if (windowWaitedMs >= lowSpeedWindow) {
          // Bytes per second below the limit on average over the window: a drip that resets
          // the receive time-out now and then still ends here.
          if ((received - windowStartBytes) * 1000 < std::int64_t{lowSpeed} * windowWaitedMs) {
            abort(CURLE_OPERATION_TIMEDOUT,
                  QStringLiteral("Less than %1 bytes per second received for %2 s")
                      .arg(lowSpeed)
                      .arg(windowWaitedMs / 1000));
            return Wait::TimedOut;
          }
          windowStartBytes = received;
          windowWaitedMs = 0;
        }
        waitMs = std::min<long>(waitMs, lowSpeedWindow - windowWaitedMs);
      }
      if (deadline) {
        if (now >= *deadline) return Wait::Deadline;
        waitMs = std::min<long>(
            waitMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1);
      }
      curl_multi_poll(core->multi, nullptr, 0, static_cast<int>(std::max<long>(waitMs, 1)),
                      nullptr);
      if (connected)
        windowWaitedMs += static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - now).count());
    }
  }

  // Reads the rest of the current response and drops it, within the drain limits; true when the
  // response ended cleanly (its connection is then kept).
  bool drain() {
    if (done) return result == CURLE_OK;
    discard = true;
    begin = end = 0;
    resume();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kMaxDrainMs);
    return waitUntil([] { return false; }, deadline) == Wait::Ready && done && result == CURLE_OK;
  }

  void resume() {
    if (paused) {
      paused = false;
      // libcurl delivers what it held back right here, through onBody.
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
  }

  QString errorText() const {
    if (!failureText.isEmpty()) return failureText;
    if (errorBuffer[0]) return QString::fromUtf8(errorBuffer);
    return QString::fromUtf8(curl_easy_strerror(result));
  }

  void reportFailure() const {
    setInternetError(result, errorText(), secrets, easy);
    // Through a proxy the only connection made is the one to the proxy: when it cannot be
    // made, the proxy is what the user must look at, not the server behind it.
    if (!proxy.isEmpty() &&
        (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_PROXY)) {
      TQVFailure f = lastFailure();
      f.Kind = TQVFailureKind::ProxyUnreachable;
      f.Subject = proxy;
      setLastFailure(std::move(f));
    }
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * count;
    t->lastActivity = Clock::now();
    if (t->http && len > 5 && std::memcmp(data, "HTTP/", 5) == 0) {
      t->responseHeaders.clear();  // a new response begins (after a 1xx one)
    } else if (t->http && len > 2) {
      size_t n = len;
      while (n > 0 && (data[n - 1] == '\r' || data[n - 1] == '\n')) --n;
      t->responseHeaders.emplace_back(data, static_cast<qsizetype>(n));
    }
    if (t->http && (len == 2 || len == 1) && (data[0] == '\r' || data[0] == '\n')) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      // 1xx responses are followed by the real one.
      if (code >= 200) t->headersComplete = true;
    }
    return len;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * count;
    t->lastActivity = Clock::now();
    if (t->discard) {
      t->discarded += static_cast<std::int64_t>(len);
      return t->discarded > kMaxDrainBytes ? 0 : len;
    }
    if (t->begin == t->end) t->begin = t->end = 0;
    if (t->buffer.size() - t->end < len) {
      if (t->begin > 0) {
        std::memmove(t->buffer.data(), t->buffer.data() + t->begin, t->end - t->begin);
        t->end -= t->begin;
        t->begin = 0;
      }
      if (t->buffer.size() - t->end < len) {
        if (t->end != 0) {
          t->paused = true;
          return CURL_WRITEFUNC_PAUSE;
        }
        t->buffer.resize(len);  // one chunk larger than the whole buffer: take it alone
      }
    }
    std::memcpy(t->buffer.data() + t->end, data, len);
    t->end += len;
    t->received += static_cast<std::int64_t>(len);
    return len;
  }

  static int onConnected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
  }
};

void Session::Core::perform() {
  int running = 0;
  curl_multi_perform(multi, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Request::Transfer* t = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
    if (t) t->finished(msg->data.result);
  }
}

QString internetErrorText(int code) {
  const int c = code - kInternetErrorBase;
  if (c <= 0 || c >= CURL_LAST) return QString();
  return QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(c)));
}

// ---------------------------------------------------------------------------------------------
// Request

Request::Request(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

Request::~Request() {
  Transfer& t = *transfer_;
  if (!t.done) {
    // A short rest (an error page the caller did not read, the last bytes of a file) is read
    // and dropped, so that the connection can serve the next request; a long one is cut off.
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t.http && length >= 0 && length - t.received <= kMaxDrainBytes) t.drain();
  }
}

int Request::status() const {
  if (!transfer_->http) return 0;
  long code = 0;
  curl_easy_getinfo(transfer_->easy, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

std::optional<std::int64_t> Request::contentLength() const {
  curl_off_t length = -1;
  curl_easy_getinfo(transfer_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return std::nullopt;
  return static_cast<std::int64_t>(length);
}

QString Request::url() const {
  char* u = nullptr;
  curl_easy_getinfo(transfer_->easy, CURLINFO_EFFECTIVE_URL, &u);
  return scrubbed(QString::fromUtf8(u ? u : ""), transfer_->secrets);
}

QString Request::header(const QString& name) const {
  const QByteArray wanted = name.toLatin1();
  for (const QByteArray& line : transfer_->responseHeaders) {
    const qsizetype colon = line.indexOf(':');
    if (colon == wanted.size() && line.left(colon).compare(wanted, Qt::CaseInsensitive) == 0)
      return QString::fromLatin1(line.mid(colon + 1).trimmed());
  }
  return QString();
}

int Request::read(char* buffer, int size) {
  const char* data = nullptr;
  const int n = readView(data, size);
  if (n > 0) std::memcpy(buffer, data, static_cast<size_t>(n));
  return n;
}

int Request::readView(const char*& data, int size) {
  Transfer& t = *transfer_;
  if (size <= 0) return 0;
  // A buffer emptied by the previous view is refilled only now, after the caller used it.
  if (t.begin == t.end && t.begin != 0) {
    t.begin = t.end = 0;
    t.resume();
  }
  for (;;) {
    if (t.hasData()) {
      const size_t n = std::min(static_cast<size_t>(size), t.end - t.begin);
      data = t.buffer.data() + t.begin;
      t.begin += n;
      return static_cast<int>(n);
    }
    if (t.done) {
      // A body cut short before its content length ends like a complete one; the caller sees
      // the difference in the count.
      if (t.result == CURLE_OK || t.result == CURLE_PARTIAL_FILE) return 0;
      t.reportFailure();
      return -1;
    }
    t.waitUntil([&t] { return t.hasData(); });
  }
}

// ---------------------------------------------------------------------------------------------
// Session

Session::Session(std::shared_ptr<Core> core) : core_(std::move(core)) {}
Session::~Session() = default;

std::unique_ptr<Session> Session::open(const SessionOptions& options) {
  initCurlOnce();
  auto core = std::make_shared<Core>();
  core->options = options;
  core->multi = curl_multi_init();
  core->share = curl_share_init();
  if (!core->multi || !core->share) {
    setInternetError(CURLE_OUT_OF_MEMORY, QString(), {});
    return nullptr;
  }
  // Name lookups and TLS sessions are shared by the session's transfers; the connections
  // themselves live in the multi handle's cache.
  curl_share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

  // The system's store: SSL_CERT_DIR and SSL_CERT_FILE name it as the TLS library's own
  // convention has it; without either, the system's hashed certificate folder.
  const QString systemDir = environmentVariable("SSL_CERT_DIR");
  QString systemFile = environmentVariable("SSL_CERT_FILE");
  QString folder = systemDir;
  if (folder.isEmpty() && QFileInfo(QLatin1String(kSystemCertificateFolder)).isDir())
    folder = QLatin1String(kSystemCertificateFolder);
  // A bundle file inside the certificate folder holds that folder's certificates in one file
  // (the system's certificate tools write both): the folder serves for it, read as needed.
  if (!systemFile.isEmpty() && !folder.isEmpty() &&
      QFileInfo(systemFile).canonicalPath() == QFileInfo(folder).canonicalFilePath())
    systemFile.clear();
  else if (!systemFile.isEmpty() && systemDir.isEmpty())
    folder.clear();  // the store is that one file
  if (!folder.isEmpty()) core->caPath = QFile::encodeName(folder).toStdString();

  const QString extraFile = environmentVariable("QVUPDATE_CA_BUNDLE");
  const bool extra = !extraFile.isEmpty() && QFileInfo(extraFile).isReadable();
  if (!systemFile.isEmpty() && extra) {
    // A store given as one file is parsed whole in any case, and the library takes one bundle
    // file only: the two go in together, from memory.
    std::string bundle = readFileBytes(systemFile);
    if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
    core->caBlob = bundle + readFileBytes(extraFile);
  } else if (!systemFile.isEmpty()) {
    core->caFile = QFile::encodeName(systemFile).toStdString();
  } else if (extra) {
    core->caFile = QFile::encodeName(extraFile).toStdString();
  }
  return std::unique_ptr<Session>(new Session(std::move(core)));
}

const SessionOptions& Session::options() const {
  return core_->options;
}
void Session::setConnectTimeout(int ms) {
  core_->options.connectTimeoutMs = ms;
}
void Session::setReceiveTimeout(int ms) {
  core_->options.receiveTimeoutMs = ms;
}
void Session::setCertificatePolicy(CertificatePolicy policy) {
  core_->options.certificates = policy;
}

namespace {

struct HttpPlan {
  QString url;
  QStringList headers;  // caller's lines, for the first host only
  CacheMode cache = CacheMode::Bypass;
  bool post = false;
  QByteArray body;
};

std::vector<QString> secretsOf(const QStringList& headers, const UrlParts& url) {
  std::vector<QString> s;
  for (const QString& h : headers) {
    const qsizetype colon = h.indexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    const QString name = h.left(colon).trimmed();
    if (name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("Proxy-Authorization"), Qt::CaseInsensitive) == 0) {
      const QString value = h.mid(colon + 1).trimmed();
      s.push_back(value);
      const qsizetype space = value.indexOf(QLatin1Char(' '));
      if (space > 0) s.push_back(value.mid(space + 1));
    }
  }
  if (!url.password.isEmpty()) s.push_back(url.password);
  return s;
}

}  // namespace

static std::unique_ptr<Request> openHttp(const std::shared_ptr<Session::Core>& core,
                                         const HttpPlan& plan);

std::unique_ptr<Request> Session::openUrl(const QString& url, const QStringList& headers,
                                          CacheMode cache) {
  HttpPlan plan;
  plan.url = url;
  plan.headers = headers;
  plan.cache = cache;
  return openHttp(core_, plan);
}

std::unique_ptr<Request> Session::openPost(const QString& host, int port, const QString& path,
                                           const QByteArray& body) {
  HttpPlan plan;
  QString h = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
  plan.url = QStringLiteral("http://%1:%2%3")
                 .arg(h)
                 .arg(port)
                 .arg(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
  plan.cache = CacheMode::Allow;
  plan.post = true;
  plan.body = body;
  return openHttp(core_, plan);
}

std::optional<PostResult> Session::post(const QString& host, int port, const QString& path,
                                        const QByteArray& body) {
  std::unique_ptr<Request> request = openPost(host, port, path, body);
  if (!request) return std::nullopt;
  PostResult result;
  result.status = request->status();
  char block[kInternetBlockSize];
  for (;;) {
    const int n = request->read(block, sizeof block);
    if (n < 0) return result;
    if (n == 0) break;
    result.body.append(block, n);
  }
  result.complete = true;
  return result;
}

namespace {

// The first address of a request, checked before anything is sent; false with the last failure
// set.
bool acceptFirstUrl(Request::Transfer& t, const UrlParts& first) {
  if (!first.ok) {
    setInternetError(CURLE_URL_MALFORMAT, QStringLiteral("Malformed URL"), t.secrets);
    return false;
  }
  if (first.scheme != QLatin1String("ftp") && first.scheme != QLatin1String("http") &&
      first.scheme != QLatin1String("https")) {
    setInternetError(CURLE_UNSUPPORTED_PROTOCOL,
                     QStringLiteral("Unsupported protocol: %1").arg(first.scheme), t.secrets);
    return false;
  }
  return true;
}

// Sets the transfer up for one hop of the request: the address, the cache lines, the POST body
// while the request is still a POST, and the caller's lines when the hop stays on the first
// server.
void configureHop(Request::Transfer& t, const Session::Core& core, const HttpPlan& plan,
                  const QString& url, bool ftp, bool post, bool sameOrigin) {
  t.prepare(url.toUtf8(), !ftp);
  curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, ftp ? "ftp" : "http,https");
  {
    const UrlParts parts = parseUrl(url);
    t.proxy = proxyShown(core.options.proxy.isEmpty() ? environmentProxy(parts.scheme, parts.host)
                                                      : core.options.proxy);
  }
  if (ftp) {
    if (!core.options.proxy.isEmpty()) curl_easy_setopt(t.easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    return;
  }
  std::vector<QByteArray> lines;
  if (plan.cache == CacheMode::Bypass) {
    lines.push_back("Cache-Control: no-cache");
    lines.push_back("Pragma: no-cache");
  }
  if (post) {
    lines.push_back("Content-Type: application/x-www-form-urlencoded");
    lines.push_back("Expect:");  // no 100-continue round trip
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(plan.body.size()));
    curl_easy_setopt(t.easy, CURLOPT_COPYPOSTFIELDS, plan.body.constData());
  }
  if (sameOrigin) {
    for (const QString& h : plan.headers) {
      const QByteArray line = h.trimmed().toUtf8();
      if (!line.isEmpty()) lines.push_back(line);
    }
  }
  t.setHeaders(lines);
}

// Sends the hop and waits for its response's headers (for FTP, the first data or the end);
// false with the last failure set when the transfer failed before them.
bool awaitResponse(Request::Transfer& t, bool ftp) {
  t.start();
  t.waitUntil([&t, ftp] { return ftp ? t.hasData() : t.headersComplete; });
  if (t.done && t.result != CURLE_OK && !t.headersComplete) {
    t.reportFailure();
    return false;
  }
  return true;
}

enum class HopEnd { Final, Follow, Refused };

// Whether the response just received redirects to a hop that is followed (then `next` and
// `target` name it); Refused ends the transfer with the last failure set.
HopEnd redirection(Request::Transfer& t, const UrlParts& here, int hop, QString& next,
                   UrlParts& target) {
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  char* location = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
  if (!isRedirectStatus(code) || !location) return HopEnd::Final;

  next = QString::fromUtf8(location);
  auto refuse = [&t](CURLcode result, const QString& text) {
    t.abort(result, text);
    t.reportFailure();
    return HopEnd::Refused;
  };
  if (hop + 1 > kMaxRedirects)
    return refuse(CURLE_TOO_MANY_REDIRECTS,
                  QStringLiteral("Maximum (%1) redirects followed").arg(kMaxRedirects));
  target = parseUrl(next);
  if (!target.ok ||
      (target.scheme != QLatin1String("http") && target.scheme != QLatin1String("https")))
    return refuse(CURLE_UNSUPPORTED_PROTOCOL,
                  QStringLiteral("Redirect to an unsupported protocol refused"));
  if (here.scheme == QLatin1String("https") && target.scheme == QLatin1String("http"))
    return refuse(CURLE_UNSUPPORTED_PROTOCOL,
                  QStringLiteral("Redirect from https to http refused"));
  return HopEnd::Follow;
}

}  // namespace

static std::unique_ptr<Request> openHttp(const std::shared_ptr<Session::Core>& core,
                                         const HttpPlan& plan) {
  QString current = QString::fromUtf8(wireUrl(plan.url));
  const UrlParts first = parseUrl(current);
  auto transfer = std::make_unique<Request::Transfer>(core);
  Request::Transfer& t = *transfer;
  if (!t.easy) {
    setInternetError(CURLE_OUT_OF_MEMORY, QString(), {});
    return nullptr;
  }
  for (QString& s : secretsOf(plan.headers, first)) t.secrets.push_back(std::move(s));
  if (!acceptFirstUrl(t, first)) return nullptr;
  const bool ftp = first.scheme == QLatin1String("ftp");

  UrlParts here = first;
  bool post = plan.post;
  for (int hop = 0;; ++hop) {
    const bool sameOrigin = here.host == first.host && here.port == first.port;
    configureHop(t, *core, plan, current, ftp, post, sameOrigin);
    if (!awaitResponse(t, ftp)) return nullptr;
    if (ftp) break;
    QString next;
    UrlParts target;
    const HopEnd end = redirection(t, here, hop, next, target);
    if (end == HopEnd::Refused) return nullptr;
    if (end == HopEnd::Final) break;
    for (QString& s : secretsOf({}, target)) t.secrets.push_back(std::move(s));
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    t.drain();
    // 303 and the older 301/302 turn a POST into a GET; 307 and 308 repeat it.
    if (post && code != 307 && code != 308) post = false;
    current = next;
    here = target;
  }
  return std::unique_ptr<Request>(new Request(std::move(transfer)));
}

// ---------------------------------------------------------------------------------------------
// FTP

struct FtpConnection::State {
  std::shared_ptr<Session::Core> core;
  FtpLogin login;
  bool absolute = false;
  std::vector<QString> folder;

  std::vector<QString> secrets() const {
    std::vector<QString> s = core->secrets();
    if (!login.user.isEmpty() && !login.password.isEmpty()) s.push_back(login.password);
    return s;
  }

  QByteArray url(bool isAbsolute, const std::vector<QString>& segments, const QString& name) const {
    const QString h =
        login.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(login.host) : login.host;
    QByteArray u = "ftp://" + h.toUtf8() + ':' + QByteArray::number(login.port) + '/';
    // "%2F" as the first segment makes the path start at the server's root, not the login folder.
    if (isAbsolute) u += "%2F/";
    for (const QString& s : segments) u += encodeSegment(s) + '/';
    u += encodeSegment(name);
    return u;
  }

  void prepare(Request::Transfer& t, const QByteArray& u) const {
    t.prepare(u, false);
    t.secrets = secrets();
    t.proxy = proxyShown(core->options.proxy.isEmpty()
                             ? environmentProxy(QStringLiteral("ftp"), login.host.toLower())
                             : core->options.proxy);
    curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "ftp");
    if (!login.user.isEmpty() && !login.password.isEmpty()) {
      curl_easy_setopt(t.easy, CURLOPT_USERNAME, login.user.toUtf8().constData());
      curl_easy_setopt(t.easy, CURLOPT_PASSWORD, login.password.toUtf8().constData());
    }
    // "-": the data connection goes to the address the control connection comes from.
    if (!login.passive) curl_easy_setopt(t.easy, CURLOPT_FTPPORT, "-");
    if (!core->options.proxy.isEmpty()) curl_easy_setopt(t.easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }

  // A transfer without data (log in, change folders, ask the size) to the end; the result code.
  CURLcode runInfo(Request::Transfer& t, const QByteArray& u) const {
    prepare(t, u);
    curl_easy_setopt(t.easy, CURLOPT_NOBODY, 1L);
    t.start();
    t.waitUntil([] { return false; });
    return t.result;
  }
};

FtpConnection::FtpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
FtpConnection::~FtpConnection() = default;

std::unique_ptr<FtpConnection> Session::connectFtp(const FtpLogin& login) {
  auto state = std::make_unique<FtpConnection::State>();
  state->core = core_;
  state->login = login;
  Request::Transfer t(core_);
  if (!t.easy) {
    setInternetError(CURLE_OUT_OF_MEMORY, QString(), {});
    return nullptr;
  }
  // Logging in now, as the connection is made, lets a wrong password or an absent server show
  // here; the logged-in connection then waits in the session's cache for the transfers.
  if (state->runInfo(t, state->url(false, {}, QString())) != CURLE_OK) {
    t.reportFailure();
    return nullptr;
  }
  return std::unique_ptr<FtpConnection>(new FtpConnection(std::move(state)));
}

bool FtpConnection::setCurrentDirectory(const QString& folder) {
  State& s = *state_;
  if (folder.isEmpty()) return true;
  bool absolute = s.absolute;
  std::vector<QString> segments = s.folder;
  QString rest = folder;
  if (rest.startsWith(QLatin1Char('/'))) {
    absolute = true;
    segments.clear();
  }
  for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..") && !segments.empty() &&
        segments.back() != QLatin1String("..")) {
      segments.pop_back();
      continue;
    }
    segments.push_back(part);
  }
  Request::Transfer t(s.core);
  // Walking into the folder is the test: the server refuses a folder it does not have.
  if (s.runInfo(t, s.url(absolute, segments, QString())) != CURLE_OK) {
    t.reportFailure();
    return false;
  }
  s.absolute = absolute;
  s.folder = std::move(segments);
  return true;
}

QString FtpConnection::currentDirectory() const {
  QStringList parts;
  for (const QString& p : state_->folder) parts << p;
  const QString joined = parts.join(QLatin1Char('/'));
  return state_->absolute ? QLatin1Char('/') + joined : joined;
}

std::optional<std::int64_t> FtpConnection::fileSize(const QString& name) {
  State& s = *state_;
  Request::Transfer t(s.core);
  if (s.runInfo(t, s.url(s.absolute, s.folder, name)) != CURLE_OK) {
    t.reportFailure();
    return std::nullopt;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) {
    setInternetError(CURLE_REMOTE_FILE_NOT_FOUND, QString(), s.secrets());
    return std::nullopt;
  }
  return static_cast<std::int64_t>(length);
}

std::unique_ptr<Request> FtpConnection::openFile(const QString& name) {
  State& s = *state_;
  auto transfer = std::make_unique<Request::Transfer>(s.core);
  Request::Transfer& t = *transfer;
  s.prepare(t, s.url(s.absolute, s.folder, name));
  t.start();
  // The server's answer to RETR comes before any data: the first bytes, the end of an empty
  // file, or the refusal.
  t.waitUntil([&t] { return t.hasData(); });
  if (t.done && t.result != CURLE_OK) {
    t.reportFailure();
    return nullptr;
  }
  return std::unique_ptr<Request>(new Request(std::move(transfer)));
}

}  // namespace platform
