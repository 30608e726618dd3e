// Writes a generated log history: generate_history --out DIR --size 1G [--seed N]
// [--end-day YYYY-MM-DD] [--codex-share 0.3]
#include "bench/history.hpp"
#include "bench/options.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Hands back 2 for main() to return, so a bad command line can be told from a failed write, which
// gives 1.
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
  // Built here rather than by a helper because the text has to become a day number. The lambda
  // writes through a reference, so `options` must outlive it.
  const Option end_day{"--end-day", true,
                       [&options](const std::string& value) -> std::optional<std::string> {
                         const std::optional<std::int64_t> day = parse_day(value);
                         if (!day) return "'" + value + "' is not a date YYYY-MM-DD";
                         options.end_day = *day;
                         return std::nullopt;
                       }};
  if (!accept_options("generate_history", argc, argv,
                      {path_option("--out", options.root), size_option("--size", options.bytes),
                       number_option("--seed", options.seed), end_day,
                       fraction_option("--codex-share", options.codex_share)})) {
    return usage();
  }
  // Both are needed: with a size of 0 the generator's loop would end before its first file, and
  // the program would seem to succeed.
  if (options.root.empty() || options.bytes == 0) return usage();

  HistoryStats stats;
  // Files written before the error stay on disk.
  if (std::optional<std::string> error = generate_history(options, stats)) {
    std::fprintf(stderr, "generate_history: %s\n", error->c_str());
    return 1;
  }
  // The casts match %llu, since a 64-bit count may be `unsigned long` on some platforms.
  std::printf("files %llu\nbytes %llu\nlines %llu\nusage_lines %llu\n",
              static_cast<unsigned long long>(stats.files),
              static_cast<unsigned long long>(stats.bytes),
              static_cast<unsigned long long>(stats.lines),
              static_cast<unsigned long long>(stats.usage_lines));
  return 0;
}
