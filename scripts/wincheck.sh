#!/bin/sh
# Windows compile check with mingw-w64: every Qt-free Windows source is
# syntax-checked as C++20 and the runner's resource script is compiled.
# Exits non-zero when anything fails; prints one summary line.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++}
windres=${MINGW_WINDRES:-x86_64-w64-mingw32-windres}

for tool in "$cxx" "$windres"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "wincheck: FAILED: $tool not found" >&2
    exit 2
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

checked=0
failed=0
warned=0

check_cxx() {  # <source> <extra flags...>
  src=$1; shift
  checked=$((checked + 1))
  if ! "$cxx" -fsyntax-only -std=c++20 -Wall -Wextra "$@" "$src" 2>"$tmp/out"; then
    failed=$((failed + 1))
    echo "wincheck: error in ${src#"$root"/}" >&2
  elif [ -s "$tmp/out" ]; then
    warned=$((warned + 1))
  fi
  cat "$tmp/out" >&2
}

for src in "$root"/runner/win32/*.cpp; do
  [ -e "$src" ] && check_cxx "$src" -I"$root/runner"
done
for src in "$root"/app/platform/windows/*.cpp \
           "$root"/app/platform/profile_common.cpp \
           "$root"/app/platform/profile_windows.cpp \
           "$root"/app/platform/profile_linux.cpp; do
  # These belong to the logic library, which exports them.
  [ -e "$src" ] && check_cxx "$src" -I"$root/app" -DKESTREL_CORE_LIBRARY
done

rc="$root/runner/win32/kestrel_station.rc"
checked=$((checked + 1))
if ! "$windres" -I"$root/runner/win32" "$rc" -O coff -o "$tmp/kestrel_station.res.o" 2>"$tmp/out"; then
  failed=$((failed + 1))
  echo "wincheck: error in ${rc#"$root"/}" >&2
fi
cat "$tmp/out" >&2

if [ "$failed" -ne 0 ]; then
  echo "wincheck: FAILED: $failed of $checked Windows sources failed ($warned with warnings)"
  exit 1
fi
echo "wincheck: OK: $checked Windows sources compiled ($warned with warnings)"
