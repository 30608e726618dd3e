// The session inspector: one session's row, a searchable page of its events, its timeline,
// models, relations, markers and context.
#include "core/store/engine.hpp"
#include "core/views/view.hpp"
#include "core/reports/reports.hpp"

namespace vantle {
namespace {

// Shown when the view has no row for the id, whether no such session exists or the filter leaves
// it out.
constexpr const char* kUnavailable = "Session is unavailable under the current filters";

// The detail follows the reporting range and scope, not the session list's narrowing.
Filter detail_filter(Filter filter) {
  filter.search.reset();
  filter.state.reset();
  filter.tag.reset();
  filter.pinned.reset();
  filter.min_tokens.reset();
  filter.max_tokens.reset();
  filter.min_cost.reset();
  filter.max_cost.reset();
  // Paging goes as well: a session on the list's second page must still be found when its detail
  // is opened.
  filter.offset.reset();
  filter.limit.reset();
  return filter;
}

const Json* row_with_id(const analytics::Rows& rows, std::string_view id) {
  for (const Json& row : rows) {
    const auto found = row.find("id");
    if (found != row.end() && found->is_string() && found->get_ref<const std::string&>() == id) {
      return &row;
    }
  }
  return nullptr;
}

// A missing parent, a null and any other value that is not a string all mean the session has no
// parent.
std::optional<std::string> parent_of(const Json& row) {
  const auto parent = row.find("parent_id");
  if (parent == row.end() || !parent->is_string()) return std::nullopt;
  return parent->get<std::string>();
}

Result<analytics::Rows> stored_markers(sql::Database& db, std::string_view session_id) {
  Result<sql::CachedStatement> statement =
      db.cached("SELECT data FROM markers WHERE session_id=?1 ORDER BY id");
  if (!statement) return std::move(statement).error();
  (*statement)->bind(1, session_id);
  analytics::Rows markers;
  while (true) {
    Result<bool> row = (*statement)->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    // The JSON library reports bad text by throwing; here that becomes an ordinary error. One
    // marker that does not parse fails the whole list, so damaged data is not silently dropped.
    try {
      markers.push_back(Json::parse((*statement)->text(0)));
    } catch (const Json::exception& error) {
      return Error::json(error.what());
    }
  }
  return markers;
}

// A marker at each event whose model differs from the one before it.
void add_model_markers(analytics::Rows& markers, analytics::EventList events) {
  // Starts empty, so the first event with a named model gets a marker too. Models A, A, B, A give
  // three markers: A, B and A again. The events have to be in time order for these to be real
  // changes.
  std::string previous;
  for (const Event& event : events) {
    if (event.model == previous) continue;
    markers.push_back(Json{
        {"kind", "model"}, {"label", "Model: " + event.model}, {"timestamp", event.timestamp}});
    previous = event.model;
  }
}

// The three values are independent; one that was not recorded becomes null, which a reader can
// tell apart from a measured 0.
Json context_of(const SessionMeta& session) {
  return Json{
      {"used", session.context_used ? Json(*session.context_used) : Json(nullptr)},
      {"capacity", session.context_capacity ? Json(*session.context_capacity) : Json(nullptr)},
      {"observed_at", session.context_at ? Json(*session.context_at) : Json(nullptr)},
  };
}

// The usage a session carried in from an earlier history, in any period.
Usage carry_in(const views::FactTable& facts, std::string_view session_id) {
  Usage sum;
  // The table refers to sessions by number, so the id is translated once and the loop compares
  // integers. An id the table does not know gives zero usage.
  const std::optional<std::uint32_t> session = facts.sessions.find(session_id);
  if (!session) return sum;
  for (const views::EventFacts& event : facts.rows) {
    if (event.session == *session && event.carry_in) event.usage.add_to(sum);
  }
  return sum;
}

std::string event_search(const Json& arguments) {
  if (!arguments.is_object()) return {};
  const auto search = arguments.find("event_search");
  if (search == arguments.end() || !search->is_string()) return {};
  // The term is lowered here, before it is handed to matching_events. A missing or non-text term
  // becomes the empty string.
  return analytics::lower_case(search->get_ref<const std::string&>());
}

std::uint64_t event_offset(const Json& arguments) {
  if (!arguments.is_object()) return 0;
  const auto offset = arguments.find("event_offset");
  return offset == arguments.end() ? 0 : analytics::event_offset(*offset);
}

Json event_values(analytics::EventList events) {
  Json values = Json::array();
  for (const Event& event : events) values.push_back(to_value(event));
  return values;
}

// Notes shown with the detail. The count is that of all the session's events in the range, not of
// those that match the search.
Json coverage(std::size_t event_count) {
  return Json::array({std::to_string(event_count) +
                          " canonical usage events in selected range; event table is searchable "
                          "and paginated",
                      "Input excludes cache categories; reasoning is a subset of output and is "
                      "not added to the total.",
                      "Historical carry-in and parent rollups are excluded from observed totals.",
                      "Prompt bodies and tool arguments are not indexed."});
}

}  // namespace

Result<Json> reports::detail(Engine& engine, std::string_view id, const Filter& filter,
                             const Json& arguments) {
  // The view is built from the widened filter, so the related sessions found in its rows further
  // down are not limited by the list's search or tags either.
  Result<View> view = views::view(engine, detail_filter(filter));
  if (!view) return std::move(view).error();
  const Json* row = row_with_id(view->rows, id);
  if (row == nullptr) return reports::invalid_input(kUnavailable, "session: " + std::string(id));

  // Must stay alive to the end of the method: events, and through it matches, refer to its
  // entries.
  Result<std::vector<Event>> stored =
      views::stored_events(engine, view->row_rowids(analytics::IdSet{std::string(id)}));
  if (!stored) return std::move(stored).error();
  const analytics::EventRefs events = analytics::session_events(*stored, id);
  const std::optional<std::string> parent_id = parent_of(*row);

  Result<analytics::Rows> markers = stored_markers(engine.db(), id);
  if (!markers) return std::move(markers).error();
  // Model markers are added to the stored ones first and the whole list is sorted afterwards, so
  // that both kinds end up in one order. The list is moved into the document later and must not be
  // used after that.
  add_model_markers(*markers, events);
  analytics::sort_markers(*markers);

  // The row and the metadata are looked up separately. A row without metadata is an internal
  // error, unlike the missing row above, which is reported as the user's input.
  const auto record = view->sessions().find(id);
  if (record == view->sessions().end()) return Error::message("Missing session metadata");

  // The search narrows the event table and nothing else. With 500 events of which 40 match,
  // event_count is 500, event_matches is 40, and the models, duration and timeline still cover all
  // 500.
  const analytics::EventRefs matches = analytics::matching_events(events, event_search(arguments));
  const std::uint64_t offset = event_offset(arguments);
  const std::optional<std::uint64_t> duration = analytics::request_duration_ms(events);

  Json document = Json::object();
  document["session"] = *row;
  document["event_count"] = events.size();
  document["models"] = analytics::buckets(events, analytics::BucketRule::model());
  document["relationships"] = analytics::relationships(view->rows, id, parent_id);
  document["markers"] = std::move(markers).value();
  document["context"] = context_of(*record->second);
  document["carry_in"] = to_value(carry_in(*view->facts, id));
  // Null says that no duration could be given, which differs from a duration of 0.
  document["request_duration_ms"] = duration ? Json(*duration) : Json(nullptr);
  document["coverage"] = coverage(events.size());
  // The number of matches before the page is cut, so a reader can work out how many pages there
  // are.
  document["event_matches"] = matches.size();
  document["event_offset"] = offset;
  // The offset counts within the matches, not within all events, so a new search term makes an
  // earlier offset point elsewhere.
  document["events"] = event_values(analytics::event_page(matches, offset));
  // No origin is passed, so this timeline is never shifted to elapsed time as the ones in a
  // comparison can be.
  document["timeline"] = analytics::timeline(events, view->zone, std::nullopt);
  return document;
}

}  // namespace vantle
