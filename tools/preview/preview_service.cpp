/*
 * Answers the front-end's HTTP requests from a shell state that a monitor thread keeps up to date.
 * `open` creates that state and the command surface, `bind` installs the routes and takes the
 * port, and `serve` runs the monitor and the server until `stop`; they must be called in this
 * order. Each request passes one check of its method and headers before it is routed. API bodies
 * are then parsed and handed to the command surface, whose reply becomes a status and a JSON body,
 * while other GET paths lead to files or the built-in page.
 */
#include "tools/preview/preview_service.hpp"

#include "shell/data_dir.hpp"
#include "shell/request.hpp"
#include "shell/monitor.hpp"
#include "shell/status_events.hpp"
#include "tools/preview/request_checks.hpp"

#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vantle::tools {
namespace {

using shell::parse_request_json;

// Shared by `answer` and `answer_reply`, so that errors and results carry the same type.
constexpr const char* kJsonType = "application/json";
// Connections answered at once; beyond this they wait for a worker.
constexpr std::size_t kMaxWorkers = 64;
constexpr std::chrono::seconds kReadTimeout{2};
// An open connection occupies its worker even between requests, so this bounds how long an idle
// one holds it.
constexpr time_t kKeepAliveSeconds = 2;

// The page at "/" while there is no built front-end.
constexpr const char* kApiPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Vantle preview</title></head>
<body>
<h1>Vantle preview</h1>
<p>This address serves the Vantle engine's API on this computer. There is no built front-end
to show yet: build it into the folder given with <code>--frontend</code> and reload this page.</p>
<ul>
<li><code>POST /api/dispatch</code> with <code>{"command": "snapshot", "args": {}}</code> runs one
engine request (<code>Content-Type: application/json</code>).</li>
<li><code>POST /api/monitoring</code> with <code>{"paused": true}</code> pauses background
indexing; <code>false</code> resumes it.</li>
<li><code>GET /api/health</code> answers whether indexing is paused.</li>
</ul>
</body></html>
)html";

// Runs every connection on a worker of its own, starting workers as connections come, up to
// kMaxWorkers; only beyond that do connections wait for a worker. A few clients that hold their
// connections open (a browser's idle connections, a client that sends its request slowly) thus
// never keep the service from answering the others.
class ConnectionWorkers : public httplib::TaskQueue {
 public:
  ConnectionWorkers() = default;
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;
  // Destroying a thread that is still joinable would terminate the process, so the workers are
  // joined first.
  ~ConnectionWorkers() override { shutdown(); }

  void enqueue(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      // Compares waiting workers with queued tasks, not with zero. With one idle worker and one
      // task already queued but not yet picked up, a second task makes it 1 < 2 and starts another
      // worker; testing for an idle worker alone would leave that task waiting behind the first.
      if (idle_ < tasks_.size() && workers_.size() < kMaxWorkers) {
        workers_.emplace_back([this] { work(); });
      }
    }
    wake_.notify_one();
  }

  // Queued tasks are still run before the workers end. The `joinable` test lets this be called
  // again, as the destructor does after an earlier shutdown.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      // The predicate is checked before sleeping, so a worker started for a task finds it even if
      // the notification came before it got here.
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // stopping, nothing left
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released while the task runs; holding it would let one connection at a time be
      // served and would block `enqueue`.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  // Counts the workers inside the wait, including one that has been notified but has not resumed
  // yet. Guarded by `mutex_`, like the queue and `stopping_`.
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

std::unique_ptr<httplib::Server> make_server() {
  auto server = std::make_unique<httplib::Server>();
  // The server takes ownership of the queue it gets from this factory, hence the plain `new`.
  server->new_task_queue = [] { return new ConnectionWorkers(); };
  // Each read of a request's header lines and body waits at most this long for the client.
  server->set_read_timeout(kReadTimeout);
  server->set_keep_alive_timeout(kKeepAliveSeconds);
  // Only SO_REUSEADDR, so that a port left in TIME_WAIT may be bound again; the library's
  // default, SO_REUSEPORT, would let a second service listen on the same port.
  server->set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  return server;
}

const char* content_type_of(const std::filesystem::path& file) {
  static const std::map<std::string, const char*> kTypes = {
      {".html", "text/html"},                 {".js", "text/javascript"},
      {".mjs", "text/javascript"},            {".css", "text/css"},
      {".json", "application/json"},          {".map", "application/json"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".ico", "image/x-icon"},               {".woff2", "font/woff2"},
      {".txt", "text/plain"},                 {".wasm", "application/wasm"},
  };
  // Looks at the last extension, dot included and case kept: `app.js.map` is served as JSON, while
  // `A.PNG` falls back to the generic binary type.
  const auto found = kTypes.find(file.extension().string());
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

std::string dump(const Json& value) {
  // Compact output; invalid UTF-8 in a string is replaced instead of throwing in the middle of an
  // answer.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void answer(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(dump(body), kJsonType);
}

// An error that is not a UserError travels as a plain text, as the shell's argument errors do.
void refuse(httplib::Response& response, int status, std::string_view reason) {
  answer(response, status, Json{{"error", std::string(reason)}});
}

// A refused request document: an `invalid_input` UserError travels as one, any other error as
// its plain text.
void refuse(httplib::Response& response, int status, const Error& error) {
  if (const UserError* refused = error.user_error()) {
    return answer(response, status, Json{{"error", refused->to_json()}});
  }
  refuse(response, status, error.message());
}

// Keeps a header that is absent apart from one that is present but empty, which `get_header_value`
// alone would both give as an empty text.
std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

// A command's reply as an HTTP answer: the result, {"error": UserError}, or the plain text of a
// refused argument.
void answer_reply(httplib::Response& response, const shell::CommandReply& reply) {
  // A refused argument is 400 and a command that ran into an error is 422, so a client can tell
  // them apart by status.
  if (reply.refusal) return refuse(response, 400, *reply.refusal);
  if (reply.error) return answer(response, 422, Json{{"error", reply.error->to_json()}});
  response.status = 200;
  // `reply.json` is already serialized. Passing it through `answer` would encode it a second time,
  // as a JSON string.
  response.set_content(reply.json, kJsonType);
}

}  // namespace

// Logs a failure when its text differs from the last one logged. Failures A, A, B print A and B;
// after an update event clears the memory, B would print again. The mutex guards `last_failure_`
// against events from different threads.
Status PreviewWindows::emit(std::string_view event, const std::string& payload) {
  std::lock_guard lock(mutex_);
  if (event == shell::kIndexUpdated) last_failure_.clear();
  if (event != shell::kIndexError) return {};
  const Json error = Json::parse(payload, nullptr, false);
  // Parsing is told not to throw, so a malformed payload yields a value that is not an object and
  // is logged as it stands.
  const std::string text = error.is_object() ? error.value("diagnostics", "") : payload;
  if (text == last_failure_) return {};
  last_failure_ = text;
  std::cerr << "vantle-preview: Background indexing could not continue. " << text << '\n';
  return {};
}

PreviewService::PreviewService(PreviewOptions options)
    : options_(std::move(options)), server_(make_server()) {}

// The monitor thread must have ended before the members are destroyed, as it was started with the
// windows, clock and watchers of this object.
PreviewService::~PreviewService() { stop_monitor(); }

// Does nothing before `open` has set the state. The flag is set before the wake-up, so that the
// woken monitor finds it. `serve` and the destructor both come here, and the `joinable` test makes
// the second call harmless.
void PreviewService::stop_monitor() {
  if (!state_) return;
  state_->shutdown->store(true);
  state_->wake_monitor();
  if (monitor_thread_.joinable()) monitor_thread_.join();
}

Status PreviewService::open() {
  Result<shell::Startup> startup = shell::open_desktop(options_.data_directory);
  if (!startup) return std::move(startup).error();
  // An index in recovery is reported but does not stop the start: the state and commands are set
  // up all the same.
  if (startup->recovery) {
    std::cerr << "vantle-preview: " << shell::kRecoveryTitle << "\n"
              << shell::recovery_message(*startup->recovery) << '\n';
  }
  state_ = std::move(startup->state);
  commands_ = std::make_unique<shell::CommandSurface>(
      state_, shell::CommandPlatform{windows_, clock_, login_item_});
  return {};
}

Result<int> PreviewService::bind(int port) {
  // Routes are installed before the port is taken, so no connection can meet a server without
  // them. It also settles `serves_frontend` for the caller.
  install_routes();
  const std::string host(kPreviewHost);
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else if (server_->bind_to_port(host, port)) {
    port_ = port;
  } else {
    port_ = -1;
  }
  // Both ways of binding meet here: `bind_to_any_port` answers -1 on failure, and the branch for a
  // fixed port sets the same value.
  if (port_ < 0) {
    return Error::io("Could not listen on " + host + ":" + std::to_string(port) +
                     ": the port is in use by another program or not available. Stop that "
                     "program, or choose another port with --port (0 takes a free one).");
  }
  return port_;
}

void PreviewService::serve() {
  Result<std::thread> monitor = shell::start_monitor(
      state_, shell::MonitorPlatform{windows_, tray_, notifier_, clock_, &watchers_},
      shell::alert_history_file(options_.data_directory));
  if (monitor) {
    monitor_thread_ = std::move(monitor).value();
  } else {
    // A monitor that cannot start is logged and no more; requests are still answered, without
    // background indexing.
    std::cerr << "vantle-preview: " << monitor.error().full_text() << '\n';
  }
  server_->listen_after_bind();
  // Reached once the server has stopped listening. `stop` merely signals the monitor, and the join
  // happens here, on the thread that runs `serve`.
  stop_monitor();
}

void PreviewService::stop() {
  if (state_) {
    state_->shutdown->store(true);
    state_->wake_monitor();
  }
  server_->stop();
}

void PreviewService::install_routes() {
  server_->set_payload_max_length(kMaxRequestBytes);
  // Runs before any route is matched, so the API and the static files share one check. `port_` is
  // read on each request, which matters because `bind` sets it after this handler is installed.
  server_->set_pre_routing_handler([this](const httplib::Request& request,
                                         httplib::Response& response) {
    const std::optional<Refusal> refusal =
        refuse_request(request.method, header(request, "Host"), header(request, "Origin"),
                       header(request, "Content-Type"), port_);
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    refuse(response, refusal->status, refusal->reason);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->Post("/api/dispatch", [this](const httplib::Request& request,
                                       httplib::Response& response) {
    dispatch(request, response);
  });
  server_->Post("/api/monitoring", [this](const httplib::Request& request,
                                         httplib::Response& response) {
    monitoring(request, response);
  });
  server_->Get("/api/health", [this](const httplib::Request&, httplib::Response& response) {
    health(response);
  });

  if (options_.frontend_directory) {
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::canonical(*options_.frontend_directory, error);
    // `canonical` reports a missing folder through `error` and leaves `folder` empty. Testing
    // `error` first keeps an index.html in the working directory from being taken for the
    // front-end's.
    serves_frontend_ = !error && std::filesystem::is_regular_file(folder / "index.html", error);
    if (serves_frontend_) frontend_folder_ = folder;
  }
  // The server tries patterns in the order of registration, so this catch-all has to follow
  // `/api/health`, or it would take that path too.
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    serve_static(request, response);
  });
}

// The path check comes first and covers both modes. Without a front-end, `/` gets the built-in
// page and other paths 404. With one, `static_file` maps the path to a file, and a path it gives
// no file for ends in the same 404 as a file that cannot be opened.
void PreviewService::serve_static(const httplib::Request& request, httplib::Response& response) {
  if (!is_clean_static_path(request.path)) {
    response.status = 400;
    return response.set_content("The path holds a control character.", "text/plain");
  }
  if (!serves_frontend_) {
    if (request.path != "/") {
      response.status = 404;
      return;
    }
    return response.set_content(kApiPage, "text/html");
  }
  const std::optional<std::filesystem::path> file = static_file(frontend_folder_, request.path);
  std::ifstream input;
  if (file) input.open(*file, std::ios::binary);
  if (!file || !input.is_open()) {
    response.status = 404;
    return;
  }
  // The whole file is read into memory for each request, in binary mode so that images and fonts
  // keep their bytes.
  std::string content{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
  response.set_content(std::move(content), content_type_of(*file));
}

void PreviewService::dispatch(const httplib::Request& http, httplib::Response& response) {
  Result<Json> body = parse_request_json(http.body);
  if (!body) return refuse(response, 400, body.error());
  // The body is nested under `request`, the argument name of the command: `{"command":
  // "snapshot"}` is passed on as `{"request": {"command": "snapshot"}}`.
  answer_reply(response, *commands_->call("dispatch", Json{{"request", std::move(*body)}}));
}

void PreviewService::monitoring(const httplib::Request& http, httplib::Response& response) {
  Result<Json> body = parse_request_json(http.body);
  if (!body) return refuse(response, 400, body.error());
  // Here the body itself serves as the argument object, so valid JSON such as `[]` or `5` is
  // turned away before the call.
  if (!body->is_object()) return refuse(response, 400, "Expected a JSON object {\"paused\"}.");
  answer_reply(response, *commands_->call("monitoring", *body));
}

void PreviewService::health(httplib::Response& response) {
  // Reads the flag directly from the state, without the command surface, so `open` must have
  // succeeded before.
  answer(response, 200, Json{{"paused", state_->paused.load()}});
}

}  // namespace vantle::tools
