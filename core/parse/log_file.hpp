// Reading one log file: the open file, its fingerprint, and its lines through a bounded buffer.
#pragma once

#include "core/base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::ingest {

// Bytes read from the file at a time.
inline constexpr std::size_t kReadBufferBytes = 65'536;
// The longest line that is parsed, its newline included; longer lines are skipped.
inline constexpr std::uint64_t kMaxLineBytes = 8'388'608;
// Bytes hashed at the head of a file and before the read position.
inline constexpr std::uint64_t kFingerprintSpan = 1'024;

// A log file open for reading. Only regular files open, so a FIFO or a device never blocks.
// Every failure is an input/output error.
class LogFile {
 public:
  static Result<LogFile> open(const std::string& path);

  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&&) = delete;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // The size when the file was opened.
  std::uint64_t length() const { return length_; }
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }

  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size);

 private:
  LogFile(int descriptor, std::uint64_t length, std::uint64_t device, std::uint64_t inode)
      : descriptor_(descriptor), length_(length), device_(device), inode_(inode) {}

  int descriptor_ = -1;
  std::uint64_t length_ = 0;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// The identity text of an open file read up to `offset`:
// "{head}:{device}:{inode}:{hash of the head}:{offset}:{hash of the span before offset}".
Result<std::string> fingerprint(LogFile& file, std::uint64_t head_length, std::uint64_t offset);

// The head length a fingerprint text was made with: the digits before its first ":", or 0 when
// they do not read as an unsigned decimal integer.
std::uint64_t fingerprint_head_length(std::string_view fingerprint);

// One step of a LineReader.
struct Line {
  enum class Kind {
    complete,  // `bytes` holds the line and its newline
    overlong,  // a complete line longer than kMaxLineBytes, skipped unread
    end,       // the end of the file, or a last line without its newline; nothing consumed
  };
  Kind kind = Kind::end;
  std::string_view bytes;  // valid until the next call of `next`
  std::uint64_t size = 0;  // bytes consumed, the newline included
};

// Reads newline-terminated lines from an offset, holding at most one buffer and one line of at
// most kMaxLineBytes.
class LineReader {
 public:
  LineReader(LogFile& file, std::uint64_t offset);

  Result<Line> next();
  // Just past the last line returned.
  std::uint64_t offset() const { return offset_; }

 private:
  Status refill();

  LogFile& file_;
  std::uint64_t offset_;     // start of the line being read
  std::uint64_t read_at_;    // where the next refill reads
  std::vector<char> buffer_;
  std::size_t begin_ = 0;    // unconsumed bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::string line_;         // the start of a line that crosses a refill
  std::uint64_t line_size_ = 0;  // bytes of that line seen so far, also past the cap
  bool at_end_ = false;
};

}  // namespace vantle::ingest
