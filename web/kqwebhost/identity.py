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
from dataclasses import dataclass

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
