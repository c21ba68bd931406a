// A desktop notification through the desktop's own notification service (the freedesktop
// interface org.freedesktop.Notifications on the session bus), used by the scheduled check
// (`qvupdate --check --notify`) to offer a newer build. Its actions: "Update now" (the check's
// process then runs the update without a window and reports the outcome in a second
// notification), "Later" and, unless the release is critical, "Skip this version".
//
// Without a session bus or a notification service, Show fails with a clear error and nothing
// waits: a scheduled check must never hang on a desktop that cannot show it.
//
// Main thread only (it runs a local event loop while it waits for the user's answer).
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

class TDesktopNotification : public QObject {
  Q_OBJECT
 public:
  // The actions' keys as the service reports them back.
  static constexpr const char* kOpenAction = "open";  // "Update now"
  static constexpr const char* kLaterAction = "later";
  static constexpr const char* kSkipAction = "skip";

  enum class TOutcome {
    Failed,    // the notification could not be shown (Error() says why)
    Opened,    // the user chose "Update now"
    Later,     // the user chose "Later"
    Skipped,   // the user chose "Skip this version"
    Closed,    // the notification was dismissed or expired
    TimedOut,  // no answer within the wait; the notification was withdrawn
    Stopped,   // the host's stop request ended the wait; the notification was withdrawn
  };

  explicit TDesktopNotification(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);

  // Shows the notification with its actions (key, label, key, label, ...; none for a
  // notification that only tells), urgent ones with the critical urgency; false when the bus or
  // the service cannot be reached or refuses it. Waits at most callTimeoutMs for the reply.
  bool Show(const QString& summary, const QString& body, const QStringList& actions = {},
            bool urgent = false, int callTimeoutMs = 5000);
  // After Show: waits until the user answers, waitMs passes or stop (asked every 50 ms)
  // answers true; without an answer the notification is withdrawn.
  TOutcome Wait(int waitMs, const std::function<bool()>& stop = {});
  // The id the service gave the notification; 0 before a successful Show.
  uint Id() const { return FId; }
  QString Error() const { return FError; }

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnNotificationClosed(uint id, uint reason);

 private:
  QDBusConnection FBus;
  uint FId = 0;
  QString FError;
  TOutcome FOutcome = TOutcome::Failed;
  bool FAnswered = false;
};

// What the notification offers: the build, the installed one, whether the release is critical,
// and the first lines of its what's-new text (may be none).
struct TNewerBuildOffer {
  QString NewBuild;
  QString InstalledBuild;
  bool Critical = false;
  QStringList WhatsNew;
};

// The texts of the notification about a newer build.
QString NewerBuildSummary(bool critical = false);
QString NewerBuildBody(const TNewerBuildOffer& offer);

// Shows the offer of a newer build ("Update now", "Later", and "Skip this version" unless it is
// critical) and waits up to waitMs, or until stop answers true, for the user. Returns the
// outcome; acting on the user's choice is the caller's.
TDesktopNotification::TOutcome OfferNewerBuild(
    const TNewerBuildOffer& offer, int waitMs, QString* error = nullptr,
    const QDBusConnection& bus = QDBusConnection::sessionBus(),
    const std::function<bool()>& stop = {});

// A notification that only tells (how an update ended): no action, no wait.
bool NotifyOutcome(const QString& summary, const QString& body, bool urgent = false,
                   QString* error = nullptr,
                   const QDBusConnection& bus = QDBusConnection::sessionBus());
