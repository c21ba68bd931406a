// The engine's transport against real servers on 127.0.0.1: nginx over HTTPS with Basic
// authentication, an FTP server, tinyproxy, and the tests' own fault server. Each test checks
// what the engine reported and left on disk, and where it matters what the server received.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdlib>
#include <set>

#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"
#include "fixtures/servers.h"

using qvtest::FaultRule;
using qvtest::FaultServer;
using qvtest::FtpServer;
using qvtest::NginxServer;
using qvtest::TestCa;
using qvtest::TinyProxy;

namespace {

// Initialised before main and before the test registrations further down, so no test sees a proxy
// variable of the caller's shell. The value true only gives the constant something to hold; the
// call is what counts.
const bool kCleanEnvironment = [] {
  fixture::clearProxyEnvironment();
  return true;
}();

// Keeps every report, every downloaded file and every progress event.
class RecordingEngine : public qvtest::TRecordingEngine<> {
 public:
  // Full target names in the order of the callbacks. An entry does not prove that the fetch
  // succeeded: BrokenResponses and LockedAndReadOnlyTargets find one after a fetch that returned
  // false.
  QStringList downloaded;
  // Pairs of position and size; the size is 0 when the server announced no length.
  std::vector<std::pair<int, int>> progress;

  // The handlers capture this and write into the two members, so an engine has to stay where it
  // was built: a copy or a move would leave them pointing at the old object.
  RecordingEngine() {
    SetOnFileDownloaded([this](TObject*, const QString& f) { downloaded << f; });
    SetOnFileProgress(
        [this](TObject*, const QString&, int pos, int size) { progress.emplace_back(pos, size); });
    SetUpdateUpdate(wuuSilent);
    // The pauses before a retry are the engine's (a second and more); how many retries a fault
    // takes is what these tests show, not how long the engine waits in between.
    SetRetryPause(50);
  }
  // Passes the hint connection of the open session along, which is null for a folder copy. The
  // folder argument may also be a full target name, as FolderCopies shows.
  bool Fetch(const QString& url, const QString& folder, bool uncompress = false) {
    return URLGetFile(HintConnect(), url, folder, uncompress);
  }
};

// Byte i is (i * 131 + 7) mod 256: 7, 138, then 269 - 256 = 13. As 131 is odd, each run of 256
// bytes holds every value once, zero and line ends among them, so a transfer that treats data as
// text shows up. The product stays within int for sizes up to about 16 million.
QByteArray Payload(int size) {
  QByteArray b(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return b;
}

// Every test gets its own working folder (for the WUPD files) and target folder.
class TransportTest : public ::testing::Test {
 protected:
  // The variables belong to the whole process and are not put back afterwards; each test
  // overwrites those of the one before. Tests of this fixture therefore cannot share a process at
  // the same time.
  void SetUp() override {
    ASSERT_TRUE(work.isValid() && target.isValid());
    // Both fixture folders exist by now, so target lies outside work. A QTemporaryDir that a test
    // creates later is placed inside work, where TempFiles() does not look into it.
    qputenv("TMPDIR", work.path().toLocal8Bit());
    qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());
    qputenv("HOME", work.path().toLocal8Bit());  // the log's documents folder
  }
  // The closing slash lets tests append a file name directly, and it marks the argument of Fetch
  // as a folder and not as a target name.
  QString Folder() const { return target.path() + "/"; }
  // Looks only at the top level of the working folder. Tests call it after a fetch to show that a
  // temporary file was renamed or removed.
  QStringList TempFiles() const {
    return QDir(work.path()).entryList({"WUPD*"}, QDir::Files | QDir::Hidden);
  }
  // Account, proxy, log and timeout are set by the tests before this call. A failed ASSERT here
  // ends only this helper, not the test that called it, so the test's later checks fail as well.
  void Open(RecordingEngine& e, TQVUpdateType type = httpUpdate) {
    e.SetUpdateType(type);
    e.SetURL("https://127.0.0.1/");  // local servers count as online
    ASSERT_EQ(e.StartConnection(), 0);
  }

  // Servers receive the address of this member. They are locals of a test body and end before the
  // fixture does, so the pointer stays valid for them.
  TestCa ca;
  QTemporaryDir work;
  QTemporaryDir target;
};

TEST_F(TransportTest, HttpsWithTheAccountAndWithAWrongPassword) {
  NginxServer::Options o;
  o.ca = &ca;
  o.basicUser = "Q12345678-reader";
  o.basicPassword = "pa55-w0rd";
  NginxServer nginx(o);
  // 70000 bytes are 17 full blocks of 4096 (69632) and a rest of 368, so the transfer takes at
  // least 18 blocks and the first and last progress events must differ.
  const QByteArray data = Payload(70000);
  nginx.writeFile("downloads/version8/core.zip", data);

  RecordingEngine e;
  e.SetUserID(o.basicUser);
  e.SetPassword(o.basicPassword);
  // Logging starts before the connection is opened, so that the search for credentials at the end
  // also covers what is logged while connecting.
  e.SetLogging(true);
  e.SetLogFileName(work.filePath("engine.log"));
  Open(e);
  const QString url = nginx.url("/downloads/version8/core.zip");
  ASSERT_TRUE(e.Fetch(url, Folder()));
  EXPECT_EQ(fixture::readFile(Folder() + "core.zip"), data);
  EXPECT_EQ(e.downloaded, QStringList{Folder() + "core.zip"});
  EXPECT_TRUE(e.Has(915, 3, 0));
  ASSERT_FALSE(e.progress.empty());
  EXPECT_EQ(e.progress.back(), std::make_pair(70000, 70000));
  EXPECT_LE(e.progress.front().first, 4096);  // blocks of at most 4096 bytes
  EXPECT_TRUE(TempFiles().isEmpty());

  // The wrong password: 401 as 916, nothing written, no temporary file.
  fixture::writeFile(Folder() + "old.zip", "old");
  // Changed while the connection is open: the 401 below shows that the next fetch uses the new
  // password and not the one that was accepted before.
  e.SetPassword("wrong");
  nginx.writeFile("old.zip", "new content");
  EXPECT_FALSE(e.Fetch(nginx.url("/old.zip"), Folder()));
  EXPECT_TRUE(e.Has(916, 6, 401));
  EXPECT_EQ(fixture::readFile(Folder() + "old.zip"), "old");
  EXPECT_TRUE(TempFiles().isEmpty());
  e.StopConnection();

  // No credential in any report or in the log.
  const QString everything =
      e.AllText() + QString::fromLocal8Bit(fixture::readFile(work.filePath("engine.log")));
  EXPECT_FALSE(everything.contains("pa55-w0rd"));
  // Basic authentication sends user:password in Base64, so a logged request header would give the
  // password away without containing it in plain text.
  EXPECT_FALSE(everything.contains(QByteArray("Q12345678-reader:pa55-w0rd").toBase64()));
  // This also keeps the plain word out of every message: a report text that said "wrong" would
  // fail here.
  EXPECT_FALSE(everything.contains("wrong"));
  const auto log = nginx.accessLog(2);
  ASSERT_GE(log.size(), 2u);
  // The very first request already carries the account; the engine does not wait for a 401 to ask
  // for it.
  EXPECT_TRUE(log[0].authorization);
}

TEST_F(TransportTest, NameAfterTheQueryMarkCacheBypassAndConnectionReuse) {
  NginxServer::Options o;
  o.ca = &ca;
  NginxServer nginx(o);
  nginx.writeFile("get.php", "package bytes");
  for (int i = 0; i < 10; ++i) nginx.writeFile(QString("f%1.bin").arg(i), Payload(1000 + i));

  RecordingEngine e;
  Open(e);
  // The target name is what follows the question mark, pkg.zip, and not get.php.
  ASSERT_TRUE(e.Fetch(nginx.url("/get.php?pkg.zip"), Folder()));
  EXPECT_EQ(fixture::readFile(Folder() + "pkg.zip"), "package bytes");
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(e.Fetch(nginx.url(QString("/f%1.bin").arg(i)), Folder()));
  e.StopConnection();

  const auto log = nginx.accessLog(11);
  // One request for the package and ten for the numbered files. An exact count also rules out
  // extra requests such as a retry.
  ASSERT_EQ(log.size(), 11u);
  std::set<qint64> connections;
  for (const auto& entry : log) {
    connections.insert(entry.connection);
    EXPECT_EQ(entry.cacheControl, "no-cache");
    EXPECT_EQ(entry.pragma, "no-cache");
    EXPECT_EQ(entry.userAgent, "TQV_WebUpdater");
    EXPECT_FALSE(entry.authorization);  // no account set: no header
  }
  // One connection number for all entries, with the last request counted as the 11th on it, shows
  // that the session was kept open between fetches.
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_EQ(log.back().connectionRequests, 11);
}

TEST_F(TransportTest, CertificatePolicy) {
  for (const auto kind : {TestCa::Kind::WrongName, TestCa::Kind::Expired}) {
    NginxServer::Options o;
    o.ca = &ca;
    o.certificate = kind;
    NginxServer nginx(o);
    nginx.writeFile("a.bin", "abc");
    {
      // Certificate checking is left at its default here, so the test also pins that the default
      // is strict.
      RecordingEngine strict;
      Open(strict);
      EXPECT_FALSE(strict.Fetch(nginx.url("/a.bin"), Folder()));
      EXPECT_TRUE(strict.Has(976));
      EXPECT_TRUE(strict.Has(917, 2, 1));
      EXPECT_FALSE(QFileInfo::exists(Folder() + "a.bin"));
    }
    RecordingEngine lax;
    lax.SetCertCheck(ccDisable);
    Open(lax);
    EXPECT_TRUE(lax.Fetch(nginx.url("/a.bin"), Folder()));
    EXPECT_EQ(fixture::readFile(Folder() + "a.bin"), "abc");
    // Without this the second round would find the file of the first, and its check that the
    // strict engine wrote nothing would fail.
    QFile::remove(Folder() + "a.bin");
  }
}

TEST_F(TransportTest, BrokenResponses) {
  FaultServer server;
  const QByteArray body = Payload(20000);
  // The full 20000 bytes are announced but only 9000 arrive; the shortfall is what has to be
  // noticed.
  server.set("/short.bin", FaultRule::shortBody(body, 9000));
  server.set("/nolength.bin", FaultRule::noContentLength(body));
  server.set("/empty.bin", FaultRule::body(QByteArray()));
  server.set("/missing.bin", FaultRule::body("gone", 404));
  server.set("/broken.bin", FaultRule::body("oops", 500));
  server.set("/reset.bin", FaultRule::reset(body, 8000));
  server.set("/stall.bin", FaultRule::stall(body, 5000, 30));

  for (const char* name : {"short.bin", "missing.bin", "broken.bin", "reset.bin", "stall.bin"})
    fixture::writeFile(Folder() + name, "old");

  RecordingEngine e;
  // Lowered for stall.bin, whose body stops after 5000 bytes; the other responses do not depend on
  // it.
  e.Setreceivetimeout(1500);
  Open(e);

  EXPECT_FALSE(e.Fetch(server.url("/short.bin"), Folder()));
  EXPECT_TRUE(e.Has(908, 20, 10));
  EXPECT_EQ(fixture::readFile(Folder() + "short.bin"), "old");

  // Drops the events of short.bin, which had an announced size and would break the loop below that
  // expects 0 throughout.
  e.progress.clear();
  EXPECT_TRUE(e.Fetch(server.url("/nolength.bin"), Folder()));
  EXPECT_EQ(fixture::readFile(Folder() + "nolength.bin"), body);
  // Without an event the loop after it would pass without checking anything.
  ASSERT_FALSE(e.progress.empty());
  for (const auto& [pos, size] : e.progress) EXPECT_EQ(size, 0);

  e.downloaded.clear();
  // An empty download returns false although the file is put in place and reported as downloaded.
  // A folder copy of an empty file returns true, see FolderCopies; the two results are not
  // interchangeable.
  EXPECT_FALSE(e.Fetch(server.url("/empty.bin"), Folder()));
  EXPECT_TRUE(QFileInfo(Folder() + "empty.bin").exists());
  EXPECT_EQ(QFileInfo(Folder() + "empty.bin").size(), 0);
  EXPECT_EQ(e.downloaded, QStringList{Folder() + "empty.bin"});

  for (const auto& [name, status] : {std::pair{"missing.bin", 404}, std::pair{"broken.bin", 500}}) {
    // Cleared so that the 916 found below belongs to this response and not to an earlier one.
    e.reports.clear();
    EXPECT_FALSE(e.Fetch(server.url(QString("/") + name), Folder()));
    EXPECT_TRUE(e.Has(916, 6, status)) << name;
    EXPECT_EQ(fixture::readFile(Folder() + name), "old");
  }

  for (const char* name : {"reset.bin", "stall.bin"}) {
    // Only the result and the untouched old file are pinned for these two; the report codes are
    // left open.
    EXPECT_FALSE(e.Fetch(server.url(QString("/") + name), Folder())) << name;
    EXPECT_EQ(fixture::readFile(Folder() + name), "old") << name;
  }
  e.StopConnection();
  EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(",").toStdString();
}

TEST_F(TransportTest, RedirectsKeepTheAccountAtHome) {
  FaultServer home;
  FaultServer elsewhere;
  elsewhere.set("/pkg.zip", FaultRule::body("from elsewhere"));
  home.set("/pkg.zip", FaultRule::redirect(elsewhere.url("/pkg.zip")));
  FaultServer secure(&ca);
  secure.set("/down.zip", FaultRule::redirect(elsewhere.url("/pkg.zip")));

  RecordingEngine e;
  e.SetUserID("Q12345678-reader");
  e.SetPassword("pa55-w0rd");
  Open(e);
  ASSERT_TRUE(e.Fetch(home.url("/pkg.zip"), Folder()));
  EXPECT_EQ(fixture::readFile(Folder() + "pkg.zip"), "from elsewhere");
  // Exactly one request, so the header checked next was sent at once and not in a second attempt.
  ASSERT_EQ(home.requestsFor("/pkg.zip").size(), 1u);
  EXPECT_TRUE(home.requestsFor("/pkg.zip")[0].hasHeader("Authorization"));
  ASSERT_EQ(elsewhere.requestsFor("/pkg.zip").size(), 1u);
  EXPECT_FALSE(elsewhere.requestsFor("/pkg.zip")[0].hasHeader("Authorization"));

  // From https down to plain http is refused.
  EXPECT_FALSE(e.Fetch(secure.url("/down.zip"), Folder()));
  EXPECT_TRUE(e.Has(917, 2, 1));
  EXPECT_FALSE(QFileInfo::exists(Folder() + "down.zip"));
  // Still the one request of the first fetch: the refused redirect was not followed even as far as
  // asking the other server.
  EXPECT_EQ(elsewhere.requestsFor("/pkg.zip").size(), 1u);
  e.StopConnection();
}

TEST_F(TransportTest, CancelDuringATransferAndBeforeIt) {
  FaultServer server;
  const QByteArray body = Payload(64 * 1024);
  // 64 KiB in pieces of 4096 bytes make 16 pieces, which leaves plenty of transfer to interrupt
  // after the first.
  server.set("/slow.bin", FaultRule::drip(body, 4096, 20));
  server.set("/a.bin", FaultRule::body("aaa"));
  fixture::writeFile(Folder() + "slow.bin", "old");

  RecordingEngine e;
  // Runs inside Fetch, so the cancel arrives in the middle of the transfer and from the same call
  // chain.
  e.SetOnFileProgress([&](TObject*, const QString&, int pos, int) {
    if (pos >= 4096) e.Cancel();
  });
  Open(e);
  EXPECT_FALSE(e.Fetch(server.url("/slow.bin"), Folder()));
  EXPECT_TRUE(e.Cancelled());
  EXPECT_TRUE(e.Has(908, 20, 10));  // fewer bytes than announced
  EXPECT_EQ(fixture::readFile(Folder() + "slow.bin"), "old");

  // Still cancelled: the next fetch reads nothing and fails; a cancel in force also ends the
  // wait for the server, so the request may not even have gone out.
  EXPECT_FALSE(e.Fetch(server.url("/a.bin"), Folder()));
  EXPECT_LE(server.requestsFor("/a.bin").size(), 1u);
  EXPECT_EQ(e.LastFailure().Kind, TQVFailureKind::Cancelled);
  EXPECT_FALSE(QFileInfo::exists(Folder() + "a.bin"));
  // A failed download leaves the cancel in force, whereas a folder copy clears it when it runs,
  // see FolderCopies.
  EXPECT_TRUE(e.Cancelled());
  e.StopConnection();
  EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(TransportTest, LockedAndReadOnlyTargets) {
  FaultServer server;
  server.set("/locked.bin", FaultRule::body("new"));
  server.set("/ro.bin", FaultRule::body("new"));
  // A target that cannot be deleted: a folder of that name with something in it.
  fixture::writeFile(Folder() + "locked.bin/inside", "keep");
  fixture::writeFile(Folder() + "ro.bin", "old");
  // On Unix, deleting a file needs write permission on its folder and not on the file, so this
  // target can still be replaced.
  QFile(Folder() + "ro.bin").setPermissions(QFileDevice::ReadOwner);

  RecordingEngine e;
  Open(e);
  EXPECT_FALSE(e.Fetch(server.url("/locked.bin"), Folder()));
  // The download itself succeeds. Deleting the old target fails first (972), then the rename of
  // the temporary file onto it (973), which is why one temporary file remains.
  EXPECT_TRUE(e.Has(972, 19, 6));
  EXPECT_TRUE(e.Has(973, 19, 7));
  EXPECT_EQ(TempFiles().size(), 1);  // left where it is
  EXPECT_EQ(e.downloaded, QStringList{Folder() + "locked.bin"});
  EXPECT_EQ(fixture::readFile(Folder() + "locked.bin/inside"), "keep");
  // The user is told about the folder, not about the temporary file.
  EXPECT_EQ(e.LastFailure().Kind, TQVFailureKind::FolderNotWritable);
  EXPECT_TRUE(QVFailureText(e.LastFailure()).contains(target.path()));
  EXPECT_FALSE(QVFailureText(e.LastFailure()).contains("WUPD"));
  // No log name is set in this test, so the entries go to the default log in the documents folder
  // below HOME.
  const QString log =
      QString::fromLocal8Bit(fixture::readFile(work.filePath("Documents/WUPDATE.LOG")));
  EXPECT_TRUE(log.contains("Unable to delete file " + Folder() + "locked.bin"));
  EXPECT_TRUE(log.contains("Unable to rename file "));

  EXPECT_TRUE(e.Fetch(server.url("/ro.bin"), Folder()));
  EXPECT_EQ(fixture::readFile(Folder() + "ro.bin"), "new");
  e.StopConnection();
}

TEST_F(TransportTest, FtpWithAccountAndAnonymouslyInBothModes) {
  FtpServer ftp;
  ftp.makeFolder("pub/v8");
  ftp.writeFile("pub/v8/core.zip", Payload(10000));
  ftp.writeFile("pub/v8/extra.zip", "extra");
  ftp.writeFile("top.zip", "at the top");

  struct Case {
    bool account;
    bool passive;
  };
  for (const Case c :
       {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << "account " << c.account << " passive " << c.passive);
    // A folder for each case, so that files fetched by an earlier case cannot satisfy the checks
    // of a later one.
    QTemporaryDir out;
    RecordingEngine e;
    e.SetHost("127.0.0.1");
    e.SetPort(ftp.port());
    e.SetFTPPassive(c.passive);
    // The handler below turns {REL}/v8 into pub/v8, the folder that holds both packages on the
    // server.
    e.SetFTPDirectory("{REL}/v8");
    e.SetOnConvertPrefix([](TObject*, QString& path) { path.replace("{REL}", "pub"); });
    if (c.account) {
      e.SetUserID(ftp.user());
      e.SetPassword(ftp.password());
    } else {
      e.SetUserID(ftp.user());  // a user without a password logs in anonymously
    }
    Open(e, ftpUpdate);
    // Needs the connection opened by Open, and has to come before the first fetch.
    ASSERT_EQ(e.FTPConnect(), 0);
    EXPECT_TRUE(e.Has(923, 3, 0));
    ASSERT_TRUE(e.Fetch("ftp://ignored/path/core.zip", out.path() + "/"));
    ASSERT_TRUE(e.Fetch("ftp://ignored/extra.zip", out.path() + "/"));
    EXPECT_EQ(fixture::readFile(out.filePath("core.zip")), Payload(10000));
    EXPECT_EQ(fixture::readFile(out.filePath("extra.zip")), "extra");
    EXPECT_TRUE(e.Has(974, 3, 0));
    e.StopConnection();
    // Reported by StopConnection, so it can be checked only after that call.
    EXPECT_TRUE(e.Has(954, 3, 0));
  }
  int cwds = 0;
  std::set<QString> users;
  bool active = false;
  bool passive = false;
  for (const auto& cmd : ftp.commands()) {
    if (cmd.verb() == "CWD") ++cwds;
    // The user is taken at the transfer and not at the login, which shows who was logged in when
    // the files were really fetched.
    if (cmd.verb() == "RETR") users.insert(cmd.user);
    // With PORT or EPRT the server connects back to the client for the data (active mode); with
    // PASV or EPSV the client opens that connection too.
    if (cmd.verb() == "PORT" || cmd.verb() == "EPRT") active = true;
    if (cmd.verb() == "PASV" || cmd.verb() == "EPSV") passive = true;
  }
  EXPECT_EQ(users, (std::set<QString>{"anonymous", ftp.user()}));
  EXPECT_TRUE(active && passive);
  // At least one change of folder for each of the four sessions. It is a lower bound because pub
  // and v8 may be entered one at a time.
  EXPECT_GE(cwds, 4);
}

TEST_F(TransportTest, FtpFolderThatCannotBeEntered) {
  FtpServer ftp;
  // The file lies at the top, so it is found only if the failed change of folder left the session
  // where it was.
  ftp.writeFile("top.zip", "at the top");
  RecordingEngine e;
  e.SetHost("127.0.0.1");
  e.SetPort(ftp.port());
  e.SetFTPPassive(true);
  e.SetFTPDirectory("no/such/folder");
  Open(e, ftpUpdate);
  ASSERT_EQ(e.FTPConnect(), 0);
  EXPECT_TRUE(e.Fetch("ftp://x/top.zip", Folder()));  // goes on in the current folder
  EXPECT_TRUE(e.Has(975, 3, 8));
  EXPECT_EQ(fixture::readFile(Folder() + "top.zip"), "at the top");
  e.StopConnection();
}

TEST_F(TransportTest, NamedProxy) {
  NginxServer::Options o;
  // Over plain http the proxy receives the full address in the request line. With https it would
  // see only a CONNECT with host and port, and the check of its log could not name the file.
  o.tls = false;
  NginxServer nginx(o);
  nginx.writeFile("via.bin", "through the proxy");
  TinyProxy proxy;
  RecordingEngine e;
  e.SetProxy(proxy.address());
  Open(e);
  ASSERT_TRUE(e.Fetch(nginx.url("/via.bin"), Folder()));
  EXPECT_EQ(fixture::readFile(Folder() + "via.bin"), "through the proxy");
  const QStringList requests = proxy.requests(1);
  ASSERT_FALSE(requests.isEmpty());
  EXPECT_TRUE(requests[0].contains(nginx.url("/via.bin"))) << requests[0].toStdString();
  e.StopConnection();
}

TEST_F(TransportTest, ProxyAccountGoesToTheProxyOnly) {
  // The engine has no account of its own here, so an Authorization header arriving at this server
  // could only come from the proxy's account.
  FaultServer origin;
  origin.set("/p.bin", FaultRule::body("via an authenticated proxy"));
  TinyProxy::Options po;
  po.user = "proxyuser";
  po.password = "proxy-secret";
  TinyProxy proxy(po);
  RecordingEngine e;
  e.SetProxy(proxy.address());
  e.SetProxyUserID(po.user);
  e.SetProxyPassword(po.password);
  Open(e);
  ASSERT_TRUE(e.Fetch(origin.url("/p.bin"), Folder()));
  EXPECT_EQ(fixture::readFile(Folder() + "p.bin"), "via an authenticated proxy");
  ASSERT_EQ(origin.requestsFor("/p.bin").size(), 1u);
  EXPECT_FALSE(origin.requestsFor("/p.bin")[0].hasHeader("Authorization"));
  EXPECT_FALSE(e.AllText().contains("proxy-secret"));
  e.StopConnection();
}

TEST_F(TransportTest, FolderCopies) {
  QTemporaryDir source;
  fixture::writeFile(source.filePath("pkg.zip"), Payload(100000));
  fixture::writeFile(source.filePath("empty.zip"), QByteArray());
  RecordingEngine e;
  Open(e, fileUpdate);
  // A folder copy needs no connection; Fetch passes this null on, and the copies below work with
  // it.
  EXPECT_EQ(e.HintConnect(), nullptr);

  EXPECT_TRUE(e.Fetch(source.filePath("pkg.zip"), Folder()));
  EXPECT_EQ(fixture::readFile(Folder() + "pkg.zip"), Payload(100000));
  EXPECT_EQ(e.downloaded, QStringList{Folder() + "pkg.zip"});
  EXPECT_TRUE(e.Fetch(source.filePath("empty.zip"), Folder()));
  EXPECT_EQ(QFileInfo(Folder() + "empty.zip").size(), 0);
  // A full target name, and the Windows separator in a path.
  EXPECT_TRUE(
      e.Fetch(QString(source.filePath("pkg.zip")).replace('/', '\\'), Folder() + "renamed.zip"));
  EXPECT_EQ(fixture::readFile(Folder() + "renamed.zip"), Payload(100000));

  // Source and target are the same file. It must be refused before the old target is deleted, or
  // the only copy would be lost; the check of the contents below guards that.
  EXPECT_FALSE(e.Fetch(source.filePath("pkg.zip"), source.filePath("pkg.zip")));
  EXPECT_TRUE(e.Has(912, 10, 3));
  EXPECT_EQ(fixture::readFile(source.filePath("pkg.zip")), Payload(100000));
  EXPECT_FALSE(e.Fetch(source.filePath("absent.zip"), Folder()));
  EXPECT_TRUE(e.Has(913, 2, 1));

  // A cancel set beforehand does not stop a copy; only the cancel poll does.
  e.Cancel();
  EXPECT_TRUE(e.Fetch(source.filePath("pkg.zip"), Folder()));
  // The copy succeeded and cleared the earlier cancel.
  EXPECT_FALSE(e.Cancelled());
  e.SetOnProgressCancel([](TObject*, bool& cancel) { cancel = true; });
  // Replaces the good copy by a marker, so that the check below can tell an untouched target from
  // one that was written again.
  fixture::writeFile(Folder() + "pkg.zip", "old");
  EXPECT_FALSE(e.Fetch(source.filePath("pkg.zip"), Folder()));
  EXPECT_TRUE(e.Cancelled());
  EXPECT_EQ(fixture::readFile(Folder() + "pkg.zip"), "old");
  EXPECT_TRUE(TempFiles().isEmpty());
  e.StopConnection();
}

// A cabinet made by gcab that holds "inner.txt".
QByteArray Cabinet() {
  QTemporaryDir stage;
  fixture::writeFile(stage.filePath("inner.txt"), "from the cabinet");
  // Run inside the stage folder with a bare name, so the entry is stored as inner.txt without a
  // path and is unpacked directly into the target folder.
  fixture::runOk("gcab", {"-c", stage.filePath("made.cab"), "inner.txt"}, stage.path());
  return fixture::readFile(stage.filePath("made.cab"));
}

// Three places tell a cabinet from a file to expand by its name, and they differ on purpose:
// a folder copy unpacks any name that contains ".CAB", a download only the extension CAB, and
// the pipeline only the extension ".CAB" of an entry marked compressed (test_pipeline). Each
// test pins one rule; none is to be brought in line with the others.
TEST_F(TransportTest, CabinetNameInAFolderCopyIsAnyNameContainingDotCab) {
  QTemporaryDir source;
  // The extension is "old" and the letters are small, so this name matches only if the whole name
  // is searched and letter case is ignored.
  fixture::writeFile(source.filePath("pack.cab.old"), Cabinet());
  RecordingEngine e;
  Open(e, fileUpdate);
  EXPECT_TRUE(e.Fetch(source.filePath("pack.cab.old"), Folder(), true));
  EXPECT_TRUE(e.Has(965, 3, 0));
  EXPECT_EQ(fixture::readFile(Folder() + "inner.txt"), "from the cabinet");
  EXPECT_FALSE(QFileInfo::exists(Folder() + "pack.cab.old"));
  e.StopConnection();
}

TEST_F(TransportTest, CabinetNameInADownloadIsTheExtensionCabOnly) {
  NginxServer::Options o;
  o.ca = &ca;
  NginxServer nginx(o);
  const QByteArray cabinet = Cabinet();
  // Fetched before PACK.CAB: both hold the same inner.txt, and in the other order the check that
  // nothing was unpacked would find the file of the other cabinet.
  nginx.writeFile("pack.cab.old", cabinet);
  nginx.writeFile("PACK.CAB", cabinet);
  RecordingEngine e;
  Open(e);
  // Not the extension: left as downloaded (it is no SZDD file either).
  EXPECT_TRUE(e.Fetch(nginx.url("/pack.cab.old"), Folder(), true));
  EXPECT_EQ(fixture::readFile(Folder() + "pack.cab.old"), cabinet);
  EXPECT_FALSE(QFileInfo::exists(Folder() + "inner.txt"));
  // The extension in any letter case: extracted, and the cabinet removed.
  EXPECT_TRUE(e.Fetch(nginx.url("/PACK.CAB"), Folder(), true));
  EXPECT_EQ(fixture::readFile(Folder() + "inner.txt"), "from the cabinet");
  EXPECT_FALSE(QFileInfo::exists(Folder() + "PACK.CAB"));
  EXPECT_FALSE(e.Has(965));  // the folder copy's report only
  e.StopConnection();
}

TEST_F(TransportTest, PublisherToolFetchesWithTheAccountFromTheEnvironment) {
  NginxServer::Options o;
  o.ca = &ca;
  o.basicUser = "Q12345678-reader";
  o.basicPassword = "pa55-w0rd";
  NginxServer nginx(o);
  nginx.writeFile("rel/core.zip", "core");
  // The path of the tool comes from the environment of the test run; the test fails at once when
  // it is not set.
  const QString tool = qEnvironmentVariable("QV_QVPUBLISH");
  ASSERT_FALSE(tool.isEmpty());

  // Returns the exit code and the standard output. The password goes through the environment, as a
  // command line can be read by other users in the process list.
  auto run = [&](const QString& password, const QString& url) {
    fixture::RunOptions options;
    options.environment = {{"QVPUBLISH_PASSWORD", password}};
    const fixture::ProcessResult r =
        fixture::run(tool, {"fetch", url, target.path(), "--user", o.basicUser}, options);
    return std::make_pair(r.exitCode, QString::fromLocal8Bit(r.out));
  };
  const auto [okCode, okOut] = run(o.basicPassword, nginx.url("/rel/core.zip"));
  EXPECT_EQ(okCode, 0) << okOut.toStdString();
  EXPECT_TRUE(okOut.endsWith("ok\n")) << okOut.toStdString();
  // With the multiline option ^ and $ match at every line, so the report may stand anywhere in the
  // output but has to fill a line of its own.
  EXPECT_TRUE(okOut.contains(
      QRegularExpression("^915 3 0 .*core.zip$", QRegularExpression::MultilineOption)));
  EXPECT_EQ(fixture::readFile(Folder() + "core.zip"), "core");
  EXPECT_FALSE(okOut.contains(o.basicPassword));

  const auto [badCode, badOut] = run("nope", nginx.url("/rel/core.zip"));
  EXPECT_EQ(badCode, 1);
  // The leading line break requires the report to start a line, and at least one line to come
  // before it.
  EXPECT_TRUE(badOut.contains("\n916 6 401 ")) << badOut.toStdString();
  EXPECT_TRUE(badOut.endsWith("failed\n"));
}

}  // namespace
