#!/usr/bin/env bash
# Installs what the build, the demo and the tests need (Debian 12). Idempotent:
# asks apt only for packages that are missing. `--fuzz` adds the clang
# toolchain scripts/fuzz.sh builds with (the test command does not need it).
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql qcoro-qt6-dev
  qt6-image-formats-plugins
  nlohmann-json3-dev libsimdjson-dev libcpp-httplib-dev libssl-dev libsodium-dev libqrencode-dev
  7zip p7zip-full fonts-material-design-icons-iconfont fonts-noto-cjk
  xvfb xauth imagemagick
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  postgresql python3 nginx dbus-daemon openssl
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
)
[ "${1:-}" = --fuzz ] && PACKAGES+=(clang-14 libfuzzer-14-dev llvm-14)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
