"""The web host: a JSON API over the library and the modeling page.

Library calls block their thread for at least one 60 ms poll, so they run in a bounded
pool of worker threads, never on the event loop. The host serves a channel's calls one
after another (the library would anyway), so one channel holds at most one worker at a
time: the pool is sized for the number of channels expected to be busy at once
(`pool_size`, 64 by default); when more channels are busy, their calls wait for a thread.
The store's reads and commits run in the same pool.
"""
import base64
import hashlib
import os
import re
from dataclasses import dataclass, field

from fastapi import FastAPI
from fastapi.responses import JSONResponse, Response
from starlette.middleware.trustedhost import TrustedHostMiddleware
from starlette.staticfiles import StaticFiles

import kqweb

from .channels import ChannelHub
from .errors import HttpError, TooLarge
from .identity import NameSignIn, UserDirectory
from .kernel import Kernel
from .modeling import Modeling
from .routes import Services, calls, documents, events, files, session
from .sessions import SessionSigner
from .store import Store, engine_url

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.dirname(HERE)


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
    database: str = ""  # a database URL; empty: the SQLite file under data_dir
    snapshot_every: int = 10  # changes between snapshots of a document
    stopping: object = field(default=lambda: False)  # true once the server shuts down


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


def _import_map_hash(index_html):
    found = re.search(r'<script type="importmap">(.*?)</script>', index_html, re.S)
    if not found:
        return ""
    digest = hashlib.sha256(found.group(1).encode("utf-8")).digest()
    return "'sha256-%s'" % base64.b64encode(digest).decode("ascii")


def create_app(config):
    library = config.library or kqweb.Library()
    store = Store(engine_url(config.database, config.data_dir))
    users = UserDirectory(store, os.path.join(config.data_dir, "users.json"))
    hub = ChannelHub()
    kernel = Kernel(library, store, config.data_dir, config.snapshot_every)
    modeling = Modeling(library, store, kernel, hub, config.pool_size, config.view_file)
    with open(os.path.join(WEB, "static", "index.html"), encoding="utf-8") as f:
        index_html = f.read()
    csp = ("default-src 'self'; script-src 'self' %s; style-src 'self'; img-src 'self' data: "
           "blob:; connect-src 'self' blob: data:; object-src 'none'; base-uri 'none'; "
           "frame-ancestors 'none'; form-action 'self'" % _import_map_hash(index_html))

    app = FastAPI(title="KQWebKernelServer web host", docs_url=None, redoc_url=None,
                  openapi_url=None)
    app.state.services = Services(config=config, store=store, users=users,
                                  sign_in=NameSignIn(), signer=SessionSigner(config.secret),
                                  hub=hub, kernel=kernel, modeling=modeling)
    app.state.hub = hub

    @app.exception_handler(HttpError)
    async def http_error(request, error):
        return JSONResponse({"error": error.message, "field": error.field}, error.status)

    for module in (session, documents, calls, events, files):
        app.include_router(module.router)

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
    def shut_down():
        modeling.shutdown()
        store.close()

    hosts = list(config.allowed_hosts)
    app.add_middleware(TrustedHostMiddleware, allowed_hosts=hosts)
    return BodyLimit(SecurityHeaders(app, csp), config.max_body)
