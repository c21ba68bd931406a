// The Qt implementation of the engine's dialogs interface, and the standard error box.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <type_traits>

#include "engine/QVDialogs.h"
#include "front_end/engine_configuration.h"  // QVApplicationTitle

class QWidget;

// Message boxes as QMessageBox. Create it on the GUI thread after the QApplication; MessageBox
// may then be called from any thread: a call from another thread is carried to the GUI thread
// and waits there for the answer (the caller blocks meanwhile, so the GUI thread must not be
// waiting for the caller). Texts are shown as plain text.
class TQtDialogs : public QObject, public TQVDialogs {
  Q_OBJECT
 public:
  explicit TQtDialogs(QObject* parent = nullptr);
  ~TQtDialogs() override;
  // An empty caption shows QVApplicationTitle(). A question closed without an answer (Escape,
  // the window's close button) answers No.
  Answer MessageBox(const QString& text, const QString& caption, Icon icon,
                    Buttons buttons) override;
  // The what's-new and licence windows and the HTML page window, on the GUI thread likewise.
  bool ShowTextDialog(const TQVTextDialog& dialog) override;
  void ShowHTMLPage(const QByteArray& html, const QString& address) override;
  // The download progress window (object name "ProgressForm", with a QLabel "FileLabel" at
  // 10,10 and a QProgressBar "ProgressBar" at 10,40, 264 wide): 300 x 110, centred on the
  // screen, without a close box. It lives on the GUI thread; from another thread Show and Hide
  // wait until done there, while Update is queued and returns at once.
  void ShowProgress(const QString& caption) override;
  void UpdateProgress(const QString& label, int pos, int max) override;
  void HideProgress() override;
  // The wait window while an outside program runs: 300 × 170, centred, no close box, a busy
  // bar standing for the copy animation and the message below it.
  void BeginWait(const QString& caption, const QString& message) override;
  void EndWait() override;

 private:
  Answer Show(const QString& text, const QString& caption, Icon icon, Buttons buttons);
  void ShowProgressHere(const QString& caption);
  void UpdateProgressHere(const QString& label, int pos, int max);
  void HideProgressHere();

  QPointer<QWidget> FProgressForm;
  QPointer<QWidget> FWaitForm;
};

// The standard error box: shows message as an error through QVDialogs(), with an OK button.
// Handlers let unexpected failures escape as exceptions; QVRunHandler catches them at the
// handler and shows them here.
void QVShowErrorBox(const QString& message);
// The message of an exception as the error box shows it: what() read as UTF-8.
QString QVExceptionMessage(const std::exception& e);

// Runs one handler of a window (a slot, an event handler). An exception that leaves it ends
// there: its message is shown in the standard error box (unknownMessage for one that is no
// std::exception), and nothing unwinds into Qt's signal or event frames, which do not support
// it. The program goes on.
void QVRunHandler(const std::function<void()>& handler,
                  const QString& unknownMessage = QStringLiteral("An unknown error occurred."));

// Calls handler with args when it takes them, else without arguments.
template <class F, class... A>
void QVCallHandler(const F& handler, const A&... args) {
  if constexpr (std::is_invocable_v<const F&, const A&...>)
    handler(args...);
  else
    handler();
}

// handler for connect(), run through QVRunHandler. It takes the signal's arguments when it
// accepts them, else none:
//   connect(button, &QPushButton::clicked, this, QVHandler([this] { Start(); }));
template <class F>
auto QVHandler(F handler) {
  // The constraint and the declared result let connect() count the arguments that the wrapper
  // takes without instantiating its body.
  return [handler = std::move(handler)]<class... A>(
             const A&... args) -> void requires(std::is_invocable_v<const F&, const A&...> ||
                                                std::is_invocable_v<const F&>) {
    QVRunHandler([&] { QVCallHandler(handler, args...); });
  };
}
