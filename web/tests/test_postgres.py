"""The store on PostgreSQL: the scripted session against a throwaway cluster that is
stopped and started again in the middle, and the host killed once; two writers of one
document at once, and a read after the database restarted."""
import sys
import threading
import time
import unittest

import pgcluster
from hostprocess import WEB, HostProcess
from modelscript import answer_of, model_file, steps
from storetools import signed_in
from test_documents import run_steps


@unittest.skipUnless(pgcluster.available(), "PostgreSQL 15 is not installed")
class PostgresTest(unittest.TestCase):
    def test_the_session_loses_nothing_acknowledged_when_the_database_restarts(self):
        cluster = pgcluster.Cluster()
        host = None
        try:
            host = HostProcess(["--database", cluster.url, "--snapshot-every", "100000"])
            reference = signed_in(host, "Reference")
            expected = run_steps(self, reference)
            expected_model = model_file(reference, reference.id)
            u = signed_in(host, "Writer")
            answers = []
            refused = 0
            for i, (name, args) in enumerate(steps()):
                if i == 20:
                    cluster.stop()
                    # The database is gone: the call fails at once, readably, and is not
                    # kept; the client's model is rebuilt from the store afterwards.
                    status, answer = u.call(u.id, name, **args(answers))
                    self.assertEqual(status, 503, answer)
                    self.assertIn("store is unavailable", answer["error"])
                    refused += 1
                    cluster.start()
                if i == 35:
                    host.restart(kill=True)
                    u = signed_in(host, "Writer")
                status, entry = u.call(u.id, name, **args(answers))
                self.assertEqual(status, 200, "step %d: %s" % (i, entry))
                self.assertEqual(answer_of(entry), expected[i], "step %d" % i)
                answers.append(entry)
            self.assertEqual(refused, 1)
            self.assertEqual(model_file(u, u.id), expected_model)
            changes = u.request("GET", "/api/channels/%d/documents/%d/history"
                                % (u.id, answers[0]["document"]))[1]["changes"]
            self.assertEqual([(c["seq"], c["value"]) for c in changes],
                             [(a["change"], a["value"]) for a in answers])
        finally:
            if host is not None:
                left = host.stop()
                self.assertFalse(left)
            cluster.remove()


sys.path.insert(0, WEB)
from kqwebhost.store import Store, StoreError  # noqa: E402


def change(user_id, operation):
    return {"operation": operation, "user": "u%d" % user_id, "userId": user_id,
            "channel": user_id, "arguments": {}, "value": True, "ok": True, "outputs": {},
            "ms": 1.0, "time": time.time()}


class PostgresStoreTest(pgcluster.ClusterTestCase):
    """Two stores on one database, as two hosts have."""

    def test_two_writers_of_one_document_at_once_and_the_second_is_refused(self):
        # A host that lost the channel's lease in the middle of a call and the host that
        # took it: each numbers its change after the document's last; the first to commit
        # keeps the number, the other is refused and nothing of it is kept.
        a, b = Store(self.cluster.url), Store(self.cluster.url)
        try:
            document = a.new_document(1000, "Part 1")["id"]
            refused = []
            with a._begin() as c:
                a._record_in(c, 1000, change(1000, "CreateSolidBox"), document, None, None)

                def second():
                    try:
                        b.record(1000, change(1000, "CreateSolidCylinder"), document)
                    except StoreError as e:
                        refused.append(str(e))

                writer = threading.Thread(target=second)
                writer.start()
                writer.join(1.0)
                self.assertTrue(writer.is_alive(), "the second writer did not wait")
            writer.join(30)
            self.assertEqual(len(refused), 1, refused)
            self.assertEqual([(c["seq"], c["operation"]) for c in a.history(document)],
                             [(1, "CreateSolidBox")])
            self.assertEqual(a.document(document)["changes"], 1)
        finally:
            a.close()
            b.close()

    def test_a_read_after_the_database_restarted_is_answered(self):
        # The pooled connection died with the server; the read is made again on a new one
        # instead of failing the request.
        store = Store(self.cluster.url)
        try:
            document = store.new_document(1001, "Part 1")["id"]
            store.set_open_document(1001, document)
            self.assertEqual(store.call_context(1001, None, 1001), (None, document))
            self.cluster.stop()
            self.cluster.start()
            self.assertEqual(store.call_context(1001, None, 1001), (None, document))
        finally:
            store.close()


if __name__ == "__main__":
    unittest.main()
