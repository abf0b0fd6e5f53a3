/*
 * Runs counted jobs on threads that are started on demand and kept until the pool is destroyed.
 * Run queues a job held on its own stack, wakes the sleepers and takes call numbers beside them,
 * while Serve, the body of each pool thread, does the same for whichever job Pick gives it. The
 * mutex guards the queue and the counters and is released around each call. A job leaves the queue
 * before Run waits for its last calls, so no new helper can reach it once Run returns.
 */
#include "platform/thread_pool.h"

#include <sched.h>

#include <algorithm>

namespace tessaly {

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int ThreadPool::helpers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(threads_.size());
}

void ThreadPool::EnsureHelpers(int n) {
  while (static_cast<int>(threads_.size()) < n) threads_.emplace_back([this] { Serve(); });
}

// The oldest job with room wins; one at its helper limit does not hold up those behind it.
ThreadPool::Job* ThreadPool::Pick() {
  for (Job* j : jobs_)
    if (j->next < j->count && j->helpers < j->max_helpers) return j;
  return nullptr;
}

void ThreadPool::Run(int count, int threads, const std::function<void(int)>& f) {
  if (count <= 0) return;
  if (threads <= 1 || count <= 1) {
    for (int i = 0; i < count; ++i) f(i);
    return;
  }
  Job job;
  job.f = &f;
  job.count = count;
  // The caller counts as a thread: 8 threads for 3 calls allow 2 helpers.
  job.max_helpers = std::min(threads, count) - 1;
  std::unique_lock<std::mutex> lock(mu_);
  EnsureHelpers(job.max_helpers);
  jobs_.push_back(&job);
  lock.unlock();
  work_.notify_all();
  lock.lock();
  while (job.next < job.count) {
    const int i = job.next++;
    lock.unlock();
    f(i);
    lock.lock();
    ++job.finished;
  }
  // Every call is handed out: the job leaves the queue, and the caller waits for
  // the calls still running on the pool's threads.
  jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  job.done.wait(lock, [&] { return job.finished == job.count; });
}

void ThreadPool::Serve() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    Job* job = nullptr;
    work_.wait(lock, [&] { return quit_ || (job = Pick()) != nullptr; });
    if (quit_) return;
    ++job->helpers;
    while (job->next < job->count) {
      const int i = job->next++;
      lock.unlock();
      (*job->f)(i);
      lock.lock();
      ++job->finished;
    }
    --job->helpers;
    // The caller may be waiting for this last call; the job lives until it sees it.
    if (job->finished == job->count) job->done.notify_one();
  }
}

int AvailableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

ThreadPool& EngineThreadPool() {
  static ThreadPool pool;
  return pool;
}

}  // namespace tessaly
