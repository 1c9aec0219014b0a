#!/usr/bin/env bash
# Cold start to the first painted frame: kestrel_station against a bare Qt
# Widgets window, in the same run, alternating, median of N runs each.
#   bench/startup/startup_bench.sh <build dir> [runs]
# Runs on the current DISPLAY (use xvfb-run) or offscreen when there is none.
set -euo pipefail
build=${1:?build dir}
runs=${2:-15}
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen

# Launch time in ms → the program reports its first painted frame against it
# (process start, library loading and the first paint; not the exit).
time_ms() {
  KESTREL_EXIT_AFTER_FIRST_FRAME=$(date +%s%3N) "$@" 2>&1 >/dev/null | awk '/^first_frame_ms/ {print $2}'
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

bare=(); cjk=(); app=()
time_ms "$build/bare_window" >/dev/null  # warm the page cache for both
time_ms "$build/kestrel_station" >/dev/null
for _ in $(seq "$runs"); do
  bare+=("$(time_ms "$build/bare_window")")
  cjk+=("$(time_ms "$build/bare_window" cjk)")
  app+=("$(time_ms "$build/kestrel_station")")
done
b=$(printf '%s\n' "${bare[@]}" | median)
c=$(printf '%s\n' "${cjk[@]}" | median)
a=$(printf '%s\n' "${app[@]}" | median)
echo "bare_window_first_frame_ms $b"
echo "bare_window_cjk_label_first_frame_ms $c"
echo "kestrel_station_first_frame_ms $a"
awk -v a="$a" -v b="$b" -v c="$c" 'BEGIN { printf "ratio_to_bare %.2f\nratio_to_bare_with_cjk_label %.2f\n", a / b, a / c }'
