// Every request and result structure of the catalogue against its layout table: the code
// its constructor writes, the fields and offsets of fixed-size layouts, and the item
// sequence of writer-based layouts, checked by parsing a body built from the table and
// packaging the result again.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KQWebKernelServer/classes/KQDataProcessorAssembly.h"
#include "KQWebKernelServer/classes/KQDataProcessorConstraints.h"
#include "KQWebKernelServer/classes/KQDataProcessorDocument.h"
#include "KQWebKernelServer/classes/KQDataProcessorFeatures.h"
#include "KQWebKernelServer/classes/KQDataProcessorModeler.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch2d.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch3d.h"
#include "KQWebKernelServer/classes/KQDataProcessorSolids.h"
#include "KQWebKernelServer/classes/KQDataReader.h"
#include "support/KQTestBytes.h"

namespace {

using kqtest::Bytes;
using kqtest::BytesOf;
using kqtest::MessageOf;

// ---- The layout tables ----------------------------------------------------------------
//
// Fixed-size: "F<size>: <offset><type> ...", the fields after the header.
// Writer-based: "W: <item> ...", the items after the header.
// Types and items: i int32, l int64, d double, b bool, P 3 doubles, Q 2 doubles, S 6 doubles,
// M 16 doubles, I2 two int32, D2 two doubles, B2 two bools, t text, w wide text, L text
// list, R text list with the count of the previous L, T text list of count 2, A8 array of
// 8-byte elements with its own count, C8 and C24 arrays with one element per entry of the
// previous L, N an int32 count followed by B24, an array of that many 24-byte elements.
const char* const kFlag = "F12: 8b";
// The traits test compares whole table texts with these two, so an entry of the same shape has to
// be spelled exactly like them, spaces included, or it is classed as some other fixed-size result.
const char* const kValue = "F16: 8l";

// Keyed by operation name plus _params or _results, exactly as the macros below build the names.
// Offsets count from the start of the structure: a request has a 12-byte header and a result an
// 8-byte one. BeginEditSketch_results, for example, has its int32 at 8 to 11, four bytes of
// padding, points at 16 to 39 and 40 to 63, a bool at 64, and padding up to 72.
const std::map<std::string, std::string> kLayouts = {
    {"StartModeler_params", "F16: 12i"},
    {"StartModeler_results", kFlag},
    {"StopModeler_params", "F16: 12i"},
    {"StopModeler_results", kFlag},
    // Document and component operations.
    {"UndoRedo_params", "W: i t"},
    {"UndoRedo_results", "F20: 8b 12i 16i"},
    {"OpenFile_params", "W: t t t"},
    {"OpenFile_results", "F12: 8i"},
    {"SaveFile_params", "W: t"},
    {"SaveFile_results", kFlag},
    {"SaveFileWithModel_params", "W: t i"},
    {"SaveFileWithModel_results", kFlag},
    {"MakeNewDocument_params", "W: i t"},
    {"MakeNewDocument_results", "W: l w"},
    {"InsertComponent_params", "W: t t M t"},
    {"InsertComponent_results", kValue},
    {"InsertComponent2_params", "W: t t t t"},
    {"InsertComponent2_results", kValue},
    {"TransformComponent_params", "W: L M b"},
    {"TransformComponent_results", kFlag},
    {"TransformComponent2_params", "W: L t b"},
    {"TransformComponent2_results", kFlag},
    {"DeleteComponent_params", "W: L t"},
    {"DeleteComponent_results", kFlag},
    {"SetDocumentLengthUnit_params", "W: t"},
    {"SetDocumentLengthUnit_results", kFlag},
    {"DeleteEntites_params", "W: L t"},
    {"DeleteEntites_results", kFlag},
    {"Update3DViewData_params", "W: t"},
    {"Update3DViewData_results", kFlag},
    {"GetComponentsDataSize_params", "F12:"},
    {"GetComponentsDataSize_results", "F16: 8i 12b"},
    {"GetComponentsData_params", "F16: 12i"},
    {"GetComponentsData_results", "W: A8 b"},
    // Solids, extrusions and patterns.
    {"CreateSolidSphere_params", "F48: 16P 40d"},
    {"CreateSolidSphere_results", kValue},
    {"CreateSolidBox_params", "F112: 16P 40P 64P 88P"},
    {"CreateSolidBox_results", kValue},
    {"CreateSolidCylinder_params", "F80: 16P 40P 64d 72d"},
    {"CreateSolidCylinder_results", kValue},
    {"BlendEdges_params", "W: t L d t"},
    {"BlendEdges_results", kFlag},
    {"ChamferEdges_params", "W: t L d d t"},
    {"ChamferEdges_results", kFlag},
    {"BooleanBodies_params", "W: t L i t"},
    {"BooleanBodies_results", kFlag},
    {"Extrude_params", "W: t L P t"},
    {"Extrude_results", kFlag},
    {"Extrude2_params", "W: t L t d t"},
    {"Extrude2_results", kFlag},
    {"Spin_params", "W: t L P P d t"},
    {"Spin_results", kFlag},
    {"Spin2_params", "W: t L t d t"},
    {"Spin2_results", kFlag},
    {"LinearPattern_params", "W: t L P d i i t"},
    {"LinearPattern_results", kFlag},
    {"LinearPattern2_params", "W: t L t d i i t"},
    {"LinearPattern2_results", kFlag},
    {"CircularPattern_params", "W: t L P P d i i t"},
    {"CircularPattern_results", kFlag},
    {"CircularPattern2_params", "W: t L t d i i t"},
    {"CircularPattern2_results", kFlag},
    {"Extrude3_params", "W: t L t I2 D2 B2 T t"},
    {"Extrude3_results", kFlag},
    // Sketch begin and end.
    {"BeginSketch2dOnRefPlane_params", "W: t"},
    {"BeginSketch2dOnRefPlane_results", "F24: 8l 16b"},
    {"BeginSketch2dOnPlanarFace_params", "W: t t"},
    {"BeginSketch2dOnPlanarFace_results", "F24: 8l 16b"},
    {"BeginEditSketch_params", "W: t"},
    {"BeginEditSketch_results", "F72: 8i 16P 40P 64b"},
    {"GetSketchKeyPoints_params", "W: t i"},
    {"GetSketchKeyPoints_results", "W: A8 b"},
    {"EndSketch_params", "W: l t"},
    {"EndSketch_results", kFlag},
    {"AbortSketch_params", "F24: 16l"},
    {"AbortSketch_results", kFlag},
    {"SketchReverseConstructions_params", "W: L t"},
    {"SketchReverseConstructions_results", kFlag},
    {"SketchReverseFixed_params", "W: L t"},
    {"SketchReverseFixed_results", kFlag},
    // 3D sketch geometry.
    {"BeginSketch3d_params", "F12:"},
    {"BeginSketch3d_results", "F24: 8l 16b"},
    {"CreatePoint3d_params", "F48: 16l 24P"},
    {"CreatePoint3d_results", kValue},
    {"CreateLine3d_params", "F72: 16l 24P 48P"},
    {"CreateLine3d_results", kValue},
    {"CreateCircle3dByCenterPoint_params", "F104: 16l 24S 72P 96d"},
    {"CreateCircle3dByCenterPoint_results", kValue},
    {"CreateArc3dByCenterPoint_params", "F128: 16l 24S 72P 96d 104d 112d 120b"},
    {"CreateArc3dByCenterPoint_results", kValue},
    {"CreateArc3dByCenterPointEx_params", "F136: 16l 24S 72P 96P 120d 128b"},
    {"CreateArc3dByCenterPointEx_results", kValue},
    {"CreateArc3dBy3Points_params", "F144: 16l 24S 72P 96P 120P"},
    {"CreateArc3dBy3Points_results", kValue},
    {"CreateEllipse3dByCenterPointEx_params", "F128: 16l 24S 72P 96P 120d"},
    {"CreateEllipse3dByCenterPointEx_results", kValue},
    {"CreateRectangle3dBy3Points_params", "F96: 16l 24P 48P 72P"},
    {"CreateRectangle3dBy3Points_results", kValue},
    {"CreateBSpline3d_params", "W: l N B24 i b"},
    {"CreateBSpline3d_results", kValue},
    {"EvaluateCurve3d_params", "F32: 16l 24d"},
    {"EvaluateCurve3d_results", "F40: 8b 16P"},
    {"TrimCurve3d_params", "F56: 16l 24l 32P"},
    {"TrimCurve3d_results", kFlag},
    // Sketch constraints.
    {"CreateConstraint2d_params", "W: t t i t t"},
    {"CreateConstraint2d_results", kValue},
    {"CreateConstraint2d_2_params", "W: L i t t"},
    {"CreateConstraint2d_2_results", kValue},
    {"EditConstraint2d_params", "W: t d t"},
    {"EditConstraint2d_results", kFlag},
    {"ResolveSketchConstraint2ds_params", "W: t"},
    {"ResolveSketchConstraint2ds_results", kFlag},
    {"CreateConstraint3d_params", "W: L R i t t"},
    {"CreateConstraint3d_results", kValue},
    {"EditConstraint3d_params", "W: t t t"},
    {"EditConstraint3d_results", kFlag},
    // Assembly, reference and simulation operations.
    {"CreateMateConnector_params", "W: L R P t"},
    {"CreateMateConnector_results", kValue},
    {"DoSimulation_params", "W: A8"},
    {"DoSimulation_results", kValue},
    {"GetSimulationData_params", "F16: 12i"},
    {"GetSimulationData_results", "W: A8 b"},
    {"CreateSketchFromEntities_params", "W: L b t"},
    {"CreateSketchFromEntities_results", kValue},
    {"CreateRefEntity_params", "W: i L S t"},
    {"CreateRefEntity_results", kValue},
    // 2D sketch geometry.
    {"CreatePoint2d_params", "F48: 16l 24P"},
    {"CreatePoint2d_results", kValue},
    {"CreateLine2d_params", "F72: 16l 24P 48P"},
    {"CreateLine2d_results", kValue},
    {"CreateCircle2dByCenterPoint_params", "F56: 16l 24P 48d"},
    {"CreateCircle2dByCenterPoint_results", kValue},
    {"CreateArc2dByCenterPoint_params", "F80: 16l 24P 48d 56d 64d 72b"},
    {"CreateArc2dByCenterPoint_results", kValue},
    {"CreateArc2dByCenterPointEx_params", "F88: 16l 24P 48P 72d 80b"},
    {"CreateArc2dByCenterPointEx_results", kValue},
    {"CreateArc2dBy3Points_params", "F96: 16l 24P 48P 72P"},
    {"CreateArc2dBy3Points_results", kValue},
    {"CreateEllipse2dByCenterPoint_params", "F72: 16l 24P 48d 56d 64d"},
    {"CreateEllipse2dByCenterPoint_results", kValue},
    {"CreateEllipse2dByCenterPointEx_params", "F80: 16l 24P 48P 72d"},
    {"CreateEllipse2dByCenterPointEx_results", kValue},
    {"CreateRectangle2dBy2Points_params", "F72: 16l 24P 48P"},
    {"CreateRectangle2dBy2Points_results", kValue},
    {"CreateRectangle2dBy3Points_params", "F96: 16l 24P 48P 72P"},
    {"CreateRectangle2dBy3Points_results", kValue},
    {"CreateBSpline2d_params", "W: l N B24 i b"},
    {"CreateBSpline2d_results", kValue},
    {"EvaluateCurve2d_params", "F40: 16l 24l 32d"},
    {"EvaluateCurve2d_results", "F56: 8b 16Q 32P"},
    {"TrimCurve2d_params", "F56: 16l 24l 32P"},
    {"TrimCurve2d_results", kFlag},
    // Sweep, loft and other features.
    {"Sweep_params", "W: t L L t"},
    {"Sweep_results", kFlag},
    {"Hollow_params", "W: t L d t"},
    {"Hollow_results", kFlag},
    {"MirrorEntities_params", "W: L t t"},
    {"MirrorEntities_results", kFlag},
    {"CreateHelix_params", "W: t L t b A8 t"},
    {"CreateHelix_results", kValue},
    {"Loft_params", "W: L C24 L t"},
    {"Loft_results", kValue},
    {"Route_params", "W: P L C8 L t"},
    {"Route_results", kFlag},
    {"ApplyFeature_params", "W: i t"},
    {"ApplyFeature_results", "F16: 8i 12i"},
    {"Taper_params", "W: t t t L d L d t"},
    {"Taper_results", kFlag},
};

// ---- What the declarations say --------------------------------------------------------

struct Field {
    // Counted from the start of the structure, header included, to match the offsets in the
    // tables.
    size_t offset;
    size_t size;
};

// One structure as the compiler sees it, with its type erased behind roundTrip so that structures
// of unrelated types fit in one list and one loop can test them all. The macros below fill it in
// member order, so a new or moved member needs the same change in both macros.
struct Declared {
    std::string name;
    int32_t code;              // the operation's code
    bool request;              // _params (with the user number) or _results
    bool fixed;                // fixed-size or writer-based
    size_t size;               // sizeof the structure
    std::vector<Field> fields; // the fields after the header (fixed-size only)
    // What a default-constructed structure holds in its code member. It is kept apart from the
    // enumerator's value above so that a test can compare the two.
    int32_t constructedCode;
    // Parses the body, answers the verdict, the reader's position afterwards and the body
    // that packaging the parsed structure again gives.
    std::function<bool(const Bytes&, uint64_t&, Bytes&)> roundTrip;
};

template <typename S> bool RoundTrip(const Bytes& body, uint64_t& position, Bytes& again) {
    KQDataReader reader(MessageOf(body), true);
    S structure;
    const bool parsed = S::Parse(reader, structure);
    position = reader.ReadIndex();
    if (parsed) {
        std::unique_ptr<KQData> message(S::Package(nullptr, structure));
        again = message != nullptr ? BytesOf(*message) : Bytes();
    }
    return parsed;
}

#define KQT_FIELD(Type, field, offset) Field{offsetof(S, field), sizeof(S::field)},
#define KQT_FIXED(Name, Side, Size, FIELDS)                                                        \
    [] {                                                                                           \
        using S = KQDataProcessor::Name##_##Side;                                                  \
        return Declared{#Name "_" #Side, API_##Name,          #Side[0] == 'p', true,               \
                        sizeof(S),       {FIELDS(KQT_FIELD)}, S().code,        &RoundTrip<S>};     \
    }(),
#define KQT_WRITER(Name, Side, ITEMS)                                                              \
    [] {                                                                                           \
        using S = KQDataProcessor::Name##_##Side;                                                  \
        return Declared{#Name "_" #Side, API_##Name, #Side[0] == 'p', false,                       \
                        sizeof(S),       {},         S().code,        &RoundTrip<S>};              \
    }(),

// Built once, on the first call. Each list macro expands to a run of Declared values that end in
// commas, and takes both macros because a group may mix the two kinds of structure. A new group of
// structures has to be added here, or its layout entries are reported as not declared.
const std::vector<Declared>& AllDeclared() {
    static const std::vector<Declared> all = {
        KQ_MODELER_STRUCTURES(KQT_FIXED, KQT_WRITER) KQ_DOCUMENT_STRUCTURES(KQT_FIXED, KQT_WRITER)
            KQ_SOLIDS_STRUCTURES(KQT_FIXED, KQT_WRITER) KQ_SKETCH_STRUCTURES(KQT_FIXED, KQT_WRITER)
                KQ_SKETCH3D_STRUCTURES(KQT_FIXED, KQT_WRITER)
                    KQ_CONSTRAINTS_STRUCTURES(KQT_FIXED, KQT_WRITER)
                        KQ_ASSEMBLY_STRUCTURES(KQT_FIXED, KQT_WRITER)
                            KQ_SKETCH2D_STRUCTURES(KQT_FIXED, KQT_WRITER)
                                KQ_FEATURES_STRUCTURES(KQT_FIXED, KQT_WRITER)};
    return all;
}

// ---- Building bodies from the tables --------------------------------------------------

std::vector<std::string> Tokens(const std::string& layout) {
    // Starts after the colon, so the leading size or W never becomes a token. "F16: 8i 12b" gives
    // 8i and 12b, while "F12:" gives an empty list, which means a header with no fields.
    std::istringstream in(layout.substr(layout.find(':') + 1));
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) {
        tokens.push_back(token);
    }
    return tokens;
}

// The byte size of a value type of the tables.
size_t ValueSize(const std::string& type) {
    static const std::map<std::string, size_t> sizes = {
        {"i", 4},  {"l", 8},   {"d", 8},  {"b", 1},   {"P", 24}, {"Q", 16},
        {"S", 48}, {"M", 128}, {"I2", 8}, {"D2", 16}, {"B2", 2}};
    // Zero means that the type has no fixed size. WriterBody relies on this to tell plain values
    // from counted items, and in a fixed-size table a misspelled type shows up as a size mismatch,
    // since no field has size 0.
    const auto found = sizes.find(type);
    return found == sizes.end() ? 0 : found->second;
}

// Distinct bytes for a value; bools are 1 (the only nonzero byte a bool keeps).
Bytes ValueBytes(const std::string& type, uint8_t seed) {
    if (type == "b" || type == "B2") {
        return Bytes(type == "b" ? 1 : 2, 1);
    }
    Bytes bytes(ValueSize(type));
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Seed 1 gives an int32 the bytes 32, 33, 34, 35 and seed 2 gives 63, 64, 65, 66, so
        // swapped neighbours or shifted bytes are noticed. The cast wraps at 256: with seed 9 the
        // first byte is 280 - 256 = 24.
        bytes[i] = static_cast<uint8_t>(seed * 31 + i + 1);
    }
    return bytes;
}

// Collects a body with no padding between items, unlike the fixed-size structures. Integers are
// copied from memory, so they land in the byte order of the machine that runs the test.
struct BodyBuilder {
    Bytes bytes;
    void Int(int32_t v) { Append(&v, 4); }
    void Append(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    // An int32 byte count comes first, then the bytes. The text "text2" therefore takes 4 + 5
    // bytes with no terminator, and an empty text is just a count of 0.
    void Buffer(const Bytes& b) {
        Int(static_cast<int32_t>(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    void Text(const std::string& t) { Buffer(Bytes(t.begin(), t.end())); }
};

// The header and the items of a writer-based table, with lists of two entries.
Bytes WriterBody(const Declared& d, const std::string& layout) {
    BodyBuilder body;
    // The header is the code, a second word with four different bytes and, for requests only, the
    // user number. Items therefore start at byte 12 in a request and at byte 8 in a result.
    body.Int(d.code);
    body.Int(0x01020304);
    if (d.request) {
        body.Int(0x05060708);
    }
    uint8_t seed = 0;
    for (const std::string& item : Tokens(layout)) {
        // Raised before use, so the first item has seed 1. The seed goes into nearly every item's
        // bytes, so two items of one kind differ and a parser that mixes them up cannot give back
        // the same body.
        ++seed;
        // Plain values are appended bare, with no count ahead of them. The kinds handled in the
        // branches below have size 0 here.
        if (ValueSize(item) != 0) {
            const Bytes value = ValueBytes(item, seed);
            body.Append(value.data(), value.size());
        } else if (item == "t") {
            body.Text("text" + std::to_string(seed));
        } else if (item == "w") {
            // Three two-byte units, low byte first. The count written ahead is in bytes, 6, and
            // not in units.
            body.Buffer(Bytes{'w', 0, 0xE9, 0, 0x2D, 0x4E});
        } else if (item == "L" || item == "R" || item == "T") {
            // The entry count, then each entry as a counted text. An R list must be as long as the
            // L before it, which holds because both write 2 here.
            body.Int(2);
            body.Text("entry" + std::to_string(seed));
            // The second entry of a T list is empty, so the round trip also covers an entry that
            // has a count of 0 and no bytes.
            body.Text(item == "T" ? "" : "x");
        } else if (item == "A8") {
            // Sixteen bytes make two 8-byte elements. The count ahead is in bytes, so it reads 16
            // and not 2.
            body.Buffer(ValueBytes("D2", seed));
        } else if (item == "C8" || item == "C24") {
            // One element for each of the two entries of the L list before it: 2 * 8 = 16 bytes or
            // 2 * 24 = 48. Changing the number of list entries above means changing these sizes
            // too.
            body.Buffer(Bytes(item == "C8" ? 16 : 48, seed));
        } else if (item == "N") {
            // The element count for the B24 item that follows. It has to agree with the 48 bytes
            // written there, 2 * 24.
            body.Int(2);
        } else if (item == "B24") {
            body.Buffer(Bytes(48, seed));
        } else {
            // This does not stop the function: the body goes on without the item, so the parse
            // checks of the same structure are likely to fail as well. The first message names the
            // cause.
            ADD_FAILURE() << d.name << ": unknown item " << item;
        }
    }
    return body.bytes;
}

// Compares the declarations with the tables in both directions, so a structure added on one side
// only is reported by name.
TEST(KQCatalogueLayoutTest, EveryOperationHasItsTwoStructures) {
    std::map<std::string, int> seen;
    for (const Declared& d : AllDeclared()) {
        ++seen[d.name];
        EXPECT_EQ(kLayouts.count(d.name), 1u) << d.name << " has no layout table";
    }
    // Two structures for each of 84 operations. The first count includes repeats and the second
    // does not, so together they rule out a structure declared twice. Both numbers change when an
    // operation is added.
    EXPECT_EQ(AllDeclared().size(), 168u);
    EXPECT_EQ(seen.size(), 168u);
    for (const auto& [name, layout] : kLayouts) {
        // Indexing adds a zero entry for a name that was not declared, which is why the size of
        // the map is checked before this loop and not after it.
        EXPECT_EQ(seen[name], 1) << name << " is not declared once";
    }
}

TEST(KQCatalogueLayoutTest, ConstructorsWriteTheOperationCode) {
    for (const Declared& d : AllDeclared()) {
        // The two sides come by different routes: one from the constructor, the other from the
        // enumerator whose name the macro pastes together. A constructor copied from another
        // operation with its old code shows up here.
        EXPECT_EQ(d.constructedCode, d.code) << d.name;
        // The code must also have a name in the API name table; the fallback text would mean that
        // it has none.
        EXPECT_STRNE(GetApiName(d.code), "API_Unkown") << d.name;
    }
}

TEST(KQCatalogueLayoutTest, FixedSizeStructuresMatchTheirTables) {
    for (const Declared& d : AllDeclared()) {
        const std::string& layout = kLayouts.at(d.name);
        ASSERT_EQ(d.fixed, layout[0] == 'F') << d.name;
        if (!d.fixed) {
            continue;
        }
        const size_t size = std::stoul(layout.substr(1));
        EXPECT_EQ(d.size, size) << d.name;
        const std::vector<std::string> tokens = Tokens(layout);
        ASSERT_EQ(d.fields.size(), tokens.size()) << d.name;
        // The header, then every field at its offset with its own size.
        Bytes body(size, 0xA5);
        const int32_t header[] = {d.code, 0x01020304, 0x05060708};
        std::memcpy(body.data(), header, d.request ? 12 : 8);
        std::vector<bool> meaningful(size, false);
        std::fill(meaningful.begin(), meaningful.begin() + (d.request ? 12 : 8), true);
        for (size_t i = 0; i < tokens.size(); ++i) {
            const size_t offset = std::stoul(tokens[i]);
            const std::string type = tokens[i].substr(std::to_string(offset).size());
            EXPECT_EQ(d.fields[i].offset, offset) << d.name << " field " << i;
            EXPECT_EQ(d.fields[i].size, ValueSize(type)) << d.name << " field " << i;
            const Bytes value = ValueBytes(type, static_cast<uint8_t>(i + 1));
            ASSERT_LE(offset + value.size(), size) << d.name;
            std::copy(value.begin(), value.end(), body.begin() + offset);
            std::fill(meaningful.begin() + offset, meaningful.begin() + offset + value.size(),
                      true);
        }
        uint64_t position = 0;
        Bytes again;
        ASSERT_TRUE(d.roundTrip(body, position, again)) << d.name;
        EXPECT_EQ(position, size) << d.name;
        ASSERT_EQ(again.size(), size) << d.name;
        // The parsed structure holds the body's 0xA5 in its padding; packaged again, the
        // padding goes out as zero.
        for (size_t i = 0; i < size; ++i) {
            EXPECT_EQ(again[i], meaningful[i] ? body[i] : 0) << d.name << " byte " << i;
        }
        for (size_t wrong : {size - 1, size + 1}) {
            Bytes other = body;
            other.resize(wrong, 0);
            EXPECT_FALSE(d.roundTrip(other, position, again)) << d.name << " size " << wrong;
        }
    }
}

TEST(KQCatalogueLayoutTest, WriterBasedStructuresMatchTheirTables) {
    for (const Declared& d : AllDeclared()) {
        if (d.fixed) {
            continue;
        }
        // The body is built from the table alone, so a Parse and a Package that share the same
        // wrong order still fail against it.
        const Bytes body = WriterBody(d, kLayouts.at(d.name));
        uint64_t position = 0;
        Bytes again;
        ASSERT_TRUE(d.roundTrip(body, position, again)) << d.name;
        EXPECT_EQ(position, body.size()) << d.name;
        // Every byte is compared, with no mask, because writer-based bodies have no padding. This
        // covers the counts and the header as well as the values.
        EXPECT_EQ(again, body) << d.name;
        // A body cut anywhere before its last byte does not parse.
        for (size_t cut = 0; cut < body.size(); ++cut) {
            // Starts with an empty body and ends one byte short, so the cuts fall inside the
            // header, inside counts and inside counted data. A count that promises more bytes than
            // are left must make the parse fail.
            EXPECT_FALSE(d.roundTrip(Bytes(body.begin(), body.begin() + cut), position, again))
                << d.name << " cut at " << cut;
        }
    }
}

// The traits of the operation table agree with the layouts: how the request is laid down
// and which result kind comes back.
TEST(KQCatalogueLayoutTest, OperationTraitsMatchTheLayouts) {
    struct Traits {
        const char* name;
        const char* request;
        const char* result;
    };
    const Traits table[] = {
#define KQ_OPERATION(Code, Name, Group, Request, Result, Arguments, Signature)                     \
    {#Name, #Request, #Result},
#include "KQWebKernelServer/classes/KQOperations.def"
    };
    for (const Traits& t : table) {
        const std::string name = t.name;
        const std::string request = t.request;
        const std::string result = t.result;
        if (request == "None") {
            EXPECT_EQ(kLayouts.count(name + "_params"), 0u) << name;
            EXPECT_EQ(result, "NoResult") << name;
            continue;
        }
        const std::string params = kLayouts.at(name + "_params");
        const std::string results = kLayouts.at(name + "_results");
        EXPECT_EQ(request, params[0] == 'F' ? "Fixed" : "Writer") << name;
        const std::string expected = results == kFlag       ? "FlagResult"
                                     : results == kValue    ? "ValueResult"
                                     : results == "F12: 8i" ? "CountResult"
                                     : results[0] == 'F'    ? "FixedResult"
                                                            : "WriterResult";
        EXPECT_EQ(result, expected) << name;
    }
}

} // namespace
