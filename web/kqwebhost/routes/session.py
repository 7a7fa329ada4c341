"""Signing up, in and out, the user's sessions and password, and the list of operations."""
from fastapi import APIRouter, Depends, Request
from fastapi.responses import JSONResponse
from starlette.concurrency import run_in_threadpool

import kqweb

from ..errors import HttpError
from ..identity import DirectoryFull, Refused, SignInError
from ..sessions import COOKIE
from . import address, json_body, peer, reader, services, writer

router = APIRouter()

# Started and stopped through their own requests, which keep track of who works where.
OWN_REQUESTS = {"StartModeler", "StopModeler"}


def session_reply(s, session):
    uid = session["uid"]
    return {"name": session["name"], "userId": uid, "csrf": session["csrf"],
            "session": session["id"], "identity": s.sign_in.mode,
            "channels": [{"channel": uid, "owner": session["name"], "own": True,
                          "role": "owner"}] +
            [{"channel": c, "owner": owner, "own": False, "role": role}
             for c, owner, role in s.store.channels_of(uid)]}


def _signed_in(s, request, identity, uid):
    token, session = s.sessions.begin(identity, uid, address(request),
                                      request.headers.get("user-agent", ""))
    s.audit.record("sign-in", uid, identity.name, address(request), s.sign_in.mode)
    response = JSONResponse(session_reply(s, session))
    response.set_cookie(COOKIE, token, max_age=int(s.sessions.lifetime), httponly=True,
                        samesite="strict", secure=s.config.secure_cookie, path="/")
    return response


def _refused(s, request, body, error):
    name = body.get("name") if isinstance(body, dict) else None
    s.audit.record("sign-in-failed", None, name if isinstance(name, str) else "",
                   address(request), str(error))
    failure = HttpError(error.status, str(error))
    if error.retry_after:
        failure.retry(error.retry_after)
    return failure


def _sign_in(s, request, body):
    mode = s.sign_in.mode
    try:
        if mode == "accounts":
            identity, uid = s.sign_in.sign_in(body, address(request))
        elif mode == "proxy":
            identity = s.sign_in.authenticate(peer(request), request.headers)
            uid = s.users.user_id(identity)
        else:
            identity = s.sign_in.authenticate(body)
            uid = s.users.user_id(identity)
    except SignInError as e:
        raise HttpError(400, str(e), e.field) from None
    except Refused as e:
        raise _refused(s, request, body, e) from None
    except DirectoryFull as e:
        raise HttpError(503, str(e)) from None
    return _signed_in(s, request, identity, uid)


@router.post("/api/session")
async def post_session(request: Request):
    s = services(request)
    body = await json_body(request)
    return await run_in_threadpool(_sign_in, s, request, body)


def _sign_up(s, request, body):
    if s.sign_in.mode != "accounts":
        raise HttpError(404, "this host has no accounts of its own: sign in through the "
                        "site's sign-on")
    try:
        identity, uid = s.sign_in.sign_up(body, address(request))
    except SignInError as e:
        raise HttpError(400, str(e), e.field) from None
    except Refused as e:
        raise _refused(s, request, body, e) from None
    s.audit.record("sign-up", uid, identity.name, address(request))
    return _signed_in(s, request, identity, uid)


@router.post("/api/accounts")
async def sign_up(request: Request):
    s = services(request)
    body = await json_body(request)
    return await run_in_threadpool(_sign_up, s, request, body)


@router.get("/api/session")
async def get_session(request: Request, session=Depends(reader)):
    s = services(request)
    return await run_in_threadpool(session_reply, s, session)


def ended(s, request, session, kind, ids, detail=""):
    """Closes the event streams of the ended sessions and notes it in the audit trail."""
    s.audit.record(kind, session["uid"], session["name"], address(request), detail)
    return ids


@router.delete("/api/session")
async def delete_session(request: Request, writing=Depends(writer)):
    s = services(request)
    session = writing.session
    ids = await run_in_threadpool(s.store.end_session, session["id"])
    await run_in_threadpool(ended, s, request, session, "sign-out", ids)
    s.hub.close("signed out", sessions=ids)
    response = JSONResponse({"signedOut": True})
    response.delete_cookie(COOKIE, path="/")
    return response


@router.get("/api/sessions")
async def list_sessions(request: Request, session=Depends(reader)):
    s = services(request)
    listed = await run_in_threadpool(s.store.sessions_of, session["uid"])
    for entry in listed:
        entry["current"] = entry["id"] == session["id"]
    return {"sessions": listed}


@router.delete("/api/sessions/{number}")
async def end_session(number: int, request: Request, writing=Depends(writer)):
    s = services(request)
    session = writing.session
    ids = await run_in_threadpool(s.store.end_session, number, session["uid"])
    if not ids:
        raise HttpError(404, "you have no session %d" % number, "session")
    await run_in_threadpool(ended, s, request, session, "session-ended", ids, str(number))
    s.hub.close("this session was ended", sessions=ids)
    return {"ended": ids}


def _change_password(s, request, session, body):
    if s.sign_in.mode != "accounts":
        raise HttpError(404, "passwords are kept by the site's sign-on")
    try:
        ids = s.sign_in.change_password(session, body, address(request))
    except SignInError as e:
        raise HttpError(400, str(e), e.field) from None
    except Refused as e:
        raise _refused(s, request, {"name": session["name"]}, e) from None
    return ended(s, request, session, "password-changed", ids)


@router.post("/api/session/password")
async def change_password(request: Request, writing=Depends(writer)):
    s = services(request)
    ids = await run_in_threadpool(_change_password, s, request, writing.session, writing.body)
    s.hub.close("the password was changed", sessions=ids)
    response = JSONResponse({"changed": True, "ended": len(ids)})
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
