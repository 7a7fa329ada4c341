"""A scripted modeling session of 50 changes for the store's tests and benchmark: per round
a box with a hole (a sketched circle extruded and subtracted), a second box with a fillet,
the fillet undone and redone.

`run_script` makes the calls through the API one by one; `steps()` yields them with their
arguments, which refer to the numbers earlier answers gave (each answer is checked against
the expected one when given, so that a restored model that numbers differently fails at
once)."""

ROUNDS = 5


def steps():
    """(operation, args function of the answers so far) for every change of the script."""
    out = []
    for r in range(ROUNDS):
        x = 50.0 * r
        out += [
            ("CreateSolidBox", lambda a, x=x: {"point": [x, 0, 0], "secondPoint": [x + 20, 0, 0],
                                               "thirdPoint": [x, 20, 0],
                                               "fourthPoint": [x, 0, 10 + 0.5 * r]}),
            ("BeginSketch2dOnRefPlane", lambda a: {"plane": "XY"}),
            ("CreateCircle2dByCenterPoint",
             lambda a, x=x: {"sketch": a[-1]["outputs"]["sketch"], "center": [x + 10, 10, 0],
                             "value": 4.0}),
            ("EndSketch", lambda a: {"sketch": a[-2]["outputs"]["sketch"], "text": ""}),
            ("Extrude", lambda a: {"firstText": str(a[-3]["outputs"]["sketch"]), "texts": [],
                                   "point": [0, 0, 15], "lastText": "peg"}),
            # The extrusion takes the model's next number, the one after its circle's.
            ("BooleanBodies", lambda a: {"firstText": str(a[-5]["value"]),
                                         "texts": [str(a[-3]["value"] + 1)], "firstInt": 1,
                                         "lastText": "hole"}),
            ("CreateSolidBox", lambda a, x=x: {"point": [x, 30, 0], "secondPoint": [x + 10, 30, 0],
                                               "thirdPoint": [x, 40, 0],
                                               "fourthPoint": [x, 30, 10]}),
            ("BlendEdges", lambda a: {"firstText": str(a[-1]["value"]), "texts": ["0", "1"],
                                      "value": 1.0 + 0.25 * r, "lastText": "round"}),
            ("UndoRedo", lambda a: {"firstInt": 0, "firstText": ""}),
            ("UndoRedo", lambda a: {"firstInt": 1, "firstText": ""}),
        ]
    return out


def answer_of(entry):
    """What must be equal between two runs of the script: the value and the outputs."""
    return entry["operation"], entry["value"], entry["outputs"]


def model_file(user, channel, name="compare.kqm"):
    """The channel's whole model as its kernel client writes it, less the solids the
    geometry client keeps in the file: they are a cache of what the entities define, and
    which solids on the way the cache still holds depends on the client's past."""
    status, entry = user.call(channel, "SaveFile", firstText=name)
    assert status == 200 and entry["ok"], entry
    status, data = user.request("GET", "/api/channels/%d/files/%s" % (channel, name))
    assert status == 200, data
    return without_section(data, b"solids")


def without_section(model, name):
    """A model file without its section `name` ("SECTION <name> <version> <lines>" and the
    lines it counts)."""
    lines = model.split(b"\n")
    kept = []
    i = 0
    while i < len(lines):
        words = lines[i].split(b" ")
        if len(words) == 4 and words[0] == b"SECTION" and words[1] == name:
            i += 1 + int(words[3])
            continue
        kept.append(lines[i])
        i += 1
    return b"\n".join(kept)
