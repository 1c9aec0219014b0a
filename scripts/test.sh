#!/usr/bin/env bash
# The whole test suite from scratch: installs what is missing, builds in a
# fresh build folder (after checking the include directions), compile-checks
# the Windows sources, starts a throwaway
# PostgreSQL for the storage tests, runs CTest, then builds and runs the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build-test}
ASAN_DIR=${ASAN_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

pg_dir=""
stop_pg() {
  if [ -n "$pg_dir" ]; then
    bash "$ROOT/scripts/pg_test_server.sh" stop "$pg_dir" >/dev/null 2>&1 || true
    pg_dir=""
  fi
}
# Stopped on every exit, success or failure.
trap stop_pg EXIT INT TERM

# Includes point down the layers only; a forbidden one fails before anything builds.
python3 scripts/check_layers.py

rm -rf "$BUILD_DIR"
# Both test builds carry line tables only (KESTREL_LINE_TABLES): stack traces
# keep their files and lines, and the builds take a third less time.
BUILD_DIR=$BUILD_DIR KESTREL_LINE_TABLES=ON bash scripts/build.sh
bash scripts/wincheck.sh

if pg_env=$(bash scripts/pg_test_server.sh start 2>/dev/null); then
  eval "$pg_env"
  pg_dir=${KESTREL_TEST_PG_DIR:-}
else
  echo "test: no PostgreSQL server could be started; its storage test is skipped"
fi

(cd "$BUILD_DIR" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j 2 --timeout 300)

if [ "${KESTREL_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "test: the suite again under AddressSanitizer + UndefinedBehaviorSanitizer"
  rm -rf "$ASAN_DIR"
  cmake -S . -B "$ASAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTREL_BUILD_BENCH=OFF -DKESTREL_LINE_TABLES=ON \
    -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$ASAN_DIR" -j "$JOBS"
  # Qt keeps some allocations until exit on purpose: leaks are not checked.
  (cd "$ASAN_DIR" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j 2 --timeout 600)
fi
