"""The server-sent events of a channel: `hello`, then `call` after every call, `view` after
every new view, `invited`, `opened` when another document is opened, `restoring` (with the
changes replayed so far) and `restored` while the open document comes back into a client,
and `ended` {reason} just before the stream closes because the session ended or the user's
access was taken away.

Every event carries an id: the number in the store's call list of the last call the stream
has delivered, the same on every host. A stream opened with Last-Event-ID (a browser's
EventSource sends it when it reconnects) first gets the `call` events after that number
from the store, then the live ones, so a stream that moved to another host misses none and
gets none twice. A stream on a channel that is moving to another host ends at once, asking
for a reconnect after a second."""
import asyncio
import json

from fastapi import APIRouter, Depends, Request
from fastapi.responses import StreamingResponse
from starlette.concurrency import run_in_threadpool

from ..errors import HttpError
from ..handover import Moving
from ..leases import LeaseUnavailable
from . import member, services

router = APIRouter()
HEADERS = {"Cache-Control": "no-store", "X-Accel-Buffering": "no"}
MAX_ID = 1 << 62


def _last_event_id(request):
    given = request.headers.get("last-event-id", "").strip()
    if given.isdigit() and len(given) <= 19 and int(given) < MAX_ID:
        return int(given)
    return None


def _moving():
    async def stream():
        yield "retry: 1000\n: this channel is moving to another host\n\n"
    return StreamingResponse(stream(), media_type="text/event-stream", headers=HEADERS)


@router.get("/api/channels/{channel}/events")
async def events(channel: int, request: Request, session=Depends(member)):
    s = services(request)
    try:
        await s.serving.admit(channel)
    except Moving:
        return _moving()
    except LeaseUnavailable:
        return _moving()
    per_user = await run_in_threadpool(s.limits.limit, session["uid"], "streams")
    queue = s.hub.watch(channel, session["id"], session["uid"], int(per_user))
    if isinstance(queue, str):
        raise HttpError(429, queue).retry(10)
    ch = s.hub.channel(channel)
    after = _last_event_id(request)
    try:
        # Watching first, then reading the store: a call between the two is in both, and
        # is sent once.
        latest = await s.modeling.run(s.store.last_call, channel)
        missed = [] if after is None else await s.modeling.run(
            s.store.calls_after, channel, min(after, latest))
    except BaseException:
        s.hub.unwatch(channel, queue)
        raise
    ch.sequence = max(ch.sequence, latest)

    async def stream():
        last = latest if after is None else min(after, latest)
        try:
            hello = {"sequence": ch.sequence, "viewVersion": ch.view_version}
            yield "retry: 2000\nid: %d\nevent: hello\ndata: %s\n\n" % (last, json.dumps(hello))
            for entry in missed:
                last = entry["seq"]
                yield "id: %d\nevent: call\ndata: %s\n\n" % (last, json.dumps(entry))
            while not s.config.stopping():
                try:
                    kind, data = await asyncio.wait_for(queue.get(), 1.0)
                except asyncio.TimeoutError:
                    if queue not in ch.watchers:
                        return
                    yield ": waiting\n\n"
                    continue
                if kind == "moved":
                    yield "retry: 500\n\n"
                    return
                if kind == "call":
                    if data["seq"] <= last:
                        continue  # sent from the store already
                    last = data["seq"]
                yield "id: %d\nevent: %s\ndata: %s\n\n" % (last, kind, json.dumps(data))
                if kind == "ended":
                    return
        finally:
            s.hub.unwatch(channel, queue)

    return StreamingResponse(stream(), media_type="text/event-stream", headers=HEADERS)
