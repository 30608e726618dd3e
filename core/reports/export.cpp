// Export: the filtered sessions and their own events as one JSON document or a CSV table.
#include <array>
#include <map>
#include <utility>

#include "core/store/engine.hpp"
#include "core/views/view.hpp"
#include "core/reports/reports.hpp"

namespace vantle {
namespace {

// Answers an export request with the content, file name and media type. `build_export` resolves
// the filter to a view, narrows it to the requested sessions, fetches their events and gathers
// everything else in one `head` object. The head is redacted once as a whole, the events one by
// one as they are written. Either `append_json` or `append_csv` then writes both into a `Content`,
// which holds the byte limit, and the first error on the way ends the export.
constexpr const char* kCoverageNote =
    "Local observed records; carry-in and parent rollups excluded from totals; not complete "
    "account usage.";

// The columns of the table, in order; `Column` numbers them.
constexpr std::array<std::string_view, 21> kCsvColumns = {
    "session_id",
    "timestamp_utc",
    "model",
    "input_tokens_uncached",
    "output_tokens_including_reasoning",
    "cache_read_tokens",
    "cache_write_tokens",
    "reasoning_tokens_subset",
    "total_tokens",
    "known_cost_usd",
    "unpriced_tokens",
    "scope",
    "pricing_version",
    "source_path",
    "timezone",
    "coverage",
    "filters_json",
    "pricing_history_json",
    "unknown_categories_json",
    "inferred_price_tokens",
    "reporting_range_json",
};

// Each value is an index into both `kCsvColumns` and the cells of a record, so a new column goes
// at the same place in both lists. `kModel` is 2, the third header.
enum Column : std::size_t {
  kSessionId,
  kTimestampUtc,
  kModel,
  kInputTokens,
  kOutputTokens,
  kCacheReadTokens,
  kCacheWriteTokens,
  kReasoningTokens,
  kTotalTokens,
  kKnownCost,
  kUnpricedTokens,
  kScope,
  kPricingVersion,
  kSourcePath,
  kTimezone,
  kCoverage,
  kFiltersJson,
  kPricingHistoryJson,
  kUnknownCategoriesJson,
  kInferredPriceTokens,
  kReportingRangeJson,
};

constexpr const char* kLineEnd = "\r\n";

// The text of an export, refused as soon as it would grow past the limit.
class Content {
 public:
  explicit Content(std::size_t limit) : limit_(limit) {}

  Status append(std::string_view text) {
    // `text_` never outgrows `limit_`, so the subtraction cannot wrap, as a sum of the two sizes
    // could. With a limit of 10 and 7 bytes held, 3 more fit and 4 are refused, leaving the text
    // as it was.
    if (text.size() > limit_ - text_.size()) {
      return Error::message(std::string(reports::kExportTooLarge));
    }
    text_ += text;
    return {};
  }
  std::string take() && { return std::move(text_); }

 private:
  std::size_t limit_;
  std::string text_;
};

// True only for a JSON `true`: an absent key, null, 1 or the string "true" all read as false.
bool flag(const Json& arguments, std::string_view key) {
  const auto value = arguments.find(key);
  return value != arguments.end() && value->is_boolean() && value->get<bool>();
}

// The result refers into `arguments` or to the shared null, so `arguments` must outlive it. A
// value that is not an object has no keys and gives null too, which lets an event without `usage`
// yield null cells.
const Json& value_or_null(const Json& arguments, std::string_view key) {
  static const Json kAbsent;
  const auto value = arguments.find(key);
  return value == arguments.end() ? kAbsent : *value;
}

Json units() { return Json{{"cost", "USD API-equivalent estimate"}, {"tokens", "integer tokens"}}; }

struct Redaction {
  bool paths = false;
  bool labels = false;

  void apply(Json& value) const {
    if (paths || labels) analytics::redact(value, paths, labels);
  }
};

// The export's event in its written form.
Json event_value(const Event& event, const Redaction& redaction) {
  Json value = to_value(event);
  redaction.apply(value);
  return value;
}

// `value` pretty-printed with two-space indentation as it reads `depth` levels deep.
std::string pretty(const Json& value, std::size_t depth) {
  // Invalid UTF-8 is replaced, where the default handler would throw. The dump escapes line breaks
  // inside strings, so each '\n' in the text is layout and may be indented: at depth 2, a member
  // dumped with 2 spaces ends up with 6. The first line gets no indent, since the caller has
  // already written what precedes it.
  const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  const std::string indent(depth * 2, ' ');
  std::string nested;
  nested.reserve(text.size());
  for (char c : text) {
    nested.push_back(c);
    if (c == '\n') nested += indent;
  }
  return nested;
}

Status append_events(Content& content, analytics::EventList events, const Redaction& redaction) {
  // A whole dump prints an empty array as "[]" on one line, so this case cannot go through the
  // bracket lines below.
  if (events.empty()) return content.append("[]");
  if (Status opened = content.append("[\n"); !opened) return opened;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The four spaces here and the depth of 2 belong together: one places the opening brace, the
    // other the lines after it.
    std::string element = "    " + pretty(event_value(events[i], redaction), 2);
    element += i + 1 < events.size() ? ",\n" : "\n";
    if (Status added = content.append(element); !added) return added;
  }
  return content.append("  ]");
}

// The document pretty-printed exactly as a whole dump would print it, with the events written
// one by one in their place so that an oversized export stops early.
Status append_json(Content& content, const Json& head, analytics::EventList events,
                   const Redaction& redaction) {
  if (Status opened = content.append("{\n"); !opened) return opened;
  std::size_t written = 0;
  for (const auto& [key, value] : head.items()) {
    if (Status named = content.append("  " + Json(key).dump() + ": "); !named) return named;
    // The value stored under "events" is never printed; the key only marks where the list goes
    // among the others.
    Status body = key == "events" ? append_events(content, events, redaction)
                                  : content.append(pretty(value, 1));
    if (!body) return body;
    // Counts the member just written, so with three keys the first two end in a comma and the
    // third does not.
    if (Status ended = content.append(++written < head.size() ? ",\n" : "\n"); !ended) return ended;
  }
  return content.append("}");
}

// The history entries of one model and pricing version, for each pair the history holds.
using HistoryByVersion = std::map<std::pair<std::string, std::string>, Json, std::less<>>;

// Entries that are not objects, or whose model or version is missing or not a string, are left
// out. Entries that share a pair gather in one array in the order of the history.
HistoryByVersion history_by_version(const Json& history) {
  HistoryByVersion entries;
  for (const Json& entry : history) {
    if (!entry.is_object()) continue;
    const auto model = entry.find("model");
    const auto version = entry.find("version");
    if (model == entry.end() || version == entry.end()) continue;
    if (!model->is_string() || !version->is_string()) continue;
    Json& listed = entries[{model->get<std::string>(), version->get<std::string>()}];
    if (listed.is_null()) listed = Json::array();
    listed.push_back(entry);
  }
  return entries;
}

// Looks up an event in its written form. Without a match, or without both strings, the cell is an
// empty array and not null.
Json history_of(const Json& event, const HistoryByVersion& history) {
  const Json& model = value_or_null(event, "model");
  const Json& version = value_or_null(event, "pricing_version");
  if (!model.is_string() || !version.is_string()) return Json::array();
  const auto found = history.find(std::pair(model.get<std::string>(), version.get<std::string>()));
  return found == history.end() ? Json::array() : found->second;
}

Status append_csv(Content& content, const Json& head, analytics::EventList events,
                  const Redaction& redaction) {
  std::string header;
  for (std::size_t i = 0; i < kCsvColumns.size(); ++i) {
    if (i > 0) header.push_back(',');
    header += kCsvColumns[i];
  }
  header += kLineEnd;
  if (Status added = content.append(header); !added) return added;

  // The head is already redacted at this point, so the history cells repeat its redacted form.
  const HistoryByVersion history = history_by_version(head.at("pricing_history"));
  // One record is reused for all rows. The four cells set before the loop stay the same
  // throughout; the other 17 must be assigned on every pass, even with null, or a row would show
  // the value of the event before it.
  std::vector<Json> cells(kCsvColumns.size());
  cells[kTimezone] = head.at("timezone");
  cells[kCoverage] = head.at("coverage");
  cells[kFiltersJson] = head.at("filters");
  cells[kReportingRangeJson] = head.at("reporting");
  for (const Event& event : events) {
    const Json value = event_value(event, redaction);
    const Json& usage = value_or_null(value, "usage");
    cells[kSessionId] = value_or_null(value, "session_id");
    cells[kTimestampUtc] = value_or_null(value, "timestamp");
    cells[kModel] = value_or_null(value, "model");
    cells[kInputTokens] = value_or_null(usage, "input");
    cells[kOutputTokens] = value_or_null(usage, "output");
    cells[kCacheReadTokens] = value_or_null(usage, "cache_read");
    cells[kCacheWriteTokens] = value_or_null(usage, "cache_write");
    cells[kReasoningTokens] = value_or_null(usage, "reasoning");
    cells[kTotalTokens] = value_or_null(usage, "total");
    cells[kKnownCost] = value_or_null(usage, "cost");
    cells[kUnpricedTokens] = value_or_null(usage, "unpriced_tokens");
    cells[kScope] = value_or_null(value, "scope");
    cells[kPricingVersion] = value_or_null(value, "pricing_version");
    cells[kSourcePath] = value_or_null(value, "source_path");
    cells[kPricingHistoryJson] = history_of(value, history);
    cells[kUnknownCategoriesJson] = value_or_null(usage, "unknown_fields");
    cells[kInferredPriceTokens] = value_or_null(usage, "inferred_price_tokens");
    // The record and its line end are counted against the limit together, so a row is added whole
    // or not at all.
    if (Status added = content.append(analytics::csv_record(cells) + kLineEnd); !added) {
      return added;
    }
  }
  return {};
}

}  // namespace

namespace reports {

Result<Json> build_export(Engine& engine, const Json& arguments, std::size_t limit_bytes) {
  static const Json kNoArguments = Json::object();
  // Arguments that are not an object count as an empty request, so the lookups below need no check
  // of their own.
  const Json& request = arguments.is_object() ? arguments : kNoArguments;
  Result<Filter> filter = filter_argument(request);
  if (!filter) return std::move(filter).error();
  Result<View> view = views::view(engine, *filter);
  if (!view) return std::move(view).error();

  // The project rows are those of the exported sessions only.
  View exported = std::move(view).value();
  // The order matters: the rows are narrowed first, and the ids of those that remain then select
  // the listed sessions and the events, so that sessions, projects, events and totals cover the
  // same set.
  exported.rows = analytics::exported_rows(exported.rows, value_or_null(request, "session_ids"));
  const analytics::IdSet exported_ids = analytics::row_ids(exported.rows);
  std::erase_if(exported.listed, [&](const ListedSession& session) {
    return exported_ids.find(session.id) == exported_ids.end();
  });
  Result<std::vector<Event>> stored =
      views::stored_events(engine, exported.row_rowids(exported_ids));
  if (!stored) return std::move(stored).error();
  const analytics::EventRefs events = analytics::exported_events(*stored, exported_ids);
  const Redaction redaction{flag(request, "redact_paths"), flag(request, "redact_labels")};

  Json head = Json::object();
  head["schema_version"] = 1;
  // Needs `listed` already narrowed: the groups are built from it, and events of sessions outside
  // it are skipped.
  Result<analytics::Rows> projects = reports::project_views(engine, exported);
  if (!projects) return std::move(projects).error();
  head["projects"] = analytics::rows_array(std::move(projects).value());
  Result<std::vector<Json>> config = engine.list(Table::config);
  if (!config) return std::move(config).error();
  head["pricing_history"] = analytics::rows_array(analytics::pricing_history(*config));
  // Read once, so that the document and the file name agree on the date. The name takes the first
  // ten characters: a time starting with 2026-03-01 gives vantle-2026-03-01.csv.
  const std::string exported_at = model::now();
  head["exported_at"] = exported_at;
  head["units"] = units();
  head["timezone"] = exported.zone.name();
  head["reporting"] = to_value(exported.range);
  head["filters"] = to_value(*filter);
  Result<std::vector<Json>> prices = engine.list(Table::prices);
  if (!prices) return std::move(prices).error();
  head["pricing"] = std::move(prices).value();
  head["coverage"] = kCoverageNote;
  head["totals"] = to_value(analytics::total(events));
  // Moves the rows out of the view, so anything that reads `exported.rows` has to come before
  // this.
  head["sessions"] = analytics::rows_array(std::move(exported.rows));
  // Covers only the keys set so far; a key added to the head further down would be written
  // unredacted. The events are redacted in `event_value`.
  redaction.apply(head);

  Result<std::string> format = required(request, "format");
  if (!format) return std::move(format).error();
  const bool json = *format == "json";
  if (!json && *format != "csv") return Error::message("Choose CSV or JSON export");

  Content content(limit_bytes);
  if (json) {
    // The null makes the key count in `head.size()`, which decides the commas, and gives it its
    // position in the document.
    head["events"] = nullptr;  // written event by event in its place
    if (Status written = append_json(content, head, events, redaction); !written) {
      return std::move(written).error();
    }
  } else if (Status written = append_csv(content, head, events, redaction); !written) {
    return std::move(written).error();
  }
  return Json{{"content", std::move(content).take()},
              {"filename", "vantle-" + exported_at.substr(0, 10) + "." + *format},
              {"mime", json ? "application/json" : "text/csv"}};
}

}  // namespace reports

Result<Json> reports::export_report(Engine& engine, const Json& arguments) {
  return build_export(engine, arguments, kExportLimitBytes);
}

}  // namespace vantle
