#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs ctest.
#
#   bash scripts/test.sh              release build in build/, all tests, then the idle cost of
#                                     the service as a figure (bench/idle_cost.sh, about 35 s)
#   bash scripts/test.sh --sanitize   clang build in build-asan/ with AddressSanitizer and
#                                     UndefinedBehaviorSanitizer, plus a short run of each fuzzer
#   bash scripts/test.sh --thread     clang build in build-tsan/ with ThreadSanitizer
#
# Every test runs under a temporary ORVIPRO_ROOT; nothing here touches the machine's own settings.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build
args=(-DORVI_BENCH=ON)
case "${1:-}" in
  --sanitize)
    build=build-asan
    args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVI_SANITIZE=address
          -DORVI_FUZZ=ON -DORVI_BENCH=OFF)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  --thread)
    build=build-tsan
    args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVI_SANITIZE=thread -DORVI_BENCH=OFF)
    export TSAN_OPTIONS=halt_on_error=1
    ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--thread]" >&2; exit 2 ;;
esac

# A compiler cache, when there is one, makes a second build of the same sources (another clone, the
# sanitizer build after a change elsewhere) take seconds; paths are taken relative to the clone.
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=1
fi

# Every option is given, so that a build folder configured otherwise by hand still runs everything.
cmake -S . -B "$build" -G Ninja -U ORVI_PARTS -DORVI_TESTS=ON "${args[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2

# The benchmark build also reports the idle cost of the service (CPU share, resident memory, wake-ups
# per thread) over a short quiet period: a figure to read in the log, not a pass or fail.
if [ -z "${1:-}" ]; then
  echo "--- idle cost of OrviProSv (bench/idle_cost.sh 20) ---"
  ORVI_BIN="$(pwd)/$build/bin" bash bench/idle_cost.sh 20
fi
