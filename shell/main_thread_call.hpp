// Hands one job to the main thread and waits for its answer, from a worker.
#pragma once

#include "core/base/error.hpp"
#include "shell/platform/platform.hpp"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace vantle::shell {

// The answer of a worker whose job was dropped, or failed, before it answered.
inline constexpr std::string_view kNativeDialogClosed = "The native dialog closed unexpectedly.";

// Runs `job` on the main thread and blocks the calling worker until it answers. A job that is
// dropped unrun, or fails by an exception, answers "The native dialog closed unexpectedly.".
// Never call it on the main thread: the job would wait behind its caller.
template <class T>
Result<T> on_main(platform::MainThread& main, std::function<Result<T>()> job) {
  auto answer = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> future = answer->get_future();
  main.run_on_main([job = std::move(job), answer]() mutable {
    try {
      answer->set_value(job());
    } catch (...) {
      // The promise goes unanswered with the job, which the waiting side reads as closed.
    }
  });
  answer.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Error::message(std::string(kNativeDialogClosed));
  }
}

}  // namespace vantle::shell
