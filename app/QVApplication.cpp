/*
 * Turns exceptions that escape event handlers into error boxes instead of letting them unwind into
 * Qt's event loop.
 */
#include "app/QVApplication.h"

#include <exception>

#include "front_end/QtDialogs.h"

QVApplication::QVApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QVApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    QVShowErrorBox(QVExceptionMessage(e));
  } catch (...) {
    // Anything thrown that is not a std::exception has no known message to read, hence the fixed
    // text.
    QVShowErrorBox(QStringLiteral("An unknown error occurred."));
  }
  return false;
}
