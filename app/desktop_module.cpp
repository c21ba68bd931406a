// The window and the desktop notification of qvupdate, as the library that app/main.cpp loads
// when one of them is wanted (app/desktop_module.h).
//
// QVUPDATE_SCREENSHOT and its companions (front_end/window_pictures.h) take pictures of the
// window for the demo and the documentation.
// QVUPDATE_QUIT_WHEN_SHOWN=1 (for start-up measurements): ends as soon as the window has been
// painted for the first time.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QTimer>

#include "app/QVApplication.h"
#include "app/desktop_module.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/QtDialogs.h"
#include "front_end/desktop_notification.h"
#include "front_end/installation_config.h"
#include "front_end/translations.h"
#include "front_end/update_run.h"
#include "front_end/window_pictures.h"
#include "platform/transaction.h"

namespace {

// Ends the program once the window it watches has been painted.
class TQuitAfterFirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      QVSetDialogs(nullptr);  // nobody is there to close a message box
      QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    }
    return false;
  }
};

int RunWindow(int argc, char** argv) {
  QVSetUpInstallation();
  // `qvupdate --installation DIR` alone opens the window for that installation.
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == QLatin1String("--installation") && i + 1 < argc)
      SetInstallationOverride(QString::fromLocal8Bit(argv[i + 1]));
    else if (a.startsWith(QLatin1String("--installation=")))
      SetInstallationOverride(a.mid(15));
  }
  QVApplication app(argc, argv);
  QVInstallTranslations();
  // A journal left by a killed run is dealt with before the window can start another.
  RecoverInstallation(InstalledFolders());
  TQtDialogs dialogs;
  QVSetDialogs(&dialogs);

  int result = 0;
  {
    TQuitAfterFirstPaint firstPaint;
    TForm1 form;
    form.show();

    ArrangeWindowPictures(form);
    if (qEnvironmentVariableIsSet("QVUPDATE_QUIT_WHEN_SHOWN")) form.installEventFilter(&firstPaint);
    result = app.exec();
  }  // the window is destroyed here, and FormDestroy runs

  QVSetDialogs(nullptr);
  return result;
}

TQVNotifyResult Offer(const TQVOffer& offer, int waitMs, QString* error,
                      const std::function<bool()>& stop) {
  TNewerBuildOffer o;
  o.NewBuild = offer.NewBuild;
  o.InstalledBuild = offer.InstalledBuild;
  o.Critical = offer.Critical;
  o.WhatsNew = offer.WhatsNew;
  using O = TDesktopNotification::TOutcome;
  switch (OfferNewerBuild(o, waitMs, error, QDBusConnection::sessionBus(), stop)) {
    case O::Opened:
      return TQVNotifyResult::UpdateNow;
    case O::Later:
      return TQVNotifyResult::Later;
    case O::Skipped:
      return TQVNotifyResult::Skip;
    case O::Failed:
      return TQVNotifyResult::Failed;
    case O::Stopped:
      return TQVNotifyResult::Stopped;
    case O::Closed:
    case O::TimedOut:
      break;
  }
  return TQVNotifyResult::Shown;
}

bool TellOutcome(const QString& summary, const QString& body, bool urgent, QString* error) {
  return NotifyOutcome(summary, body, urgent, error, QDBusConnection::sessionBus());
}

}  // namespace

extern "C" Q_DECL_EXPORT const TQVDesktopModule* QVDesktopModule() {
  static const TQVDesktopModule module{RunWindow, Offer, TellOutcome};
  return &module;
}
