"""The time of a user's extruded sketch (four calls) while the channel is watched: with a
view written after every call, and with the view left to the action's last call.

    KQWEB_LIBRARY=build/release/bin/libKQWebKernelServer.so \\
        build/venv/bin/python web/bench/action_view.py [--samples 20] [--bodies 12]

Starts the real host (development sign-in, loopback), keeps an event stream open on the
user's channel (the host writes views only while someone watches), makes `--bodies`
spheres so that a view has something to mesh, then times the action
BeginSketch2dOnRefPlane, CreateRectangle2dBy2Points, EndSketch, Extrude, the two ways in
turn in the same run; an undo after each (not timed) keeps the model the same. Reports the
median and the ratio. Not part of the test command.
"""
import argparse
import os
import socket
import statistics
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests"))
from hostprocess import HostProcess, User  # noqa: E402


def watch(url, user, channel):
    """An event stream on the channel, read and dropped on a thread of its own."""
    parts = urllib.parse.urlsplit(url)
    s = socket.create_connection((parts.hostname, parts.port), timeout=600)
    cookie = "; ".join("%s=%s" % (k.name, k.value) for k in user.jar)
    s.sendall(("GET /api/channels/%d/events HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n"
               "Accept: text/event-stream\r\n\r\n" % (channel, parts.netloc, cookie)).encode())

    def drain():
        try:
            while s.recv(65536):
                pass
        except OSError:
            pass
    threading.Thread(target=drain, daemon=True).start()
    return s


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=20)
    parser.add_argument("--bodies", type=int, default=12)
    args = parser.parse_args()
    host = HostProcess()
    stream = None
    try:
        u = User(host.url)
        assert u.sign_in("Sketcher")[0] == 200
        c = u.id
        stream = watch(host.url, u, c)
        assert u.request("POST", "/api/channels/%d/start" % c, {})[1]["ok"]
        for i in range(args.bodies):
            assert u.call(c, "CreateSolidSphere", point=[30.0 * i, 60, 0], value=10)[1]["ok"]

        def call(operation, later, **arguments):
            body = {"args": arguments, "view": False} if later else {"args": arguments}
            status, answer = u.request("POST", "/api/channels/%d/calls/%s" % (c, operation),
                                       body)
            assert status == 200 and answer["ok"], answer
            return answer

        def action(later):
            started = time.perf_counter()
            sketch = call("BeginSketch2dOnRefPlane", later, plane="XY")["outputs"]["sketch"]
            call("CreateRectangle2dBy2Points", later, sketch=sketch, firstPoint=[0, 0, 0],
                 secondPoint=[20, 10, 0])
            call("EndSketch", later, sketch=sketch, text="")
            call("Extrude", False, firstText=str(sketch), texts=[], point=[0, 0, 8],
                 lastText="")
            ms = (time.perf_counter() - started) * 1000
            call("UndoRedo", False, firstInt=0, firstText="")
            return ms

        times = {False: [], True: []}
        action(False)  # warm-up
        for _ in range(args.samples):
            for later in (False, True):
                times[later].append(action(later))
        every, once = statistics.median(times[False]), statistics.median(times[True])
        print("nproc %d, %d spheres in the model, %d samples each" %
              (os.cpu_count(), args.bodies, args.samples))
        print("extruded sketch, a view after every call: median %.1f ms" % every)
        print("extruded sketch, one view for the action:  median %.1f ms" % once)
        print("ratio: %.2f" % (once / every))
    finally:
        if stream is not None:
            stream.close()
        host.stop()


if __name__ == "__main__":
    main()
