#include "core/views/view_read.hpp"

#include <algorithm>
#include <thread>

namespace vantle::views {

std::string_view RowBatch::Row::text(int column) const {
  const Cell& copied = cell(column);
  return std::string_view(batch_.texts_).substr(copied.offset, copied.size);
}

void RowBatch::add(const sql::Statement& row) {
  for (std::size_t column = 0; column < columns_; ++column) {
    const int index = static_cast<int>(column);
    Cell cell;
    if (numbers_ & number_column(index)) {
      cell.number = row.int64(index);
    } else if (row.is_null(index)) {
      cell.null = true;
    } else {
      const std::string_view text = row.text(index);
      cell.offset = texts_.size();
      cell.size = text.size();
      texts_.append(text);
    }
    cells_.push_back(cell);
  }
}

// The decoding is mostly allocation and first touches of new memory, which scale with threads;
// the cores are shared with the rest of the desktop.
std::size_t decoding_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 2 ? 1 : std::min<std::size_t>(cores - 1, 4);
}

}  // namespace vantle::views
