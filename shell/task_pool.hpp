// The workers the commands run on. The pool grows whenever a task arrives and no worker is idle,
// so a command that waits on a panel or a lock never holds up the others; a worker that stays
// idle for a while ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

namespace vantle::shell {

inline constexpr std::string_view kCommandThreadName = "vantle-command";

class TaskPool {
 public:
  using Task = std::function<void()>;

  explicit TaskPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  // Waits for the running tasks; tasks not begun are destroyed without running.
  ~TaskPool();

  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a worker. A task must not throw.
  void submit(Task task);

  std::size_t workers() const;

 private:
  void run_worker();

  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<Task> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vantle::shell
