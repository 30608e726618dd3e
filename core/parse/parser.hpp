// The log parsers: one JSON line of a Claude Code or Codex log, with the file's parser state,
// becomes its events, limit records, marker and warning.
#pragma once

#include "core/base/model.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::parser {

// Diagnostic category and message of a line that is not valid JSON (or is nested too deep).
inline constexpr std::string_view kMalformedCategory = "malformed_jsonl";
inline constexpr std::string_view kMalformedMessage =
    "Invalid JSON record skipped. Correct this line in the source, then rebuild to re-read it. "
    "Incomplete trailing records are retried automatically.";

// Lines nested deeper than this many arrays and objects are malformed.
inline constexpr std::size_t kMaxDepth = 256;

// The result of one line.
struct Parsed {
  std::vector<Event> events;
  std::vector<Json> limits;           // provider-reported limit records (Codex)
  std::optional<Json> marker;         // {"kind", "label", "timestamp"}
  std::optional<std::string> warning; // a usage record that was not counted, or kMalformedMessage
  bool recognized = false;            // the line was a record the parser acted on
  bool malformed = false;             // the line is not valid JSON; nothing else is set but warning
};

// The reusable JSON reader of one thread. Parsing is cheapest when a thread keeps one context
// for all the lines it reads; a context must not be shared between threads.
class ParseContext {
 public:
  ParseContext();
  ~ParseContext();
  ParseContext(const ParseContext&) = delete;
  ParseContext& operator=(const ParseContext&) = delete;

 private:
  struct Reader;
  friend Parsed parse(ParseContext&, Provider, std::string_view, ParseState&, std::string_view,
                      std::uint64_t);
  std::unique_ptr<Reader> reader_;
};

// Parses one complete line (surrounding white space allowed, e.g. the trailing newline) of a
// log of `provider`, in that provider's format.
// `state` is the file's parser state and changes in place; `line_number` counts from 1.
// Never fails: a line that is not JSON comes back with `malformed` set.
Parsed parse(ParseContext& context, Provider provider, std::string_view line,
             ParseState& state, std::string_view path, std::uint64_t line_number);
// The same with a context private to the calling thread.
Parsed parse(Provider provider, std::string_view line, ParseState& state,
             std::string_view path, std::uint64_t line_number);

// A new event of the state's session with the session-scoped id: the hash of
// "<session id>:<identity>".
Event event(const ParseState& state, std::string_view path, std::uint64_t line_number,
            std::string_view timestamp, std::string_view identity, Usage usage, EventKind kind);

// Appends the accounting and pricing warnings that follow from the event's counts, its model and
// the state's service tier.
void assumptions(Event& event, const ParseState& state);

// Records the model a line names; a change of a known model on a dated line sets a model-switch
// marker in `marker`.
void set_model(ParseState& state, std::optional<std::string_view> model,
               std::optional<std::string_view> timestamp, std::optional<Json>& marker);

// The file name without its last extension, or "import" when the path has no such name in
// UTF-8.
std::string file_stem(std::string_view path);

// Names the file's session after the provider and the file stem, for a state whose session has
// no id yet.
void setup_session(ParseState& state, Provider provider, std::string_view path);

// A marker of a session's timeline.
Json marker(std::string_view kind, std::string_view label, std::string_view timestamp);

// An RFC 3339 date-time as UTC text with exactly three fraction digits (cut, not rounded) and
// "Z"; none when the text is not such a date-time.
std::optional<std::string> normalize_time(std::string_view text);

}  // namespace vantle::parser
