#include "tools/stop_signals/stop_signals.h"

#include <signal.h>

namespace {
volatile sig_atomic_t gStop = 0;
void onStop(int) {
  gStop = 1;
}
}  // namespace

void installStopHandlers() {
  struct sigaction action {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

bool stopRequested() {
  return gStop != 0;
}
