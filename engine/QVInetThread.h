// The worker thread of a threaded update run (TQV_WebUpdater::DoThreadUpdate).
#pragma once

#include <QThread>

class TQV_WebUpdater;

// Runs DoUpdate(InitPath) of its engine once, then deletes itself through the event loop of the
// thread that created it. An exception that leaves the run ends the thread quietly: finished is
// emitted all the same, so the engine's completion handler still runs. The engine is not owned
// and must outlive the thread.
class TInetThread : public QThread {
 public:
  TInetThread(TQV_WebUpdater* WebUpdate, bool InitPath);

 protected:
  void run() override;

 private:
  TQV_WebUpdater* WebUpdate;
  bool FInitPath;
};
