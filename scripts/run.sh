#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the gateway with its demo
# data and opens the client pointed at it in cloud mode. Without a display the
# client runs under Xvfb (screenshots: DISPLAY=:99 import -window root shot.png).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh kestrel_station app kestrel_gateway
BUILD_DIR=${BUILD_DIR:-build}
PORT=${KESTREL_PORT:-8787}
DATA_DIR=${KESTREL_DATA_DIR:-$(realpath -m "$BUILD_DIR/gateway-data")}

"$BUILD_DIR/kestrel_gateway" --demo --port "$PORT" --data-dir "$DATA_DIR" &
gateway=$!
trap 'kill $gateway 2>/dev/null || true; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/"$PORT") 2>/dev/null && break
  sleep 0.2
done

# The client reads data/client_config.json beside its executable.
cat > "$BUILD_DIR/data/client_config.json" <<JSON
{"api_mode": "cloud", "gateway_url": "http://127.0.0.1:$PORT", "admin_enabled": false, "enabled": true}
JSON

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export DISPLAY=:99
  Xvfb :99 -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  echo "run: no display; the client runs on Xvfb $DISPLAY"
fi
"$BUILD_DIR/kestrel_station" "$@"
