// SetLogCallback as hosts call it, through the plugin file: from inside the
// callback on two GL threads at once, and while holding the lock the callback
// takes. Neither may hang the host; each case has a deadline, so a hang fails
// the test instead of stalling the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/ffgl_host.h"
#include "tests/support/plugin_file.h"

namespace {

using namespace std::chrono_literals;
using PluginLogCallback = testsupport::PluginFileTest<::testing::Test>;

// Ends the process with a message when `done` is not called in time: the
// threads of a deadlock can be neither joined nor abandoned safely.
class Deadline {
 public:
  Deadline(std::chrono::seconds limit, const char* what)
      : watchdog([this, limit, what] {
          std::unique_lock<std::mutex> lock(mutex);
          if (!ended.wait_for(lock, limit, [this] { return finished; })) {
            std::fprintf(stderr, "deadlock: %s\n", what);
            std::abort();
          }
        }) {}
  ~Deadline() { done(); }
  void done() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    ended.notify_all();
    if (watchdog.joinable()) watchdog.join();
  }

 private:
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::thread watchdog;
};

// Waits for `value` to reach `target`; false after the limit.
bool waitFor(const std::atomic<int>& value, int target, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (value.load() < target) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Instantiation without a GL context makes the calling thread the GL thread
// and writes its lines there: each goes straight to the host's callback.
void instantiateWithoutContext(const LoadedPlugin& plugin) {
  FFGLViewport viewport{0, 0, 64, 36};
  EXPECT_EQ(callPlugin(plugin, kFFInstantiateGL, &viewport, nullptr).UIntValue, kFFFail);
}

std::mutex gLinesMutex;
std::vector<std::string> gLines;
void captureLine(const char* line) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  gLines.emplace_back(line);
}
std::vector<std::string> takeLines() {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  std::vector<std::string> lines;
  lines.swap(gLines);
  return lines;
}

TEST_F(PluginLogCallback, FailedInstantiationSaysWhyAndThenThatGLInitFailed) {
  takeLines();
  plugin.setLogCallback(captureLine);
  instantiateWithoutContext(plugin);
  plugin.setLogCallback(nullptr);
  const std::vector<std::string> lines = takeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "Vyr FX Threshold: OpenGL 4.1 or newer is needed, the context has none current");
  EXPECT_EQ(lines[1], "Vyr FX Threshold: GL init failed");
}

// Two GL threads are inside the callback at once, and each swaps the
// callback from there.
const LoadedPlugin* gPlugin = nullptr;
std::atomic<int> gInside{0};
std::atomic<int> gSwapsReturned{0};
void swappingCallback(const char* line) {
  if (std::string(line).find("none current") == std::string::npos) return;
  gInside.fetch_add(1);
  // The other thread is let in only once this one is inside (see below).
  if (!waitFor(gInside, 2, 10s)) ADD_FAILURE() << "the second thread never relayed";
  gPlugin->setLogCallback(captureLine);
  gSwapsReturned.fetch_add(1);
}

TEST_F(PluginLogCallback, TwoGLThreadsEachSwapTheCallbackFromInsideIt) {
  takeLines();
  gPlugin = &plugin;
  plugin.setLogCallback(swappingCallback);
  Deadline deadline(20s, "SetLogCallback from inside the callback on two threads");
  // The second thread starts once the first is inside the callback: the
  // first thread's line is relayed at once only while it is the GL thread.
  std::thread first([&] { instantiateWithoutContext(plugin); });
  ASSERT_TRUE(waitFor(gInside, 1, 10s));
  std::thread second([&] { instantiateWithoutContext(plugin); });
  first.join();
  second.join();
  deadline.done();
  EXPECT_EQ(gSwapsReturned.load(), 2);

  // The swapped-in callback has the next line.
  takeLines();
  instantiateWithoutContext(plugin);
  plugin.setLogCallback(nullptr);
  const std::vector<std::string> lines = takeLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "Vyr FX Threshold: GL init failed");
}

// The host clears the callback while holding the lock its callback takes,
// and another GL thread is relaying into that lock.
std::mutex gHostLock;
std::atomic<int> gEntered{0};
std::atomic<int> gCalls{0};
void lockingCallback(const char*) {
  gCalls.fetch_add(1);
  gEntered.fetch_add(1);
  std::lock_guard<std::mutex> lock(gHostLock);
}

TEST_F(PluginLogCallback, ClearingTheCallbackUnderTheLockItTakesReturns) {
  plugin.setLogCallback(lockingCallback);
  Deadline deadline(20s, "SetLogCallback(NULL) under the callback's lock");
  std::unique_lock<std::mutex> hostLock(gHostLock);
  std::thread glThread([&] { instantiateWithoutContext(plugin); });
  ASSERT_TRUE(waitFor(gEntered, 1, 10s));
  const auto start = std::chrono::steady_clock::now();
  plugin.setLogCallback(nullptr);
  const auto waited = std::chrono::steady_clock::now() - start;
  hostLock.unlock();
  glThread.join();
  deadline.done();
  EXPECT_LT(waited, 5s) << "the wait for the relay is bounded";
  // The relay in progress finished with the old callback; the thread's next
  // line ("GL init failed") started after the swap and found none.
  EXPECT_EQ(gCalls.load(), 1);
}

}  // namespace
