"""Benchmark of several web hosts behind nginx on one PostgreSQL store, on this machine.

    KQWEB_LIBRARY=build/release/bin/libKQWebKernelServer.so \\
        build/venv/bin/python web/bench/cluster.py [--seconds 20] [--client reference]

1. Calls per second and the p99 round trip through nginx with 1, 2 and 4 hosts (a fresh
   cluster each: PostgreSQL, the hosts, nginx with deploy/nginx-cluster.conf without TLS),
   `--channels` channels per host, `--sessions` of each channel's owner calling in a loop
   (CreateSolidBox seven in ten, else GetComponentsDataSize) on a connection to nginx it
   keeps open, as a browser does, the load made by worker processes of their own. Target: N hosts at least 0.8 x N x one host's rate, for N up
   to half the cores.
2. On the 4 hosts, under the same load: the host holding the most channels is SIGKILLed;
   the time from its death to the last of its channels answering again.
3. Then a host is drained (nginx reloaded without it, SIGTERM): the longest pause of a
   channel it handed over, and the host's exit.
Each host runs on cores of its own (`--cpus-per-host`, 2 by default; its kernel clients
with it), the load, PostgreSQL and nginx on the cores left: a host's threads hand its
interpreter lock to each other many times per call, and a hand-over to a thread that the
scheduler wakes on another, distant core costs several times more.
The kernel client is the reference one by default (`--client geometry` for the other):
with 4 x `--channels` geometry clients the machine's memory and cores, not the hosts,
would be the limit. Not part of the test command: it takes a few minutes.
"""
import argparse
import collections
import http.client
import json
import multiprocessing
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
from clusterload import ClusterUser, lease_lines, retried  # noqa: E402
from localcluster import LocalCluster  # noqa: E402
from nginxfront import REPO, percentile  # noqa: E402
from storetools import BOX  # noqa: E402

class KeptCaller:
    """A signed-in session's calls on one connection to nginx kept open between them, as a
    browser makes them: retried, with the same Idempotency-Key, while they are answered
    "retry" (a moving channel's 503, nginx's 502 to 504) or the connection fails (then on a
    new one)."""

    def __init__(self, user, source):
        self.address = user.url.split("//", 1)[1].split("/", 1)[0].rsplit(":", 1)
        self.source = source
        self.headers = {"Content-Type": "application/json", "X-CSRF-Token": user.csrf,
                        "Cookie": "kqweb_session=%s" % user.cookie().value}
        self.connection = None

    def _close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None

    def _send(self, path, body, headers):
        """(status, answer) of one POST; (None, None) when the connection failed (it is
        closed, and the next request opens another)."""
        try:
            if self.connection is None:
                self.connection = http.client.HTTPConnection(
                    self.address[0], int(self.address[1]), timeout=120,
                    source_address=(self.source, 0))
            self.connection.request("POST", path, body, headers)
            response = self.connection.getresponse()
            payload = response.read()
        except (OSError, http.client.HTTPException):
            self._close()
            return None, None
        try:
            answer = None
            if response.getheader("Content-Type", "").startswith("application/json"):
                answer = json.loads(payload)
        except ValueError:
            self._close()
            return response.status, None
        if response.will_close:
            self._close()
        return response.status, answer

    def change(self, channel, name, **args):
        body = json.dumps({"args": args}).encode()
        headers = dict(self.headers, **{"Idempotency-Key": uuid.uuid4().hex})
        path = "/api/channels/%d/calls/%s" % (channel, name)
        return retried(lambda: self._send(path, body, headers))


def worker(url, names, sessions, source, start, seconds, results):
    """One load process, its connections from the loopback address `source`: signs in
    the owners `names` `sessions` times each, starts their channels, says it is ready,
    waits for the shared `start` time (time.monotonic(), one clock for every process) and
    calls for `seconds`; puts [(channel, began, took)] and its errors on `results`."""
    users = []
    for name in names:
        for _ in range(sessions):
            u = ClusterUser(url, source)
            status, answer = u.retrying("POST", "/api/session", {"name": name})
            if status != 200:
                results.put(("error", "sign-in %s: %s %s" % (name, status, answer)))
                return
            u.csrf, u.id = answer["csrf"], answer["userId"]
            users.append(u)
    for u in users[::sessions]:
        status, answer = u.retrying("POST", "/api/channels/%d/start" % u.id, {})
        if status != 200:
            results.put(("error", "start %d: %s %s" % (u.id, status, answer)))
            return
    results.put(("ready",))
    while start.value == 0:
        time.sleep(0.01)
    start_at = start.value
    stop_at = start_at + seconds
    records, errors, lock = [], collections.Counter(), threading.Lock()

    def loop(u, n):
        caller = KeptCaller(u, source)
        while time.monotonic() < start_at:
            time.sleep(0.005)
        while time.monotonic() < stop_at:
            n += 1
            name = "CreateSolidBox" if n % 10 < 7 else "GetComponentsDataSize"
            began = time.monotonic()
            status, answer = caller.change(u.id, name,
                                           **(BOX if name == "CreateSolidBox" else {}))
            took = time.monotonic() - began
            with lock:
                if status != 200 or not isinstance(answer, dict) or not answer.get("ok") or \
                        answer.get("channel") != u.id or answer.get("operation") != name:
                    errors["%s %s" % (status, str(answer)[:120])] += 1
                else:
                    records.append((u.id, began, took))

    threads = [threading.Thread(target=loop, args=(u, i), daemon=True)
               for i, u in enumerate(users)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    results.put(("done", records, dict(errors)))


def run_load(cluster, channels, sessions, seconds, processes, tag, during=None):
    """The load on `channels` channels (`sessions` calling on each) for `seconds` once
    every worker is ready, with
    `during(start)` run meanwhile: ([(channel, began, took)], {error: count}, start)."""
    context = multiprocessing.get_context("spawn")
    results = context.Queue()
    start = context.Value("d", 0.0)
    names = ["%s-%04d" % (tag, i) for i in range(channels)]
    procs = [context.Process(target=worker, args=(cluster.url, names[i::processes], sessions,
                                                  "127.0.0.%d" % (10 + i), start, seconds,
                                                  results), daemon=True)
             for i in range(processes)]
    for p in procs:
        p.start()
    try:
        for _ in procs:
            message = results.get(timeout=600)
            if message[0] == "error":
                raise RuntimeError(message[1])
        started = time.monotonic() + 1.0
        start.value = started
        if during is not None:
            during(started)
        records, errors = [], collections.Counter()
        for _ in procs:
            message = results.get(timeout=seconds + 600)
            if message[0] == "error":
                raise RuntimeError(message[1])
            records += message[1]
            errors.update(message[2])
        return records, dict(errors), started
    finally:
        for p in procs:
            p.join(30)
            if p.is_alive():
                p.kill()
                p.join(10)


def answering_again(records, since):
    """Per channel: seconds from `since` to its first answer after it (a call that ended
    after it)."""
    first = {}
    for channel, began, took in records:
        end = began + took
        if end > since and (channel not in first or end < first[channel]):
            first[channel] = end
    return {c: t - since for c, t in first.items()}


def pauses(records, since, until):
    """Per channel: its longest time without an answer between `since` and `until`."""
    ends = collections.defaultdict(list)
    for channel, began, took in records:
        ends[channel].append(began + took)
    out = {}
    for channel, times in ends.items():
        times = sorted([since] + [t for t in times if since < t < until] + [until])
        out[channel] = max(b - a for a, b in zip(times, times[1:]))
    return out


def cpu_seconds(pid):
    """The user and system CPU seconds process `pid` has used so far (Linux's /proc)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def per_host(cluster, records, since, until, cpu_before, cpu_after):
    """One line per host: the channels it took before `until`, its calls per second
    between `since` and `until` and the CPU it used per call meanwhile."""
    holder = {}
    for host_id in cpu_after:  # the hosts of the steady run, a host ended since among them
        for at, what, _, channel in lease_lines(cluster.log(host_id)):
            if what == "taken" and at < until and channel not in holder:
                holder[channel] = host_id
    calls = collections.Counter(holder.get(c) for c, began, took in records
                                if since <= began and began + took <= until)
    channels = collections.Counter(holder.values())
    lines = []
    for host_id in sorted(cpu_after):
        rate = calls[host_id] / (until - since)
        cores = (cpu_after[host_id] - cpu_before.get(host_id, 0.0)) / (until - since)
        lines.append("%s %d channels, %.0f calls/s, %.2f cores, %.2f ms CPU a call" % (
            host_id, channels[host_id], rate, cores, 1000 * cores / rate if rate else 0))
    return "; ".join(lines)


def pin(pid, cpus):
    """Keeps every thread of process `pid` (and the children it starts later: a host's
    kernel clients) on `cpus`."""
    subprocess.run(["taskset", "-a", "-p", "-c", ",".join(map(str, cpus)), str(pid)],
                   check=True, capture_output=True)


def reference_library():
    """A folder with the library and the reference client under the kernel client's
    name, beside each other (the library starts the program beside itself)."""
    library = os.environ.get("KQWEB_LIBRARY", os.path.join(REPO, "build", "release", "bin",
                                                           "libKQWebKernelServer.so"))
    folder = os.path.join(REPO, "build", "bench-cluster-reference")
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(library, os.path.join(folder, "libKQWebKernelServer.so"))
    shutil.copy2(os.path.join(os.path.dirname(library), "KQWebReferenceClient.exe"),
                 os.path.join(folder, "KQWebKernelClient.exe"))
    return os.path.join(folder, "libKQWebKernelServer.so")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--channels", type=int, default=50, help="channels per host")
    parser.add_argument("--hosts", default="1,2,4")
    parser.add_argument("--sessions", type=int, default=4,
                        help="sessions of each channel's owner calling at once")
    parser.add_argument("--client", choices=("reference", "geometry"), default="reference")
    parser.add_argument("--cpus-per-host", type=int, default=2,
                        help="cores of its own for each host (0: hosts, load, PostgreSQL "
                        "and nginx share all cores)")
    args = parser.parse_args()
    # SIGTERM ends the run as Ctrl-C does: everything started is stopped.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    counts = [int(n) for n in args.hosts.split(",")]
    usable = sorted(os.sched_getaffinity(0))
    if args.cpus_per_host:
        if args.cpus_per_host * max(counts) > len(usable) - 2:
            parser.error("--cpus-per-host: %d hosts x %d cores leave fewer than 2 of the %d "
                         "cores for the load, PostgreSQL and nginx" % (
                             max(counts), args.cpus_per_host, len(usable)))
        # The hosts' cores from the top; everything else this benchmark starts (the load,
        # PostgreSQL, nginx) keeps to the cores below them.
        kept = args.cpus_per_host * max(counts)
        os.sched_setaffinity(0, usable[:len(usable) - kept])
        host_cpus = [usable[len(usable) - args.cpus_per_host * (i + 1):
                            len(usable) - args.cpus_per_host * i] for i in range(max(counts))]
    else:
        host_cpus = []
    if not (all(1 <= n <= 8 for n in counts) and 1 <= args.channels <= 100 and
            5 <= args.seconds <= 300 and 1 <= args.sessions <= 8):
        parser.error("1 to 8 hosts, 1 to 100 channels per host, 5 to 300 seconds, "
                     "1 to 8 sessions")
    if args.client == "reference":
        os.environ["KQWEB_LIBRARY"] = reference_library()
    cores = os.cpu_count()
    print("cluster benchmark: %d cores, %s kernel client, %d channels per host, %d "
          "sessions calling on each, %.0f s per run, load average %.1f %.1f %.1f at the start"
          % (cores, args.client, args.channels, args.sessions, args.seconds,
             *os.getloadavg()), flush=True)
    print("  hosts on cores of their own: %s; the load, PostgreSQL and nginx on %s" % (
        " ".join(",".join(map(str, c)) for c in host_cpus) or "no",
        ",".join(map(str, sorted(os.sched_getaffinity(0))))), flush=True)
    rates = {}
    failures = 0
    for n in counts:
        cluster = LocalCluster(n, ["--identity", "dev", "--pool", "64"])
        for host_id, cpus in zip(sorted(cluster.hosts), host_cpus):
            pin(cluster.hosts[host_id].process.pid, cpus)
        try:
            # The failover and the drain on the largest cluster, when it has hosts enough
            # to lose two.
            last = n == max(counts) and n >= 3
            moves = {}

            cpu = {}

            def during(started, cluster=cluster, moves=moves, cpu=cpu):
                time.sleep(max(0.0, started - time.monotonic()))
                cpu["before"] = {h: cpu_seconds(p.process.pid) for h, p in cluster.hosts.items()}
                time.sleep(args.seconds)
                cpu["after"] = {h: cpu_seconds(p.process.pid) for h, p in cluster.hosts.items()}
                if not last:
                    return
                time.sleep(2)
                # The host with the most channels dies.
                held = collections.Counter()
                for host_id in cluster.hosts:
                    for _, what, _, _ in lease_lines(cluster.log(host_id)):
                        held[host_id] += {"taken": 1, "released": -1}.get(what, 0)
                victim = held.most_common(1)[0][0]
                before = {c for c in (int(r[0]) for r in cluster.query(
                    "SELECT objid FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                    "WHERE l.locktype = 'advisory' AND l.objsubid = 2 AND "
                    "a.application_name = 'kqweb-leases %s'" % victim))}
                moves["killed"], moves["killed channels"] = time.monotonic(), before
                cluster.kill(victim)
                time.sleep(12)
                live = list(cluster.hosts)
                cluster.route(live)
                drained = live[-1]
                moves["drained"] = drained
                moves["drain at"] = time.monotonic()
                cluster.route(live[:-1])
                moves["exit"] = cluster.drain(drained)
                moves["drain took"] = time.monotonic() - moves["drain at"]
                moves["handed over"] = {c for _, what, _, c in
                                        lease_lines(cluster.log(drained))
                                        if what == "handed-over"}

            load_average = os.getloadavg()
            seconds = args.seconds + (30 if last else 0)
            records, errors, started = run_load(cluster, n * args.channels, args.sessions,
                                                seconds,
                                                processes=min(2 * n, max(2, cores // 2)),
                                                tag="n%d" % n, during=during)
            steady = [r for r in records if started <= r[1] and r[1] + r[2] <= started +
                      args.seconds]
            rate = len(steady) / args.seconds
            rates[n] = rate
            p99 = percentile([r[2] * 1000 for r in steady], 0.99)
            target = "" if n == 1 else ", target %.0f (0.8 x %d x one host's): %s" % (
                0.8 * n * rates.get(1, float("nan")), n,
                "met" if 1 in rates and rate >= 0.8 * n * rates[1] else "NOT met")
            print("%d host(s): %.0f calls per second, p99 %.0f ms, errors %s%s; load "
                  "average %.1f before" % (n, rate, p99, errors or "none", target,
                                           load_average[0]), flush=True)
            # Monotonic times of the records against the wall clock of the lease lines.
            offset = time.time() - time.monotonic()
            print("  per host: " + per_host(cluster, [(c, b + offset, t) for c, b, t in records],
                                           started + offset, started + args.seconds + offset,
                                           cpu["before"], cpu["after"]), flush=True)
            failures += sum(errors.values())
            if last and moves:
                back = answering_again(records, moves["killed"])
                of_victim = [back.get(c, float("inf")) for c in moves["killed channels"]]
                print("  a host SIGKILLed holding %d channels: the last of them answered "
                      "again %.2f s after its death (median %.2f s)" % (
                          len(of_victim), max(of_victim),
                          sorted(of_victim)[len(of_victim) // 2]), flush=True)
                paused = pauses(records, moves["drain at"], moves["drain at"] +
                                moves["drain took"] + 5)
                moved = [paused[c] for c in moves["handed over"] if c in paused]
                print("  a host drained (%d channels handed over, exit status %s, %.1f s): "
                      "the longest pause of a moved channel %.2f s (median %.2f s)" % (
                          len(moved), moves["exit"], moves["drain took"],
                          max(moved) if moved else float("nan"),
                          sorted(moved)[len(moved) // 2] if moved else float("nan")),
                      flush=True)
        finally:
            left = cluster.stop()
            if left:
                print("kernel clients left behind and ended: %s" % left)
    print("load average at the end %.1f %.1f %.1f (a machine shared with other work)"
          % os.getloadavg())
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
