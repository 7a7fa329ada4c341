"""The host's routes, one module per concern, and the checks they share as dependencies.

Each module holds an `APIRouter`: `session` (signing in, the operations), `documents` (the
channel's documents, their history and restore points), `calls` (library calls and the
call list), `events` (server-sent events) and `files` (the view and saved files). A route
states what it needs: `reader` (a session), `writer` (a session, its cross-site token and a
JSON body from our origin), `member`/`writing_member` (the same, on a channel the user may
use).
"""
import json
from dataclasses import dataclass

from fastapi import Depends, Request

from ..errors import HttpError, TooLarge
from ..sessions import token_matches


@dataclass
class Services:
    """What the routes work with, kept in app.state.services."""
    config: object
    store: object
    users: object
    sign_in: object
    signer: object
    hub: object
    kernel: object
    modeling: object


def services(request: Request) -> Services:
    return request.app.state.services


def _session(request, changing):
    session = services(request).signer.read(request.cookies.get("kqweb_session"))
    if session is None:
        raise HttpError(401, "not signed in")
    if changing and not token_matches(session, request.headers.get("x-csrf-token")):
        raise HttpError(403, "missing or wrong X-CSRF-Token header")
    return session


def _origin_allowed(request):
    origin = request.headers.get("origin")
    if origin is None:
        return True  # same-origin requests of some browsers, and non-browser clients
    origins = services(request).config.origins
    if origins:
        return origin in origins
    host = request.headers.get("host", "")
    return origin in ("http://" + host, "https://" + host)


async def json_body(request):
    if not _origin_allowed(request):
        raise HttpError(403, "cross-site request refused")
    kind = request.headers.get("content-type", "").split(";")[0].strip()
    if kind != "application/json":
        raise HttpError(415, "expected a JSON body (Content-Type: application/json)")
    try:
        raw = await request.body()
    except TooLarge:
        raise HttpError(413, "request body too large") from None
    try:
        body = json.loads(raw or b"{}")
    except ValueError as e:
        raise HttpError(400, "the body is no JSON: %s" % e) from None
    if not isinstance(body, dict):
        raise HttpError(400, "expected a JSON object")
    return body


def reader(request: Request):
    """The signed-in session of a request that changes nothing."""
    return _session(request, False)


@dataclass
class Writing:
    session: dict
    body: dict


async def writer(request: Request) -> Writing:
    """The session and JSON body of a state-changing request."""
    session = _session(request, True)
    return Writing(session, await json_body(request))


def _usable(request, session, channel):
    if channel <= 0 or channel >= 1 << 31:
        raise HttpError(400, "a channel is a user id above 0", "channel")
    if channel != session["uid"] and not services(request).store.invited(channel,
                                                                         session["uid"]):
        raise HttpError(403, "channel %d: you were not invited to it" % channel)
    return channel


def member(channel: int, request: Request, session=Depends(reader)):
    """The session of a reading request on a channel the user may use."""
    _usable(request, session, channel)
    return session


def writing_member(channel: int, request: Request, writing: Writing = Depends(writer)):
    """The session and body of a state-changing request on a channel the user may use."""
    _usable(request, writing.session, channel)
    return writing
