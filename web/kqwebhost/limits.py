"""Limits per user and for the whole host, each refused in words: 429 with Retry-After
(or 413 for size).

A user's limits are the host's (`Limits`), or the user's own where an administrator set
them (`python -m kqwebhost admin set-quota`), read from the store at most every
`QUOTAS_KEPT` seconds.
"""
import threading
import time
from dataclasses import dataclass, fields

from .errors import HttpError

QUOTAS_KEPT = 10
HOST_WIDE = ("host_channels", "sign_ups_per_address")
RUNNING_KEPT = 15 * 60  # a channel counts as running this long after its last call


@dataclass
class Limits:
    calls_per_second: float = 50  # library calls of a user, a burst of as many allowed
    channels: int = 4  # channels a user keeps running at once (has called on lately)
    documents: int = 200  # documents a user owns, deleted ones included
    streams: int = 8  # event streams a user holds open, over all channels
    stored_bytes: int = 256 << 20  # the history and snapshots of a user's documents
    host_channels: int = 200  # channels running at once on the whole host
    sign_ups_per_address: int = 10  # new accounts from one address before they are slowed

    @classmethod
    def names(cls):
        """The limits of one user (the others are the host's)."""
        return [f.name for f in fields(cls) if f.name not in HOST_WIDE]


class Quotas:
    def __init__(self, store, limits):
        self.store = store
        self.limits = limits
        self._lock = threading.Lock()
        self._own = {}  # uid -> (read at, {name: value})
        self._buckets = {}  # uid -> (tokens, time)
        self._running = {}  # channel -> (uid who started it, last call)
        self._stored = {}  # owner -> (read at, bytes)

    def known(self, uid, owner=None):
        """Whether the limits of a call by `uid` (and, given the channel's `owner`, of a
        change to the owner's documents) can be checked without the store: every value
        they need was read lately enough to stay fresh for a moment more. Not blocking."""
        fresh = time.monotonic() - (QUOTAS_KEPT - 1)
        with self._lock:
            kept = [self._own.get(uid)]
            if owner is not None:
                kept += [self._own.get(owner), self._stored.get(owner)]
        return all(k is not None and k[0] > fresh for k in kept)

    def limit(self, uid, name):
        """Blocking (the store, now and then)."""
        now = time.monotonic()
        with self._lock:
            read, own = self._own.get(uid, (None, None))
        if read is None or now - read > QUOTAS_KEPT:
            own = self.store.quotas_of(uid)
            with self._lock:
                self._own[uid] = (now, own)
        return own.get(name, getattr(self.limits, name))

    def take_call(self, uid):
        """One call of the user's rate (429 when the user is over it). Blocking."""
        rate = self.limit(uid, "calls_per_second")
        now = time.monotonic()
        with self._lock:
            tokens, last = self._buckets.get(uid, (rate, now))
            tokens = min(rate, tokens + (now - last) * rate)
            if tokens < 1:
                wait = (1 - tokens) / rate if rate > 0 else 60
                raise HttpError(429, "too many calls: at most %g a second; try again in %.1f s"
                                % (rate, wait)).retry(wait)
            self._buckets[uid] = (tokens - 1, now)

    def take_channel(self, uid, channel):
        """A call on the channel by the user: refused when it would start one channel more
        than the user's or the host's limit of channels running at once. Blocking."""
        now = time.monotonic()
        most = self.limit(uid, "channels")
        with self._lock:
            for c, (_, last) in list(self._running.items()):
                if now - last > RUNNING_KEPT:
                    del self._running[c]
            found = self._running.get(channel)
            if found is None:
                mine = sum(1 for u, _ in self._running.values() if u == uid)
                if mine >= most:
                    raise HttpError(429, "you keep %d channels running, your limit: stop one "
                                    "(its owner's Stop) or wait for it to go idle" % mine
                                    ).retry(60)
                if len(self._running) >= self.limits.host_channels:
                    raise HttpError(429, "the host runs as many channels as it may (%d): try "
                                    "again later" % self.limits.host_channels).retry(60)
                self._running[channel] = (uid, now)
            else:
                self._running[channel] = (found[0], now)

    def stopped(self, channel):
        with self._lock:
            self._running.pop(channel, None)

    def check_documents(self, owner):
        most = self.limit(owner, "documents")
        if len(self.store.documents(owner)) + len(self.store.documents(owner, True)) >= most:
            raise HttpError(429, "the channel's owner has %d documents, the limit: delete one "
                            "for good first" % most).retry(3600)

    def check_stored(self, owner):
        """Refuses (413) changes of an owner whose documents hold their limit. Blocking."""
        now = time.monotonic()
        with self._lock:
            read, size = self._stored.get(owner, (None, 0))
        if read is None or now - read > QUOTAS_KEPT:
            size = self.store.stored_bytes(owner)
            with self._lock:
                self._stored[owner] = (now, size)
        most = self.limit(owner, "stored_bytes")
        if size >= most:
            raise HttpError(413, "the channel owner's documents hold %d bytes, the limit of "
                            "%d: delete documents to make room" % (size, most))
