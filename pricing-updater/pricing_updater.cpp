/*
 * Refreshes prices in three stages: a due check on the index, a download with the index free, and
 * a second turn on the index that imports the catalog or records the failure. The refresh lock
 * spans all three, so an overlapping caller fails at once instead of queueing. The background
 * thread repeats the same refresh and reports results other than skips; being detached, it shares
 * ownership of everything it uses.
 */
#include "pricing-updater/pricing_updater.hpp"

#include "core/pricing/price_book.hpp"

#include <date/date.h>
#include <pthread.h>

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vantle {
namespace {

using std::chrono::system_clock;

Error refresh_running() {
  return Error::user(UserError::make("pricing_unavailable", std::string(kRefreshRunning),
                                     "Wait for the running refresh to finish, then retry."));
}

Error refresh_failed(std::string diagnostics) {
  return Error::user(UserError::make("pricing_unavailable", std::string(kRefreshFailed),
                                     std::string(kRefreshFailedNextSteps),
                                     std::move(diagnostics)));
}

Json skipped() { return Json{{"ok", true}, {"skipped", true}}; }

bool is_skip(const Result<Json>& result) {
  if (!result.ok() || !result->is_object()) return false;
  const auto found = result->find("skipped");
  return found != result->end() && *found == true;
}

// Asks the index whether an unforced refresh is due now.
Result<bool> refresh_due(IndexAccess& index) {
  // `with_engine` can return only JSON, so the boolean is wrapped inside the callback and
  // unwrapped after it.
  Result<Json> due = index.with_engine([](Engine& engine) -> Result<Json> {
    Result<bool> answer = pricing::pricing_refresh_due(engine, system_clock::now());
    if (!answer) return std::move(answer).error();
    return Json(*answer);
  });
  if (!due) return std::move(due).error();
  return *due == true;
}

// Imports a downloaded catalog, or records why there is none. Runs under the index mutex.
Result<Json> import_or_record(Engine& engine, const Result<Json>& catalog,
                              const std::string& attempted_at) {
  // A failed download and a failed import meet in this variable, so both are recorded and reported
  // alike.
  std::optional<Error> failure;
  if (catalog) {
    Result<Json> imported = pricing::import_pricing_catalog(engine, *catalog, attempted_at);
    if (imported) return imported;
    failure = std::move(imported).error();
  } else {
    failure = catalog.error();
  }
  std::string text = failure->full_text();
  // If the record cannot be written, that error replaces the refresh error and the original
  // failure text is not returned.
  if (Status recorded = pricing::record_pricing_failure(engine, attempted_at, text); !recorded) {
    return std::move(recorded).error();
  }
  return refresh_failed(std::move(text));
}

void name_current_thread() {
  // The C call needs a terminated string, which a string_view does not promise. The name has 14
  // characters and fits the limit.
  const std::string name(kPricingThreadName);
  pthread_setname_np(pthread_self(), name.c_str());
}

void run_pricing_thread(const std::shared_ptr<PricingUpdater>& updater,
                        const std::shared_ptr<IndexAccess>& index,
                        const std::shared_ptr<const std::atomic<bool>>& shutdown,
                        const PricingUpdater::Callback& on_result,
                        std::chrono::milliseconds pause) {
  name_current_thread();
  // The flag is read only between rounds, so a stop takes effect after the current refresh and
  // pause.
  while (!shutdown->load()) {
    Result<Json> result = updater->refresh(*index, PricingUpdater::When::due);
    if (!is_skip(result)) on_result(result);
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

PricingUpdater::PricingUpdater(catalog_client::CatalogRequest request)
    : request_(std::move(request)) {}

Result<Json> PricingUpdater::refresh(IndexAccess& index, When when) {
  std::unique_lock<std::mutex> refreshing(refresh_lock_, std::try_to_lock);
  if (!refreshing.owns_lock()) return refresh_running();

  if (when == When::due) {
    Result<bool> due = refresh_due(index);
    if (!due) return std::move(due).error();
    if (!*due) return skipped();
  }

  // Taken before the download, so the import and the failure record both carry the time the
  // attempt began.
  const std::string attempted_at = attempt_time(system_clock::now());
  const Result<Json> catalog = catalog_client::fetch_catalog(request_);
  // A download error is passed on rather than returned here, because recording it needs the
  // engine.
  return index.with_engine([&](Engine& engine) {
    return import_or_record(engine, catalog, attempted_at);
  });
}

Status PricingUpdater::start(std::shared_ptr<PricingUpdater> updater,
                             std::shared_ptr<IndexAccess> index,
                             std::shared_ptr<const std::atomic<bool>> shutdown, Callback on_result,
                             std::chrono::milliseconds pause) {
  try {
    // The thread keeps its own copies of the arguments, so the references its function takes stay
    // valid after `start` returns.
    std::thread thread(run_pricing_thread, std::move(updater), std::move(index),
                       std::move(shutdown), std::move(on_result), pause);
    thread.detach();
  } catch (const std::system_error& error) {
    return Error::from_errno("Could not start the pricing thread", error.code().value());
  }
  return {};
}

std::string attempt_time(system_clock::time_point time) {
  // Rounding down, not toward zero, keeps the fraction non-negative for times before 1970 too.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count();
  std::string text = date::format("%FT%T", seconds);
  if (nanos != 0) {
    std::string digits = std::to_string(nanos);
    // Padding restores leading zeros: 5000000 ns becomes "005000000", loses two groups of "000"
    // and ends as ".005". A non-zero value stops the loop before the digits run out.
    digits.insert(0, 9 - digits.size(), '0');
    std::size_t kept = digits.size();
    while (digits.compare(kept - 3, 3, "000") == 0) kept -= 3;
    text += '.';
    text.append(digits, 0, kept);
  }
  text += "+00:00";
  return text;
}

}  // namespace vantle
