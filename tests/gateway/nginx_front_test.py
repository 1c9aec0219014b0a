#!/usr/bin/env python3
"""The production front (deploy/nginx) in front of a real gateway on loopback:
200 slow-header connections do not slow /catalog, never reach the gateway,
and the front enforces the body limit and serves pictures itself.

usage: nginx_front_test.py GATEWAY_BINARY DEPLOY_NGINX_DIR
Exit 77 (skipped) when nginx is not installed."""
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SLOW_CLIENTS = 200
LATENCY_BOUND = 1.0  # seconds; far above a healthy answer, far below a stall


def find_nginx():
    for path in (shutil.which("nginx"), "/usr/sbin/nginx"):
        if path and os.access(path, os.X_OK):
            return path
    return None


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for_port(port, within=20.0):
    until = time.time() + within
    while time.time() < until:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def get(port, path, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    start = time.monotonic()
    conn.request("GET", path, headers=headers or {})
    res = conn.getresponse()
    body = res.read()
    took = time.monotonic() - start
    conn.close()
    return res.status, dict(res.getheaders()), body, took


def established_to(port):
    """Established TCP connections whose local port is `port` (IPv4 loopback)."""
    count = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local, state = fields[1], fields[3]
            if state == "01" and int(local.split(":")[1], 16) == port:
                count += 1
    return count


class SlowClients:
    """Connections that send a request head one line every few seconds."""

    def __init__(self, port, count):
        self.sockets = []
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /catalog HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            self.sockets.append(s)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.trickle, daemon=True)
        self.thread.start()

    def trickle(self):
        line = 0
        while not self.stop.wait(2.0):
            for s in self.sockets:
                try:
                    s.sendall(b"X-Slow-%d: 1\r\n" % line)
                except OSError:
                    pass
            line += 1

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.sockets:
            s.close()


def post_json(port, path, body, token=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    conn.request("POST", path, body=json.dumps(body), headers=headers)
    res = conn.getresponse()
    answer = json.loads(res.read() or b"null")
    conn.close()
    return res.status, answer


def check_download_through_front(port, check):
    """A pack file at its signed address, through the front, whole and resumed."""
    status, session = post_json(port, "/auth/login",
                                {"username": "demo_owner", "password": "owner123", "device_id": "front-test"})
    check(status == 200, "sign-in through the front")
    token = session.get("access_token")
    status, manifest = post_json(port, "/download/manifest", {"pack_id": "pk-pixel-sprites"}, token)
    check(status == 200 and len(manifest.get("files", [])) == 2, "a manifest through the front")
    status, answer = post_json(port, "/download-url",
                               {"pack_id": "pk-pixel-sprites", "file_index": 0, "request_id": "DL-front-1"}, token)
    url = answer.get("url", "") if isinstance(answer, dict) else ""
    check(status == 200 and url.startswith("http://127.0.0.1:%d/files/" % port),
          "file addresses point at the front: " + url[:60])
    path = url[len("http://127.0.0.1:%d" % port):]
    status, _, body, _ = get(port, path)
    entry = manifest["files"][0]
    check(status == 200 and len(body) == entry["bytes"] and hashlib.sha256(body).hexdigest() == entry["sha256"],
          "a pack file through the front, byte for byte")
    status, headers, tail, _ = get(port, path, {"Range": "bytes=1000-"})
    check(status == 206 and tail == body[1000:] and headers.get("Content-Range") == "bytes 1000-%d/%d"
          % (len(body) - 1, len(body)), "resumed with a range through the front")


def check_production_file(nginx, deploy_dir, tmp, check):
    """kestrel.conf as shipped, with a throwaway certificate in place of the real one."""
    if not shutil.which("openssl"):
        print("skip the production file check: no openssl")
        return
    prod = os.path.join(tmp, "prod")
    os.makedirs(os.path.join(prod, "kestrel"))
    for name in os.listdir(deploy_dir):
        if name.startswith("kestrel-"):
            shutil.copy(os.path.join(deploy_dir, name), os.path.join(prod, "kestrel", name))
    cert, key = os.path.join(prod, "cert.pem"), os.path.join(prod, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=station.example", "-keyout", key, "-out", cert], capture_output=True, check=True)
    with open(os.path.join(deploy_dir, "kestrel.conf")) as f:
        site = f.read().replace("/etc/ssl/kestrel/fullchain.pem", cert).replace("/etc/ssl/kestrel/privkey.pem", key)
    with open(os.path.join(prod, "site.conf"), "w") as f:
        f.write(site)
    with open(os.path.join(prod, "nginx.conf"), "w") as f:
        f.write(f"""pid {prod}/nginx.pid;
error_log {prod}/error.log;
events {{ }}
http {{ include site.conf; }}
""")
    test = subprocess.run([nginx, "-t", "-p", prod, "-c", os.path.join(prod, "nginx.conf")],
                          capture_output=True, text=True)
    check(test.returncode == 0, "the production kestrel.conf passes nginx -t")
    if test.returncode != 0:
        print(test.stderr)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    gateway_bin, deploy_dir = sys.argv[1], sys.argv[2]
    nginx = find_nginx()
    if not nginx:
        print("nginx is not installed: skipped")
        return 77

    tmp = tempfile.mkdtemp(prefix="kestrel-front-")
    processes = []
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    try:
        data = os.path.join(tmp, "data")
        front_port = free_port()
        gateway = subprocess.Popen([gateway_bin, "--demo", "--port", "0", "--files-port", "0", "--data-dir", data,
                                    "--public-url", "http://127.0.0.1:%d" % front_port],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        processes.append(gateway)
        gateway_port = files_port = 0
        for line in gateway.stdout:
            m = re.search(r"listening on http://[^:]+:(\d+)", line)
            if m:
                gateway_port = int(m.group(1))
            m = re.search(r"file host on http://[^:]+:(\d+)", line)
            if m:
                files_port = int(m.group(1))
                break
        if not gateway_port:
            print("the gateway did not start")
            return 1
        threading.Thread(target=lambda: [None for _ in gateway.stdout], daemon=True).start()

        front = os.path.join(tmp, "nginx")
        os.makedirs(os.path.join(front, "kestrel"))
        os.makedirs(os.path.join(front, "logs"))
        for name in ("kestrel-http.conf", "kestrel-server.conf", "kestrel-proxy.conf"):
            shutil.copy(os.path.join(deploy_dir, name), os.path.join(front, "kestrel", name))
        user = "user root root;\n" if os.geteuid() == 0 else ""
        with open(os.path.join(front, "nginx.conf"), "w") as f:
            f.write(f"""{user}worker_processes 1;
pid {front}/nginx.pid;
error_log {front}/logs/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    default_type application/octet-stream;
    types {{ image/png png; image/jpeg jpg; }}
    client_body_temp_path {front}/body;
    proxy_temp_path {front}/proxy;
    fastcgi_temp_path {front}/fastcgi;
    uwsgi_temp_path {front}/uwsgi;
    scgi_temp_path {front}/scgi;
    include kestrel/kestrel-http.conf;
    upstream kestrel_gateway {{
        server 127.0.0.1:{gateway_port};
        keepalive 32;
    }}
    upstream kestrel_files {{
        server 127.0.0.1:{files_port};
        keepalive 16;
    }}
    server {{
        listen 127.0.0.1:{front_port};
        set $kestrel_data {data};
        include kestrel/kestrel-server.conf;
    }}
}}
""")
        test = subprocess.run([nginx, "-t", "-p", front, "-c", os.path.join(front, "nginx.conf")],
                              capture_output=True, text=True)
        check(test.returncode == 0, "the front's configuration is valid: " + test.stderr.strip().splitlines()[-1])
        if test.returncode != 0:
            print(test.stderr)
            return 1
        check_production_file(nginx, deploy_dir, tmp, check)

        server = subprocess.Popen([nginx, "-p", front, "-c", os.path.join(front, "nginx.conf"), "-g", "daemon off;"])
        processes.append(server)
        check(wait_for_port(front_port), "nginx listens")

        status, headers, body, _ = get(front_port, "/catalog")
        check(status == 200 and b'"packs"' in body, "/catalog through the front")
        status, headers, body, _ = get(front_port, "/media/icons/pk-starfall-pc.png")
        check(status == 200 and body.startswith(b"\x89PNG") and headers.get("Server", "").startswith("nginx"),
              "pictures served by the front itself")
        status, _, _, _ = get(front_port, "/media/icons/pk-starfall-pc.png", {"Range": "bytes=99999999-"})
        check(status == 416, "a picture range past the end is 416")

        check_download_through_front(front_port, check)

        conn = http.client.HTTPConnection("127.0.0.1", front_port, timeout=10)
        conn.putrequest("POST", "/auth/login")
        conn.putheader("Content-Type", "application/json")
        conn.putheader("Content-Length", str(9 * 1024 * 1024))
        conn.endheaders()
        res = conn.getresponse()
        check(res.status == 413, "a body above 8 MiB is refused by the front (%d)" % res.status)
        conn.close()

        baseline = sorted(get(front_port, "/catalog")[3] for _ in range(20))
        slow = SlowClients(front_port, SLOW_CLIENTS)
        time.sleep(0.5)
        try:
            timings = []
            for _ in range(60):
                status, _, _, took = get(front_port, "/catalog")
                if status != 200:
                    check(False, "/catalog answered %d during the slow clients" % status)
                    break
                timings.append(took)
                time.sleep(0.02)
            timings.sort()
            p50 = timings[len(timings) // 2] * 1000
            p99 = timings[int(len(timings) * 0.99) - 1] * 1000
            print("catalog_ms_before p50 %.1f, during %d slow clients p50 %.1f p99 %.1f max %.1f"
                  % (baseline[len(baseline) // 2] * 1000, SLOW_CLIENTS, p50, p99, timings[-1] * 1000))
            check(timings[-1] < LATENCY_BOUND, "/catalog stays prompt with %d slow-header clients" % SLOW_CLIENTS)
            at_gateway = established_to(gateway_port)
            check(at_gateway <= 40, "slow clients never reach the gateway (%d connections there)" % at_gateway)
        finally:
            slow.close()
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
