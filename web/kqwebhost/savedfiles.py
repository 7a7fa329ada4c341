"""The files a channel's kernel client saved under a user's name, kept in the store.

A save the client reports done (`SaveFile`, `SaveFileWithModel` of a plain name) is read
from the channel's folder and stored for the channel, the newest version of each name, so
that the files follow the channel to whichever host serves it next. The store's copy is
the file; the one in the channel's folder is the client's working copy, taken as it is
only when it is that same version (same size and SHA-256) or when the store holds no copy
of the name. Before a call that reads a file by name (`OpenFile`, `InsertComponent`,
`InsertComponent2`) a stored copy the folder lacks, or holds in another version (saved on
another host since), is written back into the folder. A saved file counts in its channel
owner's stored bytes; one over `MAX_FILE`, or one that would take the owner over their
limit, is refused with 413 and not kept.

The saving and writing back run in the channel's turn; reading for a download does not
write the folder and runs outside it. A link in the folder is never followed.
"""
import hashlib
import logging
import os
import stat
import tempfile

from .errors import HttpError
from .modeling import FILE_NAME

log = logging.getLogger("kqwebhost")

MAX_FILE = 64 << 20  # the most a saved file may hold to be kept
SAVES = {"SaveFile": "firstText", "SaveFileWithModel": "firstText"}
# The argument that names the file an operation reads (a plain file name, or for a
# component a document number or name, which is no file).
READS = {"OpenFile": "firstText", "InsertComponent": "secondText",
         "InsertComponent2": "secondText"}
CHUNK = 1 << 20


def _open_plain(path):
    """A file object of the regular file at `path` (never through a link), or None."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        return None
    return os.fdopen(fd, "rb")


def _digest_of(f):
    digest = hashlib.sha256()
    for block in iter(lambda: f.read(CHUNK), b""):
        digest.update(block)
    return digest.hexdigest()


class SavedFiles:
    def __init__(self, store, kernel, room_of=None):
        """`room_of(owner)`: the bytes the owner may keep in the store (None: no bound)."""
        self.store = store
        self.kernel = kernel
        self.room_of = room_of or (lambda owner: None)

    def _path(self, channel, name):
        return os.path.join(self.kernel.channel_dir(channel), name)

    @staticmethod
    def _named(table, name, arguments):
        """The plain file name the call saves or reads (by `table`), or None."""
        argument = table.get(name)
        given = arguments.get(argument) if argument else None
        return given if isinstance(given, str) and FILE_NAME.fullmatch(given) else None

    def before(self, channel, name, arguments):
        """Before a library call, in the channel's turn: the file it reads, brought back."""
        wanted = self._named(READS, name, arguments)
        if wanted is not None:
            self.bring_back(channel, wanted)

    def after(self, channel, name, arguments, ok):
        """After a library call, in the channel's turn: the file it saved, kept."""
        saved = self._named(SAVES, name, arguments) if ok else None
        if saved is not None:
            self.keep(channel, saved)

    # --- After a save, in the channel's turn ------------------------------------------

    def keep(self, channel, name):
        """Stores the file the client just saved as the channel's newest `name` (413,
        and neither copy kept, when it is too large for the store)."""
        path = self._path(channel, name)
        f = _open_plain(path)
        if f is None:
            log.warning("channel %d: the client reported %s saved, but wrote no plain file",
                        channel, name)
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            data = f.read(MAX_FILE + 1) if size <= MAX_FILE else b""
        if size > MAX_FILE or len(data) > MAX_FILE:
            self._refuse(channel, name, "the saved file %s holds %d bytes, more than the "
                         "%d a saved file may hold" % (name, max(size, len(data)), MAX_FILE))
        most = self.room_of(channel)
        if most is not None:
            before = self.store.saved_file_sum(channel, name)
            held = self.store.stored_bytes(channel) - (before[0] if before else 0)
            if held + len(data) > most:
                self._refuse(channel, name, "the saved file %s (%d bytes) would take the "
                             "channel owner's documents and files to %d bytes, over the "
                             "limit of %d: delete documents to make room"
                             % (name, len(data), held + len(data), most))
        self.store.keep_saved_file(channel, name, data, hashlib.sha256(data).hexdigest())

    def _refuse(self, channel, name, reason):
        # Neither the client's copy nor an older stored one stays: the name holds no file
        # rather than one that differs between hosts.
        log.warning("channel %d: %s: not kept", channel, reason)
        try:
            os.remove(self._path(channel, name))
        except OSError:
            pass
        self.store.drop_saved_file(channel, name)
        raise HttpError(413, "%s: it was not kept" % reason, "firstText")

    # --- Reading ------------------------------------------------------------------------

    def _current(self, channel, name, summary):
        """Whether the folder's copy of `name` is the version the store holds (`summary`:
        its (size, digest), None when it holds none)."""
        f = _open_plain(self._path(channel, name))
        if f is None:
            return False
        with f:
            if summary is None:
                return True  # saved before the store kept files: the folder's is the file
            if os.fstat(f.fileno()).st_size != summary[0]:
                return False
            return _digest_of(f) == summary[1]

    def download(self, channel, name):
        """What a download of `name` serves: ("path", the folder's file) when it is the
        current version, else ("data", the stored bytes), or None when there is neither.
        Blocking."""
        summary = self.store.saved_file_sum(channel, name)
        if self._current(channel, name, summary):
            return "path", self._path(channel, name)
        if summary is None:
            return None
        data = self.store.saved_file(channel, name)
        return None if data is None else ("data", data)

    def bring_back(self, channel, name):
        """Before a call that reads `name`: the stored version into the channel's folder
        unless the folder holds it already. In the channel's turn."""
        summary = self.store.saved_file_sum(channel, name)
        if summary is None or self._current(channel, name, summary):
            return
        data = self.store.saved_file(channel, name)
        if data is None:
            return
        folder = self.kernel.channel_dir(channel)
        os.makedirs(folder, exist_ok=True)
        # Written beside it under a name no user file has, then put in its place (a link
        # of that name is replaced, never followed).
        fd, temporary = tempfile.mkstemp(prefix="_", suffix=".part", dir=folder)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            os.replace(temporary, self._path(channel, name))
        except BaseException:
            try:
                os.remove(temporary)
            except OSError:
                pass
            raise
        log.info("channel %d: %s written back from the store", channel, name)
