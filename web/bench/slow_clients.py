"""Slow clients in front of the web host: nginx with the shipped configuration
(deploy/nginx.conf) on loopback, N clients that open TLS connections and send only the
start of a request's headers, and a normal signed-in user's latency beside them.

    KQWEB_LIBRARY=build/release/bin/libKQWebKernelServer.so \\
        build/venv/bin/python web/bench/slow_clients.py [--clients 200] [--samples 200]

Reports the normal user's p50 and p99 alone and with the slow clients holding their
requests open, measured in the same run; the target: p99 no more than 100 ms above the
p99 alone. Not part of the test command.
"""
import argparse
import http.client
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests"))
from hostprocess import HostProcess, User  # noqa: E402
from nginxfront import NginxFront, percentile  # noqa: E402

TARGET_MS = 100


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clients", type=int, default=200)
    parser.add_argument("--samples", type=int, default=200)
    args = parser.parse_args()
    host = HostProcess(["--identity", "proxy", "--proxy", "127.0.0.1"])
    front = None
    try:
        front = NginxFront(host.url)
        u = User(host.url)
        u.request("POST", "/api/session", {}, headers={"X-Remote-User": "Bench"})
        cookie = {"Cookie": "kqweb_session=" + u.cookie().value}
        conn = http.client.HTTPSConnection("127.0.0.1", front.port, context=front.tls,
                                           timeout=60)

        def sample():
            times = []
            for _ in range(args.samples):
                started = time.monotonic()
                conn.request("GET", "/api/session", headers=cookie)
                response = conn.getresponse()
                response.read()
                assert response.status == 200, response.status
                times.append((time.monotonic() - started) * 1000)
            return times

        alone = sample()
        slow = [front.slow_client() for _ in range(args.clients)]
        loaded = sample()
        for s in slow:
            s.close()
        conn.close()
        a99, l99 = percentile(alone, 0.99), percentile(loaded, 0.99)
        print("cores (nproc): %d" % os.cpu_count())
        print("normal request alone:  p50 %.1f ms, p99 %.1f ms" % (percentile(alone, 0.5), a99))
        print("with %d slow clients: p50 %.1f ms, p99 %.1f ms" % (args.clients,
                                                               percentile(loaded, 0.5), l99))
        print("p99 above alone: %.1f ms (target at most %d ms): %s"
              % (l99 - a99, TARGET_MS, "met" if l99 - a99 <= TARGET_MS else "NOT met"))
        return 0 if l99 - a99 <= TARGET_MS else 1
    finally:
        if front:
            front.stop()
        host.stop()


if __name__ == "__main__":
    sys.exit(main())
