// The eight commands of the front-end: which names the shell answers, how their arguments are
// read, where they run and what they answer. `monitoring` answers at once; the others run on a
// worker of the command pool and reply when done.
#pragma once

#include "core/base/model.hpp"
#include "shell/desktop_state.hpp"
#include "shell/dispatch.hpp"
#include "shell/platform/platform.hpp"
#include "shell/task_pool.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::shell {

// A command's answer: its result written as compact JSON text, its UserError, or the plain text
// of an argument that is missing or of the wrong type (the framework's argument error, which
// never reaches the work).
struct CommandReply {
  std::string json;  // empty unless `ok`
  std::optional<UserError> error;
  std::optional<std::string> refusal;

  bool ok() const { return !error && !refusal; }
  static CommandReply from(Answer answer) {
    return CommandReply{std::move(answer.json), std::move(answer.error), std::nullopt};
  }
  static CommandReply success(const Json& value) { return from(Answer::success(value)); }
  static CommandReply refused(std::string text) {
    return CommandReply{std::string(), std::nullopt, std::move(text)};
  }
};

// The commands whose bodies need windows, panels or the file manager. A host that has none
// leaves them out, and they then fail as unavailable.
class NativeCommands {
 public:
  virtual ~NativeCommands() = default;
  virtual Answer restore_index() = 0;
  virtual Answer reveal_path(const std::string& path) = 0;
  virtual Answer save_export(const std::string& content, const std::string& filename) = 0;
  virtual Answer compact() = 0;
};

struct CommandPlatform {
  platform::Windows& windows;
  platform::Clock& clock;
  platform::LoginItem& login_item;
  NativeCommands* native = nullptr;
};

class CommandSurface {
 public:
  using Reply = std::function<void(CommandReply)>;

  CommandSurface(std::shared_ptr<DesktopState> state, CommandPlatform platform);

  CommandSurface(const CommandSurface&) = delete;
  CommandSurface& operator=(const CommandSurface&) = delete;

  // Hands one invocation to its command; `arguments` is the invocation's JSON object. Answers
  // false, without calling `reply`, for a name that is not one of the eight.
  bool invoke(std::string_view command, const Json& arguments, Reply reply);

  // `invoke`, waiting for the reply. None for a name that is not one of the eight.
  std::optional<CommandReply> call(std::string_view command, const Json& arguments);

 private:
  void dispatch(const Json& arguments, Reply reply);
  void desktop_settings(const Json& arguments, Reply reply);
  void select_source(const Json& arguments, Reply reply);
  void native_command(std::string_view command, const Json& arguments, Reply reply);
  CommandReply monitoring(const Json& arguments);
  // Runs `body` on a worker; a body that throws replies with `crashed` of the failure's text.
  void run_task(std::function<CommandReply()> body,
                std::function<UserError(const std::string&)> crashed, Reply reply);

  std::shared_ptr<DesktopState> state_;
  CommandPlatform platform_;
  std::mutex settings_serial_;
  // Last, so that it is destroyed first: running tasks end before the rest goes.
  TaskPool pool_;
};

}  // namespace vantle::shell
