/*
 * Opens a regular file, identifies it by fingerprint and cuts it into lines. `LogFile` owns the
 * descriptor and reads at explicit offsets, so fingerprinting and a `LineReader` can share one
 * file without disturbing each other's position. The reader refills a fixed buffer, hands out
 * lines straight from it where it can and joins those that cross a refill. Its offset moves only
 * past finished lines, so reading can resume there. The `LogFile` must outlive its readers.
 */
#include "core/parse/log_file.hpp"

#include "core/base/model.hpp"
#include "core/base/unicode_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace vantle::ingest {
namespace {

// Reads up to `limit` bytes from `offset`, fewer when the file ends first.
Result<std::string> read_span(LogFile& file, std::uint64_t offset, std::uint64_t limit) {
  std::string bytes;
  while (bytes.size() < limit) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit - bytes.size(), kReadBufferBytes));
    const std::size_t before = bytes.size();
    // Grows to make room for the chunk, then shrinks to what arrived, so no filler bytes reach the
    // hash.
    bytes.resize(before + chunk);
    Result<std::size_t> read = file.read_at(offset + before, bytes.data() + before, chunk);
    if (!read) return std::move(read).error();
    bytes.resize(before + *read);
    if (*read == 0) break;
  }
  return bytes;
}

std::string hash_bytes(std::string_view bytes) { return model::hash(text::lossy_utf8(bytes)); }

}  // namespace

// LogFile

Result<LogFile> LogFile::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return Error::io("The path contains a NUL character").context("Cannot open source file");
  }
  // `O_NONBLOCK` makes opening a FIFO return at once instead of waiting for a writer; the type
  // check below then refuses it.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    return Error::from_errno(path, errno).context("Cannot open source file");
  }
  struct stat status {};
  // Measures the open descriptor, not the path, so size and identity belong to the file that will
  // be read even if the path is replaced.
  if (::fstat(descriptor, &status) != 0) {
    // Saved first, because `close` may overwrite `errno`.
    const int error = errno;
    ::close(descriptor);
    return Error::from_errno(path, error).context("Cannot measure source file");
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return Error::io(path + ": not a regular file").context("Cannot open source file");
  }
  return LogFile(descriptor, static_cast<std::uint64_t>(status.st_size),
                 static_cast<std::uint64_t>(status.st_dev),
                 static_cast<std::uint64_t>(status.st_ino));
}

// The source is left with -1, so only one of the two objects closes the descriptor.
LogFile::LogFile(LogFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      length_(other.length_),
      device_(other.device_),
      inode_(other.inode_) {}

LogFile::~LogFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<std::size_t> LogFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return Error::io("Read position is beyond the largest file offset")
        .context("Cannot read source file");
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count =
        ::pread(descriptor_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (count < 0) {
      // A signal interrupted the call before any byte was read, so the same position is tried
      // again.
      if (errno == EINTR) continue;
      return Error::from_errno("read", errno).context("Cannot read source file");
    }
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

// Fingerprints

Result<std::string> fingerprint(LogFile& file, std::uint64_t head_length, std::uint64_t offset) {
  Result<std::string> head = read_span(file, 0, head_length);
  if (!head) return std::move(head).error();
  // Offset 5,000 hashes bytes 3,976 to 4,999; offset 300 hashes the first 300, as the subtraction
  // would wrap below zero.
  const std::uint64_t tail_start = offset > kFingerprintSpan ? offset - kFingerprintSpan : 0;
  Result<std::string> tail = read_span(file, tail_start, offset - tail_start);
  if (!tail) return std::move(tail).error();

  std::string text = std::to_string(head_length);
  text += ':';
  text += std::to_string(file.device());
  text += ':';
  text += std::to_string(file.inode());
  text += ':';
  text += hash_bytes(*head);
  text += ':';
  text += std::to_string(offset);
  text += ':';
  text += hash_bytes(*tail);
  return text;
}

std::uint64_t fingerprint_head_length(std::string_view fingerprint) {
  // Without a ":" the whole text is taken as digits.
  const std::string_view digits = fingerprint.substr(0, fingerprint.find(':'));
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed: after
    // 1844674407370955161 a 5 still fits, a 6 gives 0.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// LineReader

LineReader::LineReader(LogFile& file, std::uint64_t offset)
    : file_(file), offset_(offset), read_at_(offset), buffer_(kReadBufferBytes) {}

Status LineReader::refill() {
  Result<std::size_t> read = file_.read_at(read_at_, buffer_.data(), buffer_.size());
  if (!read) return std::move(read).error();
  begin_ = 0;
  end_ = *read;
  read_at_ += *read;
  if (*read == 0) at_end_ = true;
  return {};
}

Result<Line> LineReader::next() {
  // A size of 0 means the previous line was finished. Its text had to stay until now because the
  // returned view may point into it.
  if (line_size_ == 0) line_.clear();  // the line returned last
  while (true) {
    if (begin_ == end_) {
      // The end is remembered, so further calls return it without reading again. An unfinished
      // last line leaves `offset_` at its start.
      if (at_end_) return Line{};
      if (Status status = refill(); !status) return std::move(status).error();
      if (at_end_) return Line{};
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* newline = std::memchr(start, '\n', available);
    const std::size_t taken =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1
                : available;

    const std::uint64_t size = line_size_ + taken;
    if (size <= kMaxLineBytes) {
      // An empty `line_` within the cap means the line began in this buffer, so it needs no copy.
      // The view lasts until a refill overwrites the buffer.
      if (newline && line_.empty()) {
        // The whole line lies in the buffer.
        begin_ += taken;
        offset_ += size;
        line_size_ = 0;
        return Line{Line::Kind::complete, std::string_view(start, taken), size};
      }
      line_.append(start, taken);
    } else if (!line_.empty()) {
      // Past the cap the line is only counted.
      line_.clear();
      line_.shrink_to_fit();
    }
    // Counting goes on past the cap, so a skipped line still moves `offset_` by its full length.
    line_size_ = size;
    begin_ += taken;
    if (!newline) continue;

    offset_ += size;
    line_size_ = 0;
    // The newline counts: a line of 8,388,608 bytes with it is complete, one byte more is
    // overlong.
    if (size > kMaxLineBytes) return Line{Line::Kind::overlong, {}, size};
    return Line{Line::Kind::complete, std::string_view(line_), size};
  }
}

}  // namespace vantle::ingest
