// The field lists of the records and their public JSON reading and writing functions.
#include "core/base/model.hpp"
#include "core/base/record_json.hpp"

#include <type_traits>

namespace vantle {

using record_json::kOmitWhenEmpty;
using record_json::RecordOf;
using record_json::RecordShape;

namespace {

// The insertion order of the parser state's capped maps, stored beside them so that the oldest
// entry can still be evicted after a reload.
struct ParseStateInsertionOrder {
  std::vector<std::string> pending_responses;
  std::vector<std::string> request_baselines;
  std::vector<std::string> request_event_ids;
};

// All three lists are defaulted, so even an empty array is accepted.
constexpr RecordShape record_shape(const ParseStateInsertionOrder&) {
  return {"ParseStateInsertionOrder", 3, 0, 3};
}

// A missing list stays empty, and its map is then restored with an empty order.
template <class V, RecordOf<ParseStateInsertionOrder> R>
void describe(V& v, R& order) {
  v.defaulted("pending_responses", order.pending_responses);
  v.defaulted("request_baselines", order.request_baselines);
  v.defaulted("request_event_ids", order.request_event_ids);
}

}  // namespace

// The numbers are the field count named in errors, then the shortest and longest array accepted.
// `events` is the tenth field and required, so an array needs ten values even though
// `inferred_price_tokens` before it has a default; only `unknown_fields` can be left off.
static constexpr RecordShape record_shape(const Usage&) { return {"Usage", 11, 10, 11}; }
static constexpr RecordShape record_shape(const Counters&) { return {"Counters", 6, 4, 6}; }
// Only the last value, `ingested_at`, may be missing from an array.
static constexpr RecordShape record_shape(const Event&) { return {"Event", 17, 16, 17}; }
static constexpr RecordShape record_shape(const PendingResponse&) {
  return {"PendingResponse", 3, 3, 3};
}
static constexpr RecordShape record_shape(const SessionMeta&) {
  // An object may leave out the optional fields, but an array needs a place for each of them, with
  // null for none.
  return {"SessionMeta", 13, 13, 13};
}
// The 18th value is the stored insertion order.
static constexpr RecordShape record_shape(const ParseState&) {
  // An array of 17 values still reads: position 17 is not below the minimum, so the order simply
  // comes back absent. The defaulted fields before it can be missing only from an object.
  return {"ParseState", 17, 17, 18};
}
static constexpr RecordShape record_shape(const PriceTier&) { return {"PriceTier", 5, 5, 5}; }
// An array may stop after `override`, leaving out `inferred` and `tiers`.
static constexpr RecordShape record_shape(const Price&) { return {"Price", 11, 9, 11}; }
// Though every field is optional, an array must hold all 18 values, nulls included.
static constexpr RecordShape record_shape(const Filter&) { return {"Filter", 18, 18, 18}; }

// The order of these calls is the member order of the written text, the positions of the array
// form and the order the compact reader expects, so moving a line changes all three. The other
// field lists work the same way. A field added last as defaulted, with the longest length raised,
// leaves existing arrays readable.
template <class V, RecordOf<Usage> R>
void describe(V& v, R& usage) {
  v.required("input", usage.input);
  v.required("output", usage.output);
  v.required("cache_read", usage.cache_read);
  v.required("cache_write", usage.cache_write);
  v.required("reasoning", usage.reasoning);
  v.required("total", usage.total);
  v.required("cost", usage.cost);
  v.required("unpriced_tokens", usage.unpriced_tokens);
  v.defaulted("inferred_price_tokens", usage.inferred_price_tokens);
  v.required("events", usage.events);
  v.defaulted("unknown_fields", usage.unknown_fields);
}

template <class V, RecordOf<Counters> R>
void describe(V& v, R& counters) {
  v.required("input", counters.input);
  v.required("output", counters.output);
  v.required("cached", counters.cached);
  v.required("reasoning", counters.reasoning);
  // An array of four values, or an object without these two names, leaves both as they are in a
  // new record.
  v.defaulted("written", counters.written);
  v.defaulted("missing", counters.missing);
}

template <class V, RecordOf<Event> R>
void describe(V& v, R& event) {
  v.required("id", event.id);
  v.required("session_id", event.session_id);
  v.required("timestamp", event.timestamp);
  v.required("model", event.model);
  v.required("usage", event.usage);
  v.required("scope", event.scope);
  v.required("kind", event.kind);
  v.optional("request_id", event.request_id);
  v.optional("turn_id", event.turn_id);
  v.required("source_path", event.source_path);
  v.required("source_line", event.source_line);
  v.required("parser_version", event.parser_version);
  v.optional("pricing_version", event.pricing_version);
  v.required("reported", event.reported);
  v.required("warnings", event.warnings);
  v.optional("duration_ms", event.duration_ms);
  // The clock is read only when the field is absent; a null is a type error. The writers always
  // store the field, so the time stays fixed once a record has been written.
  v.defaulted("ingested_at", event.ingested_at, [] { return model::now(); });
}

template <class V, RecordOf<PendingResponse> R>
void describe(V& v, R& pending) {
  v.required("event", pending.event);
  // None is written as null rather than left out, so the text has all three members, as the
  // compact reader needs.
  v.optional("total", pending.total);
  v.required("raw", pending.raw);
}

template <class V, RecordOf<SessionMeta> R>
void describe(V& v, R& session) {
  v.required("id", session.id);
  v.required("provider", session.provider);
  v.required("raw_id", session.raw_id);
  // The full parser accepts an object without this name. The compact reader wants the name of
  // every optional field to be there, even if its value is null, and otherwise stops so that the
  // full parser takes over.
  v.optional("parent_id", session.parent_id);
  v.required("project_path", session.project_path);
  v.required("first_at", session.first_at);
  v.required("last_at", session.last_at);
  v.required("source_path", session.source_path);
  v.required("completed", session.completed);
  v.required("warnings", session.warnings);
  v.optional("context_used", session.context_used);
  v.optional("context_capacity", session.context_capacity);
  v.optional("context_at", session.context_at);
}

// Gives a map that already holds its entries the order stored beside it. `restore` takes entries
// and order together, so the entries are copied out of the map first and then handed back.
template <class T>
static void restore_order(InsertionMap<T>& map, const std::vector<std::string>& order) {
  typename InsertionMap<T>::Map entries = map.entries();
  map.restore(std::move(entries), order);
}

// Writes the insertion order of the capped maps, or reads it back and applies it.
template <class V, RecordOf<ParseState> R>
void describe_insertion_order(V& v, R& state) {
  // Writing passes a const state and reading a mutable one. The choice is made at compile time
  // because the reading branch changes the maps, which would not compile for a const state.
  if constexpr (std::is_const_v<R>) {
    const ParseStateInsertionOrder order{state.pending_responses.insertion_order(),
                                         state.request_baselines.insertion_order(),
                                         state.request_event_ids.insertion_order()};
    v.required("insertion_order", order);
  } else {
    std::optional<ParseStateInsertionOrder> order;
    // Read as optional although it is always written, so that a state stored without it is still
    // accepted.
    v.optional("insertion_order", order);
    // No order here means the field was absent or null, or that reading had already failed. The
    // maps then stay as their own fields left them.
    if (!order) return;
    restore_order(state.pending_responses, order->pending_responses);
    restore_order(state.request_baselines, order->request_baselines);
    restore_order(state.request_event_ids, order->request_event_ids);
  }
}

template <class V, RecordOf<ParseState> R>
void describe(V& v, R& state) {
  v.required("session", state.session);
  v.required("model", state.model);
  v.optional("turn", state.turn);
  v.optional("counters", state.counters);
  v.required("start_seen", state.start_seen);
  v.required("sequence", state.sequence);
  v.optional("inherited_before", state.inherited_before);
  v.required("generation", state.generation);
  v.optional("inherited_ordinal", state.inherited_ordinal);
  v.optional("service_tier", state.service_tier);
  // The compact reader does not read maps and stops when it meets this name. Text from `to_text`
  // always has it, so a stored state is read by the full parser.
  v.defaulted("pending_responses", state.pending_responses);
  v.optional("last_response", state.last_response);
  v.defaulted("emitted_responses", state.emitted_responses);
  v.defaulted("compacted_responses", state.compacted_responses);
  v.optional("last_emitted_counter", state.last_emitted_counter);
  v.defaulted("request_baselines", state.request_baselines);
  v.defaulted("request_event_ids", state.request_event_ids);
  // Must come after the three maps, since it reorders entries that have to be read already, and
  // must stay last to match the 18th array position.
  describe_insertion_order(v, state);
}

// No field has a default: a tier without `cache_write` is refused rather than given the value of a
// new record.
template <class V, RecordOf<PriceTier> R>
void describe(V& v, R& tier) {
  v.required("above_tokens", tier.above_tokens);
  v.required("input", tier.input);
  v.required("output", tier.output);
  v.required("cache_read", tier.cache_read);
  v.required("cache_write", tier.cache_write);
}

template <class V, RecordOf<Price> R>
void describe(V& v, R& price) {
  v.required("model", price.model);
  v.required("input", price.input);
  v.required("output", price.output);
  v.required("cache_read", price.cache_read);
  v.required("cache_write", price.cache_write);
  v.required("version", price.version);
  v.required("source", price.source);
  v.required("retrieved_at", price.retrieved_at);
  // The JSON name, which errors also use, has no trailing underscore.
  v.required("override", price.override_);
  v.defaulted("inferred", price.inferred);
  // With no tiers the name is left out of both text and value, giving ten members instead of
  // eleven. When it is absent, reading keeps the list of a new record.
  v.defaulted("tiers", price.tiers, kOmitWhenEmpty);
}

// An empty object reads as a filter with nothing set, yet writing one gives all 18 names, with
// null for those not set.
template <class V, RecordOf<Filter> R>
void describe(V& v, R& filter) {
  v.optional("period", filter.period);
  v.optional("search", filter.search);
  v.optional("provider", filter.provider);
  v.optional("profile", filter.profile);
  v.optional("project", filter.project);
  v.optional("model", filter.model);
  v.optional("state", filter.state);
  v.optional("from", filter.from);
  v.optional("to", filter.to);
  v.optional("tag", filter.tag);
  v.optional("min_tokens", filter.min_tokens);
  v.optional("max_tokens", filter.max_tokens);
  v.optional("min_cost", filter.min_cost);
  v.optional("max_cost", filter.max_cost);
  v.optional("pinned", filter.pinned);
  v.optional("sort", filter.sort);
  v.optional("offset", filter.offset);
  v.optional("limit", filter.limit);
}

// The field lists are defined in this source file, so the record templates are instantiated here
// and other code calls these plain functions.
Json to_value(const Usage& usage) { return record_json::to_value(usage); }
Json to_value(const Counters& counters) { return record_json::to_value(counters); }
Json to_value(const Event& event) { return record_json::to_value(event); }
Json to_value(const PendingResponse& pending) { return record_json::to_value(pending); }
Json to_value(const SessionMeta& session) { return record_json::to_value(session); }
Json to_value(const Price& price) { return record_json::to_value(price); }
Json to_value(const PriceTier& tier) { return record_json::to_value(tier); }
Json to_value(const Filter& filter) { return record_json::to_value(filter); }

std::string to_text(const Usage& usage) { return record_json::to_text(usage); }
std::string to_text(const Counters& counters) { return record_json::to_text(counters); }
std::string to_text(const Event& event) { return record_json::to_text(event); }
std::string to_text(const PendingResponse& pending) { return record_json::to_text(pending); }
std::string to_text(const SessionMeta& session) { return record_json::to_text(session); }
// ParseState is written and read as text only; it has no function here that gives or takes a JSON
// value.
std::string to_text(const ParseState& state) { return record_json::to_text(state); }

// Starts from a value that is already parsed, so the checks for duplicate keys and nesting depth
// do not run here.
Result<Usage> read_usage(const Json& value) { return record_json::read<Usage>(value); }
// Tries the compact reader first and parses the text in full if that stops. White space or
// reordered members therefore cost time but do not change the result.
Result<Usage> read_usage(std::string_view text) { return record_json::read<Usage>(text); }
Result<Counters> read_counters(const Json& value) { return record_json::read<Counters>(value); }
Result<Counters> read_counters(std::string_view text) {
  return record_json::read<Counters>(text);
}
Result<Event> read_event(const Json& value) { return record_json::read<Event>(value); }
Result<Event> read_event(std::string_view text) { return record_json::read<Event>(text); }
Result<PendingResponse> read_pending_response(const Json& value) {
  return record_json::read<PendingResponse>(value);
}
Result<PendingResponse> read_pending_response(std::string_view text) {
  return record_json::read<PendingResponse>(text);
}
Result<SessionMeta> read_session(const Json& value) {
  return record_json::read<SessionMeta>(value);
}
Result<SessionMeta> read_session(std::string_view text) {
  return record_json::read<SessionMeta>(text);
}
Result<ParseState> read_parse_state(std::string_view text) {
  return record_json::read<ParseState>(text);
}
Result<Price> read_price(const Json& value) { return record_json::read<Price>(value); }
Result<Price> read_price(std::string_view text) { return record_json::read<Price>(text); }
Result<PriceTier> read_price_tier(const Json& value) {
  return record_json::read<PriceTier>(value);
}
Result<Filter> read_filter(const Json& value) { return record_json::read<Filter>(value); }
// A text that names only some of the fields goes to the full parser, because the compact reader
// needs all 18 names.
Result<Filter> read_filter(std::string_view text) { return record_json::read<Filter>(text); }

}  // namespace vantle
