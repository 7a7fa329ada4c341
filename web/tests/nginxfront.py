"""nginx with the shipped configuration (deploy/) in front of hosts, for tests and
benchmarks: a self-signed certificate made with openssl, loopback ports, a folder
under build/, and slow clients that hold requests open."""
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time

WEB = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(WEB)
DEPLOY = os.path.join(REPO, "deploy")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def render(root, words, plain=False):
    """Writes the shipped configuration (deploy/*.conf) into `root` with the words in braces
    replaced; `plain`: without TLS, as nginx-cluster.conf says how."""
    for name in sorted(os.listdir(DEPLOY)):
        if not name.endswith(".conf"):
            continue
        with open(os.path.join(DEPLOY, name), encoding="utf-8") as f:
            text = f.read()
        for word, value in words.items():
            text = text.replace("{{%s}}" % word, value)
        if plain:
            text = "\n".join(line.replace(" ssl;", ";") if line.endswith(" ssl;") else line
                              for line in text.split("\n")
                              if line.strip() != "include kqweb-tls.conf;")
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(text)


class Nginx:
    """nginx in the foreground on a rendered configuration in `root`, listening on `port`
    of the loopback address."""

    def __init__(self, root, config, port, detached=False):
        self.root, self.port = root, port
        self.process = subprocess.Popen(["nginx", "-p", root, "-c", os.path.join(root, config),
                                         "-g", "daemon off;"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        start_new_session=detached)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    error = self.process.stderr.read().decode(errors="replace")
                    self.stop()
                    raise RuntimeError("nginx did not start: " + error)
                time.sleep(0.05)

    def reload(self):
        """Reads the configuration again (as `nginx -s reload`): new workers take the new
        one, the old ones finish what they have."""
        self.process.send_signal(signal.SIGHUP)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.process.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)


class NginxFront(Nginx):
    """deploy/nginx.conf in front of one host, with a self-signed certificate."""

    def __init__(self, host_url):
        build = os.path.join(REPO, "build")
        os.makedirs(build, exist_ok=True)
        root = tempfile.mkdtemp(prefix="nginx-front-", dir=build)
        self.cert = os.path.join(root, "cert.pem")
        key = os.path.join(root, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", self.cert], check=True, capture_output=True,
                       timeout=60)
        port = free_port()
        render(root, {"PREFIX": root, "LISTEN": "127.0.0.1:%d" % port,
                      "HOST": host_url.split("//", 1)[1], "CERT": self.cert, "KEY": key})
        super().__init__(root, "nginx.conf", port)
        self.url = "https://127.0.0.1:%d" % self.port
        self.tls = ssl.create_default_context(cafile=self.cert)

    def slow_client(self):
        """A TLS connection that sends the start of a request's headers and no more."""
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        s = self.tls.wrap_socket(raw, server_hostname="127.0.0.1")
        s.sendall(b"GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
        return s


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]
