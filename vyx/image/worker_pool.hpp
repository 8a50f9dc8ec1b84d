#pragma once
// Worker threads that serve a queue in priority classes: a higher class
// first, jobs of one class in submission order. A thread starts when a job
// finds none free (up to the pool's size) and stays: a window that shows no
// images keeps no threads for them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyx::image {

// Dropping the last reference to a job's token before the job starts
// withdraws it; a job already running finishes.
struct JobToken {};

class WorkerPool {
 public:
  static constexpr uint8_t kClasses = 3;

  WorkerPool(std::string name, std::size_t threads);
  // Runs nothing more that is queued and joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Classes above the highest count as the highest.
  std::shared_ptr<JobToken> submit(uint8_t priority_class, std::function<void()> job);
  // A job that cannot be withdrawn.
  void post(uint8_t priority_class, std::function<void()> job);
  // The threads started so far.
  std::size_t thread_count();

 private:
  struct Job {
    std::weak_ptr<JobToken> token;
    bool withdrawable = false;
    std::function<void()> run;
  };
  void serve();
  void enqueue(uint8_t priority_class, Job job);

  std::string name_;
  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queues_[kClasses];
  std::size_t queued_ = 0;
  std::size_t idle_ = 0;      // waiting for a job
  std::size_t starting_ = 0;  // started, not yet waiting or working
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vyx::image
