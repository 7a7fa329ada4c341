"""The web host as an attacker meets it: accounts, sessions, roles, limits and bad input,
against the real host process, library and kernel client. Each refusal answers with its
status and a readable JSON error, and leaves the store as it was."""
import ctypes
import http.client
import json
import os
import shutil
import socket
import tempfile
import time
import unittest
import urllib.parse

from hostprocess import HostProcess, HostTestCase, User

BOX = {"point": [0, 0, 0], "secondPoint": [10, 0, 0], "thirdPoint": [0, 20, 0],
       "fourthPoint": [0, 0, 30]}
PASSWORD = "correct horse battery"


class Stream:
    """An event stream of a user on a channel, read from a raw socket."""

    def __init__(self, user, channel):
        parts = urllib.parse.urlsplit(user.url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=30)
        cookie = user.cookie()
        self.sock.sendall(("GET /api/channels/%d/events HTTP/1.1\r\nHost: %s\r\n"
                           "Cookie: %s=%s\r\n\r\n" % (channel, parts.netloc, cookie.name,
                                                      cookie.value)).encode())
        self.text = ""
        self.status = int(self._until("\r\n").split()[1])
        if self.status != 200:
            self.sock.close()

    def _until(self, marker, seconds=30):
        deadline = time.monotonic() + seconds
        while marker not in self.text and time.monotonic() < deadline:
            data = self.sock.recv(65536)
            if not data:
                break
            self.text += data.decode("utf-8", "replace")
        return self.text

    def ends_with(self, reason_part, seconds=30):
        """Whether the stream sends `ended` naming the reason and then closes."""
        self._until("event: ended", seconds)
        self.sock.settimeout(seconds)
        while True:
            data = self.sock.recv(65536)
            if not data:
                break
            self.text += data.decode("utf-8", "replace")
        self.sock.close()
        return "event: ended" in self.text and reason_part in self.text

    def close(self):
        self.sock.close()


class SecurityTest(HostTestCase):
    HOST_ARGS = ("--identity", "accounts", "--limit", "streams=3",
                 "--limit", "sign_ups_per_address=100")

    def account(self, name):
        u = User(self.host.url)
        status, answer = u.sign_up(name, PASSWORD)
        self.assertEqual(status, 200, answer)
        return u

    def assertRefused(self, answer, status, case=None):
        self.assertEqual(answer[0], status, (case, answer))
        self.assertIsInstance(answer[1], dict, case)
        self.assertTrue(answer[1]["error"], case)

    def test_accounts_prove_who_signs_in_and_tell_no_names(self):
        self.assertTrue(self.host.first_line.startswith("web host: http://"))
        self.assertNotIn("development", self.host.first_line)
        u = User(self.host.url)
        for body, field in [({"name": "Weak", "password": "short"}, "password"),
                            ({"name": "Weak", "password": "aaaaaaaaaaaa"}, "password"),
                            ({"name": "Weak", "password": "Weak-1234567"}, "password"),
                            ({"name": "Weak"}, "password"), ({"name": "a/b"}, "name")]:
            status, answer = u.request("POST", "/api/accounts", body)
            self.assertEqual((status, answer["field"]), (400, field), body)
        self.account("Alice")
        # The name-only sign-in of the development mode is no sign-in here.
        self.assertRefused(u.request("POST", "/api/session", {"name": "Alice"}), 400)
        self.assertRefused(u.sign_up("alice", "another good one"), 400)
        wrong = u.sign_in_with("Alice", "not her password")
        unknown = u.sign_in_with("Nobody Here", "not her password")
        self.assertEqual((wrong[0], unknown[0]), (401, 401))
        self.assertEqual(wrong[1], unknown[1])
        self.assertEqual(u.sign_in_with("ALICE", PASSWORD)[0], 200)
        cookie = u.cookie()
        self.assertTrue(cookie.has_nonstandard_attr("HttpOnly"))
        self.assertEqual(cookie.get_nonstandard_attr("SameSite"), "strict")
        # Guessing is slowed per name, whether the name has an account or not.
        for name in ("Alice", "Ghost"):
            guesser = User(self.host.url)
            answers = [guesser.sign_in_with(name, "guess %d guess" % i) for i in range(7)]
            self.assertEqual([a[0] for a in answers[:5]], [401] * 5, name)
            self.assertRefused(answers[-1], 429, name)
        self.assertEqual(User(self.host.url).sign_in_with("Alice", PASSWORD)[0], 429)

    def test_sessions_end_at_once_and_forged_ones_are_none(self):
        u = self.account("Sam")
        token = u.cookie().value
        other = User(self.host.url)
        self.assertEqual(other.sign_in_with("Sam", PASSWORD)[0], 200)
        listed = u.request("GET", "/api/sessions")[1]["sessions"]
        self.assertEqual(len(listed), 2)
        self.assertEqual(sum(s["current"] for s in listed), 1)
        tampered = token[:-1] + ("A" if token[-1] != "A" else "B")
        for case, value in [("forged", "x" * 43), ("tampered", tampered), ("empty", ""),
                            ("non-ASCII", "\u00e9" * 43), ("long", "A" * 5000)]:
            with self.subTest(case=case):
                conn = http.client.HTTPConnection(urllib.parse.urlsplit(self.host.url).netloc,
                                                  timeout=30)
                conn.putrequest("GET", "/api/session")
                conn.putheader("Cookie", ("kqweb_session=" + value).encode("utf-8"))
                conn.endheaders()
                response = conn.getresponse()
                self.assertEqual(response.status, 401)
                self.assertIn("error", json.loads(response.read()))
                conn.close()
        # Sam's other session ends from his list: its stream closes, its cookie is no more.
        stream = Stream(other, u.id)
        self.assertEqual(stream.status, 200)
        other_id = next(s["id"] for s in listed if not s["current"])
        self.assertEqual(u.request("DELETE", "/api/sessions/%d" % other_id, {})[0], 200)
        self.assertTrue(stream.ends_with("ended"))
        self.assertRefused(other.request("GET", "/api/session"), 401)
        # Signing out ends the session: the old cookie is refused from then on.
        stream = Stream(u, u.id)
        self.assertEqual(u.request("DELETE", "/api/session", {})[0], 200)
        self.assertTrue(stream.ends_with("signed out"))
        replay = User(self.host.url)
        replay.opener.addheaders = [("Cookie", "kqweb_session=" + token)]
        self.assertRefused(replay.request("GET", "/api/session"), 401)
        # A password change ends every session of the user.
        a, b = User(self.host.url), User(self.host.url)
        a.sign_in_with("Sam", PASSWORD)
        b.sign_in_with("Sam", PASSWORD)
        self.assertRefused(a.request("POST", "/api/session/password",
                                     {"password": "wrong one!!", "newPassword": "x"}), 401)
        self.assertEqual(a.request("POST", "/api/session/password",
                                   {"password": PASSWORD, "newPassword": "a new good phrase"}
                                   )[0], 200)
        for s in (a, b):
            self.assertRefused(s.request("GET", "/api/session"), 401)
        self.assertEqual(User(self.host.url).sign_in_with("Sam", "a new good phrase")[0], 200)

    def test_administrator_lists_revokes_resets_and_reads_the_audit(self):
        u = self.account("Rita")
        stream = Stream(u, u.id)
        status, users = self.host.admin("users")
        self.assertEqual(status, 0)
        self.assertIn("Rita", [r["name"] for r in users])
        self.assertEqual(len(self.host.admin("sessions", "--user", "rita")[1]), 1)
        self.assertEqual(self.host.admin("revoke", "--user", "Rita")[0], 0)
        self.assertRefused(u.request("GET", "/api/session"), 401)
        self.assertTrue(stream.ends_with("ended"), "an administrator's revoke closes streams")
        self.assertNotEqual(self.host.admin("reset-password", "Rita", stdin="weak\n")[0], 0)
        self.assertEqual(self.host.admin("reset-password", "Rita",
                                         stdin="reset by the admin\n")[0], 0)
        self.assertEqual(u.sign_in_with("Rita", "reset by the admin")[0], 200)
        User(self.host.url).sign_in_with("Rita", "wrong password")
        kinds = [r["kind"] for r in self.host.admin("audit", "--user", "Rita")[1]]
        for kind in ("sign-up", "sign-in", "password-reset"):
            self.assertIn(kind, kinds)
        self.assertIn("sign-in-failed", [r["kind"] for r in self.host.admin("audit")[1]])

    def test_roles_and_uninvited_users(self):
        owner, viewer, editor, stranger = (self.account(n) for n in
                                           ("Olga", "Vera", "Ed", "Stan"))
        c = owner.id
        self.assertEqual(owner.request("POST", "/api/channels/%d/start" % c, {})[0], 200)
        self.assertEqual(owner.call(c, "CreateSolidBox", **BOX)[0], 200)
        self.assertTrue(owner.call(c, "SaveFile", firstText="part.step")[1]["ok"])
        document = owner.request("GET", "/api/channels/%d/documents" % c)[1]["open"]
        # An invitation of a name nobody holds answers as one of a user.
        answers = [owner.request("POST", "/api/channels/%d/invitations" % c,
                                 {"name": n, "role": r})
                   for n, r in (("Vera", "viewer"), ("Ed", "editor"), ("Nobody", "viewer"))]
        self.assertEqual([a[0] for a in answers], [200] * 3)
        self.assertEqual(sorted(answers[0][1]), sorted(answers[2][1]))
        listed = owner.request("GET", "/api/channels/%d/invitations" % c)[1]["invitations"]
        self.assertEqual([(i["name"], i["role"]) for i in listed],
                         [("Ed", "editor"), ("Nobody", "viewer"), ("Vera", "viewer")])
        self.assertIn({"channel": c, "owner": "Olga", "own": False, "role": "viewer"},
                      viewer.request("GET", "/api/session")[1]["channels"])
        changes = len(owner.request("GET", "/api/channels/%d/documents/%d/history"
                                    % (c, document))[1]["changes"])
        reading = [("GET", "/api/channels/%d/calls" % c, None),
                   ("GET", "/api/channels/%d/documents" % c, None),
                   ("GET", "/api/channels/%d/documents/%d/history" % (c, document), None),
                   ("GET", "/api/channels/%d/files/part.step" % c, None)]
        changing = [("POST", "/api/channels/%d/calls/CreateSolidBox" % c, {"args": BOX}),
                    ("POST", "/api/channels/%d/start" % c, {}),
                    ("POST", "/api/channels/%d/stop" % c, {}),
                    ("POST", "/api/channels/%d/documents" % c, {"name": "Mine"}),
                    ("POST", "/api/channels/%d/documents/%d/bring-back" % (c, document),
                     {"change": 0}),
                    ("POST", "/api/channels/%d/invitations" % c, {"name": "Stan"})]
        for method, path, body in reading:
            self.assertEqual(viewer.request(method, path, body)[0], 200, path)
            self.assertRefused(stranger.request(method, path, body), 403, path)
        for method, path, body in changing:
            self.assertRefused(viewer.request(method, path, body), 403, path)
            self.assertRefused(stranger.request(method, path, body), 403, path)
        self.assertEqual(Stream(stranger, c).status, 403)
        self.assertEqual(editor.call(c, "CreateSolidBox", **BOX)[0], 200)
        history = owner.request("GET", "/api/channels/%d/documents/%d/history"
                                % (c, document))[1]["changes"]
        self.assertEqual([h["user"] for h in history[changes:]], ["Ed"],
                         "a refused change reached the model")
        # A role change or a removal closes the user's streams and refuses at once.
        stream = Stream(editor, c)
        self.assertEqual(owner.request("POST", "/api/channels/%d/invitations" % c,
                                       {"name": "Ed", "role": "viewer"})[0], 200)
        self.assertTrue(stream.ends_with("viewer"))
        self.assertRefused(editor.call(c, "CreateSolidBox", **BOX), 403)
        stream = Stream(viewer, c)
        self.assertEqual(owner.request("POST", "/api/channels/%d/invitations/remove" % c,
                                       {"name": "Vera"})[0], 200)
        self.assertTrue(stream.ends_with("removed"))
        self.assertRefused(viewer.request("GET", "/api/channels/%d/calls" % c), 403)
        # The name that had no account takes its invitation on signing up.
        self.assertIn(c, [ch["channel"] for ch in
                          self.account("Nobody").request("GET", "/api/session")[1]["channels"]])

    def test_bad_input_answers_400_in_json_and_changes_nothing(self):
        u = self.account("Bart")
        c = u.id
        self.assertEqual(u.request("POST", "/api/channels/%d/start" % c, {})[0], 200)
        before = len(u.request("GET", "/api/channels/%d/calls" % c)[1]["calls"])
        path = "/api/channels/%d/calls/CreateSolidBox" % c
        cases = [
            ("nested 5000 levels", b'{"args":' + b"[" * 5000 + b"]" * 5000 + b"}", {}, 400),
            ("integer 10**400", ('{"args":{"point":[%d,0,0]}}' % 10 ** 400).encode(), {}, 400),
            ("not JSON", b"{", {}, 400),
            ("oversized", b'{"a":"' + b"x" * 70000 + b'"}', {}, 413),
            ("no token", json.dumps({"args": BOX}).encode(), {"X-CSRF-Token": ""}, 403),
            ("wrong Origin", json.dumps({"args": BOX}).encode(),
             {"Origin": "http://evil.example"}, 403),
            ("wrong Host", json.dumps({"args": BOX}).encode(), {"Host": "evil.example"}, 400),
        ]
        for case, raw, headers, status in cases:
            with self.subTest(case=case):
                got = u.request("POST", path, raw=raw, headers=headers)
                if case == "wrong Host":  # refused before the routes, in plain text
                    self.assertEqual(got[0], status)
                else:
                    self.assertRefused(got, status, case)
        for name in ("../part.step", "a/b.step", ".hidden.step", "part.exe", "%2e%2e"):
            with self.subTest(name=name):
                got = u.request("GET", "/api/channels/%d/files/%s"
                                % (c, urllib.parse.quote(name, safe="")))
                self.assertIn(got[0], (400, 404), name)
                got = u.call(c, "SaveFile", firstText=name)
                self.assertRefused(got, 400, name)
        self.assertEqual(len(u.request("GET", "/api/channels/%d/calls" % c)[1]["calls"]),
                         before, "a refused request reached the library")
        self.assertIn("refused", [r["kind"] for r in self.host.admin("audit")[1]])

    def test_limits_per_user_answer_429_or_413_with_retry_after(self):
        u, other = self.account("Lim"), self.account("Otto")
        c = u.id
        for limit, value in [("calls_per_second", "2"), ("documents", "1"),
                             ("channels", "1")]:
            self.assertEqual(self.host.admin("set-quota", "Lim", limit, value)[0], 0)
        # Event streams per user, over all channels.
        streams = [Stream(u, c) for _ in range(3)]
        self.assertEqual([s.status for s in streams], [200] * 3)
        self.assertEqual(Stream(u, c).status, 429)
        self.assertEqual(Stream(other, other.id).status, 200, "one user's streams count alone")
        for s in streams:
            s.close()
        self.assertEqual(u.request("POST", "/api/channels/%d/start" % c, {})[0], 200)
        answers = [u.call(c, "GetComponentsDataSize") for _ in range(4)]
        self.assertIn(429, [a[0] for a in answers])
        self.assertIn("a second", next(a for a in answers if a[0] == 429)[1]["error"])
        self.assertEqual(other.call(other.id, "GetComponentsDataSize")[0], 200)
        time.sleep(1.5)
        self.assertRefused(u.request("POST", "/api/channels/%d/documents" % c, {"name": "Two"}),
                           429)
        self.assertEqual(len(u.request("GET", "/api/channels/%d/documents" % c)[1]["documents"]),
                         1)
        # Starting a second channel at once is over the user's limit of channels.
        third = self.account("Pia")
        third.request("POST", "/api/channels/%d/invitations" % third.id, {"name": "Lim"})
        time.sleep(1.0)
        self.assertRefused(u.call(third.id, "GetComponentsDataSize"), 429)
        self.assertEqual(u.call(c, "CreateSolidBox", **BOX)[0], 200)
        self.assertEqual(self.host.admin("set-quota", "Lim", "stored_bytes", "1")[0], 0)
        time.sleep(11)  # the host reads a user's quotas again after 10 s
        self.assertRefused(u.call(c, "CreateSolidBox", **BOX), 413)
        self.assertEqual(u.call(c, "GetComponentsDataSize")[0], 200, "reading is no change")


class SitesTest(unittest.TestCase):
    def test_two_hosts_on_one_machine_never_share_a_kernel_client(self):
        library = ctypes.CDLL(os.environ.get("KQWEB_LIBRARY", "libKQWebKernelServer.so"))
        if not hasattr(library, "KQWeb_SetWindowNamespace"):
            self.skipTest("the library has no window namespaces")
        windows = tempfile.mkdtemp(prefix="kqweb-windows-")
        hosts = []
        try:
            # Both number their first user 1000, so both users work on channel 1000.
            hosts = [HostProcess(windows=windows) for _ in range(2)]
            users = [User(h.url) for h in hosts]
            for u, name in zip(users, ("Ann", "Ben")):
                self.assertEqual(u.sign_in(name)[0], 200)
                self.assertEqual(u.id, 1000)
                self.assertEqual(u.request("POST", "/api/channels/1000/start", {})[0], 200)
            first = [u.call(1000, "CreateSolidBox", **BOX)[1]["value"] for u in users]
            self.assertEqual(first[0], first[1], "the second host's user got a number of "
                             "the first host's model")
            self.assertEqual([len(h.clients()) for h in hosts], [1, 1],
                             "each host has a client of its own")
        finally:
            for h in hosts:
                self.assertEqual(h.stop(), [])
            shutil.rmtree(windows, ignore_errors=True)


class OtherProvidersTest(unittest.TestCase):
    def test_development_mode_is_announced_and_sessions_expire(self):
        host = HostProcess(["--identity", "dev", "--session-lifetime", "2"])
        try:
            self.assertIn("development mode", host.first_line)
            u = User(host.url)
            self.assertEqual(u.sign_in("Dev")[0], 200)
            self.assertEqual(u.request("GET", "/api/session")[0], 200)
            time.sleep(3)
            self.assertEqual(u.request("GET", "/api/session")[0], 401)
        finally:
            self.assertEqual(host.stop(), [])

    def test_new_accounts_from_one_address_are_slowed(self):
        host = HostProcess(["--identity", "accounts", "--limit", "sign_ups_per_address=2"])
        try:
            answers = [User(host.url).sign_up("Many %d" % i, PASSWORD) for i in range(3)]
            self.assertEqual([a[0] for a in answers], [200, 200, 429])
            self.assertIn("new accounts", answers[2][1]["error"])
        finally:
            self.assertEqual(host.stop(), [])

    def test_proxy_header_counts_only_from_the_proxy(self):
        host = HostProcess(["--identity", "proxy", "--proxy", "127.0.0.2",
                            "--proxy-header", "X-Remote-User"])
        try:
            netloc = urllib.parse.urlsplit(host.url)
            answers = []
            for source in ("127.0.0.1", "127.0.0.2"):
                conn = http.client.HTTPConnection(netloc.hostname, netloc.port, timeout=30,
                                                  source_address=(source, 0))
                conn.request("POST", "/api/session", body="{}",
                             headers={"Content-Type": "application/json",
                                      "X-Remote-User": "Paula", "Host": netloc.netloc})
                response = conn.getresponse()
                answers.append((response.status, json.loads(response.read())))
                conn.close()
            self.assertEqual(answers[0][0], 403, answers[0])
            self.assertEqual((answers[1][0], answers[1][1].get("name")), (200, "Paula"))
            self.assertEqual(User(host.url).sign_up("Paula", PASSWORD)[0], 404)
        finally:
            self.assertEqual(host.stop(), [])


if __name__ == "__main__":
    unittest.main()
