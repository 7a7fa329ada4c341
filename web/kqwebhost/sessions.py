"""Signed session cookies and the cross-site request check.

A session is a cookie holding the user's subject, name, library user id, a random
cross-site request token and an expiry, signed with HMAC-SHA256 by the host's secret. It
is HttpOnly (no script reads it) and SameSite=Strict (the browser never sends it with a
request that another site starts). The page reads the token from GET /api/session (which
another site cannot read) and sends it in the X-CSRF-Token header of every state-changing
request.
"""
import base64
import hashlib
import hmac
import json
import secrets
import time

COOKIE = "kqweb_session"
LIFETIME = 12 * 3600


def _b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class SessionSigner:
    def __init__(self, secret):
        if len(secret) < 16:
            raise ValueError("the session secret needs at least 16 bytes")
        self._secret = secret

    def _signature(self, body):
        return _b64(hmac.new(self._secret, body.encode("ascii"), hashlib.sha256).digest())

    def make(self, subject, name, user_id, now=None):
        session = {"sub": subject, "name": name, "uid": user_id,
                   "csrf": secrets.token_urlsafe(24),
                   "exp": int((now or time.time()) + LIFETIME)}
        body = _b64(json.dumps(session, separators=(",", ":")).encode("utf-8"))
        return body + "." + self._signature(body), session

    def read(self, cookie, now=None):
        """The session in a cookie value, or None when it is missing, forged or expired."""
        if not cookie or len(cookie) > 4096 or cookie.count(".") != 1:
            return None
        body, signature = cookie.split(".")
        if not hmac.compare_digest(signature, self._signature(body)):
            return None
        try:
            session = json.loads(_unb64(body))
        except ValueError:
            return None
        if not isinstance(session, dict) or session.get("exp", 0) < (now or time.time()):
            return None
        return session


def token_matches(session, header_value):
    return bool(header_value) and hmac.compare_digest(str(session.get("csrf", "")),
                                                      str(header_value))
