// Finding the log files of one source: a bounded walk of its folder tree.
#pragma once

#include "core/base/glob.hpp"
#include "core/store/settled_files.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::ingest {

// One log file the walk found.
struct Candidate {
  std::string path;      // as the walk found it: the root, "/", the relative path
  std::string relative;  // below the root; empty when the root itself is the file
  // What `stat` said of the file while its folder was listed, when it was asked.
  std::optional<FileSignature> signature = std::nullopt;
};

struct WalkResult {
  enum class Limit { none, files, entries };

  std::vector<Candidate> candidates;  // in walk order
  std::uint64_t entries = 0;          // every entry yielded, the root included
  std::uint64_t read_failures = 0;    // entries and folders that could not be read
  Limit limit = Limit::none;
};

// Walks the tree below the folder `root` without following symbolic links and without recursion,
// depth first in the order the folders list their entries. An entry whose path relative to `root`
// matches `exclusions` is passed over (an excluded folder is not entered); a regular file whose
// extension is exactly "jsonl" is a candidate. Stops once the candidates reach `file_limit` or
// the entries reach `entry_limit` (the entry limit wins when both are reached together). Never
// fails: unreadable entries are counted.
WalkResult walk(const std::string& root, const glob::Set& exclusions, std::uint64_t entry_limit,
                std::uint64_t file_limit);

// Orders paths component by component, each component by its bytes.
bool component_less(std::string_view a, std::string_view b);
// A text whose byte order is the order of `component_less`: cheaper to sort many paths by.
std::string component_key(std::string_view path);

}  // namespace vantle::ingest
