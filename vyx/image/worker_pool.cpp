/*
 * Runs queued functions on threads that are started only as the backlog calls for them. submit and
 * post both go through enqueue, which files the job under its class and starts or wakes a thread.
 * Each thread loops in serve, taking the oldest job of the highest class that has one. mutex_
 * guards the queues, the counters and the thread list, and is released while a job runs, so a job
 * may queue more work.
 */
#include "vyx/image/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace vyx::image {

WorkerPool::WorkerPool(std::string name, std::size_t threads)
    : name_(std::move(name)), limit_(std::max<std::size_t>(threads, 1)) {}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& queue : queues_) queue.clear();
    queued_ = 0;
    threads.swap(threads_);
  }
  wake_.notify_all();
  // Joined without the lock, because a worker must take mutex_ to see stopping_ and leave.
  for (auto& thread : threads) thread.join();
}

std::shared_ptr<JobToken> WorkerPool::submit(uint8_t priority_class, std::function<void()> job) {
  auto token = std::make_shared<JobToken>();
  enqueue(priority_class, Job{token, true, std::move(job)});
  return token;
}

void WorkerPool::post(uint8_t priority_class, std::function<void()> job) {
  enqueue(priority_class, Job{{}, false, std::move(job)});
}

std::size_t WorkerPool::thread_count() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::enqueue(uint8_t priority_class, Job job) {
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    // Once stopping, the job is dropped, though submit still returns a token.
    if (stopping_) return;
    queues_[std::min<uint8_t>(priority_class, kClasses - 1)].push_back(std::move(job));
    ++queued_;
    notify = idle_ > 0;
    // A starting thread counts as one that will take a job: with one job queued and one thread
    // starting, no second thread is added.
    while (threads_.size() < limit_ && queued_ > idle_ + starting_) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: no worker could be started: %s\n", name_.c_str(), e.what());
        break;
      }
      // Linux limits a thread name to 15 characters plus the terminator and rejects longer ones.
      pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
      // serve cannot decrement this first, as it needs the mutex held here.
      ++starting_;
    }
  }
  if (notify) wake_.notify_one();
}

void WorkerPool::serve() {
  bool starting = true;
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (starting) {
        --starting_;
        starting = false;
      }
      ++idle_;
      wake_.wait(lock, [&] { return stopping_ || queued_ > 0; });
      --idle_;
      if (stopping_) return;
      for (int c = kClasses - 1; c >= 0; --c) {
        if (queues_[c].empty()) continue;
        job = std::move(queues_[c].front());
        queues_[c].pop_front();
        --queued_;
        break;
      }
    }
    // An empty weak_ptr is expired too, so the flag is what tells posted jobs from withdrawn ones.
    if (job.withdrawable && job.token.expired()) continue;
    // A worker outlives any one job's failure.
    try {
      job.run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: job failed: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: job failed\n", name_.c_str());
    }
  }
}

}  // namespace vyx::image
