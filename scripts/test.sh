#!/usr/bin/env bash
# The whole test suite from scratch: installs what is missing, checks the
# include directions, builds in a fresh build folder under AddressSanitizer and
# UndefinedBehaviorSanitizer, compile-checks the Windows sources, starts a
# throwaway PostgreSQL for the storage tests and runs CTest.
#
# One build, not a plain one and then a sanitized one: the sanitized run checks
# everything the plain one did and more, and a second cold build of the whole
# tree doubled the command's time on two cores. KESTREL_SKIP_SANITIZERS=1 builds
# and runs the plain (RelWithDebInfo) tree instead, for a quick local pass.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build-test}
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
# The test build carries line tables only (KESTREL_LINE_TABLES): stack traces
# keep their files and lines, and the build takes a third less time.
if [ "${KESTREL_SKIP_SANITIZERS:-0}" = 1 ]; then
  BUILD_DIR=$BUILD_DIR KESTREL_LINE_TABLES=ON bash scripts/build.sh
  timeout=300
  run_env=()
else
  echo "test: building under AddressSanitizer + UndefinedBehaviorSanitizer"
  # Unoptimised: the sanitized compile is most of this command's time, and
  # -O0 takes about a third less of it than -O1; the tests run slower, but
  # they are a few minutes of it.
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTREL_LINE_TABLES=ON \
    -DCMAKE_CXX_FLAGS="-O0 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS"
  timeout=600
  # Qt keeps some allocations until exit on purpose: leaks are not checked.
  run_env=(ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1)
fi
bash scripts/wincheck.sh

if pg_env=$(bash scripts/pg_test_server.sh start 2>/dev/null); then
  eval "$pg_env"
  pg_dir=${KESTREL_TEST_PG_DIR:-}
else
  echo "test: no PostgreSQL server could be started; its storage test is skipped"
fi

(cd "$BUILD_DIR" && env "${run_env[@]}" QT_QPA_PLATFORM=offscreen \
  ctest --output-on-failure -j 2 --timeout "$timeout")
