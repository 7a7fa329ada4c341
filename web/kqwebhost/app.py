"""The web host: a JSON API over the library and the modeling page.

Library calls block their thread for at least one 60 ms poll, so they run in a bounded
pool of worker threads, never on the event loop. The host serves a channel's calls one
after another (the library would anyway), so one channel holds at most one worker at a
time: the pool is sized for the number of channels expected to be busy at once
(`pool_size`, 64 by default); when more channels are busy, their calls wait for a thread.
"""
import asyncio
import concurrent.futures
import hashlib
import base64
import json
import math
import os
import re
import threading
import time
from dataclasses import dataclass, field

from fastapi import FastAPI, Request
from fastapi.responses import FileResponse, JSONResponse, Response, StreamingResponse
from starlette.middleware.trustedhost import TrustedHostMiddleware
from starlette.staticfiles import StaticFiles

import kqweb

from .channels import Busy, ChannelHub
from .identity import DirectoryFull, NameSignIn, SignInError, UserDirectory
from .sessions import COOKIE, LIFETIME, SessionSigner, token_matches

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.dirname(HERE)

# File names a user may give: one plain name in the channel's own folder.
FILE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_\-]{0,63}\.(step|stp|brep|kqm)")
FILE_ARGUMENTS = {"OpenFile": "firstText", "SaveFile": "firstText",
                  "SaveFileWithModel": "firstText"}
# Started and stopped through their own requests, which keep track of who works where.
OWN_REQUESTS = {"StartModeler", "StopModeler"}
# Calls that change no model: no new view after them (after StopModeler the own
# channel's client is gone, and a view call would start a new one).
READING = ("Get", "Evaluate", "Test", "Update3DViewData", "StartModeler", "StopModeler")


@dataclass
class Config:
    data_dir: str
    secret: bytes
    pool_size: int = 64
    max_body: int = 64 * 1024
    allowed_hosts: tuple = ("127.0.0.1", "localhost")
    origins: tuple = ()  # the origins the page is served from; empty: any of allowed_hosts
    secure_cookie: bool = False  # set behind HTTPS
    view_file: str = "view/model.glb"  # the whole model's view, under a client's folder
    three_dir: str = os.path.join(WEB, "node_modules", "three")
    library: object = None  # a kqweb.Library; loaded from KQWEB_LIBRARY when None
    stopping: object = field(default=lambda: False)  # true once the server shuts down


class HttpError(Exception):
    def __init__(self, status, message, field=None):
        super().__init__(message)
        self.status = status
        self.message = message
        self.field = field


class TooLarge(Exception):
    pass


class BodyLimit:
    """Refuses request bodies over `limit` bytes with 413, announced or not."""

    def __init__(self, app, limit):
        self.app = app
        self.limit = limit

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)
        length = dict(scope["headers"]).get(b"content-length")
        if length is not None and (not length.isdigit() or int(length) > self.limit):
            return await JSONResponse({"error": "request body too large", "field": None},
                                      413)(scope, receive, send)
        seen = 0

        async def limited():
            nonlocal seen
            message = await receive()
            if message["type"] == "http.request":
                seen += len(message.get("body", b""))
                if seen > self.limit:
                    raise TooLarge()
            return message

        await self.app(scope, limited, send)


class SecurityHeaders:
    """Adds the security headers to every response (a plain ASGI wrapper: cheap per call)."""

    def __init__(self, app, csp):
        self.app = app
        self.headers = [(b"x-content-type-options", b"nosniff"), (b"x-frame-options", b"DENY"),
                        (b"referrer-policy", b"no-referrer"),
                        (b"content-security-policy", csp.encode("ascii"))]

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)
        api = scope["path"].startswith("/api/")

        async def with_headers(message):
            if message["type"] == "http.response.start":
                headers = list(message.get("headers", [])) + self.headers
                if api and not any(k.lower() == b"cache-control" for k, _ in headers):
                    headers.append((b"cache-control", b"no-store"))
                message = dict(message, headers=headers)
            await send(message)

        await self.app(scope, receive, with_headers)


def _plain(value):
    """A result value as JSON can carry it (tuples as lists, non-finite numbers as null)."""
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


# The JSON names of the Python types an argument can arrive as, and the types expected.
_JSON_KINDS = {"NoneType": "null (no value)", "str": "a text", "list": "a list",
               "dict": "an object", "bool": "true or false", "int": "a whole number",
               "float": "a number"}
_EXPECTED = {"a bool": "true or false", "an int": "a whole number",
             "a str or None": "a text or null"}


def _plain_reason(reason):
    """An argument error of the Python package in the words of JSON: 'expected a number,
    got null (no value)', not 'got NoneType'."""
    match = re.fullmatch(r"expected (.+), got (\w+)", reason)
    if not match:
        return reason
    expected, got = match.groups()
    return "expected %s, got %s" % (_EXPECTED.get(expected, expected),
                                    _JSON_KINDS.get(got, got))


def _import_map_hash(index_html):
    found = re.search(r'<script type="importmap">(.*?)</script>', index_html, re.S)
    if not found:
        return ""
    digest = hashlib.sha256(found.group(1).encode("utf-8")).digest()
    return "'sha256-%s'" % base64.b64encode(digest).decode("ascii")


def create_app(config):
    library = config.library or kqweb.Library()
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=config.pool_size,
                                                 thread_name_prefix="kqweb-call")
    hub = ChannelHub()
    sign_in = NameSignIn()
    users = UserDirectory(os.path.join(config.data_dir, "users.json"))
    signer = SessionSigner(config.secret)
    with open(os.path.join(WEB, "static", "index.html"), encoding="utf-8") as f:
        index_html = f.read()
    csp = ("default-src 'self'; script-src 'self' %s; style-src 'self'; img-src 'self' data: "
           "blob:; connect-src 'self' blob: data:; object-src 'none'; base-uri 'none'; "
           "frame-ancestors 'none'; form-action 'self'" % _import_map_hash(index_html))

    app = FastAPI(title="KQWebKernelServer web host", docs_url=None, redoc_url=None,
                  openapi_url=None)
    app.state.pool = pool
    app.state.hub = hub

    # --- Requests, sessions and the cross-site check --------------------------------

    def origin_allowed(request):
        origin = request.headers.get("origin")
        if origin is None:
            return True  # same-origin requests of some browsers, and non-browser clients
        if config.origins:
            return origin in config.origins
        host = request.headers.get("host", "")
        return origin in ("http://" + host, "https://" + host)

    def session_of(request, changing):
        session = signer.read(request.cookies.get(COOKIE))
        if session is None:
            raise HttpError(401, "not signed in")
        if changing and not token_matches(session, request.headers.get("x-csrf-token")):
            raise HttpError(403, "missing or wrong X-CSRF-Token header")
        return session

    async def json_body(request):
        if not origin_allowed(request):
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

    def usable_channel(session, channel):
        if channel <= 0 or channel >= 1 << 31:
            raise HttpError(400, "a channel is a user id above 0", "channel")
        if not hub.may_use(session["uid"], channel):
            raise HttpError(403, "channel %d: you were not invited to it" % channel)
        return channel

    @app.exception_handler(HttpError)
    async def http_error(request, error):
        return JSONResponse({"error": error.message, "field": error.field}, error.status)


    # --- Calls into the library -------------------------------------------------------

    # The library starts a channel's kernel client in the host's current directory, which
    # becomes the client's folder: its files and its view are read and written there, and
    # the client refuses names outside it. So that each channel has a folder of its own,
    # a channel's first call (StartModeler, or any call after the owner stopped it) runs
    # with the current directory changed to that folder, one such call at a time; the host rests in a folder of its own and uses absolute paths only.
    launch_lock = threading.Lock()
    launched = set()
    # A client the library starts outside a channel's first start (a relaunch) works here.
    rest_dir = os.path.join(config.data_dir, "unassigned")
    os.makedirs(rest_dir, exist_ok=True)
    os.chdir(rest_dir)

    def channel_dir(channel):
        return os.path.join(config.data_dir, "channels", str(channel))

    def launching(channel, function):
        def start(*c_args):
            if channel in launched:
                return function(*c_args)
            folder = channel_dir(channel)
            os.makedirs(folder, exist_ok=True)
            with launch_lock:
                os.chdir(folder)
                try:
                    value = function(*c_args)
                finally:
                    os.chdir(rest_dir)
            if value:
                launched.add(channel)
            return value
        return start

    def timed(function, *c_args):
        started = time.perf_counter()
        value = function(*c_args)
        return value, (time.perf_counter() - started) * 1000.0

    async def run(function, *c_args):
        """The call in a worker thread: its value and the library call's own time in ms."""
        return await asyncio.get_running_loop().run_in_executor(pool, timed, function, *c_args)

    async def library_call(session, channel, name, arguments):
        """Checks the arguments (400 naming the field, nothing sent), then makes the call in
        the channel's turn and records it."""
        op = kqweb.operation(name)
        names = [p.name for p in op.inputs]
        takes_user = names[:2] == ["userId", "channel"]
        wanted = names[2:] if takes_user else names
        for key in arguments:
            if key not in wanted:
                raise HttpError(400, "%s takes no argument %r" % (name, key), key)
        for key in wanted:
            if key not in arguments:
                raise HttpError(400, "%s needs the argument %r" % (name, key), key)
        values = dict(arguments)
        file_argument = FILE_ARGUMENTS.get(name)
        if file_argument is not None:
            given = values[file_argument]
            if not isinstance(given, str) or not FILE_NAME.fullmatch(given):
                raise HttpError(400, "a file name is a plain name ending in .step, .stp, "
                                ".brep or .kqm", file_argument)
        positional = ([session["uid"], channel] if takes_user else []) + \
            [values[k] for k in wanted]
        try:
            c_args, holders = op.prepare(positional)
        except (kqweb.ArgumentError, kqweb.ArgumentValueError) as e:
            raise HttpError(400, _plain_reason(e.reason), e.field) from None
        function = library.function(name)
        if name == "StopModeler" and channel == session["uid"]:
            launched.discard(channel)
        elif channel not in launched and takes_user:
            # Any call may start the channel's client (the first after the owner stopped).
            function = launching(channel, function)

        async def work(ch):
            value, ms = await run(function, *c_args)
            result = op.results(value, holders)
            value, outputs = (result[0], result[1:]) if holders else (result, ())
            entry = {"operation": name, "user": session["name"], "userId": session["uid"],
                     "channel": channel, "arguments": arguments, "value": _plain(value),
                     "ok": bool(value),
                     "outputs": {p.name: _plain(o) for (p, _, _), o in zip(holders, outputs)},
                     "ms": round(ms, 2)}
            changed = entry["ok"] and not name.startswith(READING)
            if changed and ch.watchers:
                # Someone is looking: the client writes the new view, and they fetch it.
                shown, _ = await run(library.function("Update3DViewData"), session["uid"],
                                     channel, b"")
                if shown:
                    ch.view_version += 1
                    ch.publish("view", {"version": ch.view_version})
            return ch.record(entry)

        try:
            return await hub.serialized(channel, work)
        except Busy:
            raise HttpError(429, "too many calls waiting for channel %d" % channel) from None

    # --- The API ---------------------------------------------------------------------

    def session_reply(session):
        uid = session["uid"]
        return {"name": session["name"], "userId": uid, "csrf": session["csrf"],
                "channels": [{"channel": uid, "owner": session["name"], "own": True}] +
                [{"channel": c, "owner": users.name_of(c), "own": False}
                 for c in hub.channels_of(uid)]}

    @app.post("/api/session")
    async def post_session(request: Request):
        body = await json_body(request)
        try:
            identity = sign_in.authenticate(body)
        except SignInError as e:
            raise HttpError(400, str(e), e.field) from None
        try:
            uid = users.user_id(identity)
        except DirectoryFull as e:
            raise HttpError(503, str(e)) from None
        cookie, session = signer.make(identity.subject, identity.name, uid)
        response = JSONResponse(session_reply(session))
        response.set_cookie(COOKIE, cookie, max_age=LIFETIME, httponly=True, samesite="strict",
                            secure=config.secure_cookie, path="/")
        return response

    @app.get("/api/session")
    async def get_session(request: Request):
        return session_reply(session_of(request, False))

    @app.delete("/api/session")
    async def delete_session(request: Request):
        session_of(request, True)
        response = JSONResponse({"signedOut": True})
        response.delete_cookie(COOKIE, path="/")
        return response

    @app.get("/api/operations")
    async def get_operations(request: Request):
        session_of(request, False)
        listed = []
        for op in kqweb.operations():
            if op.name in OWN_REQUESTS:
                continue
            d = op.describe()
            d["parameters"] = [p for p in d["parameters"]
                               if p["name"] not in ("userId", "channel")]
            d["arguments"] = [a for a in d["arguments"] if a not in ("userId", "channel")]
            listed.append(d)
        return {"operations": listed}

    async def start_or_stop(request, channel, name):
        session = session_of(request, True)
        await json_body(request)
        usable_channel(session, channel)
        return await library_call(session, channel, name, {"third": 0})

    @app.post("/api/channels/{channel}/start")
    async def start(channel: int, request: Request):
        return await start_or_stop(request, channel, "StartModeler")

    @app.post("/api/channels/{channel}/stop")
    async def stop(channel: int, request: Request):
        return await start_or_stop(request, channel, "StopModeler")

    @app.post("/api/channels/{channel}/calls/{name}")
    async def post_call(channel: int, name: str, request: Request):
        session = session_of(request, True)
        body = await json_body(request)
        usable_channel(session, channel)
        if name in OWN_REQUESTS:
            raise HttpError(400, "use /start and /stop for %s" % name, "operation")
        try:
            kqweb.operation(name)
        except KeyError:
            raise HttpError(404, "no operation %r" % name, "operation") from None
        arguments = body.get("args", {})
        if not isinstance(arguments, dict):
            raise HttpError(400, "args is an object of the arguments by name", "args")
        return await library_call(session, channel, name, arguments)

    @app.get("/api/channels/{channel}/calls")
    async def get_calls(channel: int, request: Request):
        session = session_of(request, False)
        usable_channel(session, channel)
        ch = hub.channel(channel)
        return {"calls": list(ch.calls), "viewVersion": ch.view_version}

    @app.post("/api/channels/{channel}/invitations")
    async def invite(channel: int, request: Request):
        session = session_of(request, True)
        body = await json_body(request)
        if channel != session["uid"]:
            raise HttpError(403, "only the channel's owner invites")
        name = body.get("name")
        if not isinstance(name, str):
            raise HttpError(400, "expected the invited user's name", "name")
        found = users.find(NameSignIn.subject_of(name))
        if found is None:
            raise HttpError(404, "no user %r has signed in yet" % name, "name")
        hub.invite(channel, found[0])
        hub.channel(channel).publish("invited", {"user": found[1], "userId": found[0]})
        return {"channel": channel, "invited": found[1], "userId": found[0]}

    @app.get("/api/channels/{channel}/events")
    async def events(channel: int, request: Request):
        session = session_of(request, False)
        usable_channel(session, channel)
        queue = hub.watch(channel)
        if queue is None:
            raise HttpError(429, "too many event streams on channel %d" % channel)
        ch = hub.channel(channel)

        async def stream():
            try:
                hello = {"sequence": ch.sequence, "viewVersion": ch.view_version}
                yield "retry: 2000\nevent: hello\ndata: %s\n\n" % json.dumps(hello)
                while not config.stopping():
                    try:
                        kind, data = await asyncio.wait_for(queue.get(), 1.0)
                    except asyncio.TimeoutError:
                        if queue not in ch.watchers:
                            return
                        yield ": waiting\n\n"
                        continue
                    yield "event: %s\ndata: %s\n\n" % (kind, json.dumps(data))
            finally:
                hub.unwatch(channel, queue)

        return StreamingResponse(stream(), media_type="text/event-stream",
                                 headers={"Cache-Control": "no-store",
                                          "X-Accel-Buffering": "no"})

    @app.get("/api/channels/{channel}/view")
    async def view(channel: int, request: Request):
        session = session_of(request, False)
        usable_channel(session, channel)
        path = os.path.join(channel_dir(channel), config.view_file)
        if not os.path.isfile(path):
            raise HttpError(404, "the kernel client has written no view of this channel")
        return FileResponse(path, media_type="model/gltf-binary",
                            headers={"Cache-Control": "no-store"})

    @app.get("/api/channels/{channel}/files/{name}")
    async def download(channel: int, name: str, request: Request):
        session = session_of(request, False)
        usable_channel(session, channel)
        if not FILE_NAME.fullmatch(name):
            raise HttpError(400, "no such file name", "name")
        path = os.path.join(channel_dir(channel), name)
        if not os.path.isfile(path) or os.path.islink(path):
            raise HttpError(404, "no file %r on this channel" % name, "name")
        return FileResponse(path, filename=name, media_type="application/octet-stream")

    # --- The page ---------------------------------------------------------------------

    @app.get("/")
    async def page():
        return Response(index_html, media_type="text/html")

    app.mount("/static", StaticFiles(directory=os.path.join(WEB, "static")), name="static")
    for part in ("build", "examples/jsm"):
        folder = os.path.join(config.three_dir, part)
        if os.path.isdir(folder):
            app.mount("/vendor/three/" + part, StaticFiles(directory=folder),
                      name="three-" + part.replace("/", "-"))

    @app.on_event("shutdown")
    def close_pool():
        pool.shutdown(wait=True, cancel_futures=True)

    hosts = list(config.allowed_hosts)
    app.add_middleware(TrustedHostMiddleware, allowed_hosts=hosts)
    return BodyLimit(SecurityHeaders(app, csp), config.max_body)
