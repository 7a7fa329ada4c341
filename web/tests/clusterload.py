"""Users of a cluster of hosts behind nginx, for the cluster's test and benchmark: calls
that retry what a moving channel answers (the host's 503 with Retry-After, nginx's own
502-504 while a host is gone) under one Idempotency-Key, an event stream that reconnects
with Last-Event-ID as a browser does, and the channels' leases as the hosts log them and
PostgreSQL holds them."""
import datetime
import functools
import http.client
import json
import re
import socket
import threading
import time
import urllib.error
import urllib.request
import uuid

from hostprocess import User

RETRY_FOR = 60.0  # seconds a call keeps being retried before it counts as failed


class ClusterUser(User):
    """`source`: the loopback address its connections come from (127.0.0.0/8 is all this
    machine's), so that many users are not all one address to nginx's limits."""

    def __init__(self, url, source=None):
        super().__init__(url)
        self.retries = 0
        if source is not None:
            self.opener = urllib.request.build_opener(
                urllib.request.HTTPCookieProcessor(self.jar), _FromAddress(source))

    def retrying(self, method, path, body=None, deadline=RETRY_FOR):
        """(status, answer) of a request made again, with the same Idempotency-Key, while
        it is answered "retry" or the connection fails."""
        key = uuid.uuid4().hex

        def counted():
            self.retries += 1

        return retried(lambda: self.request(method, path, body,
                                            headers={"Idempotency-Key": key}),
                       deadline, counted)

    def change(self, channel, name, **args):
        return self.retrying("POST", "/api/channels/%d/calls/%s" % (channel, name),
                             {"args": args})


def retried(send, deadline=RETRY_FOR, on_retry=None):
    """(status, answer) of `send()` made again while it is answered "retry" (a moving
    channel's 503, nginx's 502 to 504 while a host is gone) or the connection fails, for up
    to `deadline` seconds; `on_retry()` before each new try."""
    give_up = time.monotonic() + deadline
    while True:
        try:
            status, answer = send()
        except (OSError, urllib.error.URLError, http.client.HTTPException):
            status, answer = None, None
        again = status is None or status in (502, 504) or (
            status == 503 and isinstance(answer, dict) and
            (answer.get("retry") or "not answering" in str(answer.get("error"))))
        if not again or time.monotonic() > give_up:
            return status, answer
        if on_retry is not None:
            on_retry()
        time.sleep(0.25 if status != 503 else 1.0)


class _FromAddress(urllib.request.HTTPHandler):
    def __init__(self, source):
        super().__init__()
        self.source = source

    def http_open(self, req):
        return self.do_open(functools.partial(http.client.HTTPConnection,
                                              source_address=(self.source, 0)), req)


class EventStream(threading.Thread):
    """A collaborator's event stream of one channel through nginx. When it ends it is
    opened again with the id of the last event it had, as a browser's EventSource does;
    `events` are (id, kind, data) in the order they came, `opened` the number of
    connections."""

    def __init__(self, user, channel):
        super().__init__(daemon=True)
        self.user, self.channel = user, channel
        self.host, self.port = user.url.split("//", 1)[1].split(":")
        self.events, self.opened, self.last_id = [], 0, None
        self.stopping = threading.Event()
        self.sock = None
        self.lock = threading.Lock()

    def run(self):
        while not self.stopping.is_set():
            delay = 0.5
            try:
                delay = self._once()
            except (OSError, http.client.HTTPException, ValueError):
                pass
            self.stopping.wait(delay)

    def _once(self):
        conn = http.client.HTTPConnection(self.host, int(self.port), timeout=30)
        headers = {"Cookie": "; ".join("%s=%s" % (c.name, c.value) for c in self.user.jar),
                   "Accept": "text/event-stream"}
        if self.last_id is not None:
            headers["Last-Event-ID"] = self.last_id
        with self.lock:
            self.sock = conn
        try:
            conn.request("GET", "/api/channels/%d/events" % self.channel, headers=headers)
            response = conn.getresponse()
            if response.status != 200:
                response.read()
                return float(response.headers.get("Retry-After", 1))
            self.opened += 1
            delay, kind, data, event_id = 0.5, None, [], None
            for raw in response:
                line = raw.decode().rstrip("\r\n")
                if line.startswith("retry:"):
                    delay = min(2.0, int(line[6:]) / 1000.0)
                elif line.startswith("id:"):
                    event_id = line[3:].strip()
                elif line.startswith("event:"):
                    kind = line[6:].strip()
                elif line.startswith("data:"):
                    data.append(line[5:].strip())
                elif not line:
                    if kind is not None or data:
                        if event_id is not None:
                            self.last_id = event_id
                        self.events.append((event_id, kind or "message",
                                            json.loads("\n".join(data)) if data else None))
                    kind, data, event_id = None, [], None
            return delay
        finally:
            conn.close()

    def stop(self):
        self.stopping.set()
        with self.lock:
            if self.sock is not None and self.sock.sock is not None:
                try:
                    self.sock.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self.join(30)


LEASE_LINE = re.compile(r"^(?P<time>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z lease "
                        r"(?P<what>[a-z-]+) host=(?P<host>\S+)(?: channel=(?P<channel>\d+))?")
LEASE_NAME = "kqweb-leases "  # the application name of a host's lease connection
LEASE_NAMESPACE = 0x4B51  # the first key of a channel's advisory lock


def lease_lines(lines):
    """(time.time() seconds, what, host id, channel or None) of a host's lease lines."""
    for line in lines:
        found = LEASE_LINE.match(line)
        if found:
            at = datetime.datetime.fromisoformat(found.group("time")).replace(
                tzinfo=datetime.timezone.utc).timestamp()
            channel = found.group("channel")
            yield at, found.group("what"), found.group("host"), \
                None if channel is None else int(channel)


def lease_intervals(logs, ends):
    """{channel: [(taken, ended, host id)]} from the hosts' lease lines ({host id: lines}).
    A lease no line ends, ends when its host did (`ends`: {host id: time}, the time of a
    SIGKILL, after which PostgreSQL ends the host's locks with its connection)."""
    held = {}
    intervals = {}
    for host_id, lines in logs.items():
        for at, what, _, channel in lease_lines(lines):
            if channel is None:
                continue
            if what == "taken":
                held[(host_id, channel)] = at
            elif what in ("released", "lost"):
                taken = held.pop((host_id, channel), None)
                if taken is not None:
                    intervals.setdefault(channel, []).append((taken, at, host_id))
    for (host_id, channel), taken in held.items():
        intervals.setdefault(channel, []).append((taken, ends[host_id], host_id))
    return intervals


def overlaps(intervals):
    """The pairs of leases of one channel held by two hosts at once."""
    found = []
    for channel, spans in intervals.items():
        spans = sorted(spans)
        for a, b in zip(spans, spans[1:]):
            if b[0] < a[1]:
                found.append((channel, a, b))
    return found


class LockSampler(threading.Thread):
    """Samples the channels' leases PostgreSQL grants every `every` seconds: `samples` are
    (time, [(channel, backend pid, host id)])."""

    def __init__(self, cluster, every=0.25):
        super().__init__(daemon=True)
        self.cluster, self.every = cluster, every
        self.samples, self.errors = [], 0
        self.stopping = threading.Event()

    def run(self):
        sql = ("SELECT l.objid, l.pid, coalesce(a.application_name, '') FROM pg_locks l "
               "LEFT JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.locktype = 'advisory' "
               "AND l.granted AND l.objsubid = 2 AND l.classid = %d" % LEASE_NAMESPACE)
        while not self.stopping.wait(self.every):
            try:
                rows = self.cluster.query(sql)
            except Exception:  # noqa: BLE001 -- a sample lost; counted
                self.errors += 1
                continue
            self.samples.append((time.time(), [(int(k), int(p), a[len(LEASE_NAME):])
                                               for k, p, a in rows]))

    def stop(self):
        self.stopping.set()
        self.join(30)
