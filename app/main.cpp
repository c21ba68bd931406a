// qvupdate: brings the installed suite up to date. Without options it opens the window; with
// --check, --update, --rollback, --help or --version it runs unattended, without a window or a
// display (app/unattended.h).
//
// The program itself is Qt Core only: the window (and the desktop notification of --check
// --notify) lives in a library that is loaded only when it is wanted (app/desktop_module.h), so
// the unattended mode starts without the windowing libraries.
#include <QCoreApplication>

#include <cstdio>

#include "app/desktop_module.h"
#include "app/unattended.h"
#include "front_end/translations.h"

int main(int argc, char** argv) {
  QVSetUpInstallation();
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
    QString why;
    const TQVDesktopModule* desktop = LoadDesktopModule(&why);
    if (!desktop) {
      std::fprintf(stderr, "qvupdate: the window cannot be opened: %s\n",
                   why.toLocal8Bit().constData());
      return ueFailed;
    }
    return desktop->RunWindow(argc, argv);
  }
  // No display is needed: no widget is ever made.
  QCoreApplication app(argc, argv);
  QVInstallTranslations();
  return RunUnattended(*options);
}
