#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then runs the engine's tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer. Prints the time of each phase.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
phases=()
phase_started=$SECONDS

# Ends the current phase under `name` and starts the next one.
phase_done() {
  phases+=("$(printf '%-44s %4d s' "$1" $((SECONDS - phase_started)))")
  phase_started=$SECONDS
}

print_phases() {
  echo "Phases:"
  printf '  %s\n' "${phases[@]}"
}
trap print_phases EXIT

bash scripts/install-deps.sh
phase_done "install what is missing"

# Configure shows CMake's warnings; its status lines are left out.
cmake -S . -B build -G Ninja --log-level=WARNING
cmake --build build -j "$jobs"
phase_done "build"

# The desktop test runs after the front-end is built, below.
ctest --test-dir build --output-on-failure -j "$jobs" -LE desktop
phase_done "tests"

# The benchmarks once at a tiny size, so that they keep building and running; no time is judged.
./build/bin/ingest_bench --size 2M
./build/bin/parse_bench --benchmark_min_time=0.01
./build/bin/append_latency --size 2M --samples 2 --gap-ms 0
./build/bin/snapshot_bench --events 2k --repeat 2
./build/bin/detail_export_bench --events 2k --large 500 --repeat 1
phase_done "benchmarks at a tiny size"

# The front-end: locked packages, type check and bundle, unit tests, then the browser tests in
# Chromium against build/bin/vantle-preview.
bash scripts/frontend.sh test
phase_done "front-end: install, build, unit and browser tests"

# The desktop application embeds frontend/dist at build time: rebuild it now that dist exists, then run the real
# application under Xvfb with its own D-Bus session.
cmake --build build -j "$jobs" --target vantle
ctest --test-dir build --output-on-failure -L desktop
phase_done "desktop application under Xvfb"

# The sanitizers build with light optimisation: it checks the same code and runs the tests
# several times faster than an unoptimised build. Assertions stay on.
cmake -S . -B build-sanitize -G Ninja --log-level=WARNING -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DVANTLE_SANITIZE=ON -DVANTLE_CORE_ONLY=ON
cmake --build build-sanitize -j "$jobs" --target core_tests updater_tests
phase_done "sanitizer build"

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
phase_done "sanitizer tests"
