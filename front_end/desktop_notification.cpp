#include "front_end/desktop_notification.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

#include "front_end/engine_configuration.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The name of the installed desktop entry; the service takes the application's icon and name
// from it.
const QString kDesktopEntry = QStringLiteral("example.quorvane.Update");

}  // namespace

QString NewerBuildSummary(bool critical) {
  if (critical) {
    return QCoreApplication::translate("TDesktopNotification",
                                       "A critical update of Quorvane Tools is available");
  }
  return QCoreApplication::translate("TDesktopNotification",
                                     "A newer build of Quorvane Tools is available");
}

QString NewerBuildBody(const QString& newBuild, const QString& installedBuild) {
  return QCoreApplication::translate("TDesktopNotification",
                                     "Build %1 can be installed (installed now: %2).")
      .arg(newBuild, installedBuild);
}

TDesktopNotification::TDesktopNotification(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), FBus(bus) {}

bool TDesktopNotification::Show(const QString& summary, const QString& body, int callTimeoutMs,
                                bool urgent) {
  FId = 0;
  FAnswered = false;
  FError.clear();
  if (!FBus.isConnected()) {
    FError = QCoreApplication::translate("TDesktopNotification", "no desktop session bus: %1")
                 .arg(FBus.lastError().message());
    return false;
  }
  // The signals are connected before the call, so that an answer that comes at once is kept.
  FBus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(OnActionInvoked(uint, QString)));
  FBus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(OnNotificationClosed(uint, uint)));

  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
  // The specification's levels: 1 normal, 2 critical.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1));
  call << QVApplicationTitle() << uint(0) << kDesktopEntry << summary << body
       << QStringList{QString::fromLatin1(kOpenAction),
                      QCoreApplication::translate("TDesktopNotification", "Update now")}
       << hints << int(-1);  // the service's own expiry
  const QDBusMessage reply = FBus.call(call, QDBus::Block, callTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    FError = QCoreApplication::translate("TDesktopNotification",
                                         "the desktop's notification service cannot be reached: %1")
                 .arg(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    return false;
  }
  FId = reply.arguments().first().toUInt();
  return true;
}

TDesktopNotification::TOutcome TDesktopNotification::Wait(int waitMs,
                                                          const std::function<bool()>& stop) {
  if (FId == 0) return TOutcome::Failed;
  bool stopped = false;
  if (!FAnswered) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;  // ends the loop as soon as an answer has arrived
    connect(&poll, &QTimer::timeout, &loop, [this, &loop, &stop, &stopped] {
      if (!FAnswered && stop && stop()) stopped = true;
      if (FAnswered || stopped) loop.quit();
    });
    timer.start(waitMs);
    poll.start(50);
    loop.exec();
  }
  if (!FAnswered) {
    QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                        QStringLiteral("CloseNotification"));
    close << FId;
    FBus.call(close, QDBus::Block, stopped ? 500 : 2000);
    return stopped ? TOutcome::Stopped : TOutcome::TimedOut;
  }
  return FOutcome;
}

void TDesktopNotification::OnActionInvoked(uint id, const QString& action) {
  if (id != FId || FAnswered) return;
  if (action == QLatin1String(kOpenAction)) {
    FOutcome = TOutcome::Opened;
    FAnswered = true;
  }
}

void TDesktopNotification::OnNotificationClosed(uint id, uint) {
  if (id != FId || FAnswered) return;
  FOutcome = TOutcome::Closed;
  FAnswered = true;
}

TDesktopNotification::TOutcome NotifyNewerBuild(const QString& newBuild,
                                                const QString& installedBuild,
                                                const std::function<void()>& openWindow, int waitMs,
                                                QString* error, const QDBusConnection& bus,
                                                const std::function<bool()>& stop, bool critical) {
  TDesktopNotification notification(bus);
  if (!notification.Show(NewerBuildSummary(critical), NewerBuildBody(newBuild, installedBuild),
                         5000, critical)) {
    if (error) *error = notification.Error();
    return TDesktopNotification::TOutcome::Failed;
  }
  const TDesktopNotification::TOutcome outcome = notification.Wait(waitMs, stop);
  if (outcome == TDesktopNotification::TOutcome::Opened && openWindow) openWindow();
  return outcome;
}
