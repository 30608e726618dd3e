// vantle-dispatch: runs one engine request, or indexes the sources, on a data directory.
//
//   vantle-dispatch [--data-dir DIR] request '<Request JSON>'
//   vantle-dispatch [--data-dir DIR] index
//
// A request's JSON result is printed on standard output with exit status 0; a failed request
// prints its UserError document there with exit status 1. Wrong arguments exit with status 2.
#include "tools/common/data_dir.hpp"
#include "tools/common/indexing.hpp"
#include "tools/common/request.hpp"
#include "tools/common/workspaces.hpp"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::tools {
namespace {

constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "usage: vantle-dispatch [--data-dir DIR] request '<Request JSON>'\n"
    "       vantle-dispatch [--data-dir DIR] index\n";

struct Arguments {
  std::optional<std::string> data_dir;
  std::string mode;
  std::vector<std::string> operands;
};

Result<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--data-dir") {
      if (i + 1 >= argc) return Error::message("--data-dir needs a folder");
      arguments.data_dir = argv[++i];
    } else if (argument.starts_with("--data-dir=")) {
      arguments.data_dir = std::string(argument.substr(std::string_view("--data-dir=").size()));
    } else if (arguments.mode.empty() && argument.starts_with("-")) {
      return Error::message("unknown option " + std::string(argument));
    } else if (arguments.mode.empty()) {
      arguments.mode = argument;
    } else {
      arguments.operands.emplace_back(argument);
    }
  }
  if (arguments.mode == "request" && arguments.operands.size() == 1) return arguments;
  if (arguments.mode == "index" && arguments.operands.empty()) return arguments;
  return Error::message("expected `request '<Request JSON>'` or `index`");
}

void print_json(const Json& value) {
  std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

int usage_error(std::string_view why) {
  std::cerr << "vantle-dispatch: " << why << '\n' << kUsage;
  return kUsageError;
}

int failed(std::string_view operation, const Error& error) {
  print_json(UserError::from_error(operation, error).to_json());
  return kFailed;
}

int run_request(Workspaces& workspaces, const std::string& text) {
  Result<Request> request = read_request(text);
  if (!request) {
    if (const UserError* refused = request.error().user_error()) {
      print_json(refused->to_json());
      return kFailed;
    }
    return usage_error(request.error().message());
  }

  Answer answer = workspaces.run(*request);
  if (!answer.ok()) {
    print_json(answer.error->to_json());
    return kFailed;
  }
  print_json(answer.value);
  return kSucceeded;
}

void report_pass(std::uint64_t number, const PassReport& report) {
  std::cerr << "pass " << number << ":\n";
  for (const SourceProgress& source : report.sources) {
    std::cerr << "  " << progress_line(source) << '\n';
  }
}

int run_index(Workspaces& workspaces) {
  Result<std::shared_ptr<SharedIndex>> live = workspaces.index(false);
  if (!live) return failed(kOpenOperation, live.error());
  SharedIndex& index = **live;
  const PassRunner pass = [&index] {
    return index.with_index([](LocalIndex& local) -> Result<PassReport> {
      Result<Engine*> engine = local.engine();
      if (!engine) return std::move(engine).error();
      return index_pass(**engine);
    });
  };
  Result<std::uint64_t> passes = index_until_settled(pass, report_pass);
  if (!passes) return failed("index", passes.error());
  std::cerr << "Indexed " << workspaces.data_directory() << " in " << *passes
            << (*passes == 1 ? " pass.\n" : " passes.\n");
  return kSucceeded;
}

int run(int argc, char** argv) {
  Result<Arguments> arguments = parse_arguments(argc, argv);
  if (!arguments) return usage_error(arguments.error().message());

  std::string data_directory;
  if (arguments->data_dir) {
    data_directory = *arguments->data_dir;
  } else {
    Result<std::string> resolved = resolve_data_directory(DataEnvironment::current());
    if (!resolved) {
      std::cerr << "vantle-dispatch: " << resolved.error().full_text() << '\n';
      return kFailed;
    }
    data_directory = *resolved;
  }

  Workspaces workspaces(data_directory);
  if (arguments->mode == "index") return run_index(workspaces);
  return run_request(workspaces, arguments->operands.front());
}

}  // namespace
}  // namespace vantle::tools

int main(int argc, char** argv) { return vantle::tools::run(argc, argv); }
