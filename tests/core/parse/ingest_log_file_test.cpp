/*
 * Checks how a log file is opened, read line by line from a byte offset, and fingerprinted.
 * read_all drives LogFile and LineReader from a given offset to the end step, and the offset it
 * hands back can start the next read. The fingerprint is a text made from the file's head, its
 * device and inode, and the bytes just before an offset, so the tests rewrite a file and compare
 * the texts.
 */
#include "core/parse/log_file.hpp"
#include "core/base/model.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace vantle::ingest {
namespace {

using testing_support::TempFolder;
using testing_support::write_bytes;

// An owned copy of one reader result, still valid after the reader has moved on. The size is kept
// apart from the bytes because an overlong line reports its full size with no bytes.
struct Step {
  Line::Kind kind;
  std::string bytes;
  std::uint64_t size;
};

// Every step up to and including the end.
std::vector<Step> read_all(const std::string& path, std::uint64_t offset = 0,
                           std::uint64_t* end_offset = nullptr) {
  Result<LogFile> file = LogFile::open(path);
  EXPECT_TRUE(file.ok());
  LineReader reader(*file, offset);
  std::vector<Step> steps;
  while (true) {
    Result<Line> line = reader.next();
    EXPECT_TRUE(line.ok());
    steps.push_back(Step{line->kind, std::string(line->bytes), line->size});
    // The end step is stored before the loop stops, so a file with n lines gives n + 1 steps.
    if (line->kind == Line::Kind::end) break;
  }
  // This is the position after the last line consumed, which lies before the end of the file when
  // the tail has no newline yet.
  if (end_offset) *end_offset = reader.offset();
  return steps;
}

TEST(LineReader, ReadsLinesAcrossBufferBoundariesAndKeepsAnIncompleteTail) {
  TempFolder folder;
  const std::string path = folder.file("a.jsonl");
  // Lines of varied length so that several cross the 64 KiB buffer boundary.
  std::vector<std::string> lines;
  std::string content;
  // Lengths run from 0 to below 1500: i = 1 gives 37 and i = 41 gives 1517 % 1500 = 17. Together
  // the lines hold about 218 KB, enough to pass three buffer boundaries.
  for (int i = 0; i < 300; ++i) {
    lines.push_back(std::string(static_cast<std::size_t>(i * 37 % 1500), 'x') + "\n");
    content += lines.back();
  }
  lines.push_back("\n");  // an empty line is a line
  content += "\n";
  const std::string tail = "{\"incomplete\":";
  write_bytes(path, content + tail);

  std::uint64_t offset = 0;
  std::vector<Step> steps = read_all(path, 0, &offset);
  ASSERT_EQ(steps.size(), lines.size() + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(steps[i].kind, Line::Kind::complete);
    EXPECT_EQ(steps[i].bytes, lines[i]) << i;
    EXPECT_EQ(steps[i].size, lines[i].size());
  }
  EXPECT_EQ(steps.back().kind, Line::Kind::end);
  // The tail is neither returned nor counted, so the offset stays at its first byte.
  EXPECT_EQ(offset, content.size());

  // Once the newline arrives the tail reads as one line from the stored offset.
  write_bytes(path, content + tail + "1}\n");
  // The start offset is passed by value, so the same variable can safely receive the new one. The
  // 3 added below is the length of "1}" and its newline.
  steps = read_all(path, offset, &offset);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].bytes, tail + "1}\n");
  EXPECT_EQ(offset, content.size() + tail.size() + 3);
}

// The cap includes the newline. The first line is exactly kMaxLineBytes long and is returned; the
// second is one byte longer, so it comes back as overlong without its bytes, and reading goes on
// with the line after it.
TEST(LineReader, ParsesLinesUpToTheCapAndSkipsLongerOnes) {
  TempFolder folder;
  const std::string path = folder.file("long.jsonl");
  const std::string longest(kMaxLineBytes - 1, 'a');  // 8,388,607 bytes and a newline
  const std::string too_long(kMaxLineBytes, 'b');     // 8,388,608 bytes and a newline
  write_bytes(path, longest + "\n" + too_long + "\n" + "{}\n");

  std::uint64_t offset = 0;
  std::vector<Step> steps = read_all(path, 0, &offset);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].kind, Line::Kind::complete);
  EXPECT_EQ(steps[0].size, kMaxLineBytes);
  EXPECT_EQ(steps[0].bytes.size(), kMaxLineBytes);
  EXPECT_EQ(steps[1].kind, Line::Kind::overlong);
  EXPECT_EQ(steps[1].size, kMaxLineBytes + 1);
  EXPECT_TRUE(steps[1].bytes.empty());
  EXPECT_EQ(steps[2].kind, Line::Kind::complete);
  EXPECT_EQ(steps[2].bytes, "{}\n");
  // The skipped line counts in full: 8,388,608 + 8,388,609 + 3 = 16,777,220.
  EXPECT_EQ(offset, 2 * kMaxLineBytes + 1 + 3);
}

// Length alone does not make a line skippable; it must also have ended. The offset stays at 3,
// just after the first line, so a later read meets the long line again from its start.
TEST(LineReader, AnOverlongLineWithoutItsNewlineIsNotConsumed) {
  TempFolder folder;
  const std::string path = folder.file("tail.jsonl");
  write_bytes(path, "{}\n" + std::string(kMaxLineBytes + 10, 'c'));

  std::uint64_t offset = 0;
  std::vector<Step> steps = read_all(path, 0, &offset);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].kind, Line::Kind::end);
  EXPECT_EQ(offset, 3u);
}

TEST(LogFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TempFolder folder;
  const std::string fifo = folder.file("pipe.jsonl");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string cases[] = {fifo, folder.path().string(), folder.file("missing.jsonl")};
  for (const std::string& path : cases) {
    Result<LogFile> file = LogFile::open(path);
    ASSERT_FALSE(file.ok()) << path;
    EXPECT_EQ(file.error().kind(), ErrorKind::io) << path;
  }
  EXPECT_EQ(LogFile::open(folder.file("missing.jsonl")).error().message(),
            "Cannot open source file");
}

// The head is the number of leading bytes to hash. On failure it returns an empty string, so the
// caller can carry on after the failure has been recorded.
std::string fingerprint_of(const std::string& path, std::uint64_t head, std::uint64_t offset) {
  Result<LogFile> file = LogFile::open(path);
  EXPECT_TRUE(file.ok());
  Result<std::string> text = fingerprint(*file, head, offset);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

// The text is head length, device, inode, head hash, offset and span hash, joined by colons. For
// offset 2500 the span is bytes 1476 to 2499, again 1024 times 'h', so both hashes are equal.
// Device and inode differ between machines, hence the stat call.
TEST(Fingerprint, NamesTheHeadTheFileAndTheSpanBeforeTheOffset) {
  TempFolder folder;
  const std::string path = folder.file("f.jsonl");
  const std::string content = std::string(3000, 'h') + "\n";
  write_bytes(path, content);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);

  const std::string text = fingerprint_of(path, 1024, 2500);
  const std::string expected = "1024:" + std::to_string(status.st_dev) + ":" +
                               std::to_string(status.st_ino) + ":" +
                               model::hash(std::string(1024, 'h')) + ":2500:" +
                               model::hash(std::string(1024, 'h'));
  EXPECT_EQ(text, expected);
  EXPECT_EQ(fingerprint_head_length(text), 1024u);

  // A short file hashes what it holds; an offset of 0 hashes nothing.
  write_bytes(path, "ab");
  // The text names the head length asked for, 1024, even though the file holds only two bytes.
  EXPECT_EQ(fingerprint_of(path, 1024, 0).substr(0, 5), "1024:");
  EXPECT_NE(fingerprint_of(path, 1024, 0).find(":" + model::hash("ab") + ":0:" + model::hash("")),
            std::string::npos);
}

// With offset 4000 the span covers bytes 2976 to 3999 and the head covers 0 to 1023. The changed
// bytes sit on both sides of each edge.
TEST(Fingerprint, ChangesWithTheHeadAndTheSpanBeforeTheOffsetOnly) {
  TempFolder folder;
  const std::string path = folder.file("f.jsonl");
  std::string content(5000, 'x');
  write_bytes(path, content);
  const std::string original = fingerprint_of(path, 1024, 4000);

  struct Change {
    std::size_t at;
    bool changes;
  };
  for (Change change : {Change{0, true}, Change{1023, true}, Change{1024, false},
                        Change{2975, false}, Change{2976, true}, Change{3999, true},
                        Change{4000, false}}) {
    std::string changed = content;
    changed[change.at] = 'y';
    // The inode is part of the text, so the rows that expect no change also depend on the rewrite
    // keeping the same file.
    write_bytes(path, changed);
    EXPECT_EQ(fingerprint_of(path, 1024, 4000) != original, change.changes) << change.at;
  }

  // Invalid UTF-8 is hashed in its replaced form.
  std::string invalid = content;
  // Neither 0xff nor 0xfe can occur in valid UTF-8. Both turn into the same replacement character,
  // so the two files share one fingerprint.
  invalid[10] = '\xff';
  write_bytes(path, invalid);
  const std::string with_ff = fingerprint_of(path, 1024, 4000);
  invalid[10] = '\xfe';
  write_bytes(path, invalid);
  EXPECT_EQ(fingerprint_of(path, 1024, 4000), with_ff);
}

// A result of 0 means either a real 0 or a text without a usable number: no leading digit, a sign,
// or a value too large for 64 bits.
TEST(Fingerprint, HeadLengthReadsOnlyLeadingDigits) {
  EXPECT_EQ(fingerprint_head_length("12:3:4"), 12u);
  EXPECT_EQ(fingerprint_head_length("0:1"), 0u);
  EXPECT_EQ(fingerprint_head_length("x1:2"), 0u);
  EXPECT_EQ(fingerprint_head_length(""), 0u);
  EXPECT_EQ(fingerprint_head_length("-1:2"), 0u);
  EXPECT_EQ(fingerprint_head_length("99999999999999999999999:2"), 0u);
}

}  // namespace
}  // namespace vantle::ingest
