// The kernel model's solids: the primitive bodies (sphere, box, cylinder), blended and
// chamfered edges, booleans between bodies, hollowing a body and tapering its faces.
#include <algorithm>
#include <cmath>

#include "KQKernelModel.h"
#include "KQKernelModelInternal.h"

namespace kqmodel {

using namespace detail;

namespace {

// Face indices of a body that has `planar` planar faces.
std::optional<std::vector<int32_t>> FaceIndices(const Entity& body, size_t planar, Texts faces) {
    // An empty list passes here and comes back as an empty vector, not as a failure. Hollow
    // accepts that as it is, Taper allows it for its second faces and refuses it itself for its
    // first.
    if (!ListFits(faces, "the face list")) {
        return std::nullopt;
    }
    std::vector<int32_t> indices;
    for (std::string_view text : faces) {
        const auto index = ParseNumber(text);
        // Indices count from 0: with six planar faces, 5 is the last one accepted and 6 is
        // refused. One bad entry refuses the whole list.
        if (!index || *index >= static_cast<int64_t>(planar)) {
            // The text is a view without a terminating zero, so it is printed with an explicit
            // length, cut to 16 bytes.
            Fail("body %lld has %d planar faces; \"%.*s\" is none of them.",
                 static_cast<long long>(body.number), N(planar),
                 static_cast<int>(std::min<size_t>(text.size(), 16)), text.data());
            return std::nullopt;
        }
        indices.push_back(static_cast<int32_t>(*index));
    }
    return indices;
}

// Reads edge indices against the body's stored edge count. They are returned as doubles because
// they go straight into a feature's values. Unlike FaceIndices, an empty list is a failure here.
std::optional<std::vector<double>> EdgeIndices(const Entity& body, Texts edges) {
    if (edges.empty() || !ListFits(edges, "the edge list")) {
        if (edges.empty()) {
            Fail("no edge is named.");
        }
        return std::nullopt;
    }
    std::vector<double> indices;
    for (std::string_view text : edges) {
        const auto index = ParseNumber(text);
        // The bound is the entity's own count, not one taken from geometry: a new box takes 0 to
        // 11, a new cylinder 0 and 1, and a new sphere, with a count of 0, nothing.
        if (!index || *index >= body.edges) {
            Fail("body %lld has %d edges; \"%.*s\" is none of them.",
                 static_cast<long long>(body.number), body.edges,
                 static_cast<int>(std::min<size_t>(text.size(), 16)), text.data());
            return std::nullopt;
        }
        indices.push_back(static_cast<double>(*index));
    }
    return indices;
}

} // namespace

int64_t KQKernelModel::CreateSolidSphere(const Vec3& center, double radius) {
    return Commit([&](ModelState& work) -> int64_t {
        if (!Finite(center)) {
            Fail("a sphere whose centre is not finite is refused.");
            return 0;
        }
        if (!PositiveLength(radius, "sphere radius")) {
            return 0;
        }
        // Four values: the centre, then the radius. The 0 is the edge count.
        return AddBody(work, BodyShape::Sphere, {center[0], center[1], center[2], radius}, {}, 0,
                       {});
    });
}

// The box is given by one corner and the far ends of the three edges that leave it. The edges need
// not be perpendicular or of equal length, they only have to span a volume.
int64_t KQKernelModel::CreateSolidBox(const Vec3& corner, const Vec3& first, const Vec3& second,
                                      const Vec3& third) {
    return Commit([&](ModelState& work) -> int64_t {
        const Vec3 a = Sub(first, corner);
        const Vec3 b = Sub(second, corner);
        const Vec3 c = Sub(third, corner);
        // The absolute triple product is the volume whichever way round the three edges are given.
        const double volume = std::fabs(Dot(Cross(a, b), c));
        // The limit grows with the edge lengths, so flatness is judged relative to size, and the 1
        // keeps it above zero for tiny boxes. Perpendicular edges of 2, 3 and 4 compare 24 with 25
        // tolerances. The negated comparison also refuses a volume that is not a number.
        if (!Finite(corner) || !Finite(a) || !Finite(b) || !Finite(c) ||
            !(volume > kTolerance * (1 + Length(a) * Length(b) * Length(c)))) {
            Fail("a box whose three edges span no volume is refused.");
            return 0;
        }
        std::vector<double> values;
        // The edges are stored as vectors from the corner, not as points: corner at 0 to 2, then
        // a, b and c, twelve values in all.
        for (const Vec3* v : {&corner, &a, &b, &c}) {
            AppendVec(values, *v);
        }
        return AddBody(work, BodyShape::Box, std::move(values), {}, 12, {});
    });
}

int64_t KQKernelModel::CreateSolidCylinder(const Vec3& base, const Vec3& axis, double radius,
                                           double height) {
    return Commit([&](ModelState& work) -> int64_t {
        // Only the direction of the axis counts; the length comes from the height. An axis of (0,
        // 0, 5) with height 2 is stored as (0, 0, 1) and 2.
        const auto direction = Unit(axis);
        if (!Finite(base)) {
            Fail("a cylinder base that is not finite is refused.");
            return 0;
        }
        if (!direction || !PositiveLength(radius, "cylinder radius") ||
            !PositiveLength(height, "cylinder height")) {
            // Without a direction the length checks above were never run, so the axis message is
            // given here. The comma expression then yields 0, the same result as for a bad radius
            // or height.
            return direction ? 0 : (Fail("a cylinder axis without length is refused."), 0);
        }
        std::vector<double> values;
        AppendVec(values, base);
        AppendVec(values, *direction);
        values.push_back(radius);
        values.push_back(height);
        // The two edges are the circles round the base and the top.
        return AddBody(work, BodyShape::Cylinder, std::move(values), {}, 2, {});
    });
}

bool KQKernelModel::BlendEdges(std::string_view body, Texts edges, double radius,
                               std::string_view name) {
    return Commit([&](ModelState& work) {
        const Entity* solid = Named(work, body, "body", {Kind::Body});
        if (solid == nullptr || !PositiveLength(radius, "blend radius")) {
            return false;
        }
        auto values = EdgeIndices(*solid, edges);
        if (!values) {
            return false;
        }
        // The radius comes first and the edge indices follow: radius 2 on edges 0 and 3 is stored
        // as 2, 0, 3.
        values->insert(values->begin(), radius);
        return AddFeature(work, FeatureType::Blend, solid->number, std::move(*values), {}, name) !=
               0;
    });
}

bool KQKernelModel::ChamferEdges(std::string_view body, Texts edges, double distance,
                                 double secondDistance, std::string_view name) {
    return Commit([&](ModelState& work) {
        const Entity* solid = Named(work, body, "body", {Kind::Body});
        if (solid == nullptr || !PositiveLength(distance, "chamfer distance")) {
            return false;
        }
        // A second distance of 0 makes an equal-distance chamfer.
        if (!(secondDistance >= 0) || !std::isfinite(secondDistance)) {
            // The negated comparison brings a value that is not a number here, along with negative
            // ones.
            return Fail("second chamfer distance %g is refused.", secondDistance);
        }
        auto values = EdgeIndices(*solid, edges);
        if (!values) {
            return false;
        }
        // Two distances are stored in either case, so the edge indices start at position 2.
        // Distance 3 with second distance 0 on edge 4 becomes 3, 3, 4.
        values->insert(values->begin(), {distance, secondDistance > 0 ? secondDistance : distance});
        return AddFeature(work, FeatureType::Chamfer, solid->number, std::move(*values), {},
                          name) != 0;
    });
}

bool KQKernelModel::BooleanBodies(std::string_view target, Texts tools, int32_t operation,
                                  std::string_view name) {
    return Commit([&](ModelState& work) {
        const Entity* body = Named(work, target, "target body", {Kind::Body});
        if (body == nullptr || !ListFits(tools, "the tool list")) {
            return false;
        }
        if (operation < 0 || operation > 2) {
            return Fail("boolean operation %d is none of 0 (unite), 1 (subtract), 2 (intersect).",
                        operation);
        }
        if (tools.empty()) {
            return Fail("a boolean needs at least one tool body.");
        }
        std::vector<int64_t> numbers;
        // Running sum of the edges of the target and its tools; only a unite uses it.
        int32_t edges = body->edges;
        for (std::string_view text : tools) {
            const Entity* tool = Named(work, text, "tool body", {Kind::Body});
            if (tool == nullptr) {
                return false;
            }
            // Numbers are compared, not texts, so two spellings that lead to the same body count
            // as a repeat. The suppressed flag is what an earlier boolean leaves on its tools.
            if (tool->number == body->number ||
                std::find(numbers.begin(), numbers.end(), tool->number) != numbers.end() ||
                (tool->flags & kSuppressed) != 0) {
                return Fail("tool body %lld is the target, named twice or already used.",
                            static_cast<long long>(tool->number));
            }
            numbers.push_back(tool->number);
            edges += tool->edges;
        }
        // The entities are changed by number from here on, since the pointers from Named are
        // const. All tools have been checked by now, so a bad one is refused before the feature is
        // added.
        const int64_t targetNumber = body->number;
        // The feature's values hold just the operation code and its refs stay empty; the tools are
        // tied to it through their owner, set below.
        const int64_t feature = AddFeature(work, FeatureType::Boolean, targetNumber,
                                           {static_cast<double>(operation)}, {}, name);
        if (feature == 0) {
            return false;
        }
        // The tools are used up: they stay, switched off, in the boolean's keeping.
        for (int64_t number : numbers) {
            Entity& tool = work.entities.at(number);
            tool.owner = feature;
            tool.flags |= kSuppressed;
        }
        // A box with 12 edges united with a cylinder with 2 counts 14 afterwards. Subtract and
        // intersect leave the target's count as it was.
        if (operation == 0) {
            work.entities.at(targetNumber).edges = edges;
        }
        return true;
    });
}

// A count from shapes_ takes precedence, even when it is 0; without one, the faces are derived
// from the entity. The state is passed in so that callers inside Commit can ask about the state
// they are working on.
size_t KQKernelModel::PlanarFaceCount(const ModelState& state, const Entity& body) const {
    if (shapes_) {
        if (const auto count = shapes_->PlanarFaceCount(state, body.number)) {
            return *count;
        }
    }
    return PlanarFaces(body).size();
}

bool KQKernelModel::Hollow(std::string_view body, Texts faces, double thickness,
                           std::string_view name) {
    return Commit([&](ModelState& work) {
        const Entity* solid = Named(work, body, "body", {Kind::Body});
        if (solid == nullptr || !PositiveLength(thickness, "wall thickness")) {
            return false;
        }
        const auto indices = FaceIndices(*solid, PlanarFaceCount(work, *solid), faces);
        if (!indices) {
            return false;
        }
        // The wall thickness comes first, then the faces: thickness 2 with faces 0 and 5 is stored
        // as 2, 0, 5.
        std::vector<double> values{thickness};
        values.insert(values.end(), indices->begin(), indices->end());
        return AddFeature(work, FeatureType::Hollow, solid->number, std::move(values), {}, name) !=
               0;
    });
}

bool KQKernelModel::Taper(std::string_view body, std::string_view neutralPlane, std::string_view,
                          Texts faces, double degrees, Texts secondFaces, double secondDegrees,
                          std::string_view name) {
    return Commit([&](ModelState& work) {
        const Entity* solid = Named(work, body, "body", {Kind::Body});
        // The plane is looked up only when the body was found, so the one test below covers both
        // failures and the body can be dereferenced after it.
        const auto plane = solid != nullptr ? NamedPlane(work, neutralPlane) : std::nullopt;
        if (!plane) {
            return false;
        }
        const size_t planar = PlanarFaceCount(work, *solid);
        const auto first = FaceIndices(*solid, planar, faces);
        // Chained in the same way: a second list exists only if the first was read, so both can be
        // used after the next test.
        const auto second = first ? FaceIndices(*solid, planar, secondFaces) : std::nullopt;
        if (!second) {
            return false;
        }
        if (first->empty()) {
            return Fail("a taper needs at least one face.");
        }
        // An angle that is not a number fails the first comparison and is refused too.
        auto angleOk = [](double angle) { return std::fabs(angle) < 90 && angle != 0; };
        // The second angle is checked only when second faces are named, so a caller without them
        // may pass 0.
        if (!angleOk(degrees) || (!second->empty() && !angleOk(secondDegrees))) {
            return Fail("taper angles lie strictly between -90 and 90 degrees and are not 0.");
        }
        // The size of the first list is stored so that a reader can tell where the second begins.
        // Faces 0 and 1 at 5 degrees and face 4 at 3 degrees become 5, 3, 2, 0, 1, 4.
        std::vector<double> values{degrees, secondDegrees, static_cast<double>(first->size())};
        values.insert(values.end(), first->begin(), first->end());
        values.insert(values.end(), second->begin(), second->end());
        std::vector<int64_t> refs;
        // A plane named by number is also kept as a reference; one named by a word such as "XY"
        // leaves the refs empty.
        if (const auto number = ParseNumber(neutralPlane)) {
            refs.push_back(*number);
        }
        const int64_t feature = AddFeature(work, FeatureType::Taper, solid->number,
                                           std::move(values), std::move(refs), name);
        // On failure there is no entity 0 to label, and at() would throw.
        if (feature != 0) {
            // The neutral plane as it was named ("XY", a reference plane...), for the geometry.
            work.entities.at(feature).labels = {std::string(neutralPlane)};
        }
        return feature != 0;
    });
}

} // namespace kqmodel
