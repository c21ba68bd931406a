// Internet client: HTTP, HTTPS and FTP in pull style, for the engine's transfers.
//
// A Session holds what all transfers share: the agent text, the proxy, the time-outs, the
// certificate policy and the connections already open, which later transfers to the same server
// reuse. From a session the caller opens a URL request, a POST or an FTP connection; a request
// returns once the final response's headers are in, and the caller then pulls the body in blocks
// of its own size (the engine uses kInternetBlockSize). At most 512 KB of a body wait in memory
// for the caller; beyond that the transfer pauses until the caller reads.
//
// Connections: the session keeps a cache of open connections (libcurl's multi handle), shared
// by all its transfers; a response read to its end (or closed with little of it left) leaves its
// connection for the next transfer to the same server, over HTTP, HTTPS and FTP alike.
//
// Failures: the operations return an empty pointer, false, none or -1 and set the calling
// thread's last failure (platform/system.h): its kind says what the failure means for the user
// (the engine chooses its words by it, never by the library's codes), its code is
// kInternetErrorBase plus the libcurl result code and its text libcurl's text for it; when a proxy
// could not be reached (ProxyUnreachable), Subject names it ("host:port", without its account).
// An error text never contains a password, the credentials part of a URL, or the value of an
// Authorization header. A successful call leaves it as it was.
//
// Waiting: no wait is unbounded. Connecting (TCP, TLS, FTP login) gives up after the connect
// time-out and a transfer that receives nothing for the receive time-out fails; both have
// defaults. While the layer waits (name lookup, connect, TLS, headers, body) it calls the
// session's wait hook at least every kWaitHookIntervalMs, and a hook that answers true ends the
// transfer at once as a failure of the kind Cancelled.
//
// Threads: a session and everything opened from it belong to one thread at a time. Different
// sessions are independent. Requests and FTP connections keep what they need of their session
// alive, so they may outlive the Session object.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/network_state.h"

namespace platform {

// Internet errors in the thread's last failure are this base plus the libcurl result code, so
// they never collide with errno values (which the same last failure carries elsewhere).
inline constexpr int kInternetErrorBase = 12000;

// The block size of the engine's network reads.
inline constexpr int kInternetBlockSize = 4096;

// The time-outs that apply where a session gives 0.
inline constexpr int kDefaultConnectTimeoutMs = 30000;
inline constexpr int kDefaultReceiveTimeoutMs = 60000;
// A transfer that receives less than kDefaultLowSpeedBytesPerSecond on average over
// kDefaultLowSpeedWindowMs of waiting fails like a stall, so that a drip of a byte now and then
// cannot hold a transfer open for ever.
inline constexpr int kDefaultLowSpeedBytesPerSecond = 1024;
inline constexpr int kDefaultLowSpeedWindowMs = 60000;
// The longest time between two calls of the wait hook while the layer waits.
inline constexpr int kWaitHookIntervalMs = 20;

// The text with the account part of every URL in it ("scheme://user:password@host" gives
// "scheme://host") removed; a password that holds "@" goes whole, up to the last "@" before the
// host.
QString withoutUrlAccount(const QString& text);

// Text of an internet error code (kInternetErrorBase + libcurl code); empty for a code that is
// not one of them.
QString internetErrorText(int code);

enum class CertificatePolicy {
  Verify,        // the server's certificate chain, dates and name are checked in full
  AcceptFaulty,  // an unknown authority, a wrong name or a date out of range is accepted
};

struct SessionOptions {
  QString agent;  // User-Agent text; empty sends none
  // Named proxy, "host:port" (or a URL such as "http://host:port"), used for every server;
  // empty means the system's configured access: the proxy environment variables (http_proxy,
  // https_proxy, all_proxy, no_proxy), or none.
  QString proxy;
  QString proxyUser;  // credentials for the named proxy; used when proxyUser is non-empty
  QString proxyPassword;
  // Establishing a connection (name lookup, TCP, TLS, FTP login); 0: kDefaultConnectTimeoutMs.
  int connectTimeoutMs = 0;
  // Once connected, a transfer that receives no byte for this long ends with a time-out error;
  // 0: kDefaultReceiveTimeoutMs. It counts only while the caller waits in this layer, so a
  // caller that is slow to pull never causes it.
  int receiveTimeoutMs = 0;
  // The low-speed limit: less than lowSpeedBytesPerSecond on average over lowSpeedWindowMs of
  // waiting ends the transfer with a time-out error. 0: the defaults above; a negative
  // lowSpeedBytesPerSecond turns the limit off. Like the receive time-out, it counts only
  // while the caller waits in this layer.
  int lowSpeedBytesPerSecond = 0;
  int lowSpeedWindowMs = 0;
  CertificatePolicy certificates = CertificatePolicy::Verify;
  // Called from the session's thread while the layer waits (see "Waiting" above); true stops
  // the transfer. Empty: waits end only by their time-outs.
  std::function<bool()> waitHook;
};

enum class CacheMode {
  Bypass,  // sends "Cache-Control: no-cache" and "Pragma: no-cache" on every hop
  Allow,   // sends neither
};

// An open transfer: the response headers are in; the body is read with read().
class Request {
 public:
  ~Request();  // ends the transfer; a nearly finished one is completed so its connection stays
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // HTTP status of the final response; 0 for FTP.
  int status() const;
  // Content length of the final response (for FTP, the file's size when the server told it);
  // none when the response does not say.
  std::optional<std::int64_t> contentLength() const;
  // Address of the final response, after redirections.
  QString url() const;
  // The value of a header of the final response (the first of that name, compared without
  // regard to case); empty when the response has none.
  QString header(const QString& name) const;

  // Copies up to `size` bytes of the body into `buffer`. Returns the number of bytes (> 0), 0 at
  // the end of the body, or -1 on failure (reset connection, receive time-out, TLS failure...;
  // the last failure says which). A body that ends before its announced content length ends with
  // 0, like a complete one: the caller compares the count with contentLength(). After 0 or -1,
  // later calls return the same.
  int read(char* buffer, int size);
  // Like read(), without the copy: points `data` at up to `size` bytes of the body inside the
  // request, valid until the next call on the request or on its session.
  int readView(const char*& data, int size);

  // Made by Session and FtpConnection only (Transfer is private to the implementation).
  struct Transfer;
  explicit Request(std::unique_ptr<Transfer> transfer);

 private:
  std::unique_ptr<Transfer> transfer_;
};

struct FtpLogin {
  QString host;
  int port = 21;
  // The login is passed only when both are non-empty; otherwise the login is anonymous.
  QString user;
  QString password;
  bool passive = false;  // passive mode (the client connects for data); else active (PORT/EPRT)
};

// A logged-in FTP connection with a current remote folder.
class FtpConnection {
 public:
  ~FtpConnection();
  FtpConnection(const FtpConnection&) = delete;
  FtpConnection& operator=(const FtpConnection&) = delete;

  // Changes the remote folder: "/x/y" from the server's root, "x/y" relative to the current one,
  // ".." one up. Returns false, keeping the current folder, when the server refuses the change.
  bool setCurrentDirectory(const QString& folder);
  // The current remote folder as changed so far: "" for the login folder, else like "a/b" or
  // "/a/b".
  QString currentDirectory() const;

  // Size of a file in the current folder (binary mode); none when there is no such file.
  std::optional<std::int64_t> fileSize(const QString& name);
  // Opens a file of the current folder for binary reading; empty when it cannot be retrieved.
  std::unique_ptr<Request> openFile(const QString& name);

  // Made by Session only (State is private to the implementation).
  struct State;
  explicit FtpConnection(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

struct PostResult {
  int status = 0;
  QByteArray body;        // the reply, whole or up to a failed read
  bool complete = false;  // false when a read failed before the end
};

class Session {
 public:
  // Opens a session. The CA bundle named by QVUPDATE_CA_BUNDLE (a PEM file), when set and
  // readable, is trusted in addition to the system's store. The system's store is the folder
  // SSL_CERT_DIR, the file SSL_CERT_FILE, or both, when set; without either, the hashed folder
  // /etc/ssl/certs. A folder's certificates are read only as a chain needs them, and a bundle
  // file that lies in the folder counts as the folder (it holds the same certificates). The
  // extra bundle is a file beside the folder, not combined with it; only a store that is one
  // file elsewhere is read into memory together with the extra bundle, once, here.
  // Returns empty on failure.
  static std::unique_ptr<Session> open(const SessionOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const SessionOptions& options() const;
  // Take effect for transfers opened afterwards.
  void setConnectTimeout(int ms);
  void setReceiveTimeout(int ms);
  void setCertificatePolicy(CertificatePolicy policy);

  // GET of an http://, https:// or ftp:// URL (credentials may be given in the URL; spaces and
  // non-ASCII characters after the host are percent-encoded on the way out). Extra
  // header lines ("Name: value") go only to the host and port of `url`; after a redirection to
  // another host or port they are left off. Redirections (301, 302, 303, 307, 308) are followed,
  // at most 20, between http and https only, never from https to http: that one fails. Returns
  // once the final response's headers are in, whatever its status.
  std::unique_ptr<Request> openUrl(const QString& url, const QStringList& headers = {},
                                   CacheMode cache = CacheMode::Bypass);

  // POST of a form-encoded body to http://host:port/path ("Content-Type:
  // application/x-www-form-urlencoded"); a redirection to https is followed (303 and the older
  // 301/302 turn it into a GET, 307/308 repeat the POST). openPost returns once the reply's
  // headers are in; post also reads the whole reply.
  std::unique_ptr<Request> openPost(const QString& host, int port, const QString& path,
                                    const QByteArray& body);
  std::optional<PostResult> post(const QString& host, int port, const QString& path,
                                 const QByteArray& body);

  // Connects to an FTP server and logs in; empty when the server cannot be reached or refuses
  // the login. A named proxy is used as a tunnel (HTTP CONNECT) for FTP.
  std::unique_ptr<FtpConnection> connectFtp(const FtpLogin& login);

  // Private to the implementation.
  struct Core;

 private:
  explicit Session(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace platform
