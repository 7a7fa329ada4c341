"""The host's store: everything it must not lose, in one database.

SQLite by default (a file under the data folder, WAL journal, synchronous=FULL: a commit
is on the disk when it returns), PostgreSQL when the host is given a database URL. Both
through SQLAlchemy Core with one schema. The rest of the host sees only the methods of
`Store`; no SQL leaves this module.

The schema carries its version in the table `schema_version`; `MIGRATIONS` lists the steps
from each version to the next, applied in order in one transaction at start. A database
newer than this host is refused.

Every failure of the database (unreachable, unwritable, full) is raised as `StoreError`,
which the routes answer with 503.
"""
import json
import threading
import time

import sqlalchemy as sa
from sqlalchemy import event
from sqlalchemy.pool import QueuePool

FIRST_USER_ID = 1000
# The key of the transaction lock under which hosts sharing a PostgreSQL store give new user
# ids one at a time.
NEW_USER_LOCK = 0x4B51_0001
LAST_USER_ID = (1 << 31) - 1
MAX_USERS = 100000  # a bound on what sign-ins by name can make the directory hold
DELETED_KEPT = 30 * 24 * 3600  # a deleted document can be brought back for 30 days
REQUEST_KEYS_KEPT = 24 * 3600  # a retried request is recognised for a day
CALL_LOG = 200  # calls kept per channel for the page's call list
PRUNE_EVERY = 256  # the call list's rows beyond CALL_LOG go at every so many calls

metadata = sa.MetaData()

schema_version = sa.Table(
    "schema_version", metadata,
    sa.Column("version", sa.Integer, nullable=False))

users = sa.Table(
    "users", metadata,
    sa.Column("id", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("subject", sa.String(200), nullable=False, unique=True),
    sa.Column("name", sa.String(100), nullable=False),
    sa.Column("created", sa.Float, nullable=False))

documents = sa.Table(
    "documents", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("owner", sa.Integer, nullable=False, index=True),
    sa.Column("name", sa.String(100), nullable=False),
    sa.Column("created", sa.Float, nullable=False),
    sa.Column("changed", sa.Float, nullable=False),
    sa.Column("deleted", sa.Float),
    sa.Column("last_change", sa.Integer, nullable=False, default=0))

# The document's history: every change the kernel accepted, numbered 1, 2, ... per document.
changes = sa.Table(
    "changes", metadata,
    sa.Column("document", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("seq", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("user_id", sa.Integer, nullable=False),
    sa.Column("user_name", sa.String(100), nullable=False),
    sa.Column("operation", sa.String(64), nullable=False),
    sa.Column("arguments", sa.Text, nullable=False),
    sa.Column("value", sa.Text, nullable=False),
    sa.Column("outputs", sa.Text, nullable=False),
    sa.Column("time", sa.Float, nullable=False))

# The kernel client's model file after change `seq` of the document.
snapshots = sa.Table(
    "snapshots", metadata,
    sa.Column("document", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("seq", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("data", sa.LargeBinary, nullable=False),
    sa.Column("time", sa.Float, nullable=False))

# Every call made on a channel (accepted, refused and reading), for the page's call list.
calls = sa.Table(
    "calls", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("channel", sa.Integer, nullable=False, index=True),
    sa.Column("entry", sa.Text, nullable=False))

invitations = sa.Table(
    "invitations", metadata,
    sa.Column("channel", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("user_id", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("time", sa.Float, nullable=False),
    sa.Column("role", sa.String(10), nullable=False, default="editor"))

open_documents = sa.Table(
    "open_documents", metadata,
    sa.Column("channel", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("document", sa.Integer, nullable=False))

# The answers of requests that carried a request key, so that a retry is not applied twice.
request_keys = sa.Table(
    "request_keys", metadata,
    sa.Column("user_id", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("key", sa.String(100), primary_key=True),
    sa.Column("answer", sa.Text, nullable=False),
    sa.Column("time", sa.Float, nullable=False))


# --- Accounts, sessions, roles and the audit trail (version 2) --------------------------

# The Argon2id hash of a local account's password.
passwords = sa.Table(
    "passwords", metadata,
    sa.Column("user_id", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("hash", sa.String(200), nullable=False),
    sa.Column("changed", sa.Float, nullable=False))

# A signed-in session: the cookie holds a random token, the store only its SHA-256.
sessions = sa.Table(
    "sessions", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("token_hash", sa.String(64), nullable=False, unique=True),
    sa.Column("user_id", sa.Integer, nullable=False, index=True),
    sa.Column("csrf", sa.String(64), nullable=False),
    sa.Column("created", sa.Float, nullable=False),
    sa.Column("seen", sa.Float, nullable=False),
    sa.Column("ended", sa.Float),
    sa.Column("address", sa.String(64), nullable=False),
    sa.Column("agent", sa.String(200), nullable=False))

# An invitation of a name nobody holds yet (or holds: the owner cannot tell), taken into
# `invitations` when that name's user signs up or in.
pending_invitations = sa.Table(
    "pending_invitations", metadata,
    sa.Column("channel", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("subject", sa.String(200), primary_key=True),
    sa.Column("name", sa.String(100), nullable=False),
    sa.Column("role", sa.String(10), nullable=False),
    sa.Column("time", sa.Float, nullable=False))

settings = sa.Table(
    "settings", metadata,
    sa.Column("key", sa.String(64), primary_key=True),
    sa.Column("value", sa.Text, nullable=False))

# A user's own limits where they differ from the host's (name: a key of the limits).
quotas = sa.Table(
    "quotas", metadata,
    sa.Column("user_id", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("name", sa.String(32), primary_key=True),
    sa.Column("value", sa.Float, nullable=False))

audit = sa.Table(
    "audit", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("time", sa.Float, nullable=False, index=True),
    sa.Column("kind", sa.String(32), nullable=False),
    sa.Column("user_id", sa.Integer),
    sa.Column("name", sa.String(100), nullable=False),
    sa.Column("address", sa.String(64), nullable=False),
    sa.Column("detail", sa.Text, nullable=False))

# --- Saved files (version 3) -------------------------------------------------------------

# The newest version of each file a channel's kernel client saved under a user's name.
saved_files = sa.Table(
    "saved_files", metadata,
    sa.Column("channel", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("name", sa.String(80), primary_key=True),
    sa.Column("size", sa.BigInteger, nullable=False),
    sa.Column("digest", sa.String(64), nullable=False),  # SHA-256, hexadecimal
    sa.Column("data", sa.LargeBinary, nullable=False),
    sa.Column("time", sa.Float, nullable=False))

# Invitations as version 1 made them, before they had a role.
_invitations_1 = sa.Table(
    "invitations", sa.MetaData(),
    sa.Column("channel", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("user_id", sa.Integer, primary_key=True, autoincrement=False),
    sa.Column("time", sa.Float, nullable=False))


# --- The statements every call runs, built once --------------------------------------
# A statement built anew costs more Python than its round trip to the database; these are
# built here once, with their values bound at each execution (and compiled once per engine).

_B = sa.bindparam
_SESSION = (sa.select(sessions.c.id, sessions.c.user_id, sessions.c.csrf, sessions.c.created,
                      sessions.c.seen, users.c.name, users.c.subject)
            .select_from(sessions.join(users, users.c.id == sessions.c.user_id))
            .where(sessions.c.token_hash == _B("token_hash"), sessions.c.ended.is_(None)))
_ANSWER = sa.select(request_keys.c.answer).where(request_keys.c.user_id == _B("user_id"),
                                                 request_keys.c.key == _B("key"))
_OPEN_DOCUMENT = sa.select(open_documents.c.document).where(
    open_documents.c.channel == _B("channel"))
# The session with the user's role on a channel: one statement.
_SESSION_ON = _SESSION.add_columns(
    sa.select(invitations.c.role).where(invitations.c.channel == _B("channel"),
                                        invitations.c.user_id == sessions.c.user_id)
    .scalar_subquery())
# A call's stored answer and its channel's open document: one statement.
_CALL_CONTEXT = sa.select(_ANSWER.scalar_subquery(), _OPEN_DOCUMENT.scalar_subquery())
NO_CHANNEL = -1  # a channel number no row has: a check given none reads nothing
_LAST_CHANGE = sa.select(documents.c.last_change).where(documents.c.id == _B("document_id"))
_NEW_CHANGE = changes.insert()
_CHANGED = documents.update().where(documents.c.id == _B("document_id")).values(
    last_change=_B("seq"), changed=_B("changed_at"))
# Where the database answers an insert with its rows (PostgreSQL): the document's next
# change made in one statement, numbered one past the document's last. A second writer of
# the same document at the same time takes the same number, and the key refuses it.
_CHANGE_COLUMNS = ("user_id", "user_name", "operation", "arguments", "value", "outputs",
                   "time")
_NEXT_CHANGE = changes.insert().from_select(
    ["document", "seq", *_CHANGE_COLUMNS],
    sa.select(documents.c.id, documents.c.last_change + 1,
              *(sa.bindparam(n, type_=changes.c[n].type) for n in _CHANGE_COLUMNS))
    .where(documents.c.id == _B("document_id"))).returning(changes.c.seq)
_NEW_SNAPSHOT = snapshots.insert()
_NEW_CALL = calls.insert()
_NEW_ANSWER = request_keys.insert()
_SEEN = sessions.update().where(sessions.c.id == _B("session_id")).values(seen=_B("now"))

IDLE_PING = 10.0  # seconds a pooled connection may lie idle before it is checked first


def _create_version_1(connection):
    for table in (users, documents, changes, snapshots, calls, _invitations_1,
                  open_documents, request_keys):
        table.create(connection)


def _create_version_2(connection):
    # Collaborators invited before roles keep what they could do: call.
    connection.execute(sa.text("ALTER TABLE invitations ADD COLUMN role VARCHAR(10) "
                               "NOT NULL DEFAULT 'editor'"))
    for table in (passwords, sessions, pending_invitations, settings, quotas, audit):
        table.create(connection)


def _create_version_3(connection):
    saved_files.create(connection)


# MIGRATIONS[n] takes a database of version n to version n + 1.
MIGRATIONS = [_create_version_1, _create_version_2, _create_version_3]
VERSION = len(MIGRATIONS)


class StoreError(RuntimeError):
    """The database did not take or give what was asked; nothing was changed.
    `disconnected`: the connection turned out dead (the pool then replaces them all)."""

    def __init__(self, reason, disconnected=False):
        super().__init__(reason)
        self.disconnected = disconnected


class StoreTooNew(RuntimeError):
    pass


def engine_url(database, data_dir):
    """The SQLAlchemy URL of a --database value (empty: the SQLite file under data_dir)."""
    if not database:
        return "sqlite:///%s/kqweb.sqlite3" % data_dir
    for plain in ("postgresql://", "postgres://"):
        if database.startswith(plain):
            return "postgresql+psycopg2://" + database[len(plain):]
    return database


def _dumps(value):
    return json.dumps(value, separators=(",", ":"))


class Store:
    def __init__(self, url):
        self.url = url
        self.sqlite = url.startswith("sqlite")
        if self.sqlite:
            # A connection to a file costs little to keep but a new one runs the pragmas
            # below: enough are kept for every worker thread, and none is pinged (a file
            # has no connection to lose).
            self.engine = sa.create_engine(url, poolclass=QueuePool, pool_size=64,
                                           max_overflow=64,
                                           connect_args={"check_same_thread": False,
                                                         "timeout": 10})
            event.listen(self.engine, "connect", self._sqlite_pragmas)
        else:
            # A connection that lay idle is checked before use (a restarted or failed-over
            # server drops them); one in steady use is not, which saves a round trip per
            # transaction. A connection found dead by its statement is thrown away with
            # every other of the pool (SQLAlchemy's invalidation on a disconnect).
            self.engine = sa.create_engine(url, pool_size=8, max_overflow=56,
                                           pool_timeout=5,
                                           connect_args={"connect_timeout": 5})
            event.listen(self.engine, "checkout", _ping_when_idle)
            event.listen(self.engine, "checkin", _idle_since)
        self._user_lock = threading.Lock()
        self._calls_made = {}  # channel -> calls recorded by this process
        self._recordings = []  # calls waiting to be recorded (_Recording)
        self._recording_lock = threading.Lock()  # guards _recordings
        self._committing = threading.Lock()  # held by the thread writing the waiting calls
        self._migrate()

    @staticmethod
    def _sqlite_pragmas(connection, _record):
        cursor = connection.cursor()
        cursor.execute("PRAGMA journal_mode=WAL")
        cursor.execute("PRAGMA synchronous=FULL")
        cursor.execute("PRAGMA busy_timeout=10000")
        cursor.execute("PRAGMA foreign_keys=ON")
        cursor.close()

    def close(self):
        self.engine.dispose()

    def _begin(self):
        return _Transaction(self.engine)

    def _read_row(self, statement, values):
        """The first row of one reading statement (None: no row), in one round trip. Read
        again on a new connection when the pooled one turned out dead (the database was
        restarted since it was last used): a read can be repeated safely."""
        for attempt in range(2):
            try:
                with _Transaction(self.engine, single=True) as c:
                    return c.execute(statement, values).first()
            except StoreError as e:
                if attempt or not e.disconnected:
                    raise

    def _migrate(self):
        with self._begin() as c:
            if not sa.inspect(c).has_table("schema_version"):
                schema_version.create(c)
                c.execute(schema_version.insert().values(version=0))
            version = c.execute(sa.select(schema_version.c.version)).scalar_one()
            if version > VERSION:
                raise StoreTooNew("the database has schema version %d; this host knows "
                                  "versions up to %d" % (version, VERSION))
            for step in MIGRATIONS[version:]:
                step(c)
            c.execute(schema_version.update().values(version=VERSION))
            # Deleted documents past their time, and old request keys, go.
            now = time.time()
            gone = sa.select(documents.c.id).where(documents.c.deleted < now - DELETED_KEPT)
            for table in (changes, snapshots):
                c.execute(table.delete().where(table.c.document.in_(gone)))
            c.execute(documents.delete().where(documents.c.deleted < now - DELETED_KEPT))
            c.execute(request_keys.delete().where(request_keys.c.time < now - REQUEST_KEYS_KEPT))

    def schema(self):
        with self._begin() as c:
            return c.execute(sa.select(schema_version.c.version)).scalar_one()

    # --- Users and invitations ----------------------------------------------------------

    def import_users(self, entries):
        """Takes (subject, id, name) of an older user directory, once: only into an empty
        table. Answers how many were taken."""
        with self._begin() as c:
            if c.execute(sa.select(sa.func.count()).select_from(users)).scalar_one():
                return 0
            now = time.time()
            rows = [{"id": i, "subject": s, "name": n, "created": now} for s, i, n in entries]
            if rows:
                c.execute(users.insert(), rows)
            return len(rows)

    def user_id(self, subject, name):
        """The subject's library user id, given on its first sign-in (None: directory full)."""
        with self._user_lock, self._begin() as c:
            self._one_new_user_at_a_time(c)
            known = c.execute(sa.select(users.c.id).where(users.c.subject == subject)).first()
            if known is not None:
                return known[0]
            count, top = c.execute(sa.select(sa.func.count(), sa.func.max(users.c.id))).first()
            new = (top or FIRST_USER_ID - 1) + 1
            if new > LAST_USER_ID or count >= MAX_USERS:
                return None
            c.execute(users.insert().values(id=new, subject=subject, name=name,
                                            created=time.time()))
            return new

    def _one_new_user_at_a_time(self, c):
        """Other hosts on the same PostgreSQL store wait here until this transaction ends,
        so that two first sign-ins never take the same next id (one process's own are in
        turn already, under _user_lock)."""
        if not self.sqlite:
            c.execute(sa.text("SELECT pg_advisory_xact_lock(:key)"), {"key": NEW_USER_LOCK})

    def find_user(self, subject):
        """(id, name) of a user who has signed in before, or None."""
        with self._begin() as c:
            row = c.execute(sa.select(users.c.id, users.c.name)
                            .where(users.c.subject == subject)).first()
            return tuple(row) if row else None

    def user_name(self, user_id):
        with self._begin() as c:
            return c.execute(sa.select(users.c.name).where(users.c.id == user_id)).scalar()

    def invite(self, channel, user_id, role="editor"):
        """Invites the user to the channel as `role`, or changes their role."""
        with self._begin() as c:
            c.execute(invitations.delete().where(invitations.c.channel == channel,
                                                 invitations.c.user_id == user_id))
            c.execute(invitations.insert().values(channel=channel, user_id=user_id,
                                                  time=time.time(), role=role))

    def channels_of(self, user_id):
        """The channels a user was invited to: (channel, owner's name, role)."""
        with self._begin() as c:
            rows = c.execute(sa.select(invitations.c.channel, users.c.name, invitations.c.role)
                             .select_from(invitations.outerjoin(
                                 users, users.c.id == invitations.c.channel))
                             .where(invitations.c.user_id == user_id,
                                    invitations.c.channel != user_id)
                             .order_by(invitations.c.channel)).all()
            return [(r[0], r[1], r[2]) for r in rows]

    def invite_name(self, channel, subject, name, role):
        """Invites whoever holds or will hold the name: the user at once when there is one,
        else an invitation waiting for the name. Answers the user's id or None."""
        with self._user_lock, self._begin() as c:
            found = c.execute(sa.select(users.c.id).where(users.c.subject == subject)).scalar()
            c.execute(pending_invitations.delete().where(
                pending_invitations.c.channel == channel,
                pending_invitations.c.subject == subject))
            if found is None:
                c.execute(pending_invitations.insert().values(
                    channel=channel, subject=subject, name=name, role=role, time=time.time()))
                return None
        if found != channel:
            self.invite(channel, found, role)
        return found

    def uninvite(self, channel, subject):
        """Removes the name's invitation; answers the user's id (None: none signed in)."""
        with self._begin() as c:
            c.execute(pending_invitations.delete().where(
                pending_invitations.c.channel == channel,
                pending_invitations.c.subject == subject))
            found = c.execute(sa.select(users.c.id).where(users.c.subject == subject)).scalar()
            if found is not None:
                c.execute(invitations.delete().where(invitations.c.channel == channel,
                                                     invitations.c.user_id == found))
            return found

    def invitations_of(self, channel):
        """The channel's invitations, taken or waiting alike: {name, role, time}."""
        with self._begin() as c:
            taken = c.execute(sa.select(users.c.name, invitations.c.role, invitations.c.time)
                              .select_from(invitations.join(
                                  users, users.c.id == invitations.c.user_id))
                              .where(invitations.c.channel == channel,
                                     invitations.c.user_id != channel)).all()
            waiting = c.execute(sa.select(pending_invitations.c.name,
                                          pending_invitations.c.role,
                                          pending_invitations.c.time)
                                .where(pending_invitations.c.channel == channel)).all()
        listed = [{"name": r[0], "role": r[1], "time": r[2]} for r in (*taken, *waiting)]
        return sorted(listed, key=lambda e: e["name"].lower())

    def _take_pending(self, c, subject, user_id):
        rows = c.execute(sa.select(pending_invitations.c.channel, pending_invitations.c.role)
                         .where(pending_invitations.c.subject == subject)).all()
        now = time.time()
        for channel, role in rows:
            c.execute(invitations.delete().where(invitations.c.channel == channel,
                                                 invitations.c.user_id == user_id))
            c.execute(invitations.insert().values(channel=channel, user_id=user_id, time=now,
                                                  role=role))
        c.execute(pending_invitations.delete().where(pending_invitations.c.subject == subject))

    # --- Accounts -------------------------------------------------------------------------

    def create_account(self, subject, name, password_hash):
        """A new user with a password; None when the name is taken (or the directory is
        full). Waiting invitations of the name become the user's."""
        with self._user_lock, self._begin() as c:
            self._one_new_user_at_a_time(c)
            if c.execute(sa.select(users.c.id).where(users.c.subject == subject)).first():
                return None
            count, top = c.execute(sa.select(sa.func.count(), sa.func.max(users.c.id))).first()
            new = (top or FIRST_USER_ID - 1) + 1
            if new > LAST_USER_ID or count >= MAX_USERS:
                return None
            now = time.time()
            c.execute(users.insert().values(id=new, subject=subject, name=name, created=now))
            c.execute(passwords.insert().values(user_id=new, hash=password_hash, changed=now))
            self._take_pending(c, subject, new)
            return new

    def account(self, subject):
        """(id, name, password hash or None) of the subject's user, or None."""
        with self._begin() as c:
            row = c.execute(sa.select(users.c.id, users.c.name, passwords.c.hash)
                            .select_from(users.outerjoin(passwords,
                                                         passwords.c.user_id == users.c.id))
                            .where(users.c.subject == subject)).first()
            return tuple(row) if row else None

    def set_password(self, user_id, password_hash):
        """Sets the user's password and ends all their sessions (answers their ids)."""
        now = time.time()
        with self._begin() as c:
            c.execute(passwords.delete().where(passwords.c.user_id == user_id))
            c.execute(passwords.insert().values(user_id=user_id, hash=password_hash,
                                                changed=now))
            return self._end_sessions(c, sessions.c.user_id == user_id, now)

    def all_users(self):
        with self._begin() as c:
            rows = c.execute(sa.select(users.c.id, users.c.name, users.c.subject,
                                       users.c.created, passwords.c.hash.isnot(None))
                             .select_from(users.outerjoin(
                                 passwords, passwords.c.user_id == users.c.id))
                             .order_by(users.c.id)).all()
            return [{"id": r[0], "name": r[1], "subject": r[2], "created": r[3],
                     "password": bool(r[4])} for r in rows]

    # --- Sessions -------------------------------------------------------------------------

    def new_session(self, token_hash, user_id, csrf, address, agent, subject=None):
        now = time.time()
        with self._begin() as c:
            if subject is not None:
                self._take_pending(c, subject, user_id)
            c.execute(sessions.insert().values(token_hash=token_hash, user_id=user_id,
                                               csrf=csrf, created=now, seen=now,
                                               address=address[:64], agent=agent[:200]))

    def session(self, token_hash):
        """The live session of the token: {id, uid, name, sub, csrf, created, seen}."""
        return self._session_of(self._read_row(_SESSION, {"token_hash": token_hash}))

    def session_on(self, token_hash, channel):
        """The live session of the token (or None) and, read with it, the user's role on
        another user's `channel` ("viewer", "editor" or None; None also when `channel` is
        the user's own or no channel number at all)."""
        if not 0 < channel < 1 << 31:
            channel = NO_CHANNEL
        row = self._read_row(_SESSION_ON, {"token_hash": token_hash, "channel": channel})
        session = self._session_of(row)
        if session is None or channel == session["uid"]:
            return session, None
        return session, row[7]

    @staticmethod
    def _session_of(row):
        if row is None:
            return None
        return {"id": row[0], "uid": row[1], "csrf": row[2], "created": row[3],
                "seen": row[4], "name": row[5], "sub": row[6]}

    def touch_session(self, session_id, now):
        with self._begin() as c:
            c.execute(_SEEN, {"session_id": session_id, "now": now})

    def _end_sessions(self, c, where, now):
        ended = [r[0] for r in c.execute(sa.select(sessions.c.id).where(
            where, sessions.c.ended.is_(None)))]
        if ended:
            c.execute(sessions.update().where(sessions.c.id.in_(ended)).values(ended=now))
        return ended

    def end_session(self, session_id, user_id=None):
        """Ends a session (of `user_id` only, when given); answers the ids it ended."""
        where = sessions.c.id == session_id
        if user_id is not None:
            where = sa.and_(where, sessions.c.user_id == user_id)
        with self._begin() as c:
            return self._end_sessions(c, where, time.time())

    def end_sessions_of(self, user_id):
        with self._begin() as c:
            return self._end_sessions(c, sessions.c.user_id == user_id, time.time())

    def sessions_of(self, user_id=None, live=True):
        with self._begin() as c:
            q = sa.select(sessions.c.id, sessions.c.user_id, users.c.name, sessions.c.created,
                          sessions.c.seen, sessions.c.address, sessions.c.agent,
                          sessions.c.ended).select_from(
                              sessions.join(users, users.c.id == sessions.c.user_id))
            if user_id is not None:
                q = q.where(sessions.c.user_id == user_id)
            if live:
                q = q.where(sessions.c.ended.is_(None))
            return [{"id": r[0], "userId": r[1], "user": r[2], "created": r[3], "seen": r[4],
                     "address": r[5], "agent": r[6], "ended": r[7]}
                    for r in c.execute(q.order_by(sessions.c.id))]

    def sessions_ended_since(self, after):
        """(id, user_id) of the sessions ended at or after time `after`."""
        with self._begin() as c:
            return [tuple(r) for r in c.execute(sa.select(sessions.c.id, sessions.c.user_id)
                                                .where(sessions.c.ended >= after))]

    def end_stale_sessions(self, idle, lifetime):
        now = time.time()
        with self._begin() as c:
            return self._end_sessions(c, sa.or_(sessions.c.seen < now - idle,
                                                sessions.c.created < now - lifetime), now)

    def notify(self, name, payload):
        """PostgreSQL's NOTIFY to the store's hosts (their lease connections listen)."""
        with self._begin() as c:
            c.execute(sa.text("SELECT pg_notify(:name, :payload)"),
                      {"name": name, "payload": payload})

    # --- Settings, quotas and the audit trail ---------------------------------------------

    def setting(self, key, make):
        """The stored setting `key`; stored as make() when there is none yet."""
        with self._begin() as c:
            found = c.execute(sa.select(settings.c.value).where(settings.c.key == key)).scalar()
            if found is None:
                found = make()
                c.execute(settings.insert().values(key=key, value=found))
            return found

    def quotas_of(self, user_id):
        with self._begin() as c:
            return {r[0]: r[1] for r in c.execute(sa.select(quotas.c.name, quotas.c.value)
                                                  .where(quotas.c.user_id == user_id))}

    def set_quota(self, user_id, name, value):
        """Sets the user's own limit `name` (None: back to the host's)."""
        with self._begin() as c:
            c.execute(quotas.delete().where(quotas.c.user_id == user_id, quotas.c.name == name))
            if value is not None:
                c.execute(quotas.insert().values(user_id=user_id, name=name, value=value))

    def add_audit(self, kind, user_id, name, address, detail=""):
        with self._begin() as c:
            c.execute(audit.insert().values(time=time.time(), kind=kind, user_id=user_id,
                                            name=(name or "")[:100],
                                            address=(address or "")[:64],
                                            detail=str(detail)[:1000]))

    def audit_trail(self, limit=100, user_id=None, kind=None, after=0):
        with self._begin() as c:
            q = sa.select(audit).where(audit.c.id > after)
            if user_id is not None:
                q = q.where(audit.c.user_id == user_id)
            if kind is not None:
                q = q.where(audit.c.kind == kind)
            rows = c.execute(q.order_by(audit.c.id.desc()).limit(limit)).all()
            return [{"id": r.id, "time": r.time, "kind": r.kind, "userId": r.user_id,
                     "name": r.name, "address": r.address, "detail": r.detail}
                    for r in reversed(rows)]

    def stored_bytes(self, owner):
        """What the owner holds in the store: the history and snapshots of their documents,
        and the files saved on their channel."""
        with self._begin() as c:
            mine = sa.select(documents.c.id).where(documents.c.owner == owner)
            history = c.execute(sa.select(sa.func.coalesce(sa.func.sum(
                sa.func.length(changes.c.arguments) + sa.func.length(changes.c.outputs)), 0))
                .where(changes.c.document.in_(mine))).scalar_one()
            shots = c.execute(sa.select(sa.func.coalesce(sa.func.sum(
                sa.func.length(snapshots.c.data)), 0))
                .where(snapshots.c.document.in_(mine))).scalar_one()
            files = c.execute(sa.select(sa.func.coalesce(sa.func.sum(saved_files.c.size), 0))
                              .where(saved_files.c.channel == owner)).scalar_one()
            return int(history) + int(shots) + int(files)

    # --- Documents ----------------------------------------------------------------------

    @staticmethod
    def _document(row):
        return {"id": row.id, "owner": row.owner, "name": row.name, "created": row.created,
                "changed": row.changed, "deleted": row.deleted, "changes": row.last_change}

    def documents(self, owner, deleted=False):
        with self._begin() as c:
            q = sa.select(documents).where(documents.c.owner == owner)
            q = q.where(documents.c.deleted.isnot(None) if deleted
                        else documents.c.deleted.is_(None))
            return [self._document(r) for r in c.execute(q.order_by(documents.c.id))]

    def document(self, document_id):
        with self._begin() as c:
            row = c.execute(sa.select(documents).where(documents.c.id == document_id)).first()
            return self._document(row) if row else None

    def new_document(self, owner, name):
        now = time.time()
        with self._begin() as c:
            new = c.execute(documents.insert().values(owner=owner, name=name, created=now,
                                                      changed=now, last_change=0))
            return self._document_by(c, new.inserted_primary_key[0])

    def _document_by(self, c, document_id):
        return self._document(c.execute(sa.select(documents)
                                        .where(documents.c.id == document_id)).first())

    def rename_document(self, document_id, name):
        with self._begin() as c:
            c.execute(documents.update().where(documents.c.id == document_id)
                      .values(name=name, changed=time.time()))
            return self._document_by(c, document_id)

    def delete_document(self, document_id, deleted):
        """Marks the document deleted (deleted=True) or brings it back (False)."""
        with self._begin() as c:
            c.execute(documents.update().where(documents.c.id == document_id)
                      .values(deleted=time.time() if deleted else None))
            if deleted:
                c.execute(open_documents.delete().where(
                    open_documents.c.document == document_id))
            return self._document_by(c, document_id)

    def copy_document(self, document_id, name):
        """A new document of the same owner with the same history and snapshots."""
        now = time.time()
        with self._begin() as c:
            source = self._document_by(c, document_id)
            new = c.execute(documents.insert().values(
                owner=source["owner"], name=name, created=now, changed=now,
                last_change=source["changes"])).inserted_primary_key[0]
            for table in (changes, snapshots):
                columns = [col for col in table.c if col.name != "document"]
                c.execute(table.insert().from_select(
                    ["document"] + [col.name for col in columns],
                    sa.select(sa.literal(new), *columns).where(table.c.document == document_id)))
            return self._document_by(c, new)

    def open_document(self, channel):
        with self._begin() as c:
            return c.execute(_OPEN_DOCUMENT, {"channel": channel}).scalar()

    def set_open_document(self, channel, document_id):
        with self._begin() as c:
            c.execute(open_documents.delete().where(open_documents.c.channel == channel))
            c.execute(open_documents.insert().values(channel=channel, document=document_id))

    # --- Calls, changes and snapshots ---------------------------------------------------

    def call_context(self, user_id, key, channel):
        """What a call on `channel` needs to know first, read in one statement: the stored
        answer of an earlier request of the user with the request key (None: none, or no
        key) and the channel's open document (None: none, or no channel given)."""
        found, document = self._read_row(_CALL_CONTEXT, {
            "user_id": user_id, "key": "" if key is None else key,
            "channel": NO_CHANNEL if channel is None else channel})
        return (json.loads(found) if found is not None else None), document

    def record(self, channel, entry, document_id=None, key=None, snapshot=None):
        """Stores one call in the channel's call list, and when `document_id` is given as
        the document's next change (with `snapshot`, the model file after it), with the
        answer under the request key: all or nothing, committed when this returns. Sets
        entry["seq"] (its place in the call list) and entry["change"] (its number in the
        history, or None); answers the entry.

        Calls recorded by several threads at once share one commit: the first of them
        writes all that are waiting in one transaction while the others wait for its
        commit (one disk flush for many calls). When that transaction fails, each of its
        calls is written again in a transaction of its own, so one call's fault is only
        that call's."""
        job = _Recording((channel, entry, document_id, key, snapshot))
        with self._recording_lock:
            self._recordings.append(job)
        while not job.done.is_set():
            with self._committing:
                if job.done.is_set():
                    break
                with self._recording_lock:
                    batch, self._recordings = self._recordings, []
                try:
                    self._commit_recordings(batch)
                finally:
                    for waiting in batch:  # not written (this thread was interrupted)
                        if not waiting.done.is_set():
                            waiting.error = StoreError("the call was not recorded")
                            waiting.done.set()
        if job.error is not None:
            raise job.error
        return entry

    def _commit_recordings(self, batch):
        if not batch:
            return
        if len(batch) > 1:
            try:
                with self._begin() as c:
                    for job in batch:
                        self._record_in(c, *job.call)
            except Exception:  # noqa: BLE001 - each call again on its own, below
                pass
            else:
                for job in batch:
                    job.done.set()
                return
        for job in batch:
            try:
                with self._begin() as c:
                    self._record_in(c, *job.call)
            except Exception as e:  # noqa: BLE001 - handed to the thread that recorded it
                job.error = e
            job.done.set()

    def _record_in(self, c, channel, entry, document_id, key, snapshot):
        entry["change"] = None
        entry.pop("document", None)
        if document_id is not None:
            change = {"document_id": document_id, "user_id": entry["userId"],
                      "user_name": entry["user"], "operation": entry["operation"],
                      "arguments": _dumps(entry["arguments"]),
                      "value": _dumps(entry["value"]), "outputs": _dumps(entry["outputs"]),
                      "time": entry["time"]}
            if self.sqlite:
                seq = c.execute(_LAST_CHANGE, change).scalar_one() + 1
                c.execute(_NEW_CHANGE, dict(change, document=document_id, seq=seq))
            else:
                seq = c.execute(_NEXT_CHANGE, change).scalar_one()
            c.execute(_CHANGED, {"document_id": document_id, "seq": seq,
                                 "changed_at": entry["time"]})
            entry["change"] = seq
            entry["document"] = document_id
            if snapshot is not None:
                c.execute(_NEW_SNAPSHOT, {"document": document_id, "seq": seq,
                                          "data": snapshot, "time": entry["time"]})
        entry.pop("seq", None)
        new = c.execute(_NEW_CALL, {"channel": channel, "entry": _dumps(entry)})
        entry["seq"] = new.inserted_primary_key[0]
        made = self._calls_made[channel] = self._calls_made.get(channel, 0) + 1
        if made % PRUNE_EVERY == 0:
            self._prune_calls(c, channel)
        if key is not None:
            c.execute(_NEW_ANSWER, {"user_id": entry["userId"], "key": key,
                                    "answer": _dumps(entry), "time": entry["time"]})

    @staticmethod
    def _prune_calls(c, channel):
        oldest_kept = c.execute(sa.select(calls.c.id).where(calls.c.channel == channel)
                                .order_by(calls.c.id.desc()).offset(CALL_LOG - 1)
                                .limit(1)).scalar()
        if oldest_kept is not None:
            c.execute(calls.delete().where(calls.c.channel == channel,
                                           calls.c.id < oldest_kept))

    def calls(self, channel, limit=CALL_LOG):
        return self.calls_after(channel, 0, limit)

    def calls_after(self, channel, after, limit=CALL_LOG):
        """The call list's entries after number `after`, oldest first: the newest `limit`
        of them when there are more."""
        with self._begin() as c:
            rows = c.execute(sa.select(calls.c.id, calls.c.entry)
                             .where(calls.c.channel == channel, calls.c.id > after)
                             .order_by(calls.c.id.desc()).limit(limit)).all()
        return [dict(json.loads(text), seq=seq) for seq, text in reversed(rows)]

    def last_call(self, channel):
        with self._begin() as c:
            return c.execute(sa.select(sa.func.max(calls.c.id))
                             .where(calls.c.channel == channel)).scalar() or 0

    def history(self, document_id, after=0, upto=None):
        """The document's changes after number `after` (up to `upto`), in order."""
        with self._begin() as c:
            q = sa.select(changes).where(changes.c.document == document_id,
                                         changes.c.seq > after)
            if upto is not None:
                q = q.where(changes.c.seq <= upto)
            return [{"seq": r.seq, "userId": r.user_id, "user": r.user_name,
                     "operation": r.operation, "arguments": json.loads(r.arguments),
                     "value": json.loads(r.value), "outputs": json.loads(r.outputs),
                     "time": r.time}
                    for r in c.execute(q.order_by(changes.c.seq))]

    def snapshot(self, document_id, upto=None):
        """(seq, data) of the document's newest snapshot (at or before change `upto`), or
        None."""
        with self._begin() as c:
            q = sa.select(snapshots.c.seq, snapshots.c.data).where(
                snapshots.c.document == document_id)
            if upto is not None:
                q = q.where(snapshots.c.seq <= upto)
            row = c.execute(q.order_by(snapshots.c.seq.desc()).limit(1)).first()
            return (row[0], bytes(row[1])) if row else None

    def snapshot_seq(self, document_id):
        with self._begin() as c:
            return c.execute(sa.select(sa.func.max(snapshots.c.seq))
                             .where(snapshots.c.document == document_id)).scalar() or 0

    def add_snapshot(self, document_id, seq, data):
        with self._begin() as c:
            there = c.execute(sa.select(snapshots.c.seq).where(
                snapshots.c.document == document_id, snapshots.c.seq == seq)).first()
            if there is None:
                c.execute(snapshots.insert().values(document=document_id, seq=seq,
                                                    data=data, time=time.time()))

    # --- Saved files ----------------------------------------------------------------------

    def keep_saved_file(self, channel, name, data, digest):
        """Stores `data` as the channel's file `name`, in place of an earlier version."""
        with self._begin() as c:
            c.execute(saved_files.delete().where(saved_files.c.channel == channel,
                                                 saved_files.c.name == name))
            c.execute(saved_files.insert().values(channel=channel, name=name,
                                                  size=len(data), digest=digest, data=data,
                                                  time=time.time()))

    def drop_saved_file(self, channel, name):
        with self._begin() as c:
            c.execute(saved_files.delete().where(saved_files.c.channel == channel,
                                                 saved_files.c.name == name))

    def saved_file_sum(self, channel, name):
        """(size, digest) of the channel's stored file `name`, or None."""
        with self._begin() as c:
            row = c.execute(sa.select(saved_files.c.size, saved_files.c.digest).where(
                saved_files.c.channel == channel, saved_files.c.name == name)).first()
            return (int(row[0]), row[1]) if row else None

    def saved_file(self, channel, name):
        """The bytes of the channel's stored file `name`, or None."""
        with self._begin() as c:
            data = c.execute(sa.select(saved_files.c.data).where(
                saved_files.c.channel == channel, saved_files.c.name == name)).scalar()
            return bytes(data) if data is not None else None

    def sizes(self):
        """Rows per table (for the benchmark)."""
        with self._begin() as c:
            return {t.name: c.execute(sa.select(sa.func.count()).select_from(t)).scalar_one()
                    for t in (users, documents, changes, snapshots, calls)}


class _Recording:
    """A call waiting in Store.record: its arguments, and once written the error, if any."""

    def __init__(self, call):
        self.call = call
        self.done = threading.Event()
        self.error = None


class _Transaction:
    """A connection in a transaction that commits on leaving (rolls back on an error) and
    raises every database failure as StoreError. With `single`, a connection for one
    statement, which is a transaction of its own (no BEGIN and COMMIT round trips)."""

    def __init__(self, engine, single=False):
        self.engine = engine
        self.single = single
        self.context = None

    def __enter__(self):
        try:
            if self.single:
                self.context = self.engine.connect().execution_options(
                    isolation_level="AUTOCOMMIT")
            else:
                self.context = self.engine.begin()
            return self.context.__enter__()
        except sa.exc.SQLAlchemyError as e:
            raise StoreError(_reason(e)) from e

    def __exit__(self, kind, error, trace):
        try:
            self.context.__exit__(kind, error, trace)
        except sa.exc.SQLAlchemyError as e:
            raise _store_error(e) from e
        if isinstance(error, sa.exc.SQLAlchemyError):
            raise _store_error(error) from error
        return False


def _store_error(error):
    return StoreError(_reason(error), getattr(error, "connection_invalidated", False))


def _ping_when_idle(dbapi_connection, record, proxy):
    """Checks a pooled connection that lay idle for IDLE_PING seconds before it is used; a
    dead one is replaced (the pool tries a new connection)."""
    if time.monotonic() - record.info.get("idle since", 0.0) < IDLE_PING:
        return
    try:
        cursor = dbapi_connection.cursor()
        try:
            cursor.execute("SELECT 1")
        finally:
            cursor.close()
    except Exception as e:  # noqa: BLE001 - any failure of the ping: the connection is gone
        raise sa.exc.DisconnectionError(str(e)) from e


def _idle_since(dbapi_connection, record):
    record.info["idle since"] = time.monotonic()


def _reason(error):
    text = str(getattr(error, "orig", None) or error).strip().splitlines()
    return text[0] if text else type(error).__name__
