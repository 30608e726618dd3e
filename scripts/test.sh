#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then runs the engine's
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The benchmarks once at a tiny size, so that they keep building and running; no time is judged.
./build/bin/ingest_bench --size 2M
./build/bin/parse_bench --benchmark_min_time=0.01
./build/bin/append_latency --size 2M --samples 2 --gap-ms 0
./build/bin/snapshot_bench --events 2k --repeat 2
./build/bin/detail_export_bench --events 2k --large 500 --repeat 1

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVANTLE_SANITIZE=ON -DVANTLE_CORE_ONLY=ON >/dev/null
cmake --build build-sanitize -j "$jobs" --target core_tests updater_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# ---- Front-end: install, build, unit and browser tests (needs build/bin/vantle-preview) ----
bash scripts/frontend.sh test
