"""Library calls on a channel, starting and stopping its modeler, and its call list."""
from fastapi import APIRouter, Depends, Request
from fastapi.responses import JSONResponse
from starlette.concurrency import run_in_threadpool

import kqweb

from ..errors import HttpError
from ..fairness import caller
from ..kernel import changes_model
from . import member, services, writing_member
from .session import OWN_REQUESTS

router = APIRouter()


def _key(request):
    return request.headers.get("idempotency-key")


def _within_limits(s, session, channel, name):
    """The user's rate of calls, their and the host's channels running at once, and, for a
    change, the room left in the channel owner's store. Blocking."""
    uid = session["uid"]
    s.limits.take_call(uid)
    s.limits.take_channel(uid, channel)
    if changes_model(name):
        s.limits.check_stored(channel)


async def _call(request, writing, channel, name, arguments, view=True):
    s = services(request)
    await s.modeling.admit(channel)  # a channel served elsewhere costs no share of a limit
    if s.limits.known(writing.session["uid"], channel if changes_model(name) else None):
        _within_limits(s, writing.session, channel, name)  # no store read: not blocking
    else:
        await run_in_threadpool(_within_limits, s, writing.session, channel, name)
    caller.set(writing.session["uid"])
    answer = await s.modeling.call(writing.session, channel, name, arguments, _key(request),
                                   view=view)
    # The entry holds JSON's types only (the store's, or made so by modeling.plain).
    return JSONResponse(answer)


@router.post("/api/channels/{channel}/start")
async def start(channel: int, request: Request, writing=Depends(writing_member)):
    return await _call(request, writing, channel, "StartModeler", {"third": 0})


@router.post("/api/channels/{channel}/stop")
async def stop(channel: int, request: Request, writing=Depends(writing_member)):
    answer = await _call(request, writing, channel, "StopModeler", {"third": 0})
    if channel == writing.session["uid"]:
        services(request).limits.stopped(channel)
        await services(request).serving.stopped(channel)
    return answer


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
    # "view": false leaves the view to a later call of the same action.
    view = writing.body.get("view", True)
    if not isinstance(view, bool):
        raise HttpError(400, "view is true or false", "view")
    return await _call(request, writing, channel, name, arguments, view)


@router.get("/api/channels/{channel}/calls")
async def get_calls(channel: int, request: Request, session=Depends(member)):
    s = services(request)
    calls = await s.modeling.run(s.store.calls, channel)
    return {"calls": calls, "viewVersion": s.hub.channel(channel).view_version}
