"""Channel leases: when several hosts share one PostgreSQL store, a host serves a channel
only while it holds the channel's lease.

A lease is a session-level advisory lock, `pg_try_advisory_lock(NAMESPACE, channel)`, taken
on one connection of the host's own (never one of the store's pool). PostgreSQL ends the
locks of a connection that ends, so the leases of a host that dies end with it. The same
connection LISTENs on `HANDOVER` (another host asks for a channel this one holds), on
`STREAMS` (another host ended someone's access: their event streams here close too) and on
`DRAIN` (`python -m kqwebhost admin drain HOST`).

All work on the connection runs in one thread of its own, which also waits for the
notifications; the event loop waits for its answers with a short timeout, so a slow database
never stalls the other channels. When the connection fails, every lease of it is gone: the
thread says so (`on_lost`, on the event loop) and connects again.

With SQLite (one host) there are no leases: `NoLeases` grants every channel.
"""
import asyncio
import concurrent.futures
import logging
import queue
import select
import socket
import threading
import time

import psycopg2

log = logging.getLogger("kqwebhost")

NAMESPACE = 0x4B51  # the first key of every channel's advisory lock
HANDOVER = "kqweb_handover"  # payload: the channel number
STREAMS = "kqweb_streams"  # payload: JSON {"host", "reason", "user", "channel"}
DRAIN = "kqweb_drain"  # payload: the id of a host to drain
TIMEOUT = 5.0  # seconds the event loop waits for the lease connection
CHECK_EVERY = 2.0  # seconds between checks of an idle lease connection
RECONNECT_EVERY = 1.0  # seconds between attempts to connect again


class LeaseUnavailable(Exception):
    """The lease connection is down: no lease can be taken now."""


class NoLeases:
    """One host on its own store: every channel is its own."""
    enabled = False

    def start(self, loop, on_notify, on_lost):
        pass

    async def take(self, channel):
        return True

    async def release(self, channel):
        return True

    async def notify(self, name, payload):
        pass

    def close(self):
        pass


class PgLeases:
    enabled = True

    def __init__(self, dsn, name="kqweb-leases", timeout=TIMEOUT):
        self.dsn = dsn
        self.name = name[:60]
        self.timeout = timeout
        self._jobs = queue.SimpleQueue()
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self._conn = None
        self._held = set()  # the thread's own: the locks its connection holds
        self._closing = False
        self._loop = None
        self._on_notify = self._on_lost = None
        self._thread = threading.Thread(target=self._run, name="kqweb-leases", daemon=True)

    # --- On the event loop -------------------------------------------------------------

    def start(self, loop, on_notify, on_lost):
        """Connects and listens. `on_notify(name, payload)` and `on_lost(channels)` are
        called on `loop`."""
        self._loop, self._on_notify, self._on_lost = loop, on_notify, on_lost
        self._thread.start()

    async def _submit(self, function, *args):
        future = concurrent.futures.Future()
        self._jobs.put((future, function, args))
        self._wake()
        try:
            return await asyncio.wait_for(asyncio.wrap_future(future), self.timeout)
        except asyncio.TimeoutError:
            raise LeaseUnavailable("the lease connection did not answer within %g s"
                                   % self.timeout) from None

    async def take(self, channel):
        """Whether this host holds the channel's lease now (taking it when it is free)."""
        return await self._submit(self._take, channel)

    async def release(self, channel):
        return await self._submit(self._release, channel)

    async def notify(self, name, payload):
        await self._submit(self._notify, name, payload)

    def close(self):
        """Ends the connection, and with it every lease (blocking, briefly)."""
        self._closing = True
        self._wake()
        if self._thread.is_alive():
            self._thread.join(TIMEOUT)

    def _wake(self):
        try:
            self._wake_w.send(b"\0")
        except (BlockingIOError, OSError):
            pass  # already woken

    # --- In the lease thread -----------------------------------------------------------

    def _connect(self):
        conn = psycopg2.connect(self.dsn, connect_timeout=5, application_name=self.name,
                                keepalives=1, keepalives_idle=5, keepalives_interval=2,
                                keepalives_count=2)
        conn.autocommit = True
        with conn.cursor() as cursor:
            cursor.execute("SET statement_timeout = %s", (int(self.timeout * 1000),))
            cursor.execute("LISTEN %s; LISTEN %s; LISTEN %s" % (HANDOVER, STREAMS, DRAIN))
        self._conn = conn

    def _execute(self, sql, args):
        with self._conn.cursor() as cursor:
            cursor.execute(sql, args)
            return cursor.fetchone()[0] if cursor.description else None

    def _take(self, channel):
        if channel in self._held:
            return True
        got = bool(self._execute("SELECT pg_try_advisory_lock(%s, %s)", (NAMESPACE, channel)))
        if got:
            self._held.add(channel)
        return got

    def _release(self, channel):
        if channel not in self._held:
            return False
        self._held.discard(channel)
        self._execute("SELECT pg_advisory_unlock(%s, %s)", (NAMESPACE, channel))
        return True

    def _notify(self, name, payload):
        self._execute("SELECT pg_notify(%s, %s)", (name, payload))

    def _call_soon(self, function, *args):
        if self._loop is not None and not self._loop.is_closed():
            try:
                self._loop.call_soon_threadsafe(function, *args)
            except RuntimeError:
                pass  # the loop has just closed

    def _lost(self, error):
        lost, self._held = self._held, set()
        try:
            self._conn.close()
        except psycopg2.Error:
            pass
        self._conn = None
        if not self._closing:
            log.warning("the lease connection failed: %s", str(error).strip() or error)
            self._call_soon(self._on_lost, lost)

    def _run_jobs(self):
        while True:
            try:
                future, function, args = self._jobs.get_nowait()
            except queue.Empty:
                return
            if not future.set_running_or_notify_cancel():
                continue
            if self._conn is None:
                try:
                    self._connect()
                except psycopg2.Error as e:
                    future.set_exception(LeaseUnavailable(str(e).strip()))
                    continue
            try:
                future.set_result(function(*args))
                self._deliver(poll=False)  # what arrived with the answer
            except psycopg2.Error as e:
                future.set_exception(LeaseUnavailable(str(e).strip()))
                self._lost(e)

    def _deliver(self, poll=True):
        if poll:
            self._conn.poll()
        own = self._conn.get_backend_pid()
        for note in self._conn.notifies:
            if note.pid != own:  # a connection hears its own notifications too
                self._call_soon(self._on_notify, note.channel, note.payload)
        self._conn.notifies.clear()

    def _run(self):
        checked = time.monotonic()
        tried = 0.0
        while not self._closing:
            if self._conn is None and time.monotonic() - tried >= RECONNECT_EVERY:
                tried = time.monotonic()
                try:
                    self._connect()
                    checked = time.monotonic()
                except psycopg2.Error:
                    pass  # the next attempt in a second; jobs meanwhile try on their own
            waiting = [self._wake_r] + ([self._conn] if self._conn is not None else [])
            try:
                ready, _, _ = select.select(waiting, [], [], RECONNECT_EVERY / 2)
            except (OSError, ValueError):
                ready = []
            try:
                while self._wake_r.recv(4096):
                    pass
            except (BlockingIOError, OSError):
                pass
            try:
                if self._conn is not None and self._conn in ready:
                    self._deliver()
                    checked = time.monotonic()
                elif self._conn is not None and time.monotonic() - checked > CHECK_EVERY:
                    self._execute("SELECT 1", ())
                    self._deliver()
                    checked = time.monotonic()
            except psycopg2.Error as e:
                self._lost(e)
            self._run_jobs()
        if self._conn is not None:
            try:
                self._conn.close()
            except psycopg2.Error:
                pass
            self._conn = None
        while True:
            try:
                future, _, _ = self._jobs.get_nowait()
            except queue.Empty:
                break
            if future.set_running_or_notify_cancel():
                future.set_exception(LeaseUnavailable("the host is shutting down"))


def leases_for(store, name):
    """The leases of a host on `store`: PostgreSQL's, or none for SQLite."""
    if store.sqlite:
        return NoLeases()
    url = store.engine.url.set(drivername="postgresql")
    return PgLeases(url.render_as_string(hide_password=False), name)

