// The session inspector and the export on a generated index:
//   detail_export_bench [--events 100k|1M|N] [--seed N] [--index PATH] [--large N] [--repeat N]
//                       [--period 7|30|90|all]
// Builds the index with one long session of --large events (or reuses the one at --index), then
// prints the latency of the detail of that session and of a JSON and a CSV export of every
// session of the period, cold (first call on a freshly opened engine) and warm (median of repeated calls), with
// the bytes each answer carries.
#include "bench/event_index.hpp"
#include "bench/history.hpp"
#include "bench/options.hpp"
#include "core/reports/reports.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vantle::Engine;
using vantle::Json;
using vantle::Result;

int usage() {
  std::fprintf(stderr,
               "usage: detail_export_bench [--events N[k|M]] [--seed N] [--index PATH] "
               "[--large N] [--repeat N] [--period 7|30|90|all]\n");
  return 2;
}

struct Options {
  std::uint64_t events = 100'000;
  std::uint64_t seed = 1;
  std::uint64_t large = 20'000;
  std::string index;
  int repeat = 5;
  std::string period = "30";  // of the exports
};

bool read_options(int argc, char** argv, Options& options) {
  using namespace vantle::bench;
  return accept_options("detail_export_bench", argc, argv,
                        {count_option("--events", options.events),
                         count_option("--large", options.large),
                         number_option("--seed", options.seed),
                         text_option("--index", options.index),
                         text_option("--period", options.period),
                         number_option("--repeat", options.repeat, 1, 1'000'000)});
}

// The bytes a request's answer carries: the export's content, or the dumped document.
std::size_t answer_bytes(const Json& answer) {
  const auto content = answer.find("content");
  if (content != answer.end() && content->is_string()) return content->get_ref<const std::string&>().size();
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace).size();
}

struct Measured {
  double cold = 0;
  double warm = 0;
  std::size_t bytes = 0;
  std::string failure;
};

Measured measure(const std::string& path, int repeat,
                 const std::function<Result<Json>(Engine&)>& request) {
  Measured measured;
  auto engine = Engine::isolated(path);
  if (!engine) {
    measured.failure = engine.error().full_text();
    return measured;
  }
  std::vector<double> warm;
  for (int i = 0; i <= repeat; ++i) {
    const auto started = std::chrono::steady_clock::now();
    Result<Json> answer = request(*engine);
    const double elapsed = vantle::bench::millis_since(started);
    if (!answer) {
      measured.failure = answer.error().full_text();
      return measured;
    }
    if (i == 0) {
      measured.cold = elapsed;
      measured.bytes = answer_bytes(*answer);
    } else {
      warm.push_back(elapsed);
    }
  }
  std::sort(warm.begin(), warm.end());
  measured.warm = warm.empty() ? 0 : warm[warm.size() / 2];
  return measured;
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
  build.large_session = std::min(options.large, options.events);
  std::string folder;
  if (auto error = vantle::bench::prepare_event_index(build, "vantle-detail", folder)) {
    std::fprintf(stderr, "detail_export_bench: %s\n", error->c_str());
    return 1;
  }
  const fs::path work = folder;
  const std::string path = build.path;

  std::string session;
  {
    auto engine = Engine::isolated(path);
    if (!engine) {
      std::fprintf(stderr, "detail_export_bench: %s\n", engine.error().full_text().c_str());
      return 1;
    }
    session = vantle::bench::largest_session(*engine);
  }

  struct Request {
    const char* name;
    std::function<Result<Json>(Engine&)> run;
  };
  // An export of every session of the period ("all" for the whole index, which passes the
  // export size limit from about 70k events).
  const Json all{{"period", options.period}};
  const std::vector<Request> requests = {
      {"detail",
       [&](Engine& e) {
         return vantle::reports::detail(e, session, vantle::Filter{}, Json::object());
       }},
      {"export json",
       [&](Engine& e) {
         return vantle::reports::export_report(e, Json{{"format", "json"}, {"filter", all}});
       }},
      {"export csv",
       [&](Engine& e) {
         return vantle::reports::export_report(e, Json{{"format", "csv"}, {"filter", all}});
       }},
  };

  std::printf("session        %s\n", session.c_str());
  std::printf("%-12s %10s %10s %14s\n", "request", "cold ms", "warm med", "bytes");
  for (const Request& request : requests) {
    const Measured measured = measure(path, options.repeat, request.run);
    if (!measured.failure.empty()) {
      std::printf("%-12s failed: %s\n", request.name, measured.failure.c_str());
      continue;
    }
    std::printf("%-12s %10.1f %10.1f %14zu\n", request.name, measured.cold, measured.warm,
                measured.bytes);
  }
  std::printf("peak resident  %.1f MB\n", vantle::bench::peak_resident_mb());

  if (!work.empty()) {
    std::error_code error;
    fs::remove_all(work, error);
  }
  return 0;
}
