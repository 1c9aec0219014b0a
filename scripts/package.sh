#!/usr/bin/env bash
# Builds the client's installers with CPack: the Linux self-extracting
# installer (and the .deb with --deb) into $BUILD_DIR/packages.
#   BUILD_DIR=build bash scripts/package.sh [--deb]
# VERSION=x.y.z builds that client version in a sibling folder
# ($BUILD_DIR-x.y.z; compiler cache shared, so only what the version touches
# is compiled again), e.g. a newer release for the demo's update.
# Prints the installer's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
GENERATORS=STGZ
[ "${1:-}" = "--deb" ] && GENERATORS="STGZ;DEB"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

key_args=()
[ -n "${KESTREL_RELEASE_PUBLIC_KEYS:-}" ] && key_args=(-DKESTREL_RELEASE_PUBLIC_KEYS="$KESTREL_RELEASE_PUBLIC_KEYS")
if [ -n "${VERSION:-}" ]; then
  case "$VERSION" in
    *[!0-9.]* | "" | .* | *.) echo "package: VERSION must be dotted numbers" >&2; exit 2 ;;
  esac
  BUILD_DIR="$BUILD_DIR-$VERSION"
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_BUILD_TESTS=OFF \
    -DKESTREL_BUILD_BENCH=OFF -DKESTREL_CLIENT_VERSION="$VERSION" "${key_args[@]}" >/dev/null
else
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${key_args[@]}" >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target kestrel_station app kestrel_core
(cd "$BUILD_DIR" && cpack -G "$GENERATORS" --config CPackConfig.cmake -B packages >&2)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD_DIR/CPackConfig.cmake")
realpath "$BUILD_DIR/packages/kestrel-station-$version-Linux.sh"
