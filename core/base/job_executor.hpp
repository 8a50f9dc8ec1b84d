#pragma once
// A small executor for jobs: a bounded pool of workers that any job may use,
// and lanes, each with one worker of its own, for jobs that must run one
// after another and never wait behind unrelated ones (one mesh's actions, the
// steps of exit). A pool worker starts when a job finds no worker free to take
// it (up to the pool's limit), a lane's with the lane's first job; they stay
// until the executor closes, so a steady stream of jobs runs on a steady set
// of threads, no larger than its jobs' overlap. While a worker runs a job the
// thread carries the job's name.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/named_thread.hpp"

namespace corvanta {

struct Job {
  // The thread's name while the job runs, and in its failure report.
  std::string name;
  std::move_only_function<void()> run;
  // The job's failure: called with the reason when `run` throws (after the
  // exception was reported with the thread's name) or when the executor
  // refuses the job. May be empty.
  std::move_only_function<void(std::string_view reason)> failed;
};

class JobExecutor {
 public:
  // `name` is the workers' name while idle; at most `pool_limit` workers
  // serve the pool.
  JobExecutor(std::string name, size_t pool_limit, logging::Component component = logging::Component::App);
  JobExecutor(const JobExecutor&) = delete;
  JobExecutor& operator=(const JobExecutor&) = delete;
  // Closes and joins.
  ~JobExecutor();

  // Queues `job` for the pool. False when it was refused: the executor has
  // closed, or no worker runs and none could be started; the job's `failed`
  // then runs here, on the caller's thread, before this returns.
  bool post(Job job);
  // Queues `job` on `lane`'s own worker, after the lane's earlier jobs.
  bool post_to(std::string_view lane, Job job);

  // Takes no more jobs; the workers finish what is queued and end.
  void close();
  // Closes and waits until every worker has ended. From one of the
  // executor's own jobs it waits for the others only.
  void join();

  // Workers started so far and still running.
  size_t worker_count() const;

 private:
  struct Queue {
    std::deque<Job> jobs;
    std::condition_variable ready;
    size_t workers = 0;
    size_t idle = 0;
    size_t starting = 0;  // started, not yet waiting or working
  };
  // Shared with the workers, which may outlive the executor by the moment it
  // takes a worker to see that it has closed.
  struct State {
    std::mutex mutex;
    bool closed = false;
    Queue pool;
    std::map<std::string, Queue, std::less<>> lanes;
  };

  // With the state lock held. False, handing `job` back, when nobody would take it.
  bool enqueue(Queue& queue, size_t limit, Job& job);
  static void work(const std::shared_ptr<State>& state, Queue& queue, const std::string& idle_name,
                   logging::Component component);
  static void run_job(Job& job, const std::string& idle_name, logging::Component component);

  const std::string name_;
  const size_t pool_limit_;
  const logging::Component component_;
  std::shared_ptr<State> state_;
  mutable std::mutex threads_mutex_;
  std::vector<NamedThread> threads_;
};

}  // namespace corvanta
