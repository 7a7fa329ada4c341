"""Several hosts on one PostgreSQL store: each channel is served by the one host that holds
its lease; it moves when another host asks for it, when its host drains (SIGTERM) or dies
(SIGKILL), with its model restored from the store and its event streams resumed from
their last event. Real host processes, library, kernel clients and a throwaway PostgreSQL
cluster; each host is reached on its own loopback port."""
import http.client
import json
import os
import re
import signal
import socket
import threading
import time
import unittest
import urllib.parse
import urllib.request

import pgcluster
from hostprocess import HostProcess, User
from storetools import box_at, open_file, signed_in

MOVING = {"detail": "this channel is moving to another host; try again shortly", "retry": True}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def on(user, host):
    """The same signed-in user (same cookie) talking to another host."""
    other = User(host.url)
    other.jar, other.opener, other.csrf, other.id = user.jar, user.opener, user.csrf, user.id
    return other


def once(user, channel, operation, **args):
    """One call, not retried: (status, answer, headers)."""
    request = urllib.request.Request(
        "%s/api/channels/%d/calls/%s" % (user.url, channel, operation),
        data=json.dumps({"args": args}).encode(), method="POST",
        headers={"Content-Type": "application/json", "X-CSRF-Token": user.csrf})
    try:
        with user.opener.open(request, timeout=60) as response:
            return response.status, json.loads(response.read()), response.headers
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read()), e.headers


def get_once(user, path):
    """One GET, not retried: (status, body, headers)."""
    try:
        with user.opener.open(user.url + path, timeout=60) as response:
            return response.status, response.read(), response.headers
    except urllib.error.HTTPError as e:
        return e.code, e.read(), e.headers


class Stream:
    """A channel's event stream read in a thread: `events` holds (id, event, data)."""

    def __init__(self, user, channel, last_id=None):
        parts = urllib.parse.urlsplit(user.url)
        self.connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
        cookie = "; ".join("%s=%s" % (c.name, c.value) for c in user.jar)
        headers = {"Cookie": cookie, "Accept": "text/event-stream"}
        if last_id is not None:
            headers["Last-Event-ID"] = str(last_id)
        self.connection.request("GET", "/api/channels/%d/events" % channel, headers=headers)
        self.response = self.connection.getresponse()
        assert self.response.status == 200, self.response.status
        self.events = []
        self.ended = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fields = {}
        try:
            for raw in self.response:
                line = raw.decode("utf-8").rstrip("\n")
                if not line:
                    if "event" in fields:
                        self.events.append((int(fields.get("id", -1)), fields["event"],
                                            json.loads(fields.get("data", "null"))))
                    fields = {}
                elif not line.startswith(":"):
                    name, _, value = line.partition(":")
                    fields[name] = value[1:] if value.startswith(" ") else value
        except (OSError, ValueError, AttributeError, http.client.HTTPException):
            pass  # closed
        self.ended = True

    def calls(self):
        return [(i, data["seq"]) for i, kind, data in self.events if kind == "call"]

    def wait(self, test, seconds=30):
        deadline = time.monotonic() + seconds
        while not test() and time.monotonic() < deadline:
            time.sleep(0.05)
        return test()

    def close(self):
        try:
            self.connection.sock.shutdown(socket.SHUT_RDWR)
        except (OSError, AttributeError):
            pass
        self.connection.close()
        self.thread.join(10)


class LeasesTest(pgcluster.ClusterTestCase):
    def setUp(self):
        self.hosts = []

    def tearDown(self):
        # Every host is stopped (a window directory's owner last), then checked.
        left = [host.stop() for host in reversed(self.hosts)]
        self.assertFalse(any(left), "kernel clients left behind: %s" % left)

    def host(self, name, *extra, windows=None):
        host = HostProcess(["--database", self.cluster.url, "--host-id", name,
                            "--snapshot-every", "3", *extra], windows=windows)
        host.name = name
        self.hosts.append(host)
        return host

    def sql(self, query):
        done = pgcluster.subprocess.run(
            self.cluster.as_user + [pgcluster.os.path.join(pgcluster.BIN, "psql"), "-At",
                                    "-h", "127.0.0.1", "-p", str(self.cluster.port), "-U",
                                    "kqweb", "-d", "postgres", "-c", query],
            capture_output=True, text=True, timeout=60, check=True)
        return done.stdout.strip()

    def lines(self, host, event, channel):
        pattern = re.compile(r"^\S+Z lease %s host=%s channel=%d\b" % (
            event, re.escape(host.name), channel))
        return [line for line in host.output if pattern.match(line)]

    def wait_for(self, test, seconds=30):
        deadline = time.monotonic() + seconds
        while not test() and time.monotonic() < deadline:
            time.sleep(0.05)
        return test()

    def boxes(self, user, count, x=0):
        values = []
        for i in range(count):
            status, entry = user.call(user.id, "CreateSolidBox", **box_at(x + 20 * i))
            self.assertEqual(status, 200, entry)
            values.append(entry["value"])
        return values

    def test_a_channel_asked_for_by_another_host_moves_with_its_model_and_its_events(self):
        a, b = self.host("host-a"), self.host("host-b")
        u = signed_in(a, "Mover")
        stream = Stream(u, u.id)
        first = self.boxes(u, 2)
        self.assertTrue(stream.wait(lambda: len(stream.calls()) == 2))
        seen = stream.calls()[-1][0]
        stream.close()
        first += self.boxes(u, 2, 100)  # while no stream watches: to be replayed

        # B is asked for the channel A serves: 503 before any work, and A hands it over.
        ub = on(u, b)
        asked = time.monotonic()
        status, answer, headers = once(ub, u.id, "CreateSolidBox", **box_at(500))
        self.assertEqual((status, answer, headers["Retry-After"]), (503, MOVING, "1"))
        self.assertTrue(self.wait_for(lambda: self.lines(a, "handed-over", u.id)))
        status, entry = ub.call(u.id, "CreateSolidBox", **box_at(500))
        pause = time.monotonic() - asked
        self.assertEqual(status, 200, entry)
        # The model came back: the next body takes the next number.
        self.assertEqual(entry["value"], first[-1] + 1)
        self.assertTrue(self.lines(b, "taken", u.id))
        self.assertEqual(len(self.lines(b, "refused", u.id)), 1)
        history = ub.request("GET", "/api/channels/%d/documents/%d/history"
                             % (u.id, entry["document"]))[1]["changes"]
        self.assertEqual([c["value"] for c in history], first + [entry["value"]])

        # The stream goes on at B from its last event: the three calls it missed, once.
        resumed = Stream(ub, u.id, last_id=seen)
        self.assertTrue(resumed.wait(lambda: len(resumed.calls()) == 3))
        live = ub.call(u.id, "CreateSolidBox", **box_at(700))[1]
        self.assertTrue(resumed.wait(lambda: len(resumed.calls()) == 4))
        time.sleep(0.5)
        calls = resumed.calls()
        resumed.close()
        all_calls = [e["seq"] for e in ub.request("GET", "/api/channels/%d/calls"
                                                   % u.id)[1]["calls"]]
        self.assertEqual([seq for _, seq in calls], all_calls[all_calls.index(seen) + 1:])
        self.assertEqual([i for i, _ in calls], [seq for _, seq in calls])
        self.assertEqual(calls[-1][1], live["seq"])

        # Access taken away on A ends a stream on B; a sign-out on A is refused on B.
        v = signed_in(a, "Guest")
        self.assertEqual(u.request("POST", "/api/channels/%d/invitations" % u.id,
                                   {"name": "Guest", "role": "editor"})[0], 200)
        guest = Stream(on(v, b), u.id)
        self.assertTrue(guest.wait(lambda: guest.events))
        self.assertEqual(u.request("POST", "/api/channels/%d/invitations/remove" % u.id,
                                   {"name": "Guest"})[0], 200)
        self.assertTrue(guest.wait(lambda: guest.ended, 10))
        self.assertEqual(guest.events[-1][1:], (
            "ended", {"reason": "you were removed from channel %d" % u.id}))
        guest.close()
        # A now answers the channel's calls with the same 503 (B holds it).
        self.assertEqual(once(u, u.id, "CreateSolidBox", **box_at(900))[:2], (503, MOVING))
        self.assertEqual(u.request("DELETE", "/api/session", {})[0], 200)
        self.assertEqual(ub.request("GET", "/api/channels/%d/calls" % u.id)[0], 401)
        held = re.search(r" ms=(\d+)", self.lines(a, "handed-over", u.id)[0]).group(1)
        print("\n  handover: the channel paused %s ms at its host; a call asked of the other "
              "host was served after %.2f s" % (held, pause))

    def test_saved_files_follow_the_channel_and_a_host_that_left_it_answers_moving(self):
        a, b = self.host("host-a"), self.host("host-b")
        u = signed_in(a, "Filer")
        ub = on(u, b)
        files = "/api/channels/%d/files/part.step" % u.id
        self.boxes(u, 2)
        self.assertTrue(u.call(u.id, "SaveFile", firstText="part.step")[1]["ok"])
        status, saved = u.request("GET", files)
        self.assertEqual(status, 200)
        self.assertTrue(u.call(u.id, "Update3DViewData", firstText="")[1]["ok"])
        self.assertEqual(u.request("GET", "/api/channels/%d/view" % u.id)[0], 200)

        self.assertEqual(once(ub, u.id, "GetComponentsDataSize")[0], 503)
        self.assertTrue(self.wait_for(lambda: self.lines(a, "handed-over", u.id)))
        # B's folder never held the file: it comes from the store, byte for byte, and a
        # call on B reads it.
        self.assertEqual(ub.request("GET", files), (200, saved))
        opened = open_file(ub, u.id, "part.step")
        self.assertTrue(opened["ok"], opened)
        # A, which still holds its copy, no longer answers the channel's view or files.
        for path in (files, "/api/channels/%d/view" % u.id):
            status, body, headers = get_once(u, path)
            self.assertEqual((status, json.loads(body), headers["Retry-After"]),
                             (503, MOVING, "1"), path)

        # A newer version saved on B is the one A serves when the channel comes back,
        # not the older one in A's folder.
        self.boxes(ub, 1, 300)
        self.assertTrue(ub.call(u.id, "SaveFile", firstText="part.step")[1]["ok"])
        status, newer = ub.request("GET", files)
        self.assertEqual(status, 200)
        self.assertNotEqual(newer, saved)
        self.assertEqual(u.call(u.id, "GetComponentsDataSize")[0], 200)
        self.assertEqual(u.request("GET", files), (200, newer))

    def test_a_killed_hosts_channel_is_taken_over_and_restored(self):
        # One window directory for both: only their namespaces keep their clients apart.
        a = self.host("host-a")
        b = self.host("host-b", windows=a.windows)
        u = signed_in(a, "Survivor")
        before = self.boxes(u, 4)
        clients = a.clients()
        a.process.kill()
        killed = time.monotonic()
        a.process.wait(30)
        status, entry = on(u, b).call(u.id, "CreateSolidBox", **box_at(300))
        taken = time.monotonic() - killed
        self.assertEqual(status, 200, entry)
        self.assertEqual(entry["value"], before[-1] + 1)
        self.assertLess(taken, 10)
        # The killed host's kernel clients are left alone (another namespace): B started
        # a client of its own.
        self.assertTrue(b.clients())
        self.assertFalse(set(b.clients()) & set(clients))
        for pid in clients:
            os.kill(pid, signal.SIGKILL)
        print("\n  failover: SIGKILL to the next served call on another host: %.2f s" % taken)

    def test_a_drained_host_hands_over_every_channel_and_exits_0(self):
        a, b = self.host("host-a"), self.host("host-b")
        users = [signed_in(a, "Drained%d" % i) for i in range(2)]
        last = {u.id: self.boxes(u, 3)[-1] for u in users}
        a.process.send_signal(signal.SIGTERM)
        self.assertEqual(a.process.wait(60), 0)
        for u in users:
            self.assertTrue(self.lines(a, "handed-over", u.id))
            self.assertTrue(self.lines(a, "released", u.id))
            status, entry = on(u, b).call(u.id, "CreateSolidBox", **box_at(400))
            self.assertEqual((status, entry["value"]), (200, last[u.id] + 1))
        self.assertEqual(self.sql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' "
                                  "AND pid IN (SELECT pid FROM pg_stat_activity WHERE "
                                  "application_name LIKE '%host-a')"), "0")

    def test_a_host_that_loses_its_lease_connection_stops_serving_and_counts_it(self):
        port = free_port()
        a = self.host("host-a", "--metrics-port", str(port))
        u = signed_in(a, "Cut")
        before = self.boxes(u, 2)
        self.assertTrue(a.clients())
        self.assertEqual(self.sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                  "WHERE application_name = 'kqweb-leases host-a'"), "t")
        self.assertTrue(self.wait_for(lambda: self.lines(a, "lost", u.id), 15))
        self.assertTrue(self.wait_for(lambda: not a.clients(), 30), "its client still runs")
        # It connects again; the next call takes the lease anew and restores the model.
        status, entry = u.call(u.id, "CreateSolidBox", **box_at(200))
        self.assertEqual((status, entry["value"]), (200, before[-1] + 1))
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=30) as r:
            text = r.read().decode()
        for series in ('kqweb_host_info{host="host-a"} 1.0',
                       'kqweb_call_seconds_count{operation="CreateSolidBox"} 3.0',
                       "kqweb_channels_served 1.0", "kqweb_leases_taken_total 2.0",
                       "kqweb_leases_lost_total 1.0", "kqweb_restore_seconds_count 2.0",
                       "kqweb_handovers_total 0.0", "kqweb_store_errors_total"):
            self.assertIn(series, text)
        # On loopback only.
        elsewhere = socket.gethostbyname(socket.gethostname())
        if elsewhere != "127.0.0.1":
            with self.assertRaises(OSError):
                socket.create_connection((elsewhere, port), 2)
        # The administrator's drain: as SIGTERM.
        self.assertEqual(a.admin("--database", self.cluster.url, "drain", "host-a"),
                         (0, [{"drain": "host-a"}]))
        self.assertEqual(a.process.wait(60), 0)
        self.assertTrue(self.lines(a, "handed-over", u.id))


if __name__ == "__main__":
    unittest.main()
