/*
 * Shows message boxes, text and HTML dialogs, a progress form and a wait form from whichever
 * thread asks. A call made on the thread this object lives in runs at once; a call from another
 * thread is posted to that thread, which must be the GUI thread and must be handling events.
 * Questions and the opening or closing of forms block the caller until done, while progress
 * updates are queued without waiting. The two forms persist between calls, so a show or begin is
 * paired with its hide or end. The free functions at the end turn exceptions from handlers into
 * error boxes.
 */
#include "front_end/QtDialogs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QThread>

#include "front_end/TextDialogs.h"

TQtDialogs::TQtDialogs(QObject* parent) : QObject(parent) {}

// The forms are created without a parent, so Qt's ownership does not free them. Deleting null is
// harmless when no form is open.
TQtDialogs::~TQtDialogs() {
  delete FProgressForm.data();
  delete FWaitForm.data();
}

TQVDialogs::Answer TQtDialogs::MessageBox(const QString& text, const QString& caption, Icon icon,
                                          Buttons buttons) {
  // This test must come first: a blocking queued call to the caller's own thread would deadlock.
  if (QThread::currentThread() == thread()) return Show(text, caption, icon, buttons);
  // Widgets belong to the GUI thread: a worker's question is asked there while it waits.
  Answer answer = Answer::Cancel;
  // Capturing by reference is sound only because the caller's stack frame stays in place until the
  // call returns. If the call cannot be delivered, the answer stays Cancel.
  QMetaObject::invokeMethod(
      this, [&] { return Show(text, caption, icon, buttons); }, Qt::BlockingQueuedConnection,
      &answer);
  return answer;
}

bool TQtDialogs::ShowTextDialog(const TQVTextDialog& dialog) {
  if (QThread::currentThread() == thread()) return RunTextDialog(dialog);
  // Stays false when the call cannot be delivered, so the caller sees a dialog that was not
  // accepted.
  bool outcome = false;
  QMetaObject::invokeMethod(
      this, [&] { return RunTextDialog(dialog); }, Qt::BlockingQueuedConnection, &outcome);
  return outcome;
}

void TQtDialogs::ShowHTMLPage(const QByteArray& html, const QString& address) {
  if (QThread::currentThread() == thread()) return RunHtmlPage(html, address);
  QMetaObject::invokeMethod(
      this, [&] { RunHtmlPage(html, address); }, Qt::BlockingQueuedConnection);
}

TQVDialogs::Answer TQtDialogs::Show(const QString& text, const QString& caption, Icon icon,
                                    Buttons buttons) {
  QMessageBox box;
  box.setWindowTitle(caption.isEmpty() ? QVApplicationTitle() : caption);
  // Messages carry paths and server texts; none of them is markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  switch (icon) {
    case Icon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case Icon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case Icon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case Icon::Confirmation:
      box.setIcon(QMessageBox::Question);
      break;
  }
  if (buttons == Buttons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Esc or closing the box counts as No, whereas Return takes the default, Yes.
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  switch (box.exec()) {
    case QMessageBox::Ok:
      return Answer::Ok;
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    default:
      return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
  }
}

void TQtDialogs::ShowProgress(const QString& caption) {
  if (QThread::currentThread() == thread()) return ShowProgressHere(caption);
  QMetaObject::invokeMethod(
      this, [&] { ShowProgressHere(caption); }, Qt::BlockingQueuedConnection);
}

void TQtDialogs::UpdateProgress(const QString& label, int pos, int max) {
  if (QThread::currentThread() == thread()) return UpdateProgressHere(label, pos, max);
  // Progress comes after every block of a download; a worker does not wait for the repaint.
  QMetaObject::invokeMethod(
      this, [this, label, pos, max] { UpdateProgressHere(label, pos, max); }, Qt::QueuedConnection);
}

void TQtDialogs::HideProgress() {
  if (QThread::currentThread() == thread()) return HideProgressHere();
  QMetaObject::invokeMethod(
      this, [this] { HideProgressHere(); }, Qt::BlockingQueuedConnection);
}

void TQtDialogs::ShowProgressHere(const QString& caption) {
  // A second call without HideProgress reuses the form: only the title changes, and the label and
  // bar keep their last values.
  if (!FProgressForm) {
    // A title bar without system menu and close box: the download is stopped elsewhere.
    auto* form = new QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    form->setObjectName(QStringLiteral("ProgressForm"));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->setFixedSize(300, 110);
    auto* label = new QLabel(form);
    label->setObjectName(QStringLiteral("FileLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(10, 10, 280, label->sizeHint().height());
    auto* bar = new QProgressBar(form);
    bar->setObjectName(QStringLiteral("ProgressBar"));
    bar->setGeometry(10, 40, 264, bar->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      // Centres the form: on a 1920 by 1080 area at the origin the centres are (959, 539) and
      // (149, 54), so it moves to (810, 485).
      form->move(screen->availableGeometry().center() - form->rect().center());
    }
    FProgressForm = form;
  }
  FProgressForm->setWindowTitle(caption);
  FProgressForm->show();
}

void TQtDialogs::UpdateProgressHere(const QString& label, int pos, int max) {
  // An update that arrives before the form is shown or after it is hidden is dropped.
  if (!FProgressForm) return;
  if (auto* bar = FProgressForm->findChild<QProgressBar*>(QStringLiteral("ProgressBar"))) {
    // The range goes first because QProgressBar ignores a value outside its range: after a file of
    // 100, position 500 of 1000 would be lost. A max of 0 shows a busy bar instead.
    bar->setRange(0, max);
    bar->setValue(pos);
  }
  if (auto* text = FProgressForm->findChild<QLabel*>(QStringLiteral("FileLabel"))) {
    text->setText(label);
  }
}

void TQtDialogs::HideProgressHere() {
  if (!FProgressForm) return;
  FProgressForm->hide();
  // Nothing resets FProgressForm here, so it must be a pointer that clears itself when its widget
  // is destroyed, as QPointer does. The next ShowProgressHere then builds a fresh form with an
  // empty label.
  delete FProgressForm.data();
}

void TQtDialogs::BeginWait(const QString& caption, const QString& message) {
  auto open = [this, caption, message] {
    // Waits do not nest: a second BeginWait replaces the first form, and a single EndWait closes
    // whichever is open.
    delete FWaitForm.data();
    auto* form = new QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    form->setObjectName(QStringLiteral("WaitForm"));
    form->setFixedSize(300, 170);
    form->setWindowTitle(caption);
    auto* busy = new QProgressBar(form);
    busy->setObjectName(QStringLiteral("Animation"));
    // An empty range makes the bar show activity without a percentage.
    busy->setRange(0, 0);
    busy->setGeometry(10, 10, 280, busy->sizeHint().height());
    auto* text = new QLabel(form);
    text->setObjectName(QStringLiteral("Message"));
    text->setTextFormat(Qt::PlainText);
    text->setText(message);
    // The height is read after the text is set, so a message with several lines gets the room it
    // needs.
    text->setGeometry(10, busy->y() + busy->height() + 8, 280, text->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      form->move(screen->availableGeometry().center() - form->rect().center());
    }
    FWaitForm = form;
    form->show();
    // Painted before the program starts: the caller's thread waits for it from here on.
    form->repaint();
  };
  if (QThread::currentThread() == thread()) return open();
  QMetaObject::invokeMethod(this, open, Qt::BlockingQueuedConnection);
}

void TQtDialogs::EndWait() {
  auto close = [this] { delete FWaitForm.data(); };
  if (QThread::currentThread() == thread()) return close();
  QMetaObject::invokeMethod(this, close, Qt::BlockingQueuedConnection);
}

void QVShowErrorBox(const QString& message) {
  QVDialogs()->MessageBox(message, QVApplicationTitle(), TQVDialogs::Icon::Error,
                          TQVDialogs::Buttons::Ok);
}

// Messages are decoded as UTF-8, so code that throws must encode paths and other text that way.
QString QVExceptionMessage(const std::exception& e) {
  return QString::fromUtf8(e.what());
}

// Keeps exceptions from passing into Qt's event handling. The rest of the handler is skipped, the
// box is shown and control returns normally; unknownMessage serves for thrown objects that do not
// derive from std::exception and so carry no text.
void QVRunHandler(const std::function<void()>& handler, const QString& unknownMessage) {
  try {
    handler();
  } catch (const std::exception& e) {
    QVShowErrorBox(QVExceptionMessage(e));
  } catch (...) {
    QVShowErrorBox(unknownMessage);
  }
}
