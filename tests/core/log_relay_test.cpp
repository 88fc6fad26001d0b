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

#include "core/log_relay.h"

namespace {

std::mutex gSeenMutex;
std::vector<std::string> gSeen;
std::vector<std::thread::id> gSeenOn;

void captureLine(const char* line) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  gSeen.emplace_back(line);
  gSeenOn.push_back(std::this_thread::get_id());
}

class LogRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    setHostLogCallback(captureLine);
    flushLog();  // this thread is now the GL thread; the queue is empty
    gSeen.clear();
    gSeenOn.clear();
  }
  void TearDown() override { setHostLogCallback(nullptr); }
};

void logFromAnotherThread(int lines) {
  std::thread worker([lines] {
    for (int i = 0; i < lines; ++i) logMessage("worker line %d", i);
  });
  worker.join();
}

TEST_F(LogRelay, LinesOnTheFlushingThreadArriveAtOnce) {
  logMessage("shader '%s' (%s) failed: %s", "copy", "fs", "boom");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0], "shader 'copy' (fs) failed: boom");
}

TEST_F(LogRelay, LinesFromAnotherThreadWaitForTheFlushAndArriveOnIt) {
  logFromAnotherThread(3);
  EXPECT_TRUE(gSeen.empty());
  flushLog();
  ASSERT_EQ(gSeen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gSeen[i], "worker line " + std::to_string(i));
    EXPECT_EQ(gSeenOn[i], std::this_thread::get_id());
  }
  flushLog();
  EXPECT_EQ(gSeen.size(), 3u) << "a flush takes each line once";
}

TEST_F(LogRelay, FortyWaitingLinesGiveTheFirstThirtyTwo) {
  logFromAnotherThread(40);
  flushLog();
  ASSERT_EQ(gSeen.size(), 32u);
  EXPECT_EQ(gSeen.front(), "worker line 0");
  EXPECT_EQ(gSeen.back(), "worker line 31");
  logFromAnotherThread(1);
  flushLog();
  ASSERT_EQ(gSeen.size(), 33u) << "the queue has room again after a flush";
}

TEST_F(LogRelay, LongLinesAreCutTo2047Characters) {
  const std::string longText(3000, 'x');
  logMessage("%s", longText.c_str());
  std::thread worker([&] { logMessage("%s", longText.c_str()); });
  worker.join();
  flushLog();
  ASSERT_EQ(gSeen.size(), 2u);
  for (const std::string& line : gSeen) EXPECT_EQ(line, std::string(2047, 'x'));
}

TEST_F(LogRelay, WithoutCallbackLinesAreDroppedAndTheQueueStillEmpties) {
  setHostLogCallback(nullptr);
  logFromAnotherThread(5);
  flushLog();
  setHostLogCallback(captureLine);
  flushLog();
  EXPECT_TRUE(gSeen.empty());
}

TEST_F(LogRelay, ANewFlushingThreadTakesOverDirectRelay) {
  std::thread other([] {
    flushLog();
    logMessage("from the new GL thread");
  });
  other.join();
  EXPECT_EQ(gSeen.size(), 1u) << "relayed at once on the thread that flushed last";
  logMessage("from the old thread");
  EXPECT_EQ(gSeen.size(), 1u) << "the old thread now queues";
  flushLog();
  EXPECT_EQ(gSeen.size(), 2u);
}

// A host frees its logger once SetLogCallback has replaced it: the old
// callback must never run after that call returns, while GL threads log.
std::atomic<bool> gRetired[2];
std::atomic<int> gCallsAfterRetirement{0};
std::atomic<int> gCalls{0};
template <int kWhich>
void retiringCallback(const char*) {
  gCalls.fetch_add(1);
  if (gRetired[kWhich].load()) gCallsAfterRetirement.fetch_add(1);
  // A logger that takes a little time widens the window a late call needs.
  std::this_thread::sleep_for(std::chrono::microseconds(30));
  if (gRetired[kWhich].load()) gCallsAfterRetirement.fetch_add(1);
}

TEST_F(LogRelay, AReplacedOrClearedCallbackIsNeverCalledAfterTheSwapReturns) {
  const HostLogCallback callbacks[3] = {retiringCallback<0>, retiringCallback<1>, nullptr};
  gRetired[0] = true;
  gRetired[1] = true;
  gCallsAfterRetirement = 0;
  gCalls = 0;
  std::atomic<bool> stop{false};
  // Two GL threads (two contexts' hosts) each flush and log in turn.
  auto glThread = [&] {
    while (!stop.load()) {
      flushLog();
      logMessage("frame line");
    }
  };
  std::thread first(glThread), second(glThread);
  int current = 2;
  // At least 500 swaps, and on until the GL threads have really been calling
  // (a loaded machine may not schedule them during the first swaps).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0;
       round < 500 || (gCalls.load() <= 200 && std::chrono::steady_clock::now() < giveUp);
       ++round) {
    const int next = round % 3;  // 0, 1, none, 0, ...
    if (next < 2) gRetired[next] = false;
    setHostLogCallback(callbacks[next]);
    if (current < 2 && current != next) gRetired[current] = true;
    current = next;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  setHostLogCallback(nullptr);
  gRetired[0] = true;
  gRetired[1] = true;
  stop = true;
  first.join();
  second.join();
  EXPECT_GT(gCalls.load(), 100) << "the callbacks were in use";
  EXPECT_EQ(gCallsAfterRetirement.load(), 0);
}

// The host's callback may itself log or change the callback: the relay holds
// no lock of its own while the host runs.
void reenteringCallback(const char* line) {
  captureLine(line);
  if (std::string(line) == "outer") {
    logMessage("inner");
    setHostLogCallback(captureLine);
  }
}

// A swap waits for relays on other threads only: from inside the callback it
// returns at once, and it returns as soon as the relays it waits for end.
// "Well under" the bound: a swap that sat out the whole bound is the fault.
const double kWellUnderTheSwapWaitMs = kLogCallbackSwapWait.count() / 2.0;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double gInnerSwapMs = 0.0;
void swappingCallback(const char*) {
  const auto start = std::chrono::steady_clock::now();
  setHostLogCallback(captureLine);
  gInnerSwapMs = millisecondsSince(start);
}

std::atomic<bool> gSlowRelayEntered{false};
void slowCallback(const char* line) {
  captureLine(line);
  gSlowRelayEntered = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(LogRelay, ASwapWaitsOnlyForRelaysOnOtherThreadsAndOnlyUntilTheyEnd) {
  setHostLogCallback(swappingCallback);
  logMessage("swap from inside");
  EXPECT_LT(gInnerSwapMs, kWellUnderTheSwapWaitMs) << "the relay waited for itself";

  gSlowRelayEntered = false;
  setHostLogCallback(slowCallback);
  std::thread glThread([] {
    flushLog();
    logMessage("slow");
  });
  while (!gSlowRelayEntered) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  setHostLogCallback(captureLine);
  const double swapMs = millisecondsSince(start);
  glThread.join();
  EXPECT_LT(swapMs, kWellUnderTheSwapWaitMs) << "the swap missed the relay's end";
  EXPECT_EQ(gSeen, std::vector<std::string>{"slow"});
}

TEST_F(LogRelay, TheCallbackMayLogAndSwapTheCallbackItself) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread host([&] {
    setHostLogCallback(reenteringCallback);
    flushLog();
    logMessage("outer");
    logMessage("after");
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    done.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) {
      std::fprintf(stderr, "deadlock: the callback re-entered a lock the relay held\n");
      std::abort();
    }
  }
  host.join();
  EXPECT_EQ(gSeen, (std::vector<std::string>{"outer", "inner", "after"}));
}

}  // namespace
