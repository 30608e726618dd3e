// Claude Code log lines.
#include "core/parser_internal.hpp"

namespace vantle::parser {

namespace {

using json::count_at;
using json::member;
using json::object_at;
using json::string_at;
using json::text_at;

constexpr std::string_view kUndatedUsage = "Usage record lacks a valid timestamp; omitted from totals";

// The fallback key is also tried when the first key is present but holds an empty string or
// something other than a string.
std::optional<std::string_view> first_text(Element value, std::string_view key,
                                            std::string_view fallback) {
  if (std::optional<std::string_view> text = text_at(value, key)) return text;
  return text_at(value, fallback);
}

// Session ids and parent links are both built here, so a subagent's parent_id equals the id its
// parent session gets from its own lines.
std::string session_form(std::string_view session_id) {
  return "claude:" + std::string(session_id);
}

// The agent a subagent file belongs to when its lines name none: "agent-a1.jsonl" is agent "a1".
std::optional<std::string> agent_from_stem(std::string_view path) {
  const std::string stem = file_stem(path);
  // This view points into the local stem, which is why the result is copied into a new string. A
  // repeated prefix is stripped as well: "agent-agent-a1" gives "a1".
  std::string_view rest = stem;
  if (rest.size() < 6 || !rest.starts_with("agent-")) return std::nullopt;
  while (rest.starts_with("agent-")) rest.remove_prefix(6);
  return std::string(rest);
}

// Switches the state to the session (or subagent) the line names.
void follow_session(const Line& line, ParseState& state) {
  const std::optional<std::string_view> session_id =
      first_text(line.value, "sessionId", "session_id");
  // A line that names no session belongs to the current one, so the state stays as it is.
  if (!session_id) return;
  std::optional<std::string> agent_id;
  // An agent named on the line takes precedence over the one in the file name.
  if (std::optional<std::string_view> agent = text_at(line.value, "agentId")) {
    agent_id = std::string(*agent);
  } else {
    agent_id = agent_from_stem(line.path);
  }
  SessionMeta named;
  // Session "s1" with agent "a1" gets the id "claude:s1/agent:a1", the raw id "a1" and the parent
  // "claude:s1". Without an agent, the id is "claude:s1" and the raw id "s1".
  if (agent_id) {
    named.id = "claude:" + std::string(*session_id) + "/agent:" + *agent_id;
    named.raw_id = *agent_id;
    named.parent_id = session_form(*session_id);
  } else {
    named.id = session_form(*session_id);
    named.raw_id = std::string(*session_id);
  }
  // Lines of the same session must stop here, or each one would wipe the project path, completion
  // flag, model and turn gathered so far.
  if (named.id == state.session.id) return;
  named.provider = "claude";
  named.source_path = std::string(line.path);
  state.session = std::move(named);
  // Model and turn describe the session just left and must not carry over into the new one.
  state.model.clear();
  state.turn.reset();
}

// The token counts of a `message.usage` object.
Usage read_usage(Element usage) {
  Usage counts;
  const std::optional<std::uint64_t> input = count_at(usage, "input_tokens");
  const std::optional<std::uint64_t> output = count_at(usage, "output_tokens");
  const std::optional<std::uint64_t> cache_read = count_at(usage, "cache_read_input_tokens");
  const std::optional<Element> creation = object_at(usage, "cache_creation");
  counts.input = input.value_or(0);
  counts.output = output.value_or(0);
  counts.cache_read = cache_read.value_or(0);
  // The single cache-write figure wins over the breakdown, and the two are never added together:
  // 300 beside a breakdown of 100 and 200 gives 300, not 600. The breakdown is summed only when
  // the single figure does not read as a count.
  if (std::optional<std::uint64_t> written = count_at(usage, "cache_creation_input_tokens")) {
    counts.cache_write = *written;
  } else if (creation) {
    counts.cache_write = add_counts(count_at(*creation, "ephemeral_5m_input_tokens").value_or(0),
                                    count_at(*creation, "ephemeral_1h_input_tokens").value_or(0));
  }
  // The total is computed from the four counts, not read from the line: input 10, output 5, cache
  // read 100 and cache write 20 give 135.
  counts.total = add_counts(add_counts(add_counts(counts.input, counts.output), counts.cache_read),
                            counts.cache_write);
  // A count that does not read is stored as 0 above, so its name is recorded here to tell it from
  // a reported zero.
  if (!input) counts.unknown_fields.emplace_back("input");
  if (!output) counts.unknown_fields.emplace_back("output");
  if (!cache_read) counts.unknown_fields.emplace_back("cache_read");
  if (!member(usage, "cache_creation_input_tokens") && !creation) {
    counts.unknown_fields.emplace_back("cache_write");
  }
  return counts;
}

// The identity of a response line and whether a provider-issued id backs it.
struct Identity {
  std::string text;
  bool stable = true;
};

// Picks the most specific identity available, with both ids first: "m1" and "r1" give
// "response:m1:r1". The last resort dereferences the line's time, so callers must have checked
// that it is set.
Identity identify(const std::optional<std::string_view>& message_id,
                  const std::optional<std::string_view>& request_id,
                  const std::optional<std::string_view>& uuid, const Line& line) {
  if (message_id && request_id) {
    return {"response:" + std::string(*message_id) + ":" + std::string(*request_id)};
  }
  if (message_id) return {"response:" + std::string(*message_id)};
  if (request_id) return {"request:" + std::string(*request_id)};
  if (uuid) return {"uuid:" + std::string(*uuid)};
  // The line number keeps two records with the same timestamp apart, but it changes when the text
  // moves within its file, hence stable is false.
  return {"fallback:" + *line.time + ":" + std::to_string(line.number), false};
}

bool is_combined(Element value, std::string_view key) {
  const std::optional<std::string_view> scope = string_at(value, key);
  return scope && *scope == "combined";
}

// Looks only at the breakdown object; a one-hour count of zero does not count as a write.
bool has_hour_cache_write(Element usage) {
  const std::optional<Element> creation = object_at(usage, "cache_creation");
  if (!creation) return false;
  const std::optional<std::uint64_t> hour = count_at(*creation, "ephemeral_1h_input_tokens");
  return hour && *hour > 0;
}

// The event of an assistant response line with usage.
void read_response(const Line& line, Element message, Element usage, ParseState& state,
                   Parsed& parsed) {
  // Leaves before set_model, so an undated record gives a warning but no event and does not change
  // the current model.
  if (!line.time) {
    parsed.warning = std::string(kUndatedUsage);
    return;
  }
  set_model(state, text_at(message, "model").value_or("unknown"), *line.time, parsed.marker);
  // Synthetic responses produce no event, although parse_claude has already marked the line as
  // recognized.
  if (state.model == "<synthetic>") return;

  const std::optional<std::string_view> message_id = text_at(message, "id");
  const std::optional<std::string_view> request_id =
      first_text(line.value, "requestId", "request_id");
  const std::optional<std::string_view> uuid = text_at(line.value, "uuid");
  const Identity identity = identify(message_id, request_id, uuid, line);

  // A null stop_reason is not a string, so such a line is a snapshot unless isFinal is true.
  const bool ended = string_at(message, "stop_reason").has_value() ||
                     json::is_true_at(line.value, "isFinal");
  Event result = event(state, line.path, line.number, *line.time, identity.text,
                       read_usage(usage), ended ? "response-final" : "response-snapshot");
  // This id is built without the path, line number or session, so a snapshot and the final line of
  // one response get the same id, even from different files. An unstable identity keeps the id
  // that event() gave.
  if (identity.stable) result.id = model::hash("claude:" + identity.text);
  if (request_id) result.request_id = std::string(*request_id);
  result.turn_id = message_id ? std::optional<std::string>(*message_id) : std::nullopt;
  std::optional<std::uint64_t> duration = count_at(line.value, "durationMs");
  // The second spelling is read only if the first is not a count; a duration of 0 is kept.
  if (!duration) duration = count_at(line.value, "duration_ms");
  result.duration_ms = duration;

  const std::optional<std::string_view> speed = string_at(usage, "speed");
  if (speed && *speed == "fast") {
    result.warnings.emplace_back(
        "Pricing unavailable: Claude fast mode is outside the bundled standard rate snapshot");
  }
  if (has_hour_cache_write(usage)) {
    result.warnings.emplace_back(
        "Pricing unavailable: one-hour cache write rate requires a verified override");
  }
  if (!identity.stable) {
    result.warnings.emplace_back(
        "No stable event ID: identity falls back to session, timestamp and source line; shifted "
        "excerpts may not deduplicate");
  }
  // Either marker is enough, whether it sits on the line or inside its usage object.
  if (is_combined(line.value, "usageScope") || is_combined(usage, "scope")) {
    result.scope = "parent-rollup";
    result.warnings.emplace_back(
        "Parent rollup retained for provenance; excluded from own/global totals");
  }
  // Called once the id, scope and warnings are set, and before the event is moved into the list.
  assumptions(result, state);
  parsed.events.push_back(std::move(result));
}

}  // namespace

void parse_claude(const Line& line, ParseState& state, Parsed& parsed) {
  // Must come first: it may replace the whole session record, which would discard a parent, path
  // or completion flag set earlier from this line.
  follow_session(line, state);
  // An explicit parent replaces the one follow_session derived for a subagent.
  if (std::optional<std::string_view> parent = text_at(line.value, "parentSessionId")) {
    state.session.parent_id = session_form(*parent);
  }
  if (std::optional<std::string_view> cwd = text_at(line.value, "cwd")) {
    state.session.project_path = std::string(*cwd);
  }
  // There is no return here, so the same line can still yield a marker or a usage event below.
  if (line.type == "session-end") {
    state.session.completed = true;
    parsed.recognized = true;
  }
  const std::optional<std::string_view> subtype = string_at(line.value, "subtype");
  if (line.type == "system" && subtype && *subtype == "compact_boundary") {
    parsed.recognized = true;
    // A compaction without a time is recognized but leaves no marker.
    if (line.time) parsed.marker = marker("compaction", "Context compacted", *line.time);
  }

  const std::optional<Element> message = member(line.value, "message");
  const std::optional<std::string_view> role =
      message ? string_at(*message, "role") : std::nullopt;
  // Either the line type or the message role identifies an assistant response, so a line of
  // another type still counts if its message has that role.
  const bool assistant = line.type == "assistant" || (role && *role == "assistant");
  const std::optional<Element> usage = message ? object_at(*message, "usage") : std::nullopt;
  if (!assistant || !usage) return;
  parsed.recognized = true;
  read_response(line, *message, *usage, state, parsed);
}

}  // namespace vantle::parser
