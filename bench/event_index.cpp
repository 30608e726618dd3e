/*
 * Fills a usage index with generated sessions by calling the engine's own insert and merge
 * functions; the log paths it stores are made up and no such files are written.
 * prepare_event_index() is the way in: it settles the path, builds the index if none exists there
 * and saves the budgets either way. A Builder first saves two sources, then writes one session
 * after another until the requested number of events is used up, drawing from a single random
 * generator, so an added or moved draw changes everything after it. Inserts are grouped into
 * transactions that run across session borders, and run() must commit the last one. The remaining
 * functions query the finished index or read the memory use of the process.
 */
#include "bench/event_index.hpp"
#include "core/ingest/engine_sources.hpp"
#include "core/ingest/ingest.hpp"
#include "core/ingest/sources.hpp"

#include "bench/history.hpp"

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace vantle::bench {
namespace {

// 64 bits wide because a year in milliseconds, 31,536,000,000, does not fit in an int.
constexpr std::int64_t kSecondsPerDay = 86'400;
// One commit per event would make SQLite finish a write to disk for each row, so many are grouped.
constexpr std::uint64_t kEventsPerTransaction = 20'000;
// Twice the 18 words below, so each word serves two projects.
constexpr std::size_t kProjects = 36;

constexpr std::string_view kProjectWords[] = {
    "api",    "web",     "billing", "search", "mobile", "infra",  "docs",   "auth",  "ingest",
    "render", "payment", "gateway", "worker", "sched",  "ledger", "portal", "admin", "cli"};
constexpr std::string_view kClaudeModels[] = {"claude-sonnet-4-6", "claude-opus-4-6",
                                              "claude-sonnet-4-5", "claude-haiku-4-5"};
constexpr std::string_view kCodexModels[] = {"gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.3-codex"};
constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The alphabets are char arrays turned into string views, which leaves out the closing null: 16
// and 62 characters to draw from. An empty alphabet is not allowed, as there would be no index to
// draw.
std::string chars(Rng& rng, std::size_t count, std::string_view alphabet) {
  std::string text;
  text.reserve(count);
  for (std::size_t i = 0; i < count; ++i) text += alphabet[rng.below(alphabet.size())];
  return text;
}

std::string uuid(Rng& rng) {
  return chars(rng, 8, kHex) + '-' + chars(rng, 4, kHex) + '-' + chars(rng, 4, kHex) + '-' +
         chars(rng, 4, kHex) + '-' + chars(rng, 12, kHex);
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of milliseconds since the epoch.
std::string time_text(std::int64_t millis) {
  using namespace std::chrono;
  // Splits the instant into a calendar day and the time within it: 86,400,123 ms becomes
  // 1970-01-02T00:00:00.123Z. floor() rounds towards the past, so the time of day stays positive
  // before 1970 too.
  const sys_time<milliseconds> at{milliseconds{millis}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock{at - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return text;
}

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The ids are fixed, and the same ones go to the saved sources, the events and the file rows,
// which is what ties these together.
struct SourceIds {
  std::string claude = "bench-claude";
  std::string codex = "bench-codex";
};

class Builder {
 public:
  // Keeps references to all three arguments, so they must outlive the builder. The time is read
  // once, so all ages in the index count from the same instant.
  Builder(Engine& engine, const EventIndexOptions& options, EventIndexStats& stats)
      : engine_(engine), options_(options), stats_(stats), rng_(options.seed), now_(now_millis()) {
    // Index 0 gives /home/dev/api-1, which one of the saved budgets names; index 20 gives word 2
    // and round 2, /home/dev/billing-2.
    for (std::size_t i = 0; i < kProjects; ++i) {
      projects_.push_back("/home/dev/" +
                          std::string(kProjectWords[i % std::size(kProjectWords)]) + "-" +
                          std::to_string(i / std::size(kProjectWords) + 1));
    }
  }

  Status run();

 private:
  struct Plan {
    std::string provider;
    std::uint64_t events = 0;
    std::int64_t start = 0;  // milliseconds since the epoch
    // Set for sessions begun lately; session() never marks these as completed.
    bool recent = false;
  };

  Status sources();
  Status session(const Plan& plan);
  Status file_row(const SessionMeta& session, const std::string& source_id);
  Status commit_every(std::uint64_t written);
  Event event_of(const SessionMeta& session, std::string_view model, std::int64_t at,
                 std::uint64_t line, std::uint64_t context);

  Engine& engine_;
  const EventIndexOptions& options_;
  EventIndexStats& stats_;
  Rng rng_;
  std::int64_t now_;
  std::vector<std::string> projects_;
  SourceIds sources_;
  // Empty until the first commit_every(), then holds the open batch.
  std::optional<sql::Transaction> transaction_;
  std::uint64_t since_commit_ = 0;
  // Both are replaced together, by top-level Claude sessions only.
  std::string last_claude_;  // the parent of the next subagent
  std::string last_claude_project_;
};

Status Builder::sources() {
  const Json claude{{"id", sources_.claude},     {"provider", "claude"},
                    {"label", "Claude Code"},    {"path", "/home/dev/.claude/projects"},
                    {"enabled", true}};
  const Json codex{{"id", sources_.codex},  {"provider", "codex"},
                   {"label", "Codex"},      {"path", "/home/dev/.codex/sessions"},
                   {"enabled", true}};
  // The source paths belong to an invented home folder, so the check of the path is left out.
  if (Status saved = sources::save_source(engine_, claude, sources::PathCheck::skipped); !saved) {
    return saved;
  }
  return sources::save_source(engine_, codex, sources::PathCheck::skipped);
}

Event Builder::event_of(const SessionMeta& session, std::string_view model, std::int64_t at,
                        std::uint64_t line, std::uint64_t context) {
  Event event;
  event.session_id = session.id;
  event.timestamp = time_text(at);
  event.model = std::string(model);
  // Derived from session and line, so each event of a session gets its own id as long as the line
  // number keeps rising, which session() sees to.
  event.id = model::hash("bench:" + session.id + ":" + std::to_string(line));
  Usage& usage = event.usage;
  usage.output = rng_.heavy(20, 4'000);
  if (session.provider == "claude") {
    usage.input = rng_.between(1, 30);
    usage.cache_read = context;
    usage.cache_write = rng_.heavy(100, 20'000);
    event.kind = "response-final";
    event.request_id = "req_011C" + chars(rng_, 18, kBase62);
    event.turn_id = "msg_01" + chars(rng_, 22, kBase62);
  } else {
    usage.input = rng_.heavy(200, 8'000);
    usage.cache_read = context;
    // Reasoning is a share of the output, not an addition to it: 1,000 output tokens include 500
    // of reasoning, and the total below counts only the 1,000.
    usage.reasoning = usage.output / 2;
    event.kind = "cumulative-difference";
    event.turn_id = uuid(rng_);
  }
  usage.total = usage.input + usage.output + usage.cache_read + usage.cache_write;
  usage.events = 1;
  event.scope = "session-own";
  event.source_path = session.source_path;
  event.source_line = line;
  event.parser_version = std::string(model::kParserVersion);
  event.ingested_at = time_text(now_);
  return event;
}

Status Builder::file_row(const SessionMeta& session, const std::string& source_id) {
  // Records the log path that the events of the session name, with the session id in the state. An
  // existing row for the same path is replaced.
  Result<sql::CachedStatement> insert = engine_.db().cached(
      "INSERT OR REPLACE INTO files(path,source_id,offset,line,length,fingerprint,state) "
      "VALUES(?1,?2,0,0,0,'',?3)");
  if (!insert) return std::move(insert).error();
  (*insert)->bind(1, session.source_path);
  (*insert)->bind(2, source_id);
  (*insert)->bind(3, Json{{"session", {{"id", session.id}}}}.dump());
  return (*insert)->run();
}

// Counts the events written and starts a new batch when one is full. With no transaction open it
// goes straight to begin, so run() can call it with 0 to open the first.
Status Builder::commit_every(std::uint64_t written) {
  since_commit_ += written;
  if (transaction_ && since_commit_ < kEventsPerTransaction) return {};
  if (transaction_) {
    if (Status committed = transaction_->commit(); !committed) return committed;
    // The finished transaction is let go before the next begins, since an SQLite connection cannot
    // nest them.
    transaction_.reset();
  }
  since_commit_ = 0;
  Result<sql::Transaction> begun = sql::Transaction::begin(engine_.db());
  if (!begun) return std::move(begun).error();
  transaction_.emplace(std::move(begun).value());
  return {};
}

Status Builder::session(const Plan& plan) {
  const bool claude = plan.provider == "claude";
  SessionMeta session;
  session.provider = plan.provider;
  // Drawn for subagents as well: their id comes from the parent, but their log path uses this
  // value, so they get a file of their own.
  const std::string raw = uuid(rng_);
  // About a fifth of the Claude sessions become subagents, once there is a parent to attach to.
  // The tests before the draw mean that Codex sessions take no number from the generator here.
  const bool subagent = claude && !last_claude_.empty() && rng_.chance(0.2);
  std::string project = projects_[rng_.below(projects_.size())];
  if (subagent) {
    session.id = last_claude_ + "/agent:" + chars(rng_, 8, kHex);
    // The last eight characters are the hex digits just drawn: an id ending in /agent:1a2b3c4d
    // gives 1a2b3c4d.
    session.raw_id = session.id.substr(session.id.size() - 8);
    session.parent_id = last_claude_;
    project = last_claude_project_;
  } else {
    session.id = plan.provider + ":" + raw;
    session.raw_id = raw;
  }
  session.project_path = project;
  std::string folder = project;
  // /home/dev/api-1 becomes the folder name -home-dev-api-1.
  for (char& c : folder) c = c == '/' ? '-' : c;
  session.source_path =
      claude ? "/home/dev/.claude/projects/" + folder + "/" + raw + ".jsonl"
             : "/home/dev/.codex/sessions/" + time_text(plan.start).substr(0, 10) + "/rollout-" +
                   raw + ".jsonl";
  if (!claude) session.context_capacity = 272'000;

  // The two arrays differ in length and so in type; spans give both branches of the choice one
  // type.
  const auto& models = claude ? std::span<const std::string_view>(kClaudeModels)
                              : std::span<const std::string_view>(kCodexModels);
  const std::string_view main_model = models[rng_.below(models.size())];
  std::int64_t at = plan.start;
  std::uint64_t context = rng_.between(5'000, 20'000);
  std::uint64_t line = 1;
  for (std::uint64_t i = 0; i < plan.events; ++i) {
    // One event in ten draws its model afresh and may draw the main one again, so with four models
    // about 7.5% really differ.
    const std::string_view model = rng_.chance(0.1) ? models[rng_.below(models.size())] : main_model;
    Event event = event_of(session, model, at, line, context);
    // About one Codex session in ten opens with usage carried over from earlier. Its tokens stay,
    // but its event count is 0, so it adds nothing to the number of events in the usage.
    if (!claude && i == 0 && rng_.chance(0.1)) {
      event.scope = "carry-in";
      event.kind = "historical-carry-in";
      event.usage.events = 0;
    }
    if (Status stored =
            ingest::insert_event(engine_, std::move(event),
                                 claude ? sources_.claude : sources_.codex, session.source_path);
        !stored) {
      return stored;
    }
    // The context grows with each event until it has passed 150,000, then drops back to between
    // 5,000 and 20,000, as after a compaction.
    context = context > 150'000 ? rng_.between(5'000, 20'000) : context + rng_.heavy(500, 8'000);
    // A step of at least 2 keeps line numbers rising, on which the event ids depend.
    line += rng_.between(2, 9);
    // Mostly 3 to 90 seconds; one gap in fifty is a break of ten minutes to two hours.
    const std::int64_t gap = rng_.chance(0.02) ? rng_.between(600, 7'200) : rng_.between(3, 90);
    at += gap * 1000 + static_cast<std::int64_t>(rng_.below(1000));
    if (Status committed = commit_every(1); !committed) return committed;
  }
  session.first_at = time_text(plan.start);
  session.last_at = time_text(at);
  session.completed = !plan.recent && rng_.chance(0.5);
  // Comes after the events because the end time is known only when the loop is done.
  if (Status merged = ingest::merge_session(engine_, session); !merged) return merged;
  if (Status filed = file_row(session, claude ? sources_.claude : sources_.codex); !filed) {
    return filed;
  }
  // Subagents are never remembered as parents, so they nest one level deep.
  if (claude && !subagent) {
    last_claude_ = session.id;
    last_claude_project_ = project;
  }
  stats_.events += plan.events;
  ++stats_.sessions;
  return {};
}

Status Builder::run() {
  if (Status saved = sources(); !saved) return saved;
  if (Status begun = commit_every(0); !begun) return begun;
  const std::int64_t year = 365 * kSecondsPerDay * 1000;
  std::uint64_t left = options_.events;
  // A long session larger than the whole number of events is left out, not shortened.
  if (options_.large_session > 0 && options_.large_session <= left) {
    // The long session spans the last weeks and ends about an hour ago.
    Plan plan{"claude", options_.large_session, now_ - 20 * kSecondsPerDay * 1000, true};
    if (Status written = session(plan); !written) return written;
    // No Claude session came before, so this one cannot have become a subagent and last_claude_ is
    // its id.
    stats_.large_session_id = last_claude_;
    left -= options_.large_session;
  }
  while (left > 0) {
    Plan plan;
    plan.provider = rng_.chance(0.3) ? "codex" : "claude";
    // Limited to what is left, so the sessions add up to exactly the requested number of events.
    plan.events = std::min<std::uint64_t>(left, rng_.heavy(5, 2'000));
    // Newer days are busier; a few sessions run now.
    const double u = static_cast<double>(rng_.below(1'000'000)) / 1e6;
    // Squaring u draws sessions towards the present: 0.5 gives a quarter of a year, about 91 days,
    // so half of all sessions start from that range.
    const auto back = static_cast<std::int64_t>(static_cast<double>(year) * u * u);
    plan.recent = back < 7 * kSecondsPerDay * 1000;
    plan.start = now_ - back - static_cast<std::int64_t>(plan.events) * 45'000;
    if (Status written = session(plan); !written) return written;
    left -= plan.events;
  }
  // The last batch is seldom full, so commit_every() has not committed it.
  if (transaction_) {
    if (Status committed = transaction_->commit(); !committed) return committed;
    transaction_.reset();
  }
  return {};
}

}  // namespace

std::optional<std::string> build_event_index(const EventIndexOptions& options,
                                             EventIndexStats& stats) {
  Result<Engine> engine = Engine::isolated(options.path);
  if (!engine) return engine.error().full_text();
  // Declared after the engine, so the builder and any transaction it still holds go before the
  // database does.
  Builder builder(*engine, options, stats);
  if (Status built = builder.run(); !built) return built.error().full_text();
  return std::nullopt;
}

// Three budgets, as a user keeps them: a monthly cost, a daily cost of one project and a
// five-hour token budget. Saving them again replaces them.
std::optional<std::string> save_budgets(const std::string& path) {
  Result<Engine> engine = Engine::isolated(path);
  if (!engine) return engine.error().full_text();
  const Json budgets[] = {
      {{"id", "bench-month"}, {"name", "Month"}, {"amount", 50'000}, {"unit", "usd"},
       {"period", "month"}, {"threshold", 80}},
      {{"id", "bench-project"}, {"name", "API"}, {"amount", 100'000}, {"unit", "usd"},
       {"period", "day"}, {"project", "/home/dev/api-1"}, {"threshold", 80}},
      {{"id", "bench-tokens"}, {"name", "Tokens"}, {"amount", 900'000'000'000}, {"unit", "tokens"},
       {"period", "5h"}, {"threshold", 80}},
  };
  for (const Json& budget : budgets) {
    if (Result<Json> saved = engine->budget_save(budget); !saved) return saved.error().full_text();
  }
  return std::nullopt;
}

// Sets `folder` only when it made a temporary one, so a caller can tell what it has to delete, and
// writes the chosen path back into the options.
std::optional<std::string> prepare_event_index(EventIndexOptions& options, const char* prefix,
                                               std::string& folder) {
  namespace fs = std::filesystem;
  if (options.path.empty()) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return std::string("cannot make a temporary folder");
    folder = pattern;
    options.path = (fs::path(folder) / "index.sqlite").string();
  }
  // An index already there is taken as it is; the event count, seed and long session in the
  // options then have no effect.
  if (fs::exists(options.path)) return save_budgets(options.path);
  EventIndexStats stats;
  const auto started = std::chrono::steady_clock::now();
  if (auto error = build_event_index(options, stats)) return error;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("built          %llu events, %llu sessions in %.1f s\n",
              static_cast<unsigned long long>(stats.events),
              static_cast<unsigned long long>(stats.sessions), took.count());
  return save_budgets(options.path);
}

// Answers an empty string when the query fails or there are no events. Between sessions of equal
// size the choice is left to SQLite.
std::string largest_session(Engine& engine) {
  Result<sql::Statement> query = engine.db().prepare(
      "SELECT session_id FROM events GROUP BY session_id ORDER BY count(*) DESC LIMIT 1");
  if (!query) return {};
  Result<bool> row = query->step();
  if (!row || !*row) return {};
  return std::string(query->text(0));
}

double peak_resident_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in units of 1,024 bytes, so one division yields megabytes of 1,048,576
  // bytes.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double current_resident_mb() {
  std::ifstream statm("/proc/self/statm");
  // The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes are 100
  // MB. If the file cannot be opened, the result is 0.
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

}  // namespace vantle::bench
