#include <gtest/gtest.h>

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

}  // namespace
