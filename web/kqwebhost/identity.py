"""Who a user is: the one place that knows how users sign in and which library user id
each one has.

The host signs users in through one of three providers, chosen by configuration:

- `LocalAccounts`: accounts of this host, each with a password kept as an Argon2id hash;
  failed sign-ins are slowed per name and per address, and no answer tells whether a name
  has an account;
- `ProxySignIn`: a trusted front proxy (a single sign-on gateway) names the user in a
  configured header; the header counts only on requests from the proxy's address;
- `NameSignIn`: a name alone, without any proof: for development on one's own machine.
"""
import json
import os
import re
import threading
import time
from dataclasses import dataclass

from argon2 import PasswordHasher, Type
from argon2.exceptions import InvalidHash, VerificationError

NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9 _.\-]{0,39}")


class DirectoryFull(RuntimeError):
    """No further user can be given an id."""


class SignInError(ValueError):
    """The sign-in request does not name a user; `field` names what was wrong."""

    def __init__(self, field, message):
        super().__init__(message)
        self.field = field


@dataclass(frozen=True)
class Identity:
    subject: str  # stable and unique for the provider: the key of the user's library id
    name: str  # shown to people


def check_name(body):
    """The user name in a sign-in body: 1 to 40 letters, digits, blanks, '_', '.', '-'."""
    if not isinstance(body, dict):
        raise SignInError(None, "expected a JSON object")
    name = body.get("name")
    if not isinstance(name, str):
        raise SignInError("name", "expected a text")
    name = name.strip()
    if not NAME.fullmatch(name):
        raise SignInError("name", "1 to 40 letters, digits, blanks, '_', '.' or '-'")
    return name


def subject_of(name):
    """The subject of a user name: names are matched without regard to case."""
    return "name:" + name.strip().lower()


class NameSignIn:
    """Development only: a name of 1 to 40 letters, digits, blanks, '_', '.' or '-'.

    Names are matched without regard to case ("Ada" and "ada" are one user)."""

    mode = "dev"

    def authenticate(self, body):
        name = check_name(body)
        return Identity(subject=subject_of(name), name=name)


class UserDirectory:
    """Maps each user's subject to a stable library user id (1000, 1001, ...), kept in the
    host's store, so that a user keeps their id (and so their own channel) across restarts.

    The directory of older hosts, a `users.json` file, is taken into an empty store once
    and then renamed `users.json.imported`."""

    def __init__(self, store, legacy_path=None):
        self.store = store
        if legacy_path and os.path.exists(legacy_path):
            with open(legacy_path, encoding="utf-8") as f:
                stored = json.load(f)
            entries = [(subject, int(entry["id"]), entry["name"])
                       for subject, entry in stored.get("users", {}).items()]
            store.import_users(entries)
            os.replace(legacy_path, legacy_path + ".imported")

    def user_id(self, identity):
        """The identity's id, given on its first sign-in."""
        found = self.store.user_id(identity.subject, identity.name)
        if found is None:
            raise DirectoryFull("the user directory is full")
        return found

    def find(self, subject):
        """(id, name) of a user who has signed in before, or None."""
        return self.store.find_user(subject)

    def name_of(self, user_id):
        return self.store.user_name(user_id)


# --- Local accounts ---------------------------------------------------------------------

MIN_PASSWORD = 10
MAX_PASSWORD = 200


class Refused(Exception):
    """A sign-in refused: `status` (401 wrong, 429 slowed down), the message, the wait."""

    def __init__(self, status, message, retry_after=None):
        super().__init__(message)
        self.status = status
        self.retry_after = retry_after


class Throttle:
    """Failed attempts per key (an account's subject, an address). After `free` failures
    each further one makes the key wait twice as long as the one before (1 s, 2 s, 4 s, ...
    at most `longest`); a success clears the key. Bounded: the oldest keys go first."""

    def __init__(self, free=5, longest=900, keys=100000):
        self.free = free
        self.longest = longest
        self.keys = keys
        self._failures = {}  # key -> (count, time of the last failure)
        self._lock = threading.Lock()

    def wait(self, key, now=None):
        """Seconds the key must still wait before its next attempt (0: none)."""
        now = now or time.monotonic()
        with self._lock:
            count, last = self._failures.get(key, (0, 0.0))
        if count < self.free:
            return 0
        delay = min(self.longest, 2 ** (count - self.free))
        return max(0.0, last + delay - now)

    def failed(self, key, now=None):
        now = now or time.monotonic()
        with self._lock:
            count, _ = self._failures.pop(key, (0, 0.0))
            self._failures[key] = (count + 1, now)
            while len(self._failures) > self.keys:
                self._failures.pop(next(iter(self._failures)))

    def succeeded(self, key):
        with self._lock:
            self._failures.pop(key, None)


def password_problem(password, name):
    """Why a new password is too weak, or None."""
    if not isinstance(password, str):
        return "expected a text"
    if len(password) < MIN_PASSWORD:
        return "a password has at least %d characters" % MIN_PASSWORD
    if len(password) > MAX_PASSWORD:
        return "a password has at most %d characters" % MAX_PASSWORD
    if len(set(password)) < 5:
        return "a password needs at least 5 different characters"
    if name and name.strip().lower() in password.lower():
        return "a password must not contain the user name"
    return None


class LocalAccounts:
    """Accounts of this host: a name and a password, kept as an Argon2id hash (RFC 9106's
    second recommended setting: 64 MiB, 3 passes). A sign-in with an unknown name costs the
    same hash as a wrong password and answers the same, so no answer tells which names
    have accounts; failures are slowed per name and per address (`Throttle`)."""

    mode = "accounts"
    WRONG = "wrong name or password"

    def __init__(self, store, hasher=None, sign_ups_per_address=10):
        self.store = store
        self.hasher = hasher or PasswordHasher(time_cost=3, memory_cost=65536, parallelism=4,
                                               type=Type.ID)
        self._dummy = self.hasher.hash("no account has this password")
        self.by_name = Throttle()
        self.by_address = Throttle(free=20)
        # New accounts from one address: a few, then each further one waits twice as long.
        self.sign_ups = Throttle(free=sign_ups_per_address, longest=3600)
        # At most two hashes at once: each takes 64 MiB.
        self._hashing = threading.BoundedSemaphore(2)

    def _hash(self, password):
        with self._hashing:
            return self.hasher.hash(password)

    def _verify(self, stored, password):
        with self._hashing:
            try:
                return self.hasher.verify(stored, password)
            except (VerificationError, InvalidHash):
                return False

    def _slowed(self, subject, address):
        wait = max(self.by_name.wait(subject), self.by_address.wait(address))
        if wait > 0:
            raise Refused(429, "too many failed sign-ins: try again in %d s" % (wait + 1),
                          int(wait) + 1)

    def sign_up(self, body, address):
        """Identity and user id of a new account (blocking: hashes the password)."""
        name = check_name(body)
        subject = subject_of(name)
        self._slowed(subject, address)
        wait = self.sign_ups.wait(address)
        if wait > 0:
            raise Refused(429, "too many new accounts from your address: try again in %d s"
                          % (wait + 1), int(wait) + 1)
        problem = password_problem(body.get("password"), name)
        if problem:
            raise SignInError("password", problem)
        self.sign_ups.failed(address)
        uid = self.store.create_account(subject, name, self._hash(body["password"]))
        if uid is None:
            # Sign-ups count against the address like failures: no listing of names.
            self.by_address.failed(address)
            raise SignInError("name", "this name cannot be used: choose another one")
        return Identity(subject=subject, name=name), uid

    def sign_in(self, body, address):
        """Identity and user id of the account that the name and password prove."""
        name = check_name(body)
        subject = subject_of(name)
        self._slowed(subject, address)
        password = body.get("password")
        if not isinstance(password, str) or len(password) > MAX_PASSWORD:
            raise SignInError("password", "expected the password, a text")
        found = self.store.account(subject)
        stored = found[2] if found and found[2] else self._dummy
        if not self._verify(stored, password) or not found or not found[2]:
            self.by_name.failed(subject)
            self.by_address.failed(address)
            raise Refused(401, self.WRONG)
        self.by_name.succeeded(subject)
        if self.hasher.check_needs_rehash(stored):
            self.store.set_password(found[0], self._hash(password))
        return Identity(subject=subject, name=found[1]), found[0]

    def change_password(self, session, body, address):
        """Checks the old password and sets the new one (ending every session of the
        user); answers the ids of the sessions ended."""
        if not isinstance(body, dict):
            raise SignInError(None, "expected a JSON object")
        self._slowed(session["sub"], address)
        old = body.get("password")
        found = self.store.account(session["sub"])
        if not isinstance(old, str) or not found or not found[2] or \
                not self._verify(found[2], old):
            self.by_name.failed(session["sub"])
            self.by_address.failed(address)
            raise Refused(401, "the current password is wrong")
        problem = password_problem(body.get("newPassword"), found[1])
        if problem:
            raise SignInError("newPassword", problem)
        return self.store.set_password(found[0], self._hash(body["newPassword"]))

    def reset_password(self, user_id, password, name=None):
        """An administrator's reset: sets the password, ends the user's sessions."""
        problem = password_problem(password, name)
        if problem:
            raise SignInError("password", problem)
        return self.store.set_password(user_id, self._hash(password))


class ProxySignIn:
    """A trusted front proxy names the user in `header`; only a request whose peer is one
    of `proxies` may do so."""

    mode = "proxy"

    def __init__(self, proxies, header):
        self.proxies = set(proxies)
        self.header = header.lower()

    def from_proxy(self, peer):
        return peer in self.proxies

    def authenticate(self, peer, headers):
        if not self.from_proxy(peer):
            raise Refused(403, "sign-in is through the site's sign-on proxy only")
        name = headers.get(self.header, "")
        try:
            name = check_name({"name": name})
        except SignInError:
            raise Refused(401, "the sign-on proxy named no valid user") from None
        return Identity(subject="proxy:" + name.lower(), name=name)
