// The scheduled check's desktop notification, shown through a notification service of the
// tests' own on a private session bus that dbus-run-session provides: what the service is
// asked to show, and what each answer of the user leads to.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <memory>

#include <signal.h>
#include <unistd.h>

#include "fixtures/fixture_util.h"
#include "fixtures/gui_application.h"
#include "fixtures/servers.h"
#include "front_end/desktop_notification.h"
#include "front_end/engine_configuration.h"
#include "tools/mkpe/pe_writer.h"

namespace {

// dbus-run-session running the stand-in service: a session bus of the test's own.
class PrivateBus {
 public:
  explicit PrivateBus(const QString& answer) {
    const QString runner = QStandardPaths::findExecutable("dbus-run-session");
    if (runner.isEmpty()) return;
    log = dir.filePath("calls.jsonl");
    const QString ready = dir.filePath("ready");
    // A session of its own, so that the bus daemon can be ended with it whatever happens.
    process.setChildProcessModifier([] { ::setsid(); });
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(runner, {"--", QV_NOTIFICATION_SERVICE_PATH, "--log", log, "--ready", ready,
                           "--answer", answer});
    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(ready) && t.elapsed() < 10000 &&
           process.state() != QProcess::NotRunning)
      QThread::msleep(20);
    QFile r(ready);
    if (!r.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = r.readAll().split('\n');
    address = QString::fromUtf8(lines.value(0));
    servicePid = lines.value(1).toInt();
    name = QStringLiteral("qvtest-%1").arg(++serial);
    bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name));
  }
  ~PrivateBus() {
    if (bus) QDBusConnection::disconnectFromBus(name);
    // The stand-in ends, then dbus-run-session stops the bus and ends too.
    if (servicePid > 0) ::kill(servicePid, SIGTERM);
    if (!process.waitForFinished(5000) && process.processId() > 0)
      ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
    process.waitForFinished(5000);
  }
  bool ok() const { return bus && bus->isConnected(); }
  // The calls the service received, in order.
  std::vector<QJsonObject> calls() const {
    std::vector<QJsonObject> out;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.isEmpty()) out.push_back(QJsonDocument::fromJson(line).object());
    return out;
  }

  QTemporaryDir dir;
  QProcess process;
  QString log, address, name;
  int servicePid = 0;
  std::unique_ptr<QDBusConnection> bus;
  static inline int serial = 0;
};

TEST(Notification, EachAnswerOfTheUser) {
  if (QStandardPaths::findExecutable("dbus-run-session").isEmpty())
    GTEST_SKIP() << "dbus-run-session is not installed (package dbus-daemon): no session bus";
  using O = TDesktopNotification::TOutcome;
  struct Case {
    const char* answer;
    O outcome;
    bool opens;
    bool withdrawn;  // CloseNotification called after the wait
  } cases[] = {
      {"open", O::Opened, true, false},
      {"close", O::Closed, false, false},
      {"none", O::TimedOut, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    PrivateBus bus(c.answer);
    ASSERT_TRUE(bus.ok()) << "no private session bus";
    int opened = 0;
    QString error;
    const O outcome = NotifyNewerBuild(
        "8.0.0.2", "8.0.0.1", [&] { ++opened; }, 1500, &error, *bus.bus);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(error, "");
    EXPECT_EQ(opened, c.opens ? 1 : 0);

    const auto calls = bus.calls();
    ASSERT_EQ(calls.size(), c.withdrawn ? 2u : 1u);
    const QJsonObject& n = calls[0];
    EXPECT_EQ(n["call"].toString(), "Notify");
    EXPECT_EQ(n["app_name"].toString(), "Quorvane Update");
    EXPECT_EQ(n["app_icon"].toString(), "example.quorvane.Update");
    EXPECT_EQ(n["summary"].toString(), "A newer build of Quorvane Tools is available");
    EXPECT_EQ(n["body"].toString(), "Build 8.0.0.2 can be installed (installed now: 8.0.0.1).");
    EXPECT_EQ(n["actions"].toArray(), (QJsonArray{"open", "Update now"}));
    EXPECT_EQ(n["hints"].toObject()["desktop-entry"].toString(), "example.quorvane.Update");
    if (c.withdrawn) {
      EXPECT_EQ(calls[1]["call"].toString(), "CloseNotification");
      EXPECT_EQ(calls[1]["id"].toInt(), n["id"].toInt());
    }
  }
}

// A desktop without the service, or without a bus at all: a clear error at once, no wait.
TEST(Notification, FailsAtOnceWithoutAServiceOrABus) {
  if (QStandardPaths::findExecutable("dbus-run-session").isEmpty())
    GTEST_SKIP() << "dbus-run-session is not installed (package dbus-daemon): no session bus";
  PrivateBus bus("absent");
  ASSERT_TRUE(bus.ok());
  int opened = 0;
  QString error;
  EXPECT_EQ(NotifyNewerBuild(
                "8.0.0.2", "8.0.0.1", [&] { ++opened; }, 60000, &error, *bus.bus),
            TDesktopNotification::TOutcome::Failed);
  EXPECT_TRUE(error.startsWith("the desktop's notification service cannot be reached"))
      << error.toStdString();
  EXPECT_EQ(opened, 0);

  const QDBusConnection none =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=%1").arg(bus.dir.filePath("no-bus")),
                                    QStringLiteral("qvtest-none"));
  EXPECT_EQ(NotifyNewerBuild(
                "8.0.0.2", "8.0.0.1", [&] { ++opened; }, 60000, &error, none),
            TDesktopNotification::TOutcome::Failed);
  EXPECT_TRUE(error.startsWith("no desktop session bus")) << error.toStdString();
  EXPECT_EQ(opened, 0);
  QDBusConnection::disconnectFromBus(QStringLiteral("qvtest-none"));
}

// `qvupdate --check --notify` end to end: against nginx, on a private bus. A newer build gives
// the notification, and its action opens the window (here: a window that pictures itself
// offscreen and ends); the same build gives none.
TEST(Notification, CheckNotifyOfTheInstalledProgram) {
  if (QStandardPaths::findExecutable("dbus-run-session").isEmpty())
    GTEST_SKIP() << "dbus-run-session is not installed (package dbus-daemon): no session bus";
  fixture::clearProxyEnvironment();
  const QString account = "Q12345678-notify", password = "n0tify-pass", key = "QuorvaneKey-14";
  qvtest::TestCa ca;
  qvtest::NginxServer::Options o;
  o.ca = &ca;
  o.basicUser = account;
  o.basicPassword = password;
  qvtest::NginxServer nginx(o);
  QTemporaryDir home;
  const QString install = home.filePath("install");
  QDir().mkpath(install);
  ASSERT_TRUE(QFile::copy(QV_QVUPDATE_PATH, install + "/qvupdate"));
  ASSERT_TRUE(WritePeWithVersion(install + "/Quorvane8.exe", 8, 0, 0, 1));
  QString scrambled = password;
  Descramble(scrambled, key);
  const QString opened = home.filePath("opened.png");
  fixture::RunOptions run;
  run.environment = {{"QVUPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(nginx.port())},
                     {"QVUPDATE_FIRST_ACCOUNT", "Q12345678"},
                     {"QVUPDATE_ACCOUNT", account},
                     {"QVUPDATE_SCRAMBLED_PASSWORD", fixture::hexUtf16(scrambled)},
                     {"QVUPDATE_SCRAMBLE_KEY", fixture::hexUtf16(key)},
                     {"QVUPDATE_CA_BUNDLE", ca.certificatePath()},
                     {"HOME", home.path()},
                     {"XDG_CONFIG_HOME", home.filePath("config")},
                     {"XDG_STATE_HOME", home.filePath("state")},
                     {"TMPDIR", home.path()},
                     {"QVUPDATE_NOTIFY_WAIT_MS", "10000"},
                     // The window that the action opens pictures itself and ends.
                     {"QT_QPA_PLATFORM", "offscreen"},
                     {"QVUPDATE_SCREENSHOT", opened}};
  struct Case {
    const char* build;
    int exitCode;
    bool notifies;
  } cases[] = {{"8.0.0.2", 10, true}, {"8.0.0.1", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    QFile::remove(opened);
    nginx.writeFile("downloads/version8/QVUpdate8.inf",
                    QByteArray("[update]\ndate=01/06/2024\nnewbuild=") + c.build +
                        "\nlocalversion={APP}\\Quorvane8.exe\n");
    PrivateBus bus("open");
    ASSERT_TRUE(bus.ok());
    fixture::RunOptions withBus = run;
    withBus.environment.append({"DBUS_SESSION_BUS_ADDRESS", bus.address});
    const fixture::ProcessResult r =
        fixture::run(install + "/qvupdate", {"--check", "--notify"}, withBus);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
    const auto calls = bus.calls();
    if (c.notifies) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0]["body"].toString(),
                "Build 8.0.0.2 can be installed (installed now: 8.0.0.1).");
      // The action started the window.
      EXPECT_TRUE(fixture::waitUntil([&] { return QFileInfo(opened).size() > 0; }, 20000));
    } else {
      EXPECT_TRUE(calls.empty());
      EXPECT_FALSE(QFileInfo::exists(opened));
    }
  }

  // A stop signal ends the wait for an answer that never comes: the notification is withdrawn
  // and the check ends as stopped.
  nginx.writeFile("downloads/version8/QVUpdate8.inf",
                  "[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\n"
                  "localversion={APP}\\Quorvane8.exe\n");
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    PrivateBus bus("none");
    ASSERT_TRUE(bus.ok());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : run.environment) env.insert(name, value);
    env.insert("QVUPDATE_NOTIFY_WAIT_MS", "600000");
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(install + "/qvupdate", {"--check", "--notify"});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(fixture::waitUntil([&] { return !bus.calls().empty(); }, 20000));
    ::kill(static_cast<pid_t>(p.processId()), signal);
    ASSERT_TRUE(p.waitForFinished(5000)) << "still waiting after the stop signal";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1) << p.readAllStandardError().constData();
    const auto calls = bus.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]["call"].toString(), "CloseNotification");
  }
}

}  // namespace
