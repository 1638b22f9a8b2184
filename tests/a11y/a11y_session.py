"""A private desktop session for the accessibility tour.

Starts Xvfb, a D-Bus session bus (which activates the AT-SPI bus launcher and
registry on demand), the loopback sandbox and the application with the AT-SPI
bridge on, each in its own process group so that everything started here is
ended here, and nothing else.
"""

import os
import re
import signal
import subprocess
import tempfile
import time


class Session:
    def __init__(self, bin_dir, assets_dir, keep=False):
        self.bin_dir = bin_dir
        self.assets_src = assets_dir
        self.keep = keep
        self.dir = tempfile.mkdtemp(prefix="vistaline-a11y.")
        self.data_dir = os.path.join(self.dir, "data")
        self.assets_dir = os.path.join(self.dir, "assets")
        self.procs = []
        self.env = dict(os.environ)
        self.app = None
        self.sandbox_url = None

    # -- processes -------------------------------------------------------

    def _spawn(self, args, log_name, env=None, stdout=None):
        log = open(os.path.join(self.dir, log_name), "wb")
        proc = subprocess.Popen(
            args,
            stdin=subprocess.DEVNULL,
            stdout=stdout if stdout is not None else log,
            stderr=log,
            env=env or self.env,
            start_new_session=True,
        )
        self.procs.append(proc)
        return proc

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def start_display(self):
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.dir, "xvfb.log"), "wb")
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_fd,), start_new_session=True)
        self.procs.append(proc)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            raise RuntimeError("Xvfb did not start: " + self.log("xvfb.log"))
        self.env["DISPLAY"] = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.env["DISPLAY"]

    def start_window_manager(self):
        # Focus moves between the window and its dialogs as on a desktop:
        # without a window manager X keeps it on a closed dialog's parent
        # only by chance, and keys go nowhere.
        self._spawn(["openbox", "--sm-disable"], "openbox.log")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                   capture_output=True, text=True)
            if "window id" in probe.stdout:
                return
            time.sleep(0.1)
        raise RuntimeError("openbox did not start: " + self.log("openbox.log"))

    def start_bus(self):
        proc = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           "dbus.log", stdout=subprocess.PIPE)
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start: " + self.log("dbus.log"))
        # The AT-SPI bus launcher and registry are activated on this bus and
        # live as long as it does.
        for env in (self.env, os.environ):
            env["DBUS_SESSION_BUS_ADDRESS"] = address
            env.pop("AT_SPI_BUS_ADDRESS", None)
            env["NO_AT_BRIDGE"] = "0"
            env["GTK_A11Y"] = "atspi"

    def start_sandbox(self, seed=42, photos=None):
        args = [os.path.join(self.bin_dir, "vistaline-sandbox"), "--port", "0", "--seed", str(seed),
                "--api-key", "sandbox-key", "--cache-dir", os.path.join(self.dir, "sandbox-photos")]
        if photos:
            args += ["--photos", str(photos)]
        self._spawn(args, "sandbox.log")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", self.log("sandbox.log"))
            if match:
                self.sandbox_url = match.group(1)
                break
            time.sleep(0.1)
        if not self.sandbox_url:
            raise RuntimeError("The sandbox did not start: " + self.log("sandbox.log"))
        self._write_assets()

    def _write_assets(self):
        subprocess.run(["cp", "-r", self.assets_src, self.assets_dir], check=True)
        with open(os.path.join(self.assets_dir, "deployment.json"), "w") as f:
            f.write('{"gisBaseUrl": "%s/api/v1", "openRouterBaseUrl": "%s",'
                    ' "refererUrl": "https://vistaline.example", "keyPageUrl": "https://openrouter.ai/keys"}'
                    % (self.sandbox_url, self.sandbox_url))
        with open(os.path.join(self.assets_dir, "config.json"), "w") as f:
            f.write("""{
  "layers": [
    {"layerId": 101, "name": "Utility Poles", "labelField": "pole_number", "primaryField": "geoloomfid",
     "searchCaption": "Area label, e.g. North District"},
    {"layerId": 102, "name": "Street Lights", "labelField": "asset_tag", "primaryField": "geoloomfid",
     "searchCaption": "Area label, e.g. Riverside"}
  ],
  "openrouter": {
    "apiKey": "sandbox-key",
    "models": [{"id": "sandbox/vision", "name": "Sandbox Vision", "description": "Loopback stand-in"}],
    "defaultModel": "sandbox/vision"
  }
}
""")

    def cli(self, *args, stdin_env=None):
        env = dict(self.env)
        env.update(stdin_env or {})
        result = subprocess.run(
            [os.path.join(self.bin_dir, "vistaline-cli"), "--data-dir", self.data_dir, "--assets", self.assets_dir,
             *args], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        if result.returncode != 0:
            raise RuntimeError("vistaline-cli %s failed (%d): %s" % (
                " ".join(args), result.returncode, result.stderr.decode("utf-8", "replace")[-2000:]))
        return result.stdout.decode("utf-8", "replace")

    def start_app(self, extra_env=None):
        env = dict(self.env)
        env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb",
                    "QT_ACCESSIBILITY": "1"})
        env.update(extra_env or {})
        # VISTALINE_A11Y_WRAP runs the application under a debugger or checker
        # ("gdb -batch -ex run -ex bt --args", "valgrind").
        wrap = os.environ.get("VISTALINE_A11Y_WRAP", "").split()
        self.app = self._spawn(wrap + [os.path.join(self.bin_dir, "vistaline"), "--data-dir", self.data_dir,
                                       "--assets", self.assets_dir], "app.log", env=env)
        return self.app

    def app_alive(self):
        return self.app is not None and self.app.poll() is None

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        if not self.keep:
            subprocess.run(["rm", "-rf", self.dir])


def walk(root, limit):
    """Yields the objects under root, depth first, each object's children
    asked for by index after its count, as screen readers ask. An object that
    goes away while it is read is passed over, as a screen reader moves on."""
    stack = [root]
    seen = 0
    while stack and seen < limit:
        acc = stack.pop()
        seen += 1
        try:
            children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
        except Exception:
            continue
        yield acc
        stack.extend(child for child in reversed(children) if child is not None)
