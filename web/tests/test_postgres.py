"""The store on PostgreSQL: the scripted session against a throwaway cluster that is
stopped and started again in the middle, and the host killed once."""
import unittest

import pgcluster
from hostprocess import HostProcess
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


if __name__ == "__main__":
    unittest.main()
