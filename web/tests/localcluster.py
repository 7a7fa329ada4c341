"""Several web hosts on one machine behind nginx (deploy/nginx-cluster.conf, without TLS),
sharing one throwaway PostgreSQL cluster: for the cluster's test and benchmark, and for
`bash scripts/run.sh cluster` (run this file: it serves until Ctrl-C).

Everything listens on loopback and lives in one folder under build/; `stop` ends only the
processes it started, by their ids, and removes the folder.
"""
import argparse
import functools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pgcluster
from hostprocess import WEB, HostProcess
from nginxfront import REPO, Nginx, free_port, render

LEFT_OUT = "max_fails=1 fail_timeout=5s"  # as deploy/kqweb-hosts.conf


@functools.lru_cache(maxsize=None)
def host_options():
    """The command-line options this host program knows."""
    done = subprocess.run([sys.executable, "-m", "kqwebhost", "--help"], cwd=WEB,
                          env=dict(os.environ, PYTHONPATH=WEB), capture_output=True,
                          text=True, timeout=120)
    return {word.strip("[,") for word in done.stdout.split() if word.startswith(("--", "[--"))}


class LocalCluster:
    """`hosts` hosts named host1, host2, ... and nginx in front of them on `port`."""

    def __init__(self, hosts=3, host_args=(), port=0, host_ports=None, metrics_ports=None,
                 detached=False):
        """`detached`: the processes out of reach of the terminal's Ctrl-C, which is the
        caller's to act on."""
        self.detached = detached
        build = os.path.join(REPO, "build")
        os.makedirs(build, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="cluster-", dir=build)
        self.host_args = list(host_args)
        self.hosts = {}  # host id -> HostProcess, the live ones
        self.ended = {}  # host id -> HostProcess, killed or drained
        self.ended_at = {}  # host id -> time.time() of its SIGKILL or exit
        self.metrics = {}  # host id -> its metrics port
        self.front = None
        # Room for eight hosts' connections (a store's 64 and a lease connection each).
        self.database = pgcluster.Cluster(max_connections=8 * 65 + 20)
        try:
            for i in range(hosts):
                self.add_host(port=(host_ports or {}).get(i, 0),
                              metrics_port=(metrics_ports or {}).get(i, 0))
            self.port = port or free_port()
            self.nginx_root = os.path.join(self.root, "nginx")
            os.makedirs(self.nginx_root)
            render(self.nginx_root, {"PREFIX": self.nginx_root,
                                     "LISTEN": "127.0.0.1:%d" % self.port}, plain=True)
            self._write_hosts(self.hosts)
            self.front = Nginx(self.nginx_root, "nginx-cluster.conf", self.port, self.detached)
            self.url = "http://127.0.0.1:%d" % self.port
        except BaseException:
            self.stop()
            raise

    def add_host(self, port=0, metrics_port=0):
        """Starts the next host (not yet routed to: see `route`); its id."""
        host_id = "host%d" % (len(self.hosts) + len(self.ended) + 1)
        args = ["--database", self.database.url, "--site", "kqweb-" + host_id,
                "--port", str(port), *self.host_args]
        known = host_options()
        if "--host-id" in known:
            args += ["--host-id", host_id]
        if "--metrics-port" in known:
            self.metrics[host_id] = metrics_port or free_port()
            args += ["--metrics-port", str(self.metrics[host_id])]
        self.hosts[host_id] = HostProcess(args, detached=self.detached, folder=self.root)
        return host_id

    def address(self, host_id):
        host = self.hosts.get(host_id) or self.ended[host_id]
        return host.url.split("//", 1)[1]

    def _write_hosts(self, host_ids):
        lines = ["server %s %s;" % (self.address(h), LEFT_OUT) for h in host_ids]
        with open(os.path.join(self.nginx_root, "kqweb-hosts.conf"), "w",
                  encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def route(self, host_ids, settle=2.0):
        """nginx sends requests to these hosts from now on (a reload); waits `settle`
        seconds for the old workers to give way."""
        self._write_hosts(host_ids)
        self.front.reload()
        time.sleep(settle)

    def kill(self, host_id):
        """SIGKILL to a host and its kernel clients; nginx still lists it."""
        host = self.hosts.pop(host_id)
        self.ended_at[host_id] = time.time()
        host.kill()
        self.ended[host_id] = host

    def drain(self, host_id, timeout=120):
        """SIGTERM to a host; its exit status once it has ended (None: it did not within
        `timeout` seconds and was killed)."""
        host = self.hosts.pop(host_id)
        self.ended[host_id] = host
        host.process.send_signal(signal.SIGTERM)
        try:
            return host.process.wait(timeout)
        except subprocess.TimeoutExpired:
            host.kill()
            return None
        finally:
            self.ended_at[host_id] = time.time()

    def log(self, host_id):
        host = self.hosts.get(host_id) or self.ended[host_id]
        return list(host.output)

    def query(self, sql):
        """Rows of a query on the store's database, by psql (tab-separated fields)."""
        done = subprocess.run([os.path.join(pgcluster.BIN, "psql"), self.database.url,
                               "-XAtq", "-F", "\t", "-c", sql], capture_output=True,
                              text=True, timeout=60, check=True)
        return [line.split("\t") for line in done.stdout.splitlines() if line]

    def stop(self):
        """Ends nginx, every host (their kernel clients with them) and the database; the
        kernel clients some host left behind."""
        left = []
        if self.front is not None:
            self.front.stop()
            self.front = None
        for group in (self.hosts, self.ended):
            for host in group.values():
                left += host.stop()
            group.clear()
        self.database.remove()
        shutil.rmtree(self.root, ignore_errors=True)
        return left


def main():
    parser = argparse.ArgumentParser(description="three web hosts behind nginx on this "
                                     "machine, sharing a throwaway PostgreSQL; Ctrl-C stops them")
    parser.add_argument("--port", type=int, default=8080, help="nginx's port (default 8080)")
    parser.add_argument("--hosts", type=int, default=3)
    args, host_args = parser.parse_known_args()
    if not 1 <= args.hosts <= 16:
        parser.error("--hosts: 1 to 16")
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    # The hosts on the ports after nginx's, their metrics from 9101 on.
    cluster = LocalCluster(args.hosts, host_args or ["--identity", "accounts"], args.port,
                           {i: args.port + 1 + i for i in range(args.hosts)},
                           {i: 9101 + i for i in range(args.hosts)}, detached=True)
    try:
        print("database: %s" % cluster.database.url)
        for host_id, host in cluster.hosts.items():
            metrics = cluster.metrics.get(host_id)
            print("%s: %s (pid %d)%s" % (host_id, host.url, host.process.pid,
                                         ", metrics on http://127.0.0.1:%d/metrics" % metrics
                                         if metrics else ""))
        print("web hosts behind nginx: %s/  (Ctrl-C stops them all)" % cluster.url, flush=True)
        shown = dict.fromkeys(cluster.hosts, 0)
        while all(h.process.poll() is None for h in cluster.hosts.values()):
            for host_id, host in cluster.hosts.items():  # the hosts' log, as it comes
                lines = host.output[shown[host_id]:]
                shown[host_id] += len(lines)
                for line in lines:
                    print("%s: %s" % (host_id, line.rstrip()), flush=True)
            time.sleep(0.5)
        print("a host ended by itself; stopping the others", flush=True)
        return 1
    except KeyboardInterrupt:
        return 0
    finally:
        print("stopping nginx, the hosts and the database", flush=True)
        cluster.stop()


if __name__ == "__main__":
    sys.exit(main())
