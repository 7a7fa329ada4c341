"""The web host's API against the real host process, library and kernel client."""
import json
import os
import shutil
import socket
import sys
import tempfile
import unittest
import urllib.parse

from hostprocess import WEB, HostTestCase, User

sys.path.insert(0, WEB)
from kqwebhost.kernel import REFUSAL_FILE, Kernel  # noqa: E402

BOX = {"point": [0, 0, 0], "secondPoint": [10, 0, 0], "thirdPoint": [0, 20, 0],
       "fourthPoint": [0, 0, 30]}


class EventStream:
    """A raw connection to the event stream and what has been read of it."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def sendall(self, data):
        self.sock.sendall(data)

    def recv(self, n):
        return self.sock.recv(n)

    def close(self):
        self.sock.close()


class ApiTest(HostTestCase):
    def test_sign_in_gives_a_signed_strict_session_and_a_stable_id(self):
        u = User(self.host.url)
        self.assertEqual(u.request("GET", "/api/session")[0], 401)
        for body, field in [({"name": ""}, "name"), ({"name": "a/b"}, "name"),
                            ({"name": 5}, "name"), ({}, "name")]:
            status, answer = u.request("POST", "/api/session", body)
            self.assertEqual((status, answer["field"]), (400, field), body)
        status, answer = u.sign_in("Grace")
        self.assertEqual(status, 200)
        cookie = next(iter(u.jar))
        self.assertTrue(cookie.has_nonstandard_attr("HttpOnly"))
        self.assertEqual(cookie.get_nonstandard_attr("SameSite"), "strict")
        again = self.user("grace")  # the same user, another session
        self.assertEqual(again.id, u.id)
        self.assertNotEqual(again.csrf, u.csrf)
        self.assertNotEqual(self.user("Linus").id, u.id)
        # A forged cookie is no session.
        forged = User(self.host.url)
        value = cookie.value.split(".")
        forged.opener.addheaders = [("Cookie", "kqweb_session=%s.%s" % (value[0], "x" * 43))]
        self.assertEqual(forged.request("GET", "/api/session")[0], 401)

    def test_state_changing_requests_need_the_token_a_json_body_and_our_origin(self):
        u = self.user("Csrf")
        own = "/api/channels/%d/start" % u.id
        cases = [
            ({"csrf": False}, 403),
            ({"headers": {"X-CSRF-Token": "wrong"}, "csrf": False}, 403),
            ({"headers": {"Origin": "http://evil.example"}}, 403),
            ({"headers": {"Content-Type": "text/plain"}}, 415),
            ({"raw": b"{" + b" " * 70000 + b"}"}, 413),
            ({"headers": {"Host": "evil.example"}}, 400),
        ]
        for options, status in cases:
            with self.subTest(options=str(options)[:80]):
                got, answer = u.request("POST", own, {}, **options)
                self.assertEqual(got, status, answer)
        calls = u.request("GET", "/api/channels/%d/calls" % u.id)[1]["calls"]
        self.assertEqual(calls, [], "a refused request reached the library")

    def test_channels_invitations_and_forbidden_channels(self):
        ada, bob, eve = self.user("Ada"), self.user("Bob"), self.user("Eve")
        self.assertEqual(ada.request("POST", "/api/channels/%d/start" % ada.id, {})[0], 200)
        first = ada.call(ada.id, "CreateSolidBox", **BOX)[1]["value"]
        # Nobody reaches a channel they were not invited to.
        for u in (bob, eve):
            self.assertEqual(u.request("POST", "/api/channels/%d/start" % ada.id, {})[0], 403)
            self.assertEqual(u.call(ada.id, "CreateSolidBox", **BOX)[0], 403)
            self.assertEqual(u.request("GET", "/api/channels/%d/calls" % ada.id)[0], 403)
            self.assertEqual(u.request("GET", "/api/channels/%d/view" % ada.id)[0], 403)
        # Only the owner invites; a name nobody holds answers as one that somebody does.
        self.assertEqual(bob.request("POST", "/api/channels/%d/invitations" % ada.id,
                                     {"name": "Bob"})[0], 403)
        nobody = ada.request("POST", "/api/channels/%d/invitations" % ada.id, {"name": "Nobody"})
        status, answer = ada.request("POST", "/api/channels/%d/invitations" % ada.id,
                                     {"name": "bob"})
        self.assertEqual((status, nobody[0]), (200, 200))
        self.assertEqual(sorted(answer), sorted(nobody[1]))
        self.assertIn(ada.id, [c["channel"] for c in bob.request("GET", "/api/session")[1]
                               ["channels"]])
        # Bob works on Ada's model; leaving does not close it; Eve is still refused.
        self.assertEqual(bob.request("POST", "/api/channels/%d/start" % ada.id, {})[0], 200)
        self.assertEqual(bob.call(ada.id, "CreateSolidBox", **BOX)[1]["value"], first + 1)
        self.assertTrue(bob.request("POST", "/api/channels/%d/stop" % ada.id, {})[1]["ok"])
        self.assertEqual(ada.call(ada.id, "CreateSolidBox", **BOX)[1]["value"], first + 2)
        self.assertEqual(eve.call(ada.id, "CreateSolidBox", **BOX)[0], 403)
        log = ada.request("GET", "/api/channels/%d/calls" % ada.id)[1]["calls"]
        self.assertEqual([(c["user"], c["operation"]) for c in log][-3:],
                         [("Bob", "CreateSolidBox"), ("Bob", "StopModeler"),
                          ("Ada", "CreateSolidBox")])

    def test_bad_arguments_are_refused_naming_the_field_before_any_call(self):
        u = self.user("Checker")
        before = len(u.request("GET", "/api/channels/%d/calls" % u.id)[1]["calls"])
        cases = [
            ("CreateSolidBox", {k: v for k, v in BOX.items() if k != "fourthPoint"}, 400,
             "fourthPoint"),
            ("CreateSolidBox", dict(BOX, extra=1), 400, "extra"),
            ("CreateSolidBox", dict(BOX, point=[0, 0]), 400, "point"),
            ("CreateSolidBox", dict(BOX, point="0,0,0"), 400, "point"),
            ("CreateSolidBox", dict(BOX, point=[0, 0, None]), 400, "point[2]"),
            ("CreateSolidSphere", {"point": [0, 0, 0], "value": "5"}, 400, "value"),
            ("BlendEdges", {"firstText": "1", "texts": "0", "value": 1.0, "lastText": ""}, 400,
             "texts"),
            ("UndoRedo", {"firstInt": 1.5, "firstText": ""}, 400, "firstInt"),
            ("UndoRedo", {"firstInt": 2 ** 40, "firstText": ""}, 400, "firstInt"),
            ("SaveFile", {"firstText": "../../etc/passwd.step"}, 400, "firstText"),
            ("SaveFile", {"firstText": "model.txt"}, 400, "firstText"),
            ("NoSuchOperation", {}, 404, "operation"),
            ("StopModeler", {"third": 0}, 400, "operation"),
        ]
        for name, args, status, field in cases:
            with self.subTest(name=name, args=args):
                got, answer = u.call(u.id, name, **args)
                self.assertEqual((got, answer.get("field")), (status, field), answer)
        # A wrong type is named in JSON's words, not Python's.
        for name, args, reason in [
                ("CreateSolidBox", dict(BOX, point=[0, 0, None]),
                 "expected a number, got null (no value)"),
                ("CreateSolidSphere", {"point": [0, 0, 0], "value": "5"},
                 "expected a number, got a text"),
                ("UndoRedo", {"firstInt": 1.5, "firstText": ""},
                 "expected a whole number, got a number"),
                ("Update3DViewData", {"firstText": ["a"]}, "expected a text or null, got a list")]:
            with self.subTest(reason=reason):
                self.assertEqual(u.call(u.id, name, **args)[1]["error"], reason)
        got, answer = u.request("POST", "/api/channels/%d/calls/CreateSolidBox" % u.id,
                                {"args": [1, 2]})
        self.assertEqual((got, answer["field"]), (400, "args"))
        after = len(u.request("GET", "/api/channels/%d/calls" % u.id)[1]["calls"])
        self.assertEqual(after, before, "a refused call reached the library")

    def test_modeling_sequence_with_live_events(self):
        u = self.user("Modeler")
        c = u.id
        operations = u.request("GET", "/api/operations")[1]["operations"]
        self.assertEqual(len(operations), 84)
        box = next(o for o in operations if o["name"] == "CreateSolidBox")
        self.assertEqual(box["arguments"], ["point", "secondPoint", "thirdPoint", "fourthPoint"])
        # A watcher of the channel sees every call as it happens.
        watcher = self.open_events(u, c)
        self.assertTrue(u.request("POST", "/api/channels/%d/start" % c, {})[1]["ok"])
        body = u.call(c, "CreateSolidBox", **BOX)[1]
        self.assertTrue(body["ok"])
        self.assertNotIn("reason", body)
        self.assertGreater(body["ms"], 0)
        sketch = u.call(c, "BeginSketch2dOnRefPlane", plane="XY")[1]["outputs"]["sketch"]
        self.assertTrue(u.call(c, "CreateCircle2dByCenterPoint", sketch=sketch,
                               center=[40, 0, 0], value=5)[1]["ok"])
        self.assertTrue(u.call(c, "EndSketch", sketch=sketch, text="")[1]["ok"])
        self.assertTrue(u.call(c, "Extrude", firstText=str(sketch), texts=[],
                               point=[0, 0, 12], lastText="peg")[1]["ok"])
        self.assertTrue(u.call(c, "BlendEdges", firstText=str(body["value"]), texts=["0", "1"],
                               value=2.0, lastText="round")[1]["ok"])
        failed = u.call(c, "BlendEdges", firstText=str(body["value"]), texts=["99"],
                        value=2.0, lastText="")
        self.assertEqual((failed[0], failed[1]["ok"]), (200, False))
        # A refusal carries the kernel client's reason; the next call's answer has none.
        self.assertIn("99", failed[1]["reason"])
        flat = u.call(c, "CreateSolidBox", point=[0, 0, 0], secondPoint=[0, 0, 0],
                      thirdPoint=[0, 20, 0], fourthPoint=[0, 0, 30])[1]
        self.assertEqual((flat["ok"], flat["reason"]),
                         (False, "a box whose three edges span no volume is refused."))
        listed = u.request("GET", "/api/channels/%d/calls" % c)[1]["calls"][-1]
        self.assertEqual(listed["reason"], flat["reason"])
        undo = u.call(c, "UndoRedo", firstInt=0, firstText="")[1]
        self.assertEqual(undo["outputs"]["twoValues"][1], 1)
        self.assertEqual(u.call(c, "UndoRedo", firstInt=1, firstText="")[1]["outputs"]
                         ["twoValues"][1], 0)
        self.assertTrue(u.call(c, "SaveFile", firstText="part.step")[1]["ok"])
        status, saved = u.request("GET", "/api/channels/%d/files/part.step" % c)
        self.assertEqual(status, 200)
        self.assertGreater(len(saved), 0)
        self.assertEqual(u.request("GET", "/api/channels/%d/files/other.step" % c)[0], 404)
        # After the owner stopped, the next call starts a client that works in the
        # channel's folder again.
        self.assertTrue(u.request("POST", "/api/channels/%d/stop" % c, {})[1]["ok"])
        self.assertTrue(u.call(c, "CreateSolidBox", **BOX)[1]["ok"])
        self.assertTrue(u.call(c, "SaveFile", firstText="again.step")[1]["ok"])
        self.assertEqual(u.request("GET", "/api/channels/%d/files/again.step" % c)[0], 200)
        seen = self.read_events(watcher, "SaveFile")
        self.assertEqual([e["operation"] for e in seen],
                         ["StartModeler", "CreateSolidBox", "BeginSketch2dOnRefPlane",
                          "CreateCircle2dByCenterPoint", "EndSketch", "Extrude", "BlendEdges",
                          "BlendEdges", "CreateSolidBox", "UndoRedo", "UndoRedo", "SaveFile"])
        self.assertEqual([e["operation"] for e in self.read_events(watcher, "SaveFile")],
                         ["StopModeler", "CreateSolidBox", "SaveFile"])
        watcher.close()

    def test_one_view_for_the_calls_of_one_action(self):
        u = self.user("Sketcher")
        c = u.id
        watcher = self.open_events(u, c)
        self.assertTrue(u.request("POST", "/api/channels/%d/start" % c, {})[1]["ok"])

        def call(operation, view, **args):
            body = {"args": args} if view is None else {"args": args, "view": view}
            return u.request("POST", "/api/channels/%d/calls/%s" % (c, operation), body)[1]
        sketch = call("BeginSketch2dOnRefPlane", False, plane="XY")["outputs"]["sketch"]
        call("CreateCircle2dByCenterPoint", False, sketch=sketch, center=[0, 0, 0], value=5)
        call("EndSketch", False, sketch=sketch, text="")
        self.assertTrue(call("Extrude", None, firstText=str(sketch), texts=[],
                             point=[0, 0, 12], lastText="")["ok"])
        # A change whose view was left to later, then a refused call: that call writes it.
        call("CreateSolidSphere", False, point=[30, 0, 0], value=4)
        self.assertFalse(call("BlendEdges", True, firstText="999", texts=["0"], value=1.0,
                              lastText="")["ok"])
        self.assertEqual(self.read_events(watcher, "BlendEdges", views=True),
                         ["view", "StartModeler", "BeginSketch2dOnRefPlane",
                          "CreateCircle2dByCenterPoint", "EndSketch", "view", "Extrude",
                          "CreateSolidSphere", "view", "BlendEdges"])
        watcher.close()
        got, answer = u.request("POST", "/api/channels/%d/calls/UndoRedo" % c,
                                {"args": {"firstInt": 0, "firstText": ""}, "view": "later"})
        self.assertEqual((got, answer["field"]), (400, "view"))

    def open_events(self, u, channel):
        parts = urllib.parse.urlsplit(self.host.url)
        s = EventStream(socket.create_connection((parts.hostname, parts.port), timeout=60))
        cookie = "; ".join("%s=%s" % (k.name, k.value) for k in u.jar)
        s.sendall(("GET /api/channels/%d/events HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n"
                   "Accept: text/event-stream\r\n\r\n" % (channel, parts.netloc, cookie)).encode())
        while b"event: hello" not in s.buffer:
            s.buffer += s.recv(65536)
        return s

    @staticmethod
    def read_events(s, last, views=False):
        """The calls announced up to one of operation `last` (with `views`: their names,
        and "view" for each new view among them)."""
        events = []
        while True:
            while b"\n\n" not in s.buffer:
                chunk = s.recv(65536)
                if not chunk:
                    return events
                s.buffer += chunk
            block, s.buffer = s.buffer.split(b"\n\n", 1)
            lines = block.decode().splitlines()
            if views and "event: view" in lines:
                events.append("view")
            if "event: call" in lines:
                data = json.loads(next(x for x in lines if x.startswith("data: "))[6:])
                events.append(data["operation"] if views else data)
                if data["operation"] == last:
                    return events


class RefusalReasonTest(unittest.TestCase):
    """The host's side of the reason file, with a stand-in for the library."""

    def test_a_reason_is_only_that_of_the_call_just_made(self):
        data = tempfile.mkdtemp(prefix="kqweb-reason-")
        self.addCleanup(shutil.rmtree, data, ignore_errors=True)
        library = type("Library", (), {"function": lambda self, name: lambda *a: 1})()
        kernel = Kernel(library, None, data)
        reason_file = os.path.join(kernel.channel_dir(5), REFUSAL_FILE)

        def refuse(reason):
            if reason is not None:
                with open(reason_file, "w") as f:
                    f.write(reason + "\n")
            return 0

        self.assertEqual(kernel.call(5, refuse, "edge 9 of body 2 does not exist."), 0)
        self.assertEqual(kernel.refusal_reason(5), "edge 9 of body 2 does not exist.")
        # A refusal that wrote nothing (the call never reached the client) has no reason,
        # not the one before.
        kernel.call(5, refuse, None)
        self.assertIsNone(kernel.refusal_reason(5))
        kernel.call(5, refuse, "")
        self.assertIsNone(kernel.refusal_reason(5))


if __name__ == "__main__":
    unittest.main()
