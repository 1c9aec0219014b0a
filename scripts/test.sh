#!/usr/bin/env bash
# The whole test suite from scratch: installs what is missing, builds in a
# fresh build folder, compile-checks the Windows sources, starts a throwaway
# PostgreSQL for the storage tests, and runs CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build-test}
rm -rf "$BUILD_DIR"
BUILD_DIR=$BUILD_DIR bash scripts/build.sh
bash scripts/wincheck.sh

pg_dir=""
if pg_env=$(bash scripts/pg_test_server.sh start 2>/dev/null); then
  eval "$pg_env"
  pg_dir=${KESTREL_TEST_PG_DIR:-}
else
  echo "test: no PostgreSQL server could be started; its storage test is skipped"
fi
trap '[ -n "$pg_dir" ] && bash scripts/pg_test_server.sh stop "$pg_dir" >/dev/null 2>&1 || true' EXIT

cd "$BUILD_DIR"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j 2 --timeout 300
