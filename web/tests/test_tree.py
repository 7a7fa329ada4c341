"""The feature tree: derived from a history by itself, and against the real host, whose
kernel client's view must show exactly the bodies the tree lists."""
import json
import struct
import sys
import unittest

from hostprocess import WEB, HostTestCase
from storetools import open_file

sys.path.insert(0, WEB)
from kqwebhost import tree  # noqa: E402

BOX = {"point": [0, 0, 0], "secondPoint": [40, 0, 0], "thirdPoint": [0, 30, 0],
       "fourthPoint": [0, 0, 20]}


def history(*changes):
    """Changes of the store's form from (operation, arguments, value, outputs) tuples."""
    return [{"seq": i + 1, "user": "Ada", "userId": 1000, "operation": op, "arguments": args,
             "value": value, "outputs": outputs or {}, "time": 0.0}
            for i, (op, args, value, outputs) in enumerate(changes)]


# A box, a sketched rectangle extruded as "peg", a fillet of the box and the peg subtracted.
MODEL = [("CreateSolidBox", BOX, 2, None),
         ("BeginSketch2dOnRefPlane", {"plane": "XY"}, True, {"sketch": 3}),
         ("CreateRectangle2dBy2Points", {"sketch": 3}, 4, None),
         ("EndSketch", {"sketch": 3, "text": ""}, True, None),
         ("Extrude", {"firstText": "3", "texts": [], "lastText": "peg"}, True, None),
         ("BlendEdges", {"firstText": "2", "texts": ["0"], "lastText": ""}, True, None),
         ("BooleanBodies", {"firstText": "2", "texts": ["5"], "firstInt": 1, "lastText": ""},
          True, None)]


def shape(derived):
    return [(b["body"], b["name"], [(f["kind"], f["number"], f["name"]) for f in b["features"]])
            for b in derived["bodies"]]


class TreeTest(unittest.TestCase):
    def test_bodies_and_their_features_in_order_named_by_the_user_or_by_kind(self):
        derived = tree.derive(history(*MODEL))
        self.assertEqual(shape(derived), [
            (2, "Box 1", [("box", 2, "Box 1"), ("fillet", 6, "Fillet 1"),
                          ("subtraction", 7, "Subtraction 1")])])
        self.assertEqual([(f["kind"], f["change"], f["body"]) for f in derived["features"]],
                         [("box", 1, 2), ("sketch", 2, 5), ("extrusion", 5, 5),
                          ("fillet", 6, 2), ("subtraction", 7, 2)])
        # Before the subtraction the peg is a body of its own, its sketch first.
        self.assertEqual(shape(tree.derive(history(*MODEL[:5])))[1],
                         (5, "peg", [("sketch", 3, "Sketch 1"), ("extrusion", 5, "peg")]))
        self.assertEqual(tree.derive([]), {"change": 0, "bodies": [], "features": [],
                                           "components": [], "forward": None})

    def test_undo_redo_and_bring_back_follow_the_model_and_its_numbering(self):
        sphere = ("CreateSolidSphere", {"point": [0, 0, 0], "value": 5}, 3, None)
        undo, redo = [("UndoRedo", {"firstInt": k, "firstText": ""}, True, None)
                      for k in (0, 1)]
        fillet = ("BlendEdges", {"firstText": "2", "texts": ["1"], "lastText": "round"},
                  True, None)
        cases = [
            ("undo", [MODEL[0], sphere, undo], [2]),
            ("redo", [MODEL[0], sphere, undo, redo], [2, 3]),
            ("a change after an undo drops the redo", [MODEL[0], sphere, undo, fillet, redo],
             [2]),
            ("nothing to undo", [undo, MODEL[0]], [2]),
        ]
        for what, changes, bodies in cases:
            with self.subTest(what):
                self.assertEqual([b["body"] for b in tree.derive(history(*changes))["bodies"]],
                                 bodies)
        # An undone sphere's number comes again to the next entity, as in the model.
        after_undo = tree.derive(history(MODEL[0], sphere, undo, fillet))
        self.assertEqual(after_undo["features"][-1]["number"], 3)

        # Bringing back the state after change 1 shows it, offers the way forward, and
        # hands out numbers after the highest one given so far.
        back = history(MODEL[0], sphere, fillet, ("BringBack", {"change": 1}, True, None),
                       fillet)
        rolled = tree.derive(back[:4])
        self.assertEqual((shape(rolled), rolled["forward"]),
                         ([(2, "Box 1", [("box", 2, "Box 1")])], 3))
        self.assertEqual(tree.derive(back[:4] + [dict(back[0], seq=5, operation="BringBack",
                                                      arguments={"change": 3})])["bodies"][1]
                         ["body"], 3)
        again = tree.derive(back)
        self.assertIsNone(again["forward"])
        self.assertEqual(shape(again)[0][2][-1], ("fillet", 5, "round"))

    def test_every_kind_of_feature_that_makes_or_changes_bodies(self):
        box = MODEL[0]
        sketch = [("BeginSketch2dOnRefPlane", {"plane": "XY"}, True, {"sketch": 3}),
                  ("CreateCircle2dByCenterPoint", {"sketch": 3}, 4, None),
                  ("EndSketch", {"sketch": 3, "text": ""}, True, None)]
        other = [("BeginSketch2dOnRefPlane", {"plane": "XY"}, True, {"sketch": 5}),
                 ("CreateCircle2dByCenterPoint", {"sketch": 5}, 6, None),
                 ("EndSketch", {"sketch": 5, "text": ""}, True, None)]

        def pattern(op, count, mode, texts=(), name=""):
            return (op, {"firstText": "2", "texts": list(texts), "firstInt": count,
                         "secondInt": mode, "lastText": name}, True, None)
        # A box made after the case's changes: no value, so it takes the number after
        # those the tree counted them to make.
        cube = ("CreateSolidBox", BOX, None, None)
        # (what, changes, bodies as (number, name, [(kind, number)]) after them)
        cases = [
            ("a linear pattern of separate bodies: a feature of the seed and the instances",
             [box, pattern("LinearPattern", 3, 0, name="row")],
             [(2, "Box 1", [("box", 2), ("linear pattern", 3)]),
              (4, "row (2)", [("instance", 4)]), (5, "row (3)", [("instance", 5)])]),
            ("a circular pattern kept in the seed makes no body",
             [box, pattern("CircularPattern2", 6, 1), cube],
             [(2, "Box 1", [("box", 2), ("circular pattern", 3)]), (4, "Box 2", [("box", 4)])]),
            ("a pattern of listed features repeats them in the seed",
             [box, pattern("CircularPattern", 4, 0, texts=["9"]), cube],
             [(2, "Box 1", [("box", 2), ("circular pattern", 3)]), (4, "Box 2", [("box", 4)])]),
            ("a sweep is a body made from its sketch",
             [box] + sketch + [("Sweep", {"firstText": "3", "texts": [], "secondTexts": ["9"],
                                          "lastText": "pipe"}, True, None)],
             [(2, "Box 1", [("box", 2)]), (5, "pipe", [("sketch", 3), ("sweep", 5)])]),
            ("a loft answers its body and shows its sketches",
             [box] + sketch + other + [("Loft", {"texts": ["3", "5"], "entries": [],
                                                 "secondTexts": [], "lastText": ""}, 7, None)],
             [(2, "Box 1", [("box", 2)]),
              (7, "Loft 1", [("sketch", 3), ("sketch", 5), ("loft", 7)])]),
            ("a mirror makes one body per body",
             [box, cube, ("MirrorEntities", {"texts": ["2", "3"], "firstText": "XY",
                                             "lastText": ""}, True, None)],
             [(2, "Box 1", [("box", 2)]), (3, "Box 2", [("box", 3)]),
              (4, "Mirror 1", [("mirror", 4)]), (5, "Mirror 2", [("mirror", 5)])]),
            ("a hollow and a taper are features of their body",
             [box, ("Hollow", {"firstText": "2", "texts": ["5"], "value": 1.0,
                               "lastText": ""}, True, None),
              ("Taper", {"firstText": "2", "secondText": "XY", "texts": ["0"],
                         "lastText": "draft"}, True, None)],
             [(2, "Box 1", [("box", 2), ("hollow", 3), ("taper", 4)])]),
            ("an extrusion merged into a body is a feature of it, its sketch before it",
             [box] + sketch + [("Extrude3", {"firstText": "3", "twoFlags": [False, True],
                                             "twoTexts": ["2", ""], "lastText": ""},
                                True, None), cube],
             [(2, "Box 1", [("box", 2), ("sketch", 3), ("extrusion", 5)]),
              (6, "Box 2", [("box", 6)])]),
            ("a new document and a helix take numbers",
             [("MakeNewDocument", {"firstInt": 0, "firstText": ""}, 5, None),
              ("CreateHelix", {"firstText": ""}, 6, None), cube],
             [(7, "Box 1", [("box", 7)])]),
        ]
        for what, changes, bodies in cases:
            with self.subTest(what):
                derived = tree.derive(history(*changes))
                self.assertEqual([(b["body"], b["name"],
                                   [(f["kind"], f["number"]) for f in b["features"]])
                                  for b in derived["bodies"]], bodies)

    def test_components_are_inserted_placed_and_deleted(self):
        insert = ("InsertComponent", {"firstText": "wheel", "secondText": "1",
                                      "matrix": [0] * 16, "lastText": ""}, 3, None)
        second = ("InsertComponent2", {"firstText": "", "secondText": "parts.step",
                                       "thirdText": "3", "lastText": ""}, 6, None)
        place = ("TransformComponent", {"texts": ["3", "6"], "matrix": [0] * 16,
                                        "flag": True}, True, None)
        derived = tree.derive(history(MODEL[0], insert, second, place))
        self.assertEqual([(c["component"], c["name"], [f["kind"] for f in c["features"]])
                          for c in derived["components"]],
                         [(3, "wheel", ["component", "placement"]),
                          (6, "Component 2", ["component", "placement"])])
        self.assertEqual(derived["components"][1]["features"][0]["shows"], "parts.step")
        gone = tree.derive(history(MODEL[0], insert, second, place,
                                   ("DeleteComponent", {"texts": ["3"], "firstText": ""},
                                    True, None)))
        self.assertEqual([c["component"] for c in gone["components"]], [6])
        undone = tree.derive(history(MODEL[0], insert, second, place,
                                     ("UndoRedo", {"firstInt": 0, "firstText": ""}, True,
                                      None)))
        self.assertEqual([len(c["features"]) for c in undone["components"]], [1, 1])

    def test_an_opened_file_replaces_the_tree_by_its_bodies(self):
        name = "plate".encode().hex()
        model_file = ("KQMODEL 2\nnext 9 active 5\n"
                      "E 5 1 0 0 0 0 - 0 0 0\n"          # the document
                      "E 6 3 5 10 0 12 %s 0 0 1 -\n"     # an imported body named plate
                      "E 7 3 5 10 4 12 - 0 0 1 -\n"      # a body switched off
                      "E 8 3 6 10 0 12 - 0 0 1 -\n"      # a body merged into another
                      "SECTION solids 1 0\nEND\n" % name)
        opened = ("OpenFile", {"firstText": "plate.step", "secondText": "",
                               "thirdText": ""}, 4, None)
        changes = history(MODEL[0], opened, ("CreateSolidBox", BOX, 9, None),
                          ("UndoRedo", {"firstInt": 0, "firstText": ""}, True, None))
        derived = tree.derive(changes[:3], {2: model_file.encode()})
        self.assertEqual(shape(derived), [(6, "plate", [("imported", 6, "plate")]),
                                          (9, "Box 2", [("box", 9, "Box 2")])])
        self.assertEqual(derived["features"][1]["file"], "plate.step")
        # The undo steps before the file are gone with the model it replaced.
        self.assertEqual([b["body"] for b in tree.derive(changes, {2: model_file})["bodies"]],
                         [6])
        # Without the file's model at hand the tree shows no bodies of it, nor before it.
        self.assertEqual(tree.derive(changes[:2])["bodies"], [])


def glb_json(data):
    """The JSON chunk of a binary glTF file."""
    length, kind = struct.unpack_from("<II", data, 12)
    assert kind == 0x4E4F534A, "the first chunk of a glb file is its JSON"
    return json.loads(data[20:20 + length])


class TreeOfTheHostTest(HostTestCase):
    def test_the_tree_lists_the_bodies_the_kernel_shows(self):
        u = self.user("Treemaker")
        c = u.id
        self.assertTrue(u.request("POST", "/api/channels/%d/start" % c, {})[1]["ok"])
        box = u.call(c, "CreateSolidBox", **BOX)[1]["value"]
        u.call(c, "CreateSolidSphere", point=[100, 0, 0], value=8)
        sketch = u.call(c, "BeginSketch2dOnRefPlane", plane="XY")[1]["outputs"]["sketch"]
        u.call(c, "CreateRectangle2dBy2Points", sketch=sketch, firstPoint=[10, 10, 0],
               secondPoint=[20, 18, 0])
        u.call(c, "EndSketch", sketch=sketch, text="")
        steps = [("Extrude", dict(firstText=str(sketch), texts=[], point=[0, 0, 30],
                                  lastText="peg")),
                 ("BlendEdges", dict(firstText=str(box), texts=["0"], value=2.0,
                                     lastText="")),
                 ("UndoRedo", dict(firstInt=0, firstText="")),
                 ("UndoRedo", dict(firstInt=1, firstText=""))]
        for op, args in steps:
            self.assertTrue(u.call(c, op, **args)[1]["ok"], op)
        tip = u.call(c, "CreateSolidCylinder", point=[0, 60, 0], secondPoint=[0, 0, 1],
                     value=5.0, secondValue=10.0)[1]["value"]
        peg = tip - 2  # the cylinder came after the extrusion and the fillet
        subtracted = u.call(c, "BooleanBodies", firstText=str(box), texts=[str(peg)],
                            firstInt=1, lastText="")[1]
        self.assertTrue(subtracted["ok"], subtracted)
        documents = u.request("GET", "/api/channels/%d/documents" % c)[1]
        path = "/api/channels/%d/documents/%d/tree" % (c, documents["open"])
        status, derived = u.request("GET", path)
        self.assertEqual(status, 200, derived)
        self.assertEqual([(b["body"], [f["kind"] for f in b["features"]])
                          for b in derived["bodies"]],
                         [(box, ["box", "fillet", "subtraction"]), (box + 1, ["sphere"]),
                          (tip, ["cylinder"])])
        self.assertEqual(self.shown_bodies(u, c), sorted(b["body"] for b in derived["bodies"]))
        # Another user has no tree of the channel; an unknown document is none.
        self.assertEqual(self.user("Stranger").request("GET", path)[0], 403)
        self.assertEqual(u.request("GET", "/api/channels/%d/documents/99999/tree" % c)[0], 404)

    def shown_bodies(self, u, c):
        """The numbers of the bodies the kernel client's view of the whole model shows."""
        shown = u.call(c, "Update3DViewData", firstText="")[1]
        self.assertTrue(shown.get("ok"), shown)
        status, view = u.request("GET", "/api/channels/%d/view" % c)
        self.assertEqual(status, 200)
        return sorted(n["extras"]["body"] for n in glb_json(view)["nodes"])

    def test_the_tree_follows_a_pattern_and_an_opened_file(self):
        u = self.user("Patterner")
        c = u.id
        self.assertTrue(u.request("POST", "/api/channels/%d/start" % c, {})[1]["ok"])
        box = u.call(c, "CreateSolidBox", **BOX)[1]["value"]
        made = u.call(c, "LinearPattern", firstText=str(box), texts=[], point=[1, 0, 0],
                      value=60.0, firstInt=3, secondInt=0, lastText="row")[1]
        self.assertTrue(made["ok"], made)
        tip = u.call(c, "CreateSolidSphere", point=[0, 80, 0], value=5)[1]["value"]
        path = "/api/channels/%d/documents/%d/tree" % (
            c, u.request("GET", "/api/channels/%d/documents" % c)[1]["open"])
        derived = u.request("GET", path)[1]
        self.assertEqual([(b["name"], [f["kind"] for f in b["features"]])
                          for b in derived["bodies"]],
                         [("Box 1", ["box", "linear pattern"]), ("row (2)", ["instance"]),
                          ("row (3)", ["instance"]), ("Sphere 1", ["sphere"])])
        self.assertEqual(derived["bodies"][-1]["body"], tip)
        self.assertEqual(self.shown_bodies(u, c), [b["body"] for b in derived["bodies"]])
        # The part saved and opened again: the tree is the file's bodies.
        self.assertTrue(u.call(c, "SaveFile", firstText="row.step")[1]["ok"])
        opened = open_file(u, c, "row.step")
        self.assertTrue(opened["ok"], opened)
        derived = u.request("GET", path)[1]
        self.assertEqual([(b["kind"], len(b["features"])) for b in derived["bodies"]],
                         [("imported", 1)] * 4)
        self.assertEqual(self.shown_bodies(u, c), [b["body"] for b in derived["bodies"]])
        after = u.call(c, "CreateSolidBox", **BOX)[1]["value"]
        self.assertEqual(u.request("GET", path)[1]["bodies"][-1]["body"], after)


if __name__ == "__main__":
    unittest.main()
