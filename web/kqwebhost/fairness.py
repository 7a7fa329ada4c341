"""Fair shares of the library-call pool between users.

Each library call holds one of the pool's threads for as long as the kernel works on it,
so a few users with long calls could hold every thread and make everyone else wait. A
call first takes a slot here. A user holds at most `most` slots (a quarter of the pool by
default); `reserve` slots (an eighth) are kept for users who hold none, so that a user with
no call running starts at once while others' long calls fill the rest; and a freed slot
goes to the waiting user who holds the fewest (in turn among equals).
"""
import asyncio
import contextlib
import contextvars
from collections import Counter, OrderedDict, deque

# The user a request's library calls are made for (set by the route; None: the host's own).
caller = contextvars.ContextVar("caller", default=None)


class FairShare:
    def __init__(self, slots, reserve=None, most=None):
        self.slots = slots
        self.reserve = max(1, slots // 8) if reserve is None else reserve
        self.most = max(1, slots // 4) if most is None else most
        self.used = 0
        self.held = Counter()
        self._waiting = OrderedDict()  # user -> deque of futures, in turn

    def _may_take(self, user):
        held = self.held[user]
        if self.used >= self.slots or held >= self.most:
            return False
        return held == 0 or self.used < self.slots - self.reserve

    def _take(self, user):
        self.used += 1
        self.held[user] += 1

    def _wake(self):
        while self._waiting:
            ready = [u for u in self._waiting if self._may_take(u)]
            if not ready:
                return
            user = min(ready, key=lambda u: self.held[u])  # the first of the fewest
            queue = self._waiting.pop(user)
            future = queue.popleft()
            if queue:
                self._waiting[user] = queue  # to the back: in turn with the others
            if not future.cancelled():
                self._take(user)
                future.set_result(None)

    async def acquire(self, user):
        future = asyncio.get_running_loop().create_future()
        self._waiting.setdefault(user, deque()).append(future)
        self._wake()
        try:
            await future
        except asyncio.CancelledError:
            if future.done() and not future.cancelled():
                self.release(user)
            raise

    def release(self, user):
        self.used -= 1
        self.held[user] -= 1
        if self.held[user] <= 0:
            del self.held[user]
        self._wake()

    @contextlib.asynccontextmanager
    async def slot(self, user=None):
        user = caller.get() if user is None else user
        await self.acquire(user)
        try:
            yield
        finally:
            self.release(user)
