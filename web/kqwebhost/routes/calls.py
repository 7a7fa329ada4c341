"""Library calls on a channel, starting and stopping its modeler, and its call list."""
from fastapi import APIRouter, Depends, Request

import kqweb

from ..errors import HttpError
from . import member, services, writing_member
from .session import OWN_REQUESTS

router = APIRouter()


def _key(request):
    return request.headers.get("idempotency-key")


@router.post("/api/channels/{channel}/start")
async def start(channel: int, request: Request, writing=Depends(writing_member)):
    return await services(request).modeling.call(writing.session, channel, "StartModeler",
                                                 {"third": 0}, _key(request))


@router.post("/api/channels/{channel}/stop")
async def stop(channel: int, request: Request, writing=Depends(writing_member)):
    return await services(request).modeling.call(writing.session, channel, "StopModeler",
                                                 {"third": 0}, _key(request))


@router.post("/api/channels/{channel}/calls/{name}")
async def post_call(channel: int, name: str, request: Request,
                    writing=Depends(writing_member)):
    if name in OWN_REQUESTS:
        raise HttpError(400, "use /start and /stop for %s" % name, "operation")
    try:
        kqweb.operation(name)
    except KeyError:
        raise HttpError(404, "no operation %r" % name, "operation") from None
    arguments = writing.body.get("args", {})
    if not isinstance(arguments, dict):
        raise HttpError(400, "args is an object of the arguments by name", "args")
    return await services(request).modeling.call(writing.session, channel, name, arguments,
                                                 _key(request))


@router.get("/api/channels/{channel}/calls")
async def get_calls(channel: int, request: Request, session=Depends(member)):
    s = services(request)
    calls = await s.modeling.run(s.store.calls, channel)
    return {"calls": calls, "viewVersion": s.hub.channel(channel).view_version}
