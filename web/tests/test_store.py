"""The store by itself: its schema versions, the import of an older user directory and
the call list."""
import json
import os
import shutil
import sys
import tempfile
import threading
import unittest

import sqlalchemy as sa

from hostprocess import WEB

sys.path.insert(0, WEB)
from kqwebhost.identity import Identity, UserDirectory  # noqa: E402
from kqwebhost.store import VERSION, Store, StoreError, StoreTooNew, engine_url  # noqa: E402


class StoreTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kqweb-store-")
        self.url = engine_url("", self.folder)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_an_older_user_directory_is_taken_in_once(self):
        legacy = os.path.join(self.folder, "users.json")
        with open(legacy, "w") as f:
            json.dump({"users": {"name:ada": {"id": 1000, "name": "Ada"},
                                 "name:bob": {"id": 1004, "name": "Bob"}}}, f)
        store = Store(self.url)
        users = UserDirectory(store, legacy)
        self.assertFalse(os.path.exists(legacy))
        self.assertEqual(users.find("name:bob"), (1004, "Bob"))
        self.assertEqual(users.user_id(Identity("name:eve", "Eve")), 1005)
        # A users.json that turns up again is not taken into a store that has users.
        with open(legacy, "w") as f:
            json.dump({"users": {"name:mallory": {"id": 1005, "name": "Mallory"}}}, f)
        UserDirectory(store, legacy)
        self.assertIsNone(users.find("name:mallory"))
        self.assertEqual(users.name_of(1005), "Eve")
        store.close()

    def test_the_schema_is_versioned_and_a_newer_one_is_refused(self):
        store = Store(self.url)
        self.assertEqual(store.schema(), VERSION)
        store.close()
        self.assertEqual(Store(self.url).schema(), VERSION)  # a second start changes nothing
        engine = sa.create_engine(self.url)
        with engine.begin() as c:
            c.execute(sa.text("UPDATE schema_version SET version = :v"), {"v": VERSION + 1})
        engine.dispose()
        with self.assertRaises(StoreTooNew):
            Store(self.url)

    def test_the_calls_after_a_number_are_the_channels_own_and_at_most_the_newest(self):
        store = Store(self.url)
        made = []
        for i in range(6):
            channel = 1000 if i != 2 else 1001
            entry = store.record(channel, {"operation": "Op%d" % i, "userId": 1000,
                                           "user": "Ada", "arguments": {}, "value": i,
                                           "outputs": {}, "time": 0.0})
            made.append((channel, entry["seq"]))
        mine = [seq for channel, seq in made if channel == 1000]
        self.assertEqual([e["seq"] for e in store.calls_after(1000, mine[0])], mine[1:])
        # More than the limit: the newest, so that they join the live ones without a gap.
        self.assertEqual([e["seq"] for e in store.calls_after(1000, 0, limit=2)], mine[-2:])
        self.assertEqual([e["operation"] for e in store.calls(1000)],
                         ["Op0", "Op1", "Op3", "Op4", "Op5"])
        store.close()

    def test_calls_recorded_at_once_are_each_kept_once_and_a_faulty_one_fails_alone(self):
        store = Store(self.url)
        documents = [store.new_document(1000, "A")["id"], store.new_document(1000, "B")["id"]]
        threads, rounds = 12, 8
        start = threading.Barrier(threads)
        answers, failures, lock = [], [], threading.Lock()

        def record(t):
            for r in range(rounds):
                start.wait()
                # Thread 0 repeats its first request key from the second round on: those
                # retries must fail without taking the calls written beside them along.
                key = "k-0-0" if t == 0 else "k-%d-%d" % (t, r)
                entry = {"operation": "Op", "userId": 1000, "user": "Ada",
                         "arguments": {"t": t, "r": r}, "value": True, "outputs": {},
                         "time": 0.0}
                try:
                    store.record(1000, entry, documents[t % 2], key)
                except StoreError:
                    with lock:
                        failures.append((t, r))
                else:
                    with lock:
                        answers.append(entry)

        workers = [threading.Thread(target=record, args=(t,)) for t in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join(60)
        self.assertEqual(sorted(failures), [(0, r) for r in range(1, rounds)])
        self.assertEqual(len(answers), threads * rounds - (rounds - 1))
        self.assertEqual(len({e["seq"] for e in answers}), len(answers))
        for document in documents:
            told = sorted((e["change"], e["arguments"]["t"], e["arguments"]["r"])
                          for e in answers if e["document"] == document)
            kept = [(c["seq"], c["arguments"]["t"], c["arguments"]["r"])
                    for c in store.history(document)]
            self.assertEqual(told, kept)
            self.assertEqual([seq for seq, _, _ in kept], list(range(1, len(kept) + 1)))
        self.assertEqual(len(store.calls(1000)), len(answers))
        store.close()


if __name__ == "__main__":
    unittest.main()
