"""The feature tree: derived from a history by itself, and against the real host, whose
kernel client's view must show exactly the bodies the tree lists."""
import json
import struct
import sys
import unittest

from hostprocess import WEB, HostTestCase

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
                                           "forward": None})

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
        shown = u.call(c, "Update3DViewData", firstText="")[1]
        self.assertTrue(shown.get("ok"), shown)
        status, view = u.request("GET", "/api/channels/%d/view" % c)
        self.assertEqual(status, 200)
        shown = sorted(int(n["name"][4:]) for n in glb_json(view)["nodes"]
                       if n.get("name", "").startswith("Body"))
        self.assertEqual(shown, sorted(b["body"] for b in derived["bodies"]))
        # Another user has no tree of the channel; an unknown document is none.
        self.assertEqual(self.user("Stranger").request("GET", path)[0], 403)
        self.assertEqual(u.request("GET", "/api/channels/%d/documents/99999/tree" % c)[0], 404)


if __name__ == "__main__":
    unittest.main()
