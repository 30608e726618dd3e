// The monitor's wake channel: at most one pending wake-up, sent without ever blocking.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantle::shell {

class WakeChannel {
 public:
  // Leaves one pending wake-up; a wake-up sent while one is pending is dropped.
  void send() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    ready_.notify_one();
  }

  // Waits up to `timeout` for a wake-up and takes it; true when one arrived.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const bool woken = ready_.wait_for(lock, timeout, [this] { return pending_; });
    pending_ = false;
    return woken;
  }

  // Removes a pending wake-up without waiting.
  void drain() {
    std::lock_guard lock(mutex_);
    pending_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool pending_ = false;
};

}  // namespace vantle::shell
