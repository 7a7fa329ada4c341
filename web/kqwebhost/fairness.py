"""Fair shares of the library-call pool between users.

Each library call holds one of the pool's threads for as long as the kernel works on it,
so a few users with long calls could hold every thread and make everyone else wait. A
call first takes a slot here:

- the pool's `slots` are shared: a user holds at most `most` of them at once (a quarter of
  the pool by default), and a freed one goes to the waiting user who holds the fewest (in
  turn among equals);
- `reserve` further slots (an eighth of the pool, at least one; the pool has as many more
  threads) are only for users making short calls: none of theirs has run `LONG` seconds
  or more, now or in the last `HEAVY_FOR` seconds. So however many long calls others
  make, a user with short calls starts at once while a reserved slot is free.
"""
import asyncio
import contextlib
import contextvars
import time
from collections import Counter, OrderedDict, deque

# The user a request's library calls are made for (set by the route; None: the host's own).
caller = contextvars.ContextVar("caller", default=None)

LONG = 1.0
HEAVY_FOR = 60.0


class FairShare:
    def __init__(self, slots, reserve=None, most=None, clock=time.monotonic):
        self.slots = slots
        self.reserve = max(1, slots // 8) if reserve is None else reserve
        self.most = max(1, slots // 4) if most is None else most
        self.clock = clock
        self.used = 0  # shared slots in use
        self.reserved = 0  # reserved slots in use
        self.held = Counter()  # shared slots per user
        self._running = {}  # user -> Counter of start times of their running calls
        self._heavy_until = {}  # user -> time until which their calls count as long
        self._waiting = OrderedDict()  # user -> deque of futures, in turn

    def heavy(self, user):
        now = self.clock()
        if self._heavy_until.get(user, 0) > now:
            return True
        return any(now - started >= LONG for started in self._running.get(user, ()))

    def _kind(self, user):
        """Which slot the user may take now: "shared", "reserved" or None."""
        if self.used < self.slots and self.held[user] < self.most:
            return "shared"
        if self.reserved < self.reserve and not self.heavy(user):
            return "reserved"
        return None

    def _take(self, user, kind):
        if kind == "shared":
            self.used += 1
            self.held[user] += 1
        else:
            self.reserved += 1
        started = self.clock()
        self._running.setdefault(user, Counter())[started] += 1
        return kind, started

    def _wake(self):
        while self._waiting:
            ready = [u for u in self._waiting if self._kind(u)]
            if not ready:
                return
            user = min(ready, key=lambda u: self.held[u])  # the first of the fewest
            queue = self._waiting.pop(user)
            future = queue.popleft()
            if queue:
                self._waiting[user] = queue  # to the back: in turn with the others
            if not future.cancelled():
                future.set_result(self._take(user, self._kind(user)))

    async def acquire(self, user):
        """Waits for a slot; answers the token to give back to `release`."""
        future = asyncio.get_running_loop().create_future()
        self._waiting.setdefault(user, deque()).append(future)
        self._wake()
        try:
            return await future
        except asyncio.CancelledError:
            if future.done() and not future.cancelled():
                self.release(user, future.result())
            raise

    def release(self, user, token):
        kind, started = token
        if kind == "shared":
            self.used -= 1
            self.held[user] -= 1
            if self.held[user] <= 0:
                del self.held[user]
        else:
            self.reserved -= 1
        running = self._running[user]
        running[started] -= 1
        if running[started] <= 0:
            del running[started]
        if not running:
            del self._running[user]
        now = self.clock()
        if now - started >= LONG:
            self._heavy_until[user] = now + HEAVY_FOR
        elif self._heavy_until.get(user, now + 1) <= now:
            del self._heavy_until[user]
        self._wake()

    @contextlib.asynccontextmanager
    async def slot(self, user=None):
        user = caller.get() if user is None else user
        token = await self.acquire(user)
        try:
            yield
        finally:
            self.release(user, token)
