// The values the kernel model is made of: numbered entities that remember their kind,
// their owner and their defining values.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kqmodel {

using Vec3 = std::array<double, 3>;

// What an entity is. The numbers are part of the model file; they are never reused.
enum class Kind : int32_t {
    Document = 1,
    Component = 2,
    Body = 3,
    Feature = 4,
    Sketch = 5,
    Point = 6,
    Line = 7,
    Circle = 8,
    Arc = 9,
    Ellipse = 10,
    Rectangle = 11,
    BSpline = 12,
    Helix = 13,
    Constraint = 14,
    Connector = 15,
    RefPlane = 16,
    RefAxis = 17,
    RefPoint = 18,
};
constexpr int32_t kFirstKind = 1;
constexpr int32_t kLastKind = 18;

// How a body was made (the subkind of a body).
enum class BodyShape : int32_t {
    Box = 1,
    Sphere = 2,
    Cylinder = 3,
    Extrusion = 4,
    Revolution = 5,
    Sweep = 6,
    Loft = 7,
    PatternInstance = 8,
    Mirror = 9,
    // A solid read from a STEP or BREP file; its one label holds the shape as BREP text.
    Imported = 10,
};

// Which feature a feature entity records (the subkind of a feature).
enum class FeatureType : int32_t {
    Blend = 1,
    Chamfer = 2,
    Boolean = 3,
    LinearPattern = 4,
    CircularPattern = 5,
    Hollow = 6,
    Taper = 7,
    Mirror = 8,
    Route = 9,
};

// Entity flags.
enum : uint32_t {
    kConstruction = 1u << 0, // sketch geometry that does not form profiles
    kFixed = 1u << 1,        // sketch geometry that trimming and resolving never move
    kSuppressed = 1u << 2,   // a feature or body that is switched off
    kClosed = 1u << 3,       // a closed B-spline
    kSketch3d = 1u << 4,     // a 3D sketch (geometry anywhere in space)
    kClockwise = 1u << 5,    // a helix that turns clockwise about its axis
};
constexpr uint32_t kKnownFlags = (1u << 6) - 1;

// One entity. Its meaning lies in `kind` and `subkind`; `values` holds its defining
// numbers, `refs` the numbers of the entities it was made from or refers to, and `labels`
// its texts beyond the name (a document's length unit, a constraint's value text...).
//
// Geometry is kept in space, whatever sketch it lies in (a 2D sketch's plane turns its
// coordinates into space at creation):
//   Point      p(3)
//   Line       start(3) end(3)
//   Circle     center(3) u(3) v(3) radius             (u, v: unit axes of its plane)
//   Arc        center(3) u(3) v(3) radius start sweep (angles in radians; sweep signed)
//   Ellipse    center(3) u(3) v(3) a b                (a along u, b along v)
//   Rectangle  four corners(12), in order round the rectangle
//   BSpline    control points (3 each); subkind is the degree; kClosed closes it
//   Helix      origin(3) axis(3) u(3) radius pitch turns
//   Sketch     origin(3) u(3) v(3) normal(3)
//   RefPlane   origin(3) normal(3); RefAxis origin(3) direction(3); RefPoint p(3)
//   Component  the 4 x 4 placement, row by row (translation in 3, 7 and 11)
struct Entity {
    int64_t number = 0;
    Kind kind = Kind::Document;
    int64_t owner = 0;
    int32_t subkind = 0;
    uint32_t flags = 0;
    // Edges of a body (what blends and chamfers may name); 0 for other entities.
    int32_t edges = 0;
    std::string name;
    std::vector<double> values;
    std::vector<int64_t> refs;
    std::vector<std::string> labels;

    bool operator==(const Entity&) const = default;
};

// The whole modeling state of one model: what undo and redo step through and what a
// model file holds.
struct ModelState {
    std::map<int64_t, Entity> entities;
    int64_t nextNumber = 1;
    int64_t activeDocument = 0;
    // The sketch that is begun and not yet ended (0 when none), whether it was begun new,
    // and, when it was opened for editing, its entities as they were at that moment (for
    // an abort).
    int64_t openSketch = 0;
    bool openSketchIsNew = false;
    std::vector<Entity> sketchAtBegin;

    bool operator==(const ModelState&) const = default;
};

const char* KindName(Kind kind);

} // namespace kqmodel
