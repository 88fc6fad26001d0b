#pragma once
// Loaded networks shared by every analysis worker in the process. A worker
// borrows a network of a model for one job and gives it back, so instances
// do not each keep a network (its arena is most of an instance's memory).
// At most kNetworksPerModel of one model exist at once: more could not run any
// sooner on a machine with that few cores, and a worker that finds them all
// lent waits for one (a run takes a few milliseconds). A network not lent for
// kNetworkIdleSeconds is freed (by the next return of a lease, or by an idle
// worker's sweep within a second), as are all of them when the last worker
// ends; its decoded weights go with the last network of the model.
#include "nn/model_format.h"
#include "nn/neural_net.h"

struct PooledNetwork;

// A loaded network of `model`, lent to this thread until destruction. The
// constructor may wait for a network and may load one (which may throw).
class NetworkLease {
 public:
  explicit NetworkLease(const ModelDesc& model);
  ~NetworkLease();
  NetworkLease(const NetworkLease&) = delete;
  NetworkLease& operator=(const NetworkLease&) = delete;

  NeuralNet& net();

 private:
  PooledNetwork* network;
};

// Networks of one model that may exist at once: the machine's cores, 1 to 4.
int networksPerModel();
constexpr double kNetworkIdleSeconds = 5.0;

// Bracket a worker thread's life; the last worker to end frees every network.
void networkUserStarted();
void networkUserEnded();

// Frees the networks not lent for `idleSeconds`; every return of a lease does
// this with kNetworkIdleSeconds.
void releaseIdleNetworks(double idleSeconds);

// For tests: networks of `model` now in the pool, lent or not.
int pooledNetworkCount(const ModelDesc& model);
