// The preview service: the browser front-end's transport to the real engine on one data
// directory. It hosts the shell's command surface and its monitor, headless: the browser polls,
// so no events are delivered. It listens on 127.0.0.1 only.
//
//   POST /api/dispatch    a Request; answers the engine's result, or {"error": UserError}
//   POST /api/monitoring  {"paused": boolean or null}; answers {"paused"}
//   GET  /api/health      answers {"paused"}
//   GET  anything else    the built front-end's files, when their folder holds index.html;
//                         otherwise GET / answers a page that explains the API
#pragma once

#include "core/base/error.hpp"
#include "shell/commands.hpp"
#include "shell/desktop_state.hpp"
#include "shell/platform/headless.hpp"
#include "shell/platform/inotify_watcher.hpp"
#include "shell/platform/linux_platform.hpp"

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vantle::tools {

inline constexpr std::string_view kPreviewHost = "127.0.0.1";
// The largest request body accepted.
inline constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;
// The longest a connection may take to send its request and be answered before its reading
// side is cut off; a client that trickles its request cannot hold a worker for longer.
inline constexpr std::chrono::milliseconds kRequestTimeLimit{5000};

struct PreviewOptions {
  std::string data_directory;
  // The built front-end; nothing but the API is served when it is absent or missing.
  std::optional<std::string> frontend_directory;
};

// The preview has no windows: events go nowhere, except that a failed background pass is
// logged, once until the failure changes or a pass succeeds.
class PreviewWindows final : public shell::platform::Windows {
 public:
  Status emit(std::string_view event, const std::string& payload) override;

 private:
  std::mutex mutex_;
  std::string last_failure_;
};

class PreviewService {
 public:
  explicit PreviewService(PreviewOptions options);
  ~PreviewService();

  PreviewService(const PreviewService&) = delete;
  PreviewService& operator=(const PreviewService&) = delete;

  // Opens the live and the demo index; the demo index failing to build is the error.
  Status open();
  // Binds 127.0.0.1 on `port`, or on a free port when `port` is 0; answers the port. A port that
  // another program listens on is refused, never shared.
  Result<int> bind(int port);
  // Whether the front-end's files are served.
  bool serves_frontend() const { return serves_frontend_; }
  // Starts the monitor thread and answers requests until `stop`. Blocks.
  void serve();
  // Ends `serve` and the monitor. It has no effect on a server that has not started listening
  // yet, so a caller that may race with `serve` repeats it until `serve` has returned.
  void stop();

  shell::DesktopState& desktop_state() { return *state_; }

 private:
  void install_routes();
  void dispatch(const httplib::Request& request, httplib::Response& response);
  void monitoring(const httplib::Request& request, httplib::Response& response);
  void health(httplib::Response& response);
  void stop_monitor();
  void serve_static(const httplib::Request& request, httplib::Response& response);

  const PreviewOptions options_;
  PreviewWindows windows_;
  shell::platform::NoTray tray_;
  shell::platform::NoNotifier notifier_;
  shell::platform::NoLoginItem login_item_;
  shell::platform::SystemClock clock_;
  shell::platform::InotifyWatcherFactory watchers_;
  std::shared_ptr<shell::DesktopState> state_;
  std::unique_ptr<shell::CommandSurface> commands_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  bool serves_frontend_ = false;
  std::filesystem::path frontend_folder_;  // canonical, when the front-end is served
  std::thread monitor_thread_;
};

}  // namespace vantle::tools
