#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the gateway with its demo
# data (plain HTTP on $KESTREL_PORT, HTTPS on $KESTREL_TLS_PORT) and opens the
# client pointed at it in cloud mode. Without a display the
# client runs under Xvfb (screenshots: DISPLAY=:99 import -window root shot.png).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}

# The demo's release key, made once with the offline signing tool: the client
# is built to install only updates it signed, and the gateway is told it so
# that publishing refuses a wrong signature. Kept beside the build, never in
# the gateway's data.
BUILD_DIR="$BUILD_DIR" bash scripts/build.sh kestrel_release
KEY_DIR="$BUILD_DIR/demo-release-key"
if [ ! -s "$KEY_DIR/release.pub" ] || [ ! -s "$KEY_DIR/release.key" ]; then
  rm -rf "$KEY_DIR"
  mkdir -p "$KEY_DIR"
  chmod 700 "$KEY_DIR"
  "$BUILD_DIR/tools/release/kestrel_release" keygen "$KEY_DIR" >/dev/null
  echo "run: demo release key made in $KEY_DIR"
fi
KESTREL_RELEASE_PUBLIC_KEYS=$(tr -d '[:space:]' < "$KEY_DIR/release.pub")
export KESTREL_RELEASE_PUBLIC_KEYS
BUILD_DIR="$BUILD_DIR" bash scripts/build.sh kestrel_station app kestrel_gateway
PORT=${KESTREL_PORT:-8787}
DATA_DIR=${KESTREL_DATA_DIR:-$(realpath -m "$BUILD_DIR/gateway-data")}

# KESTREL_ADMIN=1: the console build (admin_enabled), demo_admin / admin12345
# seeded. KESTREL_ADMIN=setup: a station of its own (build/gateway-data-setup,
# made fresh when missing; delete it to start over) without administrator,
# whose set-up credential demo-setup-key the client finds in admin_config.json.
ADMIN_MODE=${KESTREL_ADMIN:-}
ADMIN_ENABLED=false
DEMO_ARGS=(--demo)
SETUP_KEY=""
case "$ADMIN_MODE" in
  "") ;;
  1) ADMIN_ENABLED=true ;;
  setup)
    ADMIN_ENABLED=true
    SETUP_KEY=demo-setup-key
    DEMO_ARGS=(--demo-without-admin)
    DATA_DIR=${KESTREL_DATA_DIR:-$(realpath -m "$BUILD_DIR/gateway-data-setup")}
    export KESTREL_ADMIN_SETUP_KEY="$SETUP_KEY"
    ;;
  *) echo "run: KESTREL_ADMIN is 1 or setup" >&2; exit 2 ;;
esac

TLS_PORT=${KESTREL_TLS_PORT:-$((PORT + 2))}
TLS_DIR="$DATA_DIR/tls"

# The demo's own certificate authority and the gateway's certificate for
# 127.0.0.1 and localhost, made once. The authority's key is discarded once it
# has signed, so nothing else can ever be issued under it; the client trusts
# only its certificate, through SSL_CERT_FILE.
if [ ! -s "$TLS_DIR/server.pem" ] || [ ! -s "$TLS_DIR/server.key" ] || [ ! -s "$TLS_DIR/ca.pem" ]; then
  rm -rf "$TLS_DIR"
  mkdir -p "$TLS_DIR"
  chmod 700 "$TLS_DIR"
  (
    cd "$TLS_DIR"
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
      -days 825 -subj "/CN=Kestrel Station demo CA" \
      -addext "basicConstraints=critical,CA:TRUE,pathlen:0" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
      -subj "/CN=localhost" 2>/dev/null
    printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=critical,CA:FALSE" \
      "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 825 \
      -extfile server.ext 2>/dev/null
    rm -f ca.key ca.srl server.csr server.ext
    chmod 644 ca.pem server.pem
  )
  echo "run: demo certificate authority made in $TLS_DIR"
fi
export SSL_CERT_FILE="$TLS_DIR/ca.pem"

# KESTREL_DEMO_RELEASE=0.10.50 builds the client of that version as an
# installer and puts it where the demo gateway publishes it from.
if [ -n "${KESTREL_DEMO_RELEASE:-}" ]; then
  installer=$(BUILD_DIR="$BUILD_DIR" VERSION="$KESTREL_DEMO_RELEASE" bash scripts/package.sh | tail -n 1)
  mkdir -p "$DATA_DIR/releases"
  cp "$installer" "$DATA_DIR/releases/"
  # Signed offline as a real release is; the gateway serves the .sig beside it.
  "$BUILD_DIR/tools/release/kestrel_release" sign "$DATA_DIR/releases/$(basename "$installer")" \
    --key "$KEY_DIR/release.key" --version "$KESTREL_DEMO_RELEASE" --platform windows >/dev/null
fi

"$BUILD_DIR/kestrel_gateway" "${DEMO_ARGS[@]}" --port "$PORT" --data-dir "$DATA_DIR" \
  --tls-port "$TLS_PORT" --tls-cert "$TLS_DIR/server.pem" --tls-key "$TLS_DIR/server.key" \
  --release-public-key "$KESTREL_RELEASE_PUBLIC_KEYS" &
gateway=$!
trap 'kill $gateway 2>/dev/null || true; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/"$PORT") 2>/dev/null && break
  sleep 0.2
done

CLIENT_DIR="$BUILD_DIR"
if [ -n "${KESTREL_DEMO_RELEASE:-}" ]; then
  # The update replaces the client it runs from: that is an installed copy of
  # this build in $BUILD_DIR/demo-client, never the build itself.
  current=$(BUILD_DIR="$BUILD_DIR" bash scripts/package.sh | tail -n 1)
  CLIENT_DIR="$BUILD_DIR/demo-client"
  rm -rf "$CLIENT_DIR"
  mkdir -p "$CLIENT_DIR"
  sh "$current" --skip-license --exclude-subdir --prefix="$CLIENT_DIR" </dev/null >/dev/null
fi

# The client reads data/client_config.json beside its executable.
cat > "$CLIENT_DIR/data/client_config.json" <<JSON
{"api_mode": "cloud", "gateway_url": "http://127.0.0.1:$PORT", "admin_enabled": $ADMIN_ENABLED, "enabled": true}
JSON
# The set-up credential goes where the client looks first for admin_config.json
# (data/ beside its executable); other modes leave none behind.
if [ -n "$SETUP_KEY" ]; then
  printf '{"admin_token": "%s"}\n' "$SETUP_KEY" > "$CLIENT_DIR/data/admin_config.json"
else
  rm -f "$CLIENT_DIR/data/admin_config.json"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export DISPLAY=:99
  Xvfb :99 -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  echo "run: no display; the client runs on Xvfb $DISPLAY"
fi
if [ -n "${KESTREL_DEMO_RELEASE:-}" ]; then
  "$CLIENT_DIR/kestrel_station" "$@" || true
  # The updated client starts again on its own and still needs the gateway.
  echo "run: the client ended; the gateway stays up for the updated client (Ctrl-C ends it)"
  wait "$gateway"
else
  "$CLIENT_DIR/kestrel_station" "$@"
fi
