// The internet layer against real servers on 127.0.0.1: nginx (HTTPS, Basic authentication,
// access log), pyftpdlib, tinyproxy, and the tests' own fault server for broken responses.

#include "platform/internet.h"
#include "platform/system.h"

#include "fixtures/fixture_util.h"
#include "fixtures/servers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

using fixture::ScopedEnv;
using platform::CacheMode;
using platform::CertificatePolicy;
using platform::kInternetErrorBase;
using platform::Session;
using platform::SessionOptions;
using qvtest::FaultRule;
using qvtest::FaultServer;
using qvtest::FtpServer;
using qvtest::NginxServer;
using qvtest::TestCa;
using qvtest::TinyProxy;

namespace {

// libcurl's result codes, as the layer reports them (plus kInternetErrorBase).
enum CurlCode {
  kUnsupportedProtocol = 1,
  kCouldntConnect = 7,
  kRemoteAccessDenied = 9,
  kOperationTimedOut = 28,
  kTooManyRedirects = 47,
  kRecvError = 56,
  kPeerFailedVerification = 60,
  kLoginDenied = 67,
  kRemoteFileNotFound = 78,
};

// The tests decide about proxies and trust themselves; nothing from the caller's environment.
const bool kCleanEnvironment = [] {
  fixture::clearProxyEnvironment();
  for (const char* name : {"QVUPDATE_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) qunsetenv(name);
  return true;
}();

// Bodies of different sizes differ from the first byte on.
QByteArray randomBytes(qsizetype n) {
  return fixture::randomBytes(n, static_cast<quint32>(n) * 2654435761u);
}

std::unique_ptr<Session> openSession(SessionOptions o = {}) {
  if (o.agent.isEmpty()) o.agent = QStringLiteral("QvInternetTest/1");
  auto s = Session::open(o);
  EXPECT_TRUE(s) << "no session";
  return s;
}

// One response as the caller sees it.
struct Fetched {
  bool opened = false;
  int status = 0;
  std::optional<std::int64_t> length;
  QByteArray body;
  int end = 1;  // the read that ended the body: 0 (end) or -1 (failure)
  int largestRead = 0;
  TQVFailure error;  // taken right after the call that failed
};

void readBody(platform::Request& r, Fetched& f, int block) {
  std::vector<char> buf(static_cast<size_t>(block));
  for (;;) {
    const int n = r.read(buf.data(), block);
    if (n <= 0) {
      f.end = n;
      if (n < 0) f.error = platform::lastFailure();
      return;
    }
    f.largestRead = std::max(f.largestRead, n);
    f.body.append(buf.data(), n);
  }
}

Fetched fetch(Session& s, const QString& url, const QStringList& headers = {},
              CacheMode cache = CacheMode::Bypass, int block = platform::kInternetBlockSize) {
  Fetched f;
  platform::clearLastError();
  std::unique_ptr<platform::Request> r = s.openUrl(url, headers, cache);
  if (!r) {
    f.error = platform::lastFailure();
    return f;
  }
  f.opened = true;
  f.status = r->status();
  f.length = r->contentLength();
  readBody(*r, f, block);
  return f;
}

QString basicHeader(const QString& user, const QString& password) {
  return QStringLiteral("Authorization: Basic ") +
         QString::fromLatin1((user + ':' + password).toUtf8().toBase64());
}

// Most tests need one authority; a test that needs a second makes its own.
class InternetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new TestCa(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  static const TestCa& ca() { return *ca_; }

  static NginxServer::Options https(TestCa::Kind kind = TestCa::Kind::Good,
                                    const TestCa* signer = nullptr) {
    NginxServer::Options o;
    o.ca = signer ? signer : ca_;
    o.certificate = kind;
    return o;
  }
  static NginxServer::Options plainHttp() {
    NginxServer::Options o;
    o.tls = false;
    return o;
  }

 private:
  static inline TestCa* ca_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Trust

TEST_F(InternetTest, HttpsIsTrustedThroughTheCaBundleVariableOnly) {
  NginxServer server(https());
  const QByteArray content = randomBytes(5000);
  server.writeFile(QStringLiteral("f.bin"), content);

  {
    auto s = openSession();
    const Fetched f = fetch(*s, server.url(QStringLiteral("/f.bin")));
    EXPECT_FALSE(f.opened) << "the test CA is not in the system store, so this must fail";
    EXPECT_EQ(f.error.TechnicalCode, kInternetErrorBase + kPeerFailedVerification)
        << f.error.TechnicalText.toStdString();
    EXPECT_FALSE(f.error.TechnicalText.isEmpty());
  }
  {
    ScopedEnv bundle("QVUPDATE_CA_BUNDLE", ca().certificatePath().toLocal8Bit());
    auto s = openSession();
    const Fetched f = fetch(*s, server.url(QStringLiteral("/f.bin")));
    ASSERT_TRUE(f.opened) << f.error.TechnicalText.toStdString();
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.length, content.size());
    EXPECT_EQ(f.body, content);
  }
}

TEST_F(InternetTest, CaBundleIsAddedToTheSystemStoreNotInsteadOfIt) {
  // One authority stands in for the system's store, the other is the extra bundle. The store
  // comes as one file (SSL_CERT_FILE) or as a folder of hashed names (SSL_CERT_DIR, the form of
  // /etc/ssl/certs, which the session uses by default).
  TestCa systemCa(QStringLiteral("QV System Stand-in CA"));
  NginxServer bySystem(https(TestCa::Kind::Good, &systemCa));
  NginxServer byExtra(https());
  bySystem.writeFile(QStringLiteral("a.txt"), "system");
  byExtra.writeFile(QStringLiteral("a.txt"), "extra");

  QTemporaryDir hashed;
  ASSERT_TRUE(hashed.isValid());
  ASSERT_TRUE(QFile::copy(systemCa.certificatePath(), hashed.filePath("system-ca.pem")));
  ASSERT_EQ(fixture::runOk("openssl", {"rehash", hashed.path()}).exitCode, 0);

  struct Case {
    const char* name;
    QString file, folder;  // SSL_CERT_FILE, SSL_CERT_DIR; null: unset
  } cases[] = {
      {"store as a file", systemCa.certificatePath(), QString()},
      {"store as a hashed folder", QString(), hashed.path()},
      // As many systems set both: the file inside the folder is served by the folder.
      {"folder and its bundle file", hashed.filePath("system-ca.pem"), hashed.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = [](const QString& v) {
      return v.isNull() ? std::nullopt : std::optional<QByteArray>(v.toLocal8Bit());
    };
    ScopedEnv file("SSL_CERT_FILE", value(c.file));
    ScopedEnv folder("SSL_CERT_DIR", value(c.folder));
    {
      auto s = openSession();
      EXPECT_EQ(fetch(*s, bySystem.url(QStringLiteral("/a.txt"))).body, "system");
      EXPECT_FALSE(fetch(*s, byExtra.url(QStringLiteral("/a.txt"))).opened);
    }
    ScopedEnv bundle("QVUPDATE_CA_BUNDLE", ca().certificatePath().toLocal8Bit());
    auto s = openSession();
    EXPECT_EQ(fetch(*s, bySystem.url(QStringLiteral("/a.txt"))).body, "system");
    EXPECT_EQ(fetch(*s, byExtra.url(QStringLiteral("/a.txt"))).body, "extra");
  }
}

TEST_F(InternetTest, FaultyCertificateFailsWhenVerifiedAndPassesWhenAccepted) {
  TestCa unknownCa(QStringLiteral("QV Unknown CA"));
  struct Case {
    const char* name;
    const TestCa* signer;
    TestCa::Kind kind;
  } cases[] = {
      {"expired", &ca(), TestCa::Kind::Expired},
      {"wrong name", &ca(), TestCa::Kind::WrongName},
      {"unknown authority", &unknownCa, TestCa::Kind::Good},
  };
  ScopedEnv bundle("QVUPDATE_CA_BUNDLE", ca().certificatePath().toLocal8Bit());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NginxServer server(https(c.kind, c.signer));
    server.writeFile(QStringLiteral("x.txt"), "payload");

    auto strict = openSession();
    const Fetched refused = fetch(*strict, server.url(QStringLiteral("/x.txt")));
    EXPECT_FALSE(refused.opened);
    EXPECT_EQ(refused.error.TechnicalCode, kInternetErrorBase + kPeerFailedVerification)
        << refused.error.TechnicalText.toStdString();

    SessionOptions lax;
    lax.certificates = CertificatePolicy::AcceptFaulty;
    auto tolerant = openSession(lax);
    const Fetched accepted = fetch(*tolerant, server.url(QStringLiteral("/x.txt")));
    EXPECT_EQ(accepted.status, 200) << accepted.error.TechnicalText.toStdString();
    EXPECT_EQ(accepted.body, "payload");
  }
}

// ---------------------------------------------------------------------------------------------
// Requests and what the server receives

TEST_F(InternetTest, BasicAuthentication) {
  NginxServer::Options o = https();
  o.basicUser = QStringLiteral("qvuser");
  o.basicPassword = QStringLiteral("s3cret!");
  NginxServer server(o);
  server.writeFile(QStringLiteral("private.txt"), "members only");
  ScopedEnv bundle("QVUPDATE_CA_BUNDLE", ca().certificatePath().toLocal8Bit());

  struct Case {
    const char* name;
    QStringList headers;
    int status;
    bool authorizationSent;
  } cases[] = {
      {"right password",
       {basicHeader(QStringLiteral("qvuser"), QStringLiteral("s3cret!"))},
       200,
       true},
      {"wrong password",
       {basicHeader(QStringLiteral("qvuser"), QStringLiteral("guess"))},
       401,
       true},
      {"no credentials", {}, 401, false},
  };
  auto s = openSession();
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fetched f = fetch(*s, server.url(QStringLiteral("/private.txt")), c.headers);
    ASSERT_TRUE(f.opened) << f.error.TechnicalText.toStdString();
    EXPECT_EQ(f.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(f.body, "members only");
    }
    const auto log = server.accessLog(++n);
    ASSERT_EQ(log.size(), n);
    EXPECT_EQ(log.back().authorization, c.authorizationSent);
    EXPECT_EQ(log.back().status, c.status);
  }
}

TEST_F(InternetTest, CacheBypassHeadersAndAgentArrive) {
  NginxServer server(https());
  server.writeFile(QStringLiteral("c.txt"), "x");
  ScopedEnv bundle("QVUPDATE_CA_BUNDLE", ca().certificatePath().toLocal8Bit());
  SessionOptions o;
  o.agent = QStringLiteral("TQV_WebUpdater");
  auto s = openSession(o);

  ASSERT_EQ(fetch(*s, server.url(QStringLiteral("/c.txt")), {}, CacheMode::Bypass).status, 200);
  ASSERT_EQ(fetch(*s, server.url(QStringLiteral("/c.txt")), {}, CacheMode::Allow).status, 200);
  const auto log = server.accessLog(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cacheControl, "no-cache");
  EXPECT_EQ(log[0].pragma, "no-cache");
  EXPECT_EQ(log[1].cacheControl, "-");
  EXPECT_EQ(log[1].pragma, "-");
  EXPECT_EQ(log[0].userAgent, "TQV_WebUpdater");
}

TEST_F(InternetTest, SessionReusesItsConnection) {
  NginxServer server(https());
  const QByteArray big = randomBytes(1 << 20);
  server.writeFile(QStringLiteral("big.bin"), big);
  for (int i = 0; i < 10; ++i)
    server.writeFile(QStringLiteral("f%1.txt").arg(i), QByteArray(100 + i, char('a' + i)));
  ScopedEnv bundle("QVUPDATE_CA_BUNDLE", ca().certificatePath().toLocal8Bit());

  struct Case {
    const char* name;
    int fetches;
    // What the caller does with each response.
    enum { ReadAll, CloseUnread404, AbandonAfterOneBlock } how;
    size_t connections;
  } cases[] = {
      {"bodies read to the end", 10, Case::ReadAll, 1},
      {"error pages closed unread", 10, Case::CloseUnread404, 1},
      // A connection with most of a large body still coming cannot be reused; the next request
      // must still work, on a new connection.
      {"large bodies abandoned", 3, Case::AbandonAfterOneBlock, 3},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = openSession();
    for (int i = 0; i < c.fetches; ++i) {
      if (c.how == Case::ReadAll) {
        const Fetched f = fetch(*s, server.url(QStringLiteral("/f%1.txt").arg(i)));
        EXPECT_EQ(f.body, QByteArray(100 + i, char('a' + i)));
      } else {
        const QString path = c.how == Case::CloseUnread404 ? QStringLiteral("/missing%1").arg(i)
                                                           : QStringLiteral("/big.bin");
        auto r = s->openUrl(server.url(path));
        ASSERT_TRUE(r);
        if (c.how == Case::AbandonAfterOneBlock) {
          char block[platform::kInternetBlockSize];
          EXPECT_GT(r->read(block, sizeof block), 0);
        } else {
          EXPECT_EQ(r->status(), 404);
        }
      }
    }
    const auto log = server.accessLog(seen + static_cast<size_t>(c.fetches));
    ASSERT_EQ(log.size(), seen + static_cast<size_t>(c.fetches));
    std::set<qint64> connections;
    for (size_t i = seen; i < log.size(); ++i) connections.insert(log[i].connection);
    EXPECT_EQ(connections.size(), c.connections);
    if (c.connections == 1) {
      for (size_t i = seen; i < log.size(); ++i) {
        EXPECT_EQ(log[i].connectionRequests, static_cast<int>(i - seen) + 1);
      }
    }
    seen = log.size();
  }
}

TEST_F(InternetTest, ClosingARequestEarlyKeepsTheConnectionOnlyWhenLittleIsLeft) {
  FaultServer server;
  // The rest of these bodies is still on its way when the caller closes the request.
  server.set(QStringLiteral("/slow-404"), FaultRule::drip(QByteArray(2000, 'e'), 400, 30, 404));
  server.set(QStringLiteral("/slow-big"), FaultRule::drip(randomBytes(1 << 20), 64 * 1024, 30));
  struct Case {
    const char* path;
    int fetches;
    size_t connections;
  } cases[] = {{"/slow-404", 4, 1}, {"/slow-big", 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto s = openSession();
    for (int i = 0; i < c.fetches; ++i) {
      auto r = s->openUrl(server.url(QLatin1String(c.path)));
      ASSERT_TRUE(r) << platform::lastFailure().TechnicalText.toStdString();
    }
    std::set<int> ports;
    for (const auto& r : server.requestsFor(QLatin1String(c.path))) ports.insert(r.peerPort);
    EXPECT_EQ(ports.size(), c.connections);
  }
}

TEST_F(InternetTest, BodyIsReadInBlocksOfTheCallersSize) {
  NginxServer server(https());
  ScopedEnv bundle("QVUPDATE_CA_BUNDLE", ca().certificatePath().toLocal8Bit());
  auto s = openSession();
  struct Case {
    qsizetype size;
    int block;
  } cases[] = {
      {(1 << 20) + 123, platform::kInternetBlockSize}, {70000, 1000}, {5000, 1}, {4096, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in blocks of " << c.block);
    const QByteArray content = randomBytes(c.size);
    server.writeFile(QStringLiteral("b.bin"), content);
    const Fetched f =
        fetch(*s, server.url(QStringLiteral("/b.bin")), {}, CacheMode::Bypass, c.block);
    EXPECT_EQ(f.end, 0);
    EXPECT_LE(f.largestRead, c.block);
    EXPECT_EQ(f.length, c.size);
    EXPECT_TRUE(f.body == content) << "body differs; got " << f.body.size() << " bytes";
  }
}

TEST_F(InternetTest, UrlTextIsEscapedForTheWire) {
  NginxServer server(plainHttp());
  server.writeFile(QStringLiteral("with space.txt"), "spaced");
  server.writeFile(QStringLiteral("ünïcode.txt"), "accented");
  server.writeFile(QStringLiteral("q.txt"), "query");
  auto s = openSession();
  struct Case {
    QString path;
    QByteArray body;
    const char* onTheWire;
  } cases[] = {
      {QStringLiteral("/with space.txt"), "spaced", "/with%20space.txt"},
      {QStringLiteral("/ünïcode.txt"), "accented", "/%C3%BCn%C3%AFcode.txt"},
      {QStringLiteral("/with%20space.txt"), "spaced",
       "/with%20space.txt"},  // already escaped: kept
      {QStringLiteral("/q.txt?name=a%2Fb&x=1"), "query", "/q.txt?name=a%2Fb&x=1"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onTheWire);
    const Fetched f = fetch(*s, server.url(c.path));
    EXPECT_EQ(f.status, 200) << f.error.TechnicalText.toStdString();
    EXPECT_EQ(f.body, c.body);
    const auto log = server.accessLog(++n);
    ASSERT_EQ(log.size(), n);
    EXPECT_EQ(log.back().uri, QLatin1String(c.onTheWire));
  }
}

TEST_F(InternetTest, ReadAfterTheEndKeepsReportingTheEnd) {
  FaultServer server;
  server.set(QStringLiteral("/ok"), FaultRule::body("abc"));
  server.set(QStringLiteral("/reset"), FaultRule::reset(randomBytes(50000), 1000));
  auto s = openSession();
  struct Case {
    const char* path;
    int end;
  } cases[] = {{"/ok", 0}, {"/reset", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = s->openUrl(server.url(QLatin1String(c.path)));
    ASSERT_TRUE(r);
    Fetched f;
    readBody(*r, f, 4096);
    EXPECT_EQ(f.end, c.end);
    char b[16];
    EXPECT_EQ(r->read(b, sizeof b), c.end);
    EXPECT_EQ(r->read(b, sizeof b), c.end);
  }
}

// ---------------------------------------------------------------------------------------------
// Broken and unusual responses

TEST_F(InternetTest, ResponsesThatEndEarlyFailOrStall) {
  FaultServer server;
  const QByteArray body = randomBytes(20000);
  const QByteArray drip(12, 'd');
  struct Case {
    const char* name;
    FaultRule rule;
    int receiveTimeoutMs;
    bool opens;
    int status;
    std::optional<std::int64_t> length;
    QByteArray received;  // what the caller gets before the end
    int end;              // 0: the body ends normally; -1: the read fails
    int error;            // the libcurl code in the last error, when something fails
  } cases[] = {
      {"short body", FaultRule::shortBody(body, 7000), 0, true, 200, 20000, body.left(7000), 0, 0},
      {"no content length", FaultRule::noContentLength(body), 0, true, 200, std::nullopt, body, 0,
       0},
      {"empty 200", FaultRule::body({}), 0, true, 200, 0, {}, 0, 0},
      {"404", FaultRule::body("nope", 404), 0, true, 404, 4, "nope", 0, 0},
      {"500", FaultRule::body("broken", 500), 0, true, 500, 6, "broken", 0, 0},
      {"stall mid-body", FaultRule::stall(body, 5000), 500, true, 200, 20000, body.left(5000), -1,
       kOperationTimedOut},
      {"stall before headers",
       FaultRule::stallBeforeHeaders(),
       500,
       false,
       0,
       std::nullopt,
       {},
       0,
       kOperationTimedOut},
      {"reset mid-body", FaultRule::reset(body, 6000), 0, true, 200, 20000, body.left(6000), -1,
       kRecvError},
      // Bytes keep coming, slower than the time-out in total but never silent for that long.
      {"slow but steady", FaultRule::drip(drip, 1, 100), 500, true, 200, 12, drip, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = QStringLiteral("/case/") + QString::fromLatin1(c.name).replace(' ', '-');
    server.set(path, c.rule);
    SessionOptions o;
    o.receiveTimeoutMs = c.receiveTimeoutMs;
    auto s = openSession(o);
    const Fetched f = fetch(*s, server.url(path));
    ASSERT_EQ(f.opened, c.opens) << f.error.TechnicalText.toStdString();
    if (!c.opens) {
      EXPECT_EQ(f.error.TechnicalCode, kInternetErrorBase + c.error)
          << f.error.TechnicalText.toStdString();
      continue;
    }
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.body.size(), c.received.size());
    EXPECT_TRUE(f.body == c.received);
    EXPECT_EQ(f.end, c.end);
    if (c.end < 0) {
      EXPECT_EQ(f.error.TechnicalCode, kInternetErrorBase + c.error)
          << f.error.TechnicalText.toStdString();
      EXPECT_FALSE(f.error.TechnicalText.isEmpty());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Redirections

TEST_F(InternetTest, CredentialsGoOnlyToTheRequestedHostAndPort) {
  FaultServer first;
  FaultServer other;
  first.set(QStringLiteral("/landing"), FaultRule::body("here"));
  other.set(QStringLiteral("/landing"), FaultRule::body("there"));
  first.set(QStringLiteral("/same"), FaultRule::redirect(QStringLiteral("/landing")));
  first.set(QStringLiteral("/elsewhere"),
            FaultRule::redirect(other.url(QStringLiteral("/landing")), 301));
  const QString auth = basicHeader(QStringLiteral("qvuser"), QStringLiteral("pw"));
  auto s = openSession();

  struct Case {
    const char* name;
    const char* path;
    const FaultServer* landing;
    QByteArray body;
    bool authorization;
  } cases[] = {
      {"same host and port", "/same", &first, "here", true},
      {"other port", "/elsewhere", &other, "there", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fetched f = fetch(*s, first.url(QLatin1String(c.path)), {auth});
    ASSERT_TRUE(f.opened) << f.error.TechnicalText.toStdString();
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, c.body);
    const auto origin = first.requestsFor(QLatin1String(c.path));
    ASSERT_EQ(origin.size(), 1u);
    EXPECT_EQ(origin[0].header(QStringLiteral("Authorization")), auth.mid(15));
    const auto landed = c.landing->requestsFor(QStringLiteral("/landing"));
    ASSERT_FALSE(landed.empty());
    EXPECT_EQ(landed.back().hasHeader(QStringLiteral("Authorization")), c.authorization);
    // The cache bypass is the layer's own, and goes along to every host.
    EXPECT_EQ(landed.back().header(QStringLiteral("Pragma")), "no-cache");
  }
}

TEST_F(InternetTest, RedirectionsOnlyBetweenHttpAndHttpsAndNeverDownToHttp) {
  FaultServer plain;
  plain.set(QStringLiteral("/plain.txt"), FaultRule::body("plain"));
  NginxServer::Options o = https();
  o.extraConfig = QStringLiteral("    location = /down { return 302 %1; }\n")
                      .arg(plain.url(QStringLiteral("/plain.txt")));
  NginxServer secure(o);
  secure.writeFile(QStringLiteral("secure.txt"), "secure");
  plain.set(QStringLiteral("/up"), FaultRule::redirect(secure.url(QStringLiteral("/secure.txt"))));
  plain.set(QStringLiteral("/to-ftp"), FaultRule::redirect(QStringLiteral("ftp://127.0.0.1:1/x")));
  ScopedEnv bundle("QVUPDATE_CA_BUNDLE", ca().certificatePath().toLocal8Bit());
  auto s = openSession();

  const Fetched up = fetch(*s, plain.url(QStringLiteral("/up")));
  EXPECT_EQ(up.status, 200) << up.error.TechnicalText.toStdString();
  EXPECT_EQ(up.body, "secure");

  struct Refused {
    const char* name;
    QString url;
  } refused[] = {
      {"https to http", secure.url(QStringLiteral("/down"))},
      {"http to ftp", plain.url(QStringLiteral("/to-ftp"))},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const Fetched f = fetch(*s, r.url);
    EXPECT_FALSE(f.opened);
    EXPECT_EQ(f.error.TechnicalCode, kInternetErrorBase + kUnsupportedProtocol)
        << f.error.TechnicalText.toStdString();
  }
  EXPECT_TRUE(plain.requestsFor(QStringLiteral("/plain.txt")).empty())
      << "the http target was contacted";
}

TEST_F(InternetTest, AtMostTwentyRedirections) {
  FaultServer server;
  // /a<n>/<k> redirects to /a<n>/<k+1> up to /a<n>/<n>, which answers.
  for (int n : {20, 21}) {
    for (int k = 0; k < n; ++k)
      server.set(QStringLiteral("/a%1/%2").arg(n).arg(k),
                 FaultRule::redirect(QStringLiteral("/a%1/%2").arg(n).arg(k + 1)));
    server.set(QStringLiteral("/a%1/%2").arg(n).arg(n), FaultRule::body("arrived"));
  }
  auto s = openSession();
  const Fetched twenty = fetch(*s, server.url(QStringLiteral("/a20/0")));
  EXPECT_EQ(twenty.body, "arrived") << twenty.error.TechnicalText.toStdString();
  EXPECT_EQ(server.requests().size(), 21u) << "all on one connection, one request each";

  const Fetched tooMany = fetch(*s, server.url(QStringLiteral("/a21/0")));
  EXPECT_FALSE(tooMany.opened);
  EXPECT_EQ(tooMany.error.TechnicalCode, kInternetErrorBase + kTooManyRedirects);
  EXPECT_TRUE(server.requestsFor(QStringLiteral("/a21/21")).empty());
}

// ---------------------------------------------------------------------------------------------
// POST

TEST_F(InternetTest, PostSendsTheFormAndReadsTheWholeReply) {
  FaultServer server;
  const QByteArray reply = randomBytes(10000);
  server.set(QStringLiteral("/post"), FaultRule::body(reply));
  server.set(QStringLiteral("/landing"), FaultRule::body("landed"));
  server.set(QStringLiteral("/see-other"), FaultRule::redirect(QStringLiteral("/landing"), 303));
  server.set(QStringLiteral("/temporary"), FaultRule::redirect(QStringLiteral("/landing"), 307));
  const QByteArray form = "app=Quorvane&build=8.1.2&note=a%20b";
  auto s = openSession();

  struct Case {
    const char* path;
    QByteArray body;
    const char* landingMethod;  // nullptr: no redirection
  } cases[] = {
      {"/post", reply, nullptr},
      {"/see-other", "landed", "GET"},
      {"/temporary", "landed", "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result =
        s->post(QStringLiteral("127.0.0.1"), server.port(), QLatin1String(c.path), form);
    ASSERT_TRUE(result) << platform::lastFailure().TechnicalText.toStdString();
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->complete);
    EXPECT_TRUE(result->body == c.body);
    const auto sent = server.requestsFor(QLatin1String(c.path));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, form);
    EXPECT_EQ(sent[0].header(QStringLiteral("Content-Type")), "application/x-www-form-urlencoded");
    if (c.landingMethod) {
      const auto landed = server.requestsFor(QStringLiteral("/landing"));
      ASSERT_FALSE(landed.empty());
      EXPECT_EQ(landed.back().method, c.landingMethod);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Proxies

TEST_F(InternetTest, NamedProxyAndSystemProxyCarryTheRequests) {
  NginxServer plainServer(plainHttp());
  NginxServer secureServer(https());
  plainServer.writeFile(QStringLiteral("p.txt"), "via proxy");
  secureServer.writeFile(QStringLiteral("s.txt"), "tunnelled");
  ScopedEnv bundle("QVUPDATE_CA_BUNDLE", ca().certificatePath().toLocal8Bit());

  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named proxy" : "proxy from the environment");
    TinyProxy proxy;
    SessionOptions o;
    std::optional<ScopedEnv> httpProxy, httpsProxy;
    std::optional<ScopedEnv> noProxy;
    if (named) {
      o.proxy = proxy.address();
      // A named proxy serves every host; the environment's exceptions are for the system's access.
      noProxy.emplace("no_proxy", (QStringLiteral("127.0.0.1,localhost")).toLocal8Bit());
    } else {
      httpProxy.emplace("http_proxy", (QStringLiteral("http://") + proxy.address()).toLocal8Bit());
      httpsProxy.emplace("https_proxy",
                         (QStringLiteral("http://") + proxy.address()).toLocal8Bit());
    }
    auto s = openSession(o);
    EXPECT_EQ(fetch(*s, plainServer.url(QStringLiteral("/p.txt"))).body, "via proxy");
    EXPECT_EQ(fetch(*s, secureServer.url(QStringLiteral("/s.txt"))).body, "tunnelled");
    const QStringList seen = proxy.requests(2);
    ASSERT_EQ(seen.size(), 2) << proxy.log().toStdString();
    EXPECT_EQ(seen[0],
              QStringLiteral("GET %1 HTTP/1.1").arg(plainServer.url(QStringLiteral("/p.txt"))));
    EXPECT_EQ(seen[1], QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1").arg(secureServer.port()));
  }
}

TEST_F(InternetTest, ProxyCredentials) {
  FaultServer server;
  server.set(QStringLiteral("/x"), FaultRule::body("through"));
  TinyProxy proxy(TinyProxy::Options{QStringLiteral("puser"), QStringLiteral("ppass")});
  struct Case {
    const char* name;
    QString user, password;
    int status;
  } cases[] = {
      {"right credentials", QStringLiteral("puser"), QStringLiteral("ppass"), 200},
      // tinyproxy answers credentials it does not accept with 401, missing ones with 407.
      {"wrong password", QStringLiteral("puser"), QStringLiteral("nope"), 401},
      {"none", QString(), QString(), 407},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOptions o;
    o.proxy = proxy.address();
    o.proxyUser = c.user;
    o.proxyPassword = c.password;
    auto s = openSession(o);
    const Fetched f = fetch(*s, server.url(QStringLiteral("/x")));
    EXPECT_EQ(f.status, c.status) << f.error.TechnicalText.toStdString();
  }
  EXPECT_EQ(server.requestsFor(QStringLiteral("/x")).size(), 1u);
}

TEST_F(InternetTest, CredentialsInTheUrlAreSentButNeverShown) {
  FaultServer server;
  server.set(QStringLiteral("/u"), FaultRule::body("ok"));
  auto s = openSession();
  auto r =
      s->openUrl(QStringLiteral("http://someone:url-Secret-0@127.0.0.1:%1/u").arg(server.port()));
  ASSERT_TRUE(r) << platform::lastFailure().TechnicalText.toStdString();
  EXPECT_EQ(r->status(), 200);
  EXPECT_FALSE(r->url().contains(QStringLiteral("url-Secret-0"))) << r->url().toStdString();
  EXPECT_TRUE(r->url().endsWith(QStringLiteral("/u")));
  const auto sent = server.requestsFor(QStringLiteral("/u"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header(QStringLiteral("Authorization")),
            QStringLiteral("Basic ") +
                QString::fromLatin1(QByteArray("someone:url-Secret-0").toBase64()));
}

TEST_F(InternetTest, ErrorTextsCarryNoCredentials) {
  // A port that nothing listens on: bind one, let it go.
  int closedPort = 0;
  {
    FaultServer gone;
    closedPort = gone.port();
  }
  FtpServer ftp;
  struct Case {
    const char* name;
    QString secret;
    std::function<bool(const QString& secret)> fail;
  } cases[] = {
      {"proxy password", QStringLiteral("proxy-Secret-1"),
       [&](const QString& secret) {
         SessionOptions o;
         o.proxy = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
         o.proxyUser = QStringLiteral("someone");
         o.proxyPassword = secret;
         return !Session::open(o)->openUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort));
       }},
      {"password in the URL", QStringLiteral("url-Secret-2"),
       [&](const QString& secret) {
         return !Session::open({})->openUrl(
             QStringLiteral("http://someone:%1@127.0.0.1:%2/x").arg(secret).arg(closedPort));
       }},
      {"authorization header", QStringLiteral("hdr-Secret-3"),
       [&](const QString& secret) {
         return !Session::open({})->openUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort),
                                            {basicHeader(QStringLiteral("someone"), secret)});
       }},
      {"FTP password", QStringLiteral("ftp-Secret-4"),
       [&](const QString& secret) {
         return !Session::open({})->connectFtp(
             {QStringLiteral("127.0.0.1"), ftp.port(), ftp.user(), secret, true});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::clearLastError();
    ASSERT_TRUE(c.fail(c.secret));
    const TQVFailure e = platform::lastFailure();
    EXPECT_GT(e.TechnicalCode, kInternetErrorBase);
    EXPECT_FALSE(e.TechnicalText.isEmpty());
    EXPECT_FALSE(e.TechnicalText.contains(c.secret)) << e.TechnicalText.toStdString();
    const QString encoded = QString::fromLatin1(("someone:" + c.secret).toUtf8().toBase64());
    EXPECT_FALSE(e.TechnicalText.contains(encoded)) << e.TechnicalText.toStdString();
  }
}

// ---------------------------------------------------------------------------------------------
// FTP

class FtpTest : public ::testing::Test {
 protected:
  FtpTest() {
    ftp.writeFile(QStringLiteral("top.txt"), "top level");
    ftp.writeFile(QStringLiteral("sub/data.bin"), content);
    ftp.writeFile(QStringLiteral("sub/empty.bin"), {});
    ftp.writeFile(QStringLiteral("other/o.txt"), "other folder");
  }

  std::unique_ptr<platform::FtpConnection> connect(const QString& user, const QString& password,
                                                   bool passive) {
    session = openSession();
    platform::clearLastError();
    return session->connectFtp({QStringLiteral("127.0.0.1"), ftp.port(), user, password, passive});
  }

  static Fetched readFile(platform::FtpConnection& c, const QString& name) {
    Fetched f;
    auto r = c.openFile(name);
    if (!r) {
      f.error = platform::lastFailure();
      return f;
    }
    f.opened = true;
    f.status = r->status();
    f.length = r->contentLength();
    readBody(*r, f, platform::kInternetBlockSize);
    return f;
  }

  // The login that the first RETR after `from` came under.
  QString retrievedAs(size_t from) const {
    const auto commands = ftp.commands();
    for (size_t i = from; i < commands.size(); ++i)
      if (commands[i].verb() == QLatin1String("RETR")) return commands[i].user;
    return QStringLiteral("(no RETR)");
  }

  FtpServer ftp;
  const QByteArray content = randomBytes(300000);
  std::unique_ptr<Session> session;
};

TEST_F(FtpTest, LoginWithPasswordOrAnonymous) {
  struct Case {
    const char* name;
    QString user, password;
    const char* loggedInAs;
  } cases[] = {
      {"user and password", ftp.user(), ftp.password(), "qvuser"},
      {"no user", QString(), QString(), "anonymous"},
      {"user without password", ftp.user(), QString(), "anonymous"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = ftp.commands().size();
    auto conn = connect(c.user, c.password, true);
    ASSERT_TRUE(conn) << platform::lastFailure().TechnicalText.toStdString();
    EXPECT_EQ(readFile(*conn, QStringLiteral("top.txt")).body, "top level");
    EXPECT_EQ(retrievedAs(before), QLatin1String(c.loggedInAs));
  }

  auto refused = connect(ftp.user(), QStringLiteral("wrong"), true);
  EXPECT_FALSE(refused);
  EXPECT_EQ(platform::lastFailure().TechnicalCode, kInternetErrorBase + kLoginDenied);
}

TEST_F(FtpTest, PassiveAndActiveTransfersOnOneLogin) {
  struct Case {
    const char* name;
    bool passive;
    std::set<QString> dataCommands;
  } cases[] = {
      {"passive", true, {QStringLiteral("EPSV"), QStringLiteral("PASV")}},
      {"active", false, {QStringLiteral("EPRT"), QStringLiteral("PORT")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = ftp.commands().size();
    auto conn = connect(ftp.user(), ftp.password(), c.passive);
    ASSERT_TRUE(conn) << platform::lastFailure().TechnicalText.toStdString();
    ASSERT_TRUE(conn->setCurrentDirectory(QStringLiteral("sub")));
    EXPECT_EQ(conn->fileSize(QStringLiteral("data.bin")), content.size());
    for (int i = 0; i < 2; ++i) {
      const Fetched f = readFile(*conn, QStringLiteral("data.bin"));
      EXPECT_EQ(f.status, 0);
      EXPECT_EQ(f.length, content.size());
      EXPECT_EQ(f.end, 0);
      EXPECT_LE(f.largestRead, platform::kInternetBlockSize);
      EXPECT_TRUE(f.body == content) << "got " << f.body.size() << " bytes";
    }
    const Fetched empty = readFile(*conn, QStringLiteral("empty.bin"));
    EXPECT_TRUE(empty.opened);
    EXPECT_EQ(empty.body.size(), 0);
    EXPECT_EQ(empty.end, 0);

    const auto commands = ftp.commands();
    size_t users = 0, retrs = 0;
    for (size_t i = before; i < commands.size(); ++i) {
      const QString verb = commands[i].verb();
      users += verb == QLatin1String("USER");
      retrs += verb == QLatin1String("RETR");
      if (verb == "EPSV" || verb == "PASV" || verb == "EPRT" || verb == "PORT") {
        EXPECT_TRUE(c.dataCommands.count(verb)) << verb.toStdString();
      }
    }
    EXPECT_EQ(users, 1u) << "every operation should run on the connection that logged in";
    EXPECT_EQ(retrs, 3u);
  }
}

TEST_F(FtpTest, FolderChanges) {
  auto conn = connect(ftp.user(), ftp.password(), true);
  ASSERT_TRUE(conn);
  struct Step {
    const char* folder;
    bool ok;
    const char* current;  // currentDirectory() afterwards
    const char* file;     // readable there
  } steps[] = {
      {"sub", true, "sub", "data.bin"},
      {"missing", false, "sub", "data.bin"},  // refused: the folder stays
      {"..", true, "", "top.txt"},
      {"/other", true, "/other", "o.txt"},
      {"/sub/../other", true, "/other", "o.txt"},
      {"/missing/deeper", false, "/other", "o.txt"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.folder);
    platform::clearLastError();
    EXPECT_EQ(conn->setCurrentDirectory(QLatin1String(st.folder)), st.ok);
    if (!st.ok) {
      EXPECT_EQ(platform::lastFailure().TechnicalCode, kInternetErrorBase + kRemoteAccessDenied);
    }
    EXPECT_EQ(conn->currentDirectory(), QLatin1String(st.current));
    const Fetched f = readFile(*conn, QLatin1String(st.file));
    EXPECT_TRUE(f.opened) << f.error.TechnicalText.toStdString();
    EXPECT_EQ(f.end, 0);
    EXPECT_EQ(conn->fileSize(QLatin1String(st.file)), f.body.size());
  }
}

TEST_F(FtpTest, MissingFileHasNoSizeAndCannotBeOpened) {
  auto conn = connect(QString(), QString(), true);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->setCurrentDirectory(QStringLiteral("sub")));
  platform::clearLastError();
  EXPECT_EQ(conn->fileSize(QStringLiteral("nothere.bin")), std::nullopt);
  EXPECT_EQ(platform::lastFailure().TechnicalCode, kInternetErrorBase + kRemoteFileNotFound);
  platform::clearLastError();
  const Fetched f = readFile(*conn, QStringLiteral("nothere.bin"));
  EXPECT_FALSE(f.opened);
  EXPECT_EQ(f.error.TechnicalCode, kInternetErrorBase + kRemoteFileNotFound)
      << f.error.TechnicalText.toStdString();
  // The connection still serves.
  EXPECT_EQ(readFile(*conn, QStringLiteral("data.bin")).body.size(), content.size());
}

TEST_F(FtpTest, FtpUrlThroughOpenUrl) {
  session = openSession();
  const QString url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/sub/data.bin")
                          .arg(ftp.user(), ftp.password())
                          .arg(ftp.port());
  const Fetched f = fetch(*session, url);
  ASSERT_TRUE(f.opened) << f.error.TechnicalText.toStdString();
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.length, content.size());
  EXPECT_TRUE(f.body == content);
  EXPECT_EQ(ftp.commands().front().line, QStringLiteral("USER qvuser"));
}

// ---------------------------------------------------------------------------------------------
// Connection state

TEST(ConnectionState, FollowsTheNetworkManagersAnswer) {
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  struct Case {
    const char* name;
    const char* script;  // body of a stand-in nmcli; nullptr: none installed
    platform::NetworkState state;
    bool online;
  } cases[] = {
      {"connected", "echo connected", platform::NetworkState::Online, true},
      {"local only", "echo 'connected (local only)'", platform::NetworkState::Online, true},
      {"disconnected", "echo disconnected", platform::NetworkState::Offline, false},
      {"asleep", "echo asleep", platform::NetworkState::Offline, false},
      {"connecting", "echo connecting", platform::NetworkState::Unknown, true},
      {"not running", "echo 'Error: NetworkManager is not running.' >&2; exit 8",
       platform::NetworkState::Unknown, true},
      {"hangs", "exec /bin/sleep 30", platform::NetworkState::Unknown, true},
      {"not installed", nullptr, platform::NetworkState::Unknown, true},
  };
  ScopedEnv path("PATH", bin.path().toLocal8Bit());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString nmcli = bin.filePath(QStringLiteral("nmcli"));
    QFile::remove(nmcli);
    if (c.script) {
      QFile f(nmcli);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray("#!/bin/sh\n") + c.script + "\n");
      f.close();
      f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const platform::ConnectionState s = platform::connectionState();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.online(), c.online);
    if (s.state == platform::NetworkState::Online) {
      EXPECT_TRUE(s.flags & platform::kConnectionLan);
    }
  }
}

}  // namespace
