// qvupdate: brings the installed suite up to date. Takes no command-line options.
//
// QVUPDATE_SCREENSHOT and its companions (front_end/window_pictures.h) take pictures of the
// window for the demo and the documentation.
// QVUPDATE_QUIT_WHEN_SHOWN=1 (for start-up measurements): ends as soon as the window has been
// painted for the first time.
#include <QEvent>
#include <QTimer>

#include "app/QVApplication.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/QtDialogs.h"
#include "front_end/window_pictures.h"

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
}  // namespace

int main(int argc, char** argv) {
  QVApplication app(argc, argv);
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
