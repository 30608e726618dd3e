// The parser on typical single lines of both providers.
#include "bench/history.hpp"
#include "core/parse/parser.hpp"

#include <benchmark/benchmark.h>

namespace {

// Context and parse state live across iterations, so the timing covers repeated parsing with
// reused state, not a first call. The provider text must be one that provider_from_text knows, as
// its result is dereferenced unchecked.
void parse_line(benchmark::State& state, const vantle::bench::SampleLine& sample) {
  vantle::parser::ParseContext context;
  const vantle::Provider provider = *vantle::provider_from_text(sample.provider);
  vantle::ParseState parse_state;
  std::uint64_t line = 0;
  for (auto _ : state) {
    vantle::parser::Parsed parsed = vantle::parser::parse(
        context, provider, sample.text, parse_state, "/home/dev/app/session.jsonl", ++line);
    // Keeps the optimizer from dropping a result nobody reads.
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sample.text.size()));
  state.counters["line_bytes"] = static_cast<double>(sample.text.size());
}

// Registered at start-up: one benchmark per sample line.
const bool kRegistered = [] {
  // Runs during static initialization, before main looks for registered benchmarks. Each lambda
  // copies its sample, because the vector is gone when the benchmarks run.
  for (const vantle::bench::SampleLine& sample : vantle::bench::sample_lines(7)) {
    benchmark::RegisterBenchmark(("parse/" + sample.name).c_str(),
                                 [sample](benchmark::State& state) { parse_line(state, sample); });
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
