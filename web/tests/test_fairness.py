"""Fair shares of the library-call pool: a user with no call running starts at once however
many long calls others hold, and freed slots go in turn to the users who hold the fewest."""
import asyncio
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kqwebhost.fairness import FairShare  # noqa: E402


class FairShareTest(unittest.TestCase):
    def run_async(self, coroutine):
        return asyncio.run(asyncio.wait_for(coroutine, 30))

    def test_long_calls_of_others_leave_a_slot_for_a_user_with_none(self):
        async def scenario():
            fair = FairShare(8, reserve=2, most=2)
            started = []
            finish = asyncio.Event()

            async def long_call(user):
                async with fair.slot(user):
                    started.append(user)
                    await finish.wait()

            heavy = [asyncio.create_task(long_call(u)) for u in "ABC" for _ in range(10)]
            await asyncio.sleep(0)
            # Each heavy user holds at most its share; two slots stay for newcomers ...
            self.assertEqual(sorted(started), ["A", "A", "B", "B", "C", "C"])
            async with fair.slot("normal"):
                async with fair.slot("other"):
                    self.assertEqual(fair.used, 8)
            # ... and when they are free again, no heavy user's next call takes them.
            await asyncio.sleep(0)
            self.assertEqual(fair.used, 6)
            finish.set()
            await asyncio.gather(*heavy)
            self.assertEqual((fair.used, dict(fair.held)), (0, {}))
        self.run_async(scenario())

    def test_freed_slots_go_in_turn_to_who_holds_fewest(self):
        async def scenario():
            fair = FairShare(2, reserve=0, most=2)
            order = []
            gates = {}

            async def call(user, n):
                async with fair.slot(user):
                    order.append((user, n))
                    gates[(user, n)] = asyncio.Event()
                    await gates[(user, n)].wait()

            tasks = [asyncio.create_task(call("A", n)) for n in range(4)]
            await asyncio.sleep(0)
            tasks += [asyncio.create_task(call("B", n)) for n in range(2)]
            await asyncio.sleep(0)
            self.assertEqual(order, [("A", 0), ("A", 1)])
            gates[("A", 0)].set()
            await asyncio.sleep(0.01)
            self.assertEqual(order[-1], ("B", 0), "B, holding none, goes before A's third")
            gates[("A", 1)].set()
            await asyncio.sleep(0.01)
            self.assertEqual(order[-1], ("A", 2), "then in turn")
            for key in list(gates):
                gates[key].set()
            while not all(t.done() for t in tasks):
                for key in list(gates):
                    gates[key].set()
                await asyncio.sleep(0.01)
            self.assertEqual(len(order), 6)
            self.assertEqual(fair.used, 0)
        self.run_async(scenario())

    def test_a_cancelled_wait_takes_no_slot(self):
        async def scenario():
            fair = FairShare(1, reserve=0)
            await fair.acquire("A")
            waiting = asyncio.create_task(fair.acquire("B"))
            await asyncio.sleep(0)
            waiting.cancel()
            await asyncio.sleep(0)
            fair.release("A")
            self.assertEqual(fair.used, 0)
            await fair.acquire("C")
            self.assertEqual(dict(fair.held), {"C": 1})
        self.run_async(scenario())


if __name__ == "__main__":
    unittest.main()
