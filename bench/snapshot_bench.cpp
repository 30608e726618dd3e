// The dashboard snapshot on a generated index:
//   snapshot_bench [--events 100k|1M|N] [--seed N] [--index PATH] [--repeat N] [--filter NAME]
//                  [--interval MS]
// Builds the index (or reuses the one at --index when it exists), then for four filters prints
// the time of a snapshot written as the front-end receives it: the first snapshot of a freshly opened engine (cold), the median and slowest of repeated
// snapshots with nothing changed (warm; `--interval` waits that long before each, as a polling
// client does, and adds their mean), and the first snapshot after one new event is stored;
// then what taking one new event into the kept views costs (a view that lists nothing, warm and
// after a new event), followed by the peak resident memory, the memory while the first engine
// holds its tables decoded, and the memory once no engine is open.
#include "bench/event_index.hpp"
#include "bench/history.hpp"
#include "bench/options.hpp"
#include "core/reports/reports.hpp"
#include "core/views/view.hpp"
#include "core/ingest/ingest.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vantle::Engine;
using vantle::Filter;
using vantle::Json;

int usage() {
  std::fprintf(stderr,
               "usage: snapshot_bench [--events N[k|M]] [--seed N] [--index PATH] [--repeat N] "
               "[--filter default|search|project|7days|month] [--interval MS]\n");
  return 2;
}

struct Options {
  std::uint64_t events = 100'000;
  std::uint64_t seed = 1;
  std::string index;
  int repeat = 15;
  int interval = 0;  // milliseconds before each warm snapshot
  std::string only;  // one filter by name
};

bool read_options(int argc, char** argv, Options& options) {
  using namespace vantle::bench;
  return accept_options("snapshot_bench", argc, argv,
                        {count_option("--events", options.events),
                         number_option("--seed", options.seed),
                         text_option("--index", options.index),
                         text_option("--filter", options.only),
                         number_option("--repeat", options.repeat, 1, 1'000'000),
                         number_option("--interval", options.interval, 0, 3'600'000)});
}

// Milliseconds of one snapshot, written; negative when it failed.
double timed_snapshot(Engine& engine, const Filter& filter) {
  const auto started = std::chrono::steady_clock::now();
  vantle::Result<std::string> snapshot = vantle::reports::snapshot_text(engine, filter);
  const double elapsed = vantle::bench::millis_since(started);
  if (!snapshot) {
    std::fprintf(stderr, "snapshot_bench: %s\n", snapshot.error().full_text().c_str());
    return -1;
  }
  return elapsed;
}

struct Case {
  const char* name;
  Filter filter;
};

std::vector<Case> cases() {
  Filter search;
  search.search = "billing";
  Filter project;
  project.project = "/home/dev/api-1";
  Filter week;
  week.period = "7";
  Filter month;
  month.period = "month";
  return {{"default", Filter{}},
          {"search", search},
          {"project", project},
          {"7days", week},
          {"month", month}};
}

// Stores one more event in the newest session, as the monitor would after reading a line.
vantle::Status store_one_event(Engine& engine, int serial) {
  auto last = engine.db().prepare(
      "SELECT session_id,timestamp FROM events ORDER BY timestamp DESC LIMIT 1");
  if (!last) return std::move(last).error();
  auto row = last->step();
  if (!row) return std::move(row).error();
  vantle::Event event;
  event.session_id = std::string(last->text(0));
  event.timestamp = std::string(last->text(1));
  // New on every run, so that a reused index takes a new event, not a change of an old one.
  event.id =
      vantle::model::hash("bench:new:" + vantle::model::now() + ":" + std::to_string(serial));
  event.model = "claude-sonnet-4-6";
  event.usage.input = 12;
  event.usage.output = 300;
  event.usage.total = 312;
  event.usage.events = 1;
  event.scope = "session-own";
  event.kind = "response-final";
  event.source_path = "/home/dev/.claude/projects/new.jsonl";
  event.parser_version = std::string(vantle::model::kParserVersion);
  event.ingested_at = vantle::model::now();
  auto transaction = vantle::sql::Transaction::begin(engine.db());
  if (!transaction) return std::move(transaction).error();
  if (auto stored =
          vantle::ingest::insert_event(engine, std::move(event), "bench-claude", "/new.jsonl");
      !stored) {
    return stored;
  }
  return transaction->commit();
}

Engine open_engine(const std::string& path) {
  auto engine = Engine::isolated(path);
  if (!engine) {
    std::fprintf(stderr, "snapshot_bench: %s\n", engine.error().full_text().c_str());
    std::exit(1);
  }
  return std::move(engine).value();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds of one view; negative when it failed.
double timed_view(Engine& engine, const Filter& filter) {
  const auto started = std::chrono::steady_clock::now();
  vantle::Result<vantle::View> view = vantle::views::view(engine, filter);
  const double elapsed = vantle::bench::millis_since(started);
  if (!view) {
    std::fprintf(stderr, "snapshot_bench: %s\n", view.error().full_text().c_str());
    return -1;
  }
  return elapsed;
}

// A view whose filter lists no session costs little beyond bringing the kept tables up to date,
// so the time it takes after a new event, less its warm time, is what the update costs.
bool measure_refresh(const std::string& path, int repeat, int& serial) {
  Filter none;
  none.model = "no such model";
  Engine engine = open_engine(path);
  if (timed_view(engine, none) < 0) return false;
  std::vector<double> warm;
  std::vector<double> after;
  for (int i = 0; i < repeat; ++i) {
    const double rest = timed_view(engine, none);
    if (rest < 0) return false;
    warm.push_back(rest);
    if (auto stored = store_one_event(engine, ++serial); !stored) {
      std::fprintf(stderr, "snapshot_bench: %s\n", stored.error().full_text().c_str());
      return false;
    }
    const double changed = timed_view(engine, none);
    if (changed < 0) return false;
    after.push_back(changed);
  }
  std::printf("empty view     warm %.1f ms, after one new event %.1f ms (medians of %d)\n",
              median(warm), median(after), repeat);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!read_options(argc, argv, options)) return usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured

  vantle::bench::EventIndexOptions build;
  build.path = options.index;
  build.events = options.events;
  build.seed = options.seed;
  build.large_session = std::min<std::uint64_t>(20'000, options.events / 5);
  std::string folder;
  if (auto error = vantle::bench::prepare_event_index(build, "vantle-snapshot", folder)) {
    std::fprintf(stderr, "snapshot_bench: %s\n", error->c_str());
    return 1;
  }
  const fs::path work = folder;
  const std::string path = build.path;

  std::printf("%-10s %10s %10s %10s %10s\n", "filter", "cold ms", "warm med", "warm max",
              "after new");
  int serial = 0;
  double decoded_resident = 0;  // with the first case's engine open, its tables decoded
  double decoded_peak = 0;      // the peak up to then
  for (const Case& c : cases()) {
    if (!options.only.empty() && options.only != c.name) continue;
    // Cold: a new engine, so nothing of the index is decoded yet.
    Engine cold = open_engine(path);
    const double first = timed_snapshot(cold, c.filter);
    if (first < 0) return 1;
    std::vector<double> warm;
    for (int i = 0; i < options.repeat; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.interval));
      const double elapsed = timed_snapshot(cold, c.filter);
      if (elapsed < 0) return 1;
      warm.push_back(elapsed);
    }
    std::sort(warm.begin(), warm.end());
    if (auto stored = store_one_event(cold, ++serial); !stored) {
      std::fprintf(stderr, "snapshot_bench: %s\n", stored.error().full_text().c_str());
      return 1;
    }
    const double after = timed_snapshot(cold, c.filter);
    if (after < 0) return 1;
    std::printf("%-10s %10.1f %10.1f %10.1f %10.1f\n", c.name, first, warm[warm.size() / 2],
                warm.back(), after);
    if (options.interval > 0) {
      double sum = 0;
      for (const double elapsed : warm) sum += elapsed;
      std::printf("%-10s warm every %d ms: mean %.1f ms\n", c.name, options.interval,
                  sum / static_cast<double>(warm.size()));
    }
    if (decoded_resident == 0) {
      decoded_resident = vantle::bench::current_resident_mb();
      decoded_peak = vantle::bench::peak_resident_mb();
    }
  }
  if (!measure_refresh(path, std::min(options.repeat, 9), serial)) return 1;
  std::printf("peak resident  %.1f MB (%.1f MB up to the end of the first filter)\n",
              vantle::bench::peak_resident_mb(), decoded_peak);
  std::printf("resident with the tables decoded  %.1f MB\n", decoded_resident);
  std::printf("resident now   %.1f MB (no engine open)\n", vantle::bench::current_resident_mb());

  if (!work.empty()) {
    std::error_code error;
    fs::remove_all(work, error);
  }
  return 0;
}
