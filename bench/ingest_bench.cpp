// Cold indexing of a generated history into a fresh index:
//   ingest_bench [--size 1G] [--seed N] [--history DIR] [--workdir DIR] [--reading-threads N]
//                [--keep]
// Generates the history (unless --history names one made by generate_history), points the
// default sources at it, opens a new index and runs indexing passes back to back, as
// `vantle-dispatch index` does, until a pass leaves no work. Prints wall time, throughput, the
// CPU time of the thread that runs the passes and peak resident memory.
#include "bench/history.hpp"
#include "bench/options.hpp"
#include "core/store/engine.hpp"
#include "core/ingest/ingest.hpp"
#include "shell/indexing.hpp"

#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using vantle::Engine;

int usage() {
  std::fprintf(stderr,
               "usage: ingest_bench [--size BYTES[K|M|G]] [--seed N] [--history DIR] "
               "[--workdir DIR] [--reading-threads N] [--keep]\n");
  return 2;
}

struct Options {
  std::uint64_t bytes = 64ULL << 20;
  std::uint64_t seed = 1;
  fs::path history;
  fs::path workdir = fs::temp_directory_path();
  bool keep = false;
  std::size_t reading_threads = vantle::ingest::default_reading_threads();
};

bool read_options(int argc, char** argv, Options& options) {
  using namespace vantle::bench;
  return accept_options("ingest_bench", argc, argv,
                        {size_option("--size", options.bytes),
                         number_option("--seed", options.seed),
                         path_option("--history", options.history),
                         path_option("--workdir", options.workdir),
                         number_option("--reading-threads", options.reading_threads),
                         switch_option("--keep", options.keep)});
}

// Bytes and files of the ".jsonl" files below `root`.
void measure_tree(const fs::path& root, std::uint64_t& bytes, std::uint64_t& files) {
  bytes = 0;
  files = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".jsonl") {
      bytes += it->file_size();
      ++files;
    }
  }
}

std::int64_t count_rows(Engine& engine, const char* table) {
  auto statement = engine.db().prepare(std::string("SELECT COUNT(*) FROM ") + table);
  if (!statement || !statement->step()) return -1;
  return statement->int64(0);
}

// Bytes this process handed to write calls so far ("wchar" of /proc/self/io); 0 when unknown.
std::uint64_t bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// CPU time of the calling thread so far, in user and kernel mode.
struct ThreadTimes {
  double user = 0;
  double system = 0;
};

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

ThreadTimes thread_times() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return {seconds_of(usage.ru_utime), seconds_of(usage.ru_stime)};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!read_options(argc, argv, options)) return usage();

  std::string pattern = (options.workdir / "vantle-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  fs::path history = options.history;
  if (history.empty()) {
    history = work / "history";
    vantle::bench::HistoryOptions generate;
    generate.root = history;
    generate.bytes = options.bytes;
    generate.seed = options.seed;
    // Ends today, so the default retention keeps every event.
    generate.end_day = vantle::bench::today();
    vantle::bench::HistoryStats stats;
    const auto started = std::chrono::steady_clock::now();
    if (auto error = vantle::bench::generate_history(generate, stats)) {
      std::fprintf(stderr, "ingest_bench: %s\n", error->c_str());
      return 1;
    }
    std::printf("generated      %.1f MB in %llu files, %llu usage lines (%.1f s)\n",
                static_cast<double>(stats.bytes) / 1e6,
                static_cast<unsigned long long>(stats.files),
                static_cast<unsigned long long>(stats.usage_lines), seconds_since(started));
  }
  std::uint64_t bytes = 0, files = 0;
  measure_tree(history, bytes, files);

  // The first open discovers these roots as the index's sources.
  ::setenv("HOME", (work / "home").c_str(), 1);
  ::setenv("CLAUDE_CONFIG_DIR", (history / "claude").c_str(), 1);
  ::setenv("CODEX_HOME", (history / "codex").c_str(), 1);

  const std::uint64_t written_before = bytes_written();
  const auto started = std::chrono::steady_clock::now();
  const ThreadTimes times_before = thread_times();
  auto engine = Engine::open((work / "index.sqlite").string());
  if (!engine) {
    std::fprintf(stderr, "ingest_bench: %s\n", engine.error().full_text().c_str());
    return 1;
  }
  // The loop of `vantle-dispatch index`: passes back to back until one leaves no work.
  vantle::ingest::PassLimits limits;
  limits.reading_threads = options.reading_threads;
  const vantle::shell::PassRunner pass = [&engine, &limits] {
    return vantle::shell::index_pass(*engine, limits);
  };
  auto passes = vantle::shell::index_until_settled(pass, [](std::uint64_t, const auto&) {});
  if (!passes) {
    std::fprintf(stderr, "ingest_bench: %s\n", passes.error().full_text().c_str());
    return 1;
  }
  const double seconds = seconds_since(started);
  const ThreadTimes times_after = thread_times();
  const double pass_user = times_after.user - times_before.user;
  const double pass_system = times_after.system - times_before.system;

  const std::int64_t events = count_rows(*engine, "events");
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("history        %.1f MB in %llu files\n", static_cast<double>(bytes) / 1e6,
              static_cast<unsigned long long>(files));
  std::printf("indexed        %lld events, %lld sessions in %llu passes\n",
              static_cast<long long>(events), static_cast<long long>(count_rows(*engine, "sessions")),
              static_cast<unsigned long long>(*passes));
  std::printf("wall time      %.2f s\n", seconds);
  std::printf("throughput     %.1f MB/s, %.0f events/s\n",
              static_cast<double>(bytes) / 1e6 / seconds, static_cast<double>(events) / seconds);
  std::printf("pass thread    %.2f s user, %.2f s system (%.0f %% of the wall time)\n",
              pass_user, pass_system, 100.0 * (pass_user + pass_system) / seconds);
  std::printf("written        %.1f MB (index, log and checkpoints)\n",
              static_cast<double>(bytes_written() - written_before) / 1e6);
  std::printf("peak resident  %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);

  if (options.keep) {
    std::printf("kept           %s\n", work.c_str());
  } else {
    std::error_code error;
    fs::remove_all(work, error);
  }
  return 0;
}
