"""Load test of the web host: signed-in users on shared channels making calls for a while.

    KQWEB_LIBRARY=build/release/bin/libKQWebKernelServer.so \\
        build/venv/bin/python web/bench/load.py [--users 200] [--channels 50] [--seconds 60]

Starts the real host (loopback, a free port, its own data and window folders), signs in
the users, makes each channel's owner start it and invite the channel's other users, then
lets every user call in a loop for the given time: CreateSolidBox (seven in ten) and
GetComponentsDataSize. It reports errors, mismatched answers (an answer naming another
channel or operation, a body number given twice on one channel, a wrong read), p50 and p99
per call (round trip through the host, and the library call's own time, beside the
library's 60 ms poll), and the host's CPU and memory and its kernel clients' memory.
Not part of the test command: it takes over a minute.
"""
import argparse
import collections
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests"))
from hostprocess import HostProcess, User, clients_of  # noqa: E402

BOX = {"point": [0, 0, 0], "secondPoint": [10, 0, 0], "thirdPoint": [0, 20, 0],
       "fourthPoint": [0, 0, 30]}
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def memory_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100.0 * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--users", type=int, default=200)
    parser.add_argument("--channels", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--pool", type=int, default=64)
    args = parser.parse_args()
    if not (1 <= args.channels <= args.users <= 1000 and 0 < args.seconds <= 300):
        parser.error("1 <= channels <= users <= 1000 and seconds up to 300")

    host = HostProcess(["--pool", str(args.pool)])
    errors = collections.Counter()
    mismatches = []
    lock = threading.Lock()
    try:
        users = [User(host.url) for _ in range(args.users)]
        for i, u in enumerate(users):
            status, answer = u.sign_in("load%04d" % i)
            assert status == 200, answer
        owners = users[:args.channels]
        channel_of = {}
        setup_started = time.monotonic()
        for i, u in enumerate(users):
            owner = owners[i % args.channels]
            channel_of[i] = owner.id
            if u is not owner:
                status, answer = owner.request("POST", "/api/channels/%d/invitations" % owner.id,
                                               {"name": "load%04d" % i})
                assert status == 200, answer
        for i, u in enumerate(users):
            status, answer = u.request("POST", "/api/channels/%d/start" % channel_of[i], {})
            assert status == 200 and answer["ok"], answer
        setup_seconds = time.monotonic() - setup_started

        round_trips = collections.defaultdict(list)
        library_ms = collections.defaultdict(list)
        bodies = collections.defaultdict(list)
        stop_at = [0.0]
        start = threading.Barrier(args.users + 1)

        def work(i):
            u, channel = users[i], channel_of[i]
            rng = random.Random(i)
            start.wait()
            while time.monotonic() < stop_at[0]:
                name = "CreateSolidBox" if rng.random() < 0.7 else "GetComponentsDataSize"
                began = time.perf_counter()
                try:
                    status, answer = u.call(channel, name, **(BOX if name == "CreateSolidBox"
                                                             else {}))
                except OSError as e:
                    with lock:
                        errors[type(e).__name__] += 1
                    continue
                took = (time.perf_counter() - began) * 1000
                with lock:
                    if status != 200 or not isinstance(answer, dict):
                        errors["HTTP %d" % status] += 1
                        continue
                    if answer.get("channel") != channel or answer.get("operation") != name:
                        mismatches.append(answer)
                    elif name == "CreateSolidBox":
                        if not answer["ok"]:
                            errors["box refused"] += 1
                        bodies[channel].append(answer["value"])
                    elif answer["outputs"].get("size") != 0 or not answer["ok"]:
                        mismatches.append(answer)
                    round_trips[name].append(took)
                    library_ms[name].append(answer["ms"])

        threads = [threading.Thread(target=work, args=(i,), daemon=True)
                   for i in range(args.users)]
        for t in threads:
            t.start()
        cpu_before = cpu_seconds(host.process.pid)
        stop_at[0] = time.monotonic() + args.seconds
        began = time.monotonic()
        start.wait()
        for t in threads:
            t.join(args.seconds + 120)
        wall = time.monotonic() - began
        cpu = cpu_seconds(host.process.pid) - cpu_before
        for channel, numbers in bodies.items():
            if len(numbers) != len(set(numbers)):
                mismatches.append({"channel": channel, "repeated body numbers": True})
        clients = clients_of(host.windows)
        client_rss = sum(memory_kib(pid, "VmRSS") for pid in clients)
        total = sum(len(v) for v in round_trips.values())
        load = os.getloadavg()
        print("web host load: %d users on %d channels for %.0f s, pool %d, %d cores, "
              "load average %.1f %.1f %.1f" % (args.users, args.channels, wall, args.pool,
                                               os.cpu_count(), *load))
        print("  set-up (invitations and starts): %.1f s" % setup_seconds)
        print("  calls: %d (%.0f per second), errors: %d %s, mismatched answers: %d" %
              (total, total / wall, sum(errors.values()), dict(errors), len(mismatches)))
        print("  %-22s %8s %10s %10s %12s %12s" % ("call", "count", "p50 ms", "p99 ms",
                                                 "lib p50 ms", "lib p99 ms"))
        for name in sorted(round_trips):
            rt, lib = round_trips[name], library_ms[name]
            print("  %-22s %8d %10.1f %10.1f %12.1f %12.1f" % (
                name, len(rt), percentile(rt, 50), percentile(rt, 99), percentile(lib, 50),
                percentile(lib, 99)))
        print("  the library's floor: one 60 ms poll per call; a channel's calls run one "
              "after another, so a round trip waits for the calls of the channel's other users")
        print("  host CPU: %.1f s in %.0f s (%.0f%% of one core); host memory: %.0f MiB "
              "resident, peak %.0f MiB" % (cpu, wall, 100 * cpu / wall,
                                           memory_kib(host.process.pid, "VmRSS") / 1024,
                                           memory_kib(host.process.pid, "VmHWM") / 1024))
        print("  kernel clients: %d, %.0f MiB resident together" % (len(clients),
                                                                   client_rss / 1024))
        return 0 if not errors and not mismatches else 1
    finally:
        left = host.stop()
        if left:
            print("kernel clients left behind and ended: %s" % left)


if __name__ == "__main__":
    sys.exit(main())
