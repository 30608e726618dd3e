// Delay from a usage line appended to a watched log to the first snapshot that shows it:
//   append_latency [--size 20M] [--samples 20] [--gap-ms 3500] [--seed N] [--workdir DIR]
//                  [--preview PATH] [--keep]
// Generates a history, points the default sources at it and starts vantle-preview on a free
// loopback port with a data directory of its own. Once the service has indexed everything, each
// sample waits a random gap (so appends land anywhere in the monitor's cycle), appends one new
// Claude Code response with a usage of its own to a session log, and asks for the snapshot
// every 10 ms, as the front-end asks for it, until today's tokens hold the new ones.
#include "bench/history.hpp"
#include "bench/options.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The child's environment is whatever this points at when posix_spawn runs, which is how the
// setenv calls in run() reach the service.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{10};
// A line that has not shown after this long is a failure, not a figure.
constexpr std::chrono::seconds kSampleLimit{60};
// Checked only between two snapshots, so a request already under way may carry the wait past the
// fifteen minutes.
constexpr std::chrono::seconds kSettleLimit{900};

int usage() {
  std::fprintf(stderr,
               "usage: append_latency [--size BYTES[K|M|G]] [--samples N] [--gap-ms N] "
               "[--seed N] [--workdir DIR] [--preview PATH] [--keep]\n");
  return 2;
}

struct Options {
  // 20 shifted left by 20 bits is 20,971,520 bytes, the 20M of the usage text.
  std::uint64_t bytes = 20ULL << 20;
  int samples = 20;
  // The upper end of the gap, not its length: run() draws each wait uniformly from 0 to this
  // value, both included.
  int gap_ms = 3'500;
  std::uint64_t seed = 1;
  fs::path workdir = fs::temp_directory_path();
  fs::path preview = VANTLE_PREVIEW_TOOL;
  bool keep = false;
};

// The lower bound of 1 on --samples matters later: percentile() needs at least one value, and
// run() divides the polls by the number of samples.
bool read_options(int argc, char** argv, Options& options) {
  using namespace vantle::bench;
  return accept_options("append_latency", argc, argv,
                        {size_option("--size", options.bytes),
                         number_option("--samples", options.samples, 1, 1'000'000),
                         number_option("--gap-ms", options.gap_ms, 0, 3'600'000),
                         number_option("--seed", options.seed),
                         path_option("--workdir", options.workdir),
                         path_option("--preview", options.preview),
                         switch_option("--keep", options.keep)});
}

// A floating-point duration keeps the fraction of a millisecond that a cast to whole milliseconds
// would cut off.
double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The preview service as a child process; stopped with SIGTERM when this goes away.
class PreviewProcess {
 public:
  PreviewProcess() = default;
  // Not copyable, because two objects with the same pid would both signal and wait for one child.
  PreviewProcess(const PreviewProcess&) = delete;
  PreviewProcess& operator=(const PreviewProcess&) = delete;
  // Covers each early return of run() once the child exists. Since stop() waits for the child to
  // end, the service is gone before main() removes the work folder.
  ~PreviewProcess() { stop(); }

  // Starts `program` on a free port over `data_directory`; answers the port, or none.
  std::optional<int> start(const fs::path& program, const fs::path& data_directory) {
    int out[2];
    // With O_CLOEXEC neither pipe end survives into the child by itself; the copy that the dup2
    // action puts on descriptor 1 does, as dup2 leaves that flag off.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> texts = {program.string(), "--data-dir", data_directory.string(),
                                      "--port", "0"};
    // posix_spawn wants mutable char pointers ended by a null. They point into `texts`, which must
    // stay alive and unchanged until the call returns.
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent closes its write end next, before it reads. Otherwise a child that exits without
    // printing a line would leave read_port() waiting for ever, because the pipe would still have
    // a writer.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns an error number and does not report through errno. The pid is
    // unspecified after a failure, so it is reset to keep stop() from signalling it.
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return std::nullopt;
    }
    // If the line cannot be read as a port the answer is none while pid_ stays set, so the
    // destructor still stops the child.
    return read_port(out[0]);
  }

  void stop() {
    // Makes a second call harmless and guards kill(), for which 0 and -1 mean a whole process
    // group and every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  // Reads the service's first line, "Vantle preview: http://127.0.0.1:PORT/".
  static std::optional<int> read_port(int descriptor) {
    std::string line;
    // Read byte by byte so that the loop stops at the first newline; end of file or a read error
    // ends it too, and the checks below then judge what has arrived.
    char byte = 0;
    while (::read(descriptor, &byte, 1) == 1 && byte != '\n') line += byte;
    ::close(descriptor);
    const std::string::size_type colon = line.rfind(':');
    if (line.rfind("Vantle preview: ", 0) != 0 || colon == std::string::npos) return std::nullopt;
    const int port = std::atoi(line.c_str() + colon + 1);
    // atoi answers 0 when no digits follow the colon, which is refused here along with negative
    // numbers.
    if (port <= 0) return std::nullopt;
    return port;
  }

  pid_t pid_ = -1;
};

// The front-end's snapshot request, with the empty stored filter.
std::optional<Json> snapshot(httplib::Client& client) {
  const httplib::Result result =
      client.Post("/api/dispatch", R"({"command":"snapshot","args":{"filter":{}},"demo":false})",
                  "application/json");
  // An empty result means that the exchange itself failed, so it has to be tested before the
  // status is read.
  if (!result || result->status != 200) return std::nullopt;
  try {
    return Json::parse(result->body);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// A missing "today" or "total" counts as 0, which a poll takes for tokens that have not shown yet
// and not for an error.
std::uint64_t today_tokens(const Json& document) {
  const Json today = document.value("today", Json::object());
  return today.value("total", std::uint64_t{0});
}

// Whether every source has been read to its end as far as the snapshot tells.
bool sources_settled(const Json& document) {
  // An empty list passes this loop; wait_until_indexed() tests for that case itself.
  for (const Json& source : document.at("sources")) {
    const std::string status = source.value("status", "");
    if (status == "indexing" || status == "pending") return false;
    // The message can be absent or null, hence the type test before the text is read. The prefix
    // has to match the wording of the service, or a source still being read in steps would pass as
    // settled.
    const Json message = source.value("message", Json());
    if (message.is_string() && message.get<std::string>().starts_with("Indexing in bounded")) {
      return false;
    }
  }
  return true;
}

// Waits until the sources are settled and two snapshots a second apart agree on the totals.
std::optional<Json> wait_until_indexed(httplib::Client& client) {
  const Clock::time_point deadline = Clock::now() + kSettleLimit;
  // Empty on the first pass, so at least two snapshots are always taken.
  std::optional<Json> previous;
  while (Clock::now() < deadline) {
    std::optional<Json> current = snapshot(client);
    if (!current) return std::nullopt;
    // With event totals of 4,000, 5,200 and 5,200 in three successive snapshots, the third is
    // returned, provided its sources are settled.
    if (sources_settled(*current) && previous && (*previous)["totals"] == (*current)["totals"] &&
        !(*current)["sources"].empty()) {
      return current;
    }
    // Has to come after the comparison, since it moves `current` away.
    previous = std::move(current);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return std::nullopt;
}

// A finished response line of a session log, used as the model of the appended ones.
struct Template {
  // Also the file that measure() appends to, so new lines land in the session they were modelled
  // on.
  fs::path file;
  Json line;
};

// Lines that failed to parse arrive as discarded values, which are not objects and drop out at the
// first test.
bool is_final_response(const Json& line) {
  if (!line.is_object() || line.value("type", "") != "assistant") return false;
  const auto message = line.find("message");
  return message != line.end() && message->is_object() &&
         message->value("stop_reason", Json()).is_string() && message->contains("usage");
}

std::optional<Template> find_template(const fs::path& claude_root) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(claude_root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".jsonl") {
      files.push_back(entry.path());
    }
  }
  // Directory iteration has no fixed order; sorting makes the same history always give the same
  // template file.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file);
    std::string text;
    std::optional<Json> last;
    while (std::getline(in, text)) {
      // With exceptions switched off, a malformed line gives a discarded value and the scan goes
      // on.
      Json line = Json::parse(text, nullptr, false);
      // Overwritten on each match, so the last finished response of the file wins.
      if (is_final_response(line)) last = std::move(line);
    }
    if (last) return Template{file, std::move(*last)};
  }
  return std::nullopt;
}

std::string utc_now_text() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part below one second: 1,700,000,000,123 ms leaves 123.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
      1000;
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis));
  return text;
}

// A new response in the template's session: new ids, the current time, and `output` tokens on
// top of `input` uncached ones.
std::string response_line(const Json& model, int number, std::uint64_t input,
                          std::uint64_t output) {
  // Starts from a full copy, so the fields not replaced below keep the values of the model.
  Json line = model;
  // The number separates the lines of one run, the process id those of different runs.
  const std::string tag = "latency" + std::to_string(::getpid()) + "x" + std::to_string(number);
  line["parentUuid"] = model.value("uuid", Json());
  // Adding the number to a twelve-digit base keeps the last group at twelve digits: 7 gives
  // 100000000007.
  line["uuid"] = "00000000-0000-4000-8000-" + std::to_string(100000000000 + number);
  line["timestamp"] = utc_now_text();
  line["requestId"] = "req_011C" + tag;
  Json& message = line["message"];
  message["id"] = "msg_01" + tag;
  // Replaces the whole object, so no cache counts of the model remain and the line adds exactly
  // input plus output, the sum measure() waits for.
  message["usage"] = Json{{"input_tokens", input},
                          {"output_tokens", output},
                          {"cache_creation_input_tokens", 0},
                          {"cache_read_input_tokens", 0},
                          {"service_tier", "standard"}};
  // Compact output keeps the record on one line, and invalid UTF-8 is replaced where dump() would
  // otherwise throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool append(const fs::path& file, const std::string& line) {
  // Without O_CREAT a log that has gone is an error and not a new file; O_APPEND writes at the
  // current end.
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (descriptor < 0) return false;
  // A short write counts as a failure and is not resumed.
  const bool written = ::write(descriptor, line.data(), line.size()) ==
                       static_cast<ssize_t>(line.size());
  ::close(descriptor);
  return written;
}

struct Sample {
  double delay_ms = 0;
  int polls = 0;
};

// Appends one response and polls until today's tokens reach `expected`.
std::optional<Sample> measure(httplib::Client& client, const Template& model, int number,
                              std::uint64_t& tokens) {
  // Sample 3 brings 100 + 1,003 = 1,103 tokens, so a total of 50,000 has to reach 51,103.
  const std::uint64_t input = 100, output = 1'000 + static_cast<std::uint64_t>(number);
  if (!append(model.file, response_line(model.line, number, input, output))) return std::nullopt;
  // The clock starts once the write has returned, so the delay leaves out the cost of writing but
  // includes the request that finally shows the line.
  const Clock::time_point appended = Clock::now();
  const std::uint64_t expected = tokens + input + output;
  Sample sample;
  while (Clock::now() - appended < kSampleLimit) {
    std::optional<Json> document = snapshot(client);
    if (!document) return std::nullopt;
    ++sample.polls;
    if (const std::uint64_t now = today_tokens(*document); now >= expected) {
      sample.delay_ms = milliseconds(Clock::now() - appended);
      // The next sample builds on the total actually seen, which may be above the expected one.
      tokens = now;
      return sample;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::nullopt;
}

// The median time of a snapshot request while nothing changes: the least each poll costs.
constexpr int kRestSnapshots = 5;

// Interpolates linearly between neighbours: for 10, 20, 30, 40 and 0.9 the position is 2.7, giving
// 30 + 10 * 0.7 = 37. The values must not be empty, or size() - 1 wraps around. The copy is
// sorted, not the caller's vector.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const double position = fraction * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(position);
  // At a fraction of 1.0 `low` is already the last index, and the limit keeps `high` inside the
  // vector.
  const std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (position - static_cast<double>(low));
}

std::optional<double> snapshot_at_rest(httplib::Client& client) {
  std::vector<double> times;
  for (int i = 0; i < kRestSnapshots; ++i) {
    const Clock::time_point asked = Clock::now();
    if (!snapshot(client)) return std::nullopt;
    times.push_back(milliseconds(Clock::now() - asked));
  }
  return percentile(times, 0.5);
}

int fail(const char* what) {
  std::fprintf(stderr, "append_latency: %s\n", what);
  return 1;
}

int run(const Options& options, const fs::path& work) {
  const fs::path history = work / "history";
  vantle::bench::HistoryOptions generate;
  generate.root = history;
  generate.bytes = options.bytes;
  generate.seed = options.seed;
  generate.end_day = vantle::bench::today();
  vantle::bench::HistoryStats stats;
  if (auto error = vantle::bench::generate_history(generate, stats)) return fail(error->c_str());
  std::printf("history        %.1f MB in %llu files, %llu usage lines\n",
              static_cast<double>(stats.bytes) / 1e6,
              static_cast<unsigned long long>(stats.files),
              static_cast<unsigned long long>(stats.usage_lines));
  std::optional<Template> model = find_template(history / "claude");
  if (!model) return fail("the history holds no finished Claude Code response");

  ::setenv("HOME", (work / "home").c_str(), 1);
  ::setenv("CLAUDE_CONFIG_DIR", (history / "claude").c_str(), 1);
  ::setenv("CODEX_HOME", (history / "codex").c_str(), 1);
  ::unsetenv("VANTLE_DATA_DIR");

  const Clock::time_point started = Clock::now();
  // Declared before the client and therefore destroyed after it: the connection is closed first,
  // then the service is stopped.
  PreviewProcess preview;
  const std::optional<int> port = preview.start(options.preview, work / "data");
  if (!port) return fail("vantle-preview did not start");
  httplib::Client client("127.0.0.1", *port);
  // Polls share one connection where the server allows it, so the delay does not include a new
  // connect each time.
  client.set_keep_alive(true);
  client.set_read_timeout(std::chrono::seconds(60));
  std::optional<Json> indexed = wait_until_indexed(client);
  if (!indexed) return fail("the service did not finish indexing the history");
  std::printf("indexed        %llu events in about %.1f s\n",
              static_cast<unsigned long long>((*indexed)["totals"].value("events", 0ULL)),
              milliseconds(Clock::now() - started) / 1e3);

  const std::optional<double> at_rest = snapshot_at_rest(client);
  if (!at_rest) return fail("a snapshot request failed");
  std::printf("snapshot       %.0f ms at rest (median of %d)\n", *at_rest, kRestSnapshots);

  std::uint64_t tokens = today_tokens(*indexed);
  // Seeded from the options, so a repeated run waits the same gaps.
  std::mt19937_64 random(options.seed);
  std::uniform_int_distribution<int> gap(0, options.gap_ms);
  std::vector<double> delays;
  int polls = 0;
  for (int number = 0; number < options.samples; ++number) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
    std::optional<Sample> sample = measure(client, *model, number, tokens);
    if (!sample) return fail("an appended line did not show in the snapshot");
    delays.push_back(sample->delay_ms);
    polls += sample->polls;
  }
  std::printf("appended       %d lines to %s\n", options.samples,
              model->file.lexically_relative(history).c_str());
  std::printf("delay          min %.0f ms, median %.0f ms, p90 %.0f ms, max %.0f ms\n",
              percentile(delays, 0.0), percentile(delays, 0.5), percentile(delays, 0.9),
              percentile(delays, 1.0));
  std::printf("snapshots      %.1f per sample\n",
              static_cast<double>(polls) / static_cast<double>(options.samples));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!read_options(argc, argv, options)) return usage();
  // mkdtemp overwrites the X characters in place, so it needs a writable string and `pattern` then
  // holds the real path.
  std::string pattern = (options.workdir / "vantle-latency-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  const int status = run(options, work);
  if (options.keep) {
    std::printf("kept           %s\n", work.c_str());
  } else {
    std::error_code error;
    // The error_code overload does not throw, so a failed clean-up leaves the status of the run as
    // it was.
    fs::remove_all(work, error);
  }
  return status;
}
