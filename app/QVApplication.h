// The application object: a QApplication that is also the program's standard error box.
#pragma once

#include <QApplication>

class QVApplication : public QApplication {
 public:
  QVApplication(int& argc, char** argv);

  // Delivers the event; an exception that leaves the receiver's handler is caught here, once,
  // and its message shown in the standard error box (QVShowErrorBox). The handler ends at the
  // throw, the event counts as not handled, and the program goes on. In a nested event loop the
  // innermost delivery catches it.
  bool notify(QObject* receiver, QEvent* event) override;
};
