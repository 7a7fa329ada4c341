"""The feature tree of a document, derived from its stored history of changes alone: each
body and the features that made it, in the order they were made, the same for everyone who
asks and after any restart.

The derivation replays the history as the kernel model numbers its entities: every entity
an operation makes takes the model's next number. An operation that answers a number (a
solid, a sketch element, a loft, a component, a sketch's number in its outputs) gives it;
the operations that answer only a flag make as many entities as their arguments say
(FLAG_MAKERS and the patterns and mirrors). Undo and redo move between the states the
changes made, as the model does (its next number included); a bring-back goes to the state
after its change, keeping the next number where it had got to. An opened file replaces
the whole model: its bodies and next number come from the document's snapshot taken right
after it.
"""
# Operations that answer the number of the solid they make, and what the tree calls them.
SOLIDS = {"CreateSolidBox": "box", "CreateSolidCylinder": "cylinder",
          "CreateSolidSphere": "sphere"}
# Operations that answer only a flag and make one entity: a new body from a sketch...
SKETCH_BODIES = {"Extrude": "extrusion", "Extrude2": "extrusion", "Extrude3": "extrusion",
                 "Spin": "revolution", "Spin2": "revolution", "Sweep": "sweep"}
# ...or a feature on the body named by their first text.
BODY_FEATURES = {"BlendEdges": "fillet", "ChamferEdges": "chamfer",
                 "BooleanBodies": "boolean", "Hollow": "hollow", "Taper": "taper"}
FLAG_MAKERS = set(SKETCH_BODIES) | set(BODY_FEATURES)
# Patterns: a feature on the seed body (first text) and, in mode 0 (second int) without
# listed features, one body per further instance (first int: the instances).
PATTERNS = {"LinearPattern": "linear pattern", "LinearPattern2": "linear pattern",
            "CircularPattern": "circular pattern", "CircularPattern2": "circular pattern"}
MAX_INSTANCES = 1000  # the model's bound on a pattern's instances
# Components: inserted (their number answered), placed, deleted.
COMPONENT_INSERTS = ("InsertComponent", "InsertComponent2")
COMPONENT_PLACEMENTS = ("TransformComponent", "TransformComponent2")
# Other operations that answer the number of the one entity they make.
NUMBERED = ("MakeNewDocument", "CreateHelix")
BOOLEAN_KINDS = {0: "union", 1: "subtraction", 2: "intersection"}
UNDO_STEPS = 64  # the undo steps the model keeps
SKETCH_BEGINS = ("BeginSketch2dOnRefPlane", "BeginSketch2dOnPlanarFace")
# The model file's entity kinds and flags the tree reads (an opened file's bodies).
_KIND_DOCUMENT, _KIND_BODY, _SUPPRESSED = 1, 3, 4
_BODY_SHAPES = {1: "box", 2: "sphere", 3: "cylinder", 4: "extrusion", 5: "revolution",
                6: "sweep", 7: "loft", 8: "instance", 9: "mirror", 10: "imported"}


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
        self.components = {}  # component number -> {"component", "name", "features"}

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
        other.components = dict(self.components)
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

    def body(self, feature, name=None):
        feature["body"] = feature["number"]
        self.bodies[feature["number"]] = {"body": feature["number"],
                                          "name": name or feature["name"],
                                          "kind": feature["kind"], "used": False,
                                          "features": [feature]}

    def on_body(self, made, target):
        """Puts a feature made on body `target` into that body's features."""
        if target in self.bodies:
            made["body"] = target
            self.own(target)["features"].append(made)

    def with_sketch(self, made, number):
        """Puts the sketch `number` that `made` (a body's first feature) was made from in
        front of it, marked with the body."""
        sketch = self.sketches.get(number)
        if sketch is None:
            return
        used = dict(sketch, body=made["body"])
        self.sketches[number] = used
        self.features[self.features.index(sketch)] = used
        made.setdefault("sketch", number)
        made.setdefault("sketches", []).append(number)
        if made["body"] in self.bodies:
            features = self.own(made["body"])["features"]
            features.insert(features.index(made), used)


def _model_file(data):
    """(next number, [(body, name, kind)]) of a model file's visible bodies: those of a
    document, not switched off. None when it is no model file."""
    text = data.decode("utf-8", "replace") if isinstance(data, bytes) else str(data)
    lines = text.splitlines()
    if not lines or not lines[0].startswith("KQMODEL"):
        return None
    following, entities = None, {}
    for line in lines[1:]:
        fields = line.split()
        if not fields or fields[0] in ("SECTION", "END"):
            break
        try:
            if fields[0] == "next":
                following = int(fields[1])
            elif fields[0] == "E" and len(fields) >= 8:
                number, kind, owner, subkind, flags = (int(x) for x in fields[1:6])
                name = "" if fields[7] == "-" else bytes.fromhex(fields[7]).decode(
                    "utf-8", "replace")
                entities[number] = (kind, owner, subkind, flags, name)
        except ValueError:
            return None
    if following is None:
        return None
    bodies = [(n, name, _BODY_SHAPES.get(subkind, "body"))
              for n, (kind, owner, subkind, flags, name) in sorted(entities.items())
              if kind == _KIND_BODY and not flags & _SUPPRESSED
              and entities.get(owner, (0,))[0] == _KIND_DOCUMENT]
    return following, bodies


def _opened(state, change, model_file):
    """The state after an opened file: the file's bodies, numbered on from its next number,
    or no bodies when its model file is not at hand."""
    read = _model_file(model_file) if model_file is not None else None
    opened = _State()
    opened.counts = dict(state.counts)
    opened.features = list(state.features)
    opened.last = state.last
    if read is None:
        return opened
    following, bodies = read
    opened.last = following - 1
    for number, name, kind in bodies:
        made = opened.feature(change, kind, number, name)
        made["file"] = (change.get("arguments") or {}).get("firstText")
        opened.body(made)
    return opened


def _apply(state, change):
    """Changes `state` by one accepted change that is a step of the model's history."""
    op, args = change["operation"], change.get("arguments") or {}
    value, outputs = change.get("value"), change.get("outputs") or {}
    name = args.get("lastText")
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
        made = state.feature(change, SKETCH_BODIES[op], number, name)
        flags, texts = args.get("twoFlags") or [], args.get("twoTexts") or []
        target = _number(texts[0]) if op == "Extrude3" and len(flags) == 2 and flags[1] \
            and texts else None
        if target is not None:
            # Merged into the target body: a feature of it.
            state.on_body(made, target)
        else:
            state.body(made)
        state.with_sketch(made, _number(args.get("firstText")))
    elif op == "Loft":
        number = state.take(_returned(value))
        made = state.feature(change, "loft", number, name)
        state.body(made)
        for sketch in map(_number, args.get("texts") or []):
            state.with_sketch(made, sketch)
    elif op in BODY_FEATURES:
        number = state.take()
        kind = BODY_FEATURES[op]
        if op == "BooleanBodies":
            kind = BOOLEAN_KINDS.get(args.get("firstInt"), kind)
        made = state.feature(change, kind, number, name)
        state.on_body(made, _number(args.get("firstText")))
        if op == "BooleanBodies":
            made["tools"] = [t for t in map(_number, args.get("texts") or []) if t]
            for tool in made["tools"]:
                if tool in state.bodies:
                    state.own(tool)["used"] = True
    elif op in PATTERNS:
        number = state.take()
        made = state.feature(change, PATTERNS[op], number, name)
        seed = _number(args.get("firstText"))
        state.on_body(made, seed)
        count = args.get("firstInt")
        if args.get("secondInt") == 0 and not args.get("texts") and isinstance(count, int) \
                and 2 <= count <= MAX_INSTANCES:
            made["instances"] = []
            for i in range(2, count + 1):
                instance = state.feature(change, "instance", state.take(), "")
                instance["of"] = number
                state.body(instance, "%s (%d)" % (made["name"], i))
                made["instances"].append(instance["number"])
    elif op == "MirrorEntities":
        for mirrored in map(_number, args.get("texts") or []):
            made = state.feature(change, "mirror", state.take(), name)
            made["of"] = mirrored
            state.body(made)
    elif op in COMPONENT_INSERTS:
        number = state.take(_returned(value))
        made = state.feature(change, "component", number, args.get("firstText"))
        made["shows"] = args.get("secondText") or None
        state.components[number] = {"component": number, "name": made["name"],
                                    "features": [made]}
    elif op in COMPONENT_PLACEMENTS:
        for component in map(_number, args.get("texts") or []):
            if component in state.components:
                made = state.feature(change, "placement", None, "")
                made["component"] = component
                placed = state.components[component] = dict(state.components[component])
                placed["features"] = placed["features"] + [made]
    elif op == "DeleteComponent":
        for component in map(_number, args.get("texts") or []):
            state.components.pop(component, None)
    elif op == "DeleteEntites":
        for number in map(_number, args.get("texts") or []):
            state.bodies.pop(number, None)
            state.components.pop(number, None)
    elif (op.startswith("Create") or op in NUMBERED) and _returned(value) is not None:
        state.take(_returned(value))


def derive(history, model_files=None):
    """The tree after the last change of `history` (the store's changes, in order).
    `model_files` maps the number of an `OpenFile` change to the model file the document's
    snapshot holds after it."""
    model_files = model_files or {}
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
        elif op == "OpenFile":
            # The file replaces the whole model, its undo and redo steps too.
            state, undo, redo = _opened(state, change, model_files.get(change["seq"])), [], []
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
            "components": list(state.components.values()),
            "forward": forward}
