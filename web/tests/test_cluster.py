"""Three hosts behind nginx (deploy/nginx-cluster.conf) on one PostgreSQL store, all on
loopback: signed-in users change their channels' models through nginx while one host is
SIGKILLed, a fourth is added and then one is drained. Nothing acknowledged is lost, no
answer reaches the wrong user or channel, no channel runs on two hosts at once, the killed
host's channels answer again within 10 s, and a collaborator's event stream misses
nothing."""
import collections
import shutil
import threading
import time
import unittest

import pgcluster
from clusterload import (ClusterUser, EventStream, LockSampler, lease_intervals,
                          lease_lines, overlaps)
from localcluster import LocalCluster
from storetools import box_at

CHANNELS = 6
USERS_PER_CHANNEL = 2
BACK_WITHIN = 10.0  # seconds from a host's death to its channels answering again


@unittest.skipUnless(pgcluster.available() and shutil.which("nginx"),
                     "PostgreSQL 15 or nginx is not installed")
class ClusterTest(unittest.TestCase):
    def test_hosts_die_join_and_drain_under_load_and_nothing_is_lost(self):
        cluster = LocalCluster(3, ["--identity", "dev", "--pool", "16"])
        streams = []
        try:
            self.run_load(cluster, streams)
        finally:
            for s in streams:
                s.stop()
            left = cluster.stop()
            self.assertFalse(left, "kernel clients left behind")

    def run_load(self, cluster, streams):
        # Every user's first sign-in at once, through nginx to all three hosts: each gets
        # a user of their own.
        users = [ClusterUser(cluster.url) for _ in range(CHANNELS * USERS_PER_CHANNEL)]
        signed = {}

        def sign_in(i):
            signed[i] = users[i].retrying("POST", "/api/session", {"name": "u%d" % i})

        threads = [threading.Thread(target=sign_in, args=(i,)) for i in range(len(users))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        for i, u in enumerate(users):
            status, answer = signed[i]
            self.assertEqual((status, answer.get("name")), (200, "u%d" % i), answer)
            u.csrf, u.id, u.name = answer["csrf"], answer["userId"], answer["name"]
        self.assertEqual(len({u.id for u in users}), len(users), "user ids given twice")
        owners = users[::USERS_PER_CHANNEL]
        for i, u in enumerate(users):
            owner = owners[i // USERS_PER_CHANNEL]
            u.channel = owner.id
            if u is not owner:
                status, answer = owner.retrying(
                    "POST", "/api/channels/%d/invitations" % owner.id, {"name": u.name})
                self.assertEqual(status, 200, answer)
        for u in users:
            status, answer = u.retrying("POST", "/api/channels/%d/start" % u.channel, {})
            self.assertEqual(status, 200, answer)
        # A collaborator of every channel watches it.
        for u in users[1::USERS_PER_CHANNEL]:
            streams.append(EventStream(u, u.channel))
            streams[-1].start()

        acknowledged = collections.defaultdict(list)  # channel -> [(change, user, value)]
        answered_at = collections.defaultdict(list)  # channel -> [time of an answer]
        wrong, failed = [], []
        lock = threading.Lock()
        stop = threading.Event()

        def work(u, index):
            x = 0
            while not stop.is_set():
                x += 1
                status, answer = u.change(u.channel, "CreateSolidBox", **box_at(x * 20))
                with lock:
                    if status != 200 or not answer.get("ok"):
                        failed.append((u.name, status, answer))
                        return
                    if (answer["channel"], answer["operation"], answer["user"]) != \
                            (u.channel, "CreateSolidBox", u.name):
                        wrong.append((u.name, u.channel, answer))
                    acknowledged[u.channel].append((answer["change"], u.name, answer["value"],
                                                    answer["document"], answer["seq"]))
                    answered_at[u.channel].append(time.monotonic())
                time.sleep(0.05)

        sampler = LockSampler(cluster)
        sampler.start()
        threads = [threading.Thread(target=work, args=(u, i), daemon=True)
                   for i, u in enumerate(users)]
        for t in threads:
            t.start()
        try:
            time.sleep(6)
            # The host with the most leases dies (host1 when no host tells).
            victim = self.busiest(cluster, sampler)
            killed_at = time.monotonic()
            cluster.kill(victim)
            time.sleep(BACK_WITHIN + 2)
            live = list(cluster.hosts)
            cluster.route(live)  # the dead host out of nginx's list
            joined = cluster.add_host()
            cluster.route(live + [joined])
            time.sleep(8)
            # The host with the most channels now (with six channels on the ring the new
            # one may have none) is drained: out of nginx's list, then SIGTERM.
            leaving = self.busiest(cluster, sampler)
            removed_at = time.time()
            cluster.route([h for h in cluster.hosts if h != leaving])
            drained = cluster.drain(leaving)
            time.sleep(5)
        finally:
            stop.set()
            for t in threads:
                t.join(120)
            sampler.stop()
        self.assertEqual(drained, 0, "the drained host's exit status")
        self.assertFalse(failed, "calls that failed")
        self.assertFalse(wrong, "answers to another user or channel")

        # Every channel answered again within 10 s of the death.
        for channel, times in answered_at.items():
            after = [t - killed_at for t in times if t > killed_at]
            self.assertTrue(after and after[0] < BACK_WITHIN,
                            "channel %d: first answer %.1f s after the kill" %
                            (channel, after[0] if after else -1))
            gaps = [b - a for a, b in zip(times, times[1:])]
            print("channel %d: %d changes, longest pause %.2f s" % (channel, len(times),
                                                                     max(gaps)))

        # The store's history of every channel is what its users were told.
        for channel, told in acknowledged.items():
            documents = {d for _, _, _, d, _ in told}
            self.assertEqual(len(documents), 1, "channel %d: one document" % channel)
            owner = next(u for u in users if u.id == channel)
            status, answer = owner.retrying("GET", "/api/channels/%d/documents/%d/history"
                                            % (channel, documents.pop()))
            self.assertEqual(status, 200, answer)
            stored = [(c["seq"], c["user"], c["value"]) for c in answer["changes"]]
            self.assertEqual(stored, sorted(entry[:3] for entry in told),
                             "channel %d" % channel)

        # No channel on two hosts at once: the hosts' lease lines, and PostgreSQL's locks.
        logs = {h: cluster.log(h) for h in list(cluster.hosts) + list(cluster.ended)}
        intervals = lease_intervals(logs, dict.fromkeys(cluster.hosts, time.time()) |
                                    cluster.ended_at)
        self.assertFalse(overlaps(intervals), "leases held by two hosts at once")
        held = collections.Counter(h for spans in intervals.values() for _, _, h in spans)
        self.assertTrue(held[victim], "the killed host served channels: %s" % dict(held))
        # Every channel the drained host served when nginx stopped sending it requests was
        # handed over (asked for by the next host, or at the drain).
        serving, at_removal, handed = set(), None, set()
        for at, what, _, channel in lease_lines(logs[leaving]):
            if at >= removed_at and at_removal is None:
                at_removal = set(serving)
            if what == "taken":
                serving.add(channel)
            elif what in ("released", "lost"):
                serving.discard(channel)
            if what == "handed-over" and at_removal is not None:
                handed.add(channel)
        self.assertTrue(at_removal, "the drained host served channels")
        self.assertLessEqual(at_removal, handed, "channels not handed over")
        for at, rows in sampler.samples:
            keys = [k for k, _, _ in rows]
            self.assertEqual(len(keys), len(set(keys)), "a lock held twice at %.3f" % at)
            for key, _, holder in rows:
                if holder in logs:
                    spans = [s for s in intervals.get(key, []) if s[2] == holder]
                    self.assertTrue(any(a - 1 <= at <= b + 1 for a, b, _ in spans),
                                    "%s holds channel %d at %.3f outside its logged lease"
                                    % (holder, key, at))

        # The collaborators' streams: every change of their channel, in order, none twice,
        # across the reconnections of a moved channel, with the call list's numbers as ids.
        deadline = time.monotonic() + 15
        for s in streams:
            want = sorted((seq, change) for change, _, _, _, seq in acknowledged[s.channel])
            while time.monotonic() < deadline and self.seen(s) != want:
                time.sleep(0.2)
            self.assertEqual(self.seen(s), want, "channel %d's stream (%d connections)"
                             % (s.channel, s.opened))
        self.assertTrue(any(s.opened > 1 for s in streams), "no stream had to reconnect")
        retries = sum(u.retries for u in users)
        print("cluster: %d changes acknowledged, %d retries, %d lock samples, leases by "
              "host %s, %s killed, %s drained" % (
                  sum(len(v) for v in acknowledged.values()), retries, len(sampler.samples),
                  dict(held), victim, leaving))

    @staticmethod
    def seen(stream):
        return [(int(event_id), data["change"]) for event_id, kind, data in list(stream.events)
                if kind == "call" and data.get("change") is not None]

    @staticmethod
    def busiest(cluster, sampler):
        counts = collections.Counter()
        for _, rows in sampler.samples[-3:]:
            counts.update(holder for _, _, holder in rows if holder in cluster.hosts)
        return counts.most_common(1)[0][0] if counts else next(iter(cluster.hosts))


if __name__ == "__main__":
    unittest.main()
