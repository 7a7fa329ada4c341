"""The store by itself: its schema versions, the import of an older user directory and
the call list."""
import json
import os
import shutil
import sys
import tempfile
import unittest

import sqlalchemy as sa

from hostprocess import WEB

sys.path.insert(0, WEB)
from kqwebhost.identity import Identity, UserDirectory  # noqa: E402
from kqwebhost.store import VERSION, Store, StoreTooNew, engine_url  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
