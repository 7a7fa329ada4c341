"""Benchmark of the web host's store: what recording a change adds, how long a restore
takes, and what a change costs on disk.

    KQWEB_LIBRARY=build/release/bin/libKQWebKernelServer.so \\
        build/venv/bin/python web/bench/store.py [--changes 1000]

1. The store's own time per recorded change (one commit: the history row, the call-list
   row and the document's counter), on SQLite (the file of a host, WAL, synchronous=FULL)
   and on PostgreSQL over loopback (a throwaway cluster under build/), p50 and p99 beside
   the targets (2 ms and 4 ms).
2. Through the real host: the round trip of a recorded change against the library call's
   own time (its `ms`), p50.
3. Restore: documents of 10, 100 and 1,000 changes (boxes), the host killed and started
   again, the first call's time (client launch + restore) beside the first call on a new,
   empty document (client launch alone); target: at most 2 s each, not growing with the
   history. With snapshots every 10 changes (the default).
4. The SQLite file's size per change (history, call list, snapshots).
Not part of the test command: it takes a few minutes.
"""
import argparse
import os
import sqlite3
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
sys.path.insert(0, os.path.dirname(HERE))
import pgcluster  # noqa: E402
from hostprocess import HostProcess, User  # noqa: E402
from kqwebhost.store import Store, engine_url  # noqa: E402

BOX = {"point": [0, 0, 0], "secondPoint": [10, 0, 0], "thirdPoint": [0, 20, 0],
       "fourthPoint": [0, 0, 30]}


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100.0 * len(ordered)))]


def store_times(store, count):
    """ms per record() of a change like the host's."""
    document = store.new_document(1000, "bench")["id"]
    times = []
    for i in range(count):
        entry = {"operation": "CreateSolidBox", "user": "Bench", "userId": 1000,
                 "channel": 1000, "arguments": BOX, "value": i + 2, "ok": True,
                 "outputs": {}, "ms": 61.0, "time": time.time()}
        started = time.perf_counter()
        store.record(1000, entry, document, key="bench-%d" % i)
        times.append((time.perf_counter() - started) * 1000.0)
    return times


def signed_in(host, name):
    u = User(host.url)
    status, answer = u.sign_in(name)
    assert status == 200, answer
    return u


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--changes", type=int, default=1000, help="changes per store timing")
    args = parser.parse_args(argv)
    print("nproc: %d" % os.cpu_count())

    # 1. The store alone.
    folder = tempfile.mkdtemp(prefix="kqweb-bench-store-")
    sqlite = Store(engine_url("", folder))
    t = store_times(sqlite, args.changes)
    print("store, SQLite: record a change p50 %.2f ms, p99 %.2f ms (target p50 <= 2 ms)"
          % (percentile(t, 50), percentile(t, 99)))
    sqlite.close()
    if pgcluster.available():
        cluster = pgcluster.Cluster()
        try:
            pg = Store(engine_url(cluster.url, ""))
            t = store_times(pg, args.changes)
            print("store, PostgreSQL over loopback: record a change p50 %.2f ms, p99 %.2f ms "
                  "(target p50 <= 4 ms)" % (percentile(t, 50), percentile(t, 99)))
            pg.close()
        finally:
            cluster.remove()

    # 2. and 3. Through the host.
    host = HostProcess()
    try:
        u = signed_in(host, "Bench")
        trips, library = [], []
        for i in range(200):
            started = time.perf_counter()
            status, entry = u.call(u.id, "CreateSolidBox", **BOX)
            trips.append((time.perf_counter() - started) * 1000.0)
            assert status == 200 and entry["ok"], entry
            library.append(entry["ms"])
        print("host: recorded change round trip p50 %.1f ms, the library call p50 %.1f ms: "
              "the host adds %.1f ms (HTTP, JSON and the store)"
              % (percentile(trips, 50), percentile(library, 50),
                 percentile(trips, 50) - percentile(library, 50)))

        # Each document is made, then the host killed (no planned stop, so no snapshot
        # beyond those every 10 changes) and started again: its first call restores.
        launch = None
        for size in (0, 10, 100, 1000, 1009):
            status, made = u.request("POST", "/api/channels/%d/documents" % u.id,
                                     {"name": "history of %d" % size})
            assert status == 200, made
            for i in range(size):
                status, entry = u.call(u.id, "CreateSolidBox", **BOX)
                assert status == 200 and entry["ok"], entry
            host.restart(kill=True)
            u = signed_in(host, "Bench")
            started = time.perf_counter()
            status, entry = u.call(u.id, "CreateSolidBox", **BOX)
            took = (time.perf_counter() - started) * 1000.0
            assert status == 200 and entry["value"] == size + 2, entry
            if launch is None:
                launch = took
                print("restore: first call on an empty document (client launch, the empty "
                      "model opened, the call) %.0f ms" % took)
            else:
                print("restore: history of %4d changes (%2d replayed after the snapshot): "
                      "first call %.0f ms, %.0f ms beside the empty one (target <= 2000 ms)"
                      % (size, size % 10, took, took - launch))
        database = os.path.join(host.data, "kqweb.sqlite3")
        host.restart(kill=False)  # a normal stop: the WAL is written into the file
        u = signed_in(host, "Bench")
        changes = 200 + 10 + 100 + 1000 + 1009 + 5
        size = os.path.getsize(database)
        with sqlite3.connect(database) as db:
            snapshots, count = db.execute("SELECT SUM(LENGTH(data)), COUNT(*) FROM snapshots"
                                          ).fetchone()
        print("store size: %d bytes for %d changes with their call-list rows and snapshots: "
              "%.0f bytes per change, of which %.0f in %d snapshots (models of up to 1,000 "
              "bodies), %.0f for the history and call list"
              % (size, changes, size / changes, snapshots / changes, count,
                 (size - snapshots) / changes))
    finally:
        host.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
