"""Documents, their history and restore points, against the real host, library and
kernel client: every accepted change is stored before its answer, and a new kernel client
gets the open document back."""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

from hostprocess import WEB, HostProcess, HostTestCase
from kqwebhost.windows import LONGEST_ENDPOINT_DIRECTORY, NAMESPACE_FOLDER
from nginxfront import REPO
from modelscript import answer_of, model_file, steps
from storetools import box_at, open_file, signed_in


class DocumentsTest(HostTestCase):
    def documents(self, u, channel=None, deleted=False):
        status, answer = u.request("GET", "/api/channels/%d/documents%s" % (
            channel or u.id, "?deleted=1" if deleted else ""))
        self.assertEqual(status, 200, answer)
        return answer

    def history(self, u, document):
        status, answer = u.request("GET", "/api/channels/%d/documents/%d/history"
                                   % (u.id, document))
        self.assertEqual(status, 200, answer)
        return answer["changes"]

    def doc(self, u, document, action, body=None):
        return u.request("POST", "/api/channels/%d/documents/%d/%s" % (u.id, document, action),
                         body or {})

    def test_accepted_changes_go_to_the_history_refused_ones_only_to_the_call_list(self):
        u = self.user("Recorder")
        box = u.call(u.id, "CreateSolidBox", **box_at(0))[1]
        refused = u.call(u.id, "BlendEdges", firstText=str(box["value"]), texts=["99"],
                         value=1.0, lastText="")[1]
        self.assertFalse(refused["ok"])
        self.assertTrue(u.call(u.id, "GetComponentsDataSize")[1]["ok"])
        opened = self.documents(u)["open"]
        self.assertEqual(box["document"], opened)
        self.assertEqual((box["change"], refused["change"]), (1, None))
        changes = self.history(u, opened)
        self.assertEqual([(c["seq"], c["operation"], c["user"], c["value"]) for c in changes],
                         [(1, "CreateSolidBox", "Recorder", box["value"])])
        listed = [c["operation"] for c in u.request("GET", "/api/channels/%d/calls" % u.id)[1]
                  ["calls"]]
        self.assertEqual(listed, ["CreateSolidBox", "BlendEdges", "GetComponentsDataSize"])

    def test_a_retried_request_is_answered_from_the_store_not_applied_twice(self):
        u = self.user("Retrier")
        path = "/api/channels/%d/calls/CreateSolidBox" % u.id
        first = u.request("POST", path, {"args": box_at(0)}, headers={"Idempotency-Key": "k-1"})
        again = u.request("POST", path, {"args": box_at(0)}, headers={"Idempotency-Key": "k-1"})
        other = u.request("POST", path, {"args": box_at(0)}, headers={"Idempotency-Key": "k-2"})
        self.assertEqual(first, again)
        self.assertEqual(other[1]["value"], first[1]["value"] + 1)
        self.assertEqual(len(self.history(u, first[1]["document"])), 2)
        bad = u.request("POST", path, {"args": box_at(0)}, headers={"Idempotency-Key": "a b"})
        self.assertEqual((bad[0], bad[1]["field"]), (400, "Idempotency-Key"))

    def test_new_open_rename_copy_delete_and_bring_back_a_deleted_document(self):
        u, other = self.user("Librarian"), self.user("Stranger")
        first = u.call(u.id, "CreateSolidBox", **box_at(0))[1]
        a = first["document"]
        self.assertEqual(u.call(u.id, "CreateSolidBox", **box_at(20))[1]["value"],
                         first["value"] + 1)
        # A new document is a new model, numbered afresh, and becomes the open one.
        status, b = u.request("POST", "/api/channels/%d/documents" % u.id, {"name": "Bracket"})
        self.assertEqual(status, 200, b)
        self.assertEqual(self.documents(u)["open"], b["id"])
        self.assertEqual(u.call(u.id, "CreateSolidBox", **box_at(0))[1]["value"], first["value"])
        # Opening the first again gives its model back: its numbering goes on.
        self.assertEqual(self.doc(u, a, "open")[0], 200)
        self.assertEqual(u.call(u.id, "CreateSolidBox", **box_at(40))[1]["value"],
                         first["value"] + 2)
        status, renamed = self.doc(u, a, "rename", {"name": "  Housing "})
        self.assertEqual((status, renamed["name"]), (200, "Housing"))
        self.assertEqual(self.doc(u, a, "rename", {"name": ""})[1]["field"], "name")
        # A copy has the same history and model.
        status, copy = self.doc(u, a, "copy")
        self.assertEqual((status, copy["name"], copy["changes"]), (200, "Housing (copy)", 3))
        self.doc(u, copy["id"], "open")
        self.assertEqual(u.call(u.id, "CreateSolidBox", **box_at(60))[1]["value"],
                         first["value"] + 3)
        self.assertEqual(len(self.history(u, a)), 3)
        # Deleting is the owner's; a deleted document is listed apart and comes back.
        self.assertEqual(other.request("POST", "/api/channels/%d/documents/%d/delete"
                                       % (u.id, b["id"]), {})[0], 403)
        self.assertEqual(self.doc(u, b["id"], "delete")[0], 200)
        self.assertNotIn(b["id"], [d["id"] for d in self.documents(u)["documents"]])
        self.assertEqual([d["id"] for d in self.documents(u, deleted=True)["documents"]],
                         [b["id"]])
        self.assertEqual(self.doc(u, b["id"], "open")[0], 404)
        self.assertEqual(self.doc(u, b["id"], "undelete")[0], 200)
        self.assertEqual(self.doc(u, b["id"], "open")[0], 200)
        self.assertEqual(u.call(u.id, "CreateSolidBox", **box_at(20))[1]["value"],
                         first["value"] + 1)
        # The open document of a channel is deleted: the next call opens another one.
        self.assertEqual(self.doc(u, b["id"], "delete")[0], 200)
        self.assertTrue(u.call(u.id, "GetComponentsDataSize")[1]["ok"])
        self.assertNotEqual(self.documents(u)["open"], b["id"])
        for document in (999999, b["id"]):
            self.assertEqual(self.doc(u, document, "open")[0], 404)
        self.assertEqual(other.request("GET", "/api/channels/%d/documents" % u.id)[0], 403)

    def test_bringing_back_an_earlier_state_is_itself_a_change(self):
        u = self.user("Traveller")
        made = [u.call(u.id, "CreateSolidBox", **box_at(20 * i))[1] for i in range(3)]
        document = made[0]["document"]
        at_one = self.model_after(u, document, 1)
        status, back = self.doc(u, document, "bring-back", {"change": 1})
        self.assertEqual(status, 200, back)
        self.assertEqual((back["operation"], back["change"]), ("BringBack", 4))
        # The model is the one after change 1, but numbers are never handed out twice.
        after = u.call(u.id, "CreateSolidBox", **box_at(80))[1]
        self.assertEqual(after["value"], made[-1]["value"] + 1)
        self.assertEqual(u.call(u.id, "UndoRedo", firstInt=0, firstText="")[1]["ok"], True)
        self.assertEqual(entities(model_file(u, u.id)), entities(at_one))
        # Going back is undone by going forward again: nothing is lost.
        self.assertEqual(self.doc(u, document, "bring-back", {"change": 3})[0], 200)
        self.assertEqual(u.call(u.id, "CreateSolidBox", **box_at(0))[1]["value"],
                         after["value"] + 1)
        self.assertEqual([c["operation"] for c in self.history(u, document)],
                         ["CreateSolidBox"] * 3 + ["BringBack", "CreateSolidBox", "UndoRedo",
                                                   "BringBack", "CreateSolidBox"])
        for change, field in ((99, "change"), ("1", "change"), (-1, "change")):
            self.assertEqual(self.doc(u, document, "bring-back", {"change": change})[1]
                             ["field"], field)

    def model_after(self, u, document, change):
        """The model file of the document after `change`, from a copy brought back there."""
        status, copy = self.doc(u, document, "copy", {"name": "probe"})
        self.doc(u, copy["id"], "open")
        self.doc(u, copy["id"], "bring-back", {"change": change})
        data = model_file(u, u.id, "probe.kqm")
        self.doc(u, document, "open")
        self.doc(u, copy["id"], "delete")
        return data


class RestoreTest(unittest.TestCase):
    """The scripted session on one channel, its client ended in between, against the same
    session uninterrupted on another."""

    def test_a_document_that_opened_a_file_comes_back_as_it_was_when_the_file_changed(self):
        host = HostProcess()
        try:
            u = signed_in(host, "Importer")
            self.assertTrue(u.call(u.id, "CreateSolidBox", **box_at(0))[1]["ok"])
            self.assertTrue(u.call(u.id, "SaveFile", firstText="part.step")[1]["ok"])
            opened = open_file(u, u.id, "part.step")
            self.assertTrue(opened["ok"], opened)
            self.assertTrue(u.call(u.id, "CreateSolidBox", **box_at(20))[1]["ok"])
            before = model_file(u, u.id)
            # The file the document opened is written over with another model.
            self.assertTrue(u.call(u.id, "CreateSolidBox", **box_at(40))[1]["ok"])
            self.assertTrue(u.call(u.id, "SaveFile", firstText="part.step")[1]["ok"])
            self.assertTrue(u.call(u.id, "UndoRedo", firstInt=0, firstText="")[1]["ok"])
            host.restart(kill=True)
            u = signed_in(host, "Importer")
            self.assertTrue(u.call(u.id, "UndoRedo", firstInt=1, firstText="")[1]["ok"])
            self.assertTrue(u.call(u.id, "UndoRedo", firstInt=0, firstText="")[1]["ok"])
            self.assertEqual(entities(model_file(u, u.id)), entities(before))
        finally:
            left = host.stop()
        self.assertFalse(left)

    def test_saved_files_come_back_from_the_store_and_count_in_the_owners_bytes(self):
        host = HostProcess()
        try:
            u = signed_in(host, "Keeper")
            files = "/api/channels/%d/files/" % u.id
            self.assertTrue(u.call(u.id, "CreateSolidBox", **box_at(0))[1]["ok"])
            self.assertTrue(u.call(u.id, "SaveFile", firstText="part.step")[1]["ok"])
            status, saved = u.request("GET", files + "part.step")
            self.assertEqual(status, 200)
            # The host dies and its data folder is lost; the store is all that is left.
            # The owner's limit now leaves room for less than a second such file.
            host.kill()
            host._end()
            shutil.rmtree(os.path.join(host.data, "channels"))
            host.extra_args += ["--limit", "stored_bytes=%d" % (2 * len(saved))]
            host._start()
            u = signed_in(host, "Keeper")
            self.assertEqual(u.request("GET", files + "part.step"), (200, saved))
            opened = open_file(u, u.id, "part.step")
            self.assertTrue(opened["ok"], opened)
            # A second file would not fit, and is not kept; a new version of the same name
            # takes the place of the old one.
            status, refused = u.call(u.id, "SaveFile", firstText="copy.step")
            self.assertEqual(status, 413, refused)
            self.assertIn("copy.step", refused["error"])
            self.assertEqual(u.request("GET", files + "copy.step")[0], 404)
            self.assertTrue(u.call(u.id, "SaveFile", firstText="part.step")[1]["ok"])
            self.assertTrue(any("copy.step" in line and "not kept" in line
                                for line in host.output))
        finally:
            left = host.stop()
        self.assertFalse(left)

    def test_the_model_comes_back_after_a_stop_and_after_the_host_ends(self):
        host = HostProcess(["--snapshot-every", "7"])
        try:
            reference = signed_in(host, "Reference")
            expected = run_steps(self, reference)
            expected_model = model_file(reference, reference.id)
            u = signed_in(host, "Restored")
            answers = []
            for i, (name, args) in enumerate(steps()):
                if i == 17:
                    status, stopped = u.request("POST", "/api/channels/%d/stop" % u.id, {})
                    self.assertTrue(stopped["ok"])
                if i in (12, 31, 44):
                    # Killed twice; then a normal stop, which snapshots the open document.
                    host.restart(kill=i != 44)
                    u = signed_in(host, "Restored")
                    if i == 44:
                        self.assertEqual(newest_snapshot(host, answers[0]["document"]), i)
                status, entry = u.call(u.id, name, **args(answers))
                self.assertEqual(status, 200, entry)
                self.assertEqual(answer_of(entry), expected[i], "step %d" % i)
                answers.append(entry)
            self.assertEqual(model_file(u, u.id), expected_model)
        finally:
            left = host.stop()
        self.assertFalse(left)


class DeepFolderTest(unittest.TestCase):
    """A host whose folders lie deep: its data folder at any depth, its window directory up
    to the longest under which its kernel clients' socket names fit."""

    SITE = "deep"

    def window_directory(self, parent, length):
        """A folder in `parent` whose path, with the site's "/kqwindows/n-deep", takes
        exactly `length` bytes."""
        room = length - len(NAMESPACE_FOLDER + self.SITE) - len(parent) - 1
        if room < 1:
            self.skipTest("the temporary folder's path is too long")
        path = os.path.join(parent, "w" * room)
        os.mkdir(path, 0o700)
        return path

    def test_a_deep_host_restores_its_document_and_one_whose_windows_cannot_fit_refuses(self):
        build = os.path.join(REPO, "build")
        os.makedirs(build, exist_ok=True)
        deep = tempfile.mkdtemp(prefix="deep-", dir=build)
        windows = tempfile.mkdtemp(prefix="kqweb-w-")
        try:
            folder = os.path.join(deep, *["folder-of-forty-characters-in-its-name-" + str(i)
                                          for i in range(5)])
            os.makedirs(folder)
            longest = LONGEST_ENDPOINT_DIRECTORY
            host = HostProcess(["--site", self.SITE], folder=folder,
                               windows=self.window_directory(windows, longest))
            try:
                self.assertGreater(len(host.data), 200)
                u = signed_in(host, "Deep")
                self.assertTrue(u.call(u.id, "CreateSolidBox", **box_at(0))[1]["ok"])
                self.assertTrue(u.call(u.id, "SaveFile", firstText="part.kqm")[1]["ok"])
                opened = open_file(u, u.id, "part.kqm")
                self.assertTrue(opened["ok"], opened)
                before = model_file(u, u.id)
                host.restart(kill=True)
                u = signed_in(host, "Deep")
                self.assertEqual(model_file(u, u.id), before)
            finally:
                left = host.stop()
            self.assertFalse(left)

            # One byte more, and no kernel client could be reached: the host says so and
            # does not start.
            done = subprocess.run(
                [sys.executable, "-m", "kqwebhost", "--port", "0", "--identity", "dev",
                 "--site", self.SITE, "--data", os.path.join(folder, "refused")],
                cwd=WEB, capture_output=True, text=True, timeout=120,
                env=dict(os.environ, PYTHONPATH=WEB,
                         XDG_RUNTIME_DIR=self.window_directory(windows, longest + 1)))
            self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
            self.assertIn("the kernel clients' window directory", done.stderr)
            self.assertIn("more than the %d its socket names leave room for" % longest,
                          done.stderr)
        finally:
            shutil.rmtree(deep, ignore_errors=True)
            shutil.rmtree(windows, ignore_errors=True)


def newest_snapshot(host, document):
    with sqlite3.connect(os.path.join(host.data, "kqweb.sqlite3")) as db:
        return db.execute("SELECT MAX(seq) FROM snapshots WHERE document = ?",
                          (document,)).fetchone()[0]


def entities(model):
    """The entity lines of a model file's model (without its numbering and history)."""
    lines = []
    for line in model.split(b"\n"):
        if line.startswith((b"SECTION", b"END")):
            break
        if line.startswith(b"E "):
            lines.append(line)
    return lines


def run_steps(test, u):
    answers = []
    for name, args in steps():
        status, entry = u.call(u.id, name, **args(answers))
        test.assertEqual(status, 200, entry)
        test.assertTrue(entry["ok"], entry)
        answers.append(entry)
    return [answer_of(a) for a in answers]


if __name__ == "__main__":
    unittest.main()
