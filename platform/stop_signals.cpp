/*
 * Turns SIGINT and SIGTERM into a flag that callers poll; the handler only stores into a volatile
 * sig_atomic_t, which a signal handler may do.
 */
#include "platform/stop_signals.h"

#include <signal.h>

#include <csignal>

namespace platform {

namespace {

volatile std::sig_atomic_t gStopRequested = 0;

void onStopSignal(int) {
  gStopRequested = 1;
}

}  // namespace

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
  return gStopRequested != 0;
}

}  // namespace platform
