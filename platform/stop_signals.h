// The signals that ask a program without a window to stop: SIGINT and SIGTERM.
#pragma once

namespace platform {

// From now on SIGINT and SIGTERM only set a flag (stopRequested reads it) instead of ending the
// process, so that a run can stop where it leaves everything as it was. Main thread, once.
void catchStopSignals();

// True once SIGINT or SIGTERM arrived after catchStopSignals. Any thread.
bool stopRequested();

}  // namespace platform
