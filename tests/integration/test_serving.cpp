// Serving many installations, against real servers on 127.0.0.1: every download has its bound,
// slow servers end without retries, a 416 starts the file over, packages go without no-cache
// headers, unchanged checks get 304 and verify the kept copy again, a busy server's
// Retry-After is kept, mirrors serve when the first server cannot, and a dead proxy is named.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <future>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/QVSchedule.h"
#include "engine/QVTransport.h"
#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"
#include "fixtures/servers.h"
#include "platform/signature.h"

using qvtest::FaultRule;
using qvtest::FaultServer;
using qvtest::NginxServer;
using qvtest::RecordedRequest;
using qvtest::TestCa;
using Fault = qvtest::FaultRule::Fault;

namespace {

const bool kCleanEnvironment = [] {
  fixture::clearProxyEnvironment();
  return true;
}();

class Engine : public qvtest::TRecordingEngine<> {
 public:
  std::vector<int> positions;

  Engine() {
    SetUpdateUpdate(wuuSilent);
    SetOnFileProgress([this](TObject*, const QString&, int pos, int) { positions.push_back(pos); });
    SetRetryPause(50);
  }
  bool Fetch(const QString& url, const QString& folder) {
    return URLGetFile(HintConnect(), url, folder, false);
  }
  // A package of the release as the download loop fetches it.
  bool FetchPackage(const QString& url, qint64 fileSize, const QString& sha256,
                    const QString& folder) {
    TFileDescription* d = FileList()->Add();
    d->SetURL(url);
    d->SetFileSize(static_cast<int>(fileSize));
    d->SetSHA256(sha256);
    return FetchEntry(*d, 1, folder);
  }
  int ControlFile() { return GetControlFile(); }
  int Files() { return GetFileDetails(); }
  int Updates() { return GetFileUpdates(); }
  int MaxPosition() const {
    return positions.empty() ? 0 : *std::max_element(positions.begin(), positions.end());
  }
};

QByteArray Payload(int size, int seed = 7) {
  QByteArray b(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return b;
}

QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A port on which nothing listens.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "no port on the loopback interface could be had";
    close(fd);
    return 0;
  }
  close(fd);
  return ntohs(a.sin_port);
}

// A signed release in a folder: control file, signature, and the packages it lists.
struct Release {
  platform::SecretKey key = platform::generateKey();
  QString KeyLine() const { return platform::publicKeyLine(key.publicKey()); }
  QByteArray control;
  QByteArray signature;

  // `packages`: name and bytes, listed with their size and SHA-256 under base.
  void Make(const QString& base, const QList<QPair<QString, QByteArray>>& packages,
            const QString& build = "8.0.0.2", qint64 timestamp = 0) {
    control = "[update]\nnewbuild=" + build.toUtf8() +
              "\n[files]\ncount=" + QByteArray::number(packages.size()) + "\n";
    int n = 0;
    for (const auto& [name, bytes] : packages) {
      control += "[file" + QByteArray::number(++n) + "]\nurl=" + (base + name).toUtf8() +
                 "\nfilesize=" + QByteArray::number(bytes.size()) +
                 "\nsha256=" + platform::sha256Hex(bytes).toUtf8() + "\n";
    }
    const qint64 t = timestamp ? timestamp : QDateTime::currentSecsSinceEpoch();
    const platform::Signature sig = platform::sign(
        control, key, "timestamp:" + QByteArray::number(t) + "\tfile:QVUpdate8.inf", "test");
    signature = platform::signatureFile(sig);
  }
};

class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_serving";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    ASSERT_TRUE(work.isValid() && target.isValid());
    qputenv("TMPDIR", work.path().toLocal8Bit());
    qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());
    qputenv("HOME", work.path().toLocal8Bit());
  }
  QString Folder() const { return target.path() + "/"; }
  QString State() const { return work.path() + "/state"; }
  QStringList TempFiles() const {
    return QDir(work.path()).entryList({"WUPD*"}, QDir::Files | QDir::Hidden);
  }
  void Open(Engine& e, const QString& url = "https://127.0.0.1/") {
    e.SetURL(url);
    ASSERT_EQ(e.StartConnection(), 0);
  }

  TestCa ca;
  QTemporaryDir work;
  QTemporaryDir target;
};

// --- bounds ----------------------------------------------------------------------------------

TEST_F(ServingTest, EveryDownloadStopsAtItsBoundAndLeavesNothing) {
  const Release release = [] {
    Release r;
    r.Make("x", {});
    return r;
  }();
  struct Case {
    const char* name;
    QString path;  // what is fetched: the control file, its signature or a package
    FaultRule rule;
    qint64 bound;
    QString named;   // the file the refusal names
    bool announced;  // refused on its Content-Length, before any byte
  } cases[] = {
      {"endless signature", "/QVUpdate8.inf.minisig", FaultRule::endless(), kQVMaxSignatureBytes,
       "QVUpdate8.inf.minisig", false},
      {"endless control file", "/QVUpdate8.inf", FaultRule::endless(), kQVMaxControlFileBytes,
       "QVUpdate8.inf", false},
      {"control file with a length of 10 TB", "/QVUpdate8.inf",
       FaultRule::endless(qint64{10} << 40), kQVMaxControlFileBytes, "QVUpdate8.inf", true},
      {"package longer than its size, no length", "/core.zip",
       FaultRule::noContentLength(Payload(300000)), 100000, "core.zip", false},
      {"package that announces more than its size", "/core.zip", FaultRule::body(Payload(300000)),
       100000, "core.zip", true},
      {"package of 10 TB", "/core.zip", FaultRule::endless(qint64{10} << 40), 100000, "core.zip",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    server.set("/QVUpdate8.inf", FaultRule::body(release.control));
    server.set("/QVUpdate8.inf.minisig", FaultRule::body(release.signature));
    server.set(c.path, c.rule);
    Engine e;
    e.SetTrustedKeys({release.KeyLine()});
    Open(e, server.url("/QVUpdate8.inf"));
    if (c.path == "/core.zip") {
      EXPECT_FALSE(e.FetchPackage(server.url("/core.zip"), c.bound, QString(), Folder()));
      EXPECT_FALSE(QFile::exists(Folder() + "core.zip"));
    } else {
      EXPECT_NE(e.ControlFile(), 0);
    }
    // A signature that cannot be had refuses the release; the refusal keeps the bound.
    EXPECT_EQ(e.LastFailure().Kind, c.path.endsWith(".minisig") ? TQVFailureKind::ReleaseRefused
                                                                : TQVFailureKind::TooLarge)
        << e.LastFailure().TechnicalText.toStdString();
    EXPECT_EQ(e.LastFailure().Bound, c.bound);
    const QString sentence = QVFailureText(e.LastFailure());
    EXPECT_TRUE(sentence.contains(c.named)) << sentence.toStdString();
    EXPECT_TRUE(sentence.contains(QVByteBoundText(c.bound))) << sentence.toStdString();
    ASSERT_TRUE(e.Has(1010));
    EXPECT_TRUE(e.Find(1010)->text.contains(c.named));
    // At most the bound was taken in, none of it before the body when the length said so.
    EXPECT_LE(e.MaxPosition(), c.bound);
    if (c.announced) {
      EXPECT_EQ(e.MaxPosition(), 0);
    }
    e.StopConnection();
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(' ').toStdString();
  }
}

// --- slow servers ----------------------------------------------------------------------------

TEST_F(ServingTest, ATimeOutEndsTheFetchAtOnceAndOnlyABreakAfterProgressIsRetried) {
  const QByteArray body = Payload(60000);
  struct Case {
    const char* name;
    FaultRule rule;
    bool ok;
    size_t requests;
    TQVFailureKind kind;
  } cases[] = {
      // One byte each 300 ms keeps the 1 s receive time-out at bay, but not the 1 KiB/s limit.
      {"drip", FaultRule::drip(body, 1, 300), false, 1, TQVFailureKind::TimedOut},
      {"stall after the headers", FaultRule::stall(body, 0, 60), false, 1,
       TQVFailureKind::TimedOut},
      {"stall in the body", FaultRule::stall(body, 20000, 60), false, 1, TQVFailureKind::TimedOut},
      {"reset before any byte", FaultRule::ranged(body, "\"e\"", "", {{Fault::Reset, 0}}), false, 1,
       TQVFailureKind::ConnectionBroken},
      {"reset after progress", FaultRule::ranged(body, "\"e\"", "", {{Fault::Reset, 20000}}), true,
       2, TQVFailureKind::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    server.set("/pkg.zip", c.rule);
    Engine e;
    e.Setreceivetimeout(1000);
    e.SetLowSpeedLimit(1024, 2000);
    Open(e);
    EXPECT_EQ(e.Fetch(server.url("/pkg.zip"), Folder()), c.ok);
    EXPECT_EQ(server.requestsFor("/pkg.zip").size(), c.requests);
    EXPECT_EQ(e.Count(1011), static_cast<int>(c.requests) - 1);
    if (!c.ok) {
      EXPECT_EQ(e.LastFailure().Kind, c.kind) << e.LastFailure().TechnicalText.toStdString();
    } else {
      EXPECT_EQ(Read(Folder() + "pkg.zip"), body);
      EXPECT_EQ(e.Find(1011)->message, "retrying (1 of 3)");
    }
    e.StopConnection();
    EXPECT_TRUE(TempFiles().isEmpty());
    QFile::remove(Folder() + "pkg.zip");
  }
}

// The one case with the platform's own limits (60 s without a byte, 1 KiB/s over 60 s): a drip
// of a byte every 5 s and a stall after the headers, side by side.
TEST_F(ServingTest, WithDefaultSettingsADripAndAStallFailWithin100Seconds) {
  FaultServer server;
  server.set("/drip.zip", FaultRule::drip(Payload(1000), 1, 5000));
  server.set("/stall.zip", FaultRule::stall(Payload(1000), 0, 300));
  auto fetch = [this, &server](const QString& path) {
    return std::async(std::launch::async, [this, &server, path] {
      Engine e;
      e.SetURL("https://127.0.0.1/");
      if (e.StartConnection() != 0) return TQVFailureKind::Other;
      e.Fetch(server.url(path), Folder());
      e.StopConnection();
      return e.LastFailure().Kind;
    });
  };
  auto drip = fetch("/drip.zip");
  auto stall = fetch("/stall.zip");
  ASSERT_EQ(drip.wait_for(std::chrono::seconds(100)), std::future_status::ready);
  ASSERT_EQ(stall.wait_for(std::chrono::seconds(100)), std::future_status::ready);
  EXPECT_EQ(drip.get(), TQVFailureKind::TimedOut);
  EXPECT_EQ(stall.get(), TQVFailureKind::TimedOut);
  EXPECT_EQ(server.requestsFor("/drip.zip").size(), 1u);
  EXPECT_EQ(server.requestsFor("/stall.zip").size(), 1u);
}

TEST_F(ServingTest, A416StartsTheFileOverOnceAndTheFetchSucceeds) {
  const QByteArray body = Payload(120000);
  FaultServer server;
  server.set("/pkg.zip",
             FaultRule::ranged(body, "\"e\"", "", {{Fault::Reset, 50000}}).refusingRanges());
  Engine e;
  Open(e);
  ASSERT_TRUE(e.Fetch(server.url("/pkg.zip"), Folder()));
  EXPECT_EQ(Read(Folder() + "pkg.zip"), body);
  const auto r = server.requestsFor("/pkg.zip");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[1].hasHeader("Range"));
  EXPECT_FALSE(r[2].hasHeader("Range"));  // from the first byte
  e.StopConnection();
  EXPECT_TRUE(TempFiles().isEmpty());
}

// --- caches ----------------------------------------------------------------------------------

TEST_F(ServingTest, PackagesGoWithoutNoCacheHeadersAndTheControlFileWithThem) {
  const QByteArray zip = Payload(5000);
  FaultServer server;
  server.set("/QVUpdate8.inf", FaultRule::body("[update]\nnewbuild=8.0.0.2\n"));
  server.set("/core.zip", FaultRule::body(zip));
  Engine e;
  Open(e, server.url("/QVUpdate8.inf"));
  ASSERT_EQ(e.ControlFile(), 0);
  ASSERT_TRUE(
      e.FetchPackage(server.url("/core.zip"), zip.size(), platform::sha256Hex(zip), Folder()));
  e.StopConnection();
  const RecordedRequest control = server.requestsFor("/QVUpdate8.inf").at(0);
  EXPECT_EQ(control.header("Cache-Control"), "no-cache");
  EXPECT_EQ(control.header("Pragma"), "no-cache");
  const RecordedRequest package = server.requestsFor("/core.zip").at(0);
  EXPECT_FALSE(package.hasHeader("Cache-Control"));
  EXPECT_FALSE(package.hasHeader("Pragma"));
}

// The validators that a server gives are what the next request sends; a 304 puts the kept copy
// in place, where it is checked like a download; without validators the request stays plain.
TEST_F(ServingTest, ConditionalRequestsSendTheValidatorsTheServerGave) {
  const QString old = "Tue, 01 Dec 2026 10:00:00 GMT";
  struct Case {
    const char* name;
    QString etag, lastModified;
    const char* sent;  // the header of the second request; null: none
  } cases[] = {
      {"etag and date", "\"c1\"", old, "If-None-Match"},
      {"date only", "", old, "If-Modified-Since"},
      {"no validators", "", "", nullptr},
  };
  const QByteArray control = "[update]\nnewbuild=8.0.0.2\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(State()).removeRecursively();
    FaultServer server;
    server.set("/QVUpdate8.inf", FaultRule::conditional(control, c.etag, c.lastModified));
    for (int check = 0; check < 2; ++check) {
      Engine e;
      e.SetReleaseStateFolder(State());
      Open(e, server.url("/QVUpdate8.inf"));
      ASSERT_EQ(e.ControlFile(), 0);
      EXPECT_EQ(Read(e.ControlFileName()), control);
      EXPECT_EQ(e.Has(1012), check == 1 && c.sent != nullptr);
      e.StopConnection();
    }
    const auto r = server.requestsFor("/QVUpdate8.inf");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[0].hasHeader("If-None-Match") || r[0].hasHeader("If-Modified-Since"));
    if (c.sent) {
      EXPECT_TRUE(r[1].hasHeader(c.sent));
    } else {
      EXPECT_FALSE(r[1].hasHeader("If-None-Match") || r[1].hasHeader("If-Modified-Since"));
    }
  }
}

// nginx, as it serves a release: the second of two checks of an unchanged release gets 304 for
// the control file and the signature, under 1 KB each; the kept copies are verified again, so
// a kept copy changed meanwhile is refused.
TEST_F(ServingTest, AnUnchangedCheckGets304FromNginxAndTheKeptCopyIsVerifiedAgain) {
  NginxServer::Options o;
  o.ca = &ca;
  NginxServer nginx(o);
  Release release;
  release.Make(nginx.url("/downloads/version8/"), {{"core.zip", Payload(3000)}});
  nginx.writeFile("downloads/version8/QVUpdate8.inf", release.control);
  nginx.writeFile("downloads/version8/QVUpdate8.inf.minisig", release.signature);
  // Files changed in the second they are served make no validators; these are older.
  for (const char* f : {"QVUpdate8.inf", "QVUpdate8.inf.minisig"}) {
    QFile file(nginx.docRoot() + "/downloads/version8/" + f);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                 QFileDevice::FileModificationTime));
  }
  auto check = [&](Engine& e) {
    e.SetTrustedKeys({release.KeyLine()});
    e.SetReleaseStateFolder(State());
    e.SetLocalOverallBuild("8.0.0.1");
    e.SetURL(nginx.url("/downloads/version8/QVUpdate8.inf"));
    return e.NewVersionAvailable(false);
  };
  Engine first;
  ASSERT_GE(check(first), 0);
  EXPECT_TRUE(first.Has(981));
  Engine second;
  ASSERT_GE(check(second), 0);
  EXPECT_EQ(second.Count(1012), 2);
  EXPECT_TRUE(second.Has(981));  // verified again

  // Of the control file and its signature (the checks also look for a next root and a second
  // signature, which the server does not have).
  auto releaseFiles = [&nginx](size_t atLeast) {
    std::vector<qvtest::AccessLogEntry> out;
    for (int i = 0; i < 100 && out.size() < atLeast; ++i) {
      out.clear();
      for (const auto& entry : nginx.accessLog())
        if (entry.uri.endsWith("/QVUpdate8.inf") || entry.uri.endsWith("/QVUpdate8.inf.minisig"))
          out.push_back(entry);
      if (out.size() < atLeast) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return out;
  };
  const auto log = releaseFiles(4);
  ASSERT_EQ(log.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(log[i].uri.toStdString());
    EXPECT_EQ(log[i].status, i < 2 ? 200 : 304);
    if (i >= 2) {
      EXPECT_LT(log[i].bytesSent, 1024);
    }
  }

  // A kept copy that was changed meanwhile is no release of this key: it is refused, and the
  // release is asked for whole once more.
  QFile kept(State() + "/kept/QVUpdate8.inf");
  ASSERT_TRUE(kept.open(QIODevice::Append));
  kept.write("[action]\nrunafter=/bin/false\n");
  kept.close();
  Engine third;
  EXPECT_GE(check(third), 0);
  EXPECT_TRUE(third.Has(1012));
  EXPECT_TRUE(third.Has(980));
  std::vector<int> statuses;
  for (const auto& entry : releaseFiles(8)) statuses.push_back(entry.status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 304, 304, 304, 304, 200, 200}));
  EXPECT_EQ(Read(State() + "/kept/QVUpdate8.inf"), release.control);
}

// --- back-off --------------------------------------------------------------------------------

TEST_F(ServingTest, ABusyServersRetryAfterIsKeptForTheScheduledChecks) {
  FaultServer server;
  const QString date = QDateTime::currentDateTimeUtc().addSecs(7200).toString(Qt::RFC2822Date);
  struct Case {
    const char* name;
    int status;
    QString retryAfter;
    qint64 wait;  // about
  } cases[] = {
      {"503 with seconds", 503, "3600", 3600},
      {"429 with a date", 429, date, 7200},
      {"503 asking for a week", 503, "604800", kQVMaxRetryAfterSecs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(State()).removeRecursively();
    server.set("/QVUpdate8.inf",
               FaultRule::body("busy", c.status, {{"Retry-After", c.retryAfter}}));
    Engine e;
    e.SetReleaseStateFolder(State());
    Open(e, server.url("/QVUpdate8.inf"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(e.ControlFile(), 4);
    e.StopConnection();
    EXPECT_EQ(e.LastFailure().Kind, TQVFailureKind::ServerBusy);
    EXPECT_NEAR(static_cast<double>(e.LastFailure().RetryAt - now), static_cast<double>(c.wait), 5);
    EXPECT_NEAR(static_cast<double>(QVReadSchedule(State()).NotBefore),
                static_cast<double>(e.LastFailure().RetryAt), 1);
    EXPECT_FALSE(QVScheduledCheckAllowed(State(), now + 60));
  }
}

// --- mirrors ---------------------------------------------------------------------------------

// The first server refuses connections; the first mirror serves the control file and a damaged
// package, the second mirror the package as released. The run succeeds and names its mirror.
TEST_F(ServingTest, MirrorsServeWhenTheFirstServerCannot) {
  const QByteArray zip = Payload(8000);
  const QString primary = QString("https://127.0.0.1:%1/downloads/version8/").arg(ClosedPort());
  Release release;
  release.Make(primary, {{"core.zip", zip}});
  FaultServer mirror1(&ca), mirror2(&ca);
  for (FaultServer* m : {&mirror1, &mirror2}) {
    m->set("/v8/QVUpdate8.inf", FaultRule::body(release.control));
    m->set("/v8/QVUpdate8.inf.minisig", FaultRule::body(release.signature));
  }
  mirror1.set("/v8/core.zip", FaultRule::body(Payload(8000, 99)));
  mirror2.set("/v8/core.zip", FaultRule::body(zip));

  Engine e;
  e.SetTrustedKeys({release.KeyLine()});
  e.SetMirrors({mirror1.url("/v8/"), mirror2.url("/v8")});
  e.SetUseWinTempDir(true);
  Open(e, primary + "QVUpdate8.inf");
  ASSERT_EQ(e.ControlFile(), 0);
  EXPECT_EQ(e.ServedByMirror(), mirror1.url("/v8/"));
  ASSERT_EQ(e.Files(), 1);
  EXPECT_EQ(e.Updates(), 0);
  e.StopConnection();
  EXPECT_EQ(Read(e.WinTempDir() + "core.zip"), zip);
  ASSERT_TRUE(e.Has(1015));
  EXPECT_TRUE(e.Find(1015)->text.contains(mirror1.origin()));
  EXPECT_EQ(mirror1.requestsFor("/v8/core.zip").size(), 1u);
  EXPECT_EQ(mirror2.requestsFor("/v8/core.zip").size(), 1u);
  EXPECT_TRUE(mirror2.requestsFor("/v8/QVUpdate8.inf").empty());
}

// --- proxies and accounts --------------------------------------------------------------------

TEST_F(ServingTest, ADeadProxyIsNamedAndAPasswordWithAnAtSignShowsNowhere) {
  const int dead = ClosedPort();
  {
    Engine e;
    e.SetProxy(QString("127.0.0.1:%1").arg(dead));
    Open(e);
    EXPECT_FALSE(e.Fetch("http://127.0.0.1:9/QVUpdate8.inf", Folder()));
    EXPECT_EQ(e.LastFailure().Kind, TQVFailureKind::ProxyUnreachable);
    const QString sentence = QVFailureText(e.LastFailure());
    EXPECT_TRUE(sentence.contains(QString("127.0.0.1:%1").arg(dead))) << sentence.toStdString();
    e.StopConnection();
  }
  {
    Engine e;
    QString all;
    e.SetOnStatus([&all](TObject*, const QString& t, int, int) { all += t + "\n"; });
    Open(e);
    const QString url = QString("https://reader:p@ss@127.0.0.1:%1/QVUpdate8.inf").arg(dead);
    EXPECT_FALSE(e.Fetch(url, Folder()));
    all += e.AllText() + QVFailureText(e.LastFailure()) + e.LastFailure().TechnicalText;
    EXPECT_FALSE(all.contains("p@ss")) << all.toStdString();
    EXPECT_FALSE(all.contains("ss@")) << all.toStdString();
    EXPECT_FALSE(all.contains("reader")) << all.toStdString();
    e.StopConnection();
  }
}

// --- a release as qvpublish makes it, behind an edge cache ------------------------------------

// qvpublish names the package by its content and writes the origin's nginx configuration; an
// edge cache (nginx's proxy cache, as the configuration suggests) in front of the origin serves
// 20 installations: the origin sends the package once, and the unchanged checks end in 304s.
TEST_F(ServingTest, TwentyInstallationsThroughAnEdgeCacheFetchEachPackageOnceFromTheOrigin) {
  const QString pub = work.filePath("release.pub"), sec = work.filePath("release.key");
  fixture::runOk(QV_QVPUBLISH_PATH, {"keygen", pub, sec});
  const QString stage = work.filePath("stage");
  QDir().mkpath(stage);
  fixture::writeFile(stage + "/Quorvane8.exe", Payload(200000, 3));
  fixture::writeFile(stage + "/words.dat", "new words");

  // The configuration depends on the release's folder only, so the origin can start with it
  // before the edge's address (which the control file names) is known.
  const QString confRelease = work.filePath("conf-release");
  fixture::runOk(QV_QVPUBLISH_PATH,
                 {"release", stage, confRelease, "--build", "8.0.0.2", "--base-url",
                  "https://edge.invalid/downloads/version8/", "--key", sec});
  NginxServer::Options originOptions;
  originOptions.tls = false;
  originOptions.extraConfig = "include " + confRelease + "/nginx-release.conf;";
  NginxServer origin(originOptions);
  // The edge as the configuration's comment suggests, honouring the origin's Cache-Control.
  NginxServer::Options edgeOptions;
  edgeOptions.ca = &ca;
  edgeOptions.httpConfig = "  proxy_cache_path " + work.filePath("edge-cache") +
                           " keys_zone=qv:1m max_size=100m inactive=1d;\n";
  const QString proxy = QString(
                            "proxy_pass http://127.0.0.1:%1; proxy_cache qv; "
                            "proxy_cache_revalidate on; proxy_cache_lock on;")
                            .arg(origin.port());
  edgeOptions.extraConfig = "location / { " + proxy + " }\n" +
                            "location ~ \"^/downloads/version8/QVUpdate8\\.\" { " + proxy +
                            " proxy_ignore_headers Cache-Control; proxy_cache_valid 200 1s; }";
  NginxServer edge(edgeOptions);
  const QString base = edge.url("/downloads/version8/");
  const QString release = work.filePath("release");
  const auto made = fixture::runOk(
      QV_QVPUBLISH_PATH,
      {"release", stage, release, "--build", "8.0.0.2", "--base-url", base, "--key", sec});
  const QStringList zips = QString::fromUtf8(made.out).split('\n').filter(".zip");
  ASSERT_EQ(zips.size(), 1) << made.out.constData();
  const QString packageName = QFileInfo(zips[0]).fileName();
  const QString hash = platform::sha256HexOfFile(zips[0]).value_or("none");
  EXPECT_EQ(packageName, "quorvane8-core-" + hash.left(16) + ".zip");
  const QByteArray conf = fixture::readFile(release + "/nginx-release.conf");
  EXPECT_EQ(conf, fixture::readFile(confRelease + "/nginx-release.conf"));
  EXPECT_TRUE(conf.contains("public, max-age=31536000, immutable")) << conf.constData();
  EXPECT_TRUE(conf.contains("QVUpdate8") && conf.contains("\"no-cache\"")) << conf.constData();
  for (const QString& f :
       {QString("QVUpdate8.inf"), QString("QVUpdate8.inf.minisig"), packageName}) {
    origin.writeFile("downloads/version8/" + f, fixture::readFile(release + "/" + f));
    // Files changed in the second they are served make no validators; these are older.
    QFile file(origin.docRoot() + "/downloads/version8/" + f);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                 QFileDevice::FileModificationTime));
  }

  // With --plain-names the package keeps its plain name, and caches must ask again for it.
  const QString plain = work.filePath("plain-release");
  const auto plainMade = fixture::runOk(
      QV_QVPUBLISH_PATH,
      {"release", stage, plain, "--build", "8.0.0.2", "--base-url", base, "--plain-names"});
  EXPECT_TRUE(QFile::exists(plain + "/quorvane8-core.zip")) << plainMade.out.constData();
  EXPECT_FALSE(fixture::readFile(plain + "/nginx-release.conf").contains("immutable"));

  const QString key = QString::fromUtf8(fixture::readFile(pub)).split('\n').value(1).trimmed();
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 20; ++n) {
      SCOPED_TRACE(QString("round %1, installation %2").arg(round).arg(n).toStdString());
      Engine e;
      e.SetTrustedKeys({key});
      e.SetReleaseStateFolder(work.filePath(QString("state/%1").arg(n)));
      e.SetUseWinTempDir(true);
      Open(e, base + "QVUpdate8.inf");
      ASSERT_EQ(e.ControlFile(), 0);
      EXPECT_TRUE(e.Has(981));
      if (round == 0) {
        ASSERT_EQ(e.Files(), 1);
        EXPECT_EQ(e.Updates(), 0);
        const QString fetched = e.FileList()->Items(0)->TargetDir() + packageName;
        EXPECT_EQ(platform::sha256HexOfFile(fetched).value_or("none"), hash);
        QFile::remove(fetched);
      } else {
        EXPECT_EQ(e.Count(1012), 2);  // the control file and its signature: 304
      }
      e.StopConnection();
    }
  }
  int packageFetches = 0;
  for (const auto& entry : origin.accessLog())
    if (entry.uri.endsWith("/" + packageName)) ++packageFetches;
  EXPECT_EQ(packageFetches, 1);
  // What the installations sent: packages without no-cache headers, the control file with them.
  for (const auto& entry : edge.accessLog()) {
    SCOPED_TRACE(entry.uri.toStdString());
    const bool package = entry.uri.endsWith("/" + packageName);
    EXPECT_EQ(entry.cacheControl, package ? "-" : "no-cache");
    EXPECT_EQ(entry.pragma, package ? "-" : "no-cache");
  }
  int notModified = 0;
  for (const auto& entry : edge.accessLog())
    if (entry.status == 304) ++notModified;
  EXPECT_EQ(notModified, 40);
}

}  // namespace
