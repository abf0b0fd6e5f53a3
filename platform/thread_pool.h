// The engine's one pool of threads: the slices of a picture, the sample-rate
// converter's output frames. A job is a count of independent calls f(0..n-1);
// the caller works on its own job beside the pool's threads and returns when
// every call has returned. Everything the threads share is under one mutex, and
// idle threads sleep on a condition variable: nothing spins.
//
// Jobs of several callers at once (two serving handles, a run beside a Process
// WAV job) share the threads; a job run from inside a job is fine, since its
// caller works on it too. The window thread never runs a job.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly {

class ThreadPool {
 public:
  ThreadPool() = default;
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Calls f(i) for every i in [0, count) exactly once, on at most `threads`
  // threads (the caller's among them), and returns when all have returned.
  // threads <= 1 or count <= 1 runs them on the caller's thread in order.
  void Run(int count, int threads, const std::function<void(int)>& f);

  // Threads the pool has started (beside its callers).
  int helpers() const;

 private:
  struct Job {
    const std::function<void(int)>* f = nullptr;
    int count = 0;
    int next = 0;         // the next call to hand out
    int finished = 0;     // calls that have returned
    int helpers = 0;      // pool threads working on it now
    int max_helpers = 0;
    std::condition_variable done;
  };
  void EnsureHelpers(int n);  // with mu_ held
  void Serve();
  // A job with calls left that may take another helper, or null.
  Job* Pick();

  mutable std::mutex mu_;
  std::condition_variable work_;
  std::deque<Job*> jobs_;
  std::vector<std::thread> threads_;
  bool quit_ = false;
};

// The processors this process may run on (its affinity), at least 1.
int AvailableProcessors();

// The process's pool.
ThreadPool& EngineThreadPool();

}  // namespace tessaly
