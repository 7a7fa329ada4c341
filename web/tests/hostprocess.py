"""Starts the real web host as a process of its own for a test, and ends it.

The host listens on a free loopback port, keeps its data in a fresh folder and gets a
window directory of its own (XDG_RUNTIME_DIR), so that its kernel clients are found by no
other test. Ending it checks that no kernel client of it is left.
"""
import http.cookiejar
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

WEB = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, WEB)
from kqwebhost.windows import LONGEST_ENDPOINT_DIRECTORY, LONGEST_SITE, NAMESPACE_FOLDER  # noqa: E402
RETRY_FOR = 30  # seconds a client retries a request answered "moving to another host"
# The longest window directory (XDG_RUNTIME_DIR) under which the endpoints of any site's
# windows fit into a socket address.
WINDOW_DIRECTORY_BYTES = LONGEST_ENDPOINT_DIRECTORY - len(NAMESPACE_FOLDER) - LONGEST_SITE


def clients_of(window_dir):
    """Process ids of kernel clients started with this window directory."""
    wanted = ("XDG_RUNTIME_DIR=" + window_dir).encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if b"KQWebKernelClient" not in f.read():
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


def _parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


class HostProcess:
    """A host process; `restart` ends it (SIGKILL or a normal stop) and starts another on
    the same data folder and store."""

    def __init__(self, extra_args=(), windows=None, detached=False, folder=None):
        """`windows`: a window directory shared with another host (default: its own);
        `detached`: in a session of its own, out of reach of the terminal's Ctrl-C;
        `folder`: where the host's own folder is made (default: the temporary folder)."""
        self.detached = detached
        self.root = tempfile.mkdtemp(prefix="kqweb-host-", dir=folder)
        self.shared = windows is not None
        self.own_windows = None  # a window directory of its own outside `root`
        self.windows = windows or os.path.join(self.root, "windows")
        if windows is None and len(os.fsencode(self.windows)) > WINDOW_DIRECTORY_BYTES:
            # The windows' socket names would not fit under a folder this deep.
            self.own_windows = self.windows = tempfile.mkdtemp(prefix="kqweb-w-")
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.windows, exist_ok=True)
        self.extra_args = list(extra_args)
        if not any(a.startswith("--identity") for a in self.extra_args):
            # Most tests sign in by a name alone; the accounts have tests of their own.
            self.extra_args[:0] = ["--identity", "dev"]
        self._start()

    def _start(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.windows, PYTHONPATH=WEB)
        self.process = subprocess.Popen(
            [sys.executable, "-m", "kqwebhost", "--port", "0", "--data", self.data,
             *self.extra_args],
            cwd=WEB, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            start_new_session=self.detached)
        line = self.process.stdout.readline()
        if not line.startswith("web host: "):
            rest = self.process.stdout.read() if self.process.poll() is not None else ""
            self.stop()
            raise RuntimeError("the host did not start: " + line + rest)
        self.first_line = line
        self.url = line.split()[2].rstrip("/")
        # The host's further output is kept (and shown when a test fails), never left to
        # fill the pipe.
        self.output = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.output.append(line)

    def clients(self):
        found = clients_of(self.windows)
        if self.shared:  # another host's clients live in the same window directory
            found = [pid for pid in found if _parent(pid) == self.process.pid]
        return found

    def admin(self, *args, stdin=""):
        """`python -m kqwebhost admin` on this host's store: (exit status, JSON lines)."""
        done = subprocess.run([sys.executable, "-m", "kqwebhost", "admin", "--data", self.data,
                               *args], cwd=WEB, env=dict(os.environ, PYTHONPATH=WEB),
                              input=stdin, capture_output=True, text=True, timeout=120)
        rows = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
        return done.returncode, rows

    def restart(self, kill=True):
        """Ends the host (SIGKILL, which leaves its clients to be killed too, or a normal
        stop) and starts a new one on the same folders."""
        if kill:
            self.kill()
        self._end()
        self._start()

    def kill(self):
        """SIGKILL to the host, and to the kernel clients it leaves behind."""
        self.process.kill()
        self.process.wait(30)
        for pid in self.clients():
            os.kill(pid, signal.SIGKILL)

    def stop(self):
        left = self._end()
        shutil.rmtree(self.root, ignore_errors=True)
        if self.own_windows:
            shutil.rmtree(self.own_windows, ignore_errors=True)
        return left

    def _end(self):
        # With a shared window directory only this host's own clients are its to end.
        own = set(self.clients()) if self.shared else None

        def remaining():
            return [p for p in clients_of(self.windows) if own is None or p in own]

        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        if getattr(self, "reader", None) is not None:
            self.reader.join(10)
        self.process.stdout.close()
        # The library ends its clients when the host process ends; wait for them briefly.
        deadline = time.monotonic() + 20
        while remaining() and time.monotonic() < deadline:
            time.sleep(0.1)
        left = remaining()
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        return left


class User:
    """One browser-like client of the API: its own cookies, the CSRF token, JSON bodies."""

    def __init__(self, url):
        self.url = url
        self.jar = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.jar))
        self.csrf = None
        self.id = None
        self.moved = 0

    def request(self, method, path, body=None, headers=None, raw=None, csrf=True):
        """(status, JSON answer or bytes). A request answered 503 before any work because
        its channel is moving to another host is sent again after Retry-After (for up to
        RETRY_FOR seconds); `self.moved` counts those answers."""
        deadline = time.monotonic() + RETRY_FOR
        while True:
            status, answer, wait = self._request(method, path, body, headers, raw, csrf)
            if status != 503 or not isinstance(answer, dict) or answer.get("retry") is not True \
                    or time.monotonic() + wait > deadline:
                return status, answer
            self.moved += 1
            time.sleep(wait)

    def _request(self, method, path, body, headers, raw, csrf):
        data = raw if raw is not None else (None if body is None else json.dumps(body).encode())
        h = {"Content-Type": "application/json"} if data is not None else {}
        if csrf and self.csrf and method != "GET":
            h["X-CSRF-Token"] = self.csrf
        h.update(headers or {})
        request = urllib.request.Request(self.url + path, data=data, method=method, headers=h)
        try:
            with self.opener.open(request, timeout=120) as response:
                status, payload, kind = response.status, response.read(), response.headers
        except urllib.error.HTTPError as e:
            status, payload, kind = e.code, e.read(), e.headers
        try:
            wait = min(5.0, max(0.1, float(kind.get("Retry-After", "1"))))
        except ValueError:
            wait = 1.0
        if kind.get("Content-Type", "").startswith("application/json"):
            return status, json.loads(payload), wait
        return status, payload, wait

    def _enter(self, path, body):
        """Signs in or up; a session's token and user id are kept for later requests."""
        status, answer = self.request("POST", path, body)
        if status == 200:
            self.csrf, self.id = answer["csrf"], answer["userId"]
        return status, answer

    def sign_in(self, name):
        return self._enter("/api/session", {"name": name})

    def sign_up(self, name, password):
        return self._enter("/api/accounts", {"name": name, "password": password})

    def sign_in_with(self, name, password):
        return self._enter("/api/session", {"name": name, "password": password})

    def cookie(self):
        return next(c for c in self.jar if c.name == "kqweb_session")

    def call(self, channel, operation, **args):
        return self.request("POST", "/api/channels/%d/calls/%s" % (channel, operation),
                            {"args": args})


class HostTestCase(unittest.TestCase):
    """Tests that share one host process, started for the class (with `HOST_ARGS`) and ended
    after it."""

    HOST_ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.host = HostProcess(list(cls.HOST_ARGS))

    @classmethod
    def tearDownClass(cls):
        left = cls.host.stop()
        assert not left, "kernel clients left behind: %s" % left

    def user(self, name):
        u = User(self.host.url)
        status, answer = u.sign_in(name)
        self.assertEqual(status, 200, answer)
        return u
