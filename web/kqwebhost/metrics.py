"""The host's Prometheus metrics, in a registry of its own, served (with --metrics-port) on
a port of their own bound to 127.0.0.1 only.

Series: `kqweb_host_info{host}`, `kqweb_call_seconds{operation}` (a histogram: its _count
is the calls made), `kqweb_channels_served`, `kqweb_leases_taken_total`,
`kqweb_leases_refused_total`, `kqweb_leases_released_total`, `kqweb_leases_lost_total`,
`kqweb_handovers_total`, `kqweb_handover_seconds`, `kqweb_restore_seconds` (its _count is
the restores made) and `kqweb_store_errors_total`.
"""
import threading
from wsgiref.simple_server import make_server

from prometheus_client import CollectorRegistry, Counter, Gauge, Histogram, make_wsgi_app
from prometheus_client.exposition import ThreadingWSGIServer, _SilentHandler

CALL_BUCKETS = (.005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10, 30, 60)
MOVE_BUCKETS = (.05, .1, .25, .5, 1, 2, 5, 10, 30, 60)


class Metrics:
    def __init__(self, host_id):
        self.registry = r = CollectorRegistry(auto_describe=True)
        Gauge("kqweb_host_info", "The host's id (always 1)", ["host"],
              registry=r).labels(host=host_id).set(1)
        self.calls = Histogram("kqweb_call_seconds", "Library calls and their time in the host",
                               ["operation"], buckets=CALL_BUCKETS, registry=r)
        self.channels = Gauge("kqweb_channels_served", "Channels this host serves now",
                              registry=r)
        self.taken = Counter("kqweb_leases_taken", "Channel leases taken", registry=r)
        self.refused = Counter("kqweb_leases_refused",
                               "Channel leases refused: another host held them", registry=r)
        self.released = Counter("kqweb_leases_released", "Channel leases given back",
                                registry=r)
        self.lost = Counter("kqweb_leases_lost",
                            "Channel leases lost with the lease connection", registry=r)
        self.handovers = Counter("kqweb_handovers", "Channels handed over to another host",
                                 registry=r)
        self.handover_time = Histogram("kqweb_handover_seconds",
                                       "Time a channel handed over paused", registry=r,
                                       buckets=MOVE_BUCKETS)
        self.restores = Histogram("kqweb_restore_seconds",
                                  "Documents restored into a kernel client, and their time",
                                  registry=r, buckets=MOVE_BUCKETS)
        self.store_errors = Counter("kqweb_store_errors",
                                    "Requests the store failed (answered 503)", registry=r)
        self._server = None

    def serve(self, port):
        """Serves the metrics on 127.0.0.1:`port` (0: any free port) in a thread; answers
        the port."""
        self._server = make_server("127.0.0.1", port, make_wsgi_app(self.registry),
                                   ThreadingWSGIServer, handler_class=_SilentHandler)
        threading.Thread(target=self._server.serve_forever, name="kqweb-metrics",
                         daemon=True).start()
        return self._server.server_port

    def close(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
