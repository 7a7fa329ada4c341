"""Signing in and out, and the list of operations."""
from fastapi import APIRouter, Depends, Request
from fastapi.responses import JSONResponse

import kqweb

from ..errors import HttpError
from ..identity import DirectoryFull, SignInError
from ..sessions import COOKIE, LIFETIME
from . import json_body, reader, services, writer

router = APIRouter()

# Started and stopped through their own requests, which keep track of who works where.
OWN_REQUESTS = {"StartModeler", "StopModeler"}


def session_reply(s, session):
    uid = session["uid"]
    return {"name": session["name"], "userId": uid, "csrf": session["csrf"],
            "channels": [{"channel": uid, "owner": session["name"], "own": True}] +
            [{"channel": c, "owner": owner, "own": False}
             for c, owner in s.store.channels_of(uid)]}


@router.post("/api/session")
async def post_session(request: Request):
    s = services(request)
    body = await json_body(request)
    try:
        identity = s.sign_in.authenticate(body)
    except SignInError as e:
        raise HttpError(400, str(e), e.field) from None
    try:
        uid = await s.modeling.run(s.users.user_id, identity)
    except DirectoryFull as e:
        raise HttpError(503, str(e)) from None
    cookie, session = s.signer.make(identity.subject, identity.name, uid)
    response = JSONResponse(await s.modeling.run(session_reply, s, session))
    response.set_cookie(COOKIE, cookie, max_age=LIFETIME, httponly=True, samesite="strict",
                        secure=s.config.secure_cookie, path="/")
    return response


@router.get("/api/session")
async def get_session(request: Request, session=Depends(reader)):
    s = services(request)
    return await s.modeling.run(session_reply, s, session)


@router.delete("/api/session")
async def delete_session(request: Request):
    from . import _session
    _session(request, True)
    response = JSONResponse({"signedOut": True})
    response.delete_cookie(COOKIE, path="/")
    return response


@router.get("/api/operations")
async def get_operations(session=Depends(reader)):
    listed = []
    for op in kqweb.operations():
        if op.name in OWN_REQUESTS:
            continue
        d = op.describe()
        d["parameters"] = [p for p in d["parameters"] if p["name"] not in ("userId", "channel")]
        d["arguments"] = [a for a in d["arguments"] if a not in ("userId", "channel")]
        listed.append(d)
    return {"operations": listed}


@router.post("/api/channels/{channel}/invitations")
async def invite(channel: int, request: Request, writing=Depends(writer)):
    s = services(request)
    if channel != writing.session["uid"]:
        raise HttpError(403, "only the channel's owner invites")
    name = writing.body.get("name")
    if not isinstance(name, str):
        raise HttpError(400, "expected the invited user's name", "name")
    found = await s.modeling.run(s.users.find, s.sign_in.subject_of(name))
    if found is None:
        raise HttpError(404, "no user %r has signed in yet" % name, "name")
    await s.modeling.run(s.store.invite, channel, found[0])
    s.hub.channel(channel).publish("invited", {"user": found[1], "userId": found[0]})
    return {"channel": channel, "invited": found[1], "userId": found[0]}
