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
        self.view_owed = False  # a change whose view was left to a later call of its action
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
        self._watching = {}  # queue -> (channel, session id, user id)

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

    def watch(self, number, session_id=None, uid=None, per_user=None):
        """A queue of the channel's events for one stream, or a reason why there is none."""
        channel = self.channel(number)
        if len(channel.watchers) >= MAX_WATCHERS:
            return "too many event streams on channel %d" % number
        if per_user is not None and uid is not None and \
                sum(1 for _, _, u in self._watching.values() if u == uid) >= per_user:
            return "you have %d event streams open, your limit: close a page first" % per_user
        queue = asyncio.Queue(maxsize=WATCHER_QUEUE)
        channel.watchers.add(queue)
        self._watching[queue] = (number, session_id, uid)
        return queue

    def unwatch(self, number, queue):
        self.channel(number).watchers.discard(queue)
        self._watching.pop(queue, None)

    def moved(self, number):
        """Ends the channel's event streams without an `ended` event: they reconnect (and
        find the host that serves the channel next)."""
        for queue, (channel, _, _) in list(self._watching.items()):
            if channel == number:
                self.unwatch(number, queue)
                try:
                    queue.put_nowait(("moved", None))
                except asyncio.QueueFull:
                    pass  # the stream sees that it is no longer watching and closes

    def close(self, reason, sessions=(), user=None, channel=None):
        """Ends the streams of the given sessions, or of `user` (on `channel`, or on all):
        each gets an `ended` event with the reason and closes."""
        sessions = set(sessions)
        for queue, (number, session_id, uid) in list(self._watching.items()):
            if session_id in sessions or (user is not None and uid == user and
                                          channel in (None, number)):
                self.unwatch(number, queue)
                try:
                    queue.put_nowait(("ended", {"reason": reason}))
                except asyncio.QueueFull:
                    pass  # the stream sees that it is no longer watching and closes
