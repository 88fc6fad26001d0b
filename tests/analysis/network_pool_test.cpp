// The networks every analysis worker borrows: shared weights, distinct
// working memory, a bound per model, and release when unused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/analysis_handoff.h"
#include "analysis/analysis_worker.h"
#include "analysis/network_pool.h"
#include "nn/models/embedded_models.h"

namespace {

// Every lease in a test is gone before the next; the pool starts empty.
class NetworkPool : public ::testing::Test {
 protected:
  // Registers the test as a network user and frees every idle network so that counts start at
  // zero. TearDown ends that user.
  void SetUp() override {
    networkUserStarted();
    releaseIdleNetworks(0.0);
  }
  void TearDown() override { networkUserEnded(); }
};

TEST_F(NetworkPool, LeasesHeldAtOnceShareWeightsButNotTheirArenas) {
  if (networksPerModel() < 2) GTEST_SKIP() << "one core: one network per model";
  NetworkLease a(kLandscapeSegmentationModel);
  NetworkLease b(kLandscapeSegmentationModel);
  ASSERT_NE(&a.net(), &b.net());
  ASSERT_NE(a.net().layers.table(), nullptr);
  // The shared layer table shows that the weights are shared, and the distinct input buffers show
  // that each network has its own working memory.
  EXPECT_EQ(a.net().layers.table(), b.net().layers.table());
  EXPECT_NE(a.net().buffers[a.net().inputTensor].data(),
            b.net().buffers[b.net().inputTensor].data());
  EXPECT_EQ(pooledNetworkCount(kLandscapeSegmentationModel), 2);
  EXPECT_EQ(pooledNetworkCount(kSegmentationModel), 0) << "only what was asked for is loaded";
}

TEST_F(NetworkPool, AReturnedNetworkIsLentAgainAndNoMoreThanTheBoundExist) {
  const int bound = networksPerModel();
  std::vector<std::unique_ptr<NetworkLease>> held;
  // Takes every network the bound allows, so the next lease has to wait.
  for (int i = 0; i < bound; ++i)
    held.push_back(std::make_unique<NetworkLease>(kFaceDetectionModel));
  const NeuralNet* first = &held.front()->net();

  std::atomic<const NeuralNet*> borrowed{nullptr};
  std::thread waiter([&] {
    NetworkLease lease(kFaceDetectionModel);
    borrowed = &lease.net();
  });
  // The thread gets 50 ms to reach its lease, and with every network lent it should still be
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(borrowed.load(), nullptr) << "all networks lent: the worker waits";
  held.front().reset();
  waiter.join();
  // The waiter gets the very network that was given back, and the count stays at the bound, so no
  // network was made for it.
  EXPECT_EQ(borrowed.load(), first) << "it gets the one given back";
  EXPECT_EQ(pooledNetworkCount(kFaceDetectionModel), bound);
}

TEST_F(NetworkPool, UnusedNetworksAreReleasedAndSoAreAllWhenTheLastUserEnds) {
  {
    NetworkLease square(kSegmentationModel);
    NetworkLease landscape(kLandscapeSegmentationModel);
    // An idle limit of 0 frees every network that is not lent at that moment, so the two leased
    // ones stay.
    releaseIdleNetworks(0.0);
    EXPECT_EQ(pooledNetworkCount(kSegmentationModel), 1) << "a lent network stays";
  }
  // A 60-second limit frees only networks unused for longer, which the just-returned one is not.
  releaseIdleNetworks(60.0);
  EXPECT_EQ(pooledNetworkCount(kSegmentationModel), 1) << "used a moment ago";
  { NetworkLease landscape(kLandscapeSegmentationModel); }
  releaseIdleNetworks(0.0);
  EXPECT_EQ(pooledNetworkCount(kSegmentationModel), 0);
  EXPECT_EQ(pooledNetworkCount(kLandscapeSegmentationModel), 0);

  { NetworkLease landscape(kLandscapeSegmentationModel); }
  // Networks are freed only when the user count reaches zero. Ending one of two users keeps them,
  // and ending the last frees all of them.
  networkUserStarted();  // a second worker
  networkUserEnded();
  EXPECT_EQ(pooledNetworkCount(kLandscapeSegmentationModel), 1) << "a worker is still there";
  networkUserEnded();
  EXPECT_EQ(pooledNetworkCount(kLandscapeSegmentationModel), 0) << "the last worker ended";
  // Restores the count that TearDown ends.
  networkUserStarted();  // for TearDown
}

// A worker with no job (a paused host, Whole Frame mode) still frees a
// network nobody has borrowed for kNetworkIdleSeconds, with no other lease
// coming back to notice.
TEST_F(NetworkPool, AnIdleWorkerFreesANetworkUnusedForTheIdleTime) {
  AnalysisHandoff handoff;
  // No job is ever posted, so only the worker's own idle check can free the network.
  std::thread worker([&] { workerMain(handoff); });
  std::chrono::steady_clock::time_point returned;
  {
    NetworkLease square(kSegmentationModel);
    returned = std::chrono::steady_clock::now();  // the lease returns just after
  }
  EXPECT_EQ(pooledNetworkCount(kSegmentationModel), 1);
  // Polls every 50 ms until three seconds past the idle time, then checks that the network went no
  // sooner than kNetworkIdleSeconds after it was returned.
  const auto giveUp = returned + std::chrono::duration<double>(kNetworkIdleSeconds + 3.0);
  while (pooledNetworkCount(kSegmentationModel) > 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double freedAfter =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - returned).count();
  EXPECT_EQ(pooledNetworkCount(kSegmentationModel), 0)
      << "still there after " << freedAfter << " s";
  EXPECT_GE(freedAfter, kNetworkIdleSeconds) << "freed before its idle time";
  // The stop wakes the waiting worker so that join returns.
  handoff.requestStop();
  worker.join();
}

}  // namespace
