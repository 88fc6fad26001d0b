#include "analysis/network_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct PooledNetwork {
  const ModelDesc* model = nullptr;
  NeuralNet net;
  bool lent = false;
  double lastReturn = 0.0;  // steady clock, seconds
};

namespace {

struct Pool {
  std::mutex mutex;
  std::condition_variable returned;
  std::vector<std::unique_ptr<PooledNetwork>> networks;
  int users = 0;
};

// Never destroyed: a worker of a host that exits without ending its instances
// may still return a lease while static objects are being destroyed.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Under the lock: moves the networks that `drop` selects out of the pool, to
// be freed by the caller after unlocking.
template <typename Drop>
std::vector<std::unique_ptr<PooledNetwork>> takeOut(Pool& p, Drop drop) {
  std::vector<std::unique_ptr<PooledNetwork>> out;
  auto& all = p.networks;
  for (auto& n : all)
    if (!n->lent && drop(*n)) out.push_back(std::move(n));
  all.erase(std::remove(all.begin(), all.end(), nullptr), all.end());
  return out;
}

}  // namespace

int networksPerModel() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

NetworkLease::NetworkLease(const ModelDesc& model) : network(nullptr) {
  Pool& p = pool();
  {
    std::unique_lock<std::mutex> lock(p.mutex);
    for (;;) {
      int count = 0;
      for (auto& n : p.networks) {
        if (n->model != &model) continue;
        ++count;
        if (!n->lent && !network) network = n.get();
      }
      if (network) {
        network->lent = true;
        return;
      }
      if (count < networksPerModel()) break;
      p.returned.wait(lock);
    }
    p.networks.push_back(std::make_unique<PooledNetwork>());
    network = p.networks.back().get();
    network->model = &model;
    network->lent = true;
  }
  // Loaded outside the lock: other workers go on borrowing meanwhile.
  try {
    network->net.load(model);
  } catch (...) {
    std::unique_ptr<PooledNetwork> failed;
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      auto it = std::find_if(p.networks.begin(), p.networks.end(),
                             [&](const auto& n) { return n.get() == network; });
      failed = std::move(*it);
      p.networks.erase(it);
    }
    p.returned.notify_all();
    throw;
  }
}

NetworkLease::~NetworkLease() {
  Pool& p = pool();
  std::vector<std::unique_ptr<PooledNetwork>> idle;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    network->lent = false;
    const double now = seconds();
    network->lastReturn = now;
    idle = takeOut(
        p, [&](const PooledNetwork& n) { return now - n.lastReturn >= kNetworkIdleSeconds; });
  }
  p.returned.notify_all();
}

NeuralNet& NetworkLease::net() {
  return network->net;
}

void networkUserStarted() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  ++p.users;
}

void networkUserEnded() {
  Pool& p = pool();
  std::vector<std::unique_ptr<PooledNetwork>> all;
  std::lock_guard<std::mutex> lock(p.mutex);
  if (--p.users == 0) all = takeOut(p, [](const PooledNetwork&) { return true; });
}

void releaseIdleNetworks(double idleSeconds) {
  Pool& p = pool();
  std::vector<std::unique_ptr<PooledNetwork>> idle;
  std::lock_guard<std::mutex> lock(p.mutex);
  const double now = seconds();
  idle = takeOut(p, [&](const PooledNetwork& n) { return now - n.lastReturn >= idleSeconds; });
}

int pooledNetworkCount(const ModelDesc& model) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  return static_cast<int>(std::count_if(p.networks.begin(), p.networks.end(),
                                        [&](const auto& n) { return n->model == &model; }));
}
