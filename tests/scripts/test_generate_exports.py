"""The generator of the exports refuses sources that do not fit together, and writes an
export for a row whose result and arguments it can forward.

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
ROW = '\nKQ_OPERATION(87, Nudge, Features, Writer, {result}, "{words}")'
STRUCTURES = ("\n#define KQ_NUDGE_ITEMS(I) I(Text, text) I(Value, double, value)\n",
              "FIXED(Taper, results, 12, KQ_FLAG_RESULT_FIELDS)",
              " \\\n    WRITER(Nudge, params, KQ_NUDGE_ITEMS)"
              " \\\n    FIXED(Nudge, results, 12, KQ_FLAG_RESULT_FIELDS)")
DECLARATION = ("\nKQ_EXPORT {ret} KQ_CALL KQWeb_Nudge(int32_t userId, int32_t channel, "
               "{params});\n")


class GenerateExportsTest(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tree)
        shutil.copytree(os.path.join(ROOT, "include"), os.path.join(self.tree, "include"))
        shutil.copytree(os.path.join(ROOT, "src", "web"), os.path.join(self.tree, "src", "web"))

    def insert(self, path, anchor, text, before):
        full = os.path.join(self.tree, path)
        with open(full, encoding="utf-8") as f:
            source = f.read()
        at = source.index(anchor) + (0 if before else len(anchor))
        with open(full, "w", encoding="utf-8") as f:
            f.write(source[:at] + text + source[at:])

    def add(self, result="FlagResult", words="text number", ret="bool",
            params="const char* text, double value", declare=True):
        self.insert(TABLE, "\n#undef KQ_OPERATION", ROW.format(result=result, words=words), True)
        self.insert(FEATURES, "\n#define KQ_FEATURES_STRUCTURES", STRUCTURES[0], True)
        self.insert(FEATURES, STRUCTURES[1], STRUCTURES[2], False)
        if declare:
            self.insert(HEADER, "\n#ifdef __cplusplus\n}",
                        DECLARATION.format(ret=ret, params=params), True)

    def test_the_sources_of_the_tree_give_the_exports_not_written_by_hand(self):
        text = generate_exports.generate(ROOT)
        self.assertIn("KQWeb_CreateSolidBox(", text)
        self.assertIn("kqweb::AllGiven(point, secondPoint, thirdPoint, fourthPoint)", text)
        # Written by hand, since it closes the user's own client after the answer.
        self.assertNotIn("KQWeb_StopModeler(", text)
        self.assertNotIn("KQWeb_SetClientFolder(", text)

    def test_a_row_that_fits_gives_its_export(self):
        self.add()
        text = generate_exports.generate(self.tree)
        nudge = text[text.index("// 87: Nudge"):]
        self.assertTrue(nudge.startswith(
            "// 87: Nudge (Writer request, FlagResult)\n"
            "KQ_EXPORT bool KQ_CALL KQWeb_Nudge(int32_t userId, int32_t channel, const char* text,"
            "\n                                   double value) {\n"), nudge[:300])
        self.assertIn("request.text = text;\n            request.value = value;", nudge)
        self.assertIn("kqweb::TakeFlag", nudge)

    def test_sources_that_do_not_fit_together_are_refused(self):
        cases = [
            ("no declaration", dict(declare=False), "without a declaration"),
            ("a parameter too many", dict(params="const char* text, double value, bool flag"),
             "parameter flag fits no field"),
            ("a parameter too few", dict(params="const char* text"), "no parameter for value"),
            ("the wrong return type", dict(ret="int64_t"), "a FlagResult gives bool"),
            ("an output and no export by hand", dict(words="text number >out"),
             "write its export in src/web/KQWebFeatures.cpp"),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                self.setUp()
                self.add(**change)
                with self.assertRaises(generate_exports.TableError) as caught:
                    generate_exports.generate(self.tree)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
