// The threaded run: the update on a worker thread, and its completion back on the engine's
// thread, which may go on to the restart.
#include "engine/QVInetThread.h"

#include <exception>

#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"

TInetThread::TInetThread(TQV_WebUpdater* WebUpdate, bool InitPath)
    : WebUpdate(WebUpdate), FInitPath(InitPath) {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TInetThread::run() {
  try {
    WebUpdate->DoUpdate(FInitPath);
  } catch (...) {
    // Nobody on this thread could show it; the completion handler still runs and the engine's
    // reports have told what happened up to the throw.
  }
}

void TQV_WebUpdater::DoThreadUpdate(bool InitPath) {
  FThreaded = true;
  auto* thread = new TInetThread(this, InitPath);
  // Queued to the engine's thread: the completion, the question and the restart belong there.
  connect(
      thread, &QThread::finished, this, [this] { DoThreadDone(); }, Qt::QueuedConnection);
  thread->start();
}

void TQV_WebUpdater::DoThreadDone() {
  if (FThreadUpdateDone) FThreadUpdateDone(this);
  FThreaded = false;
  Report(qvr::ThreadDone);
  if (AppNeedsRestart() && !FTransaction) {
    Report(qvr::RestartAfterThread);
    // A queued slot: an exception must end here, not in Qt's event delivery.
    try {
      DoRestart();
    } catch (const std::exception& e) {
      ReportRestartFailure(QString::fromUtf8(e.what()));
    } catch (...) {
      ReportRestartFailure(QString());
    }
  }
}
