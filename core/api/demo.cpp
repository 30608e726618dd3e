// The demonstration dataset. Everything is fixed by the constants and formulas below except the
// one reading of the clock that places it in time.
#include "core/api/demo.hpp"

#include "core/base/calendar.hpp"
#include "core/ingest/ingest.hpp"
#include "core/ingest/sources.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {
namespace demo {
namespace {

using Clock = std::chrono::system_clock;
using Time = Clock::time_point;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Fills an engine with generated sessions, events and settings, so the program can be shown
// without real logs. One clock reading goes into a Seeder, which stores sources and projects, then
// the sessions with their events inside a transaction, then budgets, a limit and finally a record
// that marks the run as finished. Later runs find that record and leave user-editable items alone,
// while generated sessions are written again around the new time. A Slot carries the facts derived
// from a day and a position, and the record builders work from it without touching the engine.
constexpr int kDays = 30;
// 30 days of 4 slots give 120 sessions, and the 10 days divisible by three add one subagent
// session each.
constexpr int kSlots = 4;
constexpr int kSubagentEvents = 5;
// Config key whose mere presence, whatever its value, marks a finished seeding. Both Seeder::run
// and api::demo_metadata look for it.
constexpr std::string_view kSeededRecord = "demo_seeded";
constexpr std::string_view kSourceMessage =
    "Isolated demonstration dataset \u2014 no local logs are included";

// The views refer to string literals, which live as long as the program.
struct Project {
  std::string_view path;
  std::string_view name;
  std::string_view color;
};

// session_record picks from these with a remainder of 5, and the project budget uses the first
// entry, so changing the count or the order affects both.
constexpr std::array<Project, 5> kProjects = {{
    {"/demo/kelvane/vantle", "Vantle", "#d2a56d"},
    {"/demo/kelvane/morvell", "Morvell", "#8bc6b1"},
    {"/demo/kelvane/vasko", "Vasko", "#8caad7"},
    {"/demo/kelvane/quillane", "Quillane", "#bd9ed7"},
    {"/demo/research/ostrevan", "Ostrevan", "#d99b8c"},
}};

// session_annotation indexes this with a remainder of 6, which must match the number of titles.
constexpr std::array<std::string_view, 6> kTitles = {
    "Refine live session workspace", "Build token accounting pipeline",
    "Investigate cache behavior",    "Add project budget alerts",
    "Polish session inspector",      "Review ingestion fixtures",
};

// RFC 3339 with "+00:00" and only the fractional digits the time needs.
std::string long_form(Time time) {
  // A time that cannot be written in this form becomes empty text instead of an error.
  return calendar::zero_offset_text(calendar::Instant::from(time)).value_or(std::string());
}

// Pads 0 to 9 with a zero, so that ids built from day numbers sort by day; longer numbers pass
// unchanged.
std::string two_digits(int number) {
  std::string text = std::to_string(number);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

// One generated session: day `d` before now and slot `j` of that day.
struct Slot {
  int d = 0;
  int j = 0;
  int s = 0;  // d + j
  std::string provider;
  // The provider, a colon and raw_id, as in "codex:demo-01-2".
  std::string id;
  std::string raw_id;
  std::string source_path;
  // Always at least 8, so session_event can divide by events - 1.
  int events = 0;
  Time start;
  Time end;

  bool claude() const { return provider == "claude"; }
  // The first slot of days 0, 3, 6 and so on up to 27.
  bool has_subagent() const { return j == 0 && d % 3 == 0; }
  std::string subagent_id() const { return id + "/agent:review"; }
};

// Derives all fields from d, j and now, so equal arguments give equal slots. For d = 1 and j = 2,
// s is 3, the provider is codex, raw_id is "demo-01-2" and the path "/demo/codex/1-2.jsonl". There
// are 3 + 8 = 11 events, starting 24 + 4 = 28 hours before now and spanning 180 * 10 = 1800
// seconds.
Slot make_slot(int d, int j, Time now) {
  Slot slot;
  slot.d = d;
  slot.j = j;
  slot.s = d + j;
  // Neighbouring slots alternate between the two providers, and the pattern shifts by one each
  // day.
  slot.provider = slot.s % 2 == 0 ? "claude" : "codex";
  slot.raw_id = "demo-" + two_digits(d) + "-" + std::to_string(j);
  slot.id = slot.provider + ":" + slot.raw_id;
  slot.source_path =
      "/demo/" + slot.provider + "/" + std::to_string(d) + "-" + std::to_string(j) + ".jsonl";
  if (d == 0) {
    slot.events = 18;
    // Today's slots start 58, 71, 84 and 97 minutes before now.
    slot.start = now - minutes(58 + 13 * j);
    // The first three end 15, 57 and 99 seconds ago and so look active. The fourth stops 51
    // minutes after its start, 46 minutes ago.
    slot.end = j < 3 ? now - seconds(15 + 42 * j) : slot.start + seconds(3'060);
  } else {
    // Between 8 and 23 events.
    slot.events = slot.s % 16 + 8;
    slot.start = now - seconds(86'400 * d) - seconds(7'200 * j);
    // One step of 180 seconds between neighbouring events, so session_event places them exactly
    // three minutes apart.
    slot.end = slot.start + seconds(180 * (slot.events - 1));
  }
  return slot;
}

SessionMeta session_record(const Slot& slot) {
  SessionMeta session;
  session.id = slot.id;
  session.provider = slot.provider;
  session.raw_id = slot.raw_id;
  session.project_path = std::string(kProjects[static_cast<std::size_t>(slot.s % 5)].path);
  session.first_at = model::time_text(slot.start);
  session.last_at = model::time_text(slot.end);
  session.source_path = slot.source_path;
  // Today's sessions are never completed; of the older ones, those whose s is divisible by three
  // are.
  session.completed = slot.s % 3 == 0 && slot.d >= 1;
  // Context figures exist for today only. They grow by slot from 42,800 to 82,610, below either
  // capacity.
  if (slot.d == 0) {
    session.context_used = 42'800 + 13'270 * static_cast<std::uint64_t>(slot.j);
    session.context_capacity = slot.claude() ? 200'000 : 272'000;
    session.context_at = long_form(slot.end);
  }
  return session;
}

// Starts as a copy of the parent, so provider, project, last_at, completion and context carry
// over; only the fields set below differ. The source path set here is also the one its events are
// stored under.
SessionMeta subagent_record(const SessionMeta& parent, const Slot& slot) {
  SessionMeta agent = parent;
  agent.id = slot.subagent_id();
  agent.raw_id = "review-agent";
  agent.parent_id = parent.id;
  agent.first_at = model::time_text(slot.start + seconds(720));
  agent.source_path = "/demo/" + slot.provider + "/" + std::to_string(slot.d) + "-" +
                      std::to_string(slot.j) + "-agent.jsonl";
  return agent;
}

// The title index moves on by one per slot and by four per day, so day 1 slot 2 gives (2 + 4) % 6
// = 0. Only today's first slot has notes, and today's first two are pinned.
Json session_annotation(const Slot& slot) {
  Json tags = Json::array();
  if (slot.j == 0) tags.push_back("feature");
  if (slot.j == 1) tags.push_back("research");
  const bool spike = slot.d == 0 && slot.j == 0;
  return Json{
      {"alias", kTitles[static_cast<std::size_t>((slot.j + 4 * slot.d) % 6)]},
      {"notes", spike ? "Investigating a usage spike after a model switch. Compare own usage "
                        "with the background agent."
                      : ""},
      {"tags", std::move(tags)},
      {"pinned", slot.d == 0 && slot.j < 2},
  };
}

Json subagent_annotation() {
  return Json{{"alias", "Review accounting edge cases"},
              {"notes", "Background review agent"},
              {"tags", Json::array({"subagent"})},
              {"pinned", false}};
}

std::string event_model(const Slot& slot, int k) {
  if (slot.claude()) {
    // Claude sessions in slot 0 change model past their midpoint: with 18 events, k = 10 to 17 use
    // the second model. This is the switch that the notes of today's first session mention.
    if (slot.j == 0 && k > slot.events / 2) return "claude-opus-4-6";
    if (slot.j == 3) return "claude-haiku-4-5";
    return "claude-sonnet-4-6";
  }
  // A codex slot 3 needs an even day, so together with the test for threes this happens on days 0,
  // 6, 12, 18 and 24.
  if (slot.j == 3 && slot.d % 3 == 0) return "gpt-experimental";
  return "gpt-5.3-codex";
}

// c runs from 0 to 8 and scales all amounts. For a claude event with k = 5 and c = 2, q is 3:
// input 3030, output 815, cache read 30,300 and cache write 5800, for a total of 39,945.
Usage event_usage(const Slot& slot, int k, std::uint64_t c) {
  const std::uint64_t q = c + 1;
  Usage usage;
  usage.input = 1'810 + 610 * c;
  usage.output = 425 + 195 * c;
  if (slot.claude()) {
    usage.cache_read = 6'000 + 8'100 * q;
    // Only each fifth event writes to the cache, starting with the first.
    usage.cache_write = k % 5 == 0 ? 2'200 + 1'200 * q : 0;
  } else {
    usage.cache_read = 2'000 + 5'100 * q;
    // Reasoning is a third of the output and already contained in it, so the total below does not
    // add it again.
    usage.reasoning = usage.output / 3;
  }
  usage.total = usage.input + usage.output + usage.cache_read + usage.cache_write;
  return usage;
}

// The fields every generated event shares.
Event base_event(const std::string& session_id, const std::string& source_path,
                 const std::string& ingested_at) {
  // The caller still has to set id, timestamp, model, usage, kind and the request fields.
  Event event;
  event.session_id = session_id;
  event.source_path = source_path;
  // This scope is the one own_event tests for, so generated events count in usage totals.
  event.scope = "session-own";
  event.parser_version = std::string(model::kParserVersion);
  event.ingested_at = ingested_at;
  return event;
}

Event session_event(const Slot& slot, int k, const std::string& ingested_at) {
  // Spreads the amounts without randomness. 7 and 9 share no factor, so nine events in a row take
  // each value from 0 to 8 once. With d = 1, j = 2 and k = 0 it is 43 % 9 = 7.
  const std::uint64_t c = static_cast<std::uint64_t>(7 * k + 17 * slot.d + 13 * slot.j) % 9;
  const std::int64_t span = std::chrono::duration_cast<milliseconds>(slot.end - slot.start).count();
  // Multiplying before dividing puts the first event at the start and the last exactly at the end,
  // with no rounding error building up in between.
  const std::int64_t offset = k * span / (slot.events - 1);

  Event event = base_event(slot.id, slot.source_path, ingested_at);
  // Built from the session id and k alone, not from the clock, so a later run produces the same
  // ids.
  event.id = model::hash("demo:" + slot.id + ":" + std::to_string(k));
  event.timestamp = model::time_text(slot.start + milliseconds(offset));
  event.model = event_model(slot, k);
  event.usage = event_usage(slot, k, c);
  event.kind = event_kind_name(slot.claude() ? EventKind::response_final
                                             : EventKind::cumulative_difference);
  event.request_id =
      "req-" + std::to_string(slot.d) + "-" + std::to_string(slot.j) + "-" + std::to_string(k);
  event.turn_id = "turn-" + std::to_string(k);
  // Source lines count from 1 while k counts from 0.
  event.source_line = static_cast<std::uint64_t>(k) + 1;
  event.reported = slot.claude();
  // One event in three has a duration, from 5100 ms at c = 0 to 15,500 ms at c = 8. The others
  // leave it unset, which is different from zero.
  if (k % 3 == 0) event.duration_ms = 3'800 + 1'300 * (c + 1);
  return event;
}

// The five events fall 12, 16, 20, 24 and 28 minutes after the parent's start. Input grows by 800
// each time, so totals run from 16,900 to 20,100.
Event subagent_event(const Slot& slot, const std::string& source_path, int m,
                     const std::string& ingested_at) {
  const std::string agent_id = slot.subagent_id();
  Event event = base_event(agent_id, source_path, ingested_at);
  event.id = model::hash(agent_id + ":" + std::to_string(m));
  event.timestamp = model::time_text(slot.start + seconds(720 + 240 * m));
  event.model = slot.claude() ? "claude-sonnet-4-6" : "gpt-5.3-codex";
  event.usage.input = 2'000 + 800 * static_cast<std::uint64_t>(m);
  event.usage.output = 900;
  event.usage.cache_read = 14'000;
  event.usage.total = event.usage.input + event.usage.output + event.usage.cache_read;
  event.kind = event_kind_name(EventKind::response_final);
  event.request_id = "agent-" + std::to_string(m);
  event.source_line = static_cast<std::uint64_t>(m) + 1;
  event.reported = true;
  return event;
}

// The file and record counts are fixed figures, not counts of what the seeder generates. The
// provider doubles as the id.
Json source_record(std::string_view provider, const std::string& now_text) {
  return Json{{"id", provider},
              {"provider", provider},
              {"label", provider == "claude" ? "Personal" : "Work"},
              {"path", "/demo/" + std::string(provider)},
              {"enabled", true},
              {"exclusions", Json::array()},
              {"status", sources::status_name(sources::SourceStatus::healthy)},
              {"files", 72},
              {"recognized", 1'800},
              {"ignored", 430},
              {"warnings", 0},
              {"last_read", now_text},
              {"last_activity", now_text},
              {"message", kSourceMessage}};
}

Json project_record(const Project& project) {
  return Json{{"path", project.path},
              {"name", project.name},
              {"color", project.color},
              {"notes", std::string(project.name) + " development workspace"},
              {"favorite", project.name == "Vantle"},
              {"aliases", Json::array()}};
}

// project is JSON so that it can be null for a budget that names no project or hold a project's
// path.
Json budget_record(std::string_view id, std::string_view name, double amount, std::string_view unit,
                   std::string_view period, Json project, double threshold) {
  return Json{{"id", id},
              {"name", name},
              {"amount", amount},
              {"unit", unit},
              {"period", period},
              {"project", std::move(project)},
              {"threshold", threshold}};
}

// One seeding run: the clock reading, its text forms and whether an earlier run finished.
class Seeder {
 public:
  // The text is made once from the same reading, so all records of a run that use it agree on the
  // time.
  Seeder(Engine& engine, Time now) : engine_(engine), now_(now), now_long_(long_form(now)) {}

  // Stops at the first failure and returns it. The finishing record is then not written, so a
  // first run that failed partway is repeated in full next time.
  Status run() {
    Result<std::optional<Json>> seeded = engine_.get(Table::config, kSeededRecord);
    if (!seeded) return std::move(seeded).error();
    // Must be set before the first put_once, which relies on it to decide whether to write.
    seeded_ = seeded->has_value();

    if (Status stored = store_sources(); !stored) return stored;
    if (Status stored = store_projects(); !stored) return stored;
    Result<sql::Transaction> transaction = sql::Transaction::begin(engine_.db());
    if (!transaction) return std::move(transaction).error();
    // generate_sessions runs as an argument, after the transaction has begun and before
    // sql::finish is entered, which receives its outcome. Budgets, limit and config records are
    // written after this transaction.
    if (Status generated = sql::finish(*transaction, generate_sessions()); !generated) {
      return generated;
    }
    if (Status stored = store_budgets(); !stored) return stored;
    if (Status stored = store_limit(); !stored) return stored;
    if (Status stored = engine_.put(Table::config, "indexed_at", Json(now_long_)); !stored) {
      return stored;
    }
    // Has to stay last. store_budgets goes through api::demo_metadata, which writes nothing once
    // this record exists, so storing it earlier would lose the budgets on a first run.
    return engine_.put(Table::config, kSeededRecord, Json(true));
  }

 private:
  // Items the user may change in demo mode are written by the first seeding only.
  Status put_once(Table table, std::string_view id, const Json& record) {
    if (seeded_) return {};
    return engine_.put(table, id, record);
  }

  Status store_sources() {
    for (std::string_view provider : {"claude", "codex"}) {
      if (Status stored = put_once(Table::sources, provider, source_record(provider, now_long_));
          !stored) {
        return stored;
      }
    }
    return {};
  }

  Status store_projects() {
    for (const Project& project : kProjects) {
      if (Status stored = put_once(Table::projects, project.path, project_record(project));
          !stored) {
        return stored;
      }
    }
    return {};
  }

  // Uses api::demo_metadata in place of put_once; it looks for the finishing record itself, so the
  // budgets too are written only until a seeding has finished.
  Status store_budgets() {
    const Json budgets[] = {
        budget_record("demo-month", "Monthly workspace", 300.0, "usd", "month", nullptr, 80.0),
        budget_record("demo-day", "Daily token pace", 5'000'000.0, "tokens", "day", nullptr, 80.0),
        budget_record("demo-project", "Vantle \u00b7 focus window", 12.0, "usd", "5h",
                      std::string(kProjects[0].path), 75.0),
    };
    for (const Json& budget : budgets) {
      if (Status stored = api::demo_metadata(engine_, budget["id"].get<std::string>(), budget);
          !stored) {
        return stored;
      }
    }
    return {};
  }

  // Written on each run, unlike the budgets, so that the reset time stays three hours ahead of the
  // latest clock reading.
  Status store_limit() {
    const Json limit{{"provider", "codex"},
                     {"scope", "Demo reported primary window"},
                     {"used_percent", 42.0},
                     {"window_minutes", 300},
                     {"resets_at", long_form(now_ + std::chrono::hours(3))},
                     {"observed_at", now_long_}};
    return engine_.put(Table::limits, "demo-limit", limit);
  }

  // A reseeding replaces the generated session records rather than merging with them, so
  // their spans follow the new clock reading.
  Status store_session(const SessionMeta& session) {
    // The delete has to come before the merge, or the old row would take part in it. On a first
    // run it matches no row, which is not an error.
    Result<sql::CachedStatement> forget = engine_.db().cached("DELETE FROM sessions WHERE id=?1");
    if (!forget) return std::move(forget).error();
    (*forget)->bind(1, session.id);
    if (Status forgotten = (*forget)->run(); !forgotten) return forgotten;
    return ingest::merge_session(engine_, session);
  }

  // Goes from today backwards and stops at the first slot that fails, handing the failure to the
  // transaction in run.
  Status generate_sessions() {
    for (int d = 0; d < kDays; ++d) {
      for (int j = 0; j < kSlots; ++j) {
        if (Status generated = generate_slot(make_slot(d, j, now_)); !generated) {
          return generated;
        }
      }
    }
    return {};
  }

  // Stores the session before its events. The session and events are written on each run, the
  // annotation only until a seeding has finished, so edited titles and notes survive.
  Status generate_slot(const Slot& slot) {
    const SessionMeta session = session_record(slot);
    if (Status stored = store_session(session); !stored) return stored;
    if (Status stored = put_once(Table::annotations, slot.id, session_annotation(slot)); !stored) {
      return stored;
    }
    for (int k = 0; k < slot.events; ++k) {
      if (Status stored = ingest::insert_event(engine_, session_event(slot, k, now_long_),
                                               slot.provider, slot.source_path);
          !stored) {
        return stored;
      }
    }
    if (slot.has_subagent()) {
      if (Status stored = generate_subagent(session, slot); !stored) return stored;
    }
    // Only today's first session gets a marker.
    if (slot.d == 0 && slot.j == 0) return store_compaction_marker(slot);
    return {};
  }

  // The agent is derived from the parent record as built in memory, so nothing is read back from
  // the database.
  Status generate_subagent(const SessionMeta& parent, const Slot& slot) {
    const SessionMeta agent = subagent_record(parent, slot);
    if (Status stored = store_session(agent); !stored) return stored;
    if (Status stored = put_once(Table::annotations, agent.id, subagent_annotation()); !stored) {
      return stored;
    }
    for (int m = 0; m < kSubagentEvents; ++m) {
      if (Status stored =
              ingest::insert_event(engine_, subagent_event(slot, agent.source_path, m, now_long_),
                                   slot.provider, agent.source_path);
          !stored) {
        return stored;
      }
    }
    return {};
  }

  // The id is fixed, so a later run replaces this row instead of adding a second. Its time is 35
  // minutes after the start, which is 23 minutes before now for the slot it is called with.
  Status store_compaction_marker(const Slot& slot) {
    const Json data{{"kind", "compaction"},
                    {"label", "Context compacted"},
                    {"timestamp", long_form(slot.start + seconds(2'100))}};
    Result<sql::CachedStatement> insert =
        engine_.db().cached("INSERT OR REPLACE INTO markers(id,session_id,data) VALUES(?1,?2,?3)");
    if (!insert) return std::move(insert).error();
    (*insert)->bind(1, "demo-compaction").bind(2, slot.id).bind(3, model::compact_text(data));
    return (*insert)->run();
  }

  // Borrowed, so the engine must outlive the seeder.
  Engine& engine_;
  Time now_;
  std::string now_long_;
  bool seeded_ = false;
};

}  // namespace

// Taking the time as an argument makes the generated data depend on nothing but now.
Status populate(Engine& engine, Time now) { return Seeder(engine, now).run(); }

}  // namespace demo

Status api::populate_demo(Engine& engine) {
  return demo::populate(engine, std::chrono::system_clock::now());
}

// Writes the budget only while no seeding has finished. Afterwards it returns success without
// storing anything, so a caller cannot tell from the status whether the record was written.
Status api::demo_metadata(Engine& engine, std::string_view id, const Json& record) {
  Result<std::optional<Json>> seeded = engine.get(Table::config, demo::kSeededRecord);
  if (!seeded) return std::move(seeded).error();
  if (seeded->has_value()) return {};
  return engine.put(Table::budgets, id, record);
}

}  // namespace vantle
