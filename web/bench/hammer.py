"""One user hammering the web host, and a normal user's latency beside them.

    KQWEB_LIBRARY=build/release/bin/libKQWebKernelServer.so \\
        build/venv/bin/python web/bench/hammer.py [--threads 32] [--samples 100] [--pool 8]

Starts the real host (development sign-in, loopback), then measures a normal user's
round trip of GetComponentsDataSize on their own channel: first alone, then while another
user calls from `--threads` threads on four channels (their own and three they were
invited to) as fast as the host lets them. Reports both p50 and p99, measured in the same
run, and how many of the hammering calls were answered and how many were refused (429).
Not part of the test command.
"""
import argparse
import collections
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests"))
from hostprocess import HostProcess, User  # noqa: E402
from nginxfront import percentile  # noqa: E402

BOX = {"point": [0, 0, 0], "secondPoint": [1, 0, 0], "thirdPoint": [0, 1, 0],
       "fourthPoint": [0, 0, 1]}


def signed_in(url, name):
    u = User(url)
    status, answer = u.sign_in(name)
    assert status == 200, answer
    return u


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=32)
    parser.add_argument("--samples", type=int, default=100)
    parser.add_argument("--pool", type=int, default=8)
    args = parser.parse_args()
    host = HostProcess(["--pool", str(args.pool)])
    try:
        normal = signed_in(host.url, "Normal")
        heavy = signed_in(host.url, "Heavy")
        channels = [heavy.id]
        for i in range(3):
            owner = signed_in(host.url, "Owner %d" % i)
            owner.request("POST", "/api/channels/%d/invitations" % owner.id, {"name": "Heavy"})
            channels.append(owner.id)
        for c in [normal.id]:
            assert normal.request("POST", "/api/channels/%d/start" % c, {})[0] == 200

        def sample():
            times = []
            for _ in range(args.samples):
                started = time.monotonic()
                status, answer = normal.call(normal.id, "GetComponentsDataSize")
                assert status == 200, answer
                times.append((time.monotonic() - started) * 1000)
            return times

        alone = sample()
        stop = threading.Event()
        counts = collections.Counter()

        def hammer(n):
            u = signed_in(host.url, "Heavy")
            channel = channels[n % len(channels)]
            while not stop.is_set():
                counts[u.call(channel, "CreateSolidBox", **BOX)[0]] += 1

        threads = [threading.Thread(target=hammer, args=(n,)) for n in range(args.threads)]
        for t in threads:
            t.start()
        time.sleep(2)
        started = time.monotonic()
        loaded = sample()
        seconds = time.monotonic() - started
        stop.set()
        for t in threads:
            t.join(120)
        print("cores (nproc): %d, pool %d, %d hammering threads on %d channels"
              % (os.cpu_count(), args.pool, args.threads, len(channels)))
        print("normal user alone:   p50 %.1f ms, p99 %.1f ms"
              % (percentile(alone, 0.5), percentile(alone, 0.99)))
        print("beside the hammering: p50 %.1f ms, p99 %.1f ms"
              % (percentile(loaded, 0.5), percentile(loaded, 0.99)))
        print("hammering user's answers: %s (over %.0f s)" % (dict(counts), seconds))
        return 0
    finally:
        host.stop()


if __name__ == "__main__":
    sys.exit(main())
