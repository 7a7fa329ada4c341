"""The host's routes, one module per concern, and the checks they share as dependencies.

Each module holds an `APIRouter`: `session` (signing in, the operations), `documents` (the
channel's documents, their history and restore points), `calls` (library calls and the
call list), `events` (server-sent events) and `files` (the view and saved files). A route
states what it needs: `reader` (a session), `writer` (a session, its cross-site token and a
JSON body from our origin), `member`/`writing_member` (the same, on a channel the user may
use), `editing_member` (a member who may change the model: the owner or an editor),
and `owner` (the channel's owner only). Every role check of the host is in `_role`.
"""
import json
from dataclasses import dataclass

import anyio
import anyio.to_thread
from fastapi import Depends, Request

from ..errors import HttpError, TooLarge
from ..sessions import COOKIE, token_matches

MAX_DIGITS = 20  # integers in bodies: int64 and a little more; longer ones are refused
# Session checks of state-changing and channel requests running at once, each in a thread:
# a check is one short read, and more threads at once would only queue for the
# interpreter's lock (each handing it to the next costs the host more than the read).
SESSION_CHECKS = 4


@dataclass
class Services:
    """What the routes work with, kept in app.state.services."""
    config: object
    store: object
    users: object
    sign_in: object  # the identity provider: LocalAccounts, ProxySignIn or NameSignIn
    sessions: object
    audit: object
    limits: object
    hub: object
    kernel: object
    modeling: object
    serving: object  # handover.Serving: the channels this host serves
    checks: object = None  # the session checks' limiter, made on the event loop at first use


def services(request: Request) -> Services:
    return request.app.state.services


def peer(request):
    """The address the request's connection comes from."""
    return request.client.host if request.client else ""


def address(request):
    """The client's address: the one a trusted proxy (--proxy) names in X-Forwarded-For,
    else the connection's."""
    connected = peer(request)
    if connected in services(request).config.proxies:
        forwarded = request.headers.get("x-forwarded-for", "").split(",")[-1].strip()
        if forwarded:
            return forwarded[:64]
    return connected


async def _checked(request, function, *args):
    """`function(*args)`, a blocking session check, in a thread: SESSION_CHECKS at most at
    once."""
    s = services(request)
    if s.checks is None:
        s.checks = anyio.CapacityLimiter(SESSION_CHECKS)
    return await anyio.to_thread.run_sync(function, *args, limiter=s.checks)


def _session(request, changing, channel=None):
    """(session, role): the request's live session (401 without one, 403 without the
    cross-site token of a changing request) and, with a `channel`, the role it was invited
    to on that channel (None when it was not), read together. Blocking."""
    session, role = services(request).sessions.read(request.cookies.get(COOKIE), channel)
    if session is None:
        raise HttpError(401, "not signed in")
    if changing and not token_matches(session, request.headers.get("x-csrf-token")):
        raise HttpError(403, "missing or wrong X-CSRF-Token header")
    return session, role


def _origin_allowed(request):
    origin = request.headers.get("origin")
    if origin is None:
        return True  # same-origin requests of some browsers, and non-browser clients
    origins = services(request).config.origins
    if origins:
        return origin in origins
    host = request.headers.get("host", "")
    return origin in ("http://" + host, "https://" + host)


def _bounded_int(text):
    if len(text.lstrip("-")) > MAX_DIGITS:
        raise ValueError("an integer of more than %d digits" % MAX_DIGITS)
    return int(text)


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
        body = json.loads(raw or b"{}", parse_int=_bounded_int)
    except RecursionError:
        raise HttpError(400, "the body is no JSON: nested too deeply") from None
    except ValueError as e:
        raise HttpError(400, "the body is no JSON: %s" % e) from None
    if not isinstance(body, dict):
        raise HttpError(400, "expected a JSON object")
    return body


def reader(request: Request):
    """The signed-in session of a request that changes nothing."""
    return _session(request, False)[0]


@dataclass
class Writing:
    session: dict
    body: dict


async def writer(request: Request) -> Writing:
    """The session and JSON body of a state-changing request."""
    session, _ = await _checked(request, _session, request, True)
    return Writing(session, await json_body(request))


ROLES = ("viewer", "editor")


def _role(session, channel, invited):
    """The user's role on the channel: "owner", "editor" or "viewer" (403 for others);
    `invited` is the role read with the session (None: not invited)."""
    if channel <= 0 or channel >= 1 << 31:
        raise HttpError(400, "a channel is a user id above 0", "channel")
    if channel == session["uid"]:
        return "owner"
    if invited is None:
        raise HttpError(403, "channel %d: you were not invited to it" % channel)
    return invited


def _reading(request, channel):
    session, invited = _session(request, False, channel)
    return dict(session, role=_role(session, channel, invited))


async def member(channel: int, request: Request):
    """The session of a reading request on a channel the user may see (any role): the
    session and the role read in one pass through the thread pool."""
    return await _checked(request, _reading, request, channel)


def _editing(session, channel, invited):
    role = _role(session, channel, invited)
    if role == "viewer":
        raise HttpError(403, "channel %d: you were invited as a viewer and cannot change "
                        "the model" % channel)
    return role


def _session_and_editing(request, channel):
    """The session of a state-changing request and, without raising it yet, what refuses
    its role on the channel: both in one pass through the thread pool. Blocking."""
    session, invited = _session(request, True, channel)
    try:
        _editing(session, channel, invited)
    except Exception as refusal:  # raised after the body's checks, as for any writer
        return session, refusal
    return session, None


async def writing_member(channel: int, request: Request) -> Writing:
    """The session and body of a state-changing request on a channel the user may change
    (its owner or an editor). The session and the role are read in one statement in one
    pass through a thread; the session's, the body's and the role's refusals come in that
    order."""
    session, refusal = await _checked(request, _session_and_editing, request, channel)
    writing = Writing(session, await json_body(request))
    if refusal is not None:
        raise refusal
    return writing


async def owner(channel: int, writing: Writing = Depends(writer)):
    """The session and body of a state-changing request by the channel's owner."""
    if channel != writing.session["uid"]:
        raise HttpError(403, "only the channel's owner may do this")
    return writing
