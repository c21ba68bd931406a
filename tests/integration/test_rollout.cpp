// Phased rollouts, critical updates and release channels, with qvupdate as whole processes
// against nginx. The 200 installations of the rollout share one program folder and one server
// and differ only in their state folder (XDG_STATE_HOME), which holds each one's own number.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <memory>
#include <vector>

#include "fixtures/fixture_util.h"
#include "fixtures/servers.h"
#include "front_end/engine_configuration.h"
#include "platform/signature.h"
#include "tools/mkpe/pe_writer.h"

namespace {

const QString kAccount = "Q12345678-updater";
const QString kPassword = "s3cret-Pass!";
const QString kKey = "QuorvaneKey-14";

class Rollout : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::clearProxyEnvironment();
    home = dir.path();
    install = home + "/install";
    QDir().mkpath(install);
    QDir().mkpath(home + "/tmp");
    QDir().mkpath(home + "/data");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("TMPDIR", (home + "/tmp").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home + "/state").toLocal8Bit());
    fixture::writeFile(home + "/Documents/qvane8/settings_folder.txt",
                       "[Settings]\nfolder=" + home.toUtf8() + "/data/\n");
    ASSERT_TRUE(QFile::copy(QV_QVUPDATE_PATH, install + "/qvupdate"));
    ASSERT_TRUE(WritePeWithVersion(install + "/Quorvane8.exe", 8, 0, 0, 1));

    qvtest::NginxServer::Options o;
    o.ca = &ca;
    o.basicUser = kAccount;
    o.basicPassword = kPassword;
    nginx = std::make_unique<qvtest::NginxServer>(o);
    qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());
    qputenv("QVUPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(nginx->port()).toLocal8Bit());
    qputenv("QVUPDATE_ACCOUNT", kAccount.toLocal8Bit());
    QString scrambled = kPassword;
    Descramble(scrambled, kKey);
    qputenv("QVUPDATE_SCRAMBLED_PASSWORD", fixture::hexUtf16(scrambled));
    qputenv("QVUPDATE_SCRAMBLE_KEY", fixture::hexUtf16(kKey));
    qputenv("QVUPDATE_PUBLICKEY", platform::publicKeyLine(key.publicKey()).toLatin1());
  }
  void TearDown() override {
    qunsetenv("QVUPDATE_PUBLICKEY");
    qunsetenv("QVUPDATE_CHANNEL");
  }

  // A signed control file of build 8.0.0.2 with the given extra [update] lines and no files.
  void Publish(const QByteArray& extra) {
    const QByteArray control =
        "[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe\n" + extra;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    nginx->writeFile("downloads/version8/QVUpdate8.inf", control);
    nginx->writeFile(
        "downloads/version8/QVUpdate8.inf.minisig",
        platform::signatureFile(platform::sign(
            control, key, QStringLiteral("timestamp:%1\tfile:QVUpdate8.inf").arg(now).toUtf8(),
            "test")));
  }

  // Runs `qvupdate args` for each of n installations (state folder state<i>), a few at a time;
  // returns how many exited with 10 (a newer build offered). Any other exit than 0 or 10 is a
  // test failure.
  int Offered(int n, const QStringList& args) {
    int offered = 0, next = 0;
    constexpr int kAtOnce = 12;
    std::vector<std::unique_ptr<QProcess>> running;
    while (next < n || !running.empty()) {
      while (next < n && running.size() < kAtOnce) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", home + QStringLiteral("/state%1").arg(next));
        // Each its own working folder too, as installations of different users have.
        const QString tmp = home + QStringLiteral("/tmp%1").arg(next);
        QDir().mkpath(tmp);
        env.insert("TMPDIR", tmp);
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(install);
        p->start(install + "/qvupdate", args);
        running.push_back(std::move(p));
        ++next;
      }
      // The first to end makes room for the next one.
      for (auto it = running.begin(); it != running.end();) {
        QProcess& p = **it;
        if (p.state() != QProcess::NotRunning && !p.waitForFinished(2)) {
          ++it;
          continue;
        }
        const int code = p.exitCode();
        EXPECT_TRUE(p.exitStatus() == QProcess::NormalExit && (code == 0 || code == 10))
            << code << " " << p.readAllStandardError().toStdString();
        if (code == 10) ++offered;
        it = running.erase(it);
      }
    }
    return offered;
  }

  qvtest::TestCa ca;
  fixture::TempDir dir;
  QString home, install;
  std::unique_ptr<qvtest::NginxServer> nginx;
  const platform::SecretKey key = platform::generateKey();
};

TEST_F(Rollout, ATwentyPercentRolloutReachesAboutAFifthOfScheduledChecks) {
  constexpr int kInstallations = 200;
  Publish("rollout=20\n");
  const int scheduled = Offered(kInstallations, {"--check", "--scheduled"});
  // Binomial(200, 0.2): mean 40, standard deviation about 5.7; this is nearly three of them.
  EXPECT_GE(scheduled, 24);
  EXPECT_LE(scheduled, 56);
  // Each installation drew its number once and kept it; exactly those below 2000 were offered.
  int kept = 0, below = 0;
  for (int i = 0; i < kInstallations; ++i) {
    const QString state = home + QStringLiteral("/state%1/qvupdate").arg(i);
    for (const QString& f : fixture::listFiles(state)) {
      if (!f.endsWith("rollout-number")) continue;
      ++kept;
      if (fixture::readFile(state + "/" + f).trimmed().toInt() < 2000) ++below;
    }
  }
  EXPECT_EQ(kept, kInstallations);
  EXPECT_EQ(below, scheduled);
  // A check that the user starts is always offered the build.
  EXPECT_EQ(Offered(kInstallations, {"--check"}), kInstallations);
  // A critical update is offered whatever the rollout says.
  Publish("rollout=20\ncritical=1\n");
  EXPECT_EQ(Offered(kInstallations, {"--check", "--scheduled"}), kInstallations);
}

// An installation on the beta channel updates from the beta folder, which qvpublish writes; one
// on the default channel does not see the beta build.
TEST_F(Rollout, TheBetaChannelHasAFolderOfItsOwn) {
  const QString tool = qEnvironmentVariable("QV_QVPUBLISH");
  const QString pub = home + "/release.pub", sec = home + "/release.key";
  fixture::runOk(tool, {"keygen", pub, sec});
  qputenv("QVUPDATE_PUBLICKEY", fixture::readFile(pub).split('\n').value(1).trimmed());
  const QString out = nginx->docRoot() + "/downloads/version8";
  for (const auto& [build, channel] : {std::pair{2, ""}, std::pair{3, "beta"}}) {
    const QString stage = home + QStringLiteral("/stage%1").arg(build);
    QDir().mkpath(stage);
    ASSERT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, 0, build));
    QStringList args{"release",
                     stage,
                     out,
                     "--build",
                     QStringLiteral("8.0.0.%1").arg(build),
                     "--base-url",
                     nginx->url("/downloads/version8/"),
                     "--key",
                     sec};
    if (*channel) args << "--channel" << channel;
    fixture::runOk(tool, args);
  }
  auto build = [&] {
    uint16_t a = 0, b = 0, c = 0, d = 0;
    GetFileVersionWords(install + "/Quorvane8.exe", a, b, c, d);
    return QString("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
  };

  qputenv("QVUPDATE_CHANNEL", "beta");
  const auto beta = fixture::run(install + "/qvupdate", {"--update", "--no-restart"}, install);
  EXPECT_EQ(beta.exitCode, 20) << beta.err.toStdString();
  EXPECT_EQ(build(), "8.0.0.3");

  // Back on the default channel: its build 8.0.0.2 is older than the installed beta, and the
  // release does not allow a downgrade.
  qunsetenv("QVUPDATE_CHANNEL");
  const auto back = fixture::run(install + "/qvupdate", {"--check"}, install);
  EXPECT_NE(back.exitCode, 10) << back.out.toStdString();
  EXPECT_EQ(build(), "8.0.0.3");

  // A fresh installation on the default channel takes 8.0.0.2 and never sees the beta.
  QFile::remove(install + "/Quorvane8.exe");
  ASSERT_TRUE(WritePeWithVersion(install + "/Quorvane8.exe", 8, 0, 0, 1));
  QDir(home + "/state").removeRecursively();
  const auto plain = fixture::run(install + "/qvupdate", {"--update", "--no-restart"}, install);
  EXPECT_EQ(plain.exitCode, 20) << plain.err.toStdString();
  EXPECT_EQ(build(), "8.0.0.2");
}

}  // namespace
