"""The feature tree of a document, derived from its stored history of changes alone: each
body and the features that made it, in the order they were made, the same for everyone who
asks and after any restart.

The derivation replays the history as the kernel model numbers its entities: every entity
an operation makes takes the model's next number. An operation that answers a number (a
solid, a sketch element, a sketch's number in its outputs) gives it; the operations that
answer only a flag and make one entity are listed in FLAG_MAKERS. Undo and redo move
between the states the changes made, as the model does (its next number included); a
bring-back goes to the state after its change, keeping the next number where it had got to.
"""
# Operations that answer the number of the solid they make, and what the tree calls them.
SOLIDS = {"CreateSolidBox": "box", "CreateSolidCylinder": "cylinder",
          "CreateSolidSphere": "sphere"}
# Operations that answer only a flag and make one entity: a new body from a sketch...
SKETCH_BODIES = {"Extrude": "extrusion", "Extrude2": "extrusion", "Extrude3": "extrusion",
                 "Spin": "revolution", "Spin2": "revolution"}
# ...or a feature on the body named by their first text.
BODY_FEATURES = {"BlendEdges": "fillet", "ChamferEdges": "chamfer",
                 "BooleanBodies": "boolean"}
FLAG_MAKERS = set(SKETCH_BODIES) | set(BODY_FEATURES)
BOOLEAN_KINDS = {0: "union", 1: "subtraction", 2: "intersection"}
UNDO_STEPS = 64  # the undo steps the model keeps
SKETCH_BEGINS = ("BeginSketch2dOnRefPlane", "BeginSketch2dOnPlanarFace")


def _number(text):
    try:
        number = int(str(text).strip())
    except ValueError:
        return None
    return number if number > 0 else None


def _returned(value):
    return value if isinstance(value, int) and not isinstance(value, bool) and value > 0 \
        else None


class _State:
    """What the tree shows after a change, and the model's numbering then."""

    def __init__(self):
        self.last = 0  # the highest entity number handed out
        self.bodies = {}  # body number -> {"body", "name", "kind", "used", "features"}
        self.sketches = {}  # sketch number -> feature dict of the sketch
        self.counts = {}  # kind -> how many the document has made
        self.features = []  # every feature in order (sketches, solids, features)

    def clone(self):
        """A copy to change. The feature and body dicts are shared: a change replaces a
        body by its own copy before it changes it (own), and never changes a feature that
        an earlier change made."""
        other = _State()
        other.last = self.last
        other.bodies = dict(self.bodies)
        other.sketches = dict(self.sketches)
        other.counts = dict(self.counts)
        other.features = list(self.features)
        return other

    def own(self, number):
        """The body of this state, to change."""
        body = self.bodies[number] = dict(self.bodies[number])
        body["features"] = list(body["features"])
        return body

    def take(self, number=None):
        """The number of the next entity (or the one the model answered)."""
        self.last = max(self.last, number) if number else self.last + 1
        return number or self.last

    def feature(self, change, kind, number, name):
        self.counts[kind] = self.counts.get(kind, 0) + 1
        given = name.strip() if isinstance(name, str) else ""
        item = {"change": change["seq"], "kind": kind, "number": number,
                "name": given or "%s %d" % (kind.capitalize(), self.counts[kind]),
                "operation": change["operation"], "user": change.get("user"),
                "body": None}
        self.features.append(item)
        return item

    def body(self, feature):
        feature["body"] = feature["number"]
        self.bodies[feature["number"]] = {"body": feature["number"], "name": feature["name"],
                                          "kind": feature["kind"], "used": False,
                                          "features": [feature]}


def _apply(state, change):
    """Changes `state` by one accepted change that is a step of the model's history."""
    op, args = change["operation"], change.get("arguments") or {}
    value, outputs = change.get("value"), change.get("outputs") or {}
    if op in SOLIDS:
        number = state.take(_returned(value))
        state.body(state.feature(change, SOLIDS[op], number, ""))
    elif op in SKETCH_BEGINS:
        number = state.take(_returned(outputs.get("sketch")))
        sketch = state.feature(change, "sketch", number, "")
        if op == "BeginSketch2dOnPlanarFace":
            sketch["face"] = [_number(args.get("firstText")), args.get("secondText")]
        state.sketches[number] = sketch
    elif op in SKETCH_BODIES:
        number = state.take()
        made = state.feature(change, SKETCH_BODIES[op], number, args.get("lastText"))
        state.body(made)
        sketch = state.sketches.get(_number(args.get("firstText")))
        if sketch is not None:
            used = dict(sketch, body=number)
            state.sketches[sketch["number"]] = used
            state.features[state.features.index(sketch)] = used
            made["sketch"] = sketch["number"]
            state.bodies[number]["features"].insert(0, used)
    elif op in BODY_FEATURES:
        number = state.take()
        kind = BODY_FEATURES[op]
        if op == "BooleanBodies":
            kind = BOOLEAN_KINDS.get(args.get("firstInt"), kind)
        made = state.feature(change, kind, number, args.get("lastText"))
        target = _number(args.get("firstText"))
        if target in state.bodies:
            made["body"] = target
            state.own(target)["features"].append(made)
        if op == "BooleanBodies":
            made["tools"] = [t for t in map(_number, args.get("texts") or []) if t]
            for tool in made["tools"]:
                if tool in state.bodies:
                    state.own(tool)["used"] = True
    elif op == "DeleteEntites":
        for number in map(_number, args.get("texts") or []):
            state.bodies.pop(number, None)
    elif op.startswith("Create") and _returned(value) is not None:
        state.take(_returned(value))


def derive(history):
    """The tree after the last change of `history` (the store's changes, in order)."""
    state = _State()
    after = {0: (state, (), ())}  # change -> (state, undo states, redo states) after it
    undo, redo = [], []
    forward = None
    for change in history:
        op = change["operation"]
        forward = None
        if op == "UndoRedo":
            source, target = (undo, redo) if (change.get("arguments") or {}).get(
                "firstInt") == 0 else (redo, undo)
            if source:
                target.append(state)
                state = source.pop()
        elif op == "BringBack":
            k = (change.get("arguments") or {}).get("change")
            if k in after:
                last = state.last
                state, undo, redo = after[k][0].clone(), list(after[k][1]), list(after[k][2])
                state.last = max(state.last, last)
                forward = change["seq"] - 1
        else:
            undo = (undo + [state])[-UNDO_STEPS:]
            redo = []
            state = state.clone()
            _apply(state, change)
        # States in `after` are never changed again: a change works on a clone.
        after[change["seq"]] = (state, tuple(undo), tuple(redo))
    bodies = [b for b in state.bodies.values() if not b["used"]]
    return {"change": history[-1]["seq"] if history else 0,
            "bodies": bodies,
            "features": state.features,
            "forward": forward}
