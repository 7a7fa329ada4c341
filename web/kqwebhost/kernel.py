"""The channels' kernel clients and the documents they serve.

A kernel client holds its channel's open document only in memory; the store holds the
document itself (its history of changes and snapshots of the client's model file). The
host therefore treats a client as a cache it can rebuild at any time: before a call runs on
a channel whose client is new — the first call after the host starts, a client the library
relaunched after a death or after its idle cleanup, one started after the owner stopped it
— it restores the open document: opens the newest snapshot and replays the changes after
it, which gives the same entities with the same numbers.

The library tells how many times it has launched a channel's client
(`KQWeb_GetClientLaunchCount`); the host keeps the count at which it last restored each
channel, reads the count around every call, and restores and runs the call again when it
changed. It sets every channel's client folder with `KQWeb_SetClientFolder` before the
channel's first call, so every client of the channel, also one the library relaunches on
its own, works in the channel's folder.

Everything here is synchronous and runs in the worker threads, one call of a channel at a
time (the channel's turn in `ChannelHub.serialized`).
"""
import logging
import os
import re
import time

import kqweb

log = logging.getLogger("kqwebhost")

# The model file of a new model (one part document in millimetres): what a document
# without any snapshot starts from.
EMPTY_MODEL = (b"KQMODEL 1\nnext 2 active 1\n"
               b"E 1 1 0 0 0 0 446f63756d656e7431 0 0 1 6d6d\nEND\n")
# The model file the host has the client write and read, in the channel's folder (user
# file names start with a letter or digit, so no user file has this name).
SNAPSHOT_FILE = "_snapshot.kqm"
# The change recorded when a user brings back an earlier state; its snapshot is stored
# with it, so it is never replayed.
BRING_BACK = "BringBack"
# Operations that only read, write files or start and stop: never part of a document's
# history. Every other accepted operation changes the model and is recorded.
READING = frozenset({
    "StartModeler", "StopModeler", "SaveFile", "SaveFileWithModel", "Update3DViewData",
    "GetComponentsDataSize", "GetComponentsData", "GetSketchKeyPoints", "EvaluateCurve2d",
    "EvaluateCurve3d", "GetSimulationData", "TestGetDoubleNumber", "TestGetDoubleValues",
})
# The model file's line of the next entity number.
NEXT_LINE = re.compile(rb"^next (\d+) ", re.M)
# Changes that read a file of the channel's folder: a snapshot follows each at once, so
# that a restore never depends on a file the user may since have overwritten.
READS_FILES = frozenset({"OpenFile", "InsertComponent", "InsertComponent2"})
ATTEMPTS = 3  # a call that keeps meeting new clients fails after this many restores


def changes_model(name):
    return name not in READING


class RestoreFailed(RuntimeError):
    pass

# The file in which the kernel client leaves the reason of a refused request, and the most
# of it the host reads (the client's reason lines are far shorter).
REFUSAL_FILE = "_refusal.txt"
REFUSAL_MAX = 2000


class Kernel:
    def __init__(self, library, store, data_dir, snapshot_every=10, restores=None):
        self.library = library
        self.restores = restores  # a histogram of the restores' times, or None
        self.store = store
        self.data_dir = data_dir
        self.snapshot_every = snapshot_every
        self._count = library.function("GetClientLaunchCount")
        self._folder = library.function("SetClientFolder")
        self.restored_at = {}  # channel -> launch count at its last restore (absent: none)
        self.snapshot_seq = {}  # document -> change number of its newest snapshot
        self._foldered = set()

    def channel_dir(self, channel):
        return os.path.join(self.data_dir, "channels", str(channel))

    def launch_count(self, channel):
        return int(self._count(channel, channel))

    # --- Calling the library ------------------------------------------------------------

    def call(self, channel, function, *c_args):
        """One library call on the channel, its client working in the channel's folder."""
        if channel not in self._foldered:
            folder = self.channel_dir(channel)
            os.makedirs(folder, exist_ok=True)
            if not self._folder(channel, channel, folder.encode()):
                raise RestoreFailed("the library did not take the folder of channel %d"
                                    % channel)
            self._foldered.add(channel)
        # A reason left by an earlier call (one that the library failed before it reached
        # the client, say) is no reason of this one.
        try:
            os.remove(os.path.join(self.channel_dir(channel), REFUSAL_FILE))
        except FileNotFoundError:
            pass
        return function(*c_args)

    def call_op(self, channel, name, positional):
        """(value, outputs) of an operation called with Python arguments."""
        op = kqweb.operation(name)
        c_args, holders = op.prepare(positional)
        result = op.results(self.call(channel, self.library.function(name), *c_args), holders)
        return (result[0], result[1:]) if holders else (result, ())

    def refusal_reason(self, channel):
        """The reason the channel's client gave for refusing the call just made (the line it
        logs, which it also leaves in REFUSAL_FILE in its folder until its next request),
        or None when it gave none."""
        try:
            with open(os.path.join(self.channel_dir(channel), REFUSAL_FILE), "rb") as f:
                text = f.read(REFUSAL_MAX).decode("utf-8", "replace").strip()
        except OSError:
            return None
        return text or None

    def forget(self, channel):
        """The channel's client is gone or holds something else: restore before its next call."""
        self.restored_at.pop(channel, None)

    def is_current(self, channel):
        return self.restored_at.get(channel) == self.launch_count(channel)

    # --- Documents on channels ----------------------------------------------------------

    def open_document(self, channel, known=None):
        """The channel's open document (`known`: the one the store was just seen to hold);
        the owner's latest one (or a new one) when none is."""
        document = known if known is not None else self.store.open_document(channel)
        if document is not None:
            return document
        owned = self.store.documents(channel)
        if owned:
            found = max(owned, key=lambda d: d["changed"])["id"]
        else:
            found = self.store.new_document(channel, "Part 1")["id"]
        self.store.set_open_document(channel, found)
        return found

    def ready(self, channel, progress=None):
        """Restores the channel's open document when its client is new; answers the
        document and whether it restored."""
        document = self.open_document(channel)
        if self.is_current(channel):
            return document, False
        self.restore(channel, document, progress=progress)
        return document, True

    def restore(self, channel, document, upto=None, progress=None):
        """Makes the channel's client hold the document as after change `upto` (its last
        when None): the newest snapshot at or before it, then the changes after it."""
        started = time.perf_counter()
        for _ in range(ATTEMPTS):
            # A first call launches the client if there is none; the count after it is the
            # one the whole restore must keep.
            self.call_op(channel, "GetComponentsDataSize", [channel, channel])
            before = self.launch_count(channel)
            self._restore_once(channel, document, upto, progress)
            if self.launch_count(channel) == before:
                self.restored_at[channel] = before
                if self.restores is not None:
                    self.restores.observe(time.perf_counter() - started)
                return
            log.warning("channel %d: the kernel client was relaunched during a restore; "
                        "restoring again", channel)
        raise RestoreFailed("channel %d: the kernel client kept ending during the restore"
                            % channel)

    def _restore_once(self, channel, document, upto, progress):
        snapshot = self.store.snapshot(document, upto)
        seq, data = snapshot if snapshot else (0, EMPTY_MODEL)
        tail = self.store.history(document, after=seq, upto=upto)
        if progress:
            progress(0, len(tail))
        self.open_model(channel, data)
        for done, change in enumerate(tail, 1):
            name = change["operation"]
            if name == BRING_BACK:
                raise RestoreFailed("document %d: change %d has no snapshot"
                                    % (document, change["seq"]))
            op = kqweb.operation(name)
            wanted = [p.name for p in op.inputs][2:]
            positional = [change["userId"], channel] + [change["arguments"][k] for k in wanted]
            value, outputs = self.call_op(channel, name, positional)
            if _plain(value) != change["value"]:
                log.warning("channel %d: replaying change %d of document %d (%s) answered "
                            "%r, recorded %r", channel, change["seq"], document, name,
                            value, change["value"])
            if progress and (done % 10 == 0 or done == len(tail)):
                progress(done, len(tail))
        if upto is None:
            self.snapshot_seq[document] = seq

    def open_model(self, channel, data):
        path = os.path.join(self.channel_dir(channel), SNAPSHOT_FILE)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        opened, _ = self.call_op(channel, "OpenFile", [channel, channel, SNAPSHOT_FILE, "", ""])
        if not opened:
            raise RestoreFailed("channel %d: the kernel client did not open the document's "
                                "snapshot" % channel)

    @staticmethod
    def keep_numbering(data, later):
        """The model file `data` with the next entity number of the model file `later` when
        that is higher: an earlier state brought back never hands out a number again."""
        found, then = NEXT_LINE.search(data), NEXT_LINE.search(later or b"")
        if not found or not then or int(then.group(1)) <= int(found.group(1)):
            return data
        return data[:found.start(1)] + then.group(1) + data[found.end(1):]

    def model_file(self, channel):
        """The client's model file now, or None when it cannot write one (a sketch open)."""
        saved, _ = self.call_op(channel, "SaveFileWithModel",
                                [channel, channel, SNAPSHOT_FILE, 0])
        if not self.is_current(channel):
            # A client launched meanwhile wrote its empty model: not the document.
            self.forget(channel)
            raise RestoreFailed("channel %d: the kernel client ended while it wrote its model"
                                % channel)
        if not saved:
            return None
        with open(os.path.join(self.channel_dir(channel), SNAPSHOT_FILE), "rb") as f:
            return f.read()

    def snapshot_due(self, document, change, name):
        return (name in READS_FILES or
                change - self.snapshot_seq.get(document, 0) >= self.snapshot_every)

    def take_snapshot(self, channel, document, change):
        """Stores the client's model file as the snapshot after `change` (skipped while a
        sketch is open: the next change tries again)."""
        if self.snapshot_seq.get(document, 0) >= change:
            return
        try:
            data = self.model_file(channel)
        except RestoreFailed as e:
            log.warning("no snapshot of document %d: %s", document, e)
            return
        if data is not None:
            self.store.add_snapshot(document, change, data)
            self.snapshot_seq[document] = change

    def planned_stop(self, channel):
        """Before the channel's client ends on purpose: a snapshot of its open document."""
        if not self.is_current(channel):
            return
        document = self.store.open_document(channel)
        if document is not None:
            latest = self.store.document(document)["changes"]
            if latest > self.snapshot_seq.get(document, 0):
                self.take_snapshot(channel, document, latest)


def _plain(value):
    if isinstance(value, tuple):
        return [_plain(v) for v in value]
    return value
