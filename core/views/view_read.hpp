// Reading every row of a table: the connection's thread steps the statement and copies each
// row, worker threads decode the copies in batches, and the decoded rows come back in query
// order.
#pragma once

#include "core/base/error.hpp"
#include "core/store/sqlite.hpp"
#include "core/base/worker_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::views {

// The bit of `column` in a set of columns read as integers.
constexpr std::uint32_t number_column(int column) { return std::uint32_t{1} << column; }

// Rows of a statement copied column by column, so that they can be decoded on another thread.
// The columns in `numbers` are copied as integers, the others as texts (or NULL).
class RowBatch {
  struct Cell {
    std::int64_t number = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
    bool null = false;
  };

 public:
  // One copied row; reads like the statement it was copied from.
  class Row {
   public:
    bool is_null(int column) const { return cell(column).null; }
    std::int64_t int64(int column) const { return cell(column).number; }
    std::string_view text(int column) const;

   private:
    friend class RowBatch;
    Row(const RowBatch& batch, std::size_t first) : batch_(batch), first_(first) {}
    const Cell& cell(int column) const {
      return batch_.cells_[first_ + static_cast<std::size_t>(column)];
    }

    const RowBatch& batch_;
    std::size_t first_;
  };

  RowBatch(int columns, std::uint32_t numbers)
      : columns_(static_cast<std::size_t>(columns)), numbers_(numbers) {}

  // Copies the statement's current row.
  void add(const sql::Statement& row);
  std::size_t size() const { return cells_.size() / columns_; }
  // Forgets the rows, keeping the memory.
  void clear() {
    texts_.clear();
    cells_.clear();
  }
  Row row(std::size_t index) const { return Row(*this, index * columns_); }

 private:
  std::size_t columns_;
  std::uint32_t numbers_;
  std::string texts_;
  std::vector<Cell> cells_;
};

// The threads that decode a full read beside the connection's thread.
std::size_t decoding_threads();

// Rows per batch handed to a decoding thread.
inline constexpr std::size_t kDecodeBatchRows = 512;

// Copies the rows `next()` puts `statement` on, until it answers false. `decode(batch, decoded)`
// appends one `Decoded` for each row of a batch of copied rows, on a worker thread;
// `take(decoded)` receives them on this thread, in the order read. Rows that fit in one batch
// are decoded here. The batches come back to be filled again, so the copies reuse the same
// memory.
template <class Decoded, class Next, class Decode, class Take>
Status decode_rows(sql::Statement& statement, Next next, int columns, std::uint32_t numbers,
                   Decode decode, Take take) {
  struct Decoding {
    RowBatch batch;
    std::vector<Decoded> rows;
  };
  auto decode_batch = [decode](RowBatch batch) {
    Decoding done{std::move(batch), {}};
    done.rows.reserve(done.batch.size());
    decode(static_cast<const RowBatch&>(done.batch), done.rows);
    return done;
  };
  std::vector<RowBatch> spare;
  auto take_rows = [&take, &spare](Decoding done) {
    for (Decoded& decoded : done.rows) take(std::move(decoded));
    done.batch.clear();
    spare.push_back(std::move(done.batch));
  };

  std::optional<WorkerPool> pool;
  std::size_t window = 0;
  std::deque<std::future<Decoding>> pending;
  RowBatch batch(columns, numbers);
  while (true) {
    Result<bool> stepped = next();
    if (!stepped) return std::move(stepped).error();
    if (!*stepped) break;
    batch.add(statement);
    if (batch.size() < kDecodeBatchRows) continue;
    if (!pool) {
      window = 4 * decoding_threads();
      pool.emplace(decoding_threads());
    }
    pending.push_back(
        pool->submit([decode_batch, full = std::move(batch)]() mutable {
          return decode_batch(std::move(full));
        }));
    if (pending.size() >= window) {
      take_rows(pending.front().get());
      pending.pop_front();
    }
    if (spare.empty()) {
      batch = RowBatch(columns, numbers);
    } else {
      batch = std::move(spare.back());
      spare.pop_back();
    }
  }
  while (!pending.empty()) {
    take_rows(pending.front().get());
    pending.pop_front();
  }
  take_rows(decode_batch(std::move(batch)));
  return {};
}

// Steps `statement` to its end, decoding its rows as `decode_rows` does.
template <class Decoded, class Decode, class Take>
Status decode_all_rows(sql::Statement& statement, int columns, std::uint32_t numbers,
                       Decode decode, Take take) {
  return decode_rows<Decoded>(
      statement, [&statement] { return statement.step(); }, columns, numbers, decode, take);
}

}  // namespace vantle::views
