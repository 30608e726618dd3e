// Compare: two date ranges, or up to four sessions, side by side.
#include "core/store/engine.hpp"
#include "core/views/view.hpp"
#include "core/reports/reports.hpp"

namespace vantle {
namespace {

using calendar::Instant;

// The message in session_items spells this number out, so the two have to change together.
constexpr std::size_t kMostSessions = 4;

// Only the exact string "elapsed" turns the alignment on; a missing or different value leaves the
// timelines without an origin.
bool elapsed_alignment(const Json& arguments) {
  const auto alignment = arguments.find("alignment");
  return alignment != arguments.end() && alignment->is_string() && *alignment == "elapsed";
}

// The origin of an elapsed timeline. No events or an unreadable first time gives none, and the
// timeline is then built as if no alignment had been asked for.
std::optional<Instant> first_time(const analytics::EventRefs& events) {
  if (events.empty()) return std::nullopt;
  return calendar::parse_time(events.front()->timestamp);
}

// Seconds from the first to the last event; 0 when either time does not read.
std::int64_t elapsed_seconds(const analytics::EventRefs& events) {
  // front() and back() must not be called on an empty list. The result relies on the events being
  // in time order.
  if (events.empty()) return 0;
  const auto first = calendar::parse_time(events.front()->timestamp);
  const auto last = calendar::parse_time(events.back()->timestamp);
  return first && last ? calendar::whole_seconds_between(*first, *last) : 0;
}

// Adds up per session, so time in which two sessions were active together counts twice: 600 and
// 300 seconds give 900 even if they overlap. Rows without a whole number add nothing.
std::int64_t active_seconds(const analytics::Rows& rows) {
  std::int64_t sum = 0;
  for (const Json& row : rows) {
    const auto active = row.find("active_seconds");
    if (active != row.end() && active->is_number_integer()) sum += active->get<std::int64_t>();
  }
  return sum;
}

// Keeps the shape of an item fixed: a member the row lacks appears as null instead of being left
// out.
Json member_or_null(const Json& row, std::string_view key) {
  const auto found = row.find(key);
  return found == row.end() ? Json(nullptr) : *found;
}

// Takes the filter by value because it is rewritten for this range; the caller's copy must stay
// unchanged for the second range. A range without "from" or "to" is an error.
Result<Json> range_item(Engine& engine, Filter filter, const Json& range, bool elapsed) {
  Result<std::string> from = required(range, "from");
  if (!from) return std::move(from).error();
  Result<std::string> to = required(range, "to");
  if (!to) return std::move(to).error();
  // The request's own period is cleared so that the range is set by from and to alone.
  filter.period.reset();
  filter.from = *from;
  filter.to = *to;

  Result<View> view = views::view(engine, filter);
  if (!view) return std::move(view).error();
  Result<std::vector<Event>> events = views::stored_events(engine, view->row_rowids());
  if (!events) return std::move(events).error();
  // These refer to entries of events, which therefore has to live until the item is built.
  const analytics::EventRefs own = analytics::own_events(*events);
  const std::optional<Instant> origin = elapsed ? first_time(own) : std::nullopt;

  Json item = Json::object();
  item["label"] = *from + " \u2192 " + *to;
  item["usage"] = to_value(analytics::total(own));
  item["elapsed_seconds"] = elapsed_seconds(own);
  item["active_seconds"] = active_seconds(view->rows);
  item["models"] = analytics::bucket_keys(analytics::buckets(own, analytics::BucketRule::model()));
  item["timeline"] = analytics::timeline(*events, view->zone, origin);
  return item;
}

// The events of the session `id` names, read from the index.
Result<std::vector<Event>> session_rows(Engine& engine, const View& view, const Json& id) {
  // An id that is not a string names no session, so the index is not asked.
  if (!id.is_string()) return std::vector<Event>();
  return views::stored_events(engine, view.row_rowids(analytics::IdSet{id.get<std::string>()}));
}

// The figures are copied from the session's row in the view; the events are read for the timeline
// alone. That keeps the numbers here equal to the ones in the view.
Result<Json> session_item(Engine& engine, const Json& row, const View& view, const Json& id,
                          bool elapsed) {
  Result<std::vector<Event>> stored = session_rows(engine, view, id);
  if (!stored) return std::move(stored).error();
  const analytics::EventRefs events = analytics::item_events(*stored, id);
  std::optional<Instant> origin;
  if (elapsed) {
    // The origin comes from the row's first_at, not from the first event read; if it is missing or
    // does not parse, the timeline has no origin.
    const auto first_at = row.find("first_at");
    if (first_at != row.end() && first_at->is_string()) {
      origin = calendar::parse_time(first_at->get_ref<const std::string&>());
    }
  }
  Json item = Json::object();
  item["id"] = member_or_null(row, "id");
  item["label"] = member_or_null(row, "name");
  item["usage"] = member_or_null(row, "usage");
  item["elapsed_seconds"] = member_or_null(row, "elapsed_seconds");
  item["active_seconds"] = member_or_null(row, "active_seconds");
  item["models"] = member_or_null(row, "models");
  item["timeline"] = analytics::timeline(events, view.zone, origin);
  return item;
}

// Compares whole JSON values, so the type counts too: the number 5 does not match the id "5".
const Json* row_matching(const analytics::Rows& rows, const Json& id) {
  for (const Json& row : rows) {
    const auto found = row.find("id");
    if (found != row.end() && *found == id) return &row;
  }
  return nullptr;
}

Result<Json> range_items(Engine& engine, const Filter& filter, const Json& ranges, bool elapsed) {
  // Checked before any view is built. After that, a failure in either range fails the whole
  // comparison.
  if (ranges.size() != 2) return Error::message("Choose exactly two date ranges");
  Json items = Json::array();
  for (const Json& range : ranges) {
    Result<Json> item = range_item(engine, filter, range, elapsed);
    if (!item) return std::move(item).error();
    items.push_back(std::move(item).value());
  }
  return items;
}

Result<Json> session_items(Engine& engine, const Filter& filter, const Json& ids, bool elapsed) {
  // Counts the ids as sent, before any lookup: five ids are refused even if two of them name no
  // session.
  if (ids.size() > kMostSessions) return Error::message("Compare up to four sessions");
  // One view serves all the sessions, unlike range_items, where the dates differ and a view is
  // built per range.
  Result<View> view = views::view(engine, filter);
  if (!view) return std::move(view).error();
  Json items = Json::array();
  for (const Json& id : ids) {
    const Json* row = row_matching(view->rows, id);
    // A session outside the filter is skipped without an error, so the answer can hold fewer items
    // than ids. Items follow the order of the ids, and a repeated id gives a repeated item.
    if (row == nullptr) continue;
    Result<Json> item = session_item(engine, *row, *view, id, elapsed);
    if (!item) return std::move(item).error();
    items.push_back(std::move(item).value());
  }
  return items;
}

}  // namespace

Result<Json> reports::compare(Engine& engine, const Json& arguments) {
  Result<Filter> filter = reports::filter_argument(arguments);
  if (!filter) return std::move(filter).error();
  static const Json kNoArguments = Json::object();
  // Lets the lookups below treat arguments that are not an object as an empty request. The static
  // object is needed because request is a reference and must have something lasting to refer to.
  const Json& request = arguments.is_object() ? arguments : kNoArguments;
  const bool elapsed = elapsed_alignment(request);

  Result<Json> items = Json::array();
  // Ranges take precedence when both members are arrays, and an empty ranges array is then an
  // error, not a fall back to ids. With neither, the answer is an empty list of items.
  if (const auto ranges = request.find("ranges"); ranges != request.end() && ranges->is_array()) {
    items = range_items(engine, *filter, *ranges, elapsed);
  } else if (const auto ids = request.find("ids"); ids != request.end() && ids->is_array()) {
    items = session_items(engine, *filter, *ids, elapsed);
  }
  if (!items) return std::move(items).error();
  return Json{{"items", std::move(items).value()}};
}

}  // namespace vantle
