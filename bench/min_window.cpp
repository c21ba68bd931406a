// The start-up peer: the least a Qt Widgets program does to show a window. It ends as soon as
// the window has been painted for the first time, as qvupdate does with QVUPDATE_QUIT_WHEN_SHOWN.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace {
class QuitAfterFirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    return false;
  }
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QuitAfterFirstPaint quit;
  QLabel window(QStringLiteral("Hello"));
  window.installEventFilter(&quit);
  window.show();
  return app.exec();
}
