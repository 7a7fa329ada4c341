"""Sessions kept by the server, and the cross-site request check.

A session is a row of the store named by a random token (256 bits) that only the cookie
holds; the store keeps the token's SHA-256, so a copy of the store opens no session. The
cookie is HttpOnly (no script reads it), SameSite=Strict (the browser never sends it with
a request that another site starts) and Secure behind HTTPS. Each session has its own
random cross-site request token, which the page reads from GET /api/session (another site
cannot read it) and sends in the X-CSRF-Token header of every state-changing request.

A session ends when its user signs out, changes the password or ends it from their list
of sessions, when an administrator revokes it, after `idle` seconds without a request, or
`lifetime` seconds after it began: every later request with its cookie answers 401.
"""
import hashlib
import hmac
import re
import secrets
import time

COOKIE = "kqweb_session"
IDLE = 2 * 3600
LIFETIME = 12 * 3600
TOKEN = re.compile(r"[A-Za-z0-9_\-]{43}")
SEEN_EVERY = 60  # the store's "last seen" of a session is written at most this often


def token_hash(token):
    return hashlib.sha256(token.encode("ascii")).hexdigest()


class SessionKeeper:
    def __init__(self, store, idle=IDLE, lifetime=LIFETIME):
        self.store = store
        self.idle = idle
        self.lifetime = lifetime

    def begin(self, identity, user_id, address, agent):
        """A new session of the user: (cookie value, session). Blocking (the store)."""
        token = secrets.token_urlsafe(32)
        csrf = secrets.token_urlsafe(24)
        self.store.new_session(token_hash(token), user_id, csrf, address or "", agent or "",
                               identity.subject)
        return token, self.store.session(token_hash(token))

    def read(self, cookie, channel=None, now=None):
        """(session, role): the live session named by a cookie value, or None when it is
        missing, unknown, ended or past its idle or whole lifetime; with a `channel`, the
        role the user was invited to on it ("viewer", "editor" or None), read with the
        session in one statement. Blocking (the store)."""
        if not cookie or not TOKEN.fullmatch(cookie):
            return None, None
        found = token_hash(cookie)
        if channel is None:
            session, role = self.store.session(found), None
        else:
            session, role = self.store.session_on(found, channel)
        if session is None:
            return None, None
        now = now or time.time()
        if now - session["seen"] > self.idle or now - session["created"] > self.lifetime:
            self.store.end_session(session["id"])
            return None, None
        if now - session["seen"] > SEEN_EVERY:
            self.store.touch_session(session["id"], now)
        return session, role


def token_matches(session, header_value):
    return bool(header_value) and hmac.compare_digest(
        str(session.get("csrf", "")).encode("utf-8"), str(header_value).encode("utf-8"))
