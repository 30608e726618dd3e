// Jobs for the thread of the GLib main loop, from any thread.
#pragma once

#include "core/error.hpp"
#include "shell/platform/platform.hpp"

#include <functional>
#include <future>
#include <string>
#include <string_view>

namespace vantle::shell::platform {

// The answer of a worker whose job was dropped before it answered.
inline constexpr std::string_view kNativeDialogClosed = "The native dialog closed unexpectedly.";

// Queues `job` on the default main context; a job still queued when the loop ends is dropped.
void post_to_main(std::function<void()> job);

class GlibMainThread final : public MainThread {
 public:
  void run_on_main(std::function<void()> job) override { post_to_main(std::move(job)); }
};

// Runs `job` on the main thread and blocks the calling worker until it answers. A job that is
// dropped unrun, or fails by an exception, answers "The native dialog closed unexpectedly.".
// Never call it on the main thread: the job would wait behind its caller.
template <class T>
Result<T> on_main(std::function<Result<T>()> job) {
  auto answer = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> future = answer->get_future();
  post_to_main([job = std::move(job), answer]() mutable {
    try {
      answer->set_value(job());
    } catch (...) {
      // The promise is dropped unanswered below.
    }
  });
  answer.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Error::message(std::string(kNativeDialogClosed));
  }
}

}  // namespace vantle::shell::platform
