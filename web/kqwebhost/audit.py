"""The audit trail: sign-ins and their failures, sign-outs and revoked sessions, invitations
and role changes, and requests refused for access, for a limit or for bad input, kept in
the store for an administrator (`python -m kqwebhost admin audit`).

Refusals are many when someone probes the host: each address gets at most `PER_MINUTE`
rows of refusals a minute, and the next row after a quiet spell says how many were left
out, so the trail stays in proportion to what it tells.
"""
import threading
import time

PER_MINUTE = 20


class Audit:
    def __init__(self, store):
        self.store = store
        self._lock = threading.Lock()
        self._refusals = {}  # address -> (minute, rows this minute, left out)

    def record(self, kind, user_id=None, name="", address="", detail=""):
        """Blocking (the store)."""
        self.store.add_audit(kind, user_id, name, address, detail)

    def refusal(self, user_id, name, address, detail):
        """A refused request, kept unless the address has had its share this minute."""
        minute = int(time.monotonic() // 60)
        with self._lock:
            seen, rows, left_out = self._refusals.get(address, (minute, 0, 0))
            if seen != minute:
                rows = 0
            if rows >= PER_MINUTE:
                self._refusals[address] = (minute, rows, left_out + 1)
                return
            self._refusals[address] = (minute, rows + 1, 0)
            if len(self._refusals) > 10000:
                self._refusals.pop(next(iter(self._refusals)))
        if left_out:
            detail += " (and %d more refusals before, not kept)" % left_out
        self.record("refused", user_id, name, address, detail)
