"""Channels: the order of the calls made on each, and who watches them.

A channel is numbered by its owner's library user id (the owner's own channel). The owner
invites other users (kept in the store), who then work on it as collaborators. Calls for one channel run one
after another (the library serves a channel's calls in order anyway); the host keeps that
order itself, so that a burst of calls on one channel waits here and takes at most one
worker thread.
"""
import asyncio

MAX_PENDING = 64  # calls waiting per channel before the host answers 429
MAX_WATCHERS = 32  # event streams per channel
WATCHER_QUEUE = 256  # events buffered per stream before it is dropped


class Busy(Exception):
    """Too many calls are waiting for this channel."""


class Channel:
    def __init__(self, number):
        self.number = number
        self.lock = asyncio.Lock()
        self.pending = 0
        self.sequence = 0  # the call list's number of the channel's last call
        self.view_version = 0
        self.watchers = set()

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
