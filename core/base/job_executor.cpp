/*
 * Runs posted jobs on named worker threads, from one shared pool queue or from a queue per lane. A
 * post takes the state lock, queues the job and starts a worker if needed; the worker loop takes
 * jobs under that lock but runs them without it. Closing only sets a flag and wakes idle workers,
 * which leave once their queue is empty. Workers share ownership of the state, so it stays alive
 * while they run.
 */
#include "core/base/job_executor.hpp"

#include <exception>
#include <optional>

namespace corvanta {
namespace {

constexpr std::string_view kExecutorClosedReason = "the executor has closed";

// Whatever the callback throws stops here as a report, since an exception leaving a noexcept
// function ends the process.
void call_job_failed(Job& job, std::string_view reason, logging::Component component) noexcept {
  if (!job.failed) return;
  try {
    job.failed(reason);
  } catch (const std::exception& error) {
    thread_detail::report_failure(component, job.name, error.what());
  } catch (...) {
    thread_detail::report_failure(component, job.name, "unknown exception in its failure");
  }
}

}  // namespace

JobExecutor::JobExecutor(std::string name, size_t pool_limit, logging::Component component)
    : name_(std::move(name)),
      pool_limit_(pool_limit == 0 ? 1 : pool_limit),
      component_(component),
      state_(std::make_shared<State>()) {}

JobExecutor::~JobExecutor() { join(); }

bool JobExecutor::post(Job job) {
  std::optional<std::string> refused;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      refused.emplace(kExecutorClosedReason);
    } else if (!enqueue(state_->pool, pool_limit_, job)) {
      refused.emplace("no worker could be started");
    }
  }
  // Called after the lock is released, so the callback may post again without deadlocking. A
  // failed enqueue has handed the job back, so its callback is still there.
  if (refused) call_job_failed(job, *refused, component_);
  return !refused;
}

bool JobExecutor::post_to(std::string_view lane, Job job) {
  std::optional<std::string> refused;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      refused.emplace(kExecutorClosedReason);
    } else {
      auto found = state_->lanes.find(lane);
      // Map nodes keep their address when other lanes are added, so workers can hold a pointer to
      // their queue.
      if (found == state_->lanes.end()) found = state_->lanes.try_emplace(std::string(lane)).first;
      // A limit of 1 keeps the lane's jobs in order.
      if (!enqueue(found->second, 1, job)) refused.emplace("no worker could be started");
    }
  }
  if (refused) call_job_failed(job, *refused, component_);
  return !refused;
}

bool JobExecutor::enqueue(Queue& queue, size_t limit, Job& job) {
  queue.jobs.push_back(std::move(job));
  if (queue.idle > 0) queue.ready.notify_one();
  // A worker starts only for a job that no idle or starting worker will
  // take, and then stays: a steady stream of jobs runs on as many threads as
  // its jobs overlap, and an idle application keeps no spare ones waiting.
  while (queue.workers < limit && queue.jobs.size() > queue.idle + queue.starting) {
    // The worker gets copies of the name and the state pointer, not this, since the executor may
    // be destroyed by the job it runs.
    auto started = start_named_thread(
        name_, [state = state_, queue = &queue, idle_name = name_, component = component_] {
          work(state, *queue, idle_name, component);
        },
        component_);
    if (!started) {
      thread_detail::report_failure(component_, name_, started.error());
      break;
    }
    ++queue.workers;
    // The new worker needs the state lock to lower this count, so it can't do so before it is
    // raised.
    ++queue.starting;
    std::lock_guard threads(threads_mutex_);
    threads_.push_back(std::move(*started));
  }
  if (queue.workers > 0) return true;
  // Nobody would ever take it: the job goes back to its caller.
  job = std::move(queue.jobs.back());
  queue.jobs.pop_back();
  return false;
}

void JobExecutor::work(const std::shared_ptr<State>& state, Queue& queue, const std::string& idle_name,
                       logging::Component component) {
  std::unique_lock lock(state->mutex);
  --queue.starting;
  for (;;) {
    if (queue.jobs.empty()) {
      // Checked only with the queue empty, so jobs queued before closing still run.
      if (state->closed) break;
      ++queue.idle;
      // Waits without a condition: after any wakeup the loop looks at the queue and the closed
      // flag again.
      queue.ready.wait(lock);
      --queue.idle;
      continue;
    }
    Job job = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    lock.unlock();
    run_job(job, idle_name, component);
    // Released outside the lock: the job may hold the last reference to
    // whatever owns this executor.
    job = Job{};
    lock.lock();
  }
  --queue.workers;
}

void JobExecutor::run_job(Job& job, const std::string& idle_name, logging::Component component) {
  thread_detail::set_current_name(job.name);
  try {
    job.run();
  } catch (const std::exception& error) {
    thread_detail::report_failure(component, job.name, error.what());
    call_job_failed(job, error.what(), component);
  } catch (...) {
    thread_detail::report_failure(component, job.name, "unknown exception");
    call_job_failed(job, "unknown exception", component);
  }
  thread_detail::set_current_name(idle_name);
}

void JobExecutor::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->pool.ready.notify_all();
  for (auto& [lane, queue] : state_->lanes) queue.ready.notify_all();
}

void JobExecutor::join() {
  // Closing first means no later post can add a thread after the swap.
  close();
  std::vector<NamedThread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  for (NamedThread& thread : threads) thread.join();
}

size_t JobExecutor::worker_count() const {
  std::lock_guard lock(state_->mutex);
  size_t count = state_->pool.workers;
  for (const auto& [lane, queue] : state_->lanes) count += queue.workers;
  return count;
}

}  // namespace corvanta
