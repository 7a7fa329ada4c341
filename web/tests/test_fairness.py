"""Fair shares of the library-call pool: a user making short calls starts at once however
many long calls others hold, a user holds at most a share of the pool, and freed slots go
in turn to the users who hold the fewest."""
import asyncio
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kqwebhost.fairness import FairShare  # noqa: E402


class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


class FairShareTest(unittest.TestCase):
    def run_async(self, coroutine):
        return asyncio.run(asyncio.wait_for(coroutine, 30))

    def test_long_calls_of_others_leave_a_slot_for_short_ones(self):
        async def scenario():
            clock = Clock()
            fair = FairShare(4, clock=clock)  # reserve 1, a user holds at most 1
            finish = asyncio.Event()
            started = []

            async def call(user, wait):
                async with fair.slot(user):
                    started.append(user)
                    await wait.wait()

            # Four users each start a long call, which fill the shared slots; once the
            # calls have run long, each sends more.
            heavy = [asyncio.create_task(call(u, finish)) for u in "ABCD"]
            await asyncio.sleep(0)
            self.assertEqual(sorted(started), ["A", "B", "C", "D"])
            clock.now += 10
            heavy += [asyncio.create_task(call(u, finish)) for u in "ABCD" for _ in range(4)]
            await asyncio.sleep(0)
            self.assertEqual((len(started), fair.reserved), (4, 0))
            # A user with a short call gets the reserved slot at once, the heavy ones not.
            done = asyncio.Event()
            short = asyncio.create_task(call("normal", done))
            await asyncio.sleep(0)
            self.assertEqual(started[-1], "normal")
            self.assertEqual((fair.used, fair.reserved), (4, 1))
            done.set()
            await short
            await asyncio.sleep(0)
            self.assertEqual(fair.reserved, 0, "no heavy user's call took the reserve")
            finish.set()
            await asyncio.gather(*heavy)
            self.assertEqual((fair.used, fair.reserved, dict(fair.held)), (0, 0, {}))
            # A user whose calls ran long keeps off the reserve for a while after.
            self.assertTrue(fair.heavy("A"))
            self.assertFalse(fair.heavy("normal"))
            clock.now += 61
            self.assertFalse(fair.heavy("A"))
        self.run_async(scenario())

    def test_freed_slots_go_in_turn_to_who_holds_fewest(self):
        async def scenario():
            fair = FairShare(3, reserve=0, most=2)
            order = []
            gates = {}

            async def call(user, n):
                gates[(user, n)] = asyncio.Event()
                async with fair.slot(user):
                    order.append((user, n))
                    await gates[(user, n)].wait()

            tasks = [asyncio.create_task(call("A", n)) for n in range(4)]
            await asyncio.sleep(0)
            self.assertEqual(order, [("A", 0), ("A", 1)], "A holds at most 2 of 3")
            tasks += [asyncio.create_task(call("B", n)) for n in range(3)]
            await asyncio.sleep(0)
            self.assertEqual(order[-1], ("B", 0))
            gates[("A", 0)].set()
            await asyncio.sleep(0.01)
            self.assertEqual(order[-1], ("A", 2), "holding as many, A's turn came first")
            gates[("B", 0)].set()
            await asyncio.sleep(0.01)
            self.assertEqual(order[-1], ("B", 1), "B, holding fewer, goes before A's fourth")
            gates[("A", 1)].set()
            await asyncio.sleep(0.01)
            self.assertEqual(order[-1], ("A", 3), "then in turn")
            while not all(t.done() for t in tasks):
                for gate in gates.values():
                    gate.set()
                await asyncio.sleep(0.01)
            self.assertEqual(len(order), 7)
            self.assertEqual(fair.used, 0)
        self.run_async(scenario())

    def test_a_cancelled_wait_takes_no_slot(self):
        async def scenario():
            fair = FairShare(1, reserve=0)
            token = await fair.acquire("A")
            waiting = asyncio.create_task(fair.acquire("B"))
            await asyncio.sleep(0)
            waiting.cancel()
            await asyncio.sleep(0)
            fair.release("A", token)
            self.assertEqual(fair.used, 0)
            await fair.acquire("C")
            self.assertEqual(dict(fair.held), {"C": 1})
        self.run_async(scenario())


if __name__ == "__main__":
    unittest.main()
