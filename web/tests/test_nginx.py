"""nginx with the shipped configuration in front of the real host: TLS, slow clients that
do not delay a normal user, bodies refused before Python, the trusted-proxy header set by
nginx alone."""
import http.client
import json
import time
import unittest
import urllib.request

from hostprocess import HostProcess, User
from nginxfront import NginxFront, percentile

SLOW_CLIENTS = 200
SAMPLES = 40


class NginxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The users are named by a sign-on proxy: this machine's nginx.
        cls.host = HostProcess(["--identity", "proxy", "--proxy", "127.0.0.1",
                                "--secure-cookie"])
        try:
            cls.front = NginxFront(cls.host.url)
        except BaseException:
            cls.host.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.front.stop()
        assert not cls.host.stop()

    def fetch(self, method, path, body=None, headers=None):
        """(status, JSON answer, headers) through nginx over TLS."""
        conn = http.client.HTTPSConnection("127.0.0.1", self.front.port,
                                           context=self.front.tls, timeout=60)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, json.loads(response.read() or b"null"), response.headers
        finally:
            conn.close()

    def test_slow_clients_do_not_delay_a_normal_user(self):
        # The sign-on proxy's user signs in on the host itself; the cookie then works
        # through nginx.
        u = User(self.host.url)
        status, answer = u.request("POST", "/api/session", {}, headers={"X-Remote-User": "Nora"})
        self.assertEqual(status, 200, answer)
        cookie = {"Cookie": "kqweb_session=" + u.cookie().value}

        def timed():
            started = time.monotonic()
            status, _, _ = self.fetch("GET", "/api/session", headers=cookie)
            self.assertEqual(status, 200)
            return (time.monotonic() - started) * 1000

        baseline = [timed() for _ in range(SAMPLES)]
        slow = [self.front.slow_client() for _ in range(SLOW_CLIENTS)]
        try:
            loaded = [timed() for _ in range(SAMPLES)]
        finally:
            for s in slow:
                s.close()
        base99, loaded99 = percentile(baseline, 0.99), percentile(loaded, 0.99)
        print("\nnginx: %d slow clients: a normal request p99 %.1f ms (alone %.1f ms)"
              % (SLOW_CLIENTS, loaded99, base99))
        # A generous bound for a loaded shared machine; web/bench/slow_clients.py holds the
        # real target.
        self.assertLess(loaded99 - base99, 1000)
        self.assertEqual(self.fetch("GET", "/api/session", headers=cookie)[0], 200)

    def test_bodies_headers_and_the_trusted_header(self):
        # A client's own X-Remote-User never reaches the host: nginx sets it.
        status, answer, _ = self.fetch("POST", "/api/session", body=b"{}",
                                       headers={"Content-Type": "application/json",
                                                "X-Remote-User": "Mallory"})
        self.assertEqual(status, 401, answer)
        # Oversized bodies stop at nginx, in JSON.
        status, answer, _ = self.fetch("POST", "/api/session", body=b"x" * 100000,
                                       headers={"Content-Type": "application/json"})
        self.assertEqual((status, answer["error"]), (413, "request body too large"))
        # The host's own answers come through with its headers.
        status, answer, headers = self.fetch("GET", "/api/session")
        self.assertEqual(status, 401)
        self.assertEqual(headers["X-Frame-Options"], "DENY")
        # Plain HTTP is not served.
        with self.assertRaises(Exception):
            urllib.request.urlopen("http://127.0.0.1:%d/" % self.front.port, timeout=10)


if __name__ == "__main__":
    unittest.main()
