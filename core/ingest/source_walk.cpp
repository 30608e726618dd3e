#include "core/ingest/source_walk.hpp"

#include "core/ingest/sources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace vantle::ingest {
namespace {

enum class Kind { folder, file, other, unreadable };

struct Entry {
  std::string name;
  unsigned char type;  // d_type
  std::optional<FileSignature> signature;  // of a regular file named as a log file
};

// One folder being walked: its entries, read in full when it was opened.
struct Frame {
  std::string path;      // with a trailing "/"
  std::string relative;  // with a trailing "/", empty for the root
  std::vector<Entry> entries;
  std::size_t next = 0;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Lists a folder's entries without "." and "..", at most `limit` of them. False when the folder
// cannot be opened or read.
bool list_folder(const std::string& path, std::uint64_t limit, std::vector<Entry>& entries) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return false;
  while (entries.size() < limit) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) return errno == 0;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::optional<FileSignature> signature;
    // Asked here, relative to the open folder, it costs a small part of a `stat` of the path.
    struct stat status {};
    if (entry->d_type == DT_REG && sources::has_jsonl_extension(name) &&
        ::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      signature = FileSignature::from(status);
    }
    entries.push_back(Entry{std::string(name), entry->d_type, signature});
  }
  return true;
}

Kind kind_of(const std::string& path, unsigned char type) {
  switch (type) {
    case DT_DIR: return Kind::folder;
    case DT_REG: return Kind::file;
    case DT_UNKNOWN: break;
    default: return Kind::other;
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return Kind::unreadable;
  if (S_ISDIR(status.st_mode)) return Kind::folder;
  if (S_ISREG(status.st_mode)) return Kind::file;
  return Kind::other;
}

class Walk {
 public:
  Walk(const glob::Set& exclusions, std::uint64_t entry_limit, std::uint64_t file_limit)
      : exclusions_(exclusions), entry_limit_(entry_limit), file_limit_(file_limit) {}

  WalkResult run(const std::string& root);

 private:
  // Counts one yielded entry; false once a limit is reached.
  bool count_entry();
  bool at_limit();
  void enter(std::string path, std::string relative);
  void visit(std::string path, std::string relative, const Entry& entry);

  const glob::Set& exclusions_;
  std::uint64_t entry_limit_;
  std::uint64_t file_limit_;
  std::vector<Frame> stack_;
  WalkResult result_;
};

bool Walk::at_limit() {
  if (result_.entries >= entry_limit_) {
    result_.limit = WalkResult::Limit::entries;
  } else if (result_.candidates.size() >= file_limit_) {
    result_.limit = WalkResult::Limit::files;
  }
  return result_.limit != WalkResult::Limit::none;
}

bool Walk::count_entry() {
  ++result_.entries;
  return !at_limit();
}

void Walk::enter(std::string path, std::string relative) {
  Frame frame;
  frame.path = std::move(path);
  if (frame.path.empty() || frame.path.back() != '/') frame.path += '/';
  frame.relative = std::move(relative);
  // No more entries than the limit leaves are ever visited.
  const std::uint64_t room = entry_limit_ - result_.entries + 1;
  if (!list_folder(frame.path, room, frame.entries)) {
    ++result_.read_failures;
    count_entry();
    return;
  }
  stack_.push_back(std::move(frame));
}

void Walk::visit(std::string path, std::string relative, const Entry& entry) {
  const Kind kind = kind_of(path, entry.type);
  if (kind == Kind::unreadable) {
    ++result_.read_failures;
    return;
  }
  if (exclusions_.matches(relative)) return;
  if (kind == Kind::folder) {
    relative += '/';
    enter(std::move(path), std::move(relative));
  } else if (kind == Kind::file && sources::has_jsonl_extension(relative)) {
    result_.candidates.push_back(Candidate{std::move(path), std::move(relative), entry.signature});
  }
}

WalkResult Walk::run(const std::string& root) {
  if (!count_entry()) return std::move(result_);
  enter(root, "");
  while (!stack_.empty() && !at_limit()) {
    Frame& frame = stack_.back();
    if (frame.next == frame.entries.size()) {
      stack_.pop_back();
      continue;
    }
    const Entry entry = std::move(frame.entries[frame.next++]);
    if (!count_entry()) break;
    // `visit` may grow the stack, which moves the frame.
    visit(frame.path + entry.name, frame.relative + entry.name, entry);
  }
  return std::move(result_);
}

std::string_view next_component(std::string_view path, std::size_t& pos) {
  while (pos < path.size() && path[pos] == '/') ++pos;
  const std::size_t start = pos;
  while (pos < path.size() && path[pos] != '/') ++pos;
  return path.substr(start, pos - start);
}

}  // namespace

WalkResult walk(const std::string& root, const glob::Set& exclusions, std::uint64_t entry_limit,
                std::uint64_t file_limit) {
  return Walk(exclusions, entry_limit, file_limit).run(root);
}

std::string component_key(std::string_view path) {
  // Components never hold a NUL byte, so one between them orders a component before any longer
  // one it begins; a rooted path comes first.
  std::string key(1, path.starts_with('/') ? '\0' : '\1');
  key.reserve(path.size() + 1);
  std::size_t pos = 0;
  for (std::string_view component = next_component(path, pos); !component.empty();
       component = next_component(path, pos)) {
    if (key.size() > 1) key += '\0';
    key += component;
  }
  return key;
}

bool component_less(std::string_view a, std::string_view b) {
  // A leading "/" is a component of its own.
  const bool a_rooted = a.starts_with('/');
  const bool b_rooted = b.starts_with('/');
  if (a_rooted != b_rooted) return a_rooted;
  std::size_t pa = 0;
  std::size_t pb = 0;
  while (true) {
    const std::string_view ca = next_component(a, pa);
    const std::string_view cb = next_component(b, pb);
    if (ca.empty() || cb.empty()) return ca.empty() && !cb.empty();
    if (ca != cb) return ca < cb;
  }
}

}  // namespace vantle::ingest
