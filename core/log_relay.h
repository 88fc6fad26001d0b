#pragma once
// Diagnostic lines from any thread to the host's log callback. The host only
// ever hears from its own GL thread: lines written elsewhere wait in a short
// queue until the next flush, which the plugin performs at the start of every
// GL initialisation and frame.

// The host's sink; its result, if any, is ignored.
using HostLogCallback = void (*)(const char* line);

// printf rules; no prefix and no line end are added. Safe from any thread.
void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes the calling thread the GL thread and relays every waiting line to it.
void flushLog();

// Installs (or, with null, removes) the host's sink. Once it returns, the sink
// it replaced is not running on another thread and is never called again, so
// the host may free it. Relays that took the old sink are waited for: do not
// call this while holding a lock that the old sink takes.
void setHostLogCallback(HostLogCallback callback);

// Limits of the queue.
constexpr int kLogLineMax = 2047;  // characters per line, longer text is cut
constexpr int kLogQueueMax = 32;   // lines waiting for a flush
