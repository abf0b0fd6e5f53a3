#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace tessaly {
namespace {

// Chunk counts that grow and shrink from round to round (as the converter's do at
// a file change), with pauses in some calls so that a pool thread is still busy
// with one round when the next begins: every call runs exactly once, and none
// after Run() has returned (the counters live on the round's stack).
TEST(ThreadPool, EveryCallRunsOnceBeforeRunReturnsAsCountsGrowAndShrink) {
  ThreadPool pool;
  std::mt19937 rng(11);
  std::atomic<int> late{0};
  for (int round = 0; round < 3000; ++round) {
    const int count = 1 + static_cast<int>(rng() % 64);
    const int threads = 1 + static_cast<int>(rng() % 9);
    const int slow = static_cast<int>(rng() % count);
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    std::atomic<bool> returned{false};
    pool.Run(count, threads, [&](int i) {
      if (i == slow && round % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (returned.load()) late.fetch_add(1);
      runs[static_cast<size_t>(i)].fetch_add(1);
    });
    returned.store(true);
    for (int i = 0; i < count; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << "round " << round << " call " << i;
  }
  EXPECT_EQ(late.load(), 0);
}

TEST(ThreadPool, KeepsToTheThreadCountAndRunsInOrderOnOneThread) {
  ThreadPool pool;
  std::vector<int> order;
  pool.Run(5, 1, [&](int i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  std::mutex m;
  std::set<std::thread::id> ids;
  pool.Run(200, 3, [&](int) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::lock_guard<std::mutex> lock(m);
    ids.insert(std::this_thread::get_id());
  });
  EXPECT_LE(ids.size(), 3u);
  EXPECT_LE(pool.helpers(), 2);
  pool.Run(0, 4, [&](int) { ADD_FAILURE(); });
}

// Two callers at once (two serving handles) and a job inside a job.
TEST(ThreadPool, ConcurrentAndNestedJobsComplete) {
  ThreadPool pool;
  std::atomic<int64_t> sum{0};
  auto caller = [&](int base) {
    for (int round = 0; round < 300; ++round)
      pool.Run(16, 4, [&](int i) {
        pool.Run(4, 3, [&](int j) { sum.fetch_add(base + 4 * i + j); });
      });
  };
  std::thread a(caller, 0), b(caller, 1000);
  a.join();
  b.join();
  // Each round: sum over i < 16, j < 4 of (base + 4 i + j) = 64 base + 2016.
  EXPECT_EQ(sum.load(), 300 * (2016 + 2016 + 64 * 1000));
}

}  // namespace
}  // namespace tessaly
