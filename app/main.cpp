// qvupdate: brings the installed suite up to date. Takes no command-line options.
//
// QVUPDATE_SCREENSHOT and its companions (front_end/window_pictures.h) take pictures of the
// window for the demo and the documentation.
#include "app/QVApplication.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/QtDialogs.h"
#include "front_end/window_pictures.h"

int main(int argc, char** argv) {
  QVApplication app(argc, argv);
  TQtDialogs dialogs;
  QVSetDialogs(&dialogs);

  int result = 0;
  {
    TForm1 form;
    form.show();

    ArrangeWindowPictures(form);
    result = app.exec();
  }  // the window is destroyed here, and FormDestroy runs

  QVSetDialogs(nullptr);
  return result;
}
