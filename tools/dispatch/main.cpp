// vantle-dispatch: runs one engine request, or indexes the sources, on a data directory.
//
//   vantle-dispatch [--data-dir DIR] request '<Request JSON>'
//   vantle-dispatch [--data-dir DIR] index
//
// A request's JSON result is printed on standard output with exit status 0; a failed request
// prints its UserError document there with exit status 1. Wrong arguments exit with status 2.
#include "shell/data_dir.hpp"
#include "shell/dispatch.hpp"
#include "shell/indexing.hpp"
#include "shell/request.hpp"
#include "shell/shared_index.hpp"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::tools {
namespace {

using namespace shell;

constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "usage: vantle-dispatch [--data-dir DIR] request '<Request JSON>'\n"
    "       vantle-dispatch [--data-dir DIR] index\n"
    "       vantle-dispatch --help\n";

constexpr std::string_view kHelp =
    "Runs one request of the Vantle engine, or indexes the log sources, on a data directory.\n"
    "\n"
    "Modes:\n"
    "  request '<Request JSON>'  run one request; its JSON result is printed with exit status 0,\n"
    "                            a failure prints its error document with exit status 1\n"
    "  index                     run indexing passes until every source is read; progress on\n"
    "                            standard error\n"
    "\n"
    "Options:\n"
    "  --data-dir DIR  the data directory holding vantle.sqlite (default: $VANTLE_DATA_DIR, else\n"
    "                  $XDG_DATA_HOME/com.vantle.app, else ~/.local/share/com.vantle.app)\n"
    "  -h, --help      print this help\n"
    "\n"
    "A request is an object {\"command\": NAME, \"args\": {...}, \"demo\": false}; \"args\" and\n"
    "\"demo\" may be left out (\"demo\": true answers from the generated demo index). Commands:\n"
    "  snapshot session compare export annotate project_save budget_save budget_remove\n"
    "  settings_save source_save source_remove rescan reprice pricing_save pricing_refresh\n"
    "  index_retry index_preserve\n"
    "\n"
    "Examples:\n"
    "  vantle-dispatch request '{\"command\": \"snapshot\", \"args\": {\"filter\": {\"period\": \"7\"}}}'\n"
    "  vantle-dispatch request '{\"command\": \"snapshot\", \"demo\": true}'\n"
    "  vantle-dispatch --data-dir /tmp/vantle index\n"
    "\n"
    "Wrong arguments exit with status 2.\n";

// `mode` stays empty until the first argument that is not an option. What follows it goes to
// `operands`, apart from the help and data directory options. An unset `data_dir` tells `run` to
// work the folder out from the environment.
struct Arguments {
  bool help = false;
  std::optional<std::string> data_dir;
  std::string mode;
  std::vector<std::string> operands;
};

// Walks the arguments once and checks the number of operands at the end. The data directory option
// is tested before the mode, so it may stand on either side of it: `index --data-dir /tmp/v` and
// `--data-dir /tmp/v index` give the same result.
Result<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      // Help wins over whatever follows it, so `--help bogus` is accepted, while an unknown option
      // in front of it has already ended the loop with an error.
      arguments.help = true;
      return arguments;
    }
    if (argument == "--data-dir") {
      if (i + 1 >= argc) return Error::message("--data-dir needs a folder");
      // The next argument is taken whatever it looks like: `--data-dir index` makes `index` the
      // folder and then fails for want of a mode.
      arguments.data_dir = argv[++i];
    } else if (argument.starts_with("--data-dir=")) {
      arguments.data_dir = std::string(argument.substr(std::string_view("--data-dir=").size()));
    } else if (arguments.mode.empty() && argument.starts_with("-")) {
      // A leading dash is refused only while the mode is still open. After it, such a word becomes
      // an operand and is counted below.
      return Error::message("unknown option " + std::string(argument));
    } else if (arguments.mode.empty()) {
      arguments.mode = argument;
    } else {
      arguments.operands.emplace_back(argument);
    }
  }
  // `run` relies on this check: a `request` that gets through has exactly one operand, so
  // `operands.front()` exists there.
  if (arguments.mode == "request" && arguments.operands.size() == 1) return arguments;
  if (arguments.mode == "index" && arguments.operands.empty()) return arguments;
  return Error::message("expected `request '<Request JSON>'` or `index`");
}

void print_json(const Json& value) {
  // An indent of -1 keeps the document on one line. The `replace` handler turns invalid UTF-8 into
  // the replacement character, where the default handler would throw.
  std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

int usage_error(std::string_view why) {
  // Written to standard error, so that standard output stays free for JSON results.
  std::cerr << "vantle-dispatch: " << why << '\n' << kUsage;
  return kUsageError;
}

int failed(std::string_view operation, const Error& error) {
  print_json(UserError::from_error(operation, error).to_json());
  return kFailed;
}

// The live index "vantle.sqlite" in the data directory (made with mode 0700 first; an index that
// cannot be opened is held in its recovery state), or the demo index.
Result<std::unique_ptr<SharedIndex>> open_index(const std::string& data_directory, bool demo) {
  // This branch returns before the data directory is touched, so a demo request neither creates
  // the folder nor opens the index in it.
  if (demo) {
    Result<LocalIndex> opened = LocalIndex::demo();
    if (!opened) return std::move(opened).error();
    return std::make_unique<SharedIndex>(std::move(opened).value());
  }
  if (Status created = create_data_directory(data_directory); !created) {
    return std::move(created).error();
  }
  // What `open` gives goes into the shared index without a check here, so this function succeeds
  // even for an index in recovery. `run_index` asks `engine()` and passes its error on.
  return std::make_unique<SharedIndex>(LocalIndex::open(index_file(data_directory)));
}

int run_request(const std::string& data_directory, const std::string& text) {
  // The text is read before the index is opened, so a refused request leaves the data directory
  // untouched.
  Result<Request> request = read_request(text);
  if (!request) {
    // A refusal that carries a UserError counts as a failed request, with JSON and status 1. Any
    // other error is treated as a wrong argument, with the usage text and status 2.
    if (const UserError* refused = request.error().user_error()) {
      print_json(refused->to_json());
      return kFailed;
    }
    return usage_error(request.error().message());
  }

  Result<std::unique_ptr<SharedIndex>> index = open_index(data_directory, request->demo);
  if (!index) return failed("open_index", index.error());
  PricingUpdater updater;
  // Not a recursion: the overload with three arguments runs the request on the opened index.
  Answer answer = run_request(**index, updater, *request);
  if (!answer.ok()) {
    print_json(answer.error->to_json());
    return kFailed;
  }
  std::cout << answer.json << '\n';
  return kSucceeded;
}

void report_pass(std::uint64_t number, const PassReport& report) {
  std::cerr << "pass " << number << ":\n";
  for (const SourceProgress& source : report.sources) {
    std::cerr << "  " << progress_line(source) << '\n';
  }
}

int run_index(const std::string& data_directory) {
  Result<std::unique_ptr<SharedIndex>> live = open_index(data_directory, false);
  if (!live) return failed("open_index", live.error());
  SharedIndex& index = **live;
  // Fetches the engine anew for each pass, so an index without a usable engine surfaces as the
  // error of the first pass. The reference it captures stays valid because `live` owns the index
  // until this function returns.
  const PassRunner pass = [&index] {
    return *index.with_index([](LocalIndex& local) -> Result<PassReport> {
      Result<Engine*> engine = local.engine();
      if (!engine) return std::move(engine).error();
      return index_pass(**engine);
    });
  };
  Result<std::uint64_t> passes = index_until_settled(pass, report_pass);
  if (!passes) return failed("index", passes.error());
  std::cerr << "Indexed " << data_directory << " in " << *passes
            << (*passes == 1 ? " pass.\n" : " passes.\n");
  return kSucceeded;
}

int run(int argc, char** argv) {
  Result<Arguments> arguments = parse_arguments(argc, argv);
  if (!arguments) return usage_error(arguments.error().message());
  // Answered before the data directory is resolved, so help works even where the environment names
  // no usable folder.
  if (arguments->help) {
    std::cout << kUsage << '\n' << kHelp;
    return kSucceeded;
  }

  std::string data_directory;
  if (arguments->data_dir) {
    data_directory = *arguments->data_dir;
  } else {
    Result<std::string> resolved = resolve_data_directory(DataEnvironment::current());
    if (!resolved) {
      // No request has been read at this point, so the failure is plain text on standard error
      // instead of a UserError document.
      std::cerr << "vantle-dispatch: " << resolved.error().full_text() << '\n';
      return kFailed;
    }
    data_directory = *resolved;
  }

  if (arguments->mode == "index") return run_index(data_directory);
  return run_request(data_directory, arguments->operands.front());
}

}  // namespace
}  // namespace vantle::tools

int main(int argc, char** argv) { return vantle::tools::run(argc, argv); }
