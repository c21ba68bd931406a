// A one-build step through deltas, as whole processes against nginx: qvpublish makes a release
// with deltas from the installed one, qvupdate --update rebuilds the changed program from them
// and downloads, by the server's log, a few percent of the package; every fault of a delta ends
// with the full package installed and the output naming the cause.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <sys/stat.h>

#include <functional>

#include "fixtures/fixture_util.h"
#include "fixtures/servers.h"
#include "front_end/engine_configuration.h"
#include "platform/delta.h"
#include "platform/signature.h"
#include "tools/mkpe/pe_writer.h"

namespace {

const QString kAccount = "Q12345678-updater";
const QString kPassword = "s3cret-Pass!";
const QString kKey = "QuorvaneKey-14";

using Set = QMap<QString, QByteArray>;

Set Snapshot(const QString& root) {
  Set s;
  for (const QString& f : fixture::listFiles(root)) s[f] = fixture::readFile(root + "/" + f);
  return s;
}

// Public, so that the fault table's functions reach the servers and folders.
class DeltaUpdate : public ::testing::Test {
 public:
  void SetUp() override {
    fixture::clearProxyEnvironment();
    home = dir.path();
    install = home + "/install";
    data = home + "/data";
    for (const QString& d : {install, data, home + "/tmp", home + "/Documents/qvane8"})
      QDir().mkpath(d);
    qputenv("HOME", home.toLocal8Bit());
    qputenv("TMPDIR", (home + "/tmp").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home + "/state").toLocal8Bit());
    fixture::writeFile(home + "/Documents/qvane8/settings_folder.txt",
                       "[Settings]\nfolder=" + data.toUtf8() + "/\n");

    qvtest::NginxServer::Options o;
    o.ca = &ca;
    o.basicUser = kAccount;
    o.basicPassword = kPassword;
    nginx = std::make_unique<qvtest::NginxServer>(o);
    baseUrl = nginx->url("/downloads/version8/");
    qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());
    qputenv("QVUPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(nginx->port()).toLocal8Bit());
    qputenv("QVUPDATE_ACCOUNT", kAccount.toLocal8Bit());
    qputenv("QVUPDATE_FIRST_ACCOUNT", "Q12345678");
    QString scrambled = kPassword;
    Descramble(scrambled, kKey);
    qputenv("QVUPDATE_SCRAMBLED_PASSWORD", fixture::hexUtf16(scrambled));
    qputenv("QVUPDATE_SCRAMBLE_KEY", fixture::hexUtf16(kKey));

    // The release key; the installation trusts it.
    fixture::runOk(Qvpublish(), {"keygen", home + "/release.pub", home + "/release.key"});
    const QList<QByteArray> pub = fixture::readFile(home + "/release.pub").split('\n');
    qputenv("QVUPDATE_PUBLICKEY", pub.value(1));
    qunsetenv("QVUPDATE_PUBLICKEY2");

    // Build 8.0.0.1, installed and published as the release the deltas start from.
    MakeStage("stage1", 1, QV_DELTA_SAMPLE1);
    Release("stage1", "release1", "8.0.0.1", {});
    ASSERT_TRUE(QFile::copy(QV_QVUPDATE_PATH, install + "/qvupdate"));
    for (const char* name : {"Quorvane8.exe", "QVTools8.dll"})
      ASSERT_TRUE(QFile::copy(home + "/stage1/" + name, install + "/" + name));
    for (const char* name : {"words.dat", "manual.pdf"})
      ASSERT_TRUE(QFile::copy(home + "/stage1/" + name, data + "/" + name));
    oldInstall = Snapshot(install);
    oldData = Snapshot(data);
  }

  static QString Qvpublish() { return fixture::requiredEnv("QV_QVPUBLISH"); }

  // A stage of the suite: its main program (a PE of the build), the library (a real program of
  // this project, in the given build) and two data files that no build changes.
  void MakeStage(const QString& name, int build, const QString& library) {
    const QString stage = home + "/" + name;
    QDir().mkpath(stage);
    ASSERT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, 0, build));
    ASSERT_TRUE(QFile::copy(library, stage + "/QVTools8.dll"));
    fixture::writeFile(stage + "/words.dat", fixture::randomBytes(20000, 7));
    fixture::writeFile(stage + "/manual.pdf", "%PDF the manual");
  }

  void Release(const QString& stage, const QString& out, const QString& build,
               const QStringList& deltaFrom, bool sign = true) {
    QStringList args = {"release", home + "/" + stage, home + "/" + out, "--build",
                        build,     "--base-url",       baseUrl};
    if (sign) args << "--key" << home + "/release.key";
    for (const QString& old : deltaFrom) args << "--delta-from" << home + "/" + old;
    fixture::runOk(Qvpublish(), args);
  }

  // Puts the release folder on the server as the current release.
  void Serve(const QString& release) {
    for (const QFileInfo& f : QDir(home + "/" + release).entryInfoList(QDir::Files))
      nginx->writeFile("downloads/version8/" + f.fileName(), fixture::readFile(f.filePath()));
  }

  QString DeltaName(const QString& release) const {
    const QStringList names = QDir(home + "/" + release).entryList({"QVTools8.dll.*.qvdelta"});
    return names.size() == 1 ? names[0] : QString();
  }

  fixture::ProcessResult Update() {
    return fixture::run(install + "/qvupdate", {"--update", "--no-restart"}, install, 120000);
  }

  // Bytes the server sent since the log had `from` lines, without the control file and its
  // signature; and whether the package was among them.
  struct Served {
    qint64 bytes = 0;
    bool package = false;
  };
  Served ServedSince(size_t from) const {
    Served s;
    const auto log = nginx->accessLog(from + 1);
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].uri.contains("QVUpdate8.inf")) continue;
      s.bytes += log[i].bodyBytesSent;
      s.package = s.package || (log[i].uri.contains("quorvane8-core") && log[i].status == 200);
    }
    return s;
  }

  bool Installed(const QString& stage) const {
    Set app = oldInstall, docs = oldData;
    for (const char* name : {"Quorvane8.exe", "QVTools8.dll"})
      app[name] = fixture::readFile(home + "/" + stage + "/" + name);
    for (const char* name : {"words.dat", "manual.pdf"})
      docs[name] = fixture::readFile(home + "/" + stage + "/" + name);
    return Snapshot(install) == app && Snapshot(data) == docs;
  }

  QTemporaryDir dir;
  QString home, install, data, baseUrl;
  Set oldInstall, oldData;
  qvtest::TestCa ca;
  std::unique_ptr<qvtest::NginxServer> nginx;
};

TEST_F(DeltaUpdate, AOneBuildStepDownloadsOnlyTheChanges) {
  struct Case {
    const char* name;
    const char* library;  // the new build of the library
    double share;         // of the package's bytes, at most
  } cases[] = {
      {"one-patch rebuild", QV_DELTA_SAMPLE2, 0.05},
      {"point release", QV_DELTA_SAMPLE3, 0.25},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString stage = QString("stage2-%1").arg(++n);
    const QString release = QString("release2-%1").arg(n);
    MakeStage(stage, 2, c.library);
    Release(stage, release, "8.0.0.2", {"release1"});
    const QStringList packages = QDir(home + "/" + release).entryList({"quorvane8-core*.zip"});
    ASSERT_EQ(packages.size(), 1);
    const qint64 package = QFileInfo(home + "/" + release + "/" + packages[0]).size();
    QDir(nginx->docRoot() + "/downloads").removeRecursively();
    Serve(release);

    const size_t before = nginx->accessLog().size();
    const auto r = Update();
    const QString out = QString::fromUtf8(r.out + r.err);
    EXPECT_EQ(r.exitCode, 20) << out.toStdString();
    const Served served = ServedSince(before);
    EXPECT_FALSE(served.package) << out.toStdString();
    EXPECT_GT(served.bytes, 0);
    EXPECT_LE(served.bytes, c.share * package) << served.bytes << " of " << package;
    EXPECT_TRUE(Installed(stage)) << out.toStdString();
    // What the user is told: each rebuilt file and what it saved.
    // Sizes as the user reads them; the library's size depends on the build (a sanitizer build
    // makes it megabytes).
    EXPECT_TRUE(QRegularExpression("QVTools8.dll: [0-9.]+ (bytes|KB|MB) of changes instead of "
                                   "[0-9.]+ (KB|MB)")
                    .match(out)
                    .hasMatch())
        << out.toStdString();
    EXPECT_TRUE(out.contains("Quorvane8.exe: ")) << out.toStdString();
    EXPECT_TRUE(out.contains("files updated today (")) << out.toStdString();

    // The next step starts from build 8.0.0.1 again.
    for (auto it = oldInstall.cbegin(); it != oldInstall.cend(); ++it)
      ASSERT_TRUE(platform::writeFileAtomically(install + "/" + it.key(), it.value()));
    ::chmod(QFile::encodeName(install + "/qvupdate").constData(), 0755);
  }
}

TEST_F(DeltaUpdate, EveryFaultOfADeltaEndsWithThePackageInstalled) {
  MakeStage("stage2", 2, QV_DELTA_SAMPLE2);
  // Unsigned, so that a fault can be put into the control file itself.
  qunsetenv("QVUPDATE_PUBLICKEY");
  Release("stage2", "release2", "8.0.0.2", {"release1"}, false);
  const QString control = home + "/release2/QVUpdate8.inf";
  const QByteArray inf = fixture::readFile(control);

  // A delta from another base than the installed one, listed with its own size and hash: it
  // passes its own check and rebuilds something else.
  const QString foreign = home + "/foreign.qvdelta";
  {
    const QString otherBase = home + "/other-base";
    QFile::copy(QV_DELTA_SAMPLE3, otherBase);
    const auto bytes = platform::makeDelta(otherBase, home + "/stage2/QVTools8.dll");
    ASSERT_TRUE(bytes);
    fixture::writeFile(foreign, *bytes);
  }

  struct Case {
    const char* name;
    std::function<void(DeltaUpdate&)> fault;
    const char* cause;  // what the output says
  } cases[] = {
      {"the delta is missing (404)",
       [](DeltaUpdate& t) {
         QFile::remove(t.nginx->docRoot() + "/downloads/version8/" + t.DeltaName("release2"));
       },
       "could not be fetched"},
      {"the delta is damaged",
       [](DeltaUpdate& t) {
         const QString path = t.nginx->docRoot() + "/downloads/version8/" + t.DeltaName("release2");
         QByteArray d = fixture::readFile(path);
         d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 0x55);
         t.nginx->writeFile("downloads/version8/" + t.DeltaName("release2"), d);
       },
       "differs from the release"},
      {"the base was changed by the user",
       [](DeltaUpdate& t) {
         QFile lib(t.install + "/QVTools8.dll");
         ASSERT_TRUE(lib.open(QIODevice::Append));
         lib.write("a local change");
       },
       "changed here"},
      {"the delta was made from another base",
       [&](DeltaUpdate& t) {
         const QByteArray d = fixture::readFile(foreign);
         t.nginx->writeFile("downloads/version8/" + t.DeltaName("release2"), d);
         QByteArray changed = inf;
         changed.replace(QRegularExpression("deltasize=[0-9]+")
                             .match(QString::fromUtf8(inf))
                             .captured()
                             .toUtf8(),
                         "deltasize=" + QByteArray::number(d.size()));
         changed.replace(QRegularExpression("deltasha256=[0-9a-f]+")
                             .match(QString::fromUtf8(inf))
                             .captured()
                             .toUtf8(),
                         "deltasha256=" + platform::sha256Hex(d).toUtf8());
         t.nginx->writeFile("downloads/version8/QVUpdate8.inf", changed);
       },
       "did not rebuild"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto it = oldInstall.cbegin(); it != oldInstall.cend(); ++it)
      ASSERT_TRUE(platform::writeFileAtomically(install + "/" + it.key(), it.value()));
    ::chmod(QFile::encodeName(install + "/qvupdate").constData(), 0755);
    QDir(nginx->docRoot() + "/downloads").removeRecursively();
    Serve("release2");
    c.fault(*this);

    const size_t before = nginx->accessLog().size();
    const auto r = Update();
    const QString out = QString::fromUtf8(r.out + r.err);
    EXPECT_EQ(r.exitCode, 20) << out.toStdString();
    EXPECT_TRUE(out.contains(c.cause)) << out.toStdString();
    EXPECT_TRUE(out.contains("the whole package is downloaded instead")) << out.toStdString();
    // Once: the package, and no delta a second time.
    const auto log = nginx->accessLog(before + 1);
    int packages = 0;
    QMap<QString, int> deltas;
    for (size_t i = before; i < log.size(); ++i) {
      packages += log[i].uri.contains("quorvane8-core");
      if (log[i].uri.contains(".qvdelta")) ++deltas[log[i].uri];
    }
    EXPECT_EQ(packages, 1);
    for (const int n : deltas) EXPECT_EQ(n, 1);
    EXPECT_TRUE(Installed("stage2")) << out.toStdString();
  }
}

TEST_F(DeltaUpdate, TheToolMakesTheSameBytesAndChecksEveryDelta) {
  MakeStage("stage2", 2, QV_DELTA_SAMPLE2);
  Release("stage2", "a", "8.0.0.2", {"release1", "stage1"}, false);
  Release("stage2", "b", "8.0.0.2", {"release1", "stage1"}, false);
  const Set a = Snapshot(home + "/a"), b = Snapshot(home + "/b");
  EXPECT_EQ(a, b);
  // Two earlier releases with the same files give one delta per file and base.
  EXPECT_EQ(QDir(home + "/a").entryList({"*.qvdelta"}).size(), 2);

  Serve("a");
  const auto check = fixture::run(
      Qvpublish(),
      {"check", baseUrl + "QVUpdate8.inf", "--build", "8.0.0.1", "--user", kAccount, "--delta-base",
       home + "/release1"},
      fixture::RunOptions{
          {},
          60000,
          {{"QVPUBLISH_PASSWORD", kPassword}, {"QVUPDATE_CA_BUNDLE", ca.certificatePath()}},
          {},
          {}});
  EXPECT_EQ(check.exitCode, 0) << check.err.constData();
  EXPECT_TRUE(check.out.contains("deltas 2, rebuilt and matching 2")) << check.out.constData();

  // A delta that does not rebuild its entry is a problem.
  nginx->writeFile("downloads/version8/" + QDir(home + "/a").entryList({"*.qvdelta"})[0],
                   "not a delta");
  const auto bad = fixture::run(Qvpublish(),
                                {"check", baseUrl + "QVUpdate8.inf", "--build", "8.0.0.1", "--user",
                                 kAccount, "--delta-base", home + "/release1"},
                                fixture::RunOptions{{},
                                                    60000,
                                                    {{"QVPUBLISH_PASSWORD", kPassword},
                                                     {"QVUPDATE_CA_BUNDLE", ca.certificatePath()}},
                                                    {},
                                                    {}});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(bad.err.contains("deltasize")) << bad.err.constData();
}

// A program folder too small for the rebuilt library: refused, the installation as it was.
TEST_F(DeltaUpdate, AFullDiskWhileRebuildingChangesNothing) {
  const QString probe = home + "/probe";
  QDir().mkpath(probe);
  const auto tried =
      fixture::run("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", probe}, {}, 10000);
  if (tried.exitCode != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << tried.err.constData();
  }
  fixture::run("umount", {probe}, {}, 10000);

  MakeStage("stage2", 2, QV_DELTA_SAMPLE2);
  Release("stage2", "release2", "8.0.0.2", {"release1"});
  Serve("release2");
  // The program folder on a tmpfs with room for what it holds and half the new library.
  qint64 used = 0;
  for (const QFileInfo& f : QDir(install).entryInfoList(QDir::Files)) used += f.size();
  const qint64 room = used + QFileInfo(home + "/stage2/QVTools8.dll").size() / 2;
  const QString keep = home + "/keep";
  ASSERT_TRUE(QDir().rename(install, keep));
  QDir().mkpath(install);
  ASSERT_EQ(
      fixture::run("mount",
                   {"-t", "tmpfs", "-o", QString("size=%1,mode=0755").arg(room), "tmpfs", install},
                   {}, 10000)
          .exitCode,
      0);
  struct Unmount {
    QString folder;
    ~Unmount() { fixture::run("umount", {folder}, {}, 10000); }
  } unmount{install};
  fixture::runOk("cp", {"-a", keep + "/.", install});

  const auto r = Update();
  const QString out = QString::fromUtf8(r.out + r.err);
  EXPECT_EQ(r.exitCode, 1) << out.toStdString();
  EXPECT_TRUE(out.contains("not enough free space")) << out.toStdString();
  EXPECT_TRUE(out.contains("the whole package is downloaded instead")) << out.toStdString();
  EXPECT_EQ(Snapshot(install), oldInstall);
  EXPECT_EQ(Snapshot(data), oldData);
}

}  // namespace
