"""The channels this host serves, and handing them to another host.

A host serves a channel while it holds the channel's lease (see leases). A request for a
channel whose lease another host holds is answered 503 with Retry-After (`Moving`), before
any work, and that host is asked to hand the channel over. A channel is handed over when
another host asks for it, and every channel when the host drains (SIGTERM): the call in
progress finishes, later ones are answered `Moving`, the open document's snapshot is taken,
the kernel client stopped, the lease released and the channel's event streams closed (they
reconnect, and so find the next host). When the lease connection fails, every channel ends
at once: their kernel clients stop without a snapshot (another host may already serve
them from the store).

Every step is logged on one line for the host's log: the time (UTC), `lease`, the event
(taken, refused, released, lost, handed-over, drain), `host=` and `channel=`.
"""
import asyncio
import json
import logging
import sys
import time

from .leases import DRAIN, HANDOVER, STREAMS, LeaseUnavailable

log = logging.getLogger("kqwebhost")
lease_log = logging.getLogger("kqwebhost.leases")

MOVING = "this channel is moving to another host; try again shortly"
HOLD_AFTER_HANDOVER = 2.0  # seconds a channel handed over is not taken back
DRAIN_LIMIT = 60.0  # seconds a drain waits for its channels before the host exits anyway


class Moving(Exception):
    """Another host serves the channel, or it is moving: answered 503, Retry-After: 1."""


def _log_lines_to_stderr():
    if not lease_log.handlers:
        handler = logging.StreamHandler(sys.stderr)
        handler.setFormatter(logging.Formatter("%(asctime)s.%(msecs)03dZ %(message)s",
                                               "%Y-%m-%dT%H:%M:%S"))
        handler.formatter.converter = time.gmtime
        lease_log.addHandler(handler)
        lease_log.setLevel(logging.INFO)
        lease_log.propagate = False


class Serving:
    def __init__(self, leases, hub, modeling, metrics, host_id, on_stopped=None,
                 on_streams=None):
        self.leases = leases
        self.hub = hub
        self.modeling = modeling
        self.kernel = modeling.kernel
        self.metrics = metrics
        self.host_id = host_id
        self.on_stopped = on_stopped or (lambda channel: None)
        self.on_streams = on_streams or (lambda note: None)
        self.on_drain = None  # asked to drain by `admin drain`: set by the server
        self.serving = set()  # channels whose lease this host holds
        self.moving = set()  # channels being handed over
        self.fresh = set()  # channels taken since their client was last forgotten
        self.left = {}  # channel -> time it was handed over
        self.draining = False
        self._tasks = set()
        if leases.enabled:
            _log_lines_to_stderr()

    def event(self, what, channel=None, **extra):
        fields = ["lease", what, "host=%s" % self.host_id]
        if channel is not None:
            fields.append("channel=%d" % channel)
        fields += ["%s=%s" % item for item in extra.items()]
        lease_log.info(" ".join(fields))

    def start(self):
        self.leases.start(asyncio.get_running_loop(), self._notified, self._lost)

    def _spawn(self, coroutine):
        task = asyncio.get_running_loop().create_task(coroutine)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)
        return task

    # --- Serving a channel ---------------------------------------------------------------

    async def admit(self, channel):
        """Returns when this host serves the channel (taking its lease when it is free);
        raises Moving when another host serves it or it is moving, LeaseUnavailable when
        the lease connection is down."""
        if not self.leases.enabled:
            return
        if channel in self.moving:
            raise Moving()
        if channel in self.serving:
            return
        if self.draining or time.monotonic() - self.left.get(channel, -1e9) < \
                HOLD_AFTER_HANDOVER:
            raise Moving()
        got = await self.leases.take(channel)
        if channel in self.serving:
            return
        if not got:
            self.metrics.refused.inc()
            self.event("refused", channel)
            try:
                await self.leases.notify(HANDOVER, str(channel))
            except LeaseUnavailable:
                pass  # the holder is asked again at the next request
            raise Moving()
        if self.draining or channel in self.moving:
            await self._release(channel)
            raise Moving()
        self.serving.add(channel)
        self.fresh.add(channel)
        self.metrics.taken.inc()
        self.metrics.channels.set(len(self.serving))
        self.event("taken", channel)

    def in_turn(self, channel):
        """In the channel's turn: whether its kernel client must be rebuilt from the store
        first (the channel was just taken: the store may have moved on meanwhile)."""
        if channel in self.fresh:
            self.fresh.discard(channel)
            return True
        return False

    async def _release(self, channel):
        try:
            if await self.leases.release(channel):
                self.metrics.released.inc()
                self.event("released", channel)
        except LeaseUnavailable as e:
            # The connection is failing: its locks end with it.
            log.warning("channel %d: the lease could not be released: %s", channel, e)

    async def stopped(self, channel):
        """The owner stopped the channel's client: its lease goes back."""
        if channel in self.serving and channel not in self.moving:
            self.serving.discard(channel)
            self.metrics.channels.set(len(self.serving))
            await self._release(channel)

    # --- Handing over ----------------------------------------------------------------------

    def _stop_client(self, channel, snapshot):
        if channel not in self.kernel.restored_at:
            return
        try:
            if snapshot:
                self.kernel.planned_stop(channel)
        finally:
            self.kernel.forget(channel)
            self.kernel.call_op(channel, "StopModeler", [channel, channel, 0])
            self.on_stopped(channel)

    async def hand_over(self, channel, why):
        if channel not in self.serving or channel in self.moving:
            return
        self.moving.add(channel)
        started = time.monotonic()
        try:
            async with self.hub.channel(channel).lock:  # the call in progress finishes
                await self.modeling.run(self._stop_client, channel, True)
        except Exception as e:  # the store keeps the history: the next host replays it
            log.warning("channel %d: handed over without a snapshot: %s", channel, e)
        finally:
            self.serving.discard(channel)
            await self._release(channel)
            self.moving.discard(channel)
            self.fresh.discard(channel)
            now = time.monotonic()
            for gone in [c for c, t in self.left.items() if now - t > HOLD_AFTER_HANDOVER]:
                del self.left[gone]
            self.left[channel] = now
            self.hub.moved(channel)
            pause = time.monotonic() - started
            self.metrics.channels.set(len(self.serving))
            self.metrics.handovers.inc()
            self.metrics.handover_time.observe(pause)
            self.event("handed-over", channel, why=why, ms="%.0f" % (pause * 1000))

    async def drain(self):
        """Takes no new leases and hands over every channel; bounded by DRAIN_LIMIT."""
        self.draining = True
        self.event("drain", count=len(self.serving))
        moves = [self.hand_over(c, "drain") for c in sorted(self.serving)]
        if moves:
            try:
                await asyncio.wait_for(asyncio.gather(*moves, return_exceptions=True),
                                       DRAIN_LIMIT)
            except asyncio.TimeoutError:
                log.warning("the drain did not end within %g s: exiting", DRAIN_LIMIT)
        self.event("drained", count=len(self.serving))

    # --- From the lease connection -------------------------------------------------------

    def _notified(self, name, payload):
        if name == HANDOVER:
            if not payload.isdigit() or len(payload) > 10:
                return
            channel = int(payload)
            if channel in self.serving:
                self._spawn(self.hand_over(channel, "asked"))
            elif channel not in self.moving and self.leases.enabled:
                # A lease this host holds without serving (a take that timed out) goes.
                self._spawn(self._release(channel))
        elif name == DRAIN:
            if payload == self.host_id and self.on_drain is not None:
                self.event("drain-asked")
                self.on_drain()
        elif name == STREAMS:
            try:
                note = json.loads(payload)
            except ValueError:
                return
            if isinstance(note, dict) and note.get("host") != self.host_id:
                self.on_streams(note)

    def _lost(self, channels):
        lost = sorted(self.serving | set(channels))
        self.serving.clear()
        self.fresh.difference_update(lost)
        self.metrics.channels.set(0)
        for channel in lost:
            self.metrics.lost.inc()
            self.event("lost", channel)
            self._spawn(self._end_lost(channel))

    async def _end_lost(self, channel):
        try:
            async with self.hub.channel(channel).lock:
                if channel not in self.serving:
                    await self.modeling.run(self._stop_client, channel, False)
        except Exception as e:
            log.warning("channel %d: its kernel client did not stop: %s", channel, e)
        if channel not in self.serving:
            self.hub.moved(channel)

    async def tell_streams(self, reason, user, channel=None):
        """Asks the other hosts to close the user's event streams (on `channel`, or all)."""
        if not self.leases.enabled:
            return
        try:
            await self.leases.notify(STREAMS, json.dumps(
                {"host": self.host_id, "reason": reason, "user": user, "channel": channel}))
        except LeaseUnavailable as e:
            log.warning("the other hosts were not told to close streams: %s", e)

    async def close(self):
        for task in list(self._tasks):
            task.cancel()
