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
    bool critical;
    O outcome;
    bool withdrawn;  // CloseNotification called after the wait
  } cases[] = {
      {"open", false, O::Opened, false},
      {"later", false, O::Later, false},
      {"skip", false, O::Skipped, false},
      {"close", false, O::Closed, false},
      {"none", false, O::TimedOut, true},
      // A critical release has no "Skip this version": the answer finds no such action.
      {"later", true, O::Later, false},
      {"skip", true, O::TimedOut, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + (c.critical ? " critical" : ""));
    PrivateBus bus(c.answer);
    ASSERT_TRUE(bus.ok()) << "no private session bus";
    TNewerBuildOffer offer;
    offer.NewBuild = "8.0.0.2";
    offer.InstalledBuild = "8.0.0.1";
    offer.Critical = c.critical;
    offer.WhatsNew = {"Faster concordances", "New German stemmer"};
    QString error;
    const O outcome = OfferNewerBuild(offer, 1500, &error, *bus.bus);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(error, "");

    const auto calls = bus.calls();
    ASSERT_EQ(calls.size(), c.withdrawn ? 2u : 1u);
    const QJsonObject& n = calls[0];
    EXPECT_EQ(n["call"].toString(), "Notify");
    EXPECT_EQ(n["app_name"].toString(), "Quorvane Update");
    EXPECT_EQ(n["app_icon"].toString(), "example.quorvane.Update");
    EXPECT_EQ(n["summary"].toString(), c.critical
                                           ? "A critical update of Quorvane Tools is available"
                                           : "A newer build of Quorvane Tools is available");
    EXPECT_EQ(n["body"].toString(),
              "Build 8.0.0.2 can be installed (installed now: 8.0.0.1).\n\n"
              "Faster concordances\nNew German stemmer");
    QJsonArray actions{"open", "Update now", "later", "Later"};
    if (!c.critical) {
      actions.append("skip");
      actions.append("Skip this version");
    }
    EXPECT_EQ(n["actions"].toArray(), actions);
    EXPECT_EQ(n["hints"].toObject()["desktop-entry"].toString(), "example.quorvane.Update");
    EXPECT_EQ(n["hints"].toObject()["urgency"].toInt(), c.critical ? 2 : 1);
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
  TNewerBuildOffer offer;
  offer.NewBuild = "8.0.0.2";
  offer.InstalledBuild = "8.0.0.1";
  QString error;
  EXPECT_EQ(OfferNewerBuild(offer, 60000, &error, *bus.bus),
            TDesktopNotification::TOutcome::Failed);
  EXPECT_TRUE(error.startsWith("the desktop's notification service cannot be reached"))
      << error.toStdString();

  const QDBusConnection none =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=%1").arg(bus.dir.filePath("no-bus")),
                                    QStringLiteral("qvtest-none"));
  EXPECT_EQ(OfferNewerBuild(offer, 60000, &error, none), TDesktopNotification::TOutcome::Failed);
  EXPECT_TRUE(error.startsWith("no desktop session bus")) << error.toStdString();
  QDBusConnection::disconnectFromBus(QStringLiteral("qvtest-none"));
}

// `qvupdate --check --notify` end to end: against nginx, on a private bus, with what the user
// answers. "Later" and "Skip this version" keep the timer's checks quiet about that build (a
// newer one is offered; a check that the user starts still reports it); "Update now" installs
// the build in the same process and a second notification says so.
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
  const QString data = home.filePath("data");
  QDir().mkpath(install);
  QDir().mkpath(data);
  QDir().mkpath(home.filePath("Documents/qvane8"));
  fixture::writeFile(home.filePath("Documents/qvane8/settings_folder.txt"),
                     "[Settings]\nfolder=" + data.toUtf8() + "/\n");
  ASSERT_TRUE(QFile::copy(QV_QVUPDATE_PATH, install + "/qvupdate"));
  ASSERT_TRUE(WritePeWithVersion(install + "/Quorvane8.exe", 8, 0, 0, 1));
  // The package of the release: the main program of build 8.0.0.2.
  const QString stage = home.filePath("stage");
  QDir().mkpath(stage);
  ASSERT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, 0, 2));
  fixture::runOk("zip", {"-q", "-X", home.filePath("core.zip"), "Quorvane8.exe"}, stage);
  nginx.writeFile("downloads/version8/core.zip", fixture::readFile(home.filePath("core.zip")));
  auto publish = [&](const char* build) {
    nginx.writeFile("downloads/version8/QVUpdate8.inf",
                    QByteArray("[update]\ndate=01/06/2024\nnewbuild=") + build +
                        "\nlocalversion={APP}\\Quorvane8.exe\n[files]\ncount=1\n[file1]\nurl=" +
                        nginx.url("/downloads/version8/core.zip").toUtf8() +
                        "\ntargetdir={TMP}\\Qvane\n");
  };
  QString scrambled = password;
  Descramble(scrambled, key);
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
                     {"QVUPDATE_NOTIFY_WAIT_MS", "10000"}};
  // One qvupdate run on a fresh private bus whose service answers as the user would.
  struct Seen {
    int exitCode;
    std::vector<QJsonObject> calls;
    QString out;
  };
  auto check = [&](const QStringList& args, const char* answer) {
    PrivateBus bus(answer);
    EXPECT_TRUE(bus.ok());
    fixture::RunOptions withBus = run;
    withBus.environment.append({"DBUS_SESSION_BUS_ADDRESS", bus.address});
    const fixture::ProcessResult r = fixture::run(install + "/qvupdate", args, withBus);
    return Seen{r.exitCode, bus.calls(), r.out + r.err};
  };
  const QStringList timer{"--check", "--scheduled", "--notify"};
  const QStringList byHand{"--check", "--notify"};

  // The same build as installed: nothing to tell.
  publish("8.0.0.1");
  Seen seen = check(timer, "open");
  EXPECT_EQ(seen.exitCode, 0) << seen.out.toStdString();
  EXPECT_TRUE(seen.calls.empty());

  publish("8.0.0.2");
  // "Later": the timer is quiet about the build within the day; a check by hand asks again.
  seen = check(timer, "later");
  EXPECT_EQ(seen.exitCode, 10) << seen.out.toStdString();
  ASSERT_EQ(seen.calls.size(), 1u);
  EXPECT_EQ(seen.calls[0]["body"].toString(),
            "Build 8.0.0.2 can be installed (installed now: 8.0.0.1).");
  seen = check(timer, "open");
  EXPECT_EQ(seen.exitCode, 0) << seen.out.toStdString();
  EXPECT_TRUE(seen.calls.empty());
  seen = check(byHand, "skip");
  EXPECT_EQ(seen.exitCode, 10);
  EXPECT_EQ(seen.calls.size(), 1u);

  // "Skip this version" (just chosen): the timer never tells of 8.0.0.2 again, a plain check
  // still reports it, and a newer build is offered.
  seen = check(timer, "open");
  EXPECT_EQ(seen.exitCode, 0) << seen.out.toStdString();
  EXPECT_TRUE(seen.calls.empty());
  EXPECT_TRUE(seen.out.contains("build 8.0.0.2 was skipped")) << seen.out.toStdString();
  EXPECT_EQ(fixture::run(install + "/qvupdate", {"--check"}, run).exitCode, 10);
  publish("8.0.0.3");
  seen = check(timer, "close");
  EXPECT_EQ(seen.exitCode, 10);
  ASSERT_EQ(seen.calls.size(), 1u);
  EXPECT_TRUE(seen.calls[0]["body"].toString().startsWith("Build 8.0.0.3 can be installed"));

  // "Update now": installed here, the suite not started, and the outcome told.
  publish("8.0.0.2");
  seen = check(byHand, "open");
  EXPECT_EQ(seen.exitCode, 20) << seen.out.toStdString();
  EXPECT_EQ(fixture::readFile(install + "/Quorvane8.exe"),
            fixture::readFile(stage + "/Quorvane8.exe"));
  ASSERT_EQ(seen.calls.size(), 2u);
  EXPECT_EQ(seen.calls[1]["summary"].toString(), "Quorvane Tools was updated to build 8.0.0.2");
  EXPECT_EQ(seen.calls[1]["body"].toString(), "No problems. 1 file updated today");
  EXPECT_TRUE(seen.calls[1]["actions"].toArray().isEmpty());

  // A stop signal ends the wait for an answer that never comes: the notification is withdrawn
  // and the check ends as stopped.
  nginx.writeFile("downloads/version8/QVUpdate8.inf",
                  "[update]\ndate=01/06/2024\nnewbuild=8.0.0.3\n"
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
