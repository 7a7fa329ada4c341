"""Calls into the library, in each channel's turn, with every change recorded before its
answer.

A call runs in a worker thread: it restores the channel's open document when the client is
new, makes the library call (again after a restore when the client turned out new), and
stores the call — as the document's next change when the kernel accepted it and it changes
the model — in one commit before the answer goes out. When the store cannot take it the
answer is 503, and the client, which holds a change the store does not, is restored from
the store before the channel's next call: no answer says a change was accepted that the
store did not keep.
"""
import asyncio
import concurrent.futures
import logging
import math
import re
import time

import kqweb

from .channels import Busy
from .errors import HttpError
from .fairness import FairShare
from .handover import Moving
from .kernel import ATTEMPTS, BRING_BACK, RestoreFailed, changes_model
from .leases import LeaseUnavailable
from .store import StoreError

log = logging.getLogger("kqwebhost")

# File names a user may give: one plain name in the channel's own folder.
FILE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_\-]{0,63}\.(step|stp|brep|kqm)")
FILE_ARGUMENTS = {"OpenFile": "firstText", "SaveFile": "firstText",
                  "SaveFileWithModel": "firstText"}
REQUEST_KEY = re.compile(r"[A-Za-z0-9_\-]{1,100}")


def plain(value):
    """A result value as JSON can carry it (tuples as lists, non-finite numbers as null)."""
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


# The JSON names of the Python types an argument can arrive as, and the types expected.
_JSON_KINDS = {"NoneType": "null (no value)", "str": "a text", "list": "a list",
               "dict": "an object", "bool": "true or false", "int": "a whole number",
               "float": "a number"}
_EXPECTED = {"a bool": "true or false", "an int": "a whole number",
             "a str or None": "a text or null"}


def plain_reason(reason):
    """An argument error of the Python package in the words of JSON: 'expected a number,
    got null (no value)', not 'got NoneType'."""
    match = re.fullmatch(r"expected (.+), got (\w+)", reason)
    if not match:
        return reason
    expected, got = match.groups()
    return "expected %s, got %s" % (_EXPECTED.get(expected, expected),
                                    _JSON_KINDS.get(got, got))


def unavailable(error):
    return HttpError(503, "the document store is unavailable (%s): nothing was changed; "
                     "try again shortly" % error)


class Modeling:
    def __init__(self, library, store, kernel, hub, pool_size, view_file, metrics):
        self.library = library
        self.store = store
        self.kernel = kernel
        self.hub = hub
        self.view_file = view_file
        self.metrics = metrics
        self.serving = None  # the channels this host serves (handover.Serving), set later
        self.files = None  # the channels' saved files in the store (savedfiles), set later
        # Each user's library calls take a fair share of the pool, whose reserved threads
        # are for users making short calls.
        self.fair = FairShare(pool_size)
        self.pool = concurrent.futures.ThreadPoolExecutor(
            max_workers=pool_size + self.fair.reserve, thread_name_prefix="kqweb-call")

    async def run(self, function, *args):
        """`function(*args)` in a worker thread; store faults answer 503."""
        try:
            return await asyncio.get_running_loop().run_in_executor(self.pool, function, *args)
        except StoreError as e:
            self.metrics.store_errors.inc()
            raise unavailable(e) from None
        except RestoreFailed as e:
            raise HttpError(503, "the document could not be restored: %s" % e) from None

    async def admit(self, channel):
        """Returns when this host serves the channel; raises handover.Moving (503, before
        any work) when another host does, 503 when the lease connection is down."""
        try:
            await self.serving.admit(channel)
        except LeaseUnavailable as e:
            self.metrics.store_errors.inc()
            raise unavailable(e) from None

    async def in_turn(self, channel, function, *args, view=True):
        """`function(ch, notify, *args)` in a worker thread in the channel's turn. It answers
        (entry, shown): `shown` asks for a new view for the channel's watchers; a new entry
        of the call list (one with "seq") is announced after that view. With `view` false
        the view is owed instead: the channel's next call with a view writes it, whether
        or not that call changes the model (one view for the calls of one action)."""
        async def work(ch):
            await self.admit(channel)
            if self.serving.in_turn(channel):
                self.kernel.forget(channel)
            loop = asyncio.get_running_loop()

            def notify(kind, data):
                loop.call_soon_threadsafe(ch.publish, kind, data)

            async with self.fair.slot():
                entry, shown = await self.run(function, ch, notify, *args)
            if shown and not view:
                ch.view_owed = True
            elif view and (shown or ch.view_owed):
                ch.view_owed = False
                if ch.watchers:
                    await self.run(self._new_view, ch, channel, notify)
            if shown is not None and entry is not None and "seq" in entry:
                ch.sequence = max(ch.sequence, entry["seq"])
                ch.publish("call", entry)
            return entry

        try:
            return await self.hub.serialized(channel, work)
        except Busy:
            raise HttpError(429, "too many calls waiting for channel %d" % channel) from None

    def _new_view(self, ch, channel, notify):
        # Someone is looking: the client writes the new view, and they fetch it.
        shown, _ = self.kernel.call_op(channel, "Update3DViewData", [channel, channel, ""])
        if shown:
            ch.view_version += 1
            notify("view", {"version": ch.view_version})

    @staticmethod
    def _progress(notify, document):
        def progress(done, total):
            notify("restoring", {"document": document, "done": done, "total": total})
        return progress

    def _ready(self, channel, notify, known=None):
        """The channel's open document (`known`: as just read from the store), its client
        restored first when it is new; answers (document, whether it restored)."""
        document = self.kernel.open_document(channel, known)
        if self.kernel.is_current(channel):
            return document, False
        self.kernel.restore(channel, document, progress=self._progress(notify, document))
        notify("restored", {"document": document})
        return document, True

    # --- Calls ------------------------------------------------------------------------

    def check(self, session, channel, name, arguments):
        """The positional Python arguments of a call and their C arguments (400 naming the
        field at fault)."""
        op = kqweb.operation(name)
        names = [p.name for p in op.inputs]
        takes_user = names[:2] == ["userId", "channel"]
        wanted = names[2:] if takes_user else names
        for key in arguments:
            if key not in wanted:
                raise HttpError(400, "%s takes no argument %r" % (name, key), key)
        for key in wanted:
            if key not in arguments:
                raise HttpError(400, "%s needs the argument %r" % (name, key), key)
        file_argument = FILE_ARGUMENTS.get(name)
        if file_argument is not None:
            given = arguments[file_argument]
            if not isinstance(given, str) or not FILE_NAME.fullmatch(given):
                raise HttpError(400, "a file name is a plain name ending in .step, .stp, "
                                ".brep or .kqm", file_argument)
        positional = ([session["uid"], channel] if takes_user else []) + \
            [arguments[k] for k in wanted]
        try:
            prepared = op.prepare(positional)
        except (kqweb.ArgumentError, kqweb.ArgumentValueError) as e:
            raise HttpError(400, plain_reason(e.reason), e.field) from None
        return positional, prepared

    async def call(self, session, channel, name, arguments, key=None, view=True):
        if key is not None and not REQUEST_KEY.fullmatch(key):
            raise HttpError(400, "a request key is 1 to 100 letters, digits, '_' or '-'",
                            "Idempotency-Key")
        positional, prepared = self.check(session, channel, name, arguments)
        started = time.perf_counter()
        try:
            answer = await self.in_turn(channel, self._perform, session, channel, name,
                                        positional, prepared, arguments, key, view=view)
        except Moving:
            raise  # not served here
        except BaseException:
            self.metrics.calls.labels(operation=name).observe(time.perf_counter() - started)
            raise
        self.metrics.calls.labels(operation=name).observe(time.perf_counter() - started)
        return answer

    def _perform(self, ch, notify, session, channel, name, positional, prepared, arguments,
                 key):
        uid = session["uid"]
        stored, document = self.store.call_context(uid, key, channel)
        if stored is not None:
            return stored, None  # answered before: no new view, not announced again
        kernel = self.kernel
        owner_stop = name == "StopModeler" and channel == uid
        if owner_stop:
            # A planned stop: the open document's snapshot first, so that the next start
            # restores from it.
            kernel.planned_stop(channel)
            restored = False
        else:
            document, restored = self._ready(channel, notify, document)
        self.files.before(channel, name, arguments)
        op = kqweb.operation(name)
        function = self.library.function(name)
        for attempt in range(ATTEMPTS):
            # The C arguments checked before the call, then fresh ones for a call again.
            c_args, holders = prepared if attempt == 0 else op.prepare(positional)
            started = time.perf_counter()
            value = kernel.call(channel, function, *c_args)
            ms = (time.perf_counter() - started) * 1000.0
            if owner_stop or kernel.is_current(channel):
                break
            # The call reached a client the library had just launched: it ran on an empty
            # model. The document comes back, and the call runs again.
            log.warning("channel %d: %s reached a new kernel client; restoring document %d",
                        channel, name, document)
            kernel.restore(channel, document, progress=self._progress(notify, document))
            notify("restored", {"document": document})
            restored = True
        else:
            raise RestoreFailed("channel %d: the kernel client kept ending" % channel)
        result = op.results(value, holders)
        value, outputs = (result[0], result[1:]) if holders else (result, ())
        entry = {"operation": name, "user": session["name"], "userId": uid,
                 "channel": channel, "arguments": arguments, "value": plain(value),
                 "ok": bool(value),
                 "outputs": {p.name: plain(o) for (p, _, _), o in zip(holders, outputs)},
                 "ms": round(ms, 2), "time": time.time()}
        if not entry["ok"]:
            entry["reason"] = kernel.refusal_reason(channel)
        changed = entry["ok"] and changes_model(name)
        self.files.after(channel, name, arguments, entry["ok"])
        if name == "StopModeler":
            # The library also closes the client of the user's own channel: its next call
            # restores first.
            kernel.forget(uid)
        try:
            entry = self.store.record(channel, entry, document if changed else None, key)
        except StoreError:
            if changed:
                # The client holds a change the store lacks: the store's document wins.
                kernel.forget(channel)
            raise
        if changed and kernel.snapshot_due(document, entry["change"], name):
            try:
                kernel.take_snapshot(channel, document, entry["change"])
            except StoreError as e:
                log.warning("channel %d: no snapshot of document %d: %s", channel, document, e)
        return entry, changed or restored

    # --- Documents on a channel -------------------------------------------------------

    async def open(self, channel, document):
        """Makes `document` the channel's open one and the client hold it."""
        return await self.in_turn(channel, self._open, channel, document)

    def _open(self, ch, notify, channel, document):
        if self.kernel.is_current(channel):
            self.kernel.planned_stop(channel)
        self.store.set_open_document(channel, document)
        self.kernel.forget(channel)
        self._ready(channel, notify)
        notify("opened", {"document": document})
        return self.store.document(document), True

    async def delete(self, channel, document, deleted):
        """Marks the document deleted (or brings it back); a channel that held it open
        opens another at its next call."""
        return await self.in_turn(channel, self._delete, channel, document, deleted,
                                  view=False)

    def _delete(self, ch, notify, channel, document, deleted):
        was_open = self.store.open_document(channel) == document
        found = self.store.delete_document(document, deleted)
        if was_open and deleted:
            self.kernel.forget(channel)
            notify("opened", {"document": None})
        return found, False

    async def bring_back(self, session, channel, document, change):
        return await self.in_turn(channel, self._bring_back, session, channel, document, change)

    def _bring_back(self, ch, notify, session, channel, document, change):
        open_now, _ = self._ready(channel, notify)
        if open_now != document:
            raise HttpError(409, "document %d is not open on channel %d" % (document, channel))
        last = self.store.document(document)["changes"]
        if not 0 <= change <= last:
            raise HttpError(400, "document %d has changes 0 to %d" % (document, last), "change")
        started = time.perf_counter()
        now = self.kernel.model_file(channel)
        self.kernel.forget(channel)
        try:
            self.kernel.restore(channel, document, upto=change,
                                progress=self._progress(notify, document))
            data = self.kernel.model_file(channel)
            if data is None:
                raise HttpError(409, "after change %d a sketch is open; bring back a state "
                                "without one" % change, "change")
            numbered = self.kernel.keep_numbering(data, now)
            if numbered != data:
                self.kernel.open_model(channel, numbered)
                data = numbered
            entry = {"operation": BRING_BACK, "user": session["name"],
                     "userId": session["uid"], "channel": channel,
                     "arguments": {"change": change}, "value": True, "ok": True,
                     "outputs": {}, "ms": round((time.perf_counter() - started) * 1e3, 2),
                     "time": time.time()}
            entry = self.store.record(channel, entry, document, snapshot=data)
        except BaseException:
            # The client holds an earlier state, which is not the document.
            self.kernel.forget(channel)
            raise
        self.kernel.snapshot_seq[document] = entry["change"]
        notify("restored", {"document": document})
        return entry, True

    def shutdown(self):
        """A planned stop of every channel's client: their open documents' snapshots, once
        no call runs any more."""
        self.pool.shutdown(wait=True, cancel_futures=True)
        for channel in list(self.kernel.restored_at):
            try:
                self.kernel.planned_stop(channel)
            except (StoreError, RestoreFailed, OSError) as e:
                log.warning("channel %d: no snapshot at shutdown: %s", channel, e)
