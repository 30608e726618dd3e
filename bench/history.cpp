/*
 * Builds made-up Claude Code and Codex log files from one seeded random source until the asked
 * size is reached. run() picks the provider of the next file by how far Codex lags behind its
 * share; a ClaudeSession or CodexRollout then grows the whole file as text in memory, and Writer
 * stores it and adds it to the stats, which steer the loop in turn. The random choices of one
 * history share one Rng, so an added, dropped or moved draw changes what comes after it. The rest
 * cuts sample lines from such sessions and parses days, sizes and counts.
 */
#include "bench/history.hpp"

#include "bench/options.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <system_error>

namespace vantle::bench {
namespace {

// None of the words holds a quote, a backslash or a control character, so callers paste them
// straight into JSON strings, even into the nested arguments of a Codex call. A word that needed
// escaping would break those lines.
constexpr std::string_view kWords[] = {
    "the",      "request",  "handler",  "returns",  "value",   "config",   "parser",  "index",
    "session",  "test",     "build",    "module",   "update",  "function", "error",   "result",
    "file",     "line",     "check",    "cache",    "thread",  "queue",    "render",  "widget",
    "schema",   "column",   "record",   "token",    "budget",  "report",   "export",  "import",
    "refactor", "pattern",  "async",    "await",    "client",  "server",   "payload", "latency",
    "and",      "with",     "from",     "into",     "when",    "then",     "should",  "will",
    "before",   "after",    "because",  "missing",  "failing", "passing",  "ok",      "done",
    "src/",     "include/", "main.cpp", "util.ts",  "api.py",  "README",   "v2",      "0x1f",
};

constexpr std::string_view kClaudeModels[] = {"claude-sonnet-4-6", "claude-opus-4-6",
                                              "claude-sonnet-4-5", "claude-haiku-4-5",
                                              "claude-opus-4-7"};
constexpr std::string_view kCodexModels[] = {"gpt-5.6-sol", "gpt-5.6-terra", "gpt-6-sol",
                                             "gpt-5.3-codex"};
constexpr std::string_view kTools[] = {"Bash", "Read", "Edit", "Grep", "Glob", "Write"};
constexpr char kBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kHex[] = "0123456789abcdef";

// ---- Text pieces -----------------------------------------------------------------------------

void append_words(std::string& out, Rng& rng, std::size_t bytes) {
  // The target is a minimum, since whole words are added until it is reached: asked for 6 bytes,
  // "the" gives 3 and " file" brings it to 8. No space is left at either end.
  const std::size_t target = out.size() + bytes;
  bool first = true;
  while (out.size() < target) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(kWords[rng.below(std::size(kWords))]);
  }
}

void append_chars(std::string& out, Rng& rng, std::size_t count, const char* alphabet,
                  std::size_t alphabet_size) {
  for (std::size_t i = 0; i < count; ++i) out.push_back(alphabet[rng.below(alphabet_size)]);
}

std::string hex(Rng& rng, std::size_t count) {
  std::string out;
  append_chars(out, rng, count, kHex, 16);
  return out;
}

std::string uuid(Rng& rng) {
  std::string out = hex(rng, 32);
  // Each position counts the hyphens put in before it, so they must go in from left to right. 32
  // hex digits become groups of 8, 4, 4, 4 and 12.
  for (std::size_t at : {8, 13, 18, 23}) out.insert(at, 1, '-');
  return out;
}

std::string base62(Rng& rng, std::string_view prefix, std::size_t count) {
  std::string out(prefix);
  append_chars(out, rng, count, kBase62, 62);
  return out;
}

// Escaped JSON string content of tool output: words and "\n" escapes. Slices of it start at a
// space, so an escape is never cut.
class OutputPool {
 public:
  explicit OutputPool(Rng& rng) {
    // Each round adds some words, an escape glued to the last word, and a space. The escapes hold
    // no space themselves, which is what lets append() cut at spaces.
    while (text_.size() < kSize) {
      append_words(text_, rng, 20 + rng.below(100));
      text_ += rng.chance(0.1) ? "\\t\\\"quoted\\\"\\n" : "\\n";
      text_.push_back(' ');
    }
  }

  void append(std::string& out, Rng& rng, std::size_t bytes) const {
    while (bytes > 0) {
      // Starting in the first half and taking at most half the pool keeps a piece inside the text
      // or close to its end, where rfind() settles on the last space. Output over 128 KiB is
      // therefore put together from several pieces, each from a new random place.
      std::size_t start = text_.find(' ', rng.below(kSize / 2)) + 1;
      std::size_t length = std::min(bytes, kSize / 2);
      std::size_t end = text_.rfind(' ', start + length);
      // No space may fit into a very short rest. One whole word is then taken although it exceeds
      // the request, so every round copies something and the loop ends.
      if (end <= start) end = text_.find(' ', start + 1);
      out.append(text_, start, end - start);
      bytes -= std::min(bytes, end - start + 1);
    }
  }

 private:
  static constexpr std::size_t kSize = 256 * 1024;
  std::string text_;
};

// ---- Time -------------------------------------------------------------------------------------

void put_number(std::string& out, std::int64_t value, int width) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(value));
  out.append(digits);
}

// Days since the epoch to a civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years that begin in March the leap day comes
  // last, so the month lengths follow one formula.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // For 1970-01-01 the shifted count is 719468: era 4, day 135080 of the era, year 369 of it, day
  // 306 of the March year. That gives mp 10, so day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

// The inverse of civil_from_days(), with January and February again counted to the year before.
// 2026-03-01 gives era 5, year 26 and day 9496 of the era, so 730485 + 9496 - 719468 = 20513.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Milliseconds since the epoch, as "2026-03-01T10:00:05.123Z".
std::string timestamp(std::int64_t millis) {
  // Meant for times from 1970 on, as the remainders would turn negative before that. Four-digit
  // years give a fixed length, which codex_rollout() relies on when it cuts off the milliseconds.
  const std::int64_t seconds = millis / 1000;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(seconds / 86400, year, month, day);
  const std::int64_t in_day = seconds % 86400;
  std::string out;
  put_number(out, year, 4);
  out.push_back('-');
  put_number(out, month, 2);
  out.push_back('-');
  put_number(out, day, 2);
  out.push_back('T');
  put_number(out, in_day / 3600, 2);
  out.push_back(':');
  put_number(out, in_day / 60 % 60, 2);
  out.push_back(':');
  put_number(out, in_day % 60, 2);
  out.push_back('.');
  put_number(out, millis % 1000, 3);
  out.push_back('Z');
  return out;
}

// ---- Output -----------------------------------------------------------------------------------

class Writer {
 public:
  Writer(const HistoryOptions& options, HistoryStats& stats) : options_(options), stats_(stats) {}

  // Writes one file below the root; returns false after a failure, kept in `error`.
  bool write(const std::filesystem::path& relative, const std::string& text) {
    const std::filesystem::path path = options_.root / relative;
    std::error_code code;
    std::filesystem::create_directories(path.parent_path(), code);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the test flushes the buffer, so a full disk shows in the stream's state
    // instead of going unnoticed in the destructor. The same test covers the folder and the open.
    file.close();
    if (code || !file) {
      error = "cannot write " + path.string();
      return false;
    }
    ++stats_.files;
    stats_.bytes += text.size();
    count_lines(text);
    return true;
  }

  std::optional<std::string> error;

 private:
  // Counts the lines, and those that carry token counts.
  void count_lines(std::string_view text) {
    // Needs a newline after the last line too, as end_line() writes it: find() would otherwise
    // return npos, and end + 1 would wrap round to the start.
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t end = text.find('\n', begin);
      const std::string_view line = text.substr(begin, end - begin);
      ++stats_.lines;
      // Claude lines match by the opening of their usage object, Codex lines by the event's type.
      // The quotes belong to the pattern, so "total_token_usage" does not match the first one.
      // Placeholder records with zero tokens do match.
      if (line.find("\"usage\":{") != std::string_view::npos ||
          line.find("\"token_count\"") != std::string_view::npos) {
        ++stats_.usage_lines;
      }
      begin = end + 1;
    }
  }

  const HistoryOptions& options_;
  HistoryStats& stats_;
};

// One file being built.
struct FileText {
  std::string text;

  // Closes the line's outermost object, so whoever builds a line leaves that one brace open.
  void end_line() { text += "}\n"; }
};

// ---- Claude Code ------------------------------------------------------------------------------

struct ClaudeUsage {
  std::uint64_t input = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t output = 0;
};

class ClaudeSession {
 public:
  // The session keeps references to the random source and the pool, so both must outlive it. With
  // an `agent_id` the lines are marked as a sidechain, and `session_id` is that of the session the
  // agent works for.
  ClaudeSession(Rng& rng, const OutputPool& pool, std::string cwd, std::string session_id,
                std::optional<std::string> agent_id, std::int64_t start_ms)
      : rng_(rng),
        pool_(pool),
        cwd_(std::move(cwd)),
        session_id_(std::move(session_id)),
        agent_id_(std::move(agent_id)),
        now_ms_(start_ms),
        model_(kClaudeModels[rng.below(3)]) {}

  FileText& file() { return file_; }

  void summary_lines() {
    file_.text += R"({"type":"summary","summary":")";
    append_words(file_.text, rng_, 40);
    file_.text += R"(","leafUuid":")" + uuid(rng_) + "\"";
    file_.end_line();
    file_.text += R"({"type":"file-history-snapshot","messageId":")" + uuid(rng_) +
                  R"(","snapshot":{"messageId":")" + uuid(rng_) +
                  R"(","trackedFileBackups":{},"timestamp":")" + timestamp(now_ms_) +
                  R"("},"isSnapshotUpdate":false)";
    file_.end_line();
  }

  // One user prompt and the requests that answer it.
  void turn() {
    advance(20'000, 900'000);
    if (rng_.chance(0.05)) model_ = kClaudeModels[rng_.below(std::size(kClaudeModels))];
    prompt();
    const std::uint64_t requests = rng_.between(1, 6);
    // Just the last request ends in text; those before it call a tool, and the tool's result leads
    // to the next one.
    for (std::uint64_t i = 0; i < requests; ++i) request(i + 1 == requests);
    if (context_ > 170'000 || rng_.chance(0.02)) compaction();
    if (rng_.chance(0.01)) synthetic();
  }

 private:
  void advance(std::uint64_t low_ms, std::uint64_t high_ms) {
    now_ms_ += static_cast<std::int64_t>(rng_.between(low_ms, high_ms));
  }

  // The members every line of a conversation carries.
  void open_line(std::string_view type) {
    // Leaves the line's object open: the caller adds its own members, beginning with a comma, and
    // then calls end_line().
    const std::string id = uuid(rng_);
    file_.text += R"({"parentUuid":)";
    file_.text += parent_.empty() ? "null" : "\"" + parent_ + "\"";
    file_.text += agent_id_ ? R"(,"isSidechain":true,"agentId":")" + *agent_id_ + "\""
                            : R"(,"isSidechain":false)";
    file_.text += R"(,"userType":"external","cwd":")" + cwd_ + R"(","sessionId":")" +
                  session_id_ + R"(","version":"2.0.14","gitBranch":"main","type":")";
    file_.text += type;
    file_.text += R"(","uuid":")" + id + R"(","timestamp":")" + timestamp(now_ms_) + "\"";
    // Stored after parentUuid was written, so a line points to the one before it and the first has
    // null. Set any earlier, it would make a line its own parent.
    parent_ = id;
  }

  void prompt() {
    open_line("user");
    file_.text += R"(,"message":{"role":"user","content":")";
    append_words(file_.text, rng_, rng_.heavy(40, 4000));
    file_.text += "\"}";
    file_.end_line();
  }

  void tool_result(const std::string& tool_id) {
    advance(200, 20'000);
    const std::uint64_t bytes = rng_.heavy(300, 400'000);
    open_line("user");
    file_.text += R"(,"message":{"role":"user","content":[{"tool_use_id":")" + tool_id +
                  R"(","type":"tool_result","content":")";
    const std::size_t output_start = file_.text.size();
    pool_.append(file_.text, rng_, bytes);
    // A copy, not a view, because the next append may move file_.text to new memory. The same
    // output goes in twice, as content and as stdout, so the line takes about twice `bytes`.
    const std::string output = file_.text.substr(output_start);
    file_.text += R"(","is_error":false}]},"toolUseResult":{"stdout":")";
    file_.text += output;
    file_.text += R"(","stderr":"","interrupted":false,"isImage":false})";
    file_.end_line();
  }

  // Writes a member, not a whole object, so the caller must place it after a comma. The cache
  // write is listed entirely as the five-minute kind, which keeps the two parts of cache_creation
  // equal to the total.
  void usage_object(const ClaudeUsage& usage) {
    file_.text += R"("usage":{"input_tokens":)" + std::to_string(usage.input) +
                  R"(,"cache_creation_input_tokens":)" + std::to_string(usage.cache_write) +
                  R"(,"cache_read_input_tokens":)" + std::to_string(usage.cache_read) +
                  R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" +
                  std::to_string(usage.cache_write) +
                  R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)" +
                  std::to_string(usage.output) + R"(,"service_tier":"standard"})";
  }

  // One content block of a response; `stop` is the stop reason of the last one.
  void assistant_line(const std::string& message_id, const std::string& request_id,
                      std::string_view block, const std::string& tool_id,
                      const ClaudeUsage& usage, std::optional<std::string_view> stop) {
    open_line("assistant");
    file_.text += R"(,"message":{"id":")" + message_id +
                  R"(","type":"message","role":"assistant","model":")";
    file_.text += model_;
    file_.text += R"(","content":[)";
    if (block == "thinking") {
      file_.text += R"({"type":"thinking","thinking":")";
      append_words(file_.text, rng_, rng_.heavy(100, 3000));
      file_.text += R"(","signature":")" + base62(rng_, "", rng_.between(300, 900)) + "\"}";
    } else if (block == "tool_use") {
      file_.text += R"({"type":"tool_use","id":")" + tool_id + R"(","name":")";
      file_.text += kTools[rng_.below(std::size(kTools))];
      file_.text += R"(","input":{"command":")";
      append_words(file_.text, rng_, rng_.between(20, 300));
      file_.text += R"(","description":")";
      append_words(file_.text, rng_, 30);
      file_.text += "\"}}";
    } else {
      file_.text += R"({"type":"text","text":")";
      append_words(file_.text, rng_, rng_.heavy(60, 3000));
      file_.text += "\"}";
    }
    file_.text += "],\"stop_reason\":";
    file_.text += stop ? "\"" + std::string(*stop) + "\"" : "null";
    file_.text += R"(,"stop_sequence":null,)";
    usage_object(usage);
    file_.text += R"(},"requestId":")" + request_id + "\"";
    file_.end_line();
  }

  // One API request: its content blocks streamed as snapshots, the last one final.
  void request(bool last) {
    advance(1'000, 60'000);
    // One message id and one request id for the whole response, repeated on each of its lines: by
    // them a reader can tell that the lines belong together and count the usage once.
    const std::string message_id = base62(rng_, "msg_01", 22);
    const std::string request_id = base62(rng_, "req_011C", 18);
    const std::string tool_id = base62(rng_, "toolu_01", 22);
    context_ += rng_.between(200, 6'000);
    // The whole context is reported as cache read: from the initial 12,000, a step of 3,000 makes
    // the first request read 15,000. Draws inside braces are evaluated left to right, so a seed
    // gives the same numbers each time.
    ClaudeUsage usage{rng_.between(1, 12), rng_.between(0, 5'000), context_,
                      rng_.heavy(30, 8'000)};
    // Blocks before the last repeat the input side but carry a small output count, like a response
    // still being streamed. Adding up the lines would count the input several times.
    ClaudeUsage partial = usage;
    partial.output = rng_.between(1, 30);

    std::vector<std::string_view> blocks;
    // The list never stays empty: the last request has text, the others end in a tool call. The
    // order matters too, since the final block gets the full usage and the stop reason.
    if (rng_.chance(0.4)) blocks.push_back("thinking");
    if (rng_.chance(0.7) || last) blocks.push_back("text");
    if (!last) blocks.push_back("tool_use");
    // Some responses are never written with a stop reason: they stay snapshots.
    const bool finished = rng_.chance(0.8);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const bool final_block = i + 1 == blocks.size();
      std::optional<std::string_view> stop;
      // For example, a thinking and a tool_use block give a first line with the partial output and
      // a null stop reason, then a second with the full usage and "tool_use". When `finished` is
      // false, the second has null as well, yet still the full usage.
      if (final_block && finished) stop = last ? "end_turn" : "tool_use";
      assistant_line(message_id, request_id, blocks[i], tool_id, final_block ? usage : partial,
                     stop);
      advance(50, 3'000);
    }
    if (!last) tool_result(tool_id);
  }

  void compaction() {
    file_.text += R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":")" +
                  cwd_ + R"(","sessionId":")" + session_id_ +
                  R"(","version":"2.0.14","gitBranch":"main","type":"system","subtype":)"
                  R"("compact_boundary","content":"Conversation compacted","isMeta":false,)"
                  R"("timestamp":")" +
                  timestamp(now_ms_) + R"(","uuid":")" + uuid(rng_) +
                  R"(","level":"info","compactMetadata":{"trigger":"auto","preTokens":)" +
                  std::to_string(context_) + "}";
    file_.end_line();
    // The compacted conversation counts as an eighth of the old one: 172,000 tokens become 21,500,
    // and the next request grows from there. The record above needs the old size, so this comes
    // last.
    context_ /= 8;
  }

  // The placeholder record Claude Code writes for a response it made up itself.
  void synthetic() {
    open_line("assistant");
    file_.text += R"(,"message":{"id":")" + uuid(rng_) +
                  R"(","model":"<synthetic>","role":"assistant","stop_reason":"stop_sequence",)"
                  R"("type":"message","usage":{"input_tokens":0,"output_tokens":0,)"
                  R"("cache_creation_input_tokens":0,"cache_read_input_tokens":0},)"
                  R"("content":[{"type":"text","text":"No response requested."}]})";
    file_.end_line();
  }

  Rng& rng_;
  const OutputPool& pool_;
  std::string cwd_;
  std::string session_id_;
  std::optional<std::string> agent_id_;
  std::int64_t now_ms_;
  std::string_view model_;
  std::string parent_;
  std::uint64_t context_ = 12'000;
  FileText file_;
};

// ---- Codex ------------------------------------------------------------------------------------

struct CodexCounters {
  std::uint64_t input = 0;
  std::uint64_t cached = 0;
  std::uint64_t output = 0;
  std::uint64_t reasoning = 0;

  void add(const CodexCounters& other) {
    input += other.input;
    cached += other.cached;
    output += other.output;
    reasoning += other.reasoning;
  }
};

// How a rollout begins.
enum class CodexStart { fresh, resumed, forked, child };

class CodexRollout {
 public:
  CodexRollout(Rng& rng, const OutputPool& pool, std::string cwd, std::string id,
               std::int64_t start_ms)
      : rng_(rng),
        pool_(pool),
        cwd_(std::move(cwd)),
        id_(std::move(id)),
        now_ms_(start_ms),
        model_(kCodexModels[rng.below(std::size(kCodexModels))]) {}

  FileText& file() { return file_; }
  const FileText& file() const { return file_; }
  const std::string& id() const { return id_; }
  // The thread's totals after the last token count that ends before `offset` of the text.
  CodexCounters totals_before(std::size_t offset) const {
    // The ends in counts_ ascend, so the loop can stop at the first one past `offset`. With counts
    // ending at 5,000 and 9,000, offset 7,000 gives the totals of the first, and 4,000 gives
    // zeros.
    CodexCounters totals;
    for (const auto& [end, counted] : counts_) {
      if (end > offset) break;
      totals = counted;
    }
    return totals;
  }

  // The first line; `replay` holds lines copied from an earlier rollout (their own times).
  void begin(CodexStart start, const std::string& earlier_id, const std::string& replay,
             std::uint64_t replay_lines, const CodexCounters& replay_totals) {
    // To be called once and before the first turn(): the session record must be the first line,
    // and the totals set here are what later requests add to.
    open("session_meta");
    file_.text += R"({"id":")" + id_ + R"(","timestamp":")" + timestamp(now_ms_) +
                  R"(","cwd":")" + cwd_ + R"(","originator":"codex_cli_rs","cli_version":"0.46.0",)";
    if (start == CodexStart::forked) file_.text += R"("forked_from_id":")" + earlier_id + "\",";
    if (start == CodexStart::child) {
      file_.text += R"("source":{"subagent":{"thread_spawn":{"parent_thread_id":")" +
                    earlier_id + R"("}}},"subagent_history_start_ordinal":)" +
                    std::to_string(replay_lines + 1) + ",";
    }
    file_.text += R"("instructions":")";
    append_words(file_.text, rng_, rng_.between(2'000, 6'000));
    file_.text += R"(","git":{"commit_hash":")" + hex(rng_, 40) +
                  R"(","branch":"main","repository_url":"git@example.com:dev/app.git"}})";
    file_.end_line();
    if (start != CodexStart::fresh) file_.text += replay;
    // A fork or a child goes on from the balance of the history it copied.
    if (start == CodexStart::forked || start == CodexStart::child) totals_ = replay_totals;
    if (start == CodexStart::resumed) {
      // The history before the resume: its balance shows in the first total.
      totals_ = {rng_.between(50'000, 2'000'000), 0, rng_.between(2'000, 60'000), 0};
      // Derived from the drawn values, so the parts stay below their wholes: 400,000 input gives
      // 300,000 cached, 30,000 output gives 10,000 reasoning. A first request with 12,000 input
      // then reports a total of 412,000 but a last usage of 12,000.
      totals_.cached = totals_.input * 3 / 4;
      totals_.reasoning = totals_.output / 3;
    }
  }

  void turn() {
    now_ms_ += static_cast<std::int64_t>(rng_.between(20'000, 900'000));
    const std::string turn_id = uuid(rng_);
    // A switch must come before the turn_context record, the one place that names the model. Token
    // count lines do not repeat it, so a reader has to carry it forward from there.
    if (rng_.chance(0.05)) model_ = kCodexModels[rng_.below(std::size(kCodexModels))];
    open("turn_context");
    file_.text += R"({"cwd":")" + cwd_ +
                  R"(","approval_policy":"on-request","sandbox_policy":{"mode":"workspace-write",)"
                  R"("network_access":false},"model":")";
    file_.text += model_;
    file_.text += R"(","effort":"medium","summary":"auto"})";
    file_.end_line();
    event_msg("task_started", R"(,"turn_id":")" + turn_id + R"(","model_context_window":272000)");
    open("response_item");
    file_.text += R"({"type":"message","role":"user","content":[{"type":"input_text","text":")";
    append_words(file_.text, rng_, rng_.heavy(40, 4'000));
    file_.text += "\"}]}";
    file_.end_line();

    const std::uint64_t requests = rng_.between(1, 8);
    for (std::uint64_t i = 0; i < requests; ++i) request(i + 1 == requests);
    event_msg("task_complete", R"(,"turn_id":")" + turn_id + R"(","last_agent_message":"done")");
  }

 private:
  // Stops after the payload key; the caller writes the payload's value, and end_line() closes the
  // line.
  void open(std::string_view type) {
    file_.text += R"({"timestamp":")" + timestamp(now_ms_) + R"(","type":")";
    file_.text += type;
    file_.text += R"(","payload":)";
  }

  // `members` is empty or begins with a comma, because the type comes first; the payload's closing
  // brace is added here.
  void event_msg(std::string_view type, const std::string& members) {
    open("event_msg");
    file_.text += R"({"type":")";
    file_.text += type;
    file_.text += "\"" + members + "}";
    file_.end_line();
  }

  // Cached input is part of the input and reasoning part of the output, so the total adds just two
  // numbers: 10,000 input with 8,000 cached and 400 output with 200 reasoning make 10,400.
  static std::string counters(const CodexCounters& c) {
    return R"({"input_tokens":)" + std::to_string(c.input) + R"(,"cached_input_tokens":)" +
           std::to_string(c.cached) + R"(,"output_tokens":)" + std::to_string(c.output) +
           R"(,"reasoning_output_tokens":)" + std::to_string(c.reasoning) +
           R"(,"total_tokens":)" + std::to_string(c.input + c.output) + "}";
  }

  void token_count(const CodexCounters& last) {
    open("event_msg");
    // Reset times are in seconds since the epoch, not milliseconds: an hour ahead for the
    // five-hour window, and a day after that for the weekly one.
    const std::uint64_t resets = static_cast<std::uint64_t>(now_ms_ / 1000) + 3'600;
    file_.text += R"({"type":"token_count","info":{"total_token_usage":)" + counters(totals_) +
                  R"(,"last_token_usage":)" + counters(last) +
                  R"(,"model_context_window":272000},"rate_limits":{"primary":{"used_percent":)" +
                  std::to_string(rng_.below(100)) + R"(.0,"window_minutes":300,"resets_at":)" +
                  std::to_string(resets) + R"(},"secondary":{"used_percent":)" +
                  std::to_string(rng_.below(100)) +
                  R"(.0,"window_minutes":10080,"resets_at":)" + std::to_string(resets + 86'400) +
                  "}}}";
    file_.end_line();
    // Taken after end_line(), so the offset lies just past the newline, and a cut at that line end
    // includes this count.
    counts_.emplace_back(file_.text.size(), totals_);
  }

  void request(bool last) {
    now_ms_ += static_cast<std::int64_t>(rng_.between(1'000, 60'000));
    open("response_item");
    file_.text += R"({"type":"reasoning","summary":[{"type":"summary_text","text":")";
    append_words(file_.text, rng_, rng_.between(40, 400));
    file_.text += R"("}],"content":null,"encrypted_content":")" +
                  base62(rng_, "gAAAAA", rng_.heavy(800, 6'000)) + "\"}";
    file_.end_line();

    if (last) {
      open("response_item");
      file_.text += R"({"type":"message","role":"assistant","content":[{"type":"output_text",)"
                    R"("text":")";
      append_words(file_.text, rng_, rng_.heavy(60, 3'000));
      file_.text += "\"}]}";
      file_.end_line();
      event_msg("agent_message", R"(,"message":"Done.")");
    } else {
      const std::string call_id = base62(rng_, "call_", 24);
      open("response_item");
      file_.text += R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",)"
                    R"(\"-lc\",\")";
      append_words(file_.text, rng_, rng_.between(10, 120));
      file_.text += R"(\"],\"workdir\":\")" + cwd_ + R"(\"}","call_id":")" + call_id + "\"}";
      file_.end_line();
      now_ms_ += static_cast<std::int64_t>(rng_.between(100, 20'000));
      open("response_item");
      file_.text += R"({"type":"function_call_output","call_id":")" + call_id +
                    R"(","output":")";
      pool_.append(file_.text, rng_, rng_.heavy(300, 400'000));
      file_.text += "\"}";
      file_.end_line();
    }

    // Compacts before the new tokens are added, so a request may still go over 150,000 by up to
    // one step. Just the context falls back; totals_ goes on growing, since it sums the whole
    // thread.
    if (context_ > 150'000) compaction();
    context_ += rng_.between(500, 8'000);
    CodexCounters request_usage{context_, context_ * 4 / 5, rng_.heavy(30, 6'000), 0};
    request_usage.reasoning = request_usage.output / 2;
    totals_.add(request_usage);
    // totals_ must already include this request. The repeat below adds nothing to it, so both
    // lines show the same totals, and a reader that sums last_token_usage without comparing totals
    // counts the request twice. The rate limit percentages are drawn anew for each line.
    token_count(request_usage);
    // Codex often repeats the last count unchanged.
    if (rng_.chance(0.2)) token_count(request_usage);
  }

  // The context window was full: Codex summarises the conversation and goes on.
  void compaction() {
    open("compacted");
    file_.text += R"({"message":")";
    append_words(file_.text, rng_, rng_.between(500, 3'000));
    file_.text += "\"}";
    file_.end_line();
    event_msg("context_compacted", "");
    context_ = 15'000;
  }

  Rng& rng_;
  const OutputPool& pool_;
  std::string cwd_;
  std::string id_;
  std::int64_t now_ms_;
  std::string_view model_;
  CodexCounters totals_;
  std::uint64_t context_ = 8'000;
  std::vector<std::pair<std::size_t, CodexCounters>> counts_;  // text end, totals
  FileText file_;
};

// ---- The history ------------------------------------------------------------------------------

class History {
 public:
  // Members are initialised in the order they are declared, so rng_ must stand before pool_, which
  // draws its text from it. The project names come from the same sequence afterwards.
  History(const HistoryOptions& options, HistoryStats& stats)
      : options_(options),
        rng_(options.seed),
        pool_(rng_),
        writer_(options, stats),
        stats_(stats) {
    // One project for each 16 MiB asked for, kept within 8 to 200: 1 GiB gives 64, while a small
    // history still gets 8.
    const std::uint64_t projects = std::clamp<std::uint64_t>(options.bytes >> 24, 8, 200);
    for (std::uint64_t i = 0; i < projects; ++i) {
      std::string name;
      append_words(name, rng_, 6);
      // Turns the words into a single path component: "src/ ok" becomes "src--ok". The index added
      // below keeps the names apart when the same words come up twice.
      for (char& c : name) {
        if (c == ' ' || c == '/' || c == '.') c = '-';
      }
      projects_.push_back("/home/dev/" + name + "-" + std::to_string(i));
    }
  }

  std::optional<std::string> run() {
    // The size is checked between files, so the result can exceed the request by part of the last
    // file. Without the test of `error`, a failing write would leave the byte count where it is
    // and the loop would go on.
    while (stats_.bytes < options_.bytes && !writer_.error) {
      // The added byte lets an empty history with a Codex share above 0 begin with a rollout,
      // while a share of 0 never passes the test. At a share of 0.3, with 2.5 MB of 10 MB from
      // Codex, 2.5 is below 3 and a rollout follows.
      const double total = static_cast<double>(stats_.bytes) + 1.0;
      if (static_cast<double>(codex_bytes_) < options_.codex_share * total) {
        const std::uint64_t before = stats_.bytes;
        codex_rollout();
        codex_bytes_ += stats_.bytes - before;
      } else {
        claude_session();
      }
    }
    return writer_.error;
  }

 private:
  std::int64_t session_start() {
    const std::int64_t first_day =
        options_.end_day - static_cast<std::int64_t>(options_.history_days);
    // For 30 days the offset is 0 to 28, so sessions begin between 30 and 2 days before end_day.
    // With 1 day or none the offset is 0, instead of a draw from an empty range.
    const std::int64_t day = first_day + static_cast<std::int64_t>(rng_.below(
                                             options_.history_days > 1 ? options_.history_days - 1
                                                                       : 1));
    return day * 86'400'000 + static_cast<std::int64_t>(rng_.below(86'400'000));
  }

  // Claude Code names a project's folder after its path, with "/" as "-".
  static std::string project_folder(const std::string& cwd) {
    std::string folder = cwd;
    for (char& c : folder) {
      if (c == '/') c = '-';
    }
    return folder;
  }

  void claude_session() {
    const std::string& cwd = projects_[rng_.below(projects_.size())];
    const std::string session_id = uuid(rng_);
    const std::int64_t start = session_start();
    const std::filesystem::path folder =
        std::filesystem::path("claude/projects") / project_folder(cwd);

    ClaudeSession session(rng_, pool_, cwd, session_id, std::nullopt, start);
    FileText& file = session.file();
    if (rng_.chance(0.3)) session.summary_lines();
    // A resumed conversation begins with a copy of an earlier one's lines.
    if (!claude_replay_.empty() && rng_.chance(0.05)) file.text += claude_replay_;
    // Copied lines keep their own session id, message ids and times, so their usage then stands in
    // more than one file. The new turns begin a chain of their own, with null as the first parent.
    const std::uint64_t turns = rng_.heavy(2, 120);
    for (std::uint64_t i = 0; i < turns; ++i) session.turn();
    remember_claude(file);
    if (!writer_.write(folder / (session_id + ".jsonl"), file.text)) return;

    // Subagents write their own files beside the session, under the same session id.
    if (!rng_.chance(0.15)) return;
    const std::uint64_t agents = rng_.between(1, 3);
    for (std::uint64_t a = 0; a < agents; ++a) {
      const std::string agent_id = hex(rng_, 8);
      // The agent shares the session's id and folder but has a clock, a context and a parent chain
      // of its own. It starts within an hour of the session's start.
      ClaudeSession agent(rng_, pool_, cwd, session_id, agent_id,
                          start + static_cast<std::int64_t>(rng_.below(3'600'000)));
      const std::uint64_t agent_turns = rng_.between(1, 4);
      for (std::uint64_t i = 0; i < agent_turns; ++i) agent.turn();
      FileText& agent_file = agent.file();
      if (!writer_.write(folder / ("agent-" + agent_id + ".jsonl"), agent_file.text)) return;
    }
  }

  // Keeps the first lines of a session, for a later resumed one to copy.
  void remember_claude(const FileText& file) {
    std::size_t end = 0;
    // Both limits are tested before a line is added, so whole lines are kept and the last one may
    // pass 512 KiB.
    for (int lines = 0; lines < 200 && end < 512 * 1024; ++lines) {
      const std::size_t newline = file.text.find('\n', end);
      if (newline == std::string::npos) break;
      end = newline + 1;
    }
    claude_replay_.assign(file.text, 0, end);
  }

  void codex_rollout() {
    const std::string& cwd = projects_[rng_.below(projects_.size())];
    CodexStart kind = CodexStart::fresh;
    if (!codex_earlier_id_.empty()) {
      // Of the 100 values, 0 to 14 resume, 15 to 19 fork, 20 to 24 make a child and the other 75
      // start fresh. The first rollout has nothing to go back to and is fresh as well.
      const std::uint64_t pick = rng_.below(100);
      if (pick < 15) kind = CodexStart::resumed;
      else if (pick < 20) kind = CodexStart::forked;
      else if (pick < 25) kind = CodexStart::child;
    }
    // A fork or a child begins a day or more after the history it copies.
    const bool replays = kind == CodexStart::forked || kind == CodexStart::child;
    // A resumed rollout draws its own start and copies no lines; begin() makes up a balance for it
    // instead.
    const std::int64_t start =
        replays ? codex_earlier_ms_ + static_cast<std::int64_t>(rng_.between(1, 3) * 86'400'000)
                : session_start();
    CodexRollout rollout(rng_, pool_, cwd, uuid(rng_), start);
    rollout.begin(kind, codex_earlier_id_, replays ? codex_replay_ : std::string(),
                  replays ? codex_replay_lines_ : 0, codex_replay_totals_);
    const std::uint64_t turns = rng_.heavy(1, 60);
    for (std::uint64_t i = 0; i < turns; ++i) rollout.turn();

    FileText& file = rollout.file();
    remember_codex(rollout, start);
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(start / 86'400'000, year, month, day);
    // The first 19 characters leave out the milliseconds and the Z: 2026-03-01T10:00:05 becomes
    // 2026-03-01T10-00-05, which puts no colons into the file name. The folder comes from the same
    // start, here 2026/03/01.
    std::string stamp = timestamp(start).substr(0, 19);
    for (char& c : stamp) {
      if (c == ':') c = '-';
    }
    std::string folder = "codex/sessions/";
    put_number(folder, year, 4);
    folder += '/';
    put_number(folder, month, 2);
    folder += '/';
    put_number(folder, day, 2);
    writer_.write(std::filesystem::path(folder) / ("rollout-" + stamp + "-" + rollout.id() +
                                                   ".jsonl"),
                  file.text);
  }

  // Keeps the first lines after the session record, for a later fork or child to copy.
  void remember_codex(const CodexRollout& rollout, std::int64_t start) {
    const FileText& file = rollout.file();
    std::size_t begin = file.text.find('\n') + 1;
    std::size_t end = begin;
    std::uint64_t lines = 0;
    // Whole lines only, and fewer than 40 when the rollout is short. The real number is kept,
    // because a child's start ordinal is worked out from it: 40 copied lines give 41.
    while (lines < 40) {
      const std::size_t newline = file.text.find('\n', end);
      if (newline == std::string::npos) break;
      end = newline + 1;
      ++lines;
    }
    codex_replay_.assign(file.text, begin, end - begin);
    codex_replay_lines_ = lines;
    codex_replay_totals_ = rollout.totals_before(end);
    codex_earlier_id_ = rollout.id();
    codex_earlier_ms_ = start;
  }

  const HistoryOptions& options_;
  Rng rng_;
  OutputPool pool_;
  Writer writer_;
  HistoryStats& stats_;
  std::vector<std::string> projects_;
  std::uint64_t codex_bytes_ = 0;
  std::string claude_replay_;
  std::string codex_replay_;
  std::uint64_t codex_replay_lines_ = 0;
  CodexCounters codex_replay_totals_;
  std::string codex_earlier_id_;
  std::int64_t codex_earlier_ms_ = 0;
};

}  // namespace

std::optional<std::string> generate_history(const HistoryOptions& options, HistoryStats& stats) {
  History history(options, stats);
  return history.run();
}

// Plays six turns of each provider and takes the first fitting line of each kind. A kind that does
// not come up is left out, so the result may hold fewer than seven. The fixed start day makes it
// depend on the seed alone.
std::vector<SampleLine> sample_lines(std::uint64_t seed) {
  Rng rng(seed);
  OutputPool pool(rng);
  const std::int64_t start = days_from_civil(2026, 3, 1) * 86'400'000;
  std::vector<SampleLine> samples;
  auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t end = text.find('\n', begin) + 1;
      lines.push_back(text.substr(begin, end - begin));
      begin = end;
    }
    return lines;
  };

  ClaudeSession claude(rng, pool, "/home/dev/app", uuid(rng), std::nullopt, start);
  for (int i = 0; i < 6; ++i) claude.turn();
  bool have_snapshot = false, have_final = false, have_tool = false, have_prompt = false;
  for (const std::string& line : lines_of(claude.file().text)) {
    const bool assistant = line.find("\"type\":\"assistant\"") != std::string::npos;
    // The opening quote after the colon tells a stop reason from null, and so a final line from a
    // snapshot.
    const bool stopped = line.find("\"stop_reason\":\"") != std::string::npos;
    if (assistant && !stopped && !have_snapshot) {
      samples.push_back({"claude_snapshot", "claude", line});
      have_snapshot = true;
    } else if (assistant && stopped && !have_final) {
      samples.push_back({"claude_final", "claude", line});
      have_final = true;
    } else if (line.find("\"tool_result\"") != std::string::npos && !have_tool &&
               line.size() > 4'000) {
      // Shorter results are passed over until one exceeds 4,000 bytes. The next branch rules out
      // tool results, so they are not taken for prompts.
      samples.push_back({"claude_tool_result", "claude", line});
      have_tool = true;
    } else if (line.find("\"type\":\"user\"") != std::string::npos &&
               line.find("\"tool_result\"") == std::string::npos && !have_prompt) {
      samples.push_back({"claude_prompt", "claude", line});
      have_prompt = true;
    }
  }

  CodexRollout codex(rng, pool, "/home/dev/api", uuid(rng), start);
  codex.begin(CodexStart::fresh, "", "", 0, CodexCounters{});
  for (int i = 0; i < 6; ++i) codex.turn();
  bool have_count = false, have_output = false, have_reasoning = false;
  for (const std::string& line : lines_of(codex.file().text)) {
    if (line.find("\"token_count\"") != std::string::npos && !have_count) {
      samples.push_back({"codex_token_count", "codex", line});
      have_count = true;
    } else if (line.find("\"function_call_output\"") != std::string::npos && !have_output &&
               line.size() > 1'000) {
      samples.push_back({"codex_call_output", "codex", line});
      have_output = true;
    } else if (line.find("\"type\":\"reasoning\"") != std::string::npos && !have_reasoning) {
      samples.push_back({"codex_reasoning", "codex", line});
      have_reasoning = true;
    }
  }
  return samples;
}

std::int64_t today() {
  // Whole UTC days, the same count that parse_day() returns; the division drops the time of day.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() / 86'400;
}

std::optional<std::int64_t> parse_day(const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0;
  // All three numbers must be read, and month and day be in range, before days_from_civil() gets
  // them, as it checks nothing itself. 2026-03-01 gives 20513.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u", &year, &month, &day) != 3 || month < 1 ||
      month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  return days_from_civil(year, month, day);
}

namespace {

// A whole number, alone or followed by one of `units` in either case, each unit `base` times the
// one before it.
std::optional<std::uint64_t> parse_with_unit(const std::string& text, std::uint64_t base,
                                             std::string_view units) {
  // Without a unit this is npos; substr() then takes the whole text, and the value is returned as
  // it stands.
  const std::size_t used = text.find_first_not_of("0123456789");
  const std::optional<std::uint64_t> value = parse_number(std::string_view(text).substr(0, used));
  if (!value) return std::nullopt;
  if (used == std::string::npos) return value;
  const std::string unit = text.substr(used);
  // Exactly one letter is accepted, so "10kb" gives nothing. Its place in `units` decides how
  // often the value is multiplied.
  const std::size_t position =
      unit.size() == 1 ? units.find(static_cast<char>(std::tolower(unit[0]))) : std::string::npos;
  if (position == std::string::npos) return std::nullopt;
  std::uint64_t scaled = *value;
  for (std::size_t step = 0; step <= position; ++step) {
    // Tested before multiplying, since unsigned overflow would wrap silently. In "1G" the unit has
    // position 2 of "kmg", so 1 is multiplied three times: 1,024, then 1,048,576, then
    // 1,073,741,824.
    if (scaled > UINT64_MAX / base) return std::nullopt;
    scaled *= base;
  }
  return scaled;
}

}  // namespace

std::optional<std::uint64_t> parse_size(const std::string& text) {
  return parse_with_unit(text, 1024, "kmg");
}

// Decimal here, unlike parse_size(), and without g: "2k" is 2,000 and not 2,048, "3m" is
// 3,000,000, and "1g" gives nothing.
std::optional<std::uint64_t> parse_count(const std::string& text) {
  return parse_with_unit(text, 1000, "km");
}

}  // namespace vantle::bench
