// Helpers shared by the parser tests: fixture files, runs over a whole file, event checks.
#pragma once

#include "core/base/model.hpp"
#include "core/parse/parser.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vantle::parser_test {

// The warning of a usage line that lacks some token categories; both parsers give it.
inline constexpr const char* kIncomplete =
    "Incomplete token categories: total is a lower bound; unknown categories are preserved";

inline std::vector<std::string> fixture_lines(const std::string& relative) {
  // Binary mode keeps any carriage return in the fixture, so the parser sees the bytes as they are
  // stored.
  std::ifstream in(std::string(VANTLE_TEST_FIXTURES) + "/" + relative, std::ios::binary);
  // A missing file is reported without stopping the test; the result is then an empty list.
  EXPECT_TRUE(in.good()) << relative;
  std::vector<std::string> lines;
  // getline strips the newline, so it is put back to give the parser whole lines. A last line
  // without a newline gains one.
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// Every line of a file read in order, as file ingestion reads it.
struct Run {
  // The state as it stands after the last line, not a snapshot for each line.
  ParseState state;
  std::vector<parser::Parsed> lines;  // lines[0] is line 1

  // Copies the events of all lines into one list in reading order; lines without events add
  // nothing.
  std::vector<Event> events() const {
    std::vector<Event> all;
    for (const parser::Parsed& parsed : lines) {
      all.insert(all.end(), parsed.events.begin(), parsed.events.end());
    }
    return all;
  }
  // Takes a line number counted from 1, as in source_line. Zero wraps around to a huge index, so
  // at() throws for it as it does for a number past the end.
  const parser::Parsed& line(std::size_t number) const { return lines.at(number - 1); }
};

// Feeds the lines through one state and one context, so a session, model or turn set by one line
// is seen by the next. Passing a state continues from an earlier run; the default starts a new
// one.
inline Run parse_lines(Provider provider, const std::vector<std::string>& lines,
                       std::string_view path, ParseState state = {}) {
  Run run{std::move(state), {}};
  parser::ParseContext context;
  std::uint64_t number = 0;
  for (const std::string& line : lines) {
    // The number is raised before the call, so the first line is reported as 1 even when the run
    // continues from a given state.
    run.lines.push_back(parser::parse(context, provider, line, run.state, path, ++number));
  }
  return run;
}

// The path handed to the parser is separate from where the fixture lies, so session ids and source
// paths in the expectations do not depend on the checkout directory.
inline Run parse_fixture(Provider provider, const std::string& relative,
                         std::string_view path) {
  return parse_lines(provider, fixture_lines(relative), path);
}

// "i o cr cw r t" and the unknown categories, for readable failures.
inline std::string usage_text(const Usage& usage) {
  // An input of 5 and a total of 5, with the rest zero, reads "i=5 o=0 cr=0 cw=0 r=0 t=5". An
  // unknown reasoning count adds " ?reasoning" at the end, which tells a missing count from a real
  // zero.
  std::string text = "i=" + std::to_string(usage.input) + " o=" + std::to_string(usage.output) +
                     " cr=" + std::to_string(usage.cache_read) +
                     " cw=" + std::to_string(usage.cache_write) +
                     " r=" + std::to_string(usage.reasoning) + " t=" + std::to_string(usage.total);
  for (const std::string& name : usage.unknown_fields) text += " ?" + name;
  return text;
}

// The expected values of one event, written so that a test can list events compactly. The trailing
// arguments default to a plain reported event of the session itself, with no request, turn,
// warnings or duration.
struct ExpectedEvent {
  // Several neighbouring parameters are plain strings, so two swapped arguments still compile and
  // show up only as failed checks.
  ExpectedEvent(std::string identity, std::string session, std::string time, std::string model_name,
                std::string counts, std::string event_kind, std::uint64_t line_number,
                std::optional<std::string> request = std::nullopt,
                std::optional<std::string> turn = std::nullopt,
                std::vector<std::string> notes = {}, std::string event_scope = "session-own",
                bool is_reported = true, std::optional<std::uint64_t> duration = std::nullopt)
      : identity_text(std::move(identity)),
        session_id(std::move(session)),
        timestamp(std::move(time)),
        model(std::move(model_name)),
        usage(std::move(counts)),
        kind(std::move(event_kind)),
        line(line_number),
        request_id(std::move(request)),
        turn_id(std::move(turn)),
        warnings(std::move(notes)),
        scope(std::move(event_scope)),
        reported(is_reported),
        duration_ms(duration) {}

  std::string identity_text;  // hashed into the expected id
  std::string session_id;
  std::string timestamp;
  std::string model;
  std::string usage;  // in the form of usage_text
  std::string kind;
  std::uint64_t line;
  std::optional<std::string> request_id;
  std::optional<std::string> turn_id;
  std::vector<std::string> warnings;
  std::string scope;
  bool reported;
  std::optional<std::uint64_t> duration_ms;
};

inline void expect_event(const Event& actual, const ExpectedEvent& expected,
                         std::string_view path) {
  SCOPED_TRACE("event of line " + std::to_string(expected.line) + " (" + expected.kind + ")");
  // The hash is opaque in a failure message, so the text behind it is printed as well.
  EXPECT_EQ(actual.id, model::hash(expected.identity_text)) << expected.identity_text;
  EXPECT_EQ(actual.session_id, expected.session_id);
  EXPECT_EQ(actual.timestamp, expected.timestamp);
  EXPECT_EQ(actual.model, expected.model);
  EXPECT_EQ(usage_text(actual.usage), expected.usage);
  // Parsing fills in token counts only; cost and the number of events stay zero in its output.
  EXPECT_EQ(actual.usage.cost, 0.0);
  EXPECT_EQ(actual.usage.events, 0u);
  EXPECT_EQ(actual.scope, expected.scope);
  EXPECT_EQ(actual.kind, expected.kind);
  EXPECT_EQ(actual.request_id, expected.request_id);
  EXPECT_EQ(actual.turn_id, expected.turn_id);
  EXPECT_EQ(actual.source_path, path);
  EXPECT_EQ(actual.source_line, expected.line);
  EXPECT_EQ(actual.parser_version, "vantle/1.0");
  EXPECT_EQ(actual.pricing_version, std::nullopt);
  EXPECT_EQ(actual.reported, expected.reported);
  EXPECT_EQ(actual.warnings, expected.warnings);
  EXPECT_EQ(actual.duration_ms, expected.duration_ms);
  // The ingestion time follows the clock, so its length is all that can be compared.
  EXPECT_EQ(actual.ingested_at.size(), 24u);
}

inline void expect_events(const std::vector<Event>& actual,
                          const std::vector<ExpectedEvent>& expected, std::string_view path) {
  // Stops here on a size mismatch, because the loop indexes both lists together. The fatal check
  // leaves only this helper, and the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) expect_event(actual[i], expected[i], path);
}

// Builds the marker without calling parser::marker, so a change to its keys shows up as a
// difference.
inline Json marker_of(std::string kind, std::string label, std::string timestamp) {
  return Json{{"kind", kind}, {"label", label}, {"timestamp", timestamp}};
}

}  // namespace vantle::parser_test
