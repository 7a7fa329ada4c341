"""A throwaway PostgreSQL cluster for a test: Debian's initdb and pg_ctl, a data folder
under the build tree, listening on a free loopback port only, trusted local logins.
As root it runs as the user `postgres` (PostgreSQL refuses to run as root)."""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import unittest

BIN = "/usr/lib/postgresql/15/bin"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def available():
    return os.path.exists(os.path.join(BIN, "initdb"))


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    def __init__(self, max_connections=100):
        """`max_connections`: PostgreSQL's own limit (each host's store may hold 64
        connections and its leases one more)."""
        self.max_connections = max_connections
        base = os.path.join(REPO, "build")
        os.makedirs(base, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="pg-test-", dir=base)
        self.data = os.path.join(self.root, "data")
        self.port = _free_port()
        self.as_user = []
        if os.getuid() == 0:
            account = pwd.getpwnam("postgres")
            os.chown(self.root, account.pw_uid, account.pw_gid)
            self.as_user = ["runuser", "-u", "postgres", "--"]
        self._run("initdb", "-D", self.data, "-A", "trust", "-U", "kqweb", "--no-sync",
                  "-E", "UTF8")
        self.start()

    @property
    def url(self):
        return "postgresql://kqweb@127.0.0.1:%d/postgres" % self.port

    def _run(self, program, *args):
        subprocess.run(self.as_user + [os.path.join(BIN, program), *args], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, timeout=120)

    def start(self):
        self._run("pg_ctl", "-D", self.data, "-w", "-t", "60", "-l",
                  os.path.join(self.root, "log"), "-o",
                  "-c listen_addresses=127.0.0.1 -c unix_socket_directories='' "
                  "-p %d -c fsync=on -c max_connections=%d" % (self.port, self.max_connections),
                  "start")

    def stop(self):
        self._run("pg_ctl", "-D", self.data, "-w", "-t", "60", "-m", "fast", "stop")

    def remove(self):
        try:
            self.stop()
        except subprocess.CalledProcessError:
            pass  # not running
        shutil.rmtree(self.root, ignore_errors=True)


@unittest.skipUnless(available(), "PostgreSQL 15 is not installed")
class ClusterTestCase(unittest.TestCase):
    """Tests that share one throwaway cluster (`cls.cluster`), started for the class and
    removed after it."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = Cluster()

    @classmethod
    def tearDownClass(cls):
        cls.cluster.remove()
