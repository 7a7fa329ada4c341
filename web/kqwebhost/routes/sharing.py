"""Sharing a channel: the owner invites users by name as viewer (sees the view, the
history and the events) or editor (also calls), changes a role, removes a collaborator.

An invitation names a user whether or not the name has an account yet (it waits for the
name), and every answer is the same either way: no answer tells which names exist. A
removed collaborator's or a viewer's event streams on the channel close at once, and their
next request is checked against the store.
"""
from fastapi import APIRouter, Depends, Request
from starlette.concurrency import run_in_threadpool

from ..errors import HttpError
from ..identity import SignInError, check_name, subject_of
from . import ROLES, address, owner, reader, services

router = APIRouter()


def _named(body):
    try:
        return check_name(body)
    except SignInError as e:
        raise HttpError(400, str(e), "name") from None


@router.post("/api/channels/{channel}/invitations")
async def invite(channel: int, request: Request, writing=Depends(owner)):
    s = services(request)
    name = _named(writing.body)
    role = writing.body.get("role", "editor")
    if role not in ROLES:
        raise HttpError(400, "a role is \"viewer\" or \"editor\"", "role")
    subject = subject_of(name) if s.sign_in.mode != "proxy" else "proxy:" + name.lower()
    uid = await run_in_threadpool(s.store.invite_name, channel, subject, name, role)
    session = writing.session
    await run_in_threadpool(s.audit.record, "invited", session["uid"], session["name"],
                            address(request), "%s as %s on channel %d" % (name, role, channel))
    if uid is not None and uid != channel:
        s.hub.channel(channel).publish("invited", {"user": name, "role": role})
        if role == "viewer":
            # An editor made a viewer: what they could do changed; their page reloads.
            reason = "your role on channel %d is now viewer" % channel
            s.hub.close(reason, user=uid, channel=channel)
            await s.serving.tell_streams(reason, uid, channel)
    return {"channel": channel, "invited": name, "role": role}


@router.get("/api/channels/{channel}/invitations")
async def invitations(channel: int, request: Request, session=Depends(reader)):
    if channel != session["uid"]:
        raise HttpError(403, "only the channel's owner lists its invitations")
    s = services(request)
    return {"invitations": await run_in_threadpool(s.store.invitations_of, channel)}


@router.post("/api/channels/{channel}/invitations/remove")
async def remove(channel: int, request: Request, writing=Depends(owner)):
    s = services(request)
    name = _named(writing.body)
    subject = subject_of(name) if s.sign_in.mode != "proxy" else "proxy:" + name.lower()
    uid = await run_in_threadpool(s.store.uninvite, channel, subject)
    session = writing.session
    await run_in_threadpool(s.audit.record, "uninvited", session["uid"], session["name"],
                            address(request), "%s from channel %d" % (name, channel))
    if uid is not None and uid != channel:
        reason = "you were removed from channel %d" % channel
        s.hub.close(reason, user=uid, channel=channel)
        await s.serving.tell_streams(reason, uid, channel)
    return {"channel": channel, "removed": name}
