"""kqweb: the KQWebKernelServer library from Python, over ctypes.

Every export ``KQWeb_<Name>`` of the C header is a function ``<Name>`` here (and a method
of :class:`Library`), taking the header's parameters in the header's order. The exports are
the operations (:func:`operations`) and the extensions (:func:`extensions`:
``GetClientLaunchCount``, ``SetClientFolder`` and ``SetWindowNamespace``, answered by the
library itself), which are not listed, looked up or called as operations. The Python forms:

- ``int32_t``, ``int64_t``: an int in range; ``double``: a finite int or float;
  ``bool``: a bool.
- A text (``const char*``): a str (no NUL inside) or None, sent in the narrow encoding
  of the library's texts: UTF-8, and on Windows the system's ANSI code page (a character
  that the code page lacks raises :class:`ArgumentValueError`).
- A text list (``const char**`` with its count): a list of str or None entries; the count
  is the list's length and is not passed. Where two lists share one count, the second is
  as long as the first, or empty (then that many empty texts are sent).
- A point, matrix or other fixed array (``const double*``, ...): a sequence of exactly that
  many numbers (ints or bools for the pairs of ``Extrude3``).
- Counted elements (``points`` of the B-splines, the 8- and 24-byte elements of
  ``DoSimulation``, ``CreateHelix``, ``Loft`` and ``Route``): a list of numbers, or of
  groups of that many numbers (3 per point or 24-byte entry); the count is implied.
- A caller buffer's room (``count`` of ``GetComponentsData``, ``GetSimulationData``,
  ``GetSketchKeyPoints``, ``TestGetDoubleValues``): an int from 0 to 2**20.
- Outputs are not passed: the function gives them room and hands them back.

A function without outputs returns the C return value; one with outputs returns a tuple of
the return value and the outputs in the header's order (one value as an int, several as a
tuple, buffers as lists of floats, the document name as a str).

Wrong arguments raise :class:`ArgumentError` (a TypeError) or :class:`ArgumentValueError`
(a ValueError), naming the parameter, before anything is sent.

The library is found, in this order: the path in the environment variable
``KQWEB_LIBRARY``; the library file beside this package; the system loader's search for
its name. The kernel client program must lie beside the library.
"""

import ctypes
import inspect
import math
import os
import re
import sys
import threading

from ._signatures import EXTENSIONS, FUNCTIONS

__all__ = ["Library", "Modeler", "Operation", "ArgumentError", "ArgumentValueError",
           "ModelerError", "load", "operations", "operation", "extensions", "call"]

MAX_ROOM = 1 << 20
MAX_ITEMS = 1 << 20
DOCUMENT_NAME_UNITS = 128

if sys.platform == "win32":
    LIBRARY_NAMES = ("KQWebKernelServer.dll",)
elif sys.platform == "darwin":
    LIBRARY_NAMES = ("libKQWebKernelServer.dylib",)
else:
    LIBRARY_NAMES = ("libKQWebKernelServer.so", "libKQWebKernelServer.so.1")

# The library reads narrow texts as the system does: in the ANSI code page on Windows
# ("mbcs"), in UTF-8 elsewhere.
TEXT_ENCODING = "mbcs" if sys.platform == "win32" else "utf-8"


class ArgumentError(TypeError):
    """An argument of the wrong type, or a missing or unknown one. ``field`` names it."""

    def __init__(self, operation, field, message):
        super().__init__("%s: %s: %s" % (operation, field, message) if field else
                         "%s: %s" % (operation, message))
        self.operation = operation
        self.field = field
        self.reason = message


class ArgumentValueError(ValueError):
    """An argument of the right type but a wrong value (length, range). ``field`` names it."""

    def __init__(self, operation, field, message):
        super().__init__("%s: %s: %s" % (operation, field, message))
        self.operation = operation
        self.field = field
        self.reason = message


class ModelerError(RuntimeError):
    """StartModeler answered false: no kernel client could serve the channel."""


_SCALARS = {"int32_t": ctypes.c_int32, "int64_t": ctypes.c_int64, "double": ctypes.c_double,
            "bool": ctypes.c_bool}
_POINTER_ELEMENTS = {"double": ctypes.c_double, "int32_t": ctypes.c_int32,
                     "int64_t": ctypes.c_int64, "bool": ctypes.c_bool}
_INT_RANGES = {"int32_t": (-(1 << 31), (1 << 31) - 1), "int64_t": (-(1 << 63), (1 << 63) - 1)}


class Parameter:
    """One C parameter and the part it plays in the Python call.

    kind: "int32_t", "int64_t", "double", "bool" (scalars), "text", "list" (text list),
    "array" (input array; ``size`` fixed elements, or ``counter`` entries of ``per``
    elements of ``element``), "count" (implied by the arrays that name it), "room" (a
    caller buffer's room), "output" (``size`` elements of ``element``, or ``counter``
    elements for a buffer), "name" (the wide document name buffer).
    """

    def __init__(self, ctype, name):
        self.ctype = ctype
        self.name = name
        self.kind = None
        self.element = None
        self.size = None
        self.counter = None
        self.per = 1

    @property
    def is_input(self):
        return self.kind not in ("count", "output", "name")

    def describe(self):
        """A short form for people and for the JSON API."""
        d = {"name": self.name, "ctype": self.ctype, "kind": self.kind}
        if self.kind in ("array", "output"):
            d["element"] = self.element
            if self.size is not None:
                d["size"] = self.size
            else:
                d["per"] = self.per
                d["counter"] = self.counter
        if self.kind == "list" and self.size is not None:
            d["size"] = self.size
        return d


def _shape(name, ctype_params):
    """Roles of the parameters of one export, from the C types and the names."""
    params = [Parameter(t, n) for t, n in ctype_params]
    names = {p.name for p in params}

    def counter_for(p):
        if p.name.startswith("second") and "secondCount" in names:
            return "secondCount"
        if "valueCount" in names and p.ctype == "const void*":
            return "valueCount"
        return "count"

    for p in params:
        t, n = p.ctype, p.name
        if t in _SCALARS:
            p.kind = t
        elif t == "const char*":
            p.kind = "text"
        elif t == "const char**":
            p.kind = "list"
            if n.startswith("two"):
                p.size = 2
            else:
                p.counter = counter_for(p)
        elif t.startswith("const ") and t.endswith("*"):
            base = t[len("const "):-1]
            p.kind = "array"
            if base == "void":
                # 8-byte elements (doubles), 24 bytes per entry for the entries of Loft.
                p.element = "double"
                p.counter = counter_for(p)
                p.per = 3 if n == "entries" else 1
            else:
                p.element = base
                if n == "points":
                    p.counter, p.per = "count", 3
                elif n == "matrix":
                    p.size = 16
                elif n in ("sixValues", "values"):
                    p.size = 6
                elif n.startswith("two"):
                    p.size = 2
                else:
                    p.size = 3
        elif t == "KQWebWideChar*":
            p.kind = "name"
        elif t.endswith("*"):
            base = t[:-1]
            p.kind = "output"
            p.element = "double" if base == "void" else base
            if base == "void" or (base == "double" and n == "values"):
                p.counter = "count"
            elif n.startswith("two"):
                p.size = 2
            elif base == "double":
                p.size = 2 if n.endswith("2d") else 3
            else:
                p.size = 1
        else:
            raise ValueError("KQWeb_%s: no Python form for %s %s" % (name, t, n))
    by_name = {p.name: p for p in params}
    for p in params:
        if p.counter is not None:
            counted = by_name.get(p.counter)
            if counted is None or counted.ctype != "int32_t":
                raise ValueError("KQWeb_%s: %s has no count" % (name, p.name))
            counted.kind = "room" if p.kind == "output" else "count"
    return params


class Operation:
    """One export: its C form, its Python parameters and its call."""

    def __init__(self, name, restype, ctype_params, comment):
        self.name = name
        self.export = "KQWeb_" + name
        self.restype = restype
        self.parameters = _shape(name, ctype_params)
        self.inputs = [p for p in self.parameters if p.is_input]
        self.outputs = [p for p in self.parameters if p.kind in ("output", "name")]
        self.comment = comment
        self.signature = inspect.Signature(
            [inspect.Parameter(p.name, inspect.Parameter.POSITIONAL_OR_KEYWORD)
             for p in self.inputs])
        c_form = "%s KQWeb_%s(%s)" % (restype, name, ", ".join(
            "%s %s" % (t, n) for t, n in ctype_params) or "void")
        self.doc = c_form + ("\n\n" + comment if comment else "")

    def describe(self):
        return {"name": self.name, "returns": self.restype,
                "parameters": [p.describe() for p in self.parameters],
                "arguments": [p.name for p in self.inputs],
                "outputs": [p.name for p in self.outputs], "comment": self.comment}

    # --- Arguments -------------------------------------------------------------------

    def bind(self, args, kwargs):
        """The arguments by parameter name, or ArgumentError for a missing or extra one."""
        try:
            bound = self.signature.bind(*args, **kwargs)
        except TypeError as e:
            named = re.search(r"'(\w+)'", str(e))
            raise ArgumentError(self.name, named.group(1) if named else None, str(e)) from None
        return bound.arguments

    def _fail(self, field, message, value_error=False):
        cls = ArgumentValueError if value_error else ArgumentError
        raise cls(self.name, field, message)

    def _scalar(self, p, value, field=None):
        field = field or p.name
        kind = p.kind if p.kind in _SCALARS else (p.element or p.ctype)
        if kind == "bool":
            if not isinstance(value, bool):
                self._fail(field, "expected a bool, got %s" % type(value).__name__)
            return value
        if isinstance(value, bool):
            self._fail(field, "expected a number, got bool")
        if kind == "double":
            if not isinstance(value, (int, float)):
                self._fail(field, "expected a number, got %s" % type(value).__name__)
            value = float(value)
            if not math.isfinite(value):
                self._fail(field, "expected a finite number", True)
            return value
        if not isinstance(value, int):
            self._fail(field, "expected an int, got %s" % type(value).__name__)
        low, high = _INT_RANGES[kind]
        if not low <= value <= high:
            self._fail(field, "%d does not fit %s" % (value, kind), True)
        return value

    def _text(self, field, value):
        if value is None:
            return None
        if not isinstance(value, str):
            self._fail(field, "expected a str or None, got %s" % type(value).__name__)
        if "\0" in value:
            self._fail(field, "a text holds no NUL character", True)
        try:
            return value.encode(TEXT_ENCODING)
        except UnicodeEncodeError:
            self._fail(field, "not encodable as %s" % TEXT_ENCODING, True)

    def _sequence(self, field, value):
        if isinstance(value, (str, bytes, dict)) or not hasattr(value, "__len__"):
            self._fail(field, "expected a list, got %s" % type(value).__name__)
        if len(value) > MAX_ITEMS:
            self._fail(field, "more than %d entries" % MAX_ITEMS, True)
        return list(value)

    def _numbers(self, p, value):
        """The elements of an input array, flattened (groups of p.per allowed)."""
        items = self._sequence(p.name, value)
        flat = []
        for i, item in enumerate(items):
            if p.per > 1 and not isinstance(item, (int, float, str, bytes)) \
                    and hasattr(item, "__len__"):
                group = self._sequence("%s[%d]" % (p.name, i), item)
                if len(group) != p.per:
                    self._fail("%s[%d]" % (p.name, i), "expected %d numbers" % p.per, True)
                flat.extend(self._scalar(p, v, "%s[%d][%d]" % (p.name, i, j))
                            for j, v in enumerate(group))
            else:
                flat.append(self._scalar(p, item, "%s[%d]" % (p.name, i)))
        return flat

    def prepare(self, args=(), kwargs=None):
        """Checks and converts the arguments: the C argument list, and the output holders.

        Raises ArgumentError or ArgumentValueError before anything is sent."""
        values = self.bind(args, kwargs or {})
        converted = {}
        counts = {}
        lists = {}
        for p in self.inputs:
            v = values[p.name]
            if p.kind in _SCALARS:
                converted[p.name] = self._scalar(p, v)
            elif p.kind == "room":
                room = self._scalar(p, v)
                if not 0 <= room <= MAX_ROOM:
                    self._fail(p.name, "room must lie between 0 and %d" % MAX_ROOM, True)
                converted[p.name] = room
            elif p.kind == "text":
                converted[p.name] = self._text(p.name, v)
            elif p.kind == "list":
                entries = [self._text("%s[%d]" % (p.name, i), e)
                           for i, e in enumerate(self._sequence(p.name, v))]
                if p.size is not None and len(entries) != p.size:
                    self._fail(p.name, "expected exactly %d texts" % p.size, True)
                lists[p.name] = entries
                if p.counter is not None:
                    if p.counter not in counts:
                        counts[p.counter] = (len(entries), p.name)
                    elif len(entries) != counts[p.counter][0]:
                        if entries:
                            self._fail(p.name, "expected %d texts (as many as %s) or none" %
                                       counts[p.counter], True)
                        entries = [b""] * counts[p.counter][0]
                        lists[p.name] = entries
            elif p.kind == "array":
                flat = self._numbers(p, v)
                if p.size is not None:
                    if len(flat) != p.size:
                        self._fail(p.name, "expected %d values, got %d" % (p.size, len(flat)),
                                   True)
                else:
                    if len(flat) % p.per:
                        self._fail(p.name, "expected groups of %d numbers" % p.per, True)
                    n = len(flat) // p.per
                    if p.counter not in counts:
                        counts[p.counter] = (n, p.name)
                    elif n != counts[p.counter][0]:
                        self._fail(p.name, "expected %d entries (as many as %s), got %d" %
                                   (counts[p.counter] + (n,)), True)
                converted[p.name] = flat
        # The C arguments, in the header's order.
        c_args = []
        holders = []
        for p in self.parameters:
            if p.kind in _SCALARS or p.kind == "room":
                c_args.append(converted[p.name])
            elif p.kind == "count":
                c_args.append(counts.get(p.name, (0, None))[0])
            elif p.kind == "text":
                c_args.append(converted[p.name])
            elif p.kind == "list":
                entries = lists[p.name]
                c_args.append((ctypes.c_char_p * len(entries))(*entries) if entries else None)
            elif p.kind == "array":
                flat = converted[p.name]
                element = _POINTER_ELEMENTS[p.element]
                c_args.append((element * len(flat))(*flat) if flat else None)
            elif p.kind == "output":
                n = converted[p.counter] if p.counter is not None else p.size
                holder = (_POINTER_ELEMENTS[p.element] * max(n, 1))()
                holders.append((p, holder, n))
                c_args.append(holder if n > 0 else None)
            elif p.kind == "name":
                holder = (ctypes.c_uint16 * DOCUMENT_NAME_UNITS)()
                holders.append((p, holder, DOCUMENT_NAME_UNITS))
                c_args.append(holder)
        return c_args, holders

    @staticmethod
    def results(value, holders):
        if not holders:
            return value
        outs = [value]
        for p, holder, n in holders:
            if p.kind == "name":
                units = list(holder)
                end = units.index(0) if 0 in units else len(units)
                raw = b"".join(u.to_bytes(2, "little") for u in units[:end])
                outs.append(raw.decode("utf-16-le", errors="replace"))
            elif p.counter is not None:
                outs.append([float(x) for x in holder[:n]])
            elif n == 1:
                outs.append(holder[0])
            else:
                outs.append(tuple(holder[:n]))
        return tuple(outs)


# The operations (forwarded to the kernel client, or the library's test functions) and the
# extensions (local functions of the library about its kernel clients, such as the folder
# a channel's clients start in; they are not listed or called as operations).
_OPERATIONS = {name: Operation(name, ret, params, comment)
               for name, ret, params, comment in FUNCTIONS if name not in EXTENSIONS}
_EXTENSIONS = {name: Operation(name, ret, params, comment)
               for name, ret, params, comment in FUNCTIONS if name in EXTENSIONS}
_FUNCTIONS = {**_OPERATIONS, **_EXTENSIONS}


def operations():
    """Every operation, in the order of the C header (the extensions are not among them)."""
    return list(_OPERATIONS.values())


def extensions():
    """The extensions (GetClientLaunchCount, SetClientFolder, SetWindowNamespace), in the order
    of the header."""
    return list(_EXTENSIONS.values())


def operation(name):
    """The operation of that name (without KQWeb_); KeyError for an unknown one."""
    return _OPERATIONS[name]


def _ctype_of(ctype):
    if ctype in _SCALARS:
        return _SCALARS[ctype]
    if ctype == "const char*":
        return ctypes.c_char_p
    if ctype == "const char**":
        return ctypes.POINTER(ctypes.c_char_p)
    if ctype in ("void*", "const void*"):
        return ctypes.c_void_p
    if ctype == "KQWebWideChar*":
        return ctypes.POINTER(ctypes.c_uint16)
    base = ctype[len("const "):] if ctype.startswith("const ") else ctype
    return ctypes.POINTER(_POINTER_ELEMENTS[base[:-1]])


def find_library():
    """The library's path: KQWEB_LIBRARY, the file beside the package, or a bare name."""
    configured = os.environ.get("KQWEB_LIBRARY")
    if configured:
        # An absolute path, so that the library finds its kernel client beside itself.
        return os.path.abspath(configured)
    here = os.path.dirname(os.path.abspath(__file__))
    for name in LIBRARY_NAMES:
        beside = os.path.join(here, name)
        if os.path.exists(beside):
            return beside
    return LIBRARY_NAMES[-1]


class Library:
    """The loaded library, with one method per export."""

    def __init__(self, path=None):
        self.path = path or find_library()
        self.cdll = ctypes.CDLL(self.path)
        self._functions = {}
        for op in _FUNCTIONS.values():
            f = getattr(self.cdll, op.export)
            f.restype = _SCALARS[op.restype]
            f.argtypes = [_ctype_of(t) for t, _ in
                          ((p.ctype, p.name) for p in op.parameters)]
            self._functions[op.name] = f

    def function(self, name):
        """The ctypes function of the operation `name`, for callers that check the
        arguments with Operation.prepare first and call it with the C arguments."""
        return self._functions[name]

    def call(self, name, *args, **kwargs):
        """Calls the operation `name` (without KQWeb_) with Python arguments."""
        try:
            op = _OPERATIONS[name]
        except KeyError:
            raise ArgumentError(name, None, "no such operation") from None
        return self._run(op, args, kwargs)

    def _run(self, op, args, kwargs):
        c_args, holders = op.prepare(args, kwargs)
        return op.results(self._functions[op.name](*c_args), holders)

    def __getattr__(self, name):
        if name.startswith("KQWeb_"):
            name = name[len("KQWeb_"):]
        if name not in _FUNCTIONS:
            raise AttributeError(name)
        op = _FUNCTIONS[name]

        def method(*args, **kwargs):
            return self._run(op, args, kwargs)

        method.__name__ = op.name
        method.__doc__ = op.doc
        method.__signature__ = op.signature
        return method


_default = None
_default_lock = threading.Lock()


def load(path=None):
    """The library loaded once per process (the first call's path wins)."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Library(path)
        return _default


def call(name, *args, **kwargs):
    """Calls an operation through the library of load()."""
    return load().call(name, *args, **kwargs)


class Modeler:
    """A user's modeling on a channel: StartModeler on entry, StopModeler on exit.

        with kqweb.Modeler(5) as m:                 # user 5 on the user's own channel
            body = m.CreateSolidBox((0, 0, 0), (10, 0, 0), (0, 20, 0), (0, 0, 30))

    Methods take the arguments after userId and channel. A channel of 0 is the user's own.
    Stopping on the user's own channel closes its kernel client; a collaborator's stop on
    another user's channel leaves it running.
    """

    def __init__(self, user_id, channel=0, library=None, third=0):
        self.user_id = user_id
        self.channel = channel
        self.third = third
        self.library = library or load()
        self.started = False

    def start(self):
        if not self.library.call("StartModeler", self.user_id, self.channel, self.third):
            raise ModelerError("StartModeler(%d, %d) failed; the library's log says why" %
                               (self.user_id, self.channel))
        self.started = True
        return self

    def stop(self):
        self.started = False
        return self.library.call("StopModeler", self.user_id, self.channel, self.third)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        if self.started:
            self.stop()
        return False

    def call(self, name, *args, **kwargs):
        return self.library.call(name, self.user_id, self.channel, *args, **kwargs)

    def __getattr__(self, name):
        # The extensions about a channel (those taking userId and channel first); one about
        # the whole library, such as SetWindowNamespace, is no method of a channel.
        if name in _EXTENSIONS and [p.name for p in _EXTENSIONS[name].parameters[:2]] == [
                "userId", "channel"]:
            op = _EXTENSIONS[name]

            def extension(*args, **kwargs):
                return self.library._run(op, (self.user_id, self.channel) + args, kwargs)

            extension.__name__ = name
            extension.__doc__ = op.doc
            return extension
        if name not in _OPERATIONS or name.startswith("Test"):
            raise AttributeError(name)

        def method(*args, **kwargs):
            return self.call(name, *args, **kwargs)

        method.__name__ = name
        method.__doc__ = _OPERATIONS[name].doc
        return method


def _install_module_functions():
    module = sys.modules[__name__]
    for op in _FUNCTIONS.values():
        def function(*args, _op=op, **kwargs):
            return load()._run(_op, args, kwargs)

        function.__name__ = op.name
        function.__qualname__ = op.name
        function.__doc__ = op.doc
        function.__signature__ = op.signature
        setattr(module, op.name, function)
        __all__.append(op.name)


_install_module_functions()
