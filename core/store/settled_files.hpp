// Log files that an indexing pass found read to their end, with what `stat` said of them then,
// so that later passes pass over them while `stat` says the same: no row lookup, no fingerprint,
// no read. Any change of table `files` not made by a pass's own file batches, a commit of
// another connection, a rollback or `Engine::touch` forgets them all.
#pragma once

#include "core/store/sqlite.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct stat;

namespace vantle::ingest {

struct WalkResult;

// What `stat` tells of a file that changes whenever the file is written, replaced or moved.
struct FileSignature {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  // The signature of the file at `path` (symbolic links followed); none when it cannot be read.
  static std::optional<FileSignature> of(const std::string& path);
  static FileSignature from(const struct stat& status);

  bool operator==(const FileSignature&) const = default;
};

class SettledFiles {
 public:
  // Watches the rows of table `files` on `db`, which must not outlive this.
  explicit SettledFiles(sql::Database& db);

  SettledFiles(const SettledFiles&) = delete;
  SettledFiles& operator=(const SettledFiles&) = delete;

  // Whether the file `path` of source `source_id` was found read to its end with `signature`.
  bool settled(std::string_view source_id, std::string_view path,
               const FileSignature& signature) const;
  // Notes that the file was found read to its end; its signature was taken before it was read.
  void note_settled(std::string_view source_id, std::string_view path, FileSignature signature);
  // Forgets one file, before a pass reads it.
  void forget(std::string_view source_id, std::string_view path);
  void forget_all() { files_.clear(); }

  // Forgets every file when the index changed in a way the row hook did not see: a commit of
  // another connection, or a table emptied at once. Called before a pass relies on the notes.
  Status check_outside_changes(sql::Database& db);

  // The last walk of a source's folder, kept for a pass told that nothing changed below the
  // folder since the pass before it began. `key` names what the walk depended on: the folder,
  // the exclusions and the limits. The notes of the files are kept apart; these only list them.
  void keep_walk(std::string_view source_id, std::string key,
                 std::shared_ptr<const WalkResult> walk);
  // The kept walk of the source, when it was made under `key`.
  std::shared_ptr<const WalkResult> kept_walk(std::string_view source_id,
                                              std::string_view key) const;
  // Drops the kept walks of every source but those `keep` answers true for.
  void drop_walks_unless(const std::function<bool(std::string_view source_id)>& keep);

  // Rows of `files` changed on this connection so far.
  std::uint64_t rows_written() const { return rows_written_; }

  // While one lives, changes of `files` rows are the pass's own file batches, which only write
  // the rows of files it forgot before reading them.
  class OwnWrites {
   public:
    explicit OwnWrites(SettledFiles& files) : files_(files) { ++files_.own_writes_; }
    ~OwnWrites() { --files_.own_writes_; }
    OwnWrites(const OwnWrites&) = delete;
    OwnWrites& operator=(const OwnWrites&) = delete;

   private:
    SettledFiles& files_;
  };

 private:
  void note_change(std::string_view table);

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <class Value>
  using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
  // By source id, then by path.
  TextMap<TextMap<FileSignature>> files_;
  struct KeptWalk {
    std::string key;
    std::shared_ptr<const WalkResult> walk;
  };
  TextMap<KeptWalk> walks_;  // by source id
  int own_writes_ = 0;
  std::uint64_t rows_written_ = 0;
  sql::UnhookedChanges unhooked_;
};

}  // namespace vantle::ingest
