"""Administration of a host's store from the command line:

    python -m kqwebhost admin [--data folder | --database URL] users
    python -m kqwebhost admin ... sessions [--user NAME] [--all]
    python -m kqwebhost admin ... revoke (--session N | --user NAME)
    python -m kqwebhost admin ... reset-password NAME      (reads the new password on stdin)
    python -m kqwebhost admin ... set-quota NAME LIMIT VALUE|default
    python -m kqwebhost admin ... audit [--user NAME] [--kind KIND] [--limit N]
    python -m kqwebhost admin --database URL drain HOST_ID

A revoke ends the sessions in the store: their next request answers 401, and a running
host closes their event streams within seconds. A drain asks the running host of that
--host-id on the PostgreSQL store to hand over its channels and exit, as SIGTERM does.
Output is JSON, one object a line.
"""
import argparse
import getpass
import json
import os
import sys

from .identity import LocalAccounts, SignInError, subject_of
from .leases import DRAIN
from .limits import Limits
from .store import Store, engine_url


def _user(store, parser, name):
    for subject in (subject_of(name), "proxy:" + name.strip().lower()):
        found = store.account(subject)
        if found:
            return found
    parser.error("no user %r" % name)


def _print(rows):
    for row in rows:
        print(json.dumps(row, sort_keys=True))


def main(argv):
    parser = argparse.ArgumentParser(prog="kqwebhost admin", description=__doc__.splitlines()[0])
    parser.add_argument("--data", default="web-data", help="the host's data folder")
    parser.add_argument("--database", default=os.environ.get("KQWEB_DATABASE", ""),
                        help="the store's database URL (default: the SQLite file in --data)")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("users", help="list the users")
    listing = commands.add_parser("sessions", help="list live sessions")
    listing.add_argument("--user")
    listing.add_argument("--all", action="store_true", help="ended sessions too")
    revoke = commands.add_parser("revoke", help="end sessions")
    revoke.add_argument("--session", type=int)
    revoke.add_argument("--user")
    reset = commands.add_parser("reset-password", help="set a user's password (from stdin)")
    reset.add_argument("name")
    quota = commands.add_parser("set-quota", help="set a limit of one user")
    quota.add_argument("name")
    quota.add_argument("limit", choices=Limits.names())
    quota.add_argument("value", help="a number, or 'default' for the host's")
    trail = commands.add_parser("audit", help="read the audit trail, oldest first")
    trail.add_argument("--user")
    trail.add_argument("--kind")
    trail.add_argument("--limit", type=int, default=100)
    drain = commands.add_parser("drain", help="ask a host of a PostgreSQL store to drain")
    drain.add_argument("host_id")
    args = parser.parse_args(argv)

    data_dir = os.path.abspath(args.data)
    if not args.database and not os.path.exists(os.path.join(data_dir, "kqweb.sqlite3")):
        parser.error("no store in %s (give --data or --database)" % data_dir)
    store = Store(engine_url(args.database, data_dir))
    try:
        if args.command == "users":
            _print(store.all_users())
        elif args.command == "sessions":
            uid = _user(store, parser, args.user)[0] if args.user else None
            _print(store.sessions_of(uid, live=not args.all))
        elif args.command == "revoke":
            if (args.session is None) == (args.user is None):
                parser.error("revoke: give --session or --user")
            if args.session is not None:
                ended = store.end_session(args.session)
            else:
                ended = store.end_sessions_of(_user(store, parser, args.user)[0])
            store.add_audit("revoked", None, "admin", "", "sessions %s" % ended)
            _print([{"revoked": ended}])
        elif args.command == "reset-password":
            found = _user(store, parser, args.name)
            password = (getpass.getpass("new password: ") if sys.stdin.isatty()
                        else sys.stdin.readline().rstrip("\n"))
            try:
                ended = LocalAccounts(store).reset_password(found[0], password, found[1])
            except SignInError as e:
                parser.error("reset-password: %s" % e)
            store.add_audit("password-reset", found[0], found[1], "", "by admin")
            _print([{"user": found[1], "ended": ended}])
        elif args.command == "set-quota":
            found = _user(store, parser, args.name)
            value = None
            if args.value != "default":
                try:
                    value = float(args.value)
                except ValueError:
                    parser.error("set-quota: expected a number or 'default'")
                if not 0 <= value <= 1e15:
                    parser.error("set-quota: out of range")
            store.set_quota(found[0], args.limit, value)
            store.add_audit("quota", found[0], found[1], "", "%s=%s" % (args.limit, args.value))
            _print([{"user": found[1], "quotas": store.quotas_of(found[0])}])
        elif args.command == "audit":
            uid = _user(store, parser, args.user)[0] if args.user else None
            _print(store.audit_trail(args.limit, uid, args.kind))
        elif args.command == "drain":
            if store.sqlite:
                parser.error("drain: a host on its own SQLite store drains on SIGTERM")
            store.notify(DRAIN, args.host_id)
            store.add_audit("drain", None, "admin", "", "host %s" % args.host_id[:64])
            _print([{"drain": args.host_id}])
    finally:
        store.close()
    return 0
