// Claude Code log lines.
#include "core/parse/parser_internal.hpp"

namespace vantle::parser {

namespace {

using json::count_at;
using json::member;
using json::object_at;
using json::string_at;
using json::text_at;

// The members of a Claude Code line that the parser reads, taken in one pass.
struct Members {
  // The `_alt` members hold the second spelling of the same key and are consulted when the first
  // gives no usable value.
  std::optional<Element> session_id, session_id_alt, agent_id, parent_session_id, cwd, subtype,
      message, request_id, request_id_alt, uuid, is_final, duration, duration_alt, usage_scope;
  // Of `message`:
  std::optional<Element> role, model, message_id, usage, stop_reason;

  explicit Members(Element line) {
    json::members(line, {{"sessionId", &session_id},
                         {"session_id", &session_id_alt},
                         {"agentId", &agent_id},
                         {"parentSessionId", &parent_session_id},
                         {"cwd", &cwd},
                         {"subtype", &subtype},
                         {"message", &message},
                         {"requestId", &request_id},
                         {"request_id", &request_id_alt},
                         {"uuid", &uuid},
                         {"isFinal", &is_final},
                         {"durationMs", &duration},
                         {"duration_ms", &duration_alt},
                         {"usageScope", &usage_scope}});
    // Without a message these members stay empty, and parse_claude then finds no usage to read.
    if (message) {
      json::members(*message, {{"role", &role},
                               {"model", &model},
                               {"id", &message_id},
                               {"usage", &usage},
                               {"stop_reason", &stop_reason}});
    }
  }
};

std::optional<std::string_view> first_text(const std::optional<Element>& value,
                                           const std::optional<Element>& fallback) {
  // The fallback is used when the first value has no usable text, not merely when it is absent.
  if (std::optional<std::string_view> text = json::text(value)) return text;
  return json::text(fallback);
}

bool is_exactly(const std::optional<Element>& value, std::string_view expected) {
  const std::optional<std::string_view> text = json::string(value);
  return text && *text == expected;
}

// Own ids and parent ids are both built here, so a child's parent_id equals the id of its parent's
// session.
std::string session_form(std::string_view session_id) {
  return "claude:" + std::string(session_id);
}

// The agent a subagent file belongs to when its lines name none: "agent-a1.jsonl" is agent "a1".
std::optional<std::string> agent_from_stem(std::string_view path) {
  const std::string stem = file_stem(path);
  std::string_view rest = stem;
  // Repeated prefixes are stripped as well: "agent-agent-a1" gives "a1", the same agent as
  // "agent-a1".
  if (rest.size() < 6 || !rest.starts_with("agent-")) return std::nullopt;
  while (rest.starts_with("agent-")) rest.remove_prefix(6);
  return std::string(rest);
}

// Switches the state to the session (or subagent) the line names.
void follow_session(const Line& line, const Members& members, ParseState& state) {
  const std::optional<std::string_view> session_id =
      first_text(members.session_id, members.session_id_alt);
  // A line that names no session stays with the one the state already holds.
  if (!session_id) return;
  std::optional<std::string> agent_id;
  // An agent named by the line wins over the one in the file name.
  if (std::optional<std::string_view> agent = json::text(members.agent_id)) {
    agent_id = std::string(*agent);
  } else {
    agent_id = agent_from_stem(line.path);
  }
  SessionMeta named;
  // For session "s1" and agent "a1" the id is "claude:s1/agent:a1" and the parent "claude:s1". Two
  // agents of one session therefore stay apart.
  if (agent_id) {
    named.id = "claude:" + std::string(*session_id) + "/agent:" + *agent_id;
    named.raw_id = *agent_id;
    named.parent_id = session_form(*session_id);
  } else {
    named.id = session_form(*session_id);
    named.raw_id = std::string(*session_id);
  }
  // Returning here for the current session keeps what earlier lines gathered: its time window,
  // project path, model and completion.
  if (named.id == state.session.id) return;
  named.provider = "claude";
  named.source_path = std::string(line.path);
  // The whole record is replaced, so nothing of the former session leaks into the new one. Model
  // and turn belong to it too; a model left behind would show up as a false model switch.
  state.session = std::move(named);
  state.model.clear();
  state.turn.reset();
}

// The token counts of a `message.usage` object.
Usage read_usage(Element usage) {
  std::optional<Element> input_value, output_value, cache_read_value, written_value, creation;
  json::members(usage, {{"input_tokens", &input_value},
                        {"output_tokens", &output_value},
                        {"cache_read_input_tokens", &cache_read_value},
                        {"cache_creation_input_tokens", &written_value},
                        {"cache_creation", &creation}});
  // A breakdown that is not an object is treated as absent, both for the sum and for the unknown
  // fields below.
  if (creation && !json::is_object(*creation)) creation.reset();
  const std::optional<std::uint64_t> input = json::count(input_value);
  const std::optional<std::uint64_t> output = json::count(output_value);
  const std::optional<std::uint64_t> cache_read = json::count(cache_read_value);
  Usage counts;
  counts.input = input.value_or(0);
  counts.output = output.value_or(0);
  counts.cache_read = cache_read.value_or(0);
  // The flat count wins and the breakdown is used without it, so the same tokens are not added
  // twice. A breakdown of 100 five-minute and 20 one-hour tokens gives 120.
  if (std::optional<std::uint64_t> written = json::count(written_value)) {
    counts.cache_write = *written;
  } else if (creation) {
    counts.cache_write = add_counts(count_at(*creation, "ephemeral_5m_input_tokens").value_or(0),
                                    count_at(*creation, "ephemeral_1h_input_tokens").value_or(0));
  }
  // Cached tokens are added on top of the input, not taken as part of it: input 10, output 5,
  // cache read 100 and cache write 20 make 135.
  counts.total = add_counts(add_counts(add_counts(counts.input, counts.output), counts.cache_read),
                            counts.cache_write);
  // An absent count enters the total as 0. Naming it here is what makes `assumptions` warn that
  // the total is a lower bound.
  if (!input) counts.unknown_fields.emplace_back("input");
  if (!output) counts.unknown_fields.emplace_back("output");
  if (!cache_read) counts.unknown_fields.emplace_back("cache_read");
  if (!written_value && !creation) counts.unknown_fields.emplace_back("cache_write");
  return counts;
}

// The identity of a response line and whether a provider-issued id backs it.
struct Identity {
  std::string text;
  // Aggregate initialization leaves this true unless a caller says otherwise, as the fallback case
  // does.
  bool stable = true;
};

Identity identify(const std::optional<std::string_view>& message_id,
                  const std::optional<std::string_view>& request_id,
                  const std::optional<std::string_view>& uuid, const Line& line) {
  // The strongest identity available is used: both ids, then the message, the request and the
  // line's uuid. The prefixes keep equal text from different kinds of id apart.
  if (message_id && request_id) {
    return {"response:" + std::string(*message_id) + ":" + std::string(*request_id)};
  }
  if (message_id) return {"response:" + std::string(*message_id)};
  if (request_id) return {"request:" + std::string(*request_id)};
  if (uuid) return {"uuid:" + std::string(*uuid)};
  // The time is dereferenced unchecked, so the caller must have turned undated lines away first,
  // as read_response does.
  return {"fallback:" + *line.time + ":" + std::to_string(line.number), false};
}

bool has_hour_cache_write(Element usage) {
  const std::optional<Element> creation = object_at(usage, "cache_creation");
  if (!creation) return false;
  const std::optional<std::uint64_t> hour = count_at(*creation, "ephemeral_1h_input_tokens");
  // A reported zero is no one-hour write and draws no pricing warning.
  return hour && *hour > 0;
}

// The event of an assistant response line with usage.
void read_response(const Line& line, const Members& members, Element usage, ParseState& state,
                   Parsed& parsed) {
  if (!line.time) {
    parsed.warning = std::string(kUndatedUsage);
    return;
  }
  // A response without a model is recorded as "unknown", so its tokens are not credited to the
  // model of an earlier line.
  set_model(state, json::text(members.model).value_or("unknown"), *line.time, parsed.marker);
  // Lines under this model name produce no event. The test follows set_model so that it sees this
  // line's model.
  if (state.model == "<synthetic>") return;

  const std::optional<std::string_view> message_id = json::text(members.message_id);
  const std::optional<std::string_view> request_id =
      first_text(members.request_id, members.request_id_alt);
  const std::optional<std::string_view> uuid = json::text(members.uuid);
  const Identity identity = identify(message_id, request_id, uuid, line);

  bool is_final = false;
  // Any string as stop reason ends the response, but null does not. Otherwise `isFinal` must be
  // the boolean true; another type fails the read and leaves the flag false.
  const bool ended = json::string(members.stop_reason).has_value() ||
                     (members.is_final && members.is_final->get(is_final) == simdjson::SUCCESS &&
                      is_final);
  const EventKind kind = ended ? EventKind::response_final : EventKind::response_snapshot;
  Event result =
      event(state, line.path, line.number, *line.time, identity.text, read_usage(usage), kind);
  // A provider-issued id is hashed without the session, so a response repeated in another
  // session's file gets the same event id, and so do successive snapshots with the same ids.
  if (identity.stable) result.id = model::hash("claude:" + identity.text);
  if (request_id) result.request_id = std::string(*request_id);
  // The message id takes the place of the state's turn, and a response without one has no turn.
  result.turn_id = message_id ? std::optional<std::string>(*message_id) : std::nullopt;
  std::optional<std::uint64_t> duration = json::count(members.duration);
  if (!duration) duration = json::count(members.duration_alt);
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
  // The mark may stand on the line or inside its usage. Either one moves the event out of the
  // "session-own" scope that `event` gave it.
  if (is_exactly(members.usage_scope, "combined") || is_exactly(member(usage, "scope"), "combined")) {
    result.scope = "parent-rollup";
    result.warnings.emplace_back(
        "Parent rollup retained for provenance; excluded from own/global totals");
  }
  assumptions(result, state);
  parsed.events.push_back(std::move(result));
}

}  // namespace

void parse_claude(const Line& line, ParseState& state, Parsed& parsed) {
  const Members members(line.value);
  // The session is switched first, so that the parent, project path and completion below land on
  // the session this line names.
  follow_session(line, members, state);
  if (std::optional<std::string_view> parent = json::text(members.parent_session_id)) {
    // A parent stated by the line overrides the one derived from the agent's session id.
    state.session.parent_id = session_form(*parent);
  }
  if (std::optional<std::string_view> cwd = json::text(members.cwd)) {
    state.session.project_path = std::string(*cwd);
  }
  if (line.type == "session-end") {
    state.session.completed = true;
    parsed.recognized = true;
  }
  if (line.type == "system" && is_exactly(members.subtype, "compact_boundary")) {
    parsed.recognized = true;
    if (line.time) parsed.marker = marker("compaction", "Context compacted", *line.time);
  }

  const bool assistant = line.type == "assistant" || is_exactly(members.role, "assistant");
  // Without a usage object the line yields no event, though a session end or a compaction found
  // above stays recognized.
  if (!assistant || !members.usage || !json::is_object(*members.usage)) return;
  // Set before the time check, so an undated response counts as recognized and carries a warning
  // instead of an event.
  parsed.recognized = true;
  read_response(line, members, *members.usage, state, parsed);
}

}  // namespace vantle::parser
