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

#include "fixtures/gui_application.h"
#include "front_end/desktop_notification.h"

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

}  // namespace
