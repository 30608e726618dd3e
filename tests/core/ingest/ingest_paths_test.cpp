#include "core/ingest/ingest_batch.hpp"

#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

namespace vantle::ingest {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::write_bytes;

std::string full_realpath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : path;
}

// Every kind of found path resolves as a full resolution of the path would, also when its
// folder was resolved before for another file.
TEST(CanonicalPaths, ResolveAsTheWholePathWould) {
  TempFolder folder;
  const fs::path root = folder.path();
  fs::create_directories(root / "real" / "deep");
  write_bytes((root / "real" / "a.jsonl").string(), "{}\n");
  write_bytes((root / "real" / "b.jsonl").string(), "{}\n");
  write_bytes((root / "real" / "deep" / "c.jsonl").string(), "{}\n");
  fs::create_directory_symlink(root / "real", root / "linked");
  fs::create_symlink(root / "real" / "deep" / "c.jsonl", root / "real" / "to-c.jsonl");

  const std::string base = root.string();
  const std::string cases[] = {
      base + "/real/a.jsonl",
      base + "/real/b.jsonl",            // same folder as the one before
      base + "/linked/a.jsonl",          // through a linked folder
      base + "/real/to-c.jsonl",         // a link to a file of another folder
      base + "/linked/to-c.jsonl",       // both
      base + "/real/deep/../b.jsonl",    // a parent step in the folder
      base + "/real/./deep//c.jsonl",    // a current-folder step and a doubled slash
      base + "/real/missing.jsonl",      // gone: the path as found
      base + "/nowhere/a.jsonl",         // folder gone: the path as found
  };
  CanonicalPaths paths;
  for (const std::string& found : cases) {
    EXPECT_EQ(paths.resolve(found), full_realpath(found)) << found;
  }
}

}  // namespace
}  // namespace vantle::ingest
