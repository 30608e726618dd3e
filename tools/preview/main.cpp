// vantle-preview: serves the browser front-end and its API on 127.0.0.1.
//
//   vantle-preview [--data-dir DIR] [--port N] [--frontend DIR]
//
// The data directory is resolved as the application resolves it unless given. Port 0 picks a
// free port. SIGINT or SIGTERM stops the service.
#include "shell/data_dir.hpp"
#include "shell/heap.hpp"
#include "tools/preview/preview_service.hpp"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::tools {
namespace {

// The help text spells this number out twice, under `--port` and in the curl example, so a change
// here has to be made there too.
constexpr int kDefaultPort = 8765;

constexpr std::string_view kUsage =
    "usage: vantle-preview [--data-dir DIR] [--port N] [--frontend DIR]\n"
    "       vantle-preview --help\n";

constexpr std::string_view kHelp =
    "Serves the Vantle front-end and its API on 127.0.0.1, keeping the index of the data\n"
    "directory current in the background, as the desktop application does.\n"
    "\n"
    "Options:\n"
    "  --data-dir DIR   the data directory holding vantle.sqlite (default: $VANTLE_DATA_DIR,\n"
    "                   else $XDG_DATA_HOME/com.vantle.app, else ~/.local/share/com.vantle.app)\n"
    "  --port N         the port to listen on (default 8765; 0 picks a free one); a port in use\n"
    "                   is an error\n"
    "  --frontend DIR   the built front-end to serve (frontend/dist); without it the address\n"
    "                   shows a page that explains the API\n"
    "  -h, --help       print this help\n"
    "\n"
    "Routes (requests must be application/json, from no other origin):\n"
    "  POST /api/dispatch    one engine request {\"command\": NAME, \"args\": {...}, \"demo\": false}\n"
    "  POST /api/monitoring  {\"paused\": true|false} pauses or resumes the background indexing\n"
    "  GET  /api/health      {\"paused\": ...}\n"
    "\n"
    "Request commands: snapshot session compare export annotate project_save budget_save\n"
    "budget_remove settings_save source_save source_remove rescan reprice pricing_save\n"
    "pricing_refresh index_retry index_preserve\n"
    "\n"
    "Example:\n"
    "  curl -H 'Content-Type: application/json' -d '{\"command\": \"snapshot\", \"args\": {}}' \\\n"
    "       http://127.0.0.1:8765/api/dispatch\n";

// An option given twice keeps its last value, since the parser simply assigns again. An unset
// `frontend` means that none was asked for.
struct Arguments {
  bool help = false;
  std::optional<std::string> data_dir;
  std::optional<std::string> frontend;
  int port = kDefaultPort;
};

// Accepts a text only if all of it is a decimal number in range. `80x` fails because parsing stops
// at the `x`, an empty text and `+80` because no number starts there, and `-1` and `70000` because
// they parse but lie outside 0 to 65535.
std::optional<int> parse_port(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

Result<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "-h" || option == "--help") {
      arguments.help = true;
      return arguments;
    }
    // The name is checked before the value is looked for, so an unknown last argument is reported
    // as unknown and not as lacking a value.
    if (option != "--data-dir" && option != "--port" && option != "--frontend") {
      return Error::message("unknown argument " + std::string(option));
    }
    if (i + 1 >= argc) return Error::message(std::string(option) + " needs a value");
    const std::string value = argv[++i];
    if (option == "--data-dir") {
      arguments.data_dir = value;
    } else if (option == "--frontend") {
      arguments.frontend = value;
    } else if (std::optional<int> port = parse_port(value)) {
      arguments.port = *port;
    } else {
      // Reached for `--port` alone, after `parse_port` has turned the value down; the two folder
      // options accept any text.
      return Error::message("--port needs a number from 0 to 65535");
    }
  }
  return arguments;
}

int fail(std::string_view text) {
  std::cerr << "vantle-preview: " << text << '\n';
  return 1;
}

// Returns 2 for wrong arguments, 1 when the data directory, the indexes or the port cannot be had,
// and 0 after help or a stop by signal.
int run(int argc, char** argv) {
  shell::configure_heap();
  Result<Arguments> arguments = parse_arguments(argc, argv);
  if (!arguments) {
    std::cerr << "vantle-preview: " << arguments.error().message() << '\n' << kUsage;
    return 2;
  }
  if (arguments->help) {
    std::cout << kUsage << '\n' << kHelp;
    return 0;
  }
  std::string data_directory;
  if (arguments->data_dir) {
    data_directory = *arguments->data_dir;
  } else {
    Result<std::string> resolved =
        shell::resolve_data_directory(shell::DataEnvironment::current());
    if (!resolved) return fail(resolved.error().full_text());
    data_directory = *resolved;
  }

  // The stop signals are taken by sigwait below, never by a handler on another thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before the service is created: a new thread inherits the signal mask of the thread
  // that starts it. A thread started earlier would leave SIGINT unblocked, and its default action
  // would end the process without an orderly stop.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  PreviewService service(PreviewOptions{data_directory, arguments->frontend});
  // The indexes are opened before the port is bound, because the request handlers use the state
  // and commands that `open` sets up.
  if (Status opened = service.open(); !opened) return fail(opened.error().full_text());
  Result<int> port = service.bind(arguments->port);
  if (!port) return fail(port.error().full_text());

  // Prints the port that `bind` answered, which differs from the argument when that was 0.
  std::cout << "Vantle preview: http://" << kPreviewHost << ':' << *port << "/\n"
            << "Data directory: " << data_directory << '\n';
  // Meaningful only after `bind`, which looks for the front-end's index.html while it installs the
  // routes.
  if (!service.serves_frontend()) {
    std::cout << (arguments->frontend
                      ? "No built front-end in " + *arguments->frontend + " (no index.html)"
                      : std::string("No front-end folder given (--frontend DIR)"))
              << ": this address serves the engine's API only, and its page explains it.\n"
              << "  POST /api/dispatch  {\"command\": \"snapshot\", \"args\": {}}  runs one "
                 "request\n"
              << "  POST /api/monitoring  {\"paused\": true|false}  pauses or resumes indexing\n"
              << "  GET  /api/health  answers whether indexing is paused\n";
  }
  // The process now blocks until a signal. Without the flush, a reader on a pipe could wait for
  // the address until exit.
  std::cout.flush();

  // `launch::async` is needed to give `serve` a thread of its own. A deferred call would not start
  // while this thread sits in `sigwait`, and `wait_for` below would never report it ready.
  std::future<void> served = std::async(std::launch::async, [&service] { service.serve(); });
  int received = 0;
  // Which of the two signals came is not looked at, as both lead to the same stop.
  sigwait(&signals, &received);
  do {
    // Repeated every 50 ms, since a signal may arrive before the server has begun to listen, when
    // a single stop would have no effect.
    service.stop();
  } while (served.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
  return 0;
}

}  // namespace
}  // namespace vantle::tools

int main(int argc, char** argv) { return vantle::tools::run(argc, argv); }
