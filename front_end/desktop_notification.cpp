/*
 * Shows desktop notifications through the session's D-Bus notification service and turns the
 * user's reaction into an outcome. Show() connects the two signals, sends the Notify call and
 * keeps the returned id in FId. Wait() then runs a local event loop in which the slots record the
 * first answer for that id in FOutcome and FAnswered, until an answer, a stop request or the time
 * limit ends it. OfferNewerBuild() goes through both steps, while NotifyOutcome() only shows a
 * message and does not wait.
 */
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
  return critical ? QCoreApplication::translate("TDesktopNotification",
                                                "A critical update of Quorvane Tools is available")
                  : QCoreApplication::translate("TDesktopNotification",
                                                "A newer build of Quorvane Tools is available");
}

QString NewerBuildBody(const TNewerBuildOffer& offer) {
  // Both values go into one arg() call, which replaces the markers in a single pass, so a build
  // name that itself held %2 would not be filled in again.
  QString body = QCoreApplication::translate("TDesktopNotification",
                                             "Build %1 can be installed (installed now: %2).")
                     .arg(offer.NewBuild, offer.InstalledBuild);
  // An empty line sets the notes apart from the sentence: two notes give the sentence, a blank
  // line and then one line each. Without notes the body is the sentence alone.
  if (!offer.WhatsNew.isEmpty()) body += QStringLiteral("\n\n") + offer.WhatsNew.join(u'\n');
  return body;
}

TDesktopNotification::TDesktopNotification(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), FBus(bus) {}

bool TDesktopNotification::Show(const QString& summary, const QString& body,
                                const QStringList& actions, bool urgent, int callTimeoutMs) {
  // Clears what an earlier Show() left. FId 0 means that no notification is up, so after a failure
  // below Wait() returns Failed at once.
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
  // A hint travels with the type its QVariant holds. The notification protocol defines urgency as
  // a byte, hence the uchar below; a plain int would go out as a 32-bit number.
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
  // 1 normal, 2 critical: a critical notification stays until the user answers it.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1));
  // The argument order and types form the call's D-Bus signature, so the uint and int casts
  // matter. The uint 0 says that this notification replaces no earlier one.
  call << QVApplicationTitle() << uint(0) << kDesktopEntry << summary << body << actions << hints
       << int(-1);  // the service's own expiry
  // Blocks this thread for at most callTimeoutMs without running its event loop. The slots
  // therefore run later, when FId already holds the id they compare with.
  const QDBusMessage reply = FBus.call(call, QDBus::Block, callTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    // Some errors carry only a name and no text, so the name stands in for an empty message.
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
  // If an answer was recorded before this call, the loop is skipped and the answer returned
  // directly.
  if (!FAnswered) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;  // ends the loop as soon as an answer has arrived
    connect(&poll, &QTimer::timeout, &loop, [this, &loop, &stop, &stopped] {
      // Runs about every 50 ms, so an answer or a stop request ends the wait with at most about
      // that delay. stop must be quick, as it runs on this thread, and it is no longer asked once
      // an answer is there: the answer wins.
      if (!FAnswered && stop && stop()) stopped = true;
      if (FAnswered || stopped) loop.quit();
    });
    timer.start(waitMs);
    poll.start(50);
    loop.exec();
  }
  // Looks at FAnswered rather than at which timer ended the loop, so an answer that came just
  // before the time limit still counts.
  if (!FAnswered) {
    // Takes the notification off the screen, since nobody would act on its buttons any more. The
    // reply is not used; the shorter limit after a stop keeps a slow service from holding up the
    // caller for long.
    QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                        QStringLiteral("CloseNotification"));
    close << FId;
    FBus.call(close, QDBus::Block, stopped ? 500 : 2000);
    return stopped ? TOutcome::Stopped : TOutcome::TimedOut;
  }
  return FOutcome;
}

void TDesktopNotification::OnActionInvoked(uint id, const QString& action) {
  // The service's signals can also concern other programs' notifications, so the id must match.
  // The first answer stands: a close signal that follows a pressed button does not overwrite the
  // button's outcome.
  if (id != FId || FAnswered) return;
  if (action == QLatin1String(kOpenAction)) {
    FOutcome = TOutcome::Opened;
  } else if (action == QLatin1String(kLaterAction)) {
    FOutcome = TOutcome::Later;
  } else if (action == QLatin1String(kSkipAction)) {
    FOutcome = TOutcome::Skipped;
  } else {
    // An unknown action key is no answer, so Wait() goes on waiting.
    return;
  }
  FAnswered = true;
}

// The second argument, the reason for closing, is not looked at: expiry and dismissal by the user
// both give Closed.
void TDesktopNotification::OnNotificationClosed(uint id, uint) {
  if (id != FId || FAnswered) return;
  FOutcome = TOutcome::Closed;
  FAnswered = true;
}

TDesktopNotification::TOutcome OfferNewerBuild(const TNewerBuildOffer& offer, int waitMs,
                                               QString* error, const QDBusConnection& bus,
                                               const std::function<bool()>& stop) {
  // The list is read in pairs, a key and then its label. The keys stay untranslated because
  // OnActionInvoked() compares them; the labels are what the user sees. A critical offer has two
  // pairs, any other has three.
  QStringList actions{
      QString::fromLatin1(TDesktopNotification::kOpenAction),
      QCoreApplication::translate("TDesktopNotification", "Update now"),
      QString::fromLatin1(TDesktopNotification::kLaterAction),
      QCoreApplication::translate("TDesktopNotification", "Later"),
  };
  // A critical release cannot be skipped.
  if (!offer.Critical) {
    actions << QString::fromLatin1(TDesktopNotification::kSkipAction)
            << QCoreApplication::translate("TDesktopNotification", "Skip this version");
  }
  TDesktopNotification notification(bus);
  if (!notification.Show(NewerBuildSummary(offer.Critical), NewerBuildBody(offer), actions,
                         offer.Critical)) {
    // error is written only when Show() fails and may be null; for the other outcomes it keeps its
    // old content.
    if (error) *error = notification.Error();
    return TDesktopNotification::TOutcome::Failed;
  }
  return notification.Wait(waitMs, stop);
}

bool NotifyOutcome(const QString& summary, const QString& body, bool urgent, QString* error,
                   const QDBusConnection& bus) {
  TDesktopNotification notification(bus);
  // Without actions there is nothing to wait for. The local object goes away on return but sends
  // no close call, so the message stays up until the service or the user removes it. True means
  // that the service accepted it, not that anyone has read it.
  if (notification.Show(summary, body, {}, urgent)) return true;
  if (error) *error = notification.Error();
  return false;
}
