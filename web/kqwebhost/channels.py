"""Channels: who may work on which, the calls made on each, and who watches them.

A channel is numbered by its owner's library user id (the owner's own channel). The owner
invites other users, who then work on it as collaborators. Calls for one channel run one
after another (the library serves a channel's calls in order anyway); the host keeps that
order itself, so that a burst of calls on one channel waits here and takes at most one
worker thread.
"""
import asyncio
import collections
import time

CALL_LOG = 200  # calls kept per channel for the page's list
MAX_PENDING = 64  # calls waiting per channel before the host answers 429
MAX_WATCHERS = 32  # event streams per channel
WATCHER_QUEUE = 256  # events buffered per stream before it is dropped


class Busy(Exception):
    """Too many calls are waiting for this channel."""


class Channel:
    def __init__(self, number):
        self.number = number
        self.invited = set()
        self.lock = asyncio.Lock()
        self.pending = 0
        self.calls = collections.deque(maxlen=CALL_LOG)
        self.sequence = 0
        self.view_version = 0
        self.watchers = set()

    def record(self, entry):
        """Numbers a finished call, keeps it and sends it to every watcher."""
        self.sequence += 1
        entry["seq"] = self.sequence
        entry["time"] = time.time()
        self.calls.append(entry)
        self.publish("call", entry)
        return entry

    def publish(self, kind, data):
        for queue in list(self.watchers):
            try:
                queue.put_nowait((kind, data))
            except asyncio.QueueFull:
                # A watcher that does not read is dropped rather than held in memory.
                self.watchers.discard(queue)


class ChannelHub:
    def __init__(self):
        self._channels = {}

    def channel(self, number):
        found = self._channels.get(number)
        if found is None:
            found = self._channels[number] = Channel(number)
        return found

    def may_use(self, user_id, number):
        if number == user_id:
            return True
        found = self._channels.get(number)
        return found is not None and user_id in found.invited

    def invite(self, owner_id, user_id):
        self.channel(owner_id).invited.add(user_id)

    def channels_of(self, user_id):
        """The channels a user was invited to (not the own one)."""
        return sorted(n for n, c in self._channels.items()
                      if user_id in c.invited and n != user_id)

    async def serialized(self, number, work):
        """Runs the coroutine function `work` alone on the channel, after those before it."""
        channel = self.channel(number)
        if channel.pending >= MAX_PENDING:
            raise Busy()
        channel.pending += 1
        try:
            async with channel.lock:
                return await work(channel)
        finally:
            channel.pending -= 1

    def watch(self, number):
        channel = self.channel(number)
        if len(channel.watchers) >= MAX_WATCHERS:
            return None
        queue = asyncio.Queue(maxsize=WATCHER_QUEUE)
        channel.watchers.add(queue)
        return queue

    def unwatch(self, number, queue):
        self.channel(number).watchers.discard(queue)
