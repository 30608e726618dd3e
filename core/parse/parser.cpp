// The entry point of the log parsers, the steps both providers share, and event identity.
#include "core/parse/parser_internal.hpp"

#include "core/base/calendar.hpp"
#include "core/pricing/pricing.hpp"

#include <charconv>
#include <cstring>

namespace vantle::parser {

namespace {

// The parser is allocated for 65,536 bytes up front. This is no limit on a line's length, because
// simdjson grows its buffers when a longer document arrives.
constexpr std::size_t kInitialCapacity = 64 * 1024;

// An integer token of JSON text that no 64-bit integer holds.
bool is_wide_integer(std::string_view token) {
  // A token with a fraction or an exponent is already floating point, so adding ".0" would turn a
  // valid "1e30" into an invalid number.
  if (token.find_first_of(".eE") != std::string_view::npos) return false;
  const char* first = token.data();
  const char* last = token.data() + token.size();
  // The signed overload is needed because from_chars takes no minus sign for unsigned types.
  // -9223372036854775808 still fits, and one less is out of range.
  if (token.front() == '-') {
    std::int64_t value = 0;
    return std::from_chars(first, last, value).ec == std::errc::result_out_of_range;
  }
  std::uint64_t value = 0;
  return std::from_chars(first, last, value).ec == std::errc::result_out_of_range;
}

// The text with every integer too wide for 64 bits written as a floating-point number, which is
// how a JSON value built from the text holds it.
std::string widen_integers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Strings are copied untouched, so digits inside them are not mistaken for numbers. A
      // backslash skips two bytes, which keeps an escaped quote from ending the string early.
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      // An unterminated string, or a backslash as the last byte, leaves `end` at or past the
      // text's end, so it is clamped before the copy.
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // The run takes the characters a number can hold without checking their order. A malformed
      // run such as "1-2" is copied as it stands and left for simdjson to refuse.
      std::size_t end = i + 1;
      while (end < text.size() && std::strchr("0123456789.eE+-", text[end]) != nullptr) ++end;
      const std::string_view token = text.substr(i, end - i);
      out.append(token);
      // 18446744073709551615 still fits in 64 bits and is kept, while 18446744073709551616 becomes
      // "18446744073709551616.0".
      if (is_wide_integer(token)) out.append(".0");
      i = end;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

// One simdjson parser and the padded copy of the line it reads.
struct ParseContext::Reader {
  simdjson::dom::parser parser;
  std::string buffer;
  std::string widened;

  Reader() {
    // A failed allocation is retried by the first read, with the same depth limit.
    if (parser.allocate(kInitialCapacity, kMaxDepth) != simdjson::SUCCESS) return;
  }

  // simdjson may read past the end of its input, so the line is copied into a buffer with
  // SIMDJSON_PADDING spare bytes. The buffer grows but does not shrink, so later lines of similar
  // length need no new memory.
  simdjson::simdjson_result<Element> parse_padded(std::string_view text) {
    if (buffer.size() < text.size() + simdjson::SIMDJSON_PADDING) {
      buffer.resize(text.size() + simdjson::SIMDJSON_PADDING);
    }
    std::memcpy(buffer.data(), text.data(), text.size());
    // The last argument tells simdjson that the padding is already there, which spares it a copy
    // of its own.
    return parser.parse(buffer.data(), text.size(), false);
  }

  // The line's value; none when the line is not JSON or is nested too deep.
  std::optional<Element> read(std::string_view line) {
    // This differs after a failed allocation in the constructor. Without the retry, parse would
    // allocate by itself with the library's default depth, and kMaxDepth would not apply.
    if (parser.max_depth() != kMaxDepth) {
      if (parser.allocate(kInitialCapacity, kMaxDepth) != simdjson::SUCCESS) return std::nullopt;
    }
    simdjson::simdjson_result<Element> result = parse_padded(line);
    // The text is rewritten after a number error alone, so ordinary lines are parsed once. A line
    // that fails again is reported as not JSON.
    if (result.error() == simdjson::NUMBER_ERROR) {
      widened = widen_integers(line);
      result = parse_padded(widened);
    }
    if (result.error() != simdjson::SUCCESS) return std::nullopt;
    // The element points into the parser's own document, which the next read overwrites. Whatever
    // must outlive the line has to be copied out first.
    return result.value_unsafe();
  }
};

// Reader is incomplete in the header, and unique_ptr needs the full type to delete it, so
// constructor and destructor are defined here.
ParseContext::ParseContext() : reader_(std::make_unique<Reader>()) {}
ParseContext::~ParseContext() = default;

// ---- Time -------------------------------------------------------------------------------------

std::optional<std::string> normalize_time(std::string_view text) {
  const std::optional<calendar::Instant> instant = calendar::parse_time(text);
  if (!instant) return std::nullopt;
  // The single fixed form matters because `inherited` and the session window compare these strings
  // as text and rely on that order being time order.
  return calendar::stored_text(*instant);
}

// ---- Sessions, events, markers ----------------------------------------------------------------

std::string file_stem(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "import";
  // "logs/a.b.jsonl" gives "a.b", while a name whose last dot comes first, such as ".jsonl", is
  // kept whole.
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == 0 || dot == std::string_view::npos ? name : name.substr(0, dot);
  if (!simdjson::validate_utf8(stem.data(), stem.size())) return "import";
  return std::string(stem);
}

void setup_session(ParseState& state, Provider provider, std::string_view path) {
  const std::string stem = file_stem(path);
  SessionMeta session;
  session.provider = std::string(provider_text(provider));
  session.id = session.provider + ":" + stem;
  session.raw_id = stem;
  session.source_path = std::string(path);
  state.session = std::move(session);
}

Json marker(std::string_view kind, std::string_view label, std::string_view timestamp) {
  Json value = Json::object();
  value["kind"] = std::string(kind);
  value["label"] = std::string(label);
  value["timestamp"] = std::string(timestamp);
  return value;
}

Event event(const ParseState& state, std::string_view path, std::uint64_t line_number,
            std::string_view timestamp, std::string_view identity, Usage usage, EventKind kind) {
  Event result;
  std::string key = state.session.id;
  key.push_back(':');
  key.append(identity);
  // The session id is part of the key, so equal identities in two sessions give different keys.
  // Callers with a provider-issued response id replace this id afterwards.
  result.id = model::hash(key);
  result.session_id = state.session.id;
  result.timestamp = std::string(timestamp);
  // Model and turn are taken from the state at the time of the call, so a line's own model must be
  // recorded before its event is made.
  result.model = state.model.empty() ? "unknown" : state.model;
  result.usage = std::move(usage);
  result.scope = "session-own";
  result.kind = std::string(event_kind_name(kind));
  result.turn_id = state.turn;
  result.source_path = std::string(path);
  result.source_line = line_number;
  result.parser_version = std::string(model::kParserVersion);
  result.reported = true;
  result.ingested_at = model::now();
  return result;
}

void assumptions(Event& event, const ParseState& state) {
  // The model is read from the event and not from the state, so callers run this after any
  // override of the event's model.
  const Usage& usage = event.usage;
  if (!usage.unknown_fields.empty()) {
    event.warnings.emplace_back(
        "Incomplete token categories: total is a lower bound; unknown categories are preserved");
  }
  if (state.service_tier && *state.service_tier != "auto" && *state.service_tier != "standard" &&
      *state.service_tier != "default") {
    event.warnings.push_back("Pricing unavailable: recorded service tier " + *state.service_tier +
                             " is not in the standard snapshot");
  }
  if (pricing::prompt_tokens(usage) > pricing::kLongContextThreshold &&
      event.model.starts_with("gpt-")) {
    event.warnings.emplace_back(pricing::kLongContextGap);
  }
}

void set_model(ParseState& state, std::optional<std::string_view> model,
               std::optional<std::string_view> timestamp, std::optional<Json>& marker_slot) {
  if (!model) return;
  // A first model is no switch, nor is the first one after a session change that cleared the name.
  // An undated line changes the model without a marker.
  if (!state.model.empty() && state.model != *model && timestamp) {
    marker_slot = marker("model-switch", state.model + " \u2192 " + std::string(*model), *timestamp);
  }
  state.model = std::string(*model);
}

// ---- Lines ------------------------------------------------------------------------------------

std::uint64_t ordinal(const Line& line) {
  if (std::optional<std::uint64_t> value = json::count_at(line.value, "ordinal")) return *value;
  return line.number == 0 ? 0 : line.number - 1;
}

bool inherited(const Line& line, const ParseState& state) {
  // Either boundary is enough. With an ordinal boundary of 5, records 0 to 4 are inherited and 5
  // is the session's own, unless its time lies before `inherited_before`. An undated record can be
  // inherited by ordinal alone.
  if (state.inherited_ordinal && ordinal(line) < *state.inherited_ordinal) return true;
  return line.time && state.inherited_before && *line.time < *state.inherited_before;
}

namespace {

std::optional<std::string> record_time(const std::optional<Element>& timestamp,
                                       const std::optional<Element>& ts) {
  for (const std::optional<Element>* value : {&timestamp, &ts}) {
    if (std::optional<std::string_view> text = json::string(*value)) {
      // A "timestamp" that is not a usable date-time does not end the search; "ts" is tried next.
      if (std::optional<std::string> time = normalize_time(*text)) return time;
    }
  }
  return std::nullopt;
}

// Widens the session's first and last times to a dated, own record.
void widen_session_window(const Line& line, ParseState& state) {
  if (!line.time || inherited(line, state)) return;
  SessionMeta& session = state.session;
  // Both ends are compared on each record, so records out of time order still give the right
  // window.
  if (session.first_at.empty() || *line.time < session.first_at) session.first_at = *line.time;
  if (session.last_at.empty() || *line.time > session.last_at) session.last_at = *line.time;
}

}  // namespace

Parsed parse(ParseContext& context, Provider provider, std::string_view text,
             ParseState& state, std::string_view path, std::uint64_t line_number) {
  Parsed parsed;
  std::optional<Element> value = context.reader_->read(text);
  if (!value) {
    parsed.malformed = true;
    parsed.warning = std::string(kMalformedMessage);
    return parsed;
  }
  std::optional<Element> timestamp, ts, type;
  json::members(*value, {{"timestamp", &timestamp}, {"ts", &ts}, {"type", &type}});
  Line line;
  line.value = *value;
  line.type = json::string(type).value_or(std::string_view{});
  line.time = record_time(timestamp, ts);
  line.path = path;
  line.number = line_number;

  // This runs before the provider's parser, so events have a session id to hash even when no line
  // names a session. A malformed first line returns earlier and leaves the state as it was.
  if (state.session.id.empty()) setup_session(state, provider, path);
  switch (provider) {
    case Provider::codex:
      parse_codex(line, state, parsed);
      break;
    case Provider::claude:
      parse_claude(line, state, parsed);
      break;
  }
  // The window is widened last because the provider's parser may have switched the session or
  // moved the inherited boundary on this very line.
  if (parsed.recognized) widen_session_window(line, state);
  return parsed;
}

Parsed parse(Provider provider, std::string_view line, ParseState& state,
             std::string_view path, std::uint64_t line_number) {
  thread_local ParseContext context;
  return parse(context, provider, line, state, path, line_number);
}

}  // namespace vantle::parser
