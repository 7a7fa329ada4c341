"""The server-sent events of a channel: `hello`, then `call` after every call, `view` after
every new view, `invited`, `opened` when another document is opened, `restoring` (with the
changes replayed so far) and `restored` while the open document comes back into a client."""
import asyncio
import json

from fastapi import APIRouter, Depends, Request
from fastapi.responses import StreamingResponse

from ..errors import HttpError
from . import member, services

router = APIRouter()


@router.get("/api/channels/{channel}/events")
async def events(channel: int, request: Request, session=Depends(member)):
    s = services(request)
    queue = s.hub.watch(channel)
    if queue is None:
        raise HttpError(429, "too many event streams on channel %d" % channel)
    ch = s.hub.channel(channel)

    async def stream():
        try:
            hello = {"sequence": ch.sequence, "viewVersion": ch.view_version}
            yield "retry: 2000\nevent: hello\ndata: %s\n\n" % json.dumps(hello)
            while not s.config.stopping():
                try:
                    kind, data = await asyncio.wait_for(queue.get(), 1.0)
                except asyncio.TimeoutError:
                    if queue not in ch.watchers:
                        return
                    yield ": waiting\n\n"
                    continue
                yield "event: %s\ndata: %s\n\n" % (kind, json.dumps(data))
        finally:
            s.hub.unwatch(channel, queue)

    return StreamingResponse(stream(), media_type="text/event-stream",
                             headers={"Cache-Control": "no-store", "X-Accel-Buffering": "no"})
