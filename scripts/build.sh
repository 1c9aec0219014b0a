#!/usr/bin/env bash
# Configures and builds into $BUILD_DIR (default build/). Extra arguments are
# build targets; none builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
# Paths inside the checkout are hashed relative to it, so a fresh clone
# elsewhere reuses what an earlier build compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# KESTREL_RELEASE_PUBLIC_KEYS, when set, is the release key the client
# installs updates from (unset: the configured one stays).
key_args=()
[ -n "${KESTREL_RELEASE_PUBLIC_KEYS:-}" ] && key_args=(-DKESTREL_RELEASE_PUBLIC_KEYS="$KESTREL_RELEASE_PUBLIC_KEYS")
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTREL_LINE_TABLES="${KESTREL_LINE_TABLES:-OFF}" "${key_args[@]}" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$BUILD_DIR" -j "$JOBS" --target "$@"
else
  cmake --build "$BUILD_DIR" -j "$JOBS"
fi
