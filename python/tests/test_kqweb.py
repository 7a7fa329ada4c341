"""Tests of the kqweb package: its table against the C header, its argument checks, and
sessions against the real library and kernel client.

The library is the one named by KQWEB_LIBRARY (the test command sets it); the end-to-end
cases are skipped without it."""
import atexit
import os
import shutil
import sys
import tempfile
import time
import unittest

# Windows (kernel client endpoints) are visible to all processes of the user: these tests
# and their clients get a directory of their own, so that tests running at the same time
# never find each other's clients.
_WINDOWS = tempfile.mkdtemp(prefix="kqwin-")
os.environ["XDG_RUNTIME_DIR"] = _WINDOWS
atexit.register(shutil.rmtree, _WINDOWS, True)

import kqweb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_DIR = os.path.dirname(HERE)
sys.path.insert(0, PYTHON_DIR)
import generate_signatures  # noqa: E402  (the generator beside the package's sources)

HAVE_LIBRARY = bool(os.environ.get("KQWEB_LIBRARY"))
# User numbers of these tests, apart from those of the other test programs.
USER, FRIEND = 7301, 7302
BOX = ((0, 0, 0), (10, 0, 0), (0, 20, 0), (0, 0, 30))


def client_running(channel):
    """Whether a kernel client process of that channel runs (Linux: its argument vector)."""
    wanted = ("title=KQWebKernelClient_%d" % channel).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    return True
        except OSError:
            pass
    return False


def wait_client_gone(channel, seconds=30):
    deadline = time.monotonic() + seconds
    while client_running(channel) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not client_running(channel)


class TableTest(unittest.TestCase):
    def test_table_is_the_header(self):
        with open(generate_signatures.HEADER, encoding="utf-8") as f:
            parsed = generate_signatures.parse(f.read())
        self.assertEqual(len(parsed), 89)
        self.assertEqual(parsed, kqweb._signatures.FUNCTIONS,
                         "kqweb/_signatures.py is stale: run generate_signatures.py")
        # The 86 operations of the operation table, and the library's three extensions,
        # which are no operation and are not called as one.
        extensions = ("GetClientLaunchCount", "SetClientFolder", "SetWindowNamespace")
        self.assertEqual(kqweb._signatures.EXTENSIONS, extensions)
        self.assertEqual([op.name for op in kqweb.operations()],
                         [f[0] for f in parsed if f[0] not in extensions])
        self.assertEqual([op.name for op in kqweb.extensions()], list(extensions))
        with self.assertRaises(KeyError):
            kqweb.operation("SetClientFolder")
        self.assertEqual(list(kqweb.SetClientFolder.__signature__.parameters),
                         ["userId", "channel", "folder"])
        self.assertEqual(list(kqweb.SetWindowNamespace.__signature__.parameters), ["name"])
        # The namespace is the whole library's, no method of one channel.
        self.assertFalse(hasattr(kqweb.Modeler(USER), "SetWindowNamespace"))
        # Every parameter has a Python form and every output room its count.
        for op in kqweb.operations():
            for p in op.parameters:
                self.assertIsNotNone(p.kind, (op.name, p.name))
        self.assertIn("caller buffer of 256 bytes", kqweb.MakeNewDocument.__doc__)
        self.assertEqual(list(kqweb.operation("Loft").signature.parameters),
                         ["userId", "channel", "texts", "entries", "secondTexts", "lastText"])


class ArgumentTest(unittest.TestCase):
    """Wrong arguments raise before the C function is reached."""

    class Never:
        def __getitem__(self, name):
            raise AssertionError("a call was sent for " + name)

    def test_wrong_arguments_name_the_field(self):
        library = kqweb.Library.__new__(kqweb.Library)
        library._functions = self.Never()
        cases = [
            # operation, arguments, error, field
            ("CreateSolidBox", (1, 0, (0, 0), *BOX[1:]), ValueError, "point"),
            ("CreateSolidBox", (1, 0, "0,0,0", *BOX[1:]), TypeError, "point"),
            ("CreateSolidBox", (1, 0, (0, 0, "x"), *BOX[1:]), TypeError, "point[2]"),
            ("CreateSolidBox", (1, 0, (0, 0, float("inf")), *BOX[1:]), ValueError, "point[2]"),
            ("CreateSolidBox", (1, 0, *BOX[:3]), TypeError, "fourthPoint"),
            ("CreateSolidSphere", (1, 0, (0, 0, 0), 1, 2), TypeError, None),
            ("StartModeler", (1, 0, 2 ** 31), ValueError, "third"),
            ("StartModeler", (1, 0, 1.5), TypeError, "third"),
            ("StartModeler", (True, 0, 0), TypeError, "userId"),
            ("SaveFile", (1, 0, b"a.kqm"), TypeError, "firstText"),
            ("SaveFile", (1, 0, "a\0b"), ValueError, "firstText"),
            ("BlendEdges", (1, 0, "2", "0", 1.0, ""), TypeError, "texts"),
            ("BlendEdges", (1, 0, "2", ["0", 1], 1.0, ""), TypeError, "texts[1]"),
            ("Extrude3", (1, 0, "1", [], "", (1, 1), (5, 0), (False, False), ["", "", ""], ""),
             ValueError, "twoTexts"),
            ("Extrude3", (1, 0, "1", [], "", (1, 1), (5, 0), (0, 0), ["", ""], ""),
             TypeError, "twoFlags[0]"),
            ("CreateConstraint3d", (1, 0, ["4", "5"], ["6"], 0, "", ""), ValueError,
             "secondTexts"),
            ("Loft", (1, 0, ["4", "5"], [(0, 0, 0)], [], ""), ValueError, "entries"),
            ("CreateBSpline2d", (1, 0, 3, [(0, 0, 0), (1, 1)], 3, False), ValueError,
             "points[1]"),
            ("GetComponentsData", (1, 0, -1), ValueError, "count"),
            ("GetSketchKeyPoints", (1, 0, "3", kqweb.MAX_ROOM + 1), ValueError, "count"),
        ]
        for name, args, error, field in cases:
            with self.subTest(name=name, args=args):
                with self.assertRaises(error) as caught:
                    library.call(name, *args)
                self.assertEqual(caught.exception.field, field, str(caught.exception))
                self.assertTrue(str(caught.exception).startswith(name + ": "))
        with self.assertRaises(TypeError):
            library.call("NoSuchOperation", 1, 0)


@unittest.skipUnless(HAVE_LIBRARY, "KQWEB_LIBRARY names no library")
class SessionTest(unittest.TestCase):
    def test_modeling_session(self):
        with kqweb.Modeler(USER) as m:
            number, name = m.MakeNewDocument(0, "Bracket \u00e9 \u65e5\u672c")
            self.assertGreater(number, 0)
            self.assertEqual(name, "Bracket \u00e9 \u65e5\u672c")
            box = m.CreateSolidBox(*BOX)
            self.assertGreater(box, number)
            self.assertTrue(m.BlendEdges(str(box), ["0", "1"], 1.5, "round"))
            self.assertFalse(m.BlendEdges(str(box), ["99"], 1.5, "no such edge"))
            ok, sketch = m.BeginSketch2dOnRefPlane("XY")
            self.assertTrue(ok)
            self.assertGreater(m.CreateRectangle2dBy2Points(sketch, (20, 0, 0), (30, 5, 0)), 0)
            ok, keys = m.GetSketchKeyPoints(str(sketch), 6)
            self.assertTrue(ok)
            self.assertEqual(keys, [20.0, 0.0, 0.0, 30.0, 0.0, 0.0])
            self.assertTrue(m.EndSketch(sketch, ""))
            self.assertTrue(m.Extrude(str(sketch), [], (0, 0, 7), "plate"))
            self.assertEqual(m.UndoRedo(0, ""), (True, (6, 1)))
            self.assertEqual(m.UndoRedo(1, ""), (True, (7, 0)))
            ok, size = m.GetComponentsDataSize()
            self.assertTrue(ok)
            self.assertEqual(m.GetComponentsData(size), (True, [0.0] * size))
        # StopModeler on the own channel closed its client: a new one starts from nothing.
        self.assertTrue(wait_client_gone(USER))
        with kqweb.Modeler(USER) as m:
            self.assertLess(m.CreateSolidBox(*BOX), box)

    def test_a_new_client_is_seen_in_the_launch_count_and_starts_in_its_folder(self):
        folder = tempfile.mkdtemp(prefix="kqweb-folder-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.assertFalse(kqweb.SetClientFolder(USER, 0, "relative/folder"))
        self.assertFalse(kqweb.SetClientFolder(USER, 0, os.path.join(folder, "missing")))
        self.assertTrue(kqweb.SetClientFolder(USER, 0, folder))
        self.addCleanup(kqweb.SetClientFolder, USER, 0, None)
        before = kqweb.GetClientLaunchCount(USER, USER)
        with kqweb.Modeler(USER) as m:
            self.assertEqual(m.GetClientLaunchCount(), before + 1)
            self.assertGreater(m.CreateSolidBox(*BOX), 0)
            self.assertTrue(m.SaveFile("kept.kqm"))
            self.assertEqual(kqweb.GetClientLaunchCount(USER, 0), before + 1)
        self.assertTrue(os.path.isfile(os.path.join(folder, "kept.kqm")))
        self.assertTrue(wait_client_gone(USER))
        with kqweb.Modeler(USER) as m:
            self.assertEqual(m.GetClientLaunchCount(), before + 2)
            self.assertGreater(m.OpenFile("kept.kqm", "", ""), 0)
        self.assertTrue(wait_client_gone(USER))

    def test_collaborator_leaving_keeps_the_owners_model(self):
        with kqweb.Modeler(USER) as owner:
            first = owner.CreateSolidBox(*BOX)
            with kqweb.Modeler(FRIEND, channel=USER) as friend:
                self.assertEqual(friend.CreateSolidBox(*BOX), first + 1)
            self.assertEqual(owner.CreateSolidBox(*BOX), first + 2)
        self.assertTrue(wait_client_gone(USER))

    def test_the_library_is_found_by_each_rule(self):
        """KQWEB_LIBRARY, a library file beside the package, the loader's search: each one
        loads the library by a path from which it finds its kernel client."""
        import subprocess
        library = os.path.abspath(os.environ["KQWEB_LIBRARY"])
        package = os.path.dirname(os.path.abspath(kqweb.__file__))
        script = ("import kqweb; m = kqweb.Modeler(%d); m.start(); "
                  "print(kqweb.load().path); print(m.CreateSolidBox(*%r)); m.stop()" % (FRIEND, BOX))
        with tempfile.TemporaryDirectory() as folder:
            beside = os.path.join(folder, "beside")
            shutil.copytree(package, os.path.join(beside, "kqweb"))
            os.symlink(library, os.path.join(beside, "kqweb", os.path.basename(library)))
            bare = os.path.join(folder, "bare")
            shutil.copytree(package, os.path.join(bare, "kqweb"))
            base = {k: v for k, v in os.environ.items()
                    if k not in ("KQWEB_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
            cases = [
                ("KQWEB_LIBRARY", dict(base, KQWEB_LIBRARY=library, PYTHONPATH=bare), library),
                ("beside the package", dict(base, PYTHONPATH=beside),
                 os.path.join(beside, "kqweb", os.path.basename(library))),
                ("the loader's search", dict(base, PYTHONPATH=bare,
                                             LD_LIBRARY_PATH=os.path.dirname(library)),
                 kqweb.LIBRARY_NAMES[-1]),
            ]
            for how, env, path in cases:
                with self.subTest(how=how):
                    run = subprocess.run([sys.executable, "-c", script], env=env, cwd=folder,
                                         capture_output=True, text=True, timeout=120)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    shown, body = run.stdout.split()
                    self.assertEqual(shown, path)
                    self.assertGreater(int(body), 0, how)
            self.assertTrue(wait_client_gone(FRIEND))

    def test_functions_and_local_calls(self):
        self.assertEqual(kqweb.TestGetDoubleNumber(), 31)
        self.assertEqual(kqweb.TestGetDoubleValues(3), (True, [1.0, 2.0, 3.0]))
        self.assertEqual(kqweb.load().KQWeb_TestGetDoubleNumber(), 31)
        self.assertTrue(os.path.isabs(kqweb.load().path))


if __name__ == "__main__":
    unittest.main()
