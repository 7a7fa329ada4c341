"""The generator of the exports writes what a new row of the operation table needs (its
declaration, its structures, its export), refuses sources that do not fit together, and
makes from a row the same request as the ones written in the tree.

    python3 -m unittest discover -s tests/scripts   (CTest: scripts.generate_exports)
"""
import importlib.util
import os
import shutil
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SPEC = importlib.util.spec_from_file_location(
    "generate_exports", os.path.join(ROOT, "scripts", "generate_exports.py"))
generate_exports = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(generate_exports)

TABLE = "include/KQWebKernelServer/classes/KQOperations.def"
HEADER = "include/KQWebKernelServer/KQWebKernelServer.h"
FEATURES = "include/KQWebKernelServer/classes/KQDataProcessorFeatures.h"
ROW = '\n{comment}KQ_OPERATION(87, Nudge, {group}, {request}, {result}, "{words}", {signature})'
NUDGE = "bool(const char* body, double distance)"


class GenerateExportsTest(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tree)
        for folder in ("include", os.path.join("src", "web")):
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(self.tree, folder))
        shutil.copy(os.path.join(ROOT, ".clang-format"), self.tree)

    def path(self, name):
        return os.path.join(self.tree, name)

    def text(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return f.read()

    def replace(self, name, old, new):
        text = self.text(name)
        self.assertEqual(text.count(old), 1, old)
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))

    def add(self, group="Features", request="Writer", result="FlagResult", words="text number",
            signature=NUDGE, comment=""):
        row = ROW.format(comment=comment, group=group, request=request, result=result,
                         words=words, signature=signature)
        self.replace(TABLE, "\n\n#undef KQ_OPERATION", row + "\n\n#undef KQ_OPERATION")

    def test_the_sources_of_the_tree_give_the_exports_not_written_by_hand(self):
        text = generate_exports.generate(ROOT)
        self.assertIn("KQWeb_CreateSolidBox(", text)
        self.assertIn("kqweb::AllGiven(point, secondPoint, thirdPoint, fourthPoint)", text)
        # Written by hand, since it closes the user's own client after the answer.
        self.assertNotIn("KQWeb_StopModeler(", text)
        self.assertNotIn("KQWeb_SetClientFolder(", text)

    def test_a_row_gives_the_request_the_tree_writes_by_hand(self):
        # Every generated export's request, made from its row alone, has the kinds, types,
        # offsets and sizes of the structure its group header lists; the build checks it.
        sources = generate_exports.Sources(ROOT)
        rows = list(filter(generate_exports.forwarded, sources.rows))
        self.assertGreater(len(rows), 60)
        for row in rows:
            with self.subTest(row["name"]):
                entries, size = generate_exports.derive_request(row)
                self.assertEqual(generate_exports.layout(entries),
                                 generate_exports.layout(sources.requests[row["name"]]))
                self.assertEqual(size, sources.sizes.get(row["name"]))

    def test_update_writes_what_a_new_row_needs_and_then_nothing(self):
        self.add(comment="/* Moves the named body by the distance (above 0). */\n")
        self.add(group="Sketch2d", request="Fixed", result="ValueResult",
                 words="int64 point bool number",
                 signature="int64_t(int64_t sketch, const double* point, bool flag, double v)")
        self.replace(TABLE, "KQ_OPERATION(87, Nudge, Sketch2d", "KQ_OPERATION(88, NudgeFixed, "
                     "Sketch2d")
        touched = generate_exports.update(self.tree)
        self.assertEqual([os.path.relpath(p, self.tree) for p in touched], [
            HEADER, FEATURES, "include/KQWebKernelServer/classes/KQDataProcessorSketch2d.h"])
        header = self.text(HEADER)
        self.assertIn(
            "\n/* Moves the named body by the distance (above 0). */\n"
            "KQ_EXPORT bool KQ_CALL KQWeb_Nudge(int32_t userId, int32_t channel, const char* body,"
            "\n                                   double distance);\n\n#ifdef __cplusplus", header)
        # A row goes after the last declaration of its group, before the next section.
        self.assertLess(header.index("KQWeb_NudgeFixed("), header.index("Sketch constraints"))
        self.assertGreater(header.index("KQWeb_NudgeFixed("), header.index("KQWeb_TrimCurve2d("))
        features = self.text(FEATURES)
        self.assertIn("#define KQ_NUDGE_ITEMS(I) I(Text, body) I(Value, double, distance)",
                      features)
        self.assertIn("WRITER(Nudge, params, KQ_NUDGE_ITEMS)", features)
        self.assertIn("FIXED(Nudge, results, 12, KQ_FLAG_RESULT_FIELDS)", features)
        sketch = self.text("include/KQWebKernelServer/classes/KQDataProcessorSketch2d.h")
        # Natural alignment after the 12-byte header: the bool at 48, the double after it at
        # 56, 64 bytes in all.
        self.assertIn("F(int64_t, sketch, 16) F(double[3], point, 24) F(bool, flag, 48) "
                      "F(double, v, 56)", sketch)
        self.assertIn("FIXED(NudgeFixed, params, 64, KQ_NUDGEFIXED_FIELDS)", sketch)

        text = generate_exports.generate(self.tree)
        nudge = text[text.index("// 87: Nudge"):]
        self.assertTrue(nudge.startswith(
            "// 87: Nudge (Writer request, FlagResult)\n"
            "KQ_EXPORT bool KQ_CALL KQWeb_Nudge(int32_t userId, int32_t channel, const char* body,"
            "\n                                   double distance) {\n"), nudge[:300])
        self.assertIn("request.body = body;\n            request.distance = distance;", nudge)
        self.assertIn("kqweb::TakeFlag", nudge)
        self.assertIn("kqweb::CopyIn(request.point, point);", text)

        before = {p: self.text(p) for p in (HEADER, FEATURES)}
        self.assertEqual(generate_exports.update(self.tree), [])
        self.assertEqual({p: self.text(p) for p in before}, before)

    def test_sources_that_do_not_fit_together_are_refused(self):
        # (case, change of the tree, the step that refuses, what its message says)
        def hand_export_removed():
            web = self.path("src/web/KQWebDocument.cpp")
            with open(web, encoding="utf-8") as f:
                source = f.read()
            with open(web, "w", encoding="utf-8") as f:
                f.write(source.replace("KQWeb_UndoRedo(int32_t userId", "UndoRedoBody(int32_t u"))

        cases = [
            ("a row not yet written out", lambda: self.add(), "generate",
             "without a declaration in KQWebKernelServer.h: Nudge (run python3"),
            ("a declaration unlike its row",
             lambda: self.replace(HEADER, "const char* firstText, int32_t firstInt);",
                                  "const char* firstText, int32_t secondInt);"), "generate",
             "KQWeb_SaveFileWithModel is declared bool(int32_t userId, int32_t channel, "
             "const char* firstText, int32_t secondInt)"),
            ("a field list unlike its row",
             lambda: self.replace("include/KQWebKernelServer/classes/KQDataProcessorSolids.h",
                                  "F(double, value, 40)", "F(int64_t, value, 40)"), "generate",
             "CreateSolidSphere_params in KQDataProcessorSolids.h is not the request its row"),
            ("a parameter without a word",
             lambda: self.add(signature="bool(const char* body, double distance, bool flag)"),
             "update", "parameter flag has no word"),
            ("a word without a parameter", lambda: self.add(signature="bool(const char* body)"),
             "update", "the word number has no parameter"),
            ("a text in a fixed-size request", lambda: self.add(request="Fixed"), "update",
             "a fixed-size request holds numbers only, not text"),
            ("the wrong return type", lambda: self.add(signature="int64_t(const char* body, "
                                                                 "double distance)"),
             "update-and-generate", "a FlagResult gives bool"),
            ("an output and no export by hand", hand_export_removed, "generate",
             "write its export in src/web/KQWebDocument.cpp"),
        ]
        for name, change, step, message in cases:
            with self.subTest(name):
                self.setUp()
                change()
                with self.assertRaises(generate_exports.TableError) as caught:
                    if step in ("update", "update-and-generate"):
                        generate_exports.update(self.tree)
                    if step != "update":
                        generate_exports.generate(self.tree)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
