// qvupdate: brings the installed suite up to date. Takes no command-line options.
//
// QVUPDATE_SCREENSHOT=<file.png> (for demos and layout checks): shows the window, saves a
// picture of it to the file, and ends; the closing message then goes to standard error.
#include <QTimer>

#include "app/QVApplication.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/QtDialogs.h"

int main(int argc, char** argv) {
  QVApplication app(argc, argv);
  TQtDialogs dialogs;
  QVSetDialogs(&dialogs);

  int result = 0;
  {
    TForm1 form;
    form.show();

    const QString screenshot = qEnvironmentVariable("QVUPDATE_SCREENSHOT");
    if (!screenshot.isEmpty()) {
      QTimer::singleShot(500, &form, [&form, screenshot] {
        const bool saved = form.grab().save(screenshot, "PNG");
        if (!saved) qWarning("cannot save the screenshot to %s", qPrintable(screenshot));
        // Nobody is there to close a message box.
        QVSetDialogs(nullptr);
        QCoreApplication::exit(saved ? 0 : 1);
      });
    }
    result = app.exec();
  }  // the window is destroyed here, and FormDestroy runs

  QVSetDialogs(nullptr);
  return result;
}
