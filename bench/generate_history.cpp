// Writes a generated log history: generate_history --out DIR --size 1G [--seed N]
// [--end-day YYYY-MM-DD] [--codex-share 0.3]
#include "bench/history.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: generate_history --out DIR --size BYTES[K|M|G] [--seed N] "
               "[--end-day YYYY-MM-DD] [--codex-share FRACTION]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantle::bench;
  HistoryOptions options;
  // A fixed end day keeps the output the same for the same seed.
  options.end_day = *parse_day("2026-12-01");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--out") {
      options.root = value;
    } else if (key == "--size") {
      std::optional<std::uint64_t> size = parse_size(value);
      if (!size) return usage();
      options.bytes = *size;
    } else if (key == "--seed") {
      options.seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "--end-day") {
      std::optional<std::int64_t> day = parse_day(value);
      if (!day) return usage();
      options.end_day = *day;
    } else if (key == "--codex-share") {
      options.codex_share = std::strtod(value.c_str(), nullptr);
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || options.root.empty() || options.bytes == 0) return usage();

  HistoryStats stats;
  if (std::optional<std::string> error = generate_history(options, stats)) {
    std::fprintf(stderr, "generate_history: %s\n", error->c_str());
    return 1;
  }
  std::printf("files %llu\nbytes %llu\nlines %llu\nusage_lines %llu\n",
              static_cast<unsigned long long>(stats.files),
              static_cast<unsigned long long>(stats.bytes),
              static_cast<unsigned long long>(stats.lines),
              static_cast<unsigned long long>(stats.usage_lines));
  return 0;
}
