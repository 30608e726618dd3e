// The bodies of the commands that need the desktop: saving an export where the user chooses,
// revealing a known file in the file manager, restoring the index from a chosen backup, and
// opening the compact monitor. The panels, the file manager and the window come from the
// platform; the guards, the writing and the locking are here.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"
#include "shell/commands.hpp"
#include "shell/desktop_state.hpp"
#include "shell/platform/platform.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::shell {

// Exports larger than this many bytes are refused before any panel is shown.
inline constexpr std::size_t kExportLimit = 64u * 1024u * 1024u;
inline constexpr std::string_view kDefaultExportName = "vantle.json";

// The name the save panel proposes: the last component of `filename` when it is usable UTF-8
// without control characters, else "vantle.json".
std::string proposed_export_name(std::string_view filename);

// Refuses a destination whose folder is the index directory or lies inside it. The folder of an
// index path with no parent folder is "." (the working directory).
Status guard_index_directory(const std::string& index_path, const std::string& destination);

// Refuses a destination that is, or lies inside, one of `source_paths` (compared canonically
// where possible), and one whose extension is "jsonl". Writes nothing.
Status ensure_export_destination(const std::string& destination,
                                 const std::vector<std::string>& source_paths);

// Writes `bytes` to a new temporary file beside `destination`, syncs it and renames it over the
// destination. On failure the destination is untouched and the temporary file removed.
Status atomic_export(const std::string& destination, std::string_view bytes);

// The canonical `requested` path when it is, or lies inside a folder that is, one of the
// snapshot's `sources` or `projects` paths; else the refusal text.
Result<std::string> allowed_reveal(const std::string& requested, const Json& snapshot);

// Whether `path` is `base` or lies inside it, comparing whole components.
bool within(const std::filesystem::path& path, const std::filesystem::path& base);

class DesktopCommands final : public NativeCommands {
 public:
  // `open_compact` brings the compact monitor forward or makes it; it answers an error text.
  DesktopCommands(std::shared_ptr<DesktopState> state, platform::Panels& panels,
                  platform::Revealer& revealer, std::function<Status()> open_compact);

  Answer restore_index() override;
  Answer reveal_path(const std::string& path) override;
  Answer save_export(const std::string& content, const std::string& filename) override;
  Answer compact() override;

 private:
  std::shared_ptr<DesktopState> state_;
  platform::Panels& panels_;
  platform::Revealer& revealer_;
  std::function<Status()> open_compact_;
};

}  // namespace vantle::shell
