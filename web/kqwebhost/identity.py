"""Who a user is: the one place that knows how users sign in and which library user id
each one has.

The local default signs a user in by a name alone. A real identity provider (OpenID
Connect, a company's single sign-on) replaces `NameSignIn` by a class with the same
`authenticate` method that checks the provider's token and answers the provider's stable
subject; nothing else in the host changes.
"""
import json
import os
import re
import tempfile
import threading
from dataclasses import dataclass

NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9 _.\-]{0,39}")
FIRST_USER_ID = 1000
LAST_USER_ID = (1 << 31) - 1
MAX_USERS = 100000  # a bound on what sign-ins by name can make the directory hold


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


class NameSignIn:
    """The local default: a name of 1 to 40 letters, digits, blanks, '_', '.' or '-'.

    Names are matched without regard to case ("Ada" and "ada" are one user)."""

    def authenticate(self, body):
        if not isinstance(body, dict):
            raise SignInError(None, "expected a JSON object")
        name = body.get("name")
        if not isinstance(name, str):
            raise SignInError("name", "expected a text")
        name = name.strip()
        if not NAME.fullmatch(name):
            raise SignInError("name", "1 to 40 letters, digits, blanks, '_', '.' or '-'")
        return Identity(subject=self.subject_of(name), name=name)

    @staticmethod
    def subject_of(name):
        return "name:" + name.strip().lower()


class UserDirectory:
    """Maps each user's subject to a stable library user id (1000, 1001, ...).

    Kept in a JSON file, written through a temporary file and a rename, so that a user
    keeps their id (and so their own channel) across restarts of the host."""

    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()
        self._ids = {}
        self._names = {}
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                stored = json.load(f)
            for subject, entry in stored.get("users", {}).items():
                self._ids[subject] = int(entry["id"])
                self._names[subject] = entry["name"]

    def user_id(self, identity):
        """The identity's id, given on its first sign-in."""
        with self._lock:
            known = self._ids.get(identity.subject)
            if known is not None:
                return known
            new = max(self._ids.values(), default=FIRST_USER_ID - 1) + 1
            if new > LAST_USER_ID or len(self._ids) >= MAX_USERS:
                raise DirectoryFull("the user directory is full")
            self._ids[identity.subject] = new
            self._names[identity.subject] = identity.name
            self._save()
            return new

    def find(self, subject):
        """(id, name) of a user who has signed in before, or None."""
        with self._lock:
            if subject not in self._ids:
                return None
            return self._ids[subject], self._names[subject]

    def name_of(self, user_id):
        with self._lock:
            for subject, known in self._ids.items():
                if known == user_id:
                    return self._names[subject]
        return None

    def _save(self):
        folder = os.path.dirname(os.path.abspath(self.path))
        os.makedirs(folder, exist_ok=True)
        data = {"users": {s: {"id": i, "name": self._names[s]} for s, i in self._ids.items()}}
        fd, temporary = tempfile.mkstemp(prefix=".users-", dir=folder)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(data, f)
        os.replace(temporary, self.path)
