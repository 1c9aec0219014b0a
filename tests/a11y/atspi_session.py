"""A private desktop for one accessibility test: its own X display (Xvfb),
session bus and AT-SPI bus, the real gateway with its demo station on a free
port, and the real client started with the platform accessibility bridge on.
Everything started here is stopped again, also when the test fails.

The client reads data/client_config.json beside its executable, so it runs
from a copy of the executable in a temporary folder whose data/ links to the
built libraries: the build folder itself is never written."""

import ctypes
import fcntl
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

# Private displays are numbered from here, clear of the usual :0 and of the
# demo's :99. Each is claimed with a lock of our own, held while it runs.
FIRST_DISPLAY = 100
DISPLAY_RANGE = 200
DISPLAY_LOCK = "/tmp/kestrel-a11y-display-%d.lock"

BUS_LAUNCHER_PATHS = ["/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher",
                      "/usr/lib/at-spi2/at-spi-bus-launcher"]


def skip(why):
    print("SKIP: " + why, flush=True)
    sys.exit(SKIP)


def _die_with_parent():
    # Children end with the test even when it is killed by a timeout.
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def _x11():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def _answers(display):
    """True when an X server accepts a connection on the display (the same
    way the client will connect: abstract socket first, then the file)."""
    x11 = _x11()
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        return False
    x11.XCloseDisplay(dpy)
    return True


def _socket_in_use(number):
    """Whether something listens on display `number` already (a display that
    takes no part in our claims, e.g. one started by hand)."""
    for address in ("\0/tmp/.X11-unix/X%d" % number, "/tmp/.X11-unix/X%d" % number):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(address)
                return True
            except OSError:
                pass
    return False


def _free_port_pair():
    # The gateway listens on the port and serves its files on the next one.
    for _ in range(50):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port >= 65535:
            continue
        try:
            with socket.socket() as s2:
                s2.bind(("127.0.0.1", port + 1))
            return port
        except OSError:
            continue
    raise RuntimeError("no free pair of ports")


class Desktop:
    def __init__(self, station, gateway, width=1280, height=720):
        self.station = os.path.abspath(station)
        self.gateway = os.path.abspath(gateway)
        self.procs = []        # (name, Popen, own process group)
        self.client = None
        self.client_log = None
        self.tmp = tempfile.mkdtemp(prefix="kestrel-a11y-")
        self.width, self.height = width, height
        self.env = None
        self.display = None
        self.display_lock = None

    # ---- set-up -------------------------------------------------------
    def check_tools(self):
        for tool in ("Xvfb", "dbus-daemon"):
            if not shutil.which(tool):
                skip(tool + " is not installed")
        self.bus_launcher = next((p for p in BUS_LAUNCHER_PATHS if os.access(p, os.X_OK)), None)
        if not self.bus_launcher:
            skip("at-spi-bus-launcher (at-spi2-core) is not installed")
        for binary in (self.station, self.gateway):
            if not os.access(binary, os.X_OK):
                skip(binary + " is not built")
        app = os.path.join(os.path.dirname(self.station), "data", "app.so")
        if not os.path.exists(app):
            skip(app + " is not built")

    def _spawn(self, name, args, env, group=False, **kw):
        p = subprocess.Popen(args, env=env, preexec_fn=_die_with_parent, start_new_session=group, **kw)
        self.procs.append((name, p, group))
        return p

    def start(self):
        self.check_tools()
        home = os.path.join(self.tmp, "home")
        run = os.path.join(self.tmp, "run")
        for d in (home, run):
            os.makedirs(d, mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "AT_SPI", "XDG_", "WAYLAND", "QT_"))}
        env.update(HOME=home, XDG_RUNTIME_DIR=run, XDG_DATA_HOME=os.path.join(home, "share"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   USERPROFILE=home, NO_AT_BRIDGE="0")

        self.display = self._start_display(env)
        env["DISPLAY"] = self.display

        # The session bus, then the AT-SPI bus launcher on it (it starts the
        # accessibility bus and its registry in its own process group).
        bus = self._spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address=1"], env,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        self._spawn("at-spi-bus-launcher", [self.bus_launcher, "--launch-immediately"], env, group=True,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env = env

        # The gateway with its demo station.
        port = _free_port_pair()
        self.gateway_url = "http://127.0.0.1:%d" % port
        self._spawn("gateway", [self.gateway, "--demo", "--port", str(port),
                                "--data-dir", os.path.join(self.tmp, "gateway")], env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wait_for_port(port, 60)

        # The client, from a folder of its own.
        bindir = os.path.join(self.tmp, "client")
        os.makedirs(os.path.join(bindir, "data"))
        exe = os.path.join(bindir, os.path.basename(self.station))
        shutil.copy2(self.station, exe)
        built_data = os.path.join(os.path.dirname(self.station), "data")
        for name in os.listdir(built_data):
            if name.endswith(".so"):
                os.symlink(os.path.join(built_data, name), os.path.join(bindir, "data", name))
        with open(os.path.join(bindir, "data", "client_config.json"), "w") as f:
            f.write('{"api_mode": "cloud", "gateway_url": "%s", "admin_enabled": false, "enabled": true}'
                    % self.gateway_url)
        client_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                          QT_ACCESSIBILITY="1")
        self.client_log = open(os.path.join(self.tmp, "client.log"), "w+")
        command = [exe]
        if os.environ.get("KESTREL_A11Y_GDB"):  # a stack in the client's output when it crashes
            command = ["gdb", "-q", "-batch", "-ex", "run", "-ex", "bt 40", "--args", exe]
        self.client = self._spawn("client", command, client_env, stdout=self.client_log, stderr=subprocess.STDOUT)

        # The reading side talks to the same buses.
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME"):
            os.environ[key] = env[key]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        return self

    def _start_display(self, env):
        """Starts Xvfb on a display number of its own and returns ":N" once
        that display accepts connections.

        Xvfb left to pick a number (-displayfd) is kept from a taken one only
        by the abstract socket: it writes no lock file, and it unlinks and
        rebinds /tmp/.X11-unix/X<n> before listening. Where abstract sockets
        do not separate two servers (another network namespace on the same
        /tmp, or none at all), two private desktops started together both
        get :0 and one loses its socket to the other. So the number is
        claimed here with a lock held for the test's whole run, and the
        client starts only after a connection to it succeeded."""
        for number in range(FIRST_DISPLAY, FIRST_DISPLAY + DISPLAY_RANGE):
            lock = open(DISPLAY_LOCK % number, "a")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                lock.close()
                continue
            if _socket_in_use(number):
                lock.close()
                continue
            display = ":%d" % number
            # -noreset: by default the server resets when its last client
            # leaves (our own probe below is the first), and a client that
            # connects during a reset is turned away.
            xvfb = self._spawn("Xvfb", ["Xvfb", display, "-screen", "0", "1400x900x24", "-nolisten", "tcp",
                                        "-noreset"],
                               env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 30
            while xvfb.poll() is None and time.time() < deadline:
                if _answers(display):
                    break
                time.sleep(0.1)
            # Answered, and by our server: it is still running and nothing
            # else listened on the number before it started.
            if xvfb.poll() is None and _answers(display):
                self.display_lock = lock
                return display
            xvfb.kill()
            xvfb.wait()
            lock.close()
        raise RuntimeError("no private display could be started")

    def _wait_for_port(self, port, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            self.check_alive(("gateway",))
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.2)
        raise RuntimeError("the gateway did not start listening")

    # ---- checks -------------------------------------------------------
    def client_output(self):
        self.client_log.flush()
        with open(self.client_log.name, errors="replace") as f:
            return f.read()

    def check_alive(self, names=("client",)):
        for name, p, _ in self.procs:
            if name in names and p.poll() is not None:
                others = ", ".join("%s %s" % (n, "running" if q.poll() is None else "ended with %s" % q.returncode)
                                   for n, q, _ in self.procs if n != name)
                display = "%s %s" % (self.display, "answers" if self.display and _answers(self.display) else
                                     "does not answer")
                raise AssertionError("%s ended with %s (%s; display %s)\n--- its output ---\n%s" % (
                    name, p.returncode, others, display, self.client_output() if name == "client" else ""))

    def check_clean_output(self):
        out = self.client_output()
        for marker in ("AddressSanitizer", "runtime error:", "LeakSanitizer"):
            if marker in out:
                raise AssertionError("the sanitizer reported in the client:\n" + out)

    # ---- the window ---------------------------------------------------
    def resize_window(self, width, height):
        """Resizes the client's top-level window through the X server (no
        window manager runs on this display)."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x11.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            raise RuntimeError("cannot open " + self.display)
        try:
            root = x11.XDefaultRootWindow(dpy)
            r, p = ctypes.c_ulong(), ctypes.c_ulong()
            kids = ctypes.POINTER(ctypes.c_ulong)()
            n = ctypes.c_uint()
            x11.XQueryTree(dpy, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids), ctypes.byref(n))
            found = False
            for i in range(n.value):
                name = ctypes.c_char_p()
                if x11.XFetchName(dpy, kids[i], ctypes.byref(name)) and name.value:
                    if name.value == b"kestrel_station":
                        x11.XResizeWindow(dpy, kids[i], width, height)
                        found = True
                    x11.XFree(name)
            if kids:
                x11.XFree(kids)
            x11.XFlush(dpy)
            if not found:
                raise AssertionError("the client's window was not found on " + self.display)
        finally:
            x11.XCloseDisplay(dpy)

    def screenshot(self, path):
        if shutil.which("import"):
            subprocess.run(["import", "-display", self.display, "-window", "root", path], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    # ---- tear-down ----------------------------------------------------
    def stop(self):
        for name, p, group in reversed(self.procs):
            if p.poll() is None:
                try:
                    if group:
                        os.killpg(p.pid, signal.SIGTERM)
                    else:
                        p.terminate()
                except ProcessLookupError:
                    pass
        for name, p, group in reversed(self.procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                if group:
                    os.killpg(p.pid, signal.SIGKILL)
                else:
                    p.kill()
                p.wait(timeout=10)
            if group:
                # What the launcher started (the accessibility bus and its registry).
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except (ProcessLookupError, PermissionError):
                    pass
        if self.client_log:
            self.client_log.close()
        if self.display_lock:
            self.display_lock.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
