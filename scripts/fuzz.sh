#!/usr/bin/env bash
# Fuzzes every parser that reads outside bytes, under libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer (clang-14).
#
#   bash scripts/fuzz.sh [SECONDS]       builds, then runs each target SECONDS (default 60)
#   bash scripts/fuzz.sh --coverage      line coverage of the parsers reached by the corpus
#
# Prints "target executions crashes exec_per_s" per target and exits non-zero
# on any crash, sanitizer report, leak, out-of-memory or input slower than 1 s.
# FUZZ_TARGETS="a b" limits the run; FUZZ_SKIP_BUILD=1 uses the build as it is;
# KESTREL_BUILD_LOCK=<file> builds under flock on that file. Fuzzing runs one
# target at a time, one job each. New inputs go to build-fuzz/work/<target>/,
# findings to build-fuzz/artifacts/<target>/; the committed corpus
# (fuzz/corpus/<target>/) is only read. A finding worth keeping is copied into
# the corpus (named regression-*) once its fault is fixed, so the test
# command's replay keeps it fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
mode=run
if [ "${1:-}" = --coverage ]; then
  mode=coverage
  shift
fi
SECONDS_EACH=${1:-60}
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

bash "$ROOT/scripts/setup.sh" --fuzz
for tool in clang++-14 llvm-profdata-14 llvm-cov-14; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool missing (bash scripts/setup.sh --fuzz installs it)" >&2; exit 2; }
done

if [ "${FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  # The product's sources with the fuzzer's coverage feedback and the
  # sanitizers; the executables link libFuzzer (fuzz/CMakeLists.txt). The
  # source-based coverage instrumentation rides along, so --coverage needs
  # no second build.
  # clang 14 cannot emit the function sanitizer's prologue for the split
  # parts of a coroutine ("Cannot represent a difference across sections").
  flags="-O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function"
  flags="$flags -fno-sanitize-recover=undefined"
  flags="$flags -fprofile-instr-generate -fcoverage-mapping"
  link="-fsanitize=address,undefined -fprofile-instr-generate"
  build=(bash -c "cmake -S . -B '$BUILD_DIR' -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG= \
    -DCMAKE_CXX_COMPILER=clang++-14 -DKESTREL_LINE_TABLES=ON \
    -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF -DKESTREL_FUZZ=ON \
    -DCMAKE_CXX_FLAGS='$flags' -DCMAKE_EXE_LINKER_FLAGS='$link' -DCMAKE_SHARED_LINKER_FLAGS='$link' >/dev/null \
    && cmake --build '$BUILD_DIR' -j '${JOBS:-$(nproc)}' --target fuzzers")
  if [ -n "${KESTREL_BUILD_LOCK:-}" ]; then
    flock "$KESTREL_BUILD_LOCK" "${build[@]}"
  else
    "${build[@]}"
  fi
fi

BIN="$ROOT/$BUILD_DIR/fuzz"
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# Qt's plugin loader and the image decoders allocate once per process and keep it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

if [ "$mode" = coverage ]; then
  # Each target once over its corpus; then each parser's own file.
  profiles="$ROOT/$BUILD_DIR/coverage"
  rm -rf "$profiles"
  mkdir -p "$profiles"
  objects=()
  for t in "${targets[@]}"; do
    LLVM_PROFILE_FILE="$profiles/$t-%m.profraw" "$BIN/fuzz_$t" -runs=0 "fuzz/corpus/$t" >/dev/null 2>&1
    objects+=(-object "$BIN/fuzz_$t")
  done
  llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"
  sources=(
    gateway/server/request_head.cpp gateway/server/byte_range.cpp gateway/http_util.cpp
    gateway/tickets/screenshot.cpp gateway/admin/picture_intake.cpp gateway/payments/notify_signature.cpp
    gateway/netdisk/url_signer.cpp gateway/auth/key_file.cpp
    app/catalog/catalog_conversion.cpp app/downloads/netdisk_manifest.cpp app/downloads/history_file.cpp
    app/model/records.cpp app/model/ticket.cpp app/model/json.cpp app/core/list_reply.cpp
    app/update/version.cpp app/update/update_files.cpp app/catalog/image_network_url.cpp
    app/catalog/video_link.cpp app/core/time_text.cpp app/downloads/transfer_attempt.cpp
  )
  # Sources are recorded relative to the build folder ("../app/..."): pick them from the whole report.
  pattern=$(printf '%s\n' "${sources[@]}" | sed 's|^|\.\./|; s|\.|\\.|g' | paste -sd'|')
  llvm-cov-14 report "${objects[@]:1}" -object "$ROOT/$BUILD_DIR/data/libkestrel_core.so" \
    -instr-profile "$profiles/all.profdata" 2>/dev/null |
    grep -E "^($pattern) " | awk '{printf "%-45s lines %5s missed %5s  %s\n", $1, $8, $9, $10}'
  exit 0
fi

status=0
printf '%-18s %12s %8s %11s\n' target executions crashes exec_per_s
for t in "${targets[@]}"; do
  work="$ROOT/$BUILD_DIR/work/$t"
  artifacts="$ROOT/$BUILD_DIR/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  log="$ROOT/$BUILD_DIR/logs/$t.log"
  mkdir -p "$(dirname "$log")"
  before=$(find "$artifacts" -type f ! -name 'busy-*' | wc -l)
  touch "$log.start"
  rc=0
  LLVM_PROFILE_FILE="$ROOT/$BUILD_DIR/logs/fuzzing-%m.profraw" \
    "$BIN/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=1 -rss_limit_mb=2560 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" \
    "$work" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  # libFuzzer's timeout is wall-clock time: on a busy machine a fast input
  # can miss it. A timeout counts once the input alone is slow again.
  for slow in $(find "$artifacts" -name 'timeout-*' -newer "$log.start" 2>/dev/null); do
    if "$BIN/fuzz_$t" -timeout=1 -runs=3 "$slow" >"$log.recheck" 2>&1; then
      echo "  $t: $(basename "$slow") ran in time alone (machine busy); not counted" >&2
      mv "$slow" "$artifacts/busy-$(basename "$slow")"
    fi
  done
  found=$(( $(find "$artifacts" -type f ! -name 'busy-*' | wc -l) - before ))
  # A stop without an input to show for it (libFuzzer failed to start, a leak
  # outside any input) still counts.
  if [ "$rc" -ne 0 ] && [ "$found" -eq 0 ] && ! grep -q "ERROR: libFuzzer: timeout" "$log"; then found=1; fi
  printf '%-18s %12s %8s %11s\n' "$t" "${runs:-?}" "$found" "${speed:-?}"
  if [ "$found" -ne 0 ]; then
    status=1
    echo "  see $log and $artifacts/" >&2
  fi
done
exit $status
