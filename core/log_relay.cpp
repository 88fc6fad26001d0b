#include "core/log_relay.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<HostLogCallback> gCallback{nullptr};

struct LogQueue {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<bool> pending{false};
  std::atomic<std::thread::id> glThread{std::thread::id()};
};

// Constructed on first use so that lines logged during static initialisation
// of other objects still find a queue.
LogQueue& logQueue() {
  static LogQueue queue;
  return queue;
}

void relay(const char* line) {
  if (HostLogCallback callback = gCallback.load(std::memory_order_acquire)) callback(line);
}

}  // namespace

void setHostLogCallback(HostLogCallback callback) {
  gCallback.store(callback, std::memory_order_release);
}

void logMessage(const char* format, ...) {
  char line[kLogLineMax + 1];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) line[0] = '\0';

  LogQueue& queue = logQueue();
  if (queue.glThread.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    relay(line);
    return;
  }
  try {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.lines.size() < static_cast<size_t>(kLogQueueMax)) queue.lines.emplace_back(line);
    queue.pending.store(true, std::memory_order_release);
  } catch (...) {
    // A line that cannot be queued (no memory, lock failure) is dropped.
  }
}

void flushLog() {
  LogQueue& queue = logQueue();
  queue.glThread.exchange(std::this_thread::get_id(), std::memory_order_acq_rel);
  if (!queue.pending.load(std::memory_order_acquire)) return;

  std::vector<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    taken.swap(queue.lines);
    queue.pending.store(false, std::memory_order_release);
  }
  for (const std::string& line : taken) relay(line.c_str());
}
