// Reading the next files of a source while the current one is stored.
#include "core/ingest/ingest_batch.hpp"
#include "core/base/worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace vantle::ingest {

struct ReadAhead::Slot {
  Result<BatchRequest> request;
  // Empty when the file is read at its turn instead: another file of the window has the same
  // row, and that file's batch may change it.
  std::optional<std::future<Result<ReadBatch>>> read;
};

ReadAhead::ReadAhead(Engine& engine, const Json& source, std::vector<std::string> found_paths,
                     std::size_t reading_threads, Isolation isolation)
    : engine_(engine),
      source_(source),
      found_paths_(std::move(found_paths)),
      slots_(found_paths_.size()),
      window_(2 * reading_threads),
      isolation_(isolation) {
  if (reading_threads == 0) return;
  // Without the book the reading threads only read and parse; storing prices every event.
  if (Result<PriceBook> prices = PriceBook::load(engine_)) prices_ = std::move(prices).value();
  pool_ = std::make_unique<WorkerPool>(reading_threads);
}

// The pool is the last member, so the reads still running finish before the slots and the price
// book go.
ReadAhead::~ReadAhead() = default;

void ReadAhead::plan_through(std::size_t index) {
  if (found_paths_.empty()) return;
  const std::size_t last = std::min(index, found_paths_.size() - 1);
  for (; planned_ <= last; ++planned_) {
    auto slot = std::make_unique<Slot>(
        Slot{plan_batch(engine_.db(), source_, found_paths_[planned_], paths_), std::nullopt});
    bool shared_row = false;
    if (slot->request) {
      for (std::size_t earlier = index > window_ ? index - window_ : 0; earlier < planned_;
           ++earlier) {
        const Slot* other = slots_[earlier].get();
        if (other && other->request && other->request->path == slot->request->path &&
            other->request->source_id == slot->request->source_id) {
          shared_row = true;
        }
      }
      if (!shared_row) {
        const PriceBook* prices = prices_ ? &*prices_ : nullptr;
        slot->read = pool_->submit([request = *slot->request, prices,
                                    spent = std::exchange(spent_, {})]() mutable {
          spent.clear();
          return read_batch(request, prices);
        });
      }
    }
    slots_[planned_] = std::move(slot);
  }
}

Result<FileResult> ReadAhead::ingest(std::size_t index) {
  if (!pool_) return read_and_store(found_paths_[index]);
  plan_through(index + window_);
  std::unique_ptr<Slot> slot = std::move(slots_[index]);
  if (!slot->request) return std::move(slot->request).error();
  if (!slot->read) return read_and_store(found_paths_[index]);
  Result<ReadBatch> batch = slot->read->get();
  if (!batch) return std::move(batch).error();
  Result<FileResult> result = store(*slot->request, *batch);
  spent_.push_back(std::move(batch).value());
  return result;
}

Result<FileResult> ReadAhead::read_and_store(const std::string& found_path) {
  Result<BatchRequest> request = plan_batch(engine_.db(), source_, found_path);
  if (!request) return std::move(request).error();
  Result<ReadBatch> batch = read_batch(*request);
  if (!batch) return std::move(batch).error();
  return store(*request, *batch);
}

Result<FileResult> ReadAhead::store(const BatchRequest& request, ReadBatch& batch) {
  Result<FileResult> result = store_batch(engine_, request, batch, isolation_);
  if (!result && isolation_ == Isolation::none) left_partial_batch_ = true;
  return result;
}

}  // namespace vantle::ingest
