#include "tools/preview/preview_service.hpp"

#include "shell/data_dir.hpp"
#include "shell/monitor.hpp"
#include "shell/status_events.hpp"
#include "tools/preview/request_checks.hpp"

#include <filesystem>
#include <iostream>
#include <utility>

namespace vantle::tools {
namespace {

constexpr const char* kJsonType = "application/json";

std::string dump(const Json& value) {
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

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

Result<Json> parse_body(const std::string& body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& error) {
    return Error::json(std::string("The request body is not valid JSON: ") + error.what());
  }
}

// A command's reply as an HTTP answer: the result, {"error": UserError}, or the plain text of a
// refused argument.
void answer_reply(httplib::Response& response, const shell::CommandReply& reply) {
  if (reply.refusal) return refuse(response, 400, *reply.refusal);
  if (reply.error) return answer(response, 422, Json{{"error", reply.error->to_json()}});
  answer(response, 200, reply.value);
}

}  // namespace

Status PreviewWindows::emit(std::string_view event, const std::string& payload) {
  std::lock_guard lock(mutex_);
  if (event == shell::kIndexUpdated) last_failure_.clear();
  if (event != shell::kIndexError) return {};
  const Json error = Json::parse(payload, nullptr, false);
  const std::string text = error.is_object() ? error.value("diagnostics", "") : payload;
  if (text == last_failure_) return {};
  last_failure_ = text;
  std::cerr << "vantle-preview: Background indexing could not continue. " << text << '\n';
  return {};
}

PreviewService::PreviewService(PreviewOptions options) : options_(std::move(options)) {}

PreviewService::~PreviewService() { stop_monitor(); }

void PreviewService::stop_monitor() {
  if (!state_) return;
  state_->shutdown->store(true);
  state_->wake_monitor();
  if (monitor_thread_.joinable()) monitor_thread_.join();
}

Status PreviewService::open() {
  Result<shell::Startup> startup = shell::open_desktop(options_.data_directory);
  if (!startup) return std::move(startup).error();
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
  install_routes();
  const std::string host(kPreviewHost);
  if (port == 0) {
    port_ = server_.bind_to_any_port(host);
  } else if (server_.bind_to_port(host, port)) {
    port_ = port;
  } else {
    port_ = -1;
  }
  if (port_ < 0) {
    return Error::io("Could not listen on " + host + ":" + std::to_string(port));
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
    std::cerr << "vantle-preview: " << monitor.error().full_text() << '\n';
  }
  server_.listen_after_bind();
  stop_monitor();
}

void PreviewService::stop() {
  if (state_) {
    state_->shutdown->store(true);
    state_->wake_monitor();
  }
  server_.stop();
}

void PreviewService::install_routes() {
  server_.set_payload_max_length(kMaxRequestBytes);
  server_.set_pre_routing_handler([this](const httplib::Request& request,
                                         httplib::Response& response) {
    const std::optional<Refusal> refusal =
        refuse_request(request.method, header(request, "Host"), header(request, "Origin"),
                       header(request, "Content-Type"), port_);
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    refuse(response, refusal->status, refusal->reason);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.Post("/api/dispatch", [this](const httplib::Request& request,
                                       httplib::Response& response) {
    dispatch(request, response);
  });
  server_.Post("/api/monitoring", [this](const httplib::Request& request,
                                         httplib::Response& response) {
    monitoring(request, response);
  });
  server_.Get("/api/health", [this](const httplib::Request&, httplib::Response& response) {
    health(response);
  });

  if (options_.frontend_directory) {
    std::error_code error;
    serves_frontend_ = std::filesystem::is_directory(*options_.frontend_directory, error) &&
                       server_.set_mount_point("/", *options_.frontend_directory);
  }
}

void PreviewService::dispatch(const httplib::Request& http, httplib::Response& response) {
  Result<Json> body = parse_body(http.body);
  if (!body) return refuse(response, 400, body.error().message());
  answer_reply(response, *commands_->call("dispatch", Json{{"request", std::move(*body)}}));
}

void PreviewService::monitoring(const httplib::Request& http, httplib::Response& response) {
  Result<Json> body = parse_body(http.body);
  if (!body) return refuse(response, 400, body.error().message());
  if (!body->is_object()) return refuse(response, 400, "Expected a JSON object {\"paused\"}.");
  answer_reply(response, *commands_->call("monitoring", *body));
}

void PreviewService::health(httplib::Response& response) {
  answer(response, 200, Json{{"paused", state_->paused.load()}});
}

}  // namespace vantle::tools
