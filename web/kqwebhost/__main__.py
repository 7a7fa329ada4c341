"""Starts the web host: python -m kqwebhost [--port 8080] [--data folder] ...

Prints "web host: http://<address>:<port>/" once it listens (followed, in development
mode, by a warning on the same line). `python -m kqwebhost admin ...` administers a
host's store (see kqwebhost.admin).

SIGTERM (or, on a PostgreSQL store, `python -m kqwebhost admin drain HOST_ID`) drains the
host: it hands over every channel it serves (see kqwebhost.handover), then exits; a second
SIGTERM or SIGINT exits at once (after the usual snapshots).
"""
import argparse
import asyncio
import logging
import os
import signal
import socket
import sys

import uvicorn

import kqweb

from .app import Config, create_app
from .limits import HOST_WIDE, Limits
from .store import StoreError, StoreTooNew


log = logging.getLogger("kqwebhost")


class DrainingServer(uvicorn.Server):
    """uvicorn's server, which on the first SIGTERM drains the host before it stops."""

    def __init__(self, config, drain):
        super().__init__(config)
        self.drain = drain
        self.draining = None

    def handle_exit(self, sig, frame):
        if sig == signal.SIGTERM and self.draining is None and not self.should_exit:
            self.draining = asyncio.get_event_loop().create_task(self._drain())
            return
        super().handle_exit(sig, frame)

    async def _drain(self):
        try:
            await self.drain()
        except Exception:  # the host stops anyway, after its snapshots
            log.exception("the drain failed")
        self.should_exit = True


DEV_WARNING = ("development mode: anyone signs in by a name alone, without a password; "
               "never put this host on a network")


def _limits(parser, given):
    limits = Limits()
    for item in given:
        name, _, value = item.partition("=")
        if name not in Limits.names() + list(HOST_WIDE):
            parser.error("--limit: no limit %r (there are %s)" % (name, ", ".join(
                Limits.names() + list(HOST_WIDE))))
        try:
            number = float(value)
        except ValueError:
            parser.error("--limit %s: expected a number" % name)
        if not 0 <= number <= 1e15:
            parser.error("--limit %s: out of range" % name)
        setattr(limits, name, number)
    return limits


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["admin"]:
        from . import admin
        return admin.main(argv[1:])
    parser = argparse.ArgumentParser(prog="kqwebhost", description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1: this machine only)")
    parser.add_argument("--port", type=int, default=8080, help="port (0: any free one)")
    parser.add_argument("--data", default="web-data",
                        help="folder of the users, the kernel clients' files and views")
    parser.add_argument("--database", default=os.environ.get("KQWEB_DATABASE", ""),
                        help="the store's database URL, postgresql://user@host/name "
                        "(default: the SQLite file kqweb.sqlite3 in --data)")
    parser.add_argument("--snapshot-every", type=int, default=Config.snapshot_every,
                        help="changes of a document between snapshots of its model")
    parser.add_argument("--pool", type=int, default=64,
                        help="worker threads for library calls: the channels busy at once")
    parser.add_argument("--library", help="the library file (default: as kqweb finds it)")
    parser.add_argument("--view-file", default=Config.view_file,
                        help="where a kernel client writes the model's view, in its folder")
    parser.add_argument("--allowed-host", action="append", default=[],
                        help="a further Host name the host answers to")
    parser.add_argument("--secure-cookie", action="store_true",
                        help="mark the session cookie Secure (behind HTTPS)")
    parser.add_argument("--identity", choices=("accounts", "proxy", "dev"),
                        default="accounts",
                        help="how users sign in: accounts of this host with passwords "
                        "(default), a trusted sign-on proxy's header, or (dev) a name alone")
    parser.add_argument("--proxy", action="append", default=[],
                        help="with --identity proxy: the proxy's address (repeatable)")
    parser.add_argument("--proxy-header", default=Config.proxy_header,
                        help="with --identity proxy: the header that names the user")
    parser.add_argument("--site", default="",
                        help="the site's name: the window namespace of its kernel clients "
                        "(default: a random id kept in the store)")
    parser.add_argument("--session-idle", type=float, default=Config.idle,
                        help="seconds without a request that end a session")
    parser.add_argument("--session-lifetime", type=float, default=Config.lifetime,
                        help="seconds after its start that end a session")
    parser.add_argument("--host-id", default="",
                        help="the host's name in its log lines and metrics "
                        "(default: the machine's name:port)")
    parser.add_argument("--metrics-port", type=int, default=None,
                        help="serve Prometheus metrics on this port of 127.0.0.1 "
                        "(default: none)")
    parser.add_argument("--limit", action="append", default=[], metavar="NAME=VALUE",
                        help="a limit per user or of the host: %s" % ", ".join(
                            Limits.names() + list(HOST_WIDE)))
    args = parser.parse_args(argv)
    if args.identity == "proxy" and not args.proxy:
        parser.error("--identity proxy needs the proxy's address (--proxy)")
    if not 1 <= args.session_idle <= 1e8 or not 1 <= args.session_lifetime <= 1e8:
        parser.error("session lifetimes lie between 1 s and 1e8 s")
    limits = _limits(parser, args.limit)
    if not 1 <= args.pool <= 1024:
        parser.error("--pool must lie between 1 and 1024")
    if not 1 <= args.snapshot_every <= 100000:
        parser.error("--snapshot-every must lie between 1 and 100000")
    if args.metrics_port is not None and not 0 <= args.metrics_port <= 65535:
        parser.error("--metrics-port must lie between 0 and 65535")
    if len(args.host_id) > 64 or any(c.isspace() for c in args.host_id):
        parser.error("--host-id is at most 64 characters without spaces")

    data_dir = os.path.abspath(args.data)
    os.makedirs(data_dir, exist_ok=True)
    library_path = os.path.abspath(args.library) if args.library else kqweb.find_library()
    if os.path.sep in library_path:
        library_path = os.path.abspath(library_path)
    library = kqweb.Library(library_path)

    sock = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, args.port))
    sock.listen(512)
    port = sock.getsockname()[1]

    server = None
    config = Config(data_dir=data_dir, identity=args.identity, proxies=tuple(args.proxy),
                    proxy_header=args.proxy_header, site=args.site, idle=args.session_idle,
                    lifetime=args.session_lifetime, limits=limits, pool_size=args.pool,
                    view_file=args.view_file, library=library, database=args.database,
                    snapshot_every=args.snapshot_every,
                    allowed_hosts=("127.0.0.1", "localhost", *args.allowed_host),
                    secure_cookie=args.secure_cookie,
                    host_id=args.host_id or "%s:%d" % (socket.gethostname(), port),
                    stopping=lambda: server is not None and server.should_exit)
    try:
        app = create_app(config)
    except ValueError as e:
        print("web host: %s" % e, file=sys.stderr, flush=True)
        return 2
    except (StoreError, StoreTooNew) as e:
        print("web host: the store cannot be used: %s" % e, file=sys.stderr, flush=True)
        return 2
    server = DrainingServer(uvicorn.Config(app, log_level="warning", access_log=False,
                                           timeout_keep_alive=5, lifespan="on",
                                           # X-Forwarded-For counts only from --proxy,
                                           # which the host checks itself.
                                           proxy_headers=False), app.state.serving.drain)
    # `admin drain` drains the host as SIGTERM does.
    app.state.serving.on_drain = lambda: os.kill(os.getpid(), signal.SIGTERM)
    shown = "[%s]" % args.host if ":" in args.host else args.host
    warning = " (%s)" % DEV_WARNING if args.identity == "dev" else ""
    print("web host: http://%s:%d/%s" % (shown, port, warning), flush=True)
    if not app.state.namespaced:
        print("web host: the library has no KQWeb_SetWindowNamespace: this host's kernel "
              "clients share the window namespace of the machine's other hosts", flush=True)
    if args.metrics_port is not None:
        try:
            shown_port = app.state.metrics.serve(args.metrics_port)
        except OSError as e:
            print("web host: the metrics port cannot be used: %s" % e, file=sys.stderr,
                  flush=True)
            return 2
        print("web host: metrics on http://127.0.0.1:%d/metrics" % shown_port, flush=True)
    server.run(sockets=[sock])
    return 0


if __name__ == "__main__":
    sys.exit(main())
