#include "vyx/image/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace vyx::image {

WorkerPool::WorkerPool(std::string name, std::size_t threads) : name_(std::move(name)) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { serve(); });
    pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& queue : queues_) queue.clear();
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

std::shared_ptr<JobToken> WorkerPool::submit(uint8_t priority_class, std::function<void()> job) {
  auto token = std::make_shared<JobToken>();
  enqueue(priority_class, Job{token, true, std::move(job)});
  return token;
}

void WorkerPool::post(uint8_t priority_class, std::function<void()> job) {
  enqueue(priority_class, Job{{}, false, std::move(job)});
}

void WorkerPool::enqueue(uint8_t priority_class, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queues_[std::min<uint8_t>(priority_class, kClasses - 1)].push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::serve() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] {
        return stopping_ || std::any_of(std::begin(queues_), std::end(queues_), [](auto& q) { return !q.empty(); });
      });
      if (stopping_) return;
      for (int c = kClasses - 1; c >= 0; --c) {
        if (queues_[c].empty()) continue;
        job = std::move(queues_[c].front());
        queues_[c].pop_front();
        break;
      }
    }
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
