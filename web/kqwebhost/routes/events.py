"""The server-sent events of a channel: `hello`, then `call` after every call, `view` after
every new view, `invited`, `opened` when another document is opened, `restoring` (with the
changes replayed so far) and `restored` while the open document comes back into a client,
and `ended` {reason} just before the stream closes because the session ended or the user's
access was taken away."""
import asyncio
import json

from fastapi import APIRouter, Depends, Request
from fastapi.responses import StreamingResponse
from starlette.concurrency import run_in_threadpool

from ..errors import HttpError
from . import member, services

router = APIRouter()


@router.get("/api/channels/{channel}/events")
async def events(channel: int, request: Request, session=Depends(member)):
    s = services(request)
    per_user = await run_in_threadpool(s.limits.limit, session["uid"], "streams")
    queue = s.hub.watch(channel, session["id"], session["uid"], int(per_user))
    if isinstance(queue, str):
        raise HttpError(429, queue).retry(10)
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
                if kind == "ended":
                    return
        finally:
            s.hub.unwatch(channel, queue)

    return StreamingResponse(stream(), media_type="text/event-stream",
                             headers={"Cache-Control": "no-store", "X-Accel-Buffering": "no"})
