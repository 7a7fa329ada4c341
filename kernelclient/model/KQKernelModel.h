// The reference kernel client's in-memory CAD model: documents, components, bodies,
// features, 2D and 3D sketches with their geometry and constraints, mate connectors and
// reference entities, each numbered, with a real undo history and a model file.
//
// The model works on plain values, not on message structures; the client's handlers turn
// a parsed request into one call here and the answer into the result structure. Every
// input is treated as untrusted: a text that names an entity must name one that exists
// and is of the right kind, counts are checked against the values that came with them and
// against Limits, and an operation that fails leaves the model exactly as it was (it works
// on a copy that replaces the model only on success). Failures are logged with the reason.
//
// Conventions (docs/kernel-client-operations.md gives them per operation):
//  * An entity is named by its number in decimal ("12"). Reference planes are also named
//    "XY", "YZ" and "ZX".
//  * Angles are in radians, except the spin, pattern and taper angles, which are degrees.
//  * Curve parameters t run from 0 to 1 over the whole curve.
//  * A 2D sketch takes points as (x, y, ignored) in its own plane; a 3D sketch takes points
//    in space. Geometry goes only into the sketch that is begun and not yet ended.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KQModelEntity.h"
#include "KQModelLimits.h"
#include "KQModelShapes.h"

namespace kqmodel {

using Texts = std::span<const std::string_view>;
using Matrix = std::array<double, 16>;

struct UndoRedoAnswer {
    bool ok = false;
    int32_t undoSteps = 0; // steps that can still be undone
    int32_t redoSteps = 0; // steps that can still be redone
};

struct NewDocument {
    int64_t number = 0; // 0 on failure
    std::u16string name;
};

struct SketchBegin {
    bool ok = false;
    int64_t sketch = 0;
};

struct SketchEdit {
    bool ok = false;
    int32_t keyPoints = 0;
    Vec3 origin{0, 0, 0};
    Vec3 normal{0, 0, 0};
};

struct Evaluation2d {
    bool ok = false;
    std::array<double, 2> inPlane{0, 0};
    Vec3 inSpace{0, 0, 0};
};

struct Evaluation3d {
    bool ok = false;
    Vec3 position{0, 0, 0};
};

struct Elements {
    bool ok = false;
    std::vector<double> values;
};

struct FeatureApplied {
    int32_t featureNumber = 0;
    int32_t value = 0; // 1 when applied, 0 on failure
};

// The reason of the latest refusal the model logged (its "Model:" line without the prefix)
// since the last ForgetRefusalReason(); empty when there was none. The client carries it
// to its host beside the log (client/KQClientModelHandlers.h).
const std::string& LastRefusalReason();
void ForgetRefusalReason();

class KQKernelModel {
public:
    // `directory` is the folder that file names of OpenFile and SaveFile resolve under
    // (the client's dir= value); an empty one refuses every file operation.
    explicit KQKernelModel(std::string directory = {});

    const ModelState& State() const { return state_; }
    const Entity* Find(int64_t number) const;
    const std::string& Directory() const { return directory_; }

    // Gives the model real geometry (null: none, the reference model). Set it before the
    // first operation; the history and the model are not checked again.
    void SetShapeKernel(std::shared_ptr<ShapeKernel> shapes) { shapes_ = std::move(shapes); }
    ShapeKernel* Shapes() const { return shapes_.get(); }

    // ---- Documents and components ----
    UndoRedoAnswer UndoRedo(int32_t action, std::string_view reserved);
    int32_t OpenFile(std::string_view path, std::string_view documentName,
                     std::string_view reserved);
    bool SaveFile(std::string_view path);
    bool SaveFileWithModel(std::string_view path, int32_t document);
    NewDocument MakeNewDocument(int32_t type, std::string_view name);
    int64_t InsertComponent(std::string_view name, std::string_view document,
                            const Matrix& placement, std::string_view parent);
    int64_t InsertComponent2(std::string_view name, std::string_view document,
                             std::string_view placementFrom, std::string_view parent);
    bool TransformComponent(Texts components, const Matrix& matrix, bool replace);
    bool TransformComponent2(Texts components, std::string_view placementFrom, bool replace);
    bool DeleteComponent(Texts components, std::string_view reserved);
    bool SetDocumentLengthUnit(std::string_view unit);
    bool DeleteEntities(Texts entities, std::string_view reserved);
    bool Update3DViewData(std::string_view entity) const;
    int32_t ComponentsDataSize() const;
    Elements ComponentsData(int32_t wanted) const;

    // ---- Solids, extrusions and patterns ----
    int64_t CreateSolidSphere(const Vec3& center, double radius);
    int64_t CreateSolidBox(const Vec3& corner, const Vec3& first, const Vec3& second,
                           const Vec3& third);
    int64_t CreateSolidCylinder(const Vec3& base, const Vec3& axis, double radius, double height);
    bool BlendEdges(std::string_view body, Texts edges, double radius, std::string_view name);
    bool ChamferEdges(std::string_view body, Texts edges, double distance, double secondDistance,
                      std::string_view name);
    bool BooleanBodies(std::string_view target, Texts tools, int32_t operation,
                       std::string_view name);
    bool Extrude(std::string_view sketch, Texts profiles, const Vec3& vector,
                 std::string_view name);
    bool Extrude2(std::string_view sketch, Texts profiles, std::string_view direction,
                  double distance, std::string_view name);
    bool Extrude3(std::string_view sketch, Texts profiles, std::string_view direction,
                  const std::array<int32_t, 2>& ends, const std::array<double, 2>& distances,
                  const std::array<bool, 2>& options, Texts twoTexts, std::string_view name);
    bool Spin(std::string_view sketch, Texts profiles, const Vec3& axisPoint,
              const Vec3& axisDirection, double degrees, std::string_view name);
    bool Spin2(std::string_view sketch, Texts profiles, std::string_view axis, double degrees,
               std::string_view name);
    bool LinearPattern(std::string_view seed, Texts features, const Vec3& direction, double spacing,
                       int32_t count, int32_t mode, std::string_view name);
    bool LinearPattern2(std::string_view seed, Texts features, std::string_view direction,
                        double spacing, int32_t count, int32_t mode, std::string_view name);
    bool CircularPattern(std::string_view seed, Texts features, const Vec3& axisPoint,
                         const Vec3& axisDirection, double degrees, int32_t count, int32_t mode,
                         std::string_view name);
    bool CircularPattern2(std::string_view seed, Texts features, std::string_view axis,
                          double degrees, int32_t count, int32_t mode, std::string_view name);

    // ---- Sketches ----
    SketchBegin BeginSketch2dOnRefPlane(std::string_view plane);
    SketchBegin BeginSketch2dOnPlanarFace(std::string_view body, std::string_view face);
    SketchEdit BeginEditSketch(std::string_view sketch);
    Elements GetSketchKeyPoints(std::string_view sketch, int32_t wanted) const;
    bool EndSketch(int64_t sketch, std::string_view name);
    bool AbortSketch(int64_t sketch);
    bool SketchReverseConstructions(Texts entities, std::string_view sketch);
    bool SketchReverseFixed(Texts entities, std::string_view sketch);
    SketchBegin BeginSketch3d();

    // ---- 2D geometry (points are x, y in the sketch plane; the third value is ignored) ----
    int64_t CreatePoint2d(int64_t sketch, const Vec3& point);
    int64_t CreateLine2d(int64_t sketch, const Vec3& start, const Vec3& end);
    int64_t CreateCircle2d(int64_t sketch, const Vec3& center, double radius);
    int64_t CreateArc2d(int64_t sketch, const Vec3& center, double radius, double start, double end,
                        bool clockwise);
    int64_t CreateArc2dEx(int64_t sketch, const Vec3& center, const Vec3& start, double sweep,
                          bool clockwise);
    int64_t CreateArc2dBy3Points(int64_t sketch, const Vec3& start, const Vec3& middle,
                                 const Vec3& end);
    int64_t CreateEllipse2d(int64_t sketch, const Vec3& center, double major, double minor,
                            double rotation);
    int64_t CreateEllipse2dEx(int64_t sketch, const Vec3& center, const Vec3& majorEnd,
                              double minor);
    int64_t CreateRectangle2dBy2Points(int64_t sketch, const Vec3& corner, const Vec3& opposite);
    int64_t CreateRectangle2dBy3Points(int64_t sketch, const Vec3& first, const Vec3& second,
                                       const Vec3& third);
    // `count` points of three doubles each are taken from `points`; a count that the
    // block does not hold is refused.
    int64_t CreateBSpline2d(int64_t sketch, int32_t count, std::span<const double> points,
                            int32_t degree, bool closed);
    Evaluation2d EvaluateCurve2d(int64_t sketch, int64_t curve, double t) const;
    bool TrimCurve2d(int64_t sketch, int64_t curve, const Vec3& point);

    // ---- 3D geometry (six values: the plane normal, then the direction of its u axis) ----
    int64_t CreatePoint3d(int64_t sketch, const Vec3& point);
    int64_t CreateLine3d(int64_t sketch, const Vec3& start, const Vec3& end);
    int64_t CreateCircle3d(int64_t sketch, const std::array<double, 6>& plane, const Vec3& center,
                           double radius);
    int64_t CreateArc3d(int64_t sketch, const std::array<double, 6>& plane, const Vec3& center,
                        double radius, double start, double end, bool clockwise);
    int64_t CreateArc3dEx(int64_t sketch, const std::array<double, 6>& plane, const Vec3& center,
                          const Vec3& start, double sweep, bool clockwise);
    int64_t CreateArc3dBy3Points(int64_t sketch, const std::array<double, 6>& plane,
                                 const Vec3& start, const Vec3& middle, const Vec3& end);
    int64_t CreateEllipse3dEx(int64_t sketch, const std::array<double, 6>& plane,
                              const Vec3& center, const Vec3& majorEnd, double minor);
    int64_t CreateRectangle3dBy3Points(int64_t sketch, const Vec3& first, const Vec3& second,
                                       const Vec3& third);
    int64_t CreateBSpline3d(int64_t sketch, int32_t count, std::span<const double> points,
                            int32_t degree, bool closed);
    Evaluation3d EvaluateCurve3d(int64_t curve, double t) const;
    bool TrimCurve3d(int64_t sketch, int64_t curve, const Vec3& point);

    // ---- Constraints ----
    int64_t CreateConstraint2d(std::string_view first, std::string_view second, int32_t kind,
                               std::string_view valueText, std::string_view name);
    int64_t CreateConstraint2d_2(Texts entities, int32_t kind, std::string_view valueText,
                                 std::string_view name);
    bool EditConstraint2d(std::string_view constraint, double value, std::string_view name);
    bool ResolveSketchConstraint2ds(std::string_view sketch);
    int64_t CreateConstraint3d(Texts firstEntities, Texts secondEntities, int32_t kind,
                               std::string_view valueText, std::string_view name);
    bool EditConstraint3d(std::string_view constraint, std::string_view valueText,
                          std::string_view name);

    // ---- Assembly, reference and simulation ----
    int64_t CreateMateConnector(Texts entities, Texts labels, const Vec3& origin,
                                std::string_view name);
    int64_t DoSimulation(std::span<const double> parameters);
    Elements GetSimulationData(int32_t wanted) const;
    int64_t CreateSketchFromEntities(Texts entities, bool construction, std::string_view name);
    int64_t CreateRefEntity(int32_t type, Texts references, const std::array<double, 6>& values,
                            std::string_view name);

    // ---- Other features ----
    bool Sweep(std::string_view sketch, Texts profiles, Texts path, std::string_view name);
    bool Hollow(std::string_view body, Texts faces, double thickness, std::string_view name);
    bool MirrorEntities(Texts entities, std::string_view plane, std::string_view name);
    int64_t CreateHelix(std::string_view axis, Texts references, std::string_view start,
                        bool clockwise, std::span<const double> values, std::string_view name);
    int64_t Loft(Texts profiles, std::span<const double> directions, Texts guides,
                 std::string_view name);
    bool Route(const Vec3& start, Texts through, std::span<const double> diameters, Texts avoid,
               std::string_view name);
    FeatureApplied ApplyFeature(int32_t action, std::string_view feature);
    bool Taper(std::string_view body, std::string_view neutralPlane, std::string_view reserved,
               Texts faces, double degrees, Texts secondFaces, double secondDegrees,
               std::string_view name);

    // The constraint kinds of CreateConstraint2d/3d.
    enum ConstraintKind : int32_t {
        kCoincident = 0,
        kHorizontal = 1,
        kVertical = 2,
        kParallel = 3,
        kPerpendicular = 4,
        kTangent = 5,
        kEqual = 6,
        kConcentric = 7,
        kFix = 8,
        kDistance = 9,
        kRadius = 10,
        kAngle = 11,
    };

private:
    // Runs `change` on a copy of the model; on success the copy becomes the model and the
    // old state goes on the undo history. On failure the model is untouched.
    template <typename Change> auto Commit(Change&& change);
    void PushHistory(ModelState before, std::shared_ptr<const void> shapes);
    // The planar faces that face indices of `body` name: those of its real shape when the
    // shape kernel has one, else those of the body as it was made.
    size_t PlanarFaceCount(const ModelState& state, const Entity& body) const;

    std::string directory_;
    std::shared_ptr<ShapeKernel> shapes_;
    ModelState state_;
    // What the shape kernel keeps for the state (its solids) while the model keeps it.
    std::shared_ptr<const void> stateShapes_;
    // A state of the history with the memory it takes and what the shape kernel keeps
    // for it.
    struct Snapshot {
        ModelState state;
        size_t bytes = 0;
        std::shared_ptr<const void> shapes;
    };
    size_t stateBytes_ = 0;
    std::deque<Snapshot> undo_;
    std::deque<Snapshot> redo_;
    std::vector<double> simulation_;
    bool simulated_ = false;
};

} // namespace kqmodel
