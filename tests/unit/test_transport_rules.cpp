// Transport rules that need no server: names from URLs, proxy URLs, the Basic header, the
// session's open and close reports, and the file services behind every fetch.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/QVTransport.h"
#include "engine/QVWeb_update.h"
#include "platform/files.h"

namespace {

TEST(TransportRules, FileNameFromURL) {
  TQV_WebUpdater e;
  const std::pair<QString, QString> cases[] = {
      {"https://h/downloads/version8/QVUpdate8.inf", "QVUpdate8.inf"},
      {"https://h/get.php?pkg.zip", "pkg.zip"},
      {"https://h/a?b?c.zip", "c.zip"},
      {"https://h/dir/", ""},
      {"C:\\dist\\core.zip", "core.zip"},
      {"plain.zip", "plain.zip"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(e.URLtoFile(url), name) << url.toStdString();
  e.SetOnFileNameFromURL([](TObject*, const QString& url, QString& name) {
    if (url.endsWith('/')) name = "index.bin";
  });
  EXPECT_EQ(e.URLtoFile("https://h/dir/"), "index.bin");
}

TEST(TransportRules, DomainFromURL) {
  TQV_WebUpdater e;
  const std::pair<QString, QString> cases[] = {
      {"https://updates.example:8443/a/b", "updates.example:8443"},
      {"http://h", "h"},
      {"h/x", "h"},
      {"ftp://h\\x", "h"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(e.URLToDomain(url), host) << url.toStdString();
}

TEST(TransportRules, ProxyCredentialsGoIntoPlainHttpOnly) {
  TQV_WebUpdater e;
  EXPECT_EQ(e.MakeProxyUrl("http://h/a", "pu", "pp"), "http://pu:pp@h/a");
  EXPECT_EQ(e.MakeProxyUrl("HTTP://h/a", "pu", ""), "http://pu:@h/a");
  EXPECT_EQ(e.MakeProxyUrl("https://h/a", "pu", "pp"), "https://h/a");
  EXPECT_EQ(e.MakeProxyUrl("http://h/a", "", "pp"), "http://h/a");
  EXPECT_EQ(e.MakeProxyUrl("ftp://h/a", "pu", "pp"), "ftp://h/a");
}

TEST(TransportRules, BasicHeaderTakesTheLowByteOfEachCharacter) {
  EXPECT_EQ(QVBasicAuthorizationHeader("Aladdin", "open sesame"),
            "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(QVBasicAuthorizationHeader("user", ""), "Authorization: Basic dXNlcjo=");
  // U+00FC gives the byte FC; U+0141 gives 41 ("A").
  EXPECT_EQ(QVBasicAuthorizationHeader(QString(QChar(0x00FC)), QString(QChar(0x0141))),
            "Authorization: Basic " + QString::fromLatin1(QByteArray("\xFC:A").toBase64()));
}

struct Report {
  int status;
  int err;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e.SetOnStatus([this](TObject*, const QString&, int s, int er) { reports.push_back({s, er}); });
  }
  TQV_WebUpdater e;
  std::vector<Report> reports;
};

TEST_F(SessionTest, FolderUpdatesOpenNothing) {
  e.SetUpdateType(fileUpdate);
  EXPECT_EQ(e.StartConnection(), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(e.HintConnect(), nullptr);
}

TEST_F(SessionTest, NoneOpensNoHandle) {
  e.SetUpdateConnect(wucNone);
  EXPECT_EQ(e.StartConnection(), 0);
  ASSERT_EQ(reports.size(), 1u);  // 918 only
  EXPECT_EQ(e.HintConnect(), nullptr);
  EXPECT_FALSE(e.InProgress());
}

TEST_F(SessionTest, OpenAndCloseReportAndTheControlFileGoes) {
  e.SetURL("https://127.0.0.1/x.inf");  // counts as connected whatever the network says
  EXPECT_TRUE(e.Connected());
  ASSERT_EQ(e.StartConnection(), 0);
  EXPECT_NE(e.HintConnect(), nullptr);
  EXPECT_TRUE(e.InProgress());
  EXPECT_EQ(reports.size(), 2u);  // 918, 921
  reports.clear();
  EXPECT_EQ(e.StopConnection(), 0);
  EXPECT_EQ(reports.size(), 2u);  // 949 for the handle, 949 at the end
  EXPECT_EQ(e.HintConnect(), nullptr);
  EXPECT_FALSE(e.InProgress());
}

TEST_F(SessionTest, ForeignHandleIsRefused) {
  e.SetURL("https://127.0.0.1/x.inf");
  ASSERT_EQ(e.StartConnection(), 0);
  int notOurs = 0;
  reports.clear();
  EXPECT_FALSE(e.URLGetFile(&notOurs, "https://127.0.0.1:1/a.zip", "/nonexistent/", false));
  // 915, then the platform error (976) and 917.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].status, 2);
  EXPECT_EQ(reports[2].err, 1);
  e.StopConnection();
}

TEST(FileServices, TemporaryFilesAreNewPrivateAndPrefixed) {
  QTemporaryDir dir;
  auto a = platform::createTempFile(dir.path(), "WUPD");
  auto b = platform::createTempFile(dir.path(), "WUPD");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  EXPECT_TRUE(QFileInfo(a->path).fileName().startsWith("WUPD"));
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(a->path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(a->file->write("x", 1), 1);
  EXPECT_FALSE(platform::createTempFile(dir.filePath("missing"), "WUPD"));
}

TEST(FileServices, MoveRefusesAnExistingDestinationAndCrossesFileSystems) {
  QTemporaryDir here(QDir::current().filePath("moveXXXXXX"));
  ASSERT_TRUE(here.isValid());
  const QString src = here.filePath("src");
  const QString dst = here.filePath("dst");
  {
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("new");
    QFile g(dst);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("old");
  }
  EXPECT_FALSE(platform::moveFile(src, dst));
  QFile g(dst);
  ASSERT_TRUE(g.open(QIODevice::ReadOnly));
  EXPECT_EQ(g.readAll(), "old");
  g.close();
  ASSERT_TRUE(platform::deleteFile(dst));
  EXPECT_TRUE(platform::moveFile(src, dst));
  EXPECT_FALSE(QFileInfo::exists(src));

  // From a memory file system into the build tree: a copy renamed into place.
  QTemporaryDir shm("/dev/shm/qvmoveXXXXXX");
  ASSERT_TRUE(shm.isValid()) << "/dev/shm is needed for the cross-device move";
  struct stat a {
  }, b{};
  ASSERT_EQ(stat("/dev/shm", &a), 0);
  ASSERT_EQ(stat(QFile::encodeName(here.path()).constData(), &b), 0);
  const QString far = shm.filePath("far");
  {
    QFile f(far);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100000, 'z'));
  }
  const QString near = here.filePath("near");
  EXPECT_TRUE(platform::moveFile(far, near));
  EXPECT_FALSE(QFileInfo::exists(far));
  EXPECT_EQ(QFileInfo(near).size(), 100000);
  EXPECT_EQ(QDir(here.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // dst, near
  if (a.st_dev == b.st_dev) GTEST_LOG_(INFO) << "same device here: the copy path was not taken";
}

TEST(FileServices, DeleteNeverRemovesAFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  EXPECT_FALSE(platform::deleteFile(dir.filePath("sub")));
  EXPECT_TRUE(QFileInfo(dir.filePath("sub")).isDir());
}

// /tmp/qvupdate-<uid> is shared by every process of this user, so the planted link lives in a
// child with a /tmp of its own (a private mount namespace); skipped where mounting is not
// allowed.
TEST(FileServices, RefusedPrivateTempFolderStopsTheFetch) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("qvtest", "/tmp", "tmpfs", 0, "size=4m") != 0) {
      _exit(77);
    }
    unsetenv("TMPDIR");
    const QByteArray planted = "/tmp/qvupdate-" + QByteArray::number(getuid());
    if (mkdir("/tmp/elsewhere", 0700) || symlink("/tmp/elsewhere", planted.constData()) ||
        mkdir("/tmp/cwd", 0700) || mkdir("/tmp/server", 0700) || chdir("/tmp/cwd")) {
      _exit(3);
    }
    QFile source("/tmp/server/pkg.zip");
    if (!source.open(QIODevice::WriteOnly) || source.write("PK") != 2) _exit(3);
    source.close();
    int code = 0;
    try {
      TQV_WebUpdater e;
      e.SetUpdateType(fileUpdate);
      e.URLGetFile(nullptr, "/tmp/server/pkg.zip", "/tmp/cwd/", false);
      code = 4;  // no refusal
    } catch (const EQVInOutError& error) {
      if (!QString::fromUtf8(error.what()).contains("temporary folder")) code = 5;
    }
    // Nothing was written anywhere: neither in the current folder nor through the link.
    if (!QDir("/tmp/cwd").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ||
        !QDir("/tmp/elsewhere").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
      code = 6;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3 fixture, 4 not refused, 5 wrong text, 6 files written";
}

}  // namespace
