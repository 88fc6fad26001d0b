#include "core/log_relay.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One relay in progress, a record on the relaying thread's stack.
struct RelayRecord {
  uint64_t generation;  // the callback's, at the time it was taken
  std::thread::id thread;
  RelayRecord* next;
};

// The host's callback and the relays using it. A host frees its logger once
// SetLogCallback has replaced it, so a swap waits for every relay that took
// the old one; the host itself is always called with no lock of ours held.
struct CallbackSlot {
  std::mutex mutex;
  std::condition_variable relayEnded;
  HostLogCallback callback = nullptr;
  uint64_t generation = 0;  // one more with every swap
  RelayRecord* inFlight = nullptr;
};

CallbackSlot& callbackSlot() {
  static CallbackSlot slot;
  return slot;
}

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
  CallbackSlot& slot = callbackSlot();
  try {
    RelayRecord record;
    HostLogCallback callback;
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      callback = slot.callback;
      if (!callback) return;
      record = RelayRecord{slot.generation, std::this_thread::get_id(), slot.inFlight};
      slot.inFlight = &record;
    }
    try {
      callback(line);
    } catch (...) {
      // The host's own exception is not ours to carry through the plugin.
    }
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      RelayRecord** link = &slot.inFlight;
      while (*link != &record) link = &(*link)->next;
      *link = record.next;
    }
    slot.relayEnded.notify_all();
  } catch (...) {
    // A lock failure drops the line, like every other failure here.
  }
}

}  // namespace

void setHostLogCallback(HostLogCallback callback) {
  CallbackSlot& slot = callbackSlot();
  std::unique_lock<std::mutex> lock(slot.mutex);
  slot.callback = callback;
  const uint64_t swap = ++slot.generation;
  // A thread inside a relay is inside the host's callback: if it waited for
  // other relays, two of them swapping at once would wait for each other.
  const std::thread::id self = std::this_thread::get_id();
  for (const RelayRecord* r = slot.inFlight; r; r = r->next)
    if (r->thread == self) return;
  // Any other relay may be waiting for a lock the host holds around this
  // call: the wait is bounded, and a relay still running after it finishes
  // with the old callback.
  slot.relayEnded.wait_for(lock, kLogCallbackSwapWait, [&] {
    for (const RelayRecord* r = slot.inFlight; r; r = r->next)
      if (r->generation < swap) return false;
    return true;
  });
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
