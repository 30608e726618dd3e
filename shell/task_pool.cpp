/*
 * Runs submitted tasks on detached threads that are started on demand and leave after idling too
 * long. One mutex guards the queue and both counters; the destructor drops queued tasks and waits
 * for running ones.
 */
#include "shell/task_pool.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vantle::shell {

TaskPool::TaskPool(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  queue_.clear();
  ready_.notify_all();
  ended_.wait(lock, [this] { return workers_ == 0; });
}

void TaskPool::submit(Task task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Compared with the whole queue because a notified worker stays counted as idle until it wakes:
  // one idle worker and two queued tasks need a new thread.
  if (idle_ >= queue_.size()) {
    ready_.notify_one();
    return;
  }
  try {
    std::thread([this] { run_worker(); }).detach();
    // The lock is still held, so the new worker cannot run its bookkeeping before it is counted.
    ++workers_;
  } catch (const std::system_error&) {
    // No new thread: the task waits for a busy worker to finish.
  }
}

std::size_t TaskPool::workers() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void TaskPool::run_worker() {
  pthread_setname_np(pthread_self(), std::string(kCommandThreadName).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool has_task = ready_.wait_for(lock, idle_limit_,
                                          [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_ || !has_task) break;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --workers_;
  ended_.notify_all();
}

}  // namespace vantle::shell
