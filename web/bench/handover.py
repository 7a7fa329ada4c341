"""Benchmark of a channel moving between two hosts on one PostgreSQL store, each reached on
its own loopback port (no nginx: web/bench/cluster.py measures the hosts behind it).

    KQWEB_LIBRARY=build/release/bin/libKQWebKernelServer.so \\
        build/venv/bin/python web/bench/handover.py [--rounds 5] [--changes 30]

1. Handover: a call asked of the host that does not serve the channel, answered 503 and
   sent again after Retry-After as a client does, until it is served: its time, and the
   pause at the host that handed the channel over (its log line's ms=).
2. Failover: the host serving the channel killed with SIGKILL; the time until the other
   host serves the next call (its lease taken, the document restored), a new host started
   for the next round.
The document has `--changes` boxes, snapshots every 10 changes (the default). Not part of
the test command: it takes about a minute.
"""
import argparse
import os
import re
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
import pgcluster  # noqa: E402
from hostprocess import HostProcess, User  # noqa: E402


def box_at(x):
    return {"point": [x, 0, 0], "secondPoint": [x + 10, 0, 0], "thirdPoint": [x, 10, 0],
            "fourthPoint": [x, 0, 10]}


def on(user, host):
    other = User(host.url)
    other.jar, other.opener, other.csrf, other.id = user.jar, user.opener, user.csrf, user.id
    return other


def call(user, x):
    status, entry = user.call(user.id, "CreateSolidBox", **box_at(x))
    assert status == 200, entry
    return entry["value"]


def pause_ms(host, channel):
    pattern = re.compile(r" lease handed-over host=%s channel=%d .*ms=(\d+)"
                         % (re.escape(host.name), channel))
    found = [int(m.group(1)) for m in map(pattern.search, host.output) if m]
    return found[-1] if found else None


def summary(values, unit="s"):
    return "median %.2f %s, max %.2f %s (%d)" % (statistics.median(values), unit, max(values),
                                                  unit, len(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--changes", type=int, default=30)
    args = parser.parse_args()
    if not pgcluster.available():
        sys.exit("PostgreSQL 15 is not installed")
    cluster = pgcluster.Cluster()
    hosts = []

    def start(name):
        host = HostProcess(["--database", cluster.url, "--host-id", name])
        host.name = name
        hosts.append(host)
        return host

    try:
        serving, other = start("bench-a"), start("bench-b")
        u = User(serving.url)
        assert u.sign_in("Bench")[0] == 200
        last = 0
        for i in range(args.changes):
            last = call(u, 20 * i)
        moves, pauses = [], []
        for r in range(args.rounds):
            asked = time.monotonic()
            value = call(on(u, other), 1000 + r)
            moves.append(time.monotonic() - asked)
            assert value == last + 1, (value, last)
            last = value
            pauses.append(pause_ms(serving, u.id))
            serving, other = other, serving
            time.sleep(2.5)  # past the hold after a handover
        failovers = []
        for r in range(max(1, args.rounds // 2)):
            serving.process.kill()
            killed = time.monotonic()
            serving.process.wait(30)
            value = call(on(u, other), 2000 + r)
            failovers.append(time.monotonic() - killed)
            assert value == last + 1, (value, last)
            last = value
            for pid in serving.clients():
                os.kill(pid, signal.SIGKILL)
            hosts.remove(serving)
            serving.stop()
            serving, other = other, start("bench-%d" % r)
        print("nproc %d; a document of %d changes" % (os.cpu_count(), args.changes))
        print("handover: a call asked of the other host served after %s" % summary(moves))
        print("handover: the channel paused at the host handing it over %s"
              % summary([p for p in pauses if p is not None], "ms"))
        print("failover: SIGKILL to the next call served on the other host %s"
              % summary(failovers))
    finally:
        for host in reversed(hosts):
            host.stop()
        cluster.remove()


if __name__ == "__main__":
    main()
