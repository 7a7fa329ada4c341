"""Starts the web host: python -m kqwebhost [--port 8080] [--data folder] ...

Prints "web host: http://<address>:<port>/" once it listens.
"""
import argparse
import os
import secrets
import socket
import sys

import uvicorn

import kqweb

from .app import Config, create_app
from .store import StoreError, StoreTooNew


def main(argv=None):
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
    args = parser.parse_args(argv)
    if not 1 <= args.pool <= 1024:
        parser.error("--pool must lie between 1 and 1024")
    if not 1 <= args.snapshot_every <= 100000:
        parser.error("--snapshot-every must lie between 1 and 100000")

    data_dir = os.path.abspath(args.data)
    os.makedirs(data_dir, exist_ok=True)
    library_path = os.path.abspath(args.library) if args.library else kqweb.find_library()
    if os.path.sep in library_path:
        library_path = os.path.abspath(library_path)
    library = kqweb.Library(library_path)
    # Sessions are signed with KQWEB_HOST_SECRET when set (the same on every host process
    # behind one load balancer), else with a secret of this run.
    secret = os.environ.get("KQWEB_HOST_SECRET", "").encode("utf-8") or secrets.token_bytes(32)

    sock = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, args.port))
    sock.listen(512)
    port = sock.getsockname()[1]

    server = None
    config = Config(data_dir=data_dir, secret=secret, pool_size=args.pool,
                    view_file=args.view_file, library=library, database=args.database,
                    snapshot_every=args.snapshot_every,
                    allowed_hosts=("127.0.0.1", "localhost", *args.allowed_host),
                    secure_cookie=args.secure_cookie,
                    stopping=lambda: server is not None and server.should_exit)
    try:
        app = create_app(config)
    except (StoreError, StoreTooNew) as e:
        print("web host: the store cannot be used: %s" % e, file=sys.stderr, flush=True)
        return 2
    server = uvicorn.Server(uvicorn.Config(app, log_level="warning", access_log=False,
                                           timeout_keep_alive=5, lifespan="on"))
    shown = "[%s]" % args.host if ":" in args.host else args.host
    print("web host: http://%s:%d/" % (shown, port), flush=True)
    server.run(sockets=[sock])
    return 0


if __name__ == "__main__":
    sys.exit(main())
