// qvupdate: brings the installed suite up to date. Without options it opens the window; with
// --check, --update, --rollback, --help or --version it runs unattended, without a window or a
// display (app/unattended.h).
//
// QVUPDATE_SCREENSHOT and its companions (front_end/window_pictures.h) take pictures of the
// window for the demo and the documentation.
// QVUPDATE_QUIT_WHEN_SHOWN=1 (for start-up measurements): ends as soon as the window has been
// painted for the first time.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>

#include "app/QVApplication.h"
#include "app/unattended.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/QtDialogs.h"
#include "front_end/installation_config.h"
#include "front_end/translations.h"
#include "front_end/update_run.h"
#include "front_end/window_pictures.h"
#include "platform/files.h"
#include "platform/system.h"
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

}  // namespace

int main(int argc, char** argv) {
  // Downloads and the scratch folder of this installation stay apart from another's of the same
  // user: they live in a temporary folder of its own.
  platform::setInstallationTempFolder(platform::installationName(platform::executableDir()));
  // Its staged files carry its tag, so that its recovery leaves another's alone where they share a
  // folder (the settings-and-data folder).
  platform::setStagingTag(platform::installationTag(platform::executableDir()));
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QString error;
  const auto options = ParseUnattendedOptions(arguments, &error);
  if (!options) {
    if (!error.isEmpty()) {
      std::fprintf(stderr, "qvupdate: %s\n%s\n", error.toLocal8Bit().constData(),
                   UnattendedUsage().toLocal8Bit().constData());
      return ueUsage;
    }
    // `qvupdate --installation DIR` alone opens the window for that installation.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
      if (arguments[i] == QLatin1String("--installation") && i + 1 < arguments.size())
        SetInstallationOverride(arguments[i + 1]);
      else if (arguments[i].startsWith(QLatin1String("--installation=")))
        SetInstallationOverride(arguments[i].mid(15));
    }
    return RunWindow(argc, argv);
  }
  // No display is needed: no widget is ever made.
  QCoreApplication app(argc, argv);
  QVInstallTranslations();
  return RunUnattended(*options);
}
