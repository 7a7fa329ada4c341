"""The web host: a JSON API over the library and the modeling page.

Library calls block their thread for at least one 60 ms poll, so they run in a bounded
pool of worker threads, never on the event loop. The host serves a channel's calls one
after another (the library would anyway), so one channel holds at most one worker at a
time: the pool is sized for the number of channels expected to be busy at once
(`pool_size`, 64 by default); when more channels are busy, their calls wait for a thread.
The store's reads and commits run in the same pool.
"""
import asyncio
import base64
import hashlib
import logging
import os
import re
import secrets
import time
from dataclasses import dataclass, field

from fastapi import FastAPI
from fastapi.responses import JSONResponse, Response
from starlette.concurrency import run_in_threadpool
from starlette.middleware.trustedhost import TrustedHostMiddleware
from starlette.staticfiles import StaticFiles

import kqweb

from .channels import ChannelHub
from .errors import HttpError, TooLarge
from .audit import Audit
from .identity import LocalAccounts, NameSignIn, ProxySignIn, UserDirectory
from .handover import MOVING, Moving, Serving
from .kernel import Kernel
from .leases import leases_for
from .limits import Limits, Quotas
from .metrics import Metrics
from .modeling import Modeling, unavailable
from .savedfiles import SavedFiles
from .routes import Services, calls, documents, events, files, session, sharing
from .windows import check_window_directory
from .routes import address as client_address
from .sessions import IDLE, LIFETIME, SessionKeeper
from .store import Store, StoreError, engine_url

log = logging.getLogger("kqwebhost")
SITE = re.compile(r"[A-Za-z0-9_\-]{1,32}")
ENDED_EVERY = 2  # seconds between looks for sessions ended elsewhere (another process)

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.dirname(HERE)


@dataclass
class Config:
    data_dir: str
    identity: str = "accounts"  # "accounts", "proxy" or "dev" (a name alone, no proof)
    proxies: tuple = ()  # with "proxy": the proxy's addresses, the only peers it trusts
    proxy_header: str = "X-Remote-User"  # with "proxy": the header that names the user
    site: str = ""  # the window namespace of the host's kernel clients; empty: the store's
    idle: float = IDLE  # a session ends after this many seconds without a request
    lifetime: float = LIFETIME  # and this many seconds after it began
    limits: Limits = field(default_factory=Limits)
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
    host_id: str = "kqwebhost"  # names the host in its log lines and metrics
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


def identity_provider(config, store):
    if config.identity == "accounts":
        return LocalAccounts(store,
                             sign_ups_per_address=int(config.limits.sign_ups_per_address))
    if config.identity == "proxy":
        return ProxySignIn(config.proxies, config.proxy_header)
    if config.identity == "dev":
        return NameSignIn()
    raise ValueError("no identity provider %r" % config.identity)


def site_name(config, store):
    """The host's site: the configured name, else a random one kept in the store (so two
    hosts with different stores never share kernel clients); on a shared (PostgreSQL) store
    that name with a mark of the host's id, so that no host of the store ever talks to the
    kernel clients another host of it left behind."""
    site = config.site or store.setting("site", lambda: "s" + secrets.token_hex(12))
    if not config.site and not store.sqlite:
        site = "%s-%s" % (site[:25], hashlib.sha256(config.host_id.encode()).hexdigest()[:6])
    if not SITE.fullmatch(site):
        raise ValueError("a site name is 1 to 32 letters, digits, '_' or '-'")
    return site


def set_namespace(library, site):
    """Puts the host's kernel clients into a window namespace of the site's own, when the
    library can (answers whether it did)."""
    function = getattr(library, "SetWindowNamespace", None)
    check_window_directory(site if function is not None else "")
    if function is None:
        return False
    if not function(site):
        raise ValueError("the library refused the window namespace %r" % site)
    return True


def create_app(config):
    library = config.library or kqweb.Library()
    store = Store(engine_url(config.database, config.data_dir))
    site = site_name(config, store)
    namespaced = set_namespace(library, site)
    users = UserDirectory(store, os.path.join(config.data_dir, "users.json"))
    hub = ChannelHub()
    metrics = Metrics(config.host_id)
    kernel = Kernel(library, store, config.data_dir, config.snapshot_every, metrics.restores)
    modeling = Modeling(library, store, kernel, hub, config.pool_size, config.view_file,
                        metrics)
    limits = Quotas(store, config.limits)
    modeling.files = SavedFiles(store, kernel,
                                lambda owner: limits.limit(owner, "stored_bytes"))

    def close_streams(note):
        user, channel = note.get("user"), note.get("channel")
        if isinstance(user, int) and (channel is None or isinstance(channel, int)):
            hub.close(str(note.get("reason", ""))[:200], user=user, channel=channel)

    serving = Serving(leases_for(store, "kqweb-leases %s" % config.host_id), hub, modeling,
                      metrics, config.host_id, on_stopped=limits.stopped,
                      on_streams=close_streams)
    modeling.serving = serving
    with open(os.path.join(WEB, "static", "index.html"), encoding="utf-8") as f:
        index_html = f.read()
    csp = ("default-src 'self'; script-src 'self' %s; style-src 'self'; img-src 'self' data: "
           "blob:; connect-src 'self' blob: data:; object-src 'none'; base-uri 'none'; "
           "frame-ancestors 'none'; form-action 'self'" % _import_map_hash(index_html))

    app = FastAPI(title="KQWebKernelServer web host", docs_url=None, redoc_url=None,
                  openapi_url=None)
    audit = Audit(store)
    app.state.services = Services(config=config, store=store, users=users,
                                  sign_in=identity_provider(config, store),
                                  sessions=SessionKeeper(store, config.idle, config.lifetime),
                                  audit=audit, limits=limits, hub=hub, kernel=kernel,
                                  modeling=modeling, serving=serving)
    app.state.hub = hub
    app.state.metrics = metrics
    app.state.serving = serving
    app.state.site = site
    app.state.namespaced = namespaced

    @app.exception_handler(HttpError)
    async def http_error(request, error):
        if error.status in (400, 403, 413, 415, 429) and request.url.path.startswith("/api/"):
            try:
                detail = "%d %s %s: %s" % (error.status, request.method,
                                           request.url.path[:200], error.message)
                await run_in_threadpool(audit.refusal, None, "", client_address(request),
                                        detail)
            except Exception:  # the store's own fault answers elsewhere; the refusal stands
                log.exception("the audit trail could not take a refusal")
        return JSONResponse({"error": error.message, "field": error.field}, error.status,
                            headers=error.headers)

    @app.exception_handler(Moving)
    async def moving(request, error):
        return JSONResponse({"detail": MOVING, "retry": True}, 503,
                            headers={"Retry-After": "1"})

    @app.exception_handler(StoreError)
    async def store_fault(request, error):
        metrics.store_errors.inc()
        failure = unavailable(error)
        return JSONResponse({"error": failure.message, "field": None}, failure.status)

    @app.exception_handler(Exception)
    async def unexpected(request, error):
        log.error("%s %s failed: %r", request.method, request.url.path[:200], error)
        return JSONResponse({"error": "the host failed to answer this request", "field": None},
                            500)

    # The calls first: their route is the one most requests take.
    for module in (calls, session, sharing, documents, events, files):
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

    async def close_ended_sessions():
        # Sessions ended by another process (an administrator's revoke, a second host):
        # their event streams here close too.
        since = time.time()
        ticks = 0
        while True:
            await asyncio.sleep(ENDED_EVERY)
            ticks += 1
            try:
                now = time.time()
                if ticks % 30 == 0:
                    await run_in_threadpool(store.end_stale_sessions, config.idle,
                                            config.lifetime)
                ended = await run_in_threadpool(store.sessions_ended_since, since - 1)
                since = now
                if ended:
                    hub.close("this session has ended", sessions=[i for i, _ in ended])
            except Exception:  # the store is down: try again at the next look
                log.warning("could not read the ended sessions", exc_info=True)

    @app.on_event("startup")
    async def start_up():
        app.state.watcher = asyncio.get_running_loop().create_task(close_ended_sessions())
        serving.start()

    @app.on_event("shutdown")
    async def shut_down():
        app.state.watcher.cancel()
        await serving.close()
        await run_in_threadpool(modeling.shutdown)
        # The leases end after the last snapshots.
        await run_in_threadpool(serving.leases.close)
        store.close()
        metrics.close()

    hosts = list(config.allowed_hosts)
    app.add_middleware(TrustedHostMiddleware, allowed_hosts=hosts)
    wrapped = BodyLimit(SecurityHeaders(app, csp), config.max_body)
    wrapped.state = app.state
    return wrapped
