#include "tools/preview/preview_service.hpp"

#include "tools/common/request.hpp"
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

// A refused request document: an `invalid_input` UserError travels as one, any other error as
// its plain text.
void refuse(httplib::Response& response, int status, const Error& error) {
  if (const UserError* refused = error.user_error()) {
    return answer(response, status, Json{{"error", refused->to_json()}});
  }
  refuse(response, status, error.message());
}

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

void log_failure(const std::string& text) {
  std::cerr << "vantle-preview: Background indexing could not continue. " << text << '\n';
}

}  // namespace

PreviewService::PreviewService(PreviewOptions options)
    : options_(std::move(options)), workspaces_(options_.data_directory) {}

PreviewService::~PreviewService() {
  if (monitor_thread_.joinable()) {
    monitor_.shutdown = true;
    monitor_.wake.send();
    monitor_thread_.join();
  }
}

Status PreviewService::open() {
  Result<std::shared_ptr<SharedIndex>> live = workspaces_.index(false);
  if (!live) return std::move(live).error();
  live_ = std::move(live).value();
  Result<std::shared_ptr<SharedIndex>> demo = workspaces_.index(true);
  if (!demo) return std::move(demo).error();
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
  monitor_thread_ = std::thread([this] { monitor_loop(*live_, monitor_, log_failure); });
  server_.listen_after_bind();
  monitor_.shutdown = true;
  monitor_.wake.send();
  monitor_thread_.join();
}

void PreviewService::stop() {
  monitor_.shutdown = true;
  monitor_.wake.send();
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
  Result<Request> request = read_request(http.body);
  if (!request) return refuse(response, 400, request.error());

  Answer result = workspaces_.run(*request);
  if (!result.ok()) return answer(response, 422, Json{{"error", result.error->to_json()}});
  if (wakes_monitor(*request)) monitor_.wake.send();
  answer(response, 200, result.value);
}

void PreviewService::monitoring(const httplib::Request& http, httplib::Response& response) {
  Result<Json> body = parse_request_json(http.body);
  if (!body) return refuse(response, 400, body.error());
  if (!body->is_object()) return refuse(response, 400, "Expected a JSON object {\"paused\"}.");
  const auto paused = body->find("paused");
  if (paused != body->end() && !paused->is_null()) {
    if (!paused->is_boolean()) return refuse(response, 400, "`paused` must be a boolean.");
    monitor_.paused = paused->get<bool>();
    monitor_.wake.send();
  }
  health(response);
}

void PreviewService::health(httplib::Response& response) {
  answer(response, 200, Json{{"paused", monitor_.paused.load()}});
}

}  // namespace vantle::tools
