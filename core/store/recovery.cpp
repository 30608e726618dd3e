/*
 * Makes copies of an index in two ways: through SQLite, as a compacted copy of an open database,
 * or file by file into a new recovery folder without opening it. Both write to a temporary
 * sibling, flush it, rename it to the final name and then flush the folder, in that order, so the
 * final name never stands for a half-written file. Small owner types close descriptors and remove
 * temporary files on early returns. Failed system calls become errors through errno, which has to
 * be read before another call changes it. Engine::preserve, at the end, joins the SQLite copy with
 * a copy of the alert history.
 */
#include "core/store/recovery.hpp"

#include "core/store/engine.hpp"
#include "core/base/unicode_text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

namespace vantle::recovery {
namespace {

// An open file descriptor, closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failing close is reported.
  int close() {
    const int result = ::close(fd_);
    // Forgotten even when the close failed: Linux releases the number anyway, and a second close
    // in the destructor could hit a descriptor opened since under the same number.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// An open directory stream, closed when it goes out of scope.
class Directory {
 public:
  explicit Directory(DIR* dir) : dir_(dir) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory() {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  // Called once the rename has succeeded. An empty path tells the destructor that there is nothing
  // left to remove.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// Stops at one character, so "/data//" becomes "/data" but "/" and "//" become "/" rather than an
// empty path.
std::string_view trim_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// An empty folder would give "/name", in the root folder, so callers pass "." for the current one.
std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Reads errno, so it must be called straight after the failed system call, before a cleanup step
// can overwrite it.
Error io_error(std::string_view what, const std::string& path) {
  std::string text(what);
  text += " ";
  text += path;
  return Error::from_errno(text, errno);
}

Status write_all(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return io_error("Could not write", path);
    }
    // One write may take fewer bytes than asked. If 40000 of 65536 go through, the next turn
    // continues with the remaining 25536.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Status copy_contents(int from, int to, const std::string& to_path, const std::string& from_path) {
  std::vector<char> buffer(1 << 16);
  while (true) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_error("Could not read", from_path);
    }
    // A read of zero bytes marks the end of the file, so an empty source gives an empty copy and
    // no error.
    if (got == 0) return {};
    Status written = write_all(to, buffer.data(), static_cast<std::size_t>(got), to_path);
    if (!written) return written;
  }
}

// Flushes before closing, as both can report a write error that the earlier write calls did not.
// The caller renames only after this succeeds.
Status sync_and_close(Descriptor& file, const std::string& path) {
  if (::fsync(file.get()) != 0) return io_error("Could not flush", path);
  if (file.close() != 0) return io_error("Could not close", path);
  return {};
}

// Makes a rename durable. Some file systems cannot flush a folder; the file itself was flushed
// already, so this is best effort.
void sync_folder_of(const std::string& path) {
  const std::string folder = parent_folder(path).value_or(".");
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// Creates and opens an empty, uniquely named file beside `final_path`.
Result<std::pair<std::string, int>> open_sibling(const std::string& final_path) {
  // Staying in the folder of the final path keeps both names on one file system, which rename
  // requires. mkostemp replaces the six X characters in place, so name then holds the real path.
  std::string name = final_path + ".partial-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return io_error("Could not create", name);
  return std::pair<std::string, int>(std::move(name), fd);
}

Status rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These three codes mean that the flag or the call is not supported here. Other codes, EEXIST
  // among them, are real failures and are returned.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return io_error("Could not rename to", to);
  }
  // The file system cannot refuse to replace: check first, then rename.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) {
    // lstat succeeded and so left no useful errno; it is set by hand to give the same error as the
    // branch above.
    errno = EEXIST;
    return io_error("Could not rename to", to);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return io_error("Could not rename to", to);
  return {};
}

}  // namespace

Json backup_answer(const std::optional<std::string>& backup) {
  return Json{{"backup", backup ? Json(*backup) : Json(nullptr)}, {"ok", true}};
}

std::int64_t now_nanos() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  const auto limit = duration<long double, std::nano>(std::numeric_limits<std::int64_t>::max());
  // Compared as long double, because converting a too large time to 64-bit nanoseconds first would
  // already have overflowed.
  if (duration<long double, std::nano>(since_epoch) > limit) return 0;
  return duration_cast<nanoseconds>(since_epoch).count();
}

std::string copy_path(std::string_view index_path, std::string_view label, std::int64_t nanos) {
  std::string path(index_path);
  path += ".";
  path += label;
  path += "-";
  path += std::to_string(nanos);
  path += ".sqlite";
  return path;
}

std::string temporary_copy_path(std::string_view label, std::int64_t nanos) {
  std::error_code error;
  std::string folder = std::filesystem::temp_directory_path(error).string();
  // Falls back when the system names no usable temporary folder, so that join does not get an
  // empty one.
  if (error || folder.empty()) folder = "/tmp";
  std::string name = "vantle-";
  name += label;
  name += "-";
  name += std::to_string(nanos);
  name += ".sqlite";
  return join(folder, name);
}

std::string alert_history_copy_path(std::string_view copy) {
  constexpr std::string_view extension = ".sqlite";
  // The name must be longer than the extension, so a bare ".sqlite" is kept whole. For example
  // "a.sqlite.old-5.sqlite" becomes "a.sqlite.old-5.notifications.json": only the last extension
  // goes.
  if (copy.size() > extension.size() && copy.substr(copy.size() - extension.size()) == extension) {
    copy.remove_suffix(extension.size());
  }
  std::string path(copy);
  path += ".notifications.json";
  return path;
}

std::string recovery_folder_name(std::int64_t nanos) {
  return "recovery-" + std::to_string(nanos);
}

// Works on the text alone and does not touch the disk. "/data/a.sqlite" gives "/data", "a.sqlite"
// gives ".", and "/a.sqlite" gives "/", since nothing is left before its slash.
std::optional<std::string> parent_folder(std::string_view path) {
  path = trim_trailing_separators(path);
  if (path.empty() || path == "/") return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(".");
  std::string_view folder = trim_trailing_separators(path.substr(0, slash));
  if (folder.empty()) return std::string("/");
  return std::string(folder);
}

bool entry_exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> file_name(std::string_view path) {
  path = trim_trailing_separators(path);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

std::string alert_history_path(std::string_view index_path) {
  return join(parent_folder(index_path).value_or("."), kAlertHistoryName);
}

// The source and its permissions are read before the sibling is created, so an unreadable source
// leaves nothing behind. An existing file at the destination is replaced, and only by the final
// rename.
Status copy_file_durably(const std::string& from, const std::string& to) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return io_error("Could not open", from);
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return io_error("Could not read the metadata of", from);

  Result<std::pair<std::string, int>> sibling = open_sibling(to);
  if (!sibling) return std::move(sibling).error();
  TemporaryFile temporary(sibling->first);
  // Declared after temporary and so destroyed before it: on an early return the descriptor is
  // closed first, then the file is removed.
  Descriptor copy(sibling->second);
  // mkostemp creates the file for its owner only. The mask drops the file type and keeps the
  // permission bits: 0100644 becomes 0644.
  if (::fchmod(copy.get(), info.st_mode & 07777) != 0) {
    return io_error("Could not set the permissions of", temporary.path());
  }
  Status copied = copy_contents(source.get(), copy.get(), temporary.path(), from);
  if (!copied) return copied;
  Status synced = sync_and_close(copy, temporary.path());
  if (!synced) return synced;
  if (::rename(temporary.path().c_str(), to.c_str()) != 0)
    return io_error("Could not rename to", to);
  // From here the temporary name no longer exists, and the destructor must not try to remove it.
  temporary.release();
  sync_folder_of(to);
  return {};
}

// The caller owns the returned file and must publish or remove it. It is closed here because
// SQLite opens it again by path.
Result<std::string> create_temporary_sibling(const std::string& final_path) {
  Result<std::pair<std::string, int>> sibling = open_sibling(final_path);
  if (!sibling) return std::move(sibling).error();
  Descriptor file(sibling->second);
  if (file.close() != 0) {
    ::unlink(sibling->first.c_str());
    return io_error("Could not close", sibling->first);
  }
  return std::move(sibling->first);
}

Status publish_new_file(const std::string& temporary, const std::string& final_path) {
  // Takes over the file before anything can fail, so each early return below removes it.
  TemporaryFile pending(temporary);
  // A new read-only descriptor is enough: fsync flushes the file itself, including what was
  // written through another descriptor.
  Descriptor file(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return io_error("Could not open", temporary);
  Status synced = sync_and_close(file, temporary);
  if (!synced) return synced;
  Status renamed = rename_without_replacing(temporary, final_path);
  if (!renamed) return renamed;
  pending.release();
  sync_folder_of(final_path);
  return {};
}

Status vacuum_into_new_file(sql::Database& db, const std::string& destination,
                            std::string_view copy_failed) {
  Result<std::string> temporary = create_temporary_sibling(destination);
  if (!temporary) return std::move(temporary).error().context(std::string(copy_failed));
  const std::string database_file = db.file_name();
  struct stat database_info {};
  if (!database_file.empty() && ::stat(database_file.c_str(), &database_info) == 0) {
    ::chmod(temporary->c_str(), database_info.st_mode & 07777);
  }
  // The lambda gives the prepare and run failures one exit, and the statement is gone before the
  // copy is published.
  Status copied = [&]() -> Status {
    Result<sql::Statement> statement = db.prepare("VACUUM INTO ?1");
    if (!statement) return std::move(statement).error();
    statement->bind(1, *temporary);
    return statement->run();
  }();
  if (!copied) {
    ::unlink(temporary->c_str());
    return std::move(copied).context(std::string(copy_failed));
  }
  return publish_new_file(*temporary, destination);
}

// The folder is made first, then one pass over the index's directory copies the wanted entries. A
// companion file that does not exist is simply never listed, so its absence is no error.
Result<std::string> preserve_files(std::string_view index_path) {
  const std::optional<std::string> folder = parent_folder(index_path);
  if (!folder) return Error::message("Index directory is unavailable");

  const std::string destination = join(*folder, recovery_folder_name(now_nanos()));
  if (::mkdir(destination.c_str(), 0777) != 0) {
    return io_error("Could not create", destination)
        .context("Could not create recovery directory; original index has been kept");
  }

  const std::optional<std::string> index_name = file_name(index_path);
  if (!index_name) return Error::message("Index filename is unavailable");
  const std::string wanted[] = {*index_name, *index_name + "-wal", *index_name + "-shm",
                                *index_name + "-journal", std::string(kAlertHistoryName)};

  Directory listing(::opendir(folder->c_str()));
  if (listing.get() == nullptr) return io_error("Could not list", *folder);
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // reset on each turn because the copying below may have changed it.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return io_error("Could not list", *folder);
      break;
    }
    const std::string_view raw_name = entry->d_name;
    // The cleaned-up text serves only for the comparison; the paths below use the raw bytes, which
    // are what the file system knows.
    const std::string name = text::lossy_utf8(raw_name);
    bool is_wanted = false;
    for (const std::string& candidate : wanted) is_wanted = is_wanted || candidate == name;
    if (!is_wanted) continue;

    const std::string source = join(*folder, raw_name);
    struct stat info {};
    // stat follows links, so a link to a regular file is copied by its content, while folders and
    // dangling links are skipped.
    if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    Status copied = copy_file_durably(source, join(destination, raw_name));
    if (!copied) return std::move(copied).error();
  }
  return destination;
}

}  // namespace vantle::recovery

namespace vantle {
namespace {

constexpr const char* kIndexCopyFailed = "Could not preserve the index; recovery was not started";

Status copy_alert_history(const std::string& index_file, const std::string& copy) {
  const std::string history = recovery::alert_history_path(index_file);
  struct stat info {};
  // An index without an alert history is normal and counts as success.
  if (::stat(history.c_str(), &info) != 0) return {};
  return recovery::copy_file_durably(history, recovery::alert_history_copy_path(copy))
      .context("Could not preserve notification metadata; recovery was not started");
}

}  // namespace

// Copies the open index under a new name and returns that path. An index with no file goes to the
// temporary folder and has no alert history to copy.
Result<std::string> Engine::preserve(std::string_view label) {
  const std::string index_file = db_.file_name();
  const std::int64_t nanos = recovery::now_nanos();
  const std::string destination = index_file.empty()
                                      ? recovery::temporary_copy_path(label, nanos)
                                      : recovery::copy_path(index_file, label, nanos);
  Status written = recovery::vacuum_into_new_file(db_, destination, kIndexCopyFailed);
  if (!written) return std::move(written).error();
  if (!index_file.empty()) {
    // The history copy takes its name from destination, so both files carry the same label and
    // time and can be matched later.
    Status copied = copy_alert_history(index_file, destination);
    if (!copied) return std::move(copied).error();
  }
  return destination;
}

}  // namespace vantle
