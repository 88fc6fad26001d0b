#pragma once
// Diagnostic lines from any thread to the host's log callback. The host only
// ever hears from its own GL thread: lines written elsewhere wait in a short
// queue until the next flush, which the plugin performs at the start of every
// GL initialisation and frame.
#include <chrono>

// The host's sink; its result, if any, is ignored.
using HostLogCallback = void (*)(const char* line);

// printf rules; no prefix and no line end are added. Safe from any thread.
void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes the calling thread the GL thread and relays every waiting line to it.
void flushLog();

// Installs (or, with null, removes) the host's sink; relays that start after
// it returns use the new one. It then waits, at most kLogCallbackSwapWait,
// for relays still inside the sink it replaced, so that the host may free it:
// only a relay stuck on a lock the caller holds outlasts the wait, and it
// finishes with the old sink once that lock is released. A call made from
// inside the sink itself does not wait.
void setHostLogCallback(HostLogCallback callback);
constexpr std::chrono::milliseconds kLogCallbackSwapWait{100};

// Limits of the queue.
constexpr int kLogLineMax = 2047;  // characters per line, longer text is cut
constexpr int kLogQueueMax = 32;   // lines waiting for a flush
