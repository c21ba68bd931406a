#include "front_end/QtDialogs.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include "front_end/TextDialogs.h"

TQtDialogs::TQtDialogs(QObject* parent) : QObject(parent) {}

TQVDialogs::Answer TQtDialogs::MessageBox(const QString& text, const QString& caption, Icon icon,
                                          Buttons buttons) {
  if (QThread::currentThread() == thread()) return Show(text, caption, icon, buttons);
  // Widgets belong to the GUI thread: a worker's question is asked there while it waits.
  Answer answer = Answer::Cancel;
  QMetaObject::invokeMethod(
      this, [&] { return Show(text, caption, icon, buttons); }, Qt::BlockingQueuedConnection,
      &answer);
  return answer;
}

bool TQtDialogs::ShowTextDialog(const TQVTextDialog& dialog) {
  if (QThread::currentThread() == thread()) return RunTextDialog(dialog);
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
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::Error: box.setIcon(QMessageBox::Critical); break;
    case Icon::Confirmation: box.setIcon(QMessageBox::Question); break;
  }
  if (buttons == Buttons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
  }
}

QString QVApplicationTitle() { return QStringLiteral("Quorvane Update"); }

void QVShowErrorBox(const QString& message) {
  QVDialogs()->MessageBox(message, QVApplicationTitle(), TQVDialogs::Icon::Error,
                          TQVDialogs::Buttons::Ok);
}

QString QVExceptionMessage(const std::exception& e) { return QString::fromUtf8(e.what()); }
