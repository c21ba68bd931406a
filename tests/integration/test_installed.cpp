// The updater as a distribution installs it: `cmake --install` into a fresh prefix, the suite
// in a folder of its own named by qvupdate.conf in $XDG_CONFIG_DIRS, the server settings that
// `qvpublish client-config` writes, an administrator's policy, and releases that
// `qvpublish release` publishes on nginx. No QVUPDATE_* variable is set.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "fixtures/fixture_util.h"
#include "fixtures/servers.h"
#include "front_end/engine_configuration.h"
#include "tools/mkpe/pe_writer.h"

namespace {

const QString kAccount = "Q12345678-updater";
const QString kPassword = "s3cret-Pass!";

// One prefix for the whole test program: installing takes a moment and changes nothing.
QString InstalledPrefix() {
  static fixture::TempDir prefix;
  static const bool installed = [] {
    fixture::runOk("cmake", {"--install", QV_BUILD_DIR, "--prefix", prefix.path()});
    return true;
  }();
  return installed ? prefix.path() : QString();
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::clearProxyEnvironment();
    for (const char* v :
         {"QVUPDATE_HOST", "QVUPDATE_ACCOUNT", "QVUPDATE_FIRST_ACCOUNT",
          "QVUPDATE_SCRAMBLED_PASSWORD", "QVUPDATE_SCRAMBLE_KEY", "QVUPDATE_PUBLICKEY",
          "QVUPDATE_PUBLICKEY2", "QVUPDATE_INSTALLATION", "QVUPDATE_ROOT", "QVUPDATE_CHANNEL"}) {
      qunsetenv(v);
    }
    home = dir.path();
    suite = home + "/opt/quorvane8";
    data = home + "/data";
    etc = home + "/etc";
    QDir().mkpath(suite);
    QDir().mkpath(data);
    QDir().mkpath(home + "/tmp");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("TMPDIR", (home + "/tmp").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", etc.toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home + "/state").toLocal8Bit());
    fixture::writeFile(home + "/Documents/qvane8/settings_folder.txt",
                       "[Settings]\nfolder=" + data.toUtf8() + "/\n");
    ASSERT_TRUE(WritePeWithVersion(suite + "/Quorvane8.exe", 8, 0, 0, 1));
    QFile::setPermissions(suite + "/Quorvane8.exe",
                          QFile::permissions(suite + "/Quorvane8.exe") | QFile::ExeOwner);

    qvtest::NginxServer::Options o;
    o.ca = &ca;
    o.basicUser = kAccount;
    o.basicPassword = kPassword;
    // Slow enough that a release can be published while a package is on its way.
    o.extraConfig = "location /downloads/version8/ { limit_rate 400k; }";
    nginx = std::make_unique<qvtest::NginxServer>(o);
    qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());

    fixture::runOk(tool, {"keygen", home + "/release.pub", home + "/release.key"});
    Release("8.0.0.2");

    // The administrator's configuration: where the suite is, and the server settings as the
    // publisher's tool writes them.
    fixture::RunOptions password;
    password.environment = {{"QVPUBLISH_PASSWORD", kPassword}};
    const auto config = fixture::run(tool,
                                     {"client-config", "--url", nginx->url("/"), "--user", kAccount,
                                      "--pubkey", home + "/release.pub"},
                                     password);
    ASSERT_EQ(config.exitCode, 0) << config.err.constData();
    EXPECT_FALSE(config.out.contains(kPassword.toUtf8()));
    fixture::writeFile(etc + "/qvupdate/qvupdate.conf",
                       "[installation]\ninstallation=" + suite.toUtf8() + "\n\n" + config.out);
  }

  // Publishes build with one program file and a data file through the live folder.
  void Release(const QString& build, const QStringList& extra = {}) {
    const QString stage = home + "/stage-" + build;
    QDir().mkpath(stage);
    const QStringList words = build.split('.');
    ASSERT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, words[2].toUShort(),
                                   words[3].toUShort()));
    fixture::writeFile(stage + "/words.dat",
                       "words of " + build.toUtf8() + "\n" +
                           fixture::randomBytes(qsizetype{300} * 1024, build.size()));
    fixture::runOk(
        tool, QStringList{"release", stage, nginx->docRoot() + "/downloads/version8", "--build",
                          build, "--base-url", nginx->url("/downloads/version8/"), "--key",
                          home + "/release.key"} +
                  extra);
  }

  fixture::ProcessResult Run(const QStringList& args) {
    return fixture::run(InstalledPrefix() + "/bin/qvupdate", args, home, 120000);
  }

  QString Build() {
    uint16_t a = 0, b = 0, c = 0, d = 0;
    GetFileVersionWords(suite + "/Quorvane8.exe", a, b, c, d);
    return QString("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
  }

  QJsonObject Status() {
    const auto r = Run({"--status", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.constData();
    return doc.object();
  }

  void Policy(const QByteArray& text) { fixture::writeFile(etc + "/qvupdate/policy.conf", text); }

  const QString tool = fixture::requiredEnv("QV_QVPUBLISH");
  fixture::TempDir dir;
  qvtest::TestCa ca;
  std::unique_ptr<qvtest::NginxServer> nginx;
  QString home, suite, data, etc;
};

TEST_F(Installed, ChecksAndUpdatesTheSuiteNamedByTheConfiguration) {
  QJsonObject before = Status();
  EXPECT_EQ(before["installation"].toString(), suite + "/");
  EXPECT_EQ(before["installation_source"].toString(), etc + "/qvupdate/qvupdate.conf");
  EXPECT_EQ(before["installed_build"].toString(), "8.0.0.1");
  EXPECT_TRUE(before["last_check"].isNull());
  EXPECT_FALSE(before["rollback"].toObject()["available"].toBool());
  EXPECT_EQ(before["policy"].toObject()["mode"].toObject()["source"].toString(), "default");
  EXPECT_TRUE(before["log_file"].toString().endsWith("/state/qvupdate/QVUpdate8.log"));

  auto r = Run({"--check"});
  EXPECT_EQ(r.exitCode, 10) << r.out.constData() << r.err.constData();
  EXPECT_TRUE(r.out.contains("new version: 8.0.0.2")) << r.out.constData();
  EXPECT_EQ(Status()["last_check"].toObject()["available_build"].toString(), "8.0.0.2");

  // Without a terminal, each step is one plain line.
  r = Run({"--update", "--no-restart"});
  ASSERT_EQ(r.exitCode, 20) << r.out.constData() << r.err.constData();
  EXPECT_TRUE(r.out.contains("downloading https://127.0.0.1:")) << r.out.constData();
  EXPECT_TRUE(r.out.contains("unzipping quorvane8-core-")) << r.out.constData();
  EXPECT_FALSE(r.out.contains('\r'));
  EXPECT_EQ(Build(), "8.0.0.2");
  EXPECT_TRUE(fixture::readFile(data + "/words.dat").startsWith("words of 8.0.0.2\n"));
  // Nothing of the suite went beside the installed program.
  EXPECT_FALSE(QFile::exists(InstalledPrefix() + "/bin/Quorvane8.exe"));

  const QJsonObject after = Status();
  EXPECT_EQ(after["installed_build"].toString(), "8.0.0.2");
  EXPECT_TRUE(after["rollback"].toObject()["available"].toBool());
  EXPECT_FALSE(after["last_check"].toObject()["time"].toString().isEmpty());

  r = Run({"--quiet", "--update", "--no-restart"});
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
}

TEST_F(Installed, AFolderWithoutTheSuiteIsRefused) {
  QDir().mkpath(home + "/empty");
  for (const QStringList& args :
       {QStringList{"--installation", home + "/empty", "--check"},
        QStringList{"--installation=" + home + "/empty", "--update", "--no-restart"}}) {
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains("holds no Quorvane8.exe")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("--installation DIR")) << r.err.constData();
  }
  fixture::writeFile(etc + "/qvupdate/qvupdate.conf",
                     "[installation]\ninstallation=" + home.toUtf8() + "/empty\n");
  EXPECT_EQ(Run({"--check"}).exitCode, 2);
  EXPECT_EQ(Build(), "8.0.0.1");
}

TEST_F(Installed, ThePolicyDecidesWhatRunsAndWhatIsOffered) {
  const QString policy = etc + "/qvupdate/policy.conf";
  struct Case {
    const char* name;
    QByteArray policy;
    QStringList args;
    int exitCode;
    const char* says;  // in standard output or error
  };
  const Case cases[] = {
      {"off forbids an update",
       "[policy]\nmode=off\n",
       {"--update", "--no-restart"},
       3,
       "mode=off"},
      {"off forbids a check", "[policy]\nmode=off\n", {"--check"}, 3, "mode=off"},
      {"check allows a check", "[policy]\nmode=check\n", {"--check"}, 10, "new version: 8.0.0.2"},
      {"check forbids an update",
       "[policy]\nmode=check\n",
       {"--update", "--no-restart"},
       3,
       "mode=check"},
      {"a bad value stops the run",
       "[policy]\nmode=sometimes\n",
       {"--update", "--no-restart"},
       2,
       "mode=sometimes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Policy(c.policy);
    const auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out.constData() << r.err.constData();
    EXPECT_TRUE((r.out + r.err).contains(c.says)) << r.out.constData() << r.err.constData();
    if (c.exitCode == 3) {
      EXPECT_TRUE(r.err.contains(policy.toUtf8())) << r.err.constData();
    }
    EXPECT_EQ(Build(), "8.0.0.1");
  }

  // A scheduled check waits for the policy's interval after a check that reached the server; a
  // check that a user starts does not.
  Policy("[policy]\ninterval=3\n");
  ASSERT_EQ(Run({"--check"}).exitCode, 10);
  auto waits = Run({"--check", "--scheduled"});
  EXPECT_EQ(waits.exitCode, 0) << waits.out.constData() << waits.err.constData();
  EXPECT_TRUE(waits.out.contains("the next check is due after 3 days")) << waits.out.constData();

  // A pinned range: 8.0.1.0 lies outside "8.0.0." and is not offered at all.
  Release("8.0.1.0");
  Policy("[policy]\npin=8.0.0.\n");
  auto r = Run({"--check"});
  EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
  EXPECT_TRUE(r.out.contains("8.0.1.0 is not offered")) << r.out.constData();
  r = Run({"--update", "--no-restart"});
  EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
  EXPECT_EQ(Build(), "8.0.0.1");

  // The user's own values count only where the policy sets none.
  fixture::writeFile(home + "/config/qvupdate/qvupdate.conf",
                     "[updates]\nmode=off\npin=8.0.\nlog=1\n");
  Policy("[policy]\nmode=notify\n");
  r = Run({"--policy"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.contains("mode=notify\t(policy: " + policy.toUtf8() + ")"))
      << r.out.constData();
  EXPECT_TRUE(
      r.out.contains("pin=8.0.\t(user: " + home.toUtf8() + "/config/qvupdate/qvupdate.conf)"))
      << r.out.constData();
  EXPECT_TRUE(r.out.contains("installation=" + suite.toUtf8() + "/\t(")) << r.out.constData();
  const QJsonObject status = Status();
  EXPECT_EQ(status["policy"].toObject()["mode"].toObject()["source"].toString(), "policy");
  EXPECT_EQ(status["policy"].toObject()["log"].toObject()["source"].toString(), "user");
  EXPECT_TRUE(status["log_enabled"].toBool());
  r = Run({"--update", "--no-restart"});
  EXPECT_EQ(r.exitCode, 20) << r.out.constData() << r.err.constData();
  EXPECT_EQ(Build(), "8.0.1.0");
  // The log, switched on by the user, names no secret.
  const QByteArray log = fixture::readFile(status["log_file"].toString());
  EXPECT_FALSE(log.isEmpty());
  EXPECT_FALSE(log.contains(kPassword.toUtf8()));
}

// A release published while an installation downloads the one before: the installation ends
// with one whole release, and a pulled release is replaced by a lower build.
TEST_F(Installed, ReleasesSwitchWhileInstallationsDownload) {
  // The package comes slowly, so the next release is published during its download.
  const QString live = nginx->docRoot() + "/downloads/version8";
  QProcess client;
  client.setWorkingDirectory(home);
  client.start(InstalledPrefix() + "/bin/qvupdate", {"--update", "--no-restart"});
  ASSERT_TRUE(client.waitForStarted());
  ASSERT_TRUE(fixture::waitUntil(
      [&] {
        client.waitForReadyRead(50);
        return client.bytesAvailable() > 0 && client.peek(4096).contains("downloading");
      },
      30000));
  Release("8.0.0.3");
  ASSERT_TRUE(client.waitForFinished(120000));
  const QByteArray out = client.readAllStandardOutput();
  EXPECT_EQ(client.exitCode(), 20) << out.constData() << client.readAllStandardError().constData();
  const QString build = Build();
  EXPECT_TRUE(build == "8.0.0.2" || build == "8.0.0.3") << build.toStdString();
  EXPECT_TRUE(fixture::readFile(data + "/words.dat").startsWith("words of " + build.toUtf8()));
  // The live folder is a link to the newest release; the one before is kept beside it.
  EXPECT_TRUE(QFileInfo(live).isSymLink());
  EXPECT_EQ(QDir(live + ".releases").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);

  // The bad release is pulled: a lower build, signed as a downgrade, is installed.
  if (build != "8.0.0.3") {
    ASSERT_EQ(Run({"--update", "--no-restart"}).exitCode, 20);
  }
  Release("8.0.0.2", {"--allow-downgrade"});
  const auto r = Run({"--update", "--no-restart"});
  EXPECT_EQ(r.exitCode, 20) << r.out.constData() << r.err.constData();
  EXPECT_EQ(Build(), "8.0.0.2");
}

}  // namespace
