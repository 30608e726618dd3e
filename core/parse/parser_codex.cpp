// Codex log lines: session logs ({"type", "timestamp", "payload"}) and headless event lines.
#include "core/parse/parser_internal.hpp"

#include "core/base/calendar.hpp"

#include <cmath>
#include <limits>

namespace vantle::parser {

namespace {

using json::count_at;
using json::member;
using json::object_at;
using json::string_at;
using json::text_at;

// Responses held back until a token count or a compaction settles them; past 64 the oldest are
// evicted.
constexpr std::size_t kMaxPendingResponses = 64;
// Applied separately to the remembered balances and the remembered event ids of requests.
constexpr std::size_t kMaxRequests = 512;
// Past this size the whole set of emitted ids is cleared, which bounds memory at the price of
// forgetting old responses.
constexpr std::size_t kMaxEmittedResponses = 2048;

constexpr std::string_view kUndatedHeadless =
    "Headless usage has no timestamp; not assigned an invented date";
constexpr std::string_view kUncountedResponse =
    "Response usage without timestamp or response ID was not counted";
constexpr std::string_view kLegacyChild =
    "Legacy child history has no ordinal boundary: timestamp and response identity "
    "reconciliation may leave rewritten inherited usage incompletely attributed";
constexpr std::string_view kExternalHistory =
    "This rollout references external inherited history; only locally observed own usage is "
    "counted";
constexpr std::string_view kDeltaOnly =
    "Delta-only usage; weak identity uses session, timestamp and turn when no request ID exists";
constexpr std::string_view kOpeningBalance =
    "Opening cumulative balance includes historical carry-in, kept separate from observed usage";
constexpr std::string_view kDecrease =
    "Cumulative counter decreased: reported latest usage starts a new segment; an unknown "
    "balance is not invented";
constexpr std::string_view kCorrection =
    "Corrected response snapshot replaces the earlier contribution";
constexpr std::string_view kInvalidSubset =
    "Invalid subset counters capped at the enclosing category";

// The view borrows the caller's string and must not outlive it.
std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::optional<std::string> optional_string(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Two counter sets are the same when their five counters are; `missing` does not count.
bool same_counts(const Counters& a, const Counters& b) {
  // Leaving `missing` out lets a total whose gaps were filled from the previous balance equal one
  // that reported the same counts itself.
  return a.input == b.input && a.output == b.output && a.cached == b.cached &&
         a.reasoning == b.reasoning && a.written == b.written;
}

// Counters::parse of a usage value. Only the members it reads are carried over, which keeps
// the conversion small; their values are carried whole so the same rules apply.
Counters read_counters_value(std::optional<Element> value) {
  // A missing or non-object value also goes through Counters::parse, so its rules decide what an
  // absent usage looks like.
  if (!value || !json::is_object(*value)) return Counters::parse(Json());
  std::optional<Element> input, output, cached, reasoning, write, creation;
  json::members(*value, {{"input_tokens", &input},
                         {"output_tokens", &output},
                         {"cached_input_tokens", &cached},
                         {"reasoning_output_tokens", &reasoning},
                         {"cache_write_input_tokens", &write},
                         {"cache_creation_input_tokens", &creation}});
  Json usage = Json::object();
  const std::pair<const char*, const std::optional<Element>*> read[] = {
      {"input_tokens", &input},
      {"output_tokens", &output},
      {"cached_input_tokens", &cached},
      {"reasoning_output_tokens", &reasoning},
      {"cache_write_input_tokens", &write},
      {"cache_creation_input_tokens", &creation}};
  for (const auto& [key, member_value] : read) {
    // Absent members are left out of the copy, so Counters::parse sees the same gaps as in the
    // log.
    if (*member_value) usage[key] = json::to_json(**member_value);
  }
  return Counters::parse(usage);
}

std::optional<Counters> counters_at(Element parent, std::string_view key) {
  const std::optional<Element> value = object_at(parent, key);
  // No value means that nothing was reported, which split_usage treats differently from counters
  // that are all zero.
  if (!value) return std::nullopt;
  return read_counters_value(value);
}

// Categories the later total does not report keep the previous balance's counts.
void fill_missing(Counters& total, const Counters& previous) {
  // A gap left at zero would look like a falling counter. With 50 output tokens before and none
  // reported now, output stays 50, its difference is 0 and no new segment starts.
  for (const std::string& name : total.missing) {
    if (name == "input") total.input = previous.input;
    if (name == "output") total.output = previous.output;
    if (name == "cache_read") total.cached = previous.cached;
    if (name == "reasoning") total.reasoning = previous.reasoning;
  }
}

std::string counter_identity(const std::string& time, const Counters& total) {
  // The five counts tell apart two totals recorded at the same time, while an identical record
  // gets the same identity again.
  return "counter:" + time + ":" + std::to_string(total.input) + ":" +
         std::to_string(total.output) + ":" + std::to_string(total.cached) + ":" +
         std::to_string(total.written) + ":" + std::to_string(total.reasoning);
}

// ---- Headless lines ---------------------------------------------------------------------------

void read_thread_started(const Line& line, ParseState& state, Parsed& parsed) {
  parsed.recognized = true;
  // A seen start lets split_usage count a first bare total as the session's own use when there is
  // no parent.
  state.start_seen = true;
  if (std::optional<std::string_view> thread = text_at(line.value, "thread_id")) {
    // Only the ids change here; counters, model and turn carry on, unlike with a session_meta
    // record for another id.
    state.session.id = "codex:" + std::string(*thread);
    state.session.raw_id = std::string(*thread);
  }
}

void read_turn_completed(const Line& line, ParseState& state, Parsed& parsed) {
  const std::optional<Element> usage = object_at(line.value, "usage");
  if (!usage) return;
  parsed.recognized = true;
  // An undated turn returns before the model and the sequence are touched, so it leaves no trace
  // in later events.
  if (!line.time) {
    parsed.warning = std::string(kUndatedHeadless);
    return;
  }
  set_model(state, text_at(line.value, "model"), *line.time, parsed.marker);
  // The sequence keeps turns without an id apart even when they share a time: the third such line
  // gets "<time>:3" when it is also the third counted.
  state.sequence += 1;
  std::optional<std::string_view> turn_key = text_at(line.value, "turn_id");
  if (!turn_key) turn_key = text_at(line.value, "id");
  const std::string key =
      turn_key ? std::string(*turn_key) : *line.time + ":" + std::to_string(state.sequence);
  // Headless usage is taken whole as the turn's own amount; no earlier balance is subtracted and
  // state.counters is not changed.
  Event result = event(state, line.path, line.number, *line.time, "exec:" + key,
                       read_counters_value(usage).usage(), EventKind::request_delta);
  result.request_id = optional_string(turn_key);
  assumptions(result, state);
  parsed.events.push_back(std::move(result));
}

// ---- Session records --------------------------------------------------------------------------

std::optional<std::string_view> parent_thread(Element payload) {
  // The first usable source wins: the parent thread, the fork origin, the spawn record nested
  // under `source`, then the parent session.
  if (std::optional<std::string_view> parent = text_at(payload, "parent_thread_id")) return parent;
  if (std::optional<std::string_view> parent = text_at(payload, "forked_from_id")) return parent;
  // Starting from an empty object lets the lookup below run even when part of the nested path is
  // absent.
  Element spawn = json::empty_object();
  if (std::optional<Element> source = member(payload, "source")) {
    if (std::optional<Element> subagent = member(*source, "subagent")) {
      if (std::optional<Element> found = member(*subagent, "thread_spawn")) spawn = *found;
    }
  }
  if (std::optional<std::string_view> parent = string_at(spawn, "parent_thread_id")) return parent;
  return text_at(payload, "parent_session_id");
}

void read_session_meta(const Line& line, Element payload, ParseState& state, Parsed& parsed) {
  parsed.recognized = true;
  if (std::optional<std::string_view> id = text_at(payload, "id")) {
    std::string session_id = "codex:" + std::string(*id);
    // Another id starts from a fresh state, because counters, held responses, model and turn
    // belong to the earlier session. A repeat of the current id keeps them, so its running balance
    // is not counted again.
    if (session_id != state.session.id) {
      ParseState fresh;
      fresh.session.id = std::move(session_id);
      fresh.session.provider = "codex";
      fresh.session.raw_id = std::string(*id);
      fresh.session.source_path = std::string(line.path);
      state = std::move(fresh);
    }
  }
  SessionMeta& session = state.session;
  if (std::optional<std::string_view> cwd = text_at(payload, "cwd")) {
    session.project_path = std::string(*cwd);
  }
  const std::optional<std::string_view> parent = parent_thread(payload);
  // The parent is set anew from each record, so one that names no parent removes an earlier one.
  session.parent_id =
      parent ? std::optional<std::string>("codex:" + std::string(*parent)) : std::nullopt;
  // With a start ordinal, `inherited` can separate the parent's records by position. Without one
  // it has times alone, hence the warning for children.
  if (std::optional<std::uint64_t> start = count_at(payload, "subagent_history_start_ordinal")) {
    state.inherited_ordinal = start;
  } else {
    state.inherited_ordinal.reset();
    if (session.parent_id) session.warnings.emplace_back(kLegacyChild);
  }
  if (session.parent_id) {
    std::optional<std::string> before;
    if (std::optional<std::string_view> stamp = string_at(payload, "timestamp")) {
      before = normalize_time(*stamp);
    }
    // The payload's own time is preferred as the boundary, with the line's time as fallback.
    // Records dated before it are taken as the parent's; one dated exactly at it is the child's
    // own.
    state.inherited_before = before ? before : line.time;
  }
  if (object_at(payload, "history_base")) session.warnings.emplace_back(kExternalHistory);
  state.start_seen = true;
}

void read_turn_context(const Line& line, Element payload, ParseState& state, Parsed& parsed) {
  parsed.recognized = true;
  // A context without a time still changes the model but leaves no marker. The members below
  // likewise keep their earlier values when absent.
  set_model(state, text_at(payload, "model"), optional_view(line.time), parsed.marker);
  if (std::optional<std::string_view> cwd = text_at(payload, "cwd")) {
    state.session.project_path = std::string(*cwd);
  }
  if (std::optional<std::string_view> turn = text_at(payload, "turn_id")) {
    state.turn = std::string(*turn);
  }
  if (std::optional<std::string_view> tier = text_at(payload, "service_tier")) {
    state.service_tier = std::string(*tier);
  }
}

// ---- Compactions and held responses ------------------------------------------------------------

void set_compaction_marker(const Line& line, Parsed& parsed) {
  // An undated compaction clears the marker, since a marker needs a place on the timeline.
  parsed.marker = line.time ? std::optional<Json>(marker("compaction", "Context compacted", *line.time))
                            : std::nullopt;
}

void read_compacted(const Line& line, Element payload, ParseState& state, Parsed& parsed) {
  parsed.recognized = true;
  // An inherited compaction gets no marker here, yet its response id is still recorded below.
  if (inherited(line, state)) {
    parsed.marker.reset();
  } else {
    set_compaction_marker(line, parsed);
  }
  const std::optional<std::string_view> response = text_at(payload, "compaction_response_id");
  if (!response) return;
  const std::string id(*response);
  // The two records may come in either order. If this one is first, the remembered id makes
  // read_response_record emit the response at once; if the response is first, it is released from
  // the held ones here.
  state.compacted_responses.insert(id);
  if (state.emitted_responses.contains(id)) return;
  PendingResponse* held = state.pending_responses.find(id);
  if (!held) return;
  // The event is moved out before the erase, because `held` points into the entry being removed.
  Event released = std::move(held->event);
  state.pending_responses.erase(id);
  released.kind = std::string(event_kind_name(EventKind::compaction_response));
  parsed.events.push_back(std::move(released));
  state.emitted_responses.insert(id);
}

void read_response_record(const Line& line, Element payload, ParseState& state, Parsed& parsed) {
  parsed.recognized = true;
  if (inherited(line, state)) return;
  const std::optional<std::string_view> response = text_at(payload, "response_id");
  // Without an id the response could not be matched with a token count, and without a time it
  // could not be placed, so it is warned about and not counted.
  if (!response || !line.time) {
    parsed.warning = std::string(kUncountedResponse);
    return;
  }
  const std::string id(*response);
  if (state.emitted_responses.contains(id)) return;
  const Counters raw = read_counters_value(member(payload, "usage"));
  const std::optional<Counters> thread_total = counters_at(payload, "thread_token_usage");
  // An equal thread total means that the last emitted token count already covered this response.
  // Marking the id as emitted keeps repeats of the record out as well.
  if (state.last_emitted_counter && thread_total &&
      same_counts(*state.last_emitted_counter, *thread_total)) {
    state.emitted_responses.insert(id);
    return;
  }
  Event result = event(state, line.path, line.number, *line.time, "response:" + id, raw.usage(),
                       EventKind::response_record);
  // The session is not part of this key, so one response recorded in two sessions gets one event
  // id.
  result.id = model::hash("codex:response:" + id);
  result.request_id = id;
  if (std::optional<std::string_view> turn = text_at(payload, "turn_id")) {
    result.turn_id = std::string(*turn);
  }
  // The response's own model replaces the state's in this event alone, and `assumptions` must
  // follow so that it judges the right one.
  if (std::optional<std::string_view> name = text_at(payload, "model")) {
    result.model = std::string(*name);
  }
  assumptions(result, state);
  // settle_held_response looks up this one id, so a token count can settle the latest response but
  // none before it.
  state.last_response = id;
  if (state.compacted_responses.contains(id)) {
    parsed.events.push_back(std::move(result));
    state.emitted_responses.insert(id);
    return;
  }
  // The event is kept back because a token count may report the same tokens. Emitting both would
  // count them twice.
  state.pending_responses.set(id, PendingResponse{std::move(result), thread_total, raw});
  state.pending_responses.evict_oldest_beyond(kMaxPendingResponses);
}

// ---- Token counts ------------------------------------------------------------------------------

std::optional<double> usable_percent(Element window) {
  const std::optional<Element> value = member(window, "used_percent");
  if (!value) return std::nullopt;
  double percent = 0.0;
  // Numbers alone are accepted; a percentage written as a string is ignored.
  switch (value->type()) {
    case simdjson::dom::element_type::INT64:
      percent = static_cast<double>(value->get_int64().value_unsafe());
      break;
    case simdjson::dom::element_type::UINT64:
      percent = static_cast<double>(value->get_uint64().value_unsafe());
      break;
    case simdjson::dom::element_type::DOUBLE:
      percent = value->get_double().value_unsafe();
      break;
    default:
      return std::nullopt;
  }
  // Negative values are refused, but values above 100 pass unchanged.
  if (!std::isfinite(percent) || percent < 0.0) return std::nullopt;
  return percent;
}

Json reset_time(Element window) {
  const std::optional<Element> value = member(window, "resets_at");
  if (!value) return Json();
  std::int64_t seconds = 0;
  // Whole seconds are accepted in either integer type. A value beyond the signed range gives null
  // instead of wrapping to a negative time.
  if (value->type() == simdjson::dom::element_type::INT64) {
    seconds = value->get_int64().value_unsafe();
  } else if (value->type() == simdjson::dom::element_type::UINT64 &&
             value->get_uint64().value_unsafe() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    seconds = static_cast<std::int64_t>(value->get_uint64().value_unsafe());
  } else {
    return Json();
  }
  std::optional<std::string> text = calendar::zero_offset_text(calendar::Instant{seconds, 0});
  return text ? Json(*text) : Json();
}

void read_limits(Element limits, const std::string& time, const ParseState& state,
                 Parsed& parsed) {
  const std::string limit_id(text_at(limits, "limit_id").value_or("reported"));
  for (std::string_view name : {"primary", "secondary"}) {
    const std::optional<Element> window = member(limits, name);
    // The windows are independent: one that is absent or has no usable percentage does not keep
    // the other from being read.
    if (!window) continue;
    const std::optional<double> percent = usable_percent(*window);
    if (!percent) continue;
    Json record = Json::object();
    record["provider"] = "codex";
    // With no limit id and session "t1", the first window's scope reads "reported / primary /
    // observed in t1".
    record["scope"] =
        limit_id + " / " + std::string(name) + " / observed in " + state.session.raw_id;
    record["used_percent"] = *percent;
    record["resets_at"] = reset_time(*window);
    record["observed_at"] = time;
    const std::optional<Element> minutes = member(*window, "window_minutes");
    // The length is passed on as logged, or as null when absent.
    record["window_minutes"] = minutes ? json::to_json(*minutes) : Json();
    parsed.limits.push_back(std::move(record));
  }
}

void read_context_window(Element info, const std::string& time, SessionMeta& session) {
  // Capacity and use are updated separately, and the time dates the use alone. Inherited records
  // also reach this code.
  if (std::optional<std::uint64_t> capacity = count_at(info, "model_context_window")) {
    session.context_capacity = capacity;
  }
  if (std::optional<std::uint64_t> used = count_at(info, "context_usage_tokens")) {
    session.context_used = used;
    session.context_at = time;
  }
}

// What a token count counts: its counters C, an opening balance K kept apart, and the notes W.
struct Split {
  // The two parts become separate events, so tokens from before the observed usage do not swell
  // the session's own counts.
  Counters counted;
  std::optional<Counters> carry;
  std::vector<std::string> warnings;
  bool repeat = false;  // the record repeats the balance: nothing to count
};

Split split_usage(const std::optional<Counters>& total, const std::optional<Counters>& last,
                  const std::optional<Counters>& previous, const std::optional<Counters>& baseline,
                  ParseState& state) {
  Split split;
  // The caller has made sure that at least one of `total` and `last` is present, so `last` can be
  // dereferenced here.
  if (!total) {
    split.warnings.emplace_back(kDeltaOnly);
    split.counted = *last;
  } else if (baseline) {
    // The baseline is the balance before the request was first seen. From 100, a first total of
    // 150 counts 50 and a corrected 170 counts 70, not 20, because the new event replaces the
    // earlier one.
    split.warnings.emplace_back(kCorrection);
    split.counted = Counters::sub(*total, *baseline);
  } else if (!previous && !last) {
    // A first total with no latest usage counts whole when the log's start was seen and there is
    // no parent. Otherwise its origin is unknown and it is all carried in.
    if (state.start_seen && !state.session.parent_id) {
      split.counted = *total;
    } else {
      split.carry = total;
    }
  } else if (!previous) {
    // With a total of 500 and a latest usage of 30, 470 is carried in and 30 counted. Equal values
    // mean that nothing came before.
    if (!same_counts(*total, *last)) {
      split.carry = Counters::sub(*total, *last);
      split.warnings.emplace_back(kOpeningBalance);
    }
    split.counted = *last;
  } else if (same_counts(*total, *previous)) {
    split.repeat = true;
  } else if (total->input >= previous->input && total->output >= previous->output) {
    // A balance moving from 150 to 180 counts 30. The latest usage is not consulted, so records
    // absent between the two totals are still included.
    split.counted = Counters::sub(*total, *previous);
  } else {
    // Input or output fell, so the counter restarted. A drop from 200 to 40 with a latest usage of
    // 10 carries 30 and counts 10; without a latest usage all 40 are carried and none counted.
    state.generation += 1;
    if (last) {
      split.carry = Counters::sub(*total, *last);
      split.counted = *last;
      split.warnings.emplace_back(kDecrease);
    } else {
      split.carry = total;
    }
  }
  return split;
}

// The held response a token count settles: the latest response, when its counters match.
void settle_held_response(const std::optional<Counters>& total, const Counters& counted,
                          ParseState& state, Event& result) {
  if (!state.last_response) return;
  const std::string held_id = *state.last_response;
  const PendingResponse* held = state.pending_responses.find(held_id);
  if (!held) return;
  // Either match is enough: the same counts for this step, or the same running total for the
  // thread.
  const bool same_totals = held->total && total && same_counts(*held->total, *total);
  if (!same_counts(held->raw, counted) && !same_totals) return;
  // The token count's event takes over the held response's id, turn and request, and the held
  // event is dropped, so the tokens appear once.
  result.id = held->event.id;
  result.turn_id = held->event.turn_id;
  result.request_id = held_id;
  state.pending_responses.erase(held_id);
  state.emitted_responses.insert(held_id);
}

void read_token_count(const Line& line, Element payload, ParseState& state, Parsed& parsed) {
  parsed.recognized = true;
  const bool is_inherited = inherited(line, state);
  // Limits are read before `info` is examined, because a record can report them with `info` null
  // or absent.
  if (line.time && !is_inherited) {
    if (std::optional<Element> limits = object_at(payload, "rate_limits")) {
      read_limits(*limits, *line.time, state, parsed);
    }
  }
  const std::optional<Element> info = member(payload, "info");
  if (!info || info->is_null()) return;
  if (!line.time) {
    parsed.warning = std::string(kUndatedUsage);
    return;
  }
  const std::string& time = *line.time;
  read_context_window(*info, time, state.session);
  std::optional<std::string_view> model = text_at(payload, "model");
  if (!model) model = text_at(*info, "model");
  set_model(state, model, time, parsed.marker);

  const std::optional<Counters> previous = state.counters;
  std::optional<Counters> total = counters_at(*info, "total_token_usage");
  // Gaps are filled before any comparison, since both the inherited branch and split_usage need a
  // complete balance.
  if (total && previous) fill_missing(*total, *previous);
  const std::optional<Counters> last = counters_at(*info, "last_token_usage");
  // Inherited records move the balance without an event. If the parent's last total was 500 and
  // the first own one is 530, the child is charged 30.
  if (is_inherited) {
    if (total) state.counters = total;
    return;
  }
  if (!total && !last) return;

  state.sequence += 1;
  std::optional<std::string_view> request = text_at(payload, "request_id");
  if (!request) request = text_at(payload, "response_id");
  std::optional<Counters> baseline;
  if (request) {
    // A stored baseline means that this request was counted before, which turns the record into a
    // correction in split_usage.
    if (const Counters* seen = state.request_baselines.find(*request)) {
      baseline = *seen;
    } else {
      // With no earlier balance it is worked out from the record: total 500 less latest 30 gives
      // 470. If either is absent, the baseline is zero.
      Counters before = previous ? *previous
                                 : (total && last ? Counters::sub(*total, *last) : Counters{});
      state.request_baselines.set(std::string(*request), std::move(before));
      state.request_baselines.evict_oldest_beyond(kMaxRequests);
    }
  }

  Split split = split_usage(total, last, previous, baseline, state);
  // Nothing is lost by returning before the balance is stored, because a repeated total equals it.
  if (split.repeat) return;
  // A record with no total leaves the balance alone, so the next total is still measured from the
  // last known one.
  if (total) state.counters = total;

  std::string identity;
  // A request id gives the strongest identity. A bare delta needs turn and sequence to stay
  // distinct, while a total is told apart by its time and counts.
  if (request) {
    identity = "request:" + std::string(*request);
  } else if (!total) {
    identity = "delta:" + time + ":" + state.turn.value_or("") + ":" + std::to_string(state.sequence);
  } else {
    identity = counter_identity(time, *total);
  }

  if (split.carry) {
    Usage carried = split.carry->usage();
    if (carried.total > 0) {
      // The prefix gives the opening balance a different key from the usage event made from the
      // same record.
      Event opening = event(state, line.path, line.number, time, "carry:" + identity,
                            std::move(carried), EventKind::historical_carry_in);
      opening.scope = "carry-in";
      opening.reported = false;
      parsed.events.push_back(std::move(opening));
    }
  }

  Usage usage = split.counted.usage();
  // Empty usage is dropped, except in a correction: there a zero must still replace what the
  // request contributed earlier.
  if (usage.total == 0 && !baseline) return;
  Event result = event(state, line.path, line.number, time, identity, std::move(usage),
                       total ? EventKind::cumulative_difference : EventKind::request_delta);
  // Once a total is present the event is marked as derived, even where split_usage took the latest
  // usage unchanged.
  result.reported = !total;
  result.request_id = optional_string(request);
  result.warnings = std::move(split.warnings);
  // This runs before the request's event id is stored, so an id taken over from a held response is
  // the one that later snapshots reuse.
  settle_held_response(total, split.counted, state, result);
  if (request) {
    if (const std::string* first_id = state.request_event_ids.find(*request)) {
      // Reusing the first id lets a corrected snapshot replace the earlier event instead of
      // standing beside it.
      result.id = *first_id;
    } else {
      state.request_event_ids.set(std::string(*request), result.id);
      state.request_event_ids.evict_oldest_beyond(kMaxRequests);
    }
  }
  const Counters& counted = split.counted;
  // Cache counts are part of input and reasoning is part of output. Input 100 with 90 cached and
  // 20 written breaks this, since 110 exceeds 100, and draws the warning.
  if (counted.input < add_counts(counted.written, counted.cached) ||
      counted.output < counted.reasoning) {
    result.warnings.emplace_back(kInvalidSubset);
  }
  assumptions(result, state);
  parsed.events.push_back(std::move(result));
  // read_response_record compares against this to skip a response that arrives after its token
  // count. A delta-only record clears it.
  state.last_emitted_counter = total;
  if (state.emitted_responses.size() > kMaxEmittedResponses) state.emitted_responses.clear();
}

// ---- Event messages ---------------------------------------------------------------------------

void read_event_message(const Line& line, Element payload, ParseState& state, Parsed& parsed) {
  // A missing type becomes empty text, matches no branch and leaves the line unrecognized.
  const std::string_view kind = string_at(payload, "type").value_or(std::string_view{});
  if (kind == "token_count") {
    read_token_count(line, payload, state, parsed);
  } else if (kind == "error" || kind == "retry") {
    parsed.recognized = true;
    // An inherited error is recognized but gets no marker, as it belongs to the parent's timeline.
    if (!inherited(line, state)) {
      parsed.marker =
          line.time ? std::optional<Json>(marker(kind, "Provider reported an error or retry", *line.time))
                    : std::nullopt;
    }
  } else if (kind == "context_compacted") {
    parsed.recognized = true;
    if (!inherited(line, state)) set_compaction_marker(line, parsed);
  } else if (kind == "task_started" || kind == "turn_started") {
    parsed.recognized = true;
    if (std::optional<std::string_view> turn = text_at(payload, "turn_id")) {
      state.turn = std::string(*turn);
    }
    // A new turn reopens a session that was marked complete earlier.
    state.session.completed = false;
  } else if (kind == "task_complete" || kind == "turn_complete") {
    // The end of a turn does not complete the session; more turns may follow.
    parsed.recognized = true;
  } else if (kind == "session_complete") {
    parsed.recognized = true;
    state.session.completed = true;
  } else if (kind == "thread_settings_applied") {
    parsed.recognized = true;
    if (std::optional<Element> settings = member(payload, "thread_settings")) {
      if (std::optional<std::string_view> tier = string_at(*settings, "service_tier")) {
        state.service_tier = std::string(*tier);
      }
    }
  }
}

}  // namespace

void parse_codex(const Line& line, ParseState& state, Parsed& parsed) {
  // Headless lines are dispatched before the payload is looked up, because their members stand on
  // the line itself.
  if (line.type == "thread.started") return read_thread_started(line, state, parsed);
  if (line.type == "turn.completed") return read_turn_completed(line, state, parsed);
  // An empty object stands in for an absent payload, so the readers can look up members without a
  // check of their own.
  const Element payload = object_at(line.value, "payload").value_or(json::empty_object());
  if (line.type == "event_msg") return read_event_message(line, payload, state, parsed);
  if (line.type == "token_usage_record") return read_response_record(line, payload, state, parsed);
  if (line.type == "session_meta") return read_session_meta(line, payload, state, parsed);
  if (line.type == "turn_context") return read_turn_context(line, payload, state, parsed);
  // A line of any other type falls through with `recognized` false, so it does not widen the
  // session's time window.
  if (line.type == "compacted") return read_compacted(line, payload, state, parsed);
}

}  // namespace vantle::parser
