// Network faults against real servers on 127.0.0.1: broken downloads resumed with a guarded
// range request, stalls ended by the time-outs or by a cancel during every wait, the plain
// sentence for each failure a user can meet, and no account part of a URL in any output.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "engine/QVTransport.h"
#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"
#include "fixtures/servers.h"

using qvtest::FaultRule;
using qvtest::FaultServer;
using qvtest::NginxServer;
using qvtest::RecordedRequest;
using qvtest::TestCa;
using qvtest::TinyProxy;
using Fault = qvtest::FaultRule::Fault;

namespace {

// The lambda runs while the globals are initialised, ahead of the tests below, so no test has to
// clear the proxy variables itself. Its return value exists just to give the global something to
// hold.
const bool kCleanEnvironment = [] {
  fixture::clearProxyEnvironment();
  return true;
}();

// The GUI-thread cases need an event loop for their timers.
QCoreApplication& App() {
  // QCoreApplication keeps references to argc and argv instead of copying them, so both must live
  // as long as the application. Function statics give them that lifetime, and calling App() again
  // returns the same object.
  static int argc = 1;
  static char name[] = "test_network_faults";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// An engine that stores its progress and status callbacks in lists, which the tests read after a
// fetch. The callbacks capture `this`, so an Engine must stay at the address where it was built.
class Engine : public qvtest::TRecordingEngine<> {
 public:
  // One entry for each progress report, in order of arrival. The resume test relies on that order
  // when it checks that progress never goes backwards.
  std::vector<int> positions;
  QStringList statusTexts;

  Engine() {
    SetUpdateUpdate(wuuSilent);
    SetOnFileProgress([this](TObject*, const QString&, int pos, int) { positions.push_back(pos); });
    SetOnStatus([this](TObject*, const QString& text, int, int) { statusTexts << text; });
    // A small pause keeps short the tests that go through several retries.
    SetRetryPause(50);
  }
  bool Fetch(const QString& url, const QString& folder) {
    return URLGetFile(HintConnect(), url, folder, false);
  }
};

// Byte i is (i * 131 + seed) & 0xFF: with seed 7 the data begins 7, 138, 13 (269 - 256). Two seeds
// that differ modulo 256 give different bytes at every position, so a file joined from two
// versions cannot pass for either.
QByteArray Payload(int size, int seed = 7) {
  QByteArray b(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return b;
}

QByteArray Read(const QString& path) {
  QFile f(path);
  // A file that cannot be opened yields a marker, not an empty array, so a comparison tells a
  // missing file from an empty one.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Write(const QString& path, const QByteArray& data) {
  QFile f(path);
  // ASSERT_TRUE returns from the enclosing function, which is why this helper returns void. The
  // return leaves Write alone: the calling test carries on, though it is marked as failed.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// A TCP port that accepts connections (the kernel completes them) and never answers: a TLS
// handshake or a request sent there waits for ever.
class SilentPort {
 public:
  SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves the port at 0, which asks the kernel for any free port in bind,
    // so that parallel runs do not compete for a fixed number.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The order matters: bind obtains the port, listen makes the kernel complete connections
    // without any accept call, and getsockname then writes the chosen port back into `a`.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen");
    // The port is in network byte order in the address and has to be converted before it goes into
    // a URL.
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on which nothing listens.
int ClosedPort() {
  // The number is read while the socket is still open; the destructor then closes it on return. By
  // the time the caller connects, the port has no listener and the connection is refused.
  SilentPort p;
  return p.port();
}

// GoogleTest builds a new fixture for each test, so no files or certificates carry over between
// tests. Cases looped inside one test do share the folders, and must tidy up or overwrite what the
// previous case left.
class NetworkFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // A fatal failure in SetUp keeps the test body from running, so no test works with an invalid
    // folder.
    ASSERT_TRUE(work.isValid() && target.isValid());
    // These variables outlive the test, while the folder behind them is removed with the fixture.
    // Each SetUp therefore has to set them again, before the test builds its engine.
    qputenv("TMPDIR", work.path().toLocal8Bit());
    // Servers that are to be accepted must take their certificate from this same `ca`; the
    // untrusted case below uses a second authority for that reason.
    qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());
    qputenv("HOME", work.path().toLocal8Bit());
  }
  // The closing slash lets tests append a file name directly.
  QString Folder() const { return target.path() + "/"; }
  QStringList TempFiles() const {
    // Looks at the top level of `work`, where TMPDIR points. An empty list means that no temporary
    // file of the engine was left there.
    return QDir(work.path()).entryList({"WUPD*"}, QDir::Files | QDir::Hidden);
  }
  // Tests set time-outs, proxy, account and log options before they call this. A failed assertion
  // here returns from Open alone, so the test body still goes on.
  void Open(Engine& e) {
    e.SetURL("https://127.0.0.1/");  // local servers count as online
    ASSERT_EQ(e.StartConnection(), 0);
  }

  TestCa ca;
  QTemporaryDir work;
  QTemporaryDir target;
};

// --- resume --------------------------------------------------------------------------------

TEST_F(NetworkFaultTest, BrokenDownloadResumesWithAGuardedRange) {
  // The body must be longer than the two breaks together (100000 + 20000), so that something is
  // left for the third request to deliver.
  const QByteArray body = Payload(300000);
  const QString lastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  struct Case {
    const char* name;
    QString etag, lastModified;
    // The validator that must guard the resumed request: a strong ETag comes first, while a weak
    // one cannot vouch for identical bytes and gives way to the date.
    QString expectedIfRange;
  } cases[] = {
      {"etag", "\"v1-abc\"", lastModified, "\"v1-abc\""},
      {"weak etag, date", "W/\"weak\"", lastModified, lastModified},
      {"date only", "", lastModified, lastModified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    server.set("/pkg.zip", FaultRule::ranged(body, c.etag, c.lastModified,
                                             {{Fault::Reset, 100000}, {Fault::Reset, 20000}}));
    Engine e;
    e.Setreceivetimeout(1000);
    Open(e);
    ASSERT_TRUE(e.Fetch(server.url("/pkg.zip"), Folder()));
    EXPECT_EQ(Read(Folder() + "pkg.zip"), body);  // byte-identical

    const std::vector<RecordedRequest> r = server.requestsFor("/pkg.zip");
    // The first request plus one for each of the two resets. The assertion also protects the
    // indexing of r below.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_FALSE(r[0].hasHeader("Range"));
    qint64 previous = 0;
    for (size_t i = 1; i < r.size(); ++i) {
      const QString range = r[i].header("Range");
      ASSERT_TRUE(range.startsWith("bytes=") && range.endsWith("-")) << range.toStdString();
      // For "bytes=100000-", mid(6) drops "bytes=" and chopped(1) drops the dash, which leaves
      // 100000.
      const qint64 from = range.mid(6).chopped(1).toLongLong();
      // The exact offset is not fixed: a TCP reset can discard bytes that were sent but not yet
      // read, so the client may resume from below the point where the server broke off.
      EXPECT_GT(from, previous);  // each attempt continues after the bytes already received
      previous = from;
      EXPECT_EQ(r[i].header("If-Range"), c.expectedIfRange);
    }
    // Progress goes on from where it broke, to the whole length.
    EXPECT_TRUE(std::is_sorted(e.positions.begin(), e.positions.end()));
    // Equality with the full size shows that a resumed transfer counts from the start of the file,
    // not from the start of its range.
    EXPECT_EQ(e.positions.back(), body.size());
    EXPECT_FALSE(e.Has(908));
    e.StopConnection();
    EXPECT_TRUE(TempFiles().isEmpty());
    // The cases share the target folder and the file name, so without this a later case could find
    // the file of an earlier one.
    QFile::remove(Folder() + "pkg.zip");
  }
}

TEST_F(NetworkFaultTest, WholeFileAgainWhenTheRangeCannotBeHad) {
  const QByteArray v1 = Payload(200000, 1);
  // The second version differs in length as well as in content, so keeping the start of v1 and
  // adding the rest of v2 would fail the comparison.
  const QByteArray v2 = Payload(150000, 2);
  struct Case {
    const char* name;
    FaultRule rule;
    QByteArray expected;
  } cases[] = {
      // If-Range no longer matches: the server sends the new file whole, never a splice.
      {"changed on the server",
       FaultRule::ranged(v1, "\"v1\"", "", {{Fault::Reset, 80000}}).changedTo(v2, "\"v2\"", ""),
       v2},
      {"server ignores ranges",
       FaultRule::ranged(v1, "\"v1\"", "", {{Fault::Reset, 80000}}).ignoringRanges(), v1},
      // Nothing guards a range: asking for one could splice two versions.
      {"no validator", FaultRule::ranged(v1, "", "", {{Fault::Reset, 80000}}), v1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    server.set("/pkg.zip", c.rule);
    Engine e;
    Open(e);
    ASSERT_TRUE(e.Fetch(server.url("/pkg.zip"), Folder()));
    EXPECT_EQ(Read(Folder() + "pkg.zip"), c.expected);
    const auto r = server.requestsFor("/pkg.zip");
    // One broken request and one that delivers everything; a third would mean that the whole-file
    // reply was not accepted.
    ASSERT_EQ(r.size(), 2u);
    // The first two cases do ask for a range and must cope with a whole file in reply. Without a
    // validator the second request must not carry a Range header at all.
    EXPECT_EQ(r[1].hasHeader("Range"), std::string(c.name) != "no validator");
    // The final position follows the version that was delivered: 150000 for the changed file, not
    // the 200000 of v1.
    EXPECT_EQ(e.positions.back(), c.expected.size());
    EXPECT_FALSE(e.Has(908));
    e.StopConnection();
    QFile::remove(Folder() + "pkg.zip");
  }
}

TEST_F(NetworkFaultTest, ThreeRetriesThenTheTargetStaysUntouched) {
  const QByteArray body = Payload(100000);
  FaultServer server;
  // A server fault on a retry counts as one more break.
  server.set("/pkg.zip", FaultRule::ranged(body, "\"e\"", "",
                                           {{Fault::Reset, 30000},
                                            {Fault::Status, 0, 0, 503},
                                            {Fault::Reset, 10},
                                            {Fault::Reset, 10}}));
  // Two faults stay within the three retries, so the third request completes this file.
  server.set("/ok.zip", FaultRule::ranged(body, "\"e\"", "",
                                          {{Fault::Reset, 30000}, {Fault::Status, 0, 0, 503}}));
  // An existing file shows whether a failed download replaces or damages what was there.
  Write(Folder() + "pkg.zip", "old");
  Engine e;
  Open(e);
  EXPECT_FALSE(e.Fetch(server.url("/pkg.zip"), Folder()));
  // The first request and three retries use up the four scripted faults: a break, status 503 and
  // two more breaks. A fifth request would have been served normally, so the count proves that the
  // engine gave up.
  EXPECT_EQ(server.requestsFor("/pkg.zip").size(), 4u);
  EXPECT_EQ(Read(Folder() + "pkg.zip"), "old");
  // The kind comes from the break that ended the fetch, even though one attempt in between got
  // status 503.
  EXPECT_EQ(e.LastFailure().Kind, TQVFailureKind::ConnectionBroken);
  EXPECT_TRUE(e.Has(976));  // the technical text stays in the reports
  EXPECT_TRUE(TempFiles().isEmpty());

  // The same engine goes on to the next file. Success after two more faults shows that the retries
  // used up by the failed fetch are not charged to this one.
  EXPECT_TRUE(e.Fetch(server.url("/ok.zip"), Folder()));
  EXPECT_EQ(server.requestsFor("/ok.zip").size(), 3u);
  EXPECT_EQ(Read(Folder() + "ok.zip"), body);
  e.StopConnection();
}

// --- stalls: time-outs and cancel ----------------------------------------------------------

// The three waits for a server that stops answering: the TLS handshake, the headers, the body.
struct Stall {
  const char* name;
  // Sets up the stall and returns the URL that runs into it, so it must be called before the
  // fetch. Each case uses one of the two servers and ignores the other.
  std::function<QString(FaultServer&, SilentPort&)> url;
};
const Stall kStalls[] = {
    {"TLS handshake",
     [](FaultServer&, SilentPort& p) {
       // The TCP connection succeeds here, so the client sends its first handshake message and
       // then waits for a reply that never comes.
       return QStringLiteral("https://127.0.0.1:%1/pkg.zip").arg(p.port());
     }},
    {"headers",
     [](FaultServer& s, SilentPort&) {
       s.set("/pkg.zip", FaultRule::stallBeforeHeaders(120));
       return s.url("/pkg.zip");
     }},
    {"body",
     [](FaultServer& s, SilentPort&) {
       s.set("/pkg.zip", FaultRule::stall(Payload(50000), 20000, 120));
       return s.url("/pkg.zip");
     }},
};

TEST_F(NetworkFaultTest, EveryStallEndsByItsTimeOut) {
  for (const Stall& stall : kStalls) {
    SCOPED_TRACE(stall.name);
    FaultServer server;
    SilentPort silent;
    const QString url = stall.url(server, silent);
    Write(Folder() + "pkg.zip", "old");
    Engine e;
    // Both limits are lowered because the three stalls occur in different phases of a request, and
    // the loop treats them alike.
    e.Settimeout(500);
    e.Setreceivetimeout(500);
    Open(e);
    EXPECT_FALSE(e.Fetch(url, Folder()));
    // The kind must be the time-out itself and not a general broken connection, because the user's
    // sentence is chosen from it.
    EXPECT_EQ(e.LastFailure().Kind, TQVFailureKind::TimedOut)
        << e.LastFailure().TechnicalText.toStdString();
    EXPECT_EQ(Read(Folder() + "pkg.zip"), "old");
    e.StopConnection();
    EXPECT_TRUE(TempFiles().isEmpty());
  }
}

// With the platform's own time-outs (30 s, 60 s) in force, only a working cancel ends these
// fetches before the test's own time limit; a cancel that is not honoured would end them as
// time-outs.
TEST_F(NetworkFaultTest, CancelEndsEveryWaitOnTheGuiThreadAndFromAnother) {
  for (const bool gui : {true, false}) {
    for (const Stall& stall : kStalls) {
      SCOPED_TRACE(std::string(stall.name) + (gui ? " (GUI thread)" : " (other thread)"));
      FaultServer server;
      SilentPort silent;
      const QString url = stall.url(server, silent);
      Engine e;
      Open(e);
      // Declared outside the branch so that it can be joined after the fetch; it stays empty in
      // the GUI case.
      std::thread stopper;
      if (gui) {
        // Reaches the engine only when the wait handles window events.
        QTimer::singleShot(300, [&e] { e.Cancel(); });
      } else {
        // Fetch blocks the test's thread, so the cancel has to come from a second one. The delay
        // gives the fetch time to reach its wait first.
        stopper = std::thread([&e] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          e.Cancel();
        });
      }
      EXPECT_FALSE(e.Fetch(url, Folder()));
      // The join must come before `e` goes out of scope, since the thread holds a reference to it.
      // Destroying a thread that is still joinable would also end the whole program.
      if (stopper.joinable()) stopper.join();
      EXPECT_EQ(e.LastFailure().Kind, TQVFailureKind::Cancelled)
          << e.LastFailure().TechnicalText.toStdString();
      EXPECT_FALSE(QFile::exists(Folder() + "pkg.zip"));
      e.StopConnection();
      EXPECT_TRUE(TempFiles().isEmpty());
    }
  }
}

// --- plain words ---------------------------------------------------------------------------

TEST_F(NetworkFaultTest, EachFailureGetsItsSentence) {
  // Each certificate fault gets an nginx of its own, because the certificate is fixed when the
  // server is built. This first one has a good certificate and asks for an account, so it serves
  // the password, missing-file and https proxy cases.
  NginxServer::Options auth;
  auth.ca = &ca;
  auth.basicUser = "reader";
  auth.basicPassword = "right";
  NginxServer nginx(auth);
  nginx.writeFile("rel/core.zip", "core");
  FaultServer faults;
  faults.set("/fault.zip", FaultRule::body("oops", 503));
  TinyProxy::Options po;
  po.user = "proxyuser";
  po.password = "proxy-secret";
  // The engine is never given the proxy's account. The plain http case aims at a URL that answers
  // 503, so reporting ProxyAccount shows that the proxy's refusal was recognised before that
  // answer could count.
  TinyProxy proxy(po);
  NginxServer::Options expiredOptions;
  expiredOptions.ca = &ca;
  expiredOptions.certificate = TestCa::Kind::Expired;
  NginxServer expired(expiredOptions);
  NginxServer::Options wrongOptions;
  wrongOptions.ca = &ca;
  wrongOptions.certificate = TestCa::Kind::WrongName;
  NginxServer wrongName(wrongOptions);
  // A second authority that is absent from the engine's bundle: the certificate it issues has no
  // other fault, which leaves trust as the sole reason to refuse.
  TestCa stranger(QStringLiteral("Someone Else's CA"));
  NginxServer::Options untrustedOptions;
  untrustedOptions.ca = &stranger;
  NginxServer untrusted(untrustedOptions);
  const int closed = ClosedPort();

  struct Case {
    const char* name;
    // Applied to a new engine before Open, so that account and proxy are in place when the
    // connection starts.
    std::function<void(Engine&)> setup;
    QString url;
    TQVFailureKind kind;
    QString sentence;  // a part of the sentence the user reads
  } cases[] = {
      {"wrong password", [&](Engine& e) { e.SetUserID("reader"), e.SetPassword("wrong"); },
       nginx.url("/rel/core.zip"), TQVFailureKind::WrongAccount,
       "the server refused the account name or password"},
      {"release missing", [&](Engine& e) { e.SetUserID("reader"), e.SetPassword("right"); },
       nginx.url("/rel/absent.zip"), TQVFailureKind::ReleaseMissing,
       "the release is missing on the server (absent.zip was not found)"},
      {"server fault", [](Engine&) {}, faults.url("/fault.zip"), TQVFailureKind::ServerFault,
       "the server had a fault (status 503)"},
      {"connection refused", [](Engine&) {},
       QStringLiteral("http://127.0.0.1:%1/a.zip").arg(closed), TQVFailureKind::ConnectionRefused,
       QStringLiteral("the server 127.0.0.1:%1 refused the connection").arg(closed)},
      {"proxy account", [&](Engine& e) { e.SetProxy(proxy.address()); }, faults.url("/fault.zip"),
       TQVFailureKind::ProxyAccount, "the proxy server needs an account name and password"},
      {"proxy account for https", [&](Engine& e) { e.SetProxy(proxy.address()); },
       nginx.url("/rel/core.zip"), TQVFailureKind::ProxyAccount,
       "the proxy server needs an account name and password"},
      {"expired certificate", [](Engine&) {}, expired.url("/a.zip"),
       TQVFailureKind::CertificateExpired, "has expired or is not valid yet"},
      {"certificate for another host", [](Engine&) {}, wrongName.url("/a.zip"),
       TQVFailureKind::CertificateWrongHost, "was made for another server"},
      {"untrusted certificate", [](Engine&) {}, untrusted.url("/a.zip"),
       TQVFailureKind::CertificateUntrusted, "is not trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    c.setup(e);
    Open(e);
    EXPECT_FALSE(e.Fetch(c.url, Folder()));
    EXPECT_EQ(e.LastFailure().Kind, c.kind)
        << e.LastFailure().TechnicalText.toStdString() << " " << e.LastFailure().TechnicalCode;
    const QString text = QVFailureText(e.LastFailure());
    // A part is compared, since the full sentence may hold more around it, such as the host or the
    // file.
    EXPECT_TRUE(text.contains(c.sentence)) << text.toStdString();
    // The technical side stays in the reports: the HTTP status or the platform's message.
    EXPECT_TRUE(e.Has(916) || e.Has(976));
    e.StopConnection();
  }
}

TEST_F(NetworkFaultTest, ScratchFolderFailuresNameTheFolderNotAFile) {
  FaultServer server;
  server.set("/a.zip", FaultRule::body("abc"));
  Engine e;
  // Needed for the folder set on the next line to be the one in use.
  e.SetUseWinTempDir(false);
  // The parent is missing too, so creating a single folder level would not be enough to make this
  // path usable.
  e.SetTempDirectory(work.filePath("absent/deeper"));
  Open(e);
  try {
    // This failure is expected as an exception, not as a false result; a normal return reaches
    // ADD_FAILURE.
    e.Fetch(server.url("/a.zip"), Folder());
    ADD_FAILURE() << "no error raised";
  } catch (const EQVInOutError& error) {
    const QString text = QString::fromStdString(error.what());
    EXPECT_TRUE(text.contains(work.filePath("absent/deeper"))) << text.toStdString();
    // WUPD starts the names of the temporary files that TempFiles looks for. The user never chose
    // such a name, so the message has to speak of the folder instead.
    EXPECT_FALSE(text.contains("WUPD")) << text.toStdString();
  }
  // The failure record must be filled in even when the error leaves Fetch as an exception.
  EXPECT_EQ(e.LastFailure().Kind, TQVFailureKind::FolderNotWritable);
  e.StopConnection();
}

// --- credentials ---------------------------------------------------------------------------

TEST_F(NetworkFaultTest, TheAccountPartOfAUrlReachesNoOutput) {
  FaultServer server;
  server.set("/missing.zip", FaultRule::body("no", 404));
  const int closed = ClosedPort();
  Engine e;
  // Logging is switched on so that the log file is among the outputs searched below.
  e.SetLogging(true);
  const QString log = work.filePath("engine.log");
  e.SetLogFileName(log);
  Open(e);
  const QString account = "someone:s3cr3t-pw@";
  QString url = server.url("/missing.zip");
  url.insert(url.indexOf("://") + 3, account);
  EXPECT_FALSE(e.Fetch(url, Folder()));
  EXPECT_FALSE(
      e.Fetch(QStringLiteral("http://%1127.0.0.1:%2/x.zip").arg(account).arg(closed), Folder()));
  e.StopConnection();

  QStringList outputs = e.statusTexts;
  for (const auto& r : e.reports) outputs << r.message;
  outputs << QString::fromLocal8Bit(Read(log)) << QVFailureText(e.LastFailure())
          << e.LastFailure().TechnicalText;
  // Three entries are added whatever happens: the log and two failure texts. More than four
  // therefore means that at least two status texts or reports were captured, and the search below
  // is not run on nearly nothing.
  ASSERT_GT(outputs.size(), 4);
  for (const QString& text : outputs) {
    EXPECT_FALSE(text.contains("s3cr3t")) << text.toStdString();
    EXPECT_FALSE(text.contains("someone")) << text.toStdString();
  }
  // The path must still appear, which shows that the URL was reported without its account part and
  // not simply left out.
  EXPECT_TRUE(outputs.join('\n').contains("/missing.zip"));
}

}  // namespace

// --- the publisher's tool -------------------------------------------------------------------

TEST_F(NetworkFaultTest, PublisherToolSendsThePasswordOnlyWithAnAccountAndSaysWhatFailed) {
  FaultServer server;
  server.set("/rel/QVUpdate8.inf",
             FaultRule::body("[update]\ndate=01/06/2099\nnewbuild=8.0.0.2\n[files]\ncount=0\n"));
  server.set("/rel/pkg.zip", FaultRule::body("package"));
  const QString tool = qEnvironmentVariable("QV_QVPUBLISH");
  // The path of the tool comes from the environment; without it the test fails instead of being
  // skipped.
  ASSERT_FALSE(tool.isEmpty());
  fixture::RunOptions options;
  // The password is present in every run below, including those without --user, so a missing
  // Authorization header shows that a password alone is not sent.
  options.environment = {{"QVPUBLISH_PASSWORD", "pub-secret"}, {"TMPDIR", work.path()}};

  // No --user: no credentials to anyone.
  auto plain = fixture::run(tool, {"check", server.url("/rel/QVUpdate8.inf"), "--build", "8.0.0.1"},
                            options);
  EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
  // With --user the account goes with the password.
  fixture::run(
      tool,
      {"check", server.url("/rel/QVUpdate8.inf"), "--build", "8.0.0.1", "--user", "publisher"},
      options);
  // The server has recorded both runs in order: entries 0 and 1 belong to the run without --user,
  // 2 and 3 to the run with it.
  const auto requests = server.requestsFor("/rel/QVUpdate8.inf");
  // Each check reads the control file twice (the check, then the strict reading).
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i : {0, 1}) EXPECT_FALSE(requests[i].hasHeader("Authorization"));
  for (size_t i : {2, 3})
    EXPECT_EQ(requests[i].header("Authorization"),
              "Basic " + QByteArray("publisher:pub-secret").toBase64());

  // A failed check exits 1 with the window's words; an account in the URL shows nowhere.
  QString missing = server.url("/rel/absent.inf");
  missing.insert(missing.indexOf("://") + 3, "someone:s3cr3t@");
  auto failed = fixture::run(tool, {"check", missing, "--build", "8.0.0.1"}, options);
  EXPECT_EQ(failed.exitCode, 1);
  const QString failedOutput = QString::fromLocal8Bit(failed.out + failed.err);
  EXPECT_TRUE(failedOutput.contains("failed to connect: the release is missing on the server"))
      << failedOutput.toStdString();
  // Standard output and error output were joined above, so a leak through either one is found.
  EXPECT_FALSE(failedOutput.contains("s3cr3t")) << failedOutput.toStdString();
  EXPECT_FALSE(failedOutput.contains("someone")) << failedOutput.toStdString();

  auto refused =
      fixture::run(tool,
                   {"check", QStringLiteral("http://127.0.0.1:%1/x.inf").arg(ClosedPort()),
                    "--build", "8.0.0.1"},
                   options);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(QString::fromLocal8Bit(refused.err).contains("refused the connection"))
      << refused.err.toStdString();

  // fetch makes a destination folder that is not there yet.
  const QString destination = target.filePath("new/deeper");
  auto fetched = fixture::run(tool, {"fetch", server.url("/rel/pkg.zip"), destination}, options);
  EXPECT_EQ(fetched.exitCode, 0) << fetched.err.toStdString();
  // The file takes its name from the last part of the URL, inside the folder that was just made.
  EXPECT_EQ(Read(destination + "/pkg.zip"), "package");
  // The server has no rule for this path; the tool must report it in the same words as a missing
  // release and exit with 1, although the folder now exists.
  auto absent = fixture::run(tool, {"fetch", server.url("/rel/none.zip"), destination}, options);
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_TRUE(
      QString::fromLocal8Bit(absent.err).contains("download problem: the release is missing"))
      << absent.err.toStdString();
}
