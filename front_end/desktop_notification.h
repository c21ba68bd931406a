// A desktop notification through the desktop's own notification service (the freedesktop
// interface org.freedesktop.Notifications on the session bus), used by the scheduled check
// (`qvupdate --check --notify`) to tell the user that a newer build exists. It carries one
// action, "Update now", whose choice opens the updater's window.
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
  // The action's key as the service reports it back.
  static constexpr const char* kOpenAction = "open";

  enum class TOutcome {
    Failed,    // the notification could not be shown (Error() says why)
    Opened,    // the user chose "Update now"
    Closed,    // the notification was dismissed or expired
    TimedOut,  // no answer within the wait; the notification was withdrawn
    Stopped,   // the host's stop request ended the wait; the notification was withdrawn
  };

  explicit TDesktopNotification(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);

  // Shows the notification; false when the bus or the service cannot be reached or refuses it.
  // Waits at most callTimeoutMs for the service's reply. An urgent notification asks the service
  // for critical urgency (it stays until the user answers), else normal.
  bool Show(const QString& summary, const QString& body, int callTimeoutMs = 5000,
            bool urgent = false);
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

// The texts of the notification about a newer build; a critical update says so.
QString NewerBuildSummary(bool critical = false);
QString NewerBuildBody(const QString& newBuild, const QString& installedBuild);

// Shows the notification about a newer build and waits up to waitMs for the user; when they
// choose "Update now", openWindow runs (it starts the updater's window); stop ends the wait
// early (Stopped). Returns the outcome.
TDesktopNotification::TOutcome NotifyNewerBuild(
    const QString& newBuild, const QString& installedBuild, const std::function<void()>& openWindow,
    int waitMs, QString* error = nullptr,
    const QDBusConnection& bus = QDBusConnection::sessionBus(),
    const std::function<bool()>& stop = {}, bool critical = false);
