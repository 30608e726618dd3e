/*
 * Routes a command by name to a handler that checks its arguments at once and then either answers
 * directly or queues the work on the pool. Malformed arguments come back as refusals, while work
 * that fails comes back as an error. A reply can therefore arrive before `invoke` returns or later
 * from a queued task, and the callback has to cope with both. Queued tasks hold parsed values, not
 * references to the caller's arguments.
 */
#include "shell/commands.hpp"

#include "shell/desktop_settings.hpp"
#include "shell/request.hpp"
#include "shell/status_events.hpp"

#include <exception>
#include <future>
#include <utility>

namespace vantle::shell {
namespace {

constexpr std::string_view kNativeUnavailable = "This action needs the desktop application.";

CommandReply refusal(std::string text) { return CommandReply::refused(std::move(text)); }

// The argument `name` of the invocation, or none when it is absent.
const Json* argument(const Json& arguments, const char* name) { return model::member(arguments, name); }

Result<const Json*> required(std::string_view command, const Json& arguments, const char* name) {
  const Json* value = argument(arguments, name);
  if (value == nullptr) {
    return Error::message("missing required argument `" + std::string(name) + "` of command `" +
                          std::string(command) + "`");
  }
  return value;
}

Result<std::string> text_argument(std::string_view command, const Json& arguments,
                                  const char* name) {
  Result<const Json*> value = required(command, arguments, name);
  if (!value) return std::move(value).error();
  if (!(*value)->is_string()) {
    return Error::message(argument_error(command, name, "expected a string"));
  }
  return (*value)->get<std::string>();
}

// Absent and null both give an empty optional, which stays distinct from an explicit false.
Result<std::optional<bool>> optional_flag_argument(std::string_view command,
                                                   const Json& arguments, const char* name) {
  const Json* value = argument(arguments, name);
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) {
    return Error::message(argument_error(command, name, "expected a boolean or null"));
  }
  return std::optional<bool>(value->get<bool>());
}

}  // namespace

CommandSurface::CommandSurface(std::shared_ptr<DesktopState> state, CommandPlatform platform)
    : state_(std::move(state)), platform_(platform) {}

// True means the command was recognised, not that it succeeded or finished. For an unknown name
// the reply is never called.
bool CommandSurface::invoke(std::string_view command, const Json& arguments, Reply reply) {
  if (command == "monitoring") {
    reply(monitoring(arguments));
  } else if (command == "dispatch") {
    dispatch(arguments, std::move(reply));
  } else if (command == "desktop_settings") {
    desktop_settings(arguments, std::move(reply));
  } else if (command == "select_source") {
    select_source(arguments, std::move(reply));
  } else if (command == "restore_index" || command == "reveal_path" ||
             command == "save_export" || command == "compact") {
    native_command(command, arguments, std::move(reply));
  } else {
    return false;
  }
  return true;
}

std::optional<CommandReply> CommandSurface::call(std::string_view command,
                                                 const Json& arguments) {
  // A promise cannot be copied, so it is shared to let the reply callback be copied.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> future = promise->get_future();
  // An unknown command returns before the wait below, because no reply would ever fulfil the
  // promise.
  if (!invoke(command, arguments, [promise](CommandReply reply) {
        promise->set_value(std::move(reply));
      })) {
    return std::nullopt;
  }
  try {
    return future.get();
  } catch (const std::future_error& dropped) {
    return CommandReply::from(Answer::failure(worker_failed_error(dropped.what())));
  }
}

void CommandSurface::run_task(std::function<CommandReply()> body,
                              std::function<UserError(const std::string&)> crashed,
                              Reply reply) {
  // The callables are moved into the task because it may run after the caller has returned.
  pool_.submit([body = std::move(body), crashed = std::move(crashed),
                reply = std::move(reply)] {
    std::optional<CommandReply> answer;
    try {
      // Exceptions are caught around the body only. The reply is sent outside the block, so a
      // throwing callback is not mistaken for failed work and answered twice.
      answer = body();
    } catch (const std::exception& failure) {
      answer = CommandReply::from(Answer::failure(crashed(failure.what())));
    } catch (...) {
      answer = CommandReply::from(Answer::failure(crashed("unknown failure")));
    }
    reply(std::move(*answer));
  });
}

void CommandSurface::dispatch(const Json& arguments, Reply reply) {
  Result<const Json*> value = required("dispatch", arguments, "request");
  if (!value) return reply(refusal(value.error().message()));
  Result<Request> request = parse_request(**value);
  if (!request) return reply(refusal(request.error().message()));

  // The task takes its own share of the state and does not use `this`, so the state stays alive
  // for as long as the task needs it.
  std::shared_ptr<DesktopState> state = state_;
  run_task(
      [state, request = std::move(request).value()] {
        Answer answer = run_request(state->index(request.demo), *state->pricing_updater, request);
        // The monitor reads what a successful change did; the wake-up precedes the reply.
        if (answer.ok() && wakes_monitor(request)) state->wake_monitor();
        return CommandReply::from(std::move(answer));
      },
      worker_failed_error, std::move(reply));
}

void CommandSurface::desktop_settings(const Json& arguments, Reply reply) {
  Result<const Json*> value = required("desktop_settings", arguments, "settings");
  if (!value) return reply(refusal(value.error().message()));
  Result<DesktopSettings> settings = parse_desktop_settings(**value);
  if (!settings) return reply(refusal(settings.error().message()));

  // Unlike the `dispatch` task, this one reaches the platform and the serial through `this`, so
  // the surface has to outlive it.
  run_task(
      [this, settings = *settings] {
        // The `shell::` prefix is needed because the member function of the same name hides the
        // free one.
        return CommandReply::from(
            shell::desktop_settings(*state_, platform_.login_item, settings, settings_serial_));
      },
      [](const std::string& failure) { return UserError::native("desktop_settings", failure); },
      std::move(reply));
}

void CommandSurface::select_source(const Json& arguments, Reply reply) {
  Result<const Json*> value = required("select_source", arguments, "directory");
  if (!value) return reply(refusal(value.error().message()));
  if (!(*value)->is_boolean()) {
    return reply(refusal(argument_error("select_source", "directory", "expected a boolean")));
  }
  // The argument is still checked first, so a malformed call is refused, while a well-formed one
  // gets this error, without using the pool.
  reply(CommandReply::from(Answer::failure(
      UserError::native("select_source", "Use the native dialog in this build."))));
}

void CommandSurface::native_command(std::string_view command, const Json& arguments,
                                    Reply reply) {
  // Each stays empty unless its command needs it. The task dereferences them under the same
  // command names that filled them here, so the two sets of branches have to agree.
  std::optional<std::string> path;
  std::optional<std::pair<std::string, std::string>> export_file;
  if (command == "reveal_path") {
    Result<std::string> text = text_argument(command, arguments, "path");
    if (!text) return reply(refusal(text.error().message()));
    path = *text;
  } else if (command == "save_export") {
    // Content is checked before the file name, so a call that lacks both is refused over the
    // content.
    Result<std::string> content = text_argument(command, arguments, "content");
    if (!content) return reply(refusal(content.error().message()));
    Result<std::string> filename = text_argument(command, arguments, "filename");
    if (!filename) return reply(refusal(filename.error().message()));
    export_file.emplace(std::move(content).value(), std::move(filename).value());
  }

  // The view may point to text that is gone by the time the task runs, so the name is copied.
  const std::string name(command);
  run_task(
      [native = platform_.native, name, path, export_file] {
        // Checked inside the task, after the arguments: a bad path is refused even when there is
        // no native side, and a good one gets an error naming the command.
        if (native == nullptr) {
          return CommandReply::from(
              Answer::failure(UserError::native(name, std::string(kNativeUnavailable))));
        }
        if (name == "restore_index") return CommandReply::from(native->restore_index());
        if (name == "reveal_path") return CommandReply::from(native->reveal_path(*path));
        if (name == "save_export") {
          return CommandReply::from(native->save_export(export_file->first, export_file->second));
        }
        // Whatever is left is taken to be `compact`, which holds because `invoke` sends only four
        // names here. Another native command needs its own branch above, or it would run this one.
        return CommandReply::from(native->compact());
      },
      [name](const std::string& failure) { return UserError::native(name, failure); },
      std::move(reply));
}

// Runs on the calling thread, without the pool. The optional is passed on whole, so the callee can
// tell a call that leaves out `paused` from one that sets it to false.
CommandReply CommandSurface::monitoring(const Json& arguments) {
  Result<std::optional<bool>> paused = optional_flag_argument("monitoring", arguments, "paused");
  if (!paused) return refusal(paused.error().message());
  return CommandReply::success(
      shell::monitoring(*state_, platform_.windows, platform_.clock, *paused));
}

}  // namespace vantle::shell
