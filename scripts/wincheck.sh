#!/bin/sh
# Windows compile check with mingw-w64: every source with a Windows branch is
# syntax-checked as C++20 for Windows, and the runner's resource script is
# compiled. Exits non-zero when anything fails; prints one summary line.
#
# Sources that use Qt are checked against the installed Qt headers: mingw
# defines _WIN32, so Qt's own detection sets Q_OS_WIN and takes its Windows
# paths (as a Windows Qt would; only the feature configuration is this
# machine's). Which files to check is not a hand list: every .cpp under app/
# and runner/ that mentions Q_OS_WIN or _WIN32 is checked, and every header
# that does must be reached by a checked source, else the check fails.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++}
windres=${MINGW_WINDRES:-x86_64-w64-mingw32-windres}
moc=${QT_MOC:-$(pkg-config --variable=libexecdir Qt6Core 2>/dev/null)/moc}
qt=$(pkg-config --variable=includedir Qt6Core 2>/dev/null)
qcoro=${QCORO_INCLUDE:-/usr/include/qcoro6}

for tool in "$cxx" "$windres" "$moc"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "wincheck: FAILED: $tool not found" >&2
    exit 2
  fi
done
for dir in "$qt/QtCore" "$qcoro/QCoro"; do
  if [ ! -d "$dir" ]; then
    echo "wincheck: FAILED: headers not found in $dir" >&2
    exit 2
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

# Qt's headers are the system's: their own warnings are not ours.
qt_flags="-isystem $qt -isystem $qt/QtCore -isystem $qt/QtGui -isystem $qt/QtWidgets -isystem $qt/QtNetwork"
qt_flags="$qt_flags -isystem $qcoro -isystem $qcoro/QCoro -isystem $qcoro/qcoro -I$tmp"

checked=0
failed=0
warned=0

check_cxx() {  # <source> <extra flags...>
  src=$1; shift
  checked=$((checked + 1))
  # A source that includes its own moc output gets one made for Windows.
  if grep -q "^#include \"$(basename "${src%.cpp}").moc\"" "$src"; then
    # shellcheck disable=SC2086
    "$moc" -D_WIN32 -DWIN32 -I"$root/app" -I"$qt" -I"$qt/QtCore" "$src" -o "$tmp/$(basename "${src%.cpp}").moc"
  fi
  # shellcheck disable=SC2086
  if ! "$cxx" -fsyntax-only -std=c++20 -Wall -Wextra $qt_flags "$@" -MD -MF "$tmp/deps.$checked" "$src" \
      2>"$tmp/out"; then
    failed=$((failed + 1))
    echo "wincheck: error in ${src#"$root"/}" >&2
  elif [ -s "$tmp/out" ]; then
    warned=$((warned + 1))
  fi
  cat "$tmp/out" >&2
}

# Which library a source belongs to decides what it exports (platform_export.h).
library_flags() {  # <source>
  case ${1#"$root"/} in
    app/platform/ui/*) echo "-I$root/app -DKESTREL_APP_LIBRARY" ;;
    app/*) echo "-I$root/app -DKESTREL_CORE_LIBRARY" ;;
    runner/*) echo "-I$root/runner -I$root/app" ;;
  esac
}

marked=$(cd "$root" && grep -rlE '\b(Q_OS_WIN|_WIN32)\b' app runner --include='*.cpp' --include='*.h' | sort)
sources=$( (
  for src in "$root"/runner/win32/*.cpp "$root"/app/platform/windows/*.cpp; do
    [ -e "$src" ] && echo "$src"
  done
  echo "$root/app/platform/profile_common.cpp"
  echo "$root/app/platform/profile_windows.cpp"
  echo "$root/app/platform/profile_linux.cpp"
  for file in $marked; do
    case $file in *.cpp) echo "$root/$file" ;; esac
  done
) | sort -u)

for src in $sources; do
  [ -e "$src" ] || continue
  # shellcheck disable=SC2046
  check_cxx "$src" $(library_flags "$src")
done

# A header with a Windows branch counts only when a checked source reads it.
for file in $marked; do
  case $file in
    *.h)
      if ! cat "$tmp"/deps.* 2>/dev/null | tr ' \\' '\n\n' | grep -qx "$root/$file"; then
        failed=$((failed + 1))
        echo "wincheck: $file has a Windows branch but no checked source includes it" >&2
      fi
      ;;
  esac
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
