#!/usr/bin/env bash
# Cold start to the first painted frame: kestrel_station against a bare Qt
# Widgets window, in the same run, alternating, median of N runs each.
#   bench/startup/startup_bench.sh <build dir> [runs]
# Runs on the current DISPLAY (use xvfb-run) or offscreen when there is none.
set -euo pipefail
build=${1:?build dir}
runs=${2:-15}
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
export KESTREL_EXIT_AFTER_FIRST_FRAME=1

time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

bare=(); app=()
"$build/bare_window" >/dev/null 2>&1 || true  # warm the page cache for both
"$build/kestrel_station" >/dev/null 2>&1 || true
for _ in $(seq "$runs"); do
  bare+=("$(time_ms "$build/bare_window")")
  app+=("$(time_ms "$build/kestrel_station")")
done
b=$(printf '%s\n' "${bare[@]}" | median)
a=$(printf '%s\n' "${app[@]}" | median)
echo "bare_window_first_frame_ms $b"
echo "kestrel_station_first_frame_ms $a"
awk -v a="$a" -v b="$b" 'BEGIN { printf "ratio %.2f\n", a / b }'
