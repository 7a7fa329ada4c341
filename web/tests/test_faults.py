"""Faults against the real host, library and geometry client: kernel clients SIGKILLed and
the host killed at seeded random points of a scripted session, and copies of the SQLite
store taken while changes are written."""
import os
import random
import re
import errno
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

from hostprocess import HostProcess
from modelscript import answer_of, model_file, steps
from storetools import box_at, signed_in
from test_documents import run_steps

CLIENT_KILLS = 30
HOST_KILLS = 5


def client_of(host, channel):
    """The process id of the host's kernel client of `channel`, or None."""
    # The title names the channel, after the host's window namespace.
    title = re.compile(rb"title=(?:[A-Za-z0-9_-]+:)?KQWebKernelClient_%d\0" % channel)
    for pid in host.clients():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if title.search(f.read()):
                    return pid
        except OSError:
            pass
    return None


def kill_and_wait(pid):
    """SIGKILL, then wait until the process is gone altogether (reaped by the library that
    started it): a killed process's first thread can show as ended while its others, which
    hold its connections, are still on their way out."""
    os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + 30
    while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
        time.sleep(0.02)


class FaultCampaignTest(unittest.TestCase):
    def test_the_model_survives_kills_of_its_client_and_of_the_host(self):
        host = HostProcess(["--snapshot-every", "7"])
        try:
            reference = signed_in(host, "Uninterrupted")
            expected = run_steps(self, reference)
            expected_model = model_file(reference, reference.id)
            script = steps()
            rng = random.Random(1818)
            points = rng.sample(range(1, len(script)), CLIENT_KILLS + HOST_KILLS)
            client_kills, host_kills = set(points[:CLIENT_KILLS]), set(points[CLIENT_KILLS:])
            u = signed_in(host, "Interrupted")
            answers = []
            for i, (name, args) in enumerate(script):
                if i in client_kills:
                    pid = client_of(host, u.id)
                    self.assertIsNotNone(pid, "step %d: no client to kill" % i)
                    kill_and_wait(pid)
                if i in host_kills:
                    host.restart(kill=True)
                    u = signed_in(host, "Interrupted")
                status, entry = u.call(u.id, name, **args(answers))
                self.assertEqual(status, 200, "step %d: %s" % (i, entry))
                self.assertEqual(answer_of(entry), expected[i], "step %d (%s)" % (i, name))
                answers.append(entry)
            self.assertEqual(model_file(u, u.id), expected_model)
            changes = u.request("GET", "/api/channels/%d/documents/%d/history"
                                % (u.id, answers[0]["document"]))[1]["changes"]
            self.assertEqual([c["seq"] for c in changes], list(range(1, len(script) + 1)))
        finally:
            left = host.stop()
        self.assertFalse(left)


class CrashConsistencyTest(unittest.TestCase):
    def test_a_copy_taken_while_changes_are_written_holds_a_prefix_of_them(self):
        host = HostProcess()
        copies = tempfile.mkdtemp(prefix="kqweb-copies-")
        try:
            u = signed_in(host, "Writer")
            acknowledged = {}
            stop = threading.Event()
            failures = []

            def write():
                i = 0
                while not stop.is_set():
                    status, entry = u.call(u.id, "CreateSolidBox", **box_at(15 * (i % 40)))
                    if status != 200 or not entry["ok"]:
                        failures.append(entry)
                        return
                    acknowledged[entry["change"]] = entry["value"]
                    i += 1

            writer = threading.Thread(target=write)
            writer.start()
            taken = []
            try:
                for n in range(3):
                    time.sleep(1.0)
                    # The host stopped at one instant, as a crash would leave the files.
                    host.process.send_signal(signal.SIGSTOP)
                    try:
                        before = len(acknowledged)
                        folder = os.path.join(copies, str(n))
                        os.makedirs(folder)
                        for name in os.listdir(host.data):
                            if name.startswith("kqweb.sqlite3"):
                                shutil.copy(os.path.join(host.data, name), folder)
                    finally:
                        host.process.send_signal(signal.SIGCONT)
                    taken.append((folder, before))
            finally:
                stop.set()
                writer.join(120)
            self.assertEqual(failures, [])
            for folder, before in taken:
                db = sqlite3.connect(os.path.join(folder, "kqweb.sqlite3"))
                self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
                rows = db.execute("SELECT seq, value FROM changes ORDER BY seq").fetchall()
                db.close()
                seqs = [s for s, _ in rows]
                self.assertEqual(seqs, list(range(1, len(seqs) + 1)))
                self.assertGreaterEqual(len(seqs), before, "an acknowledged change is missing")
                for seq, value in rows:
                    if seq in acknowledged:
                        self.assertEqual(int(value), acknowledged[seq])
        finally:
            shutil.rmtree(copies, ignore_errors=True)
            left = host.stop()
        self.assertFalse(left)


REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class SmallDisk:
    """A 2 MiB file system (tmpfs) under build/, for a store whose disk fills up."""

    def __init__(self):
        os.makedirs(os.path.join(REPO, "build"), exist_ok=True)
        self.path = tempfile.mkdtemp(prefix="small-disk-", dir=os.path.join(REPO, "build"))
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", self.path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mounted = done.returncode == 0

    def fill(self):
        """Takes every free byte (answers the filler's path)."""
        filler = os.path.join(self.path, "filler")
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
        return filler

    def remove(self):
        if self.mounted:
            subprocess.run(["umount", self.path], check=False)
        shutil.rmtree(self.path, ignore_errors=True)


class FullDiskTest(unittest.TestCase):
    def test_a_full_disk_answers_503_keeps_every_acknowledged_change_and_recovers(self):
        disk = SmallDisk() if os.getuid() == 0 else None
        if disk is None or not disk.mounted:
            if disk:
                disk.remove()
            self.skipTest("mounting a small file system needs root")
        host = None
        try:
            host = HostProcess(["--database",
                                "sqlite:///" + os.path.join(disk.path, "kqweb.sqlite3")])
            u = signed_in(host, "Filler")
            acknowledged = [u.call(u.id, "CreateSolidBox", **box_at(0))[1]["value"]]
            filler = disk.fill()
            refused = None
            for i in range(200):
                status, entry = u.call(u.id, "CreateSolidBox", **box_at(15 * (i % 40)))
                if status == 503:
                    refused = entry
                    break
                self.assertEqual(status, 200, entry)
                acknowledged.append(entry["value"])
            self.assertIsNotNone(refused, "the full disk never failed a change")
            self.assertIn("the document store is unavailable", refused["error"])
            os.remove(filler)
            # Back by itself: the change that was not kept is not in the model either.
            status, entry = u.call(u.id, "CreateSolidBox", **box_at(0))
            self.assertEqual((status, entry["value"]), (200, acknowledged[-1] + 1), entry)
            acknowledged.append(entry["value"])
            history = u.request("GET", "/api/channels/%d/documents/%d/history"
                                % (u.id, entry["document"]))[1]["changes"]
            self.assertEqual([c["value"] for c in history], acknowledged)
        finally:
            if host is not None:
                left = host.stop()
                self.assertFalse(left)
            disk.remove()


if __name__ == "__main__":
    unittest.main()
