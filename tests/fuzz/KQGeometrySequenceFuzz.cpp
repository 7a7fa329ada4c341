// Sequences of modeling calls on the geometry client's model, the way a user builds a part:
// primitives, sketches and what is made of them, booleans, mirrors, lofts, blends, hollows,
// tapers, patterns of bodies and of features, routes, undo and redo, each naming entities
// made earlier in the sequence. No sequence may end the process, and every body the model
// keeps must have a solid.
//
// The input is read a byte at a time: one byte picks the call, the next ones its entities
// (an index into those of that kind made so far) and its values (small whole numbers, some
// bytes standing for values that are not finite).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "KQGeometryKernel.h"
#include "KQKernelModel.h"

namespace {

using kqmodel::KQKernelModel;
using kqmodel::Texts;
using kqmodel::Vec3;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Mostly -4 to 11; 250 and up: not finite or out of range.
    double Value() {
        const uint8_t b = Byte();
        switch (b) {
        case 255:
            return std::numeric_limits<double>::quiet_NaN();
        case 254:
            return std::numeric_limits<double>::infinity();
        case 253:
            return 1e300;
        case 252:
            return 0.5;
        default:
            return static_cast<double>(b % 16) - 4;
        }
    }
    Vec3 Point() { return {Value(), Value(), Value()}; }
    // The text of one of `numbers`, or an empty text when there is none.
    std::string Pick(const std::vector<int64_t>& numbers) {
        const uint8_t b = Byte();
        return numbers.empty() ? std::string() : std::to_string(numbers[b % numbers.size()]);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Made {
    std::vector<int64_t> bodies;
    std::vector<int64_t> sketches;
    std::vector<int64_t> planes;
    std::vector<int64_t> features; // booleans
    std::vector<int64_t> points;
};

std::vector<std::string_view> Views(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

void Note(std::vector<int64_t>& into, int64_t number) {
    if (number > 0) {
        into.push_back(number);
    }
}

int64_t LastOfKind(const KQKernelModel& model, kqmodel::Kind kind) {
    int64_t last = 0;
    for (const auto& [number, entity] : model.State().entities) {
        last = entity.kind == kind ? number : last;
    }
    return last;
}

void Step(KQKernelModel& model, Reader& in, Made& made) {
    const std::string planes[] = {"XY", "YZ", "ZX"};
    const auto plane = [&] {
        const uint8_t b = in.Byte();
        if (b % 4 == 3 && !made.planes.empty()) {
            return std::to_string(made.planes[b / 4 % made.planes.size()]);
        }
        return planes[b % 3];
    };
    const auto bodyMade = [&](bool ok) {
        if (ok) {
            Note(made.bodies, LastOfKind(model, kqmodel::Kind::Body));
        }
    };
    switch (in.Byte() % 18) {
    case 0: {
        const Vec3 c = in.Point();
        const double a = in.Value(), b = in.Value(), h = in.Value();
        Note(made.bodies, model.CreateSolidBox(c, {c[0] + a, c[1], c[2]}, {c[0], c[1] + b, c[2]},
                                               {c[0], c[1], c[2] + h}));
        break;
    }
    case 1: {
        const Vec3 c = in.Point();
        Note(made.bodies, model.CreateSolidSphere(c, in.Value()));
        break;
    }
    case 2: {
        const Vec3 c = in.Point();
        const Vec3 axis = in.Point();
        const double r = in.Value();
        Note(made.bodies, model.CreateSolidCylinder(c, axis, r, in.Value()));
        break;
    }
    case 3: { // a sketch of a circle, a rectangle or an ellipse
        const auto begun = model.BeginSketch2dOnRefPlane(plane());
        if (!begun.ok) {
            break;
        }
        const uint8_t shape = in.Byte() % 3;
        const Vec3 c = in.Point();
        const double a = in.Value(), b = in.Value();
        if (shape == 0) {
            model.CreateCircle2d(begun.sketch, c, a);
        } else if (shape == 1) {
            model.CreateRectangle2dBy2Points(begun.sketch, c, {c[0] + a, c[1] + b, 0});
        } else {
            model.CreateEllipse2d(begun.sketch, c, a, b, in.Value() / 4);
        }
        if (model.EndSketch(begun.sketch, "")) {
            made.sketches.push_back(begun.sketch);
        } else {
            model.AbortSketch(begun.sketch);
        }
        break;
    }
    case 4: { // a plane parallel to XY
        const double z = in.Value();
        Note(made.planes, model.CreateRefEntity(0, {}, {0, 0, z, 0, 0, 1}, ""));
        break;
    }
    case 5: {
        const std::string sketch = in.Pick(made.sketches);
        bodyMade(model.Extrude(sketch, {}, in.Point(), ""));
        break;
    }
    case 6: {
        const std::string sketch = in.Pick(made.sketches);
        const Vec3 at = in.Point();
        const Vec3 axis = in.Point();
        bodyMade(model.Spin(sketch, {}, at, axis, 45.0 * (1 + in.Byte() % 8), ""));
        break;
    }
    case 7: { // a loft through two to four sketches, any of them again
        std::vector<std::string> sections(2 + in.Byte() % 3);
        for (std::string& section : sections) {
            section = in.Pick(made.sketches);
        }
        std::vector<double> directions;
        for (size_t i = 0; i < sections.size(); ++i) {
            directions.insert(directions.end(), {0, 0, 1});
        }
        Note(made.bodies, model.Loft(Views(sections), directions, {}, ""));
        break;
    }
    case 8: {
        const std::string body = in.Pick(made.bodies);
        if (model.MirrorEntities(Views({body}), plane(), "")) {
            Note(made.bodies, LastOfKind(model, kqmodel::Kind::Body));
        }
        break;
    }
    case 9: { // a boolean of one body with one or two others, maybe itself or its mirror
        const std::string target = in.Pick(made.bodies);
        std::vector<std::string> tools(1 + in.Byte() % 2);
        for (std::string& tool : tools) {
            tool = in.Pick(made.bodies);
        }
        if (model.BooleanBodies(target, Views(tools), in.Byte() % 3, "")) {
            Note(made.features, LastOfKind(model, kqmodel::Kind::Feature));
        }
        break;
    }
    case 10: {
        const std::string body = in.Pick(made.bodies);
        const std::string edge = std::to_string(in.Byte() % 16);
        const double r = in.Value();
        if (in.Byte() % 2 == 0) {
            model.BlendEdges(body, Views({edge}), r, "");
        } else {
            model.ChamferEdges(body, Views({edge}), r, in.Value(), "");
        }
        break;
    }
    case 11: { // a hollow with none, one or two faces open
        const std::string body = in.Pick(made.bodies);
        std::vector<std::string> faces(in.Byte() % 3);
        for (std::string& face : faces) {
            face = std::to_string(in.Byte() % 8);
        }
        model.Hollow(body, Views(faces), in.Value(), "");
        break;
    }
    case 12: {
        const std::string body = in.Pick(made.bodies);
        const std::string neutral = plane();
        const std::string face = std::to_string(in.Byte() % 8);
        model.Taper(body, neutral, "", Views({face}), in.Value() * 5, {}, 0, "");
        break;
    }
    case 13: {
        const std::string seed = in.Pick(made.bodies);
        const Vec3 along = in.Point();
        const double spacing = in.Value();
        const int32_t count = 2 + in.Byte() % 3;
        const int32_t mode = in.Byte() % 2;
        if (model.LinearPattern(seed, {}, along, spacing, count, mode, "") && mode == 0) {
            Note(made.bodies, LastOfKind(model, kqmodel::Kind::Body));
        }
        break;
    }
    case 14:
        model.UndoRedo(in.Byte() % 2, "");
        break;
    case 15: {
        model.ApplyFeature(in.Byte() % 2, in.Pick(made.bodies));
        break;
    }
    case 16: { // a pattern of one of the booleans made so far, of any body
        const std::string seed = in.Pick(made.bodies);
        const std::string feature = in.Pick(made.features);
        const Vec3 along = in.Point();
        const double spacing = in.Value();
        model.LinearPattern(seed, Views({feature}), along, spacing, 2 + in.Byte() % 3, 1, "");
        break;
    }
    case 17: { // a route to a new point, clear of a body
        const Vec3 start = in.Point();
        Note(made.points,
             model.CreateRefEntity(2, {}, {in.Value(), in.Value(), in.Value(), 0, 0, 0}, ""));
        const std::string through = in.Pick(made.points);
        const std::string avoid = in.Pick(made.bodies);
        const double diameter = in.Value();
        model.Route(start, Views({through}), std::vector<double>{diameter},
                    avoid.empty() ? Views({}) : Views({avoid}), "");
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A short time bound per change keeps one input within the fuzzer's time-out.
    static const auto kernel = std::make_shared<kqgeom::GeometryKernel>(0.5);
    KQKernelModel model{std::string()};
    model.SetShapeKernel(kernel);
    Reader in(data, size);
    Made made;
    for (int steps = 0; in.More() && steps < 16; ++steps) {
        Step(model, in, made);
    }
    // Whatever was accepted has its solids.
    for (int64_t body : kqgeom::GeometryKernel::VisibleBodies(model.State(), 0)) {
        if (kernel->ShapeOf(model.State(), body).IsNull()) {
            std::abort();
        }
    }
    return 0;
}
