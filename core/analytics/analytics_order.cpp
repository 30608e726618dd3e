// The orders of the report lists: stable sorts over keys read from JSON rows.
#include "core/analytics/analytics.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <numeric>
#include <vector>

namespace vantle::analytics {
namespace {

constexpr std::size_t kNewestAlerts = 100;

// How a key's value is read; a value of another type counts as missing, below every present one.
enum class Reading { text, flag, integer, number };

struct SortKey {
  std::string_view outer;
  std::string_view inner;  // empty for a one-step key
  Reading reading;
  bool descending;
};

// The returned pointer refers into the row, so it holds only while the row is neither moved nor
// changed. A row that is not an object, or a missing step on the way, gives null.
const Json* value_at(const Json& row, const SortKey& key) {
  if (!row.is_object()) return nullptr;
  const auto outer = row.find(key.outer);
  if (outer == row.end()) return nullptr;
  if (key.inner.empty()) return &*outer;
  if (!outer->is_object()) return nullptr;
  const auto inner = outer->find(key.inner);
  return inner == outer->end() ? nullptr : &*inner;
}

bool present(const Json* value, Reading reading) {
  if (value == nullptr) return false;
  switch (reading) {
    case Reading::text:
      return value->is_string();
    case Reading::flag:
      return value->is_boolean();
    case Reading::integer:
      // The unsigned test comes first so that a value above the signed 64-bit maximum is not read
      // as a negative one. A negative integer counts as missing, which lets compare_present read
      // each value as unsigned.
      return value->is_number_unsigned() ||
             (value->is_number_integer() && value->get<std::int64_t>() >= 0);
    case Reading::number:
      return value->is_number();
  }
  return false;
}

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Both values are present under the reading.
int compare_present(const Json& a, const Json& b, Reading reading) {
  // Call this only after present() has accepted both values, since get_ref throws on another type.
  // Texts compare byte by byte, so timestamps sort by their spelling, not as parsed instants.
  // Under the number reading, integers above 2^53 can tie because they are compared as doubles.
  switch (reading) {
    case Reading::text: {
      const int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Reading::flag:
      return three_way(a.get<bool>(), b.get<bool>());
    case Reading::integer:
      return three_way(a.get<std::uint64_t>(), b.get<std::uint64_t>());
    case Reading::number:
      return three_way(a.get<double>(), b.get<double>());
  }
  return 0;
}

// Compares values looked up under the key, null where missing.
int compare_values(const Json* a, const Json* b, const SortKey& key) {
  // A missing value ranks below a present one, and two missing values tie. The negation for
  // descending keys applies to this too: totals 5, missing, 9 come out as 9, 5, missing, whereas
  // an ascending key puts the missing row first.
  const int c = a && b ? compare_present(*a, *b, key.reading) : three_way(a != nullptr, b != nullptr);
  return key.descending ? -c : c;
}

// The rows' values under the keys, looked up once rather than at every comparison, and the
// order they give; rows of equal values keep their order.
class KeyedOrder {
 public:
  // A copy would duplicate the whole table of looked-up values, and the standard sorts pass their
  // comparator by value, so callers hand this over through std::cref.
  KeyedOrder(const KeyedOrder&) = delete;
  KeyedOrder& operator=(const KeyedOrder&) = delete;
  // Both the rows and the braced key list must outlive this object: the values are pointers into
  // the rows, and an initializer_list does not own its elements. Values are stored row by row, one
  // slot per key, with null where the value is missing or of the wrong type.
  KeyedOrder(const Rows& rows, std::initializer_list<SortKey> keys) : keys_(keys) {
    values_.reserve(rows.size() * keys_.size());
    for (const Json& row : rows) {
      for (const SortKey& key : keys_) {
        const Json* value = value_at(row, key);
        values_.push_back(present(value, key.reading) ? value : nullptr);
      }
    }
  }

  // Row a's value for key k sits at a * width + k; with two keys, row 3's second value is at 3 * 2
  // + 1 = 7. The first key that differs decides.
  bool operator()(std::size_t a, std::size_t b) const {
    const std::size_t width = keys_.size();
    std::size_t k = 0;
    for (const SortKey& key : keys_) {
      const int c = compare_values(values_[a * width + k], values_[b * width + k], key);
      if (c != 0) return c < 0;
      ++k;
    }
    // Falling back to the original position leaves no ties between distinct rows, so the unstable
    // std::sort and std::partial_sort still give a stable, repeatable order.
    return a < b;
  }

 private:
  std::initializer_list<SortKey> keys_;
  std::vector<const Json*> values_;
};

std::vector<std::size_t> positions(std::size_t count) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

// The positions of the rows in their stable order under the keys.
std::vector<std::size_t> stable_order(const Rows& rows, std::initializer_list<SortKey> keys) {
  std::vector<std::size_t> order = positions(rows.size());
  const KeyedOrder keyed(rows, keys);
  std::sort(order.begin(), order.end(), std::cref(keyed));
  return order;
}

// The first `count` positions of `stable_order`, without ordering the rest.
std::vector<std::size_t> first_in_order(const Rows& rows, std::initializer_list<SortKey> keys,
                                        std::size_t count) {
  std::vector<std::size_t> order = positions(rows.size());
  // The count is clamped to the row count: asking for 5 of 3 rows sorts all 3 instead of running
  // past the end.
  const auto end = order.begin() + static_cast<std::ptrdiff_t>(std::min(count, order.size()));
  const KeyedOrder keyed(rows, keys);
  std::partial_sort(order.begin(), end, order.end(), std::cref(keyed));
  order.erase(end, order.end());
  return order;
}

// The order is complete, and the pointers into the rows are gone, before the first row moves. Each
// position occurs once in the order, so no row is moved from twice.
void stable_sort_by(Rows& rows, std::initializer_list<SortKey> keys) {
  const std::vector<std::size_t> order = stable_order(rows, keys);
  Rows sorted;
  sorted.reserve(rows.size());
  for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

constexpr SortKey kTotalDescending{"usage", "total", Reading::integer, true};

}  // namespace

RowOrder row_order(const std::optional<std::string>& sort) {
  const std::string_view mode = sort ? std::string_view(*sort) : std::string_view("recent");
  if (mode == "tokens" || mode == "tokens_desc") return RowOrder::tokens;
  if (mode == "cost" || mode == "cost_desc") return RowOrder::cost;
  if (mode == "oldest") return RowOrder::oldest;
  if (mode == "name") return RowOrder::name;
  return RowOrder::recent;
}

void sort_rows(Rows& rows, const std::optional<std::string>& sort) {
  switch (row_order(sort)) {
    case RowOrder::tokens:
      stable_sort_by(rows, {kTotalDescending});
      break;
    case RowOrder::cost:
      stable_sort_by(rows, {{"usage", "cost", Reading::number, true}});
      break;
    case RowOrder::oldest:
      stable_sort_by(rows, {{"first_at", "", Reading::text, false}});
      break;
    case RowOrder::name:
      stable_sort_by(rows, {{"name", "", Reading::text, false}});
      break;
    case RowOrder::recent:
      // Descending flags rank true, then false, then missing, so a row with "pinned" false comes
      // before one without the key, whatever their "last_at". The time decides only between rows
      // of equal flag.
      stable_sort_by(rows,
                     {{"pinned", "", Reading::flag, true}, {"last_at", "", Reading::text, true}});
      break;
  }
}

// The id breaks ties in the total: "b" and "a", both at 9, come out as "a", "b". The chosen rows
// are copied and the source list keeps its order.
Rows top_rows(const Rows& rows) {
  Rows top;
  for (const std::size_t i :
       first_in_order(rows, {kTotalDescending, {"id", "", Reading::text, false}}, kTopRows)) {
    top.push_back(rows[i]);
  }
  return top;
}

Rows newest_alerts(Rows alerts) {
  // Sorting must come before the cut, or newer alerts late in the list would be dropped.
  stable_sort_by(alerts, {{"at", "", Reading::text, true}});
  if (alerts.size() > kNewestAlerts) alerts.resize(kNewestAlerts);
  return alerts;
}

void sort_projects(Rows& projects) { stable_sort_by(projects, {kTotalDescending}); }

// Markers without a text timestamp come first, in their original order.
void sort_markers(Rows& markers) {
  stable_sort_by(markers, {{"timestamp", "", Reading::text, false}});
}

std::vector<std::string> sorted_unique(std::vector<std::string> texts) {
  // std::unique removes only adjacent repeats, so the texts must be sorted first: b, a, b becomes
  // a, b.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

}  // namespace vantle::analytics
