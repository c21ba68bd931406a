// The engine's download progress window as the Qt dialogs show it: its layout, its updates, and
// calls made from a worker thread, which must reach the window on the GUI thread.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include "fixtures/gui_application.h"

#include <atomic>
#include <functional>

#include "front_end/QtDialogs.h"

namespace {

// Matches by object name and counts hidden windows too, so an empty list means no such window
// exists at all, not just that none is visible.
QList<QWidget*> ProgressForms() {
  QList<QWidget*> forms;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("ProgressForm")) forms << w;
  return forms;
}

// Runs work on a thread of its own while this (GUI) thread handles events.
void OnWorker(const std::function<void()>& work) {
  QThread* t = QThread::create(work);
  // From here on this thread must keep handling events. If the work waits for the GUI thread, a
  // plain wait() would leave both threads stuck.
  t->start();
  while (!t->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Joins the thread before the delete, because a QThread must not be destroyed while it is still
  // running.
  t->wait();
  delete t;
  QCoreApplication::processEvents();  // what the worker queued
}

TEST(ProgressWindow, LayoutAndUpdatesOnTheGuiThread) {
  TQtDialogs dialogs;
  // With no window open, an update must be dropped; it must not create a window by itself.
  dialogs.UpdateProgress("nothing to update yet", 1, 2);
  EXPECT_TRUE(ProgressForms().isEmpty());

  dialogs.ShowProgress("Downloading the update");
  dialogs.ShowProgress("Downloading the update");  // still one window
  ASSERT_EQ(ProgressForms().size(), 1);
  QWidget* form = ProgressForms().first();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isModal());
  EXPECT_EQ(form->windowTitle(), "Downloading the update");
  EXPECT_EQ(form->size(), QSize(300, 110));
  EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowSystemMenuHint);
  const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // Within the few pixels a window frame may add.
  EXPECT_LE((form->geometry().center() - screenCentre).manhattanLength(), 10);

  auto* label = form->findChild<QLabel*>("FileLabel");
  auto* bar = form->findChild<QProgressBar*>("ProgressBar");
  ASSERT_NE(label, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(label->pos(), QPoint(10, 10));
  EXPECT_EQ(bar->pos(), QPoint(10, 40));
  EXPECT_EQ(bar->width(), 264);

  // The last two arguments become the bar's value and maximum over a minimum of 0, so 30 of 120
  // shows a quarter full.
  dialogs.UpdateProgress("Downloading a.zip", 30, 120);
  EXPECT_EQ(label->text(), "Downloading a.zip");
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 120);
  EXPECT_EQ(bar->value(), 30);

  // No events are handled before the next check, so on the GUI thread the window must be gone when
  // the call returns. form, label and bar must not be used from here on.
  dialogs.HideProgress();
  EXPECT_TRUE(ProgressForms().isEmpty());
  dialogs.UpdateProgress("after the end", 1, 2);
  EXPECT_TRUE(ProgressForms().isEmpty());
}

TEST(ProgressWindow, CallsFromAWorkerReachTheWindowOnTheGuiThread) {
  TQtDialogs dialogs;
  // Capturing by reference works because OnWorker returns only after the thread has ended. The two
  // calls must also arrive in this order, since an update without a window is dropped.
  OnWorker([&] {
    dialogs.ShowProgress("From the worker");
    dialogs.UpdateProgress("Downloading b.cab", 5, 10);
  });
  ASSERT_EQ(ProgressForms().size(), 1);
  QWidget* form = ProgressForms().first();
  EXPECT_EQ(form->thread(), QApplication::instance()->thread());
  EXPECT_EQ(form->windowTitle(), "From the worker");
  EXPECT_EQ(form->findChild<QLabel*>("FileLabel")->text(), "Downloading b.cab");
  EXPECT_EQ(form->findChild<QProgressBar*>("ProgressBar")->value(), 5);

  OnWorker([&] { dialogs.HideProgress(); });
  EXPECT_TRUE(ProgressForms().isEmpty());
}

TEST(WaitWindow, ShownWhileAProgramRunsFromAnyThread) {
  TQtDialogs dialogs;
  // Counts only visible windows, unlike ProgressForms, so a wait window that is hidden but still
  // exists counts as closed.
  auto waitForms = [] {
    QList<QWidget*> forms;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("WaitForm") && w->isVisible()) forms << w;
    return forms;
  };
  dialogs.BeginWait("Patching", "Please wait while the files are patched");
  ASSERT_EQ(waitForms().size(), 1);
  QWidget* form = waitForms().first();
  EXPECT_EQ(form->size(), QSize(300, 170));
  EXPECT_EQ(form->windowTitle(), "Patching");
  auto* busy = form->findChild<QProgressBar*>("Animation");
  auto* text = form->findChild<QLabel*>("Message");
  ASSERT_TRUE(busy && text);
  EXPECT_EQ(busy->geometry().topLeft(), QPoint(10, 10));
  // The bar's height is read from the widget, so only the gap of 8 pixels below it is fixed here.
  EXPECT_EQ(text->y(), busy->y() + busy->height() + 8);
  EXPECT_EQ(text->text(), "Please wait while the files are patched");
  dialogs.EndWait();
  QCoreApplication::processEvents();
  EXPECT_TRUE(waitForms().isEmpty());

  // From a worker: the window opens on this thread while the worker waits for the program.
  std::atomic<bool> began{false};
  // The two flags hold the window open for the check: the worker sets began once BeginWait has
  // returned, then stays before EndWait until this thread sets seen.
  std::atomic<bool> seen{false};
  QThread* worker = QThread::create([&] {
    dialogs.BeginWait("Patching", "again");
    began = true;
    while (!seen) QThread::msleep(5);
    dialogs.EndWait();
  });
  worker->start();
  QThread* shownOn = nullptr;
  // OnWorker does not fit here, because the window has to be examined while the worker is still
  // running.
  while (!worker->isFinished()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (began && !seen) {
      const QList<QWidget*> forms = waitForms();
      if (!forms.isEmpty()) shownOn = forms.first()->thread();
      // Set even when no window was found. The worker can then finish, and the test fails on the
      // null shownOn instead of hanging.
      seen = true;
    }
  }
  worker->wait();
  delete worker;
  QCoreApplication::processEvents();
  EXPECT_EQ(shownOn, QCoreApplication::instance()->thread());
  EXPECT_TRUE(waitForms().isEmpty());
}

}  // namespace
