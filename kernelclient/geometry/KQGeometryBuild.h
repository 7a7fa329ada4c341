// How the geometry kernel turns entities into Open CASCADE shapes; shared by the kernel
// and its file, view and mass-property code, not for the client's other parts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <Message_ProgressIndicator.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Trsf.hxx>

#include "KQModelEntity.h"

namespace kqgeom::detail {

// A reason to refuse a change, logged as the "Model:" line of the failure.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
[[noreturn]] void Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The refusal text of an exception of Open CASCADE in the making of `what`.
std::string FailureText(const char* what, const Standard_Failure& failure);

// Makes one call into Open CASCADE with its signals caught right here. Open CASCADE's
// handler turns a fault inside the call (an access violation, say) into a jump back to the
// nearest catch point, which throws the fault as its exception; the jump skips the frames
// in between without their destructors. So `call` only reaches Open CASCADE: it holds no
// object of this code that owns memory (the arguments it takes by reference are made
// before), and the exception then leaves through the caller's frames as any other does.
// Kept out of line: a catch point is a frame of its own.
template <typename Call> [[gnu::noinline]] decltype(auto) Caught(Call&& call) {
    OCC_CATCH_SIGNALS
    return call();
}

// Breaks Open CASCADE's algorithms that watch for it once the time bound has passed;
// Check() refuses the change after one that does not.
class Deadline : public Message_ProgressIndicator {
public:
    explicit Deadline(double seconds);
    Standard_Boolean UserBreak() override;
    void Show(const Message_ProgressScope&, const Standard_Boolean) override {}
    void Check() const;
    // Refuses the change as one that ran past the bound.
    [[noreturn]] void GiveUp() const;
    double Remaining() const;

private:
    double seconds_;
    std::chrono::steady_clock::time_point end_;
};

// Runs work of Open CASCADE that does not break off when the time bound passes in a child
// process that is given up at the bound (the change is then refused as one past it), and
// hands back the bytes the work answers; its refusals and Open CASCADE's exceptions come
// back as refusals with their text.
std::string StoppableAnswer(const char* what, const Handle(Deadline) & deadline,
                            const std::function<std::string()>& make);
// A shape in Open CASCADE's binary form and back (refused when it reads as nothing).
std::string ShapeBinary(const TopoDS_Shape& shape);
TopoDS_Shape ShapeFromBinary(const std::string& bytes, const char* what);

// Solids by the definition that made them: a body's solid after each of its features is
// kept under a digest of the body's definition up to that feature, so that a change costs
// the features it adds or alters, and a state that comes back by undo or redo finds its
// solids again. The cache is bounded by the memory its solids take (least recently used
// go first; a part that solids share counted once) and keeps only solids that a state the
// model keeps can reach: each state holds
// the keys of its solids (Hold), and a solid no hold names is dropped.
class ShapeCache {
public:
    explicit ShapeCache(size_t maxBytes);

    // The solid under `key` (refreshed as the most recently used), or null. A solid kept
    // as text is read within `deadline` (a read given up at it keeps the text and refuses
    // the change as one past the bound); with no deadline it is read whatever it takes.
    const TopoDS_Shape* Find(const std::string& key,
                             const Handle(Deadline) & deadline = Handle(Deadline)());
    void Put(const std::string& key, const TopoDS_Shape& shape);
    // Keeps a solid as BREP text, read (and checked) when it is first found.
    void PutText(const std::string& key, std::string text);
    // Keeps the solids under `keys` (those there and those put later) while the returned
    // hold lives; may outlive the cache.
    std::shared_ptr<const void> Hold(std::vector<std::string> keys);
    // Drops every solid that no hold names and, when `keep` is given, every solid it does
    // not name.
    void Sweep(const std::vector<std::string>* keep = nullptr);

    size_t Bytes() const;
    size_t Count() const;
    size_t MaxBytes() const;

    struct Core; // the entries, shared with the holds

private:
    void Add(const std::string& key, const TopoDS_Shape& shape, std::string text);

    std::shared_ptr<Core> core_;
};

// The memory a shape takes, estimated from its parts: a shape's own, and each part's
// (each counted once). The cache counts a part that its solids share once for them all.
constexpr size_t kShapeBytes = 256;
size_t PartBytes(const TopoDS_Shape& part);
size_t ShapeBytes(const TopoDS_Shape& shape);

// Makes the shapes of one model state.
class Builder {
public:
    Builder(const kqmodel::ModelState& state, ShapeCache& cache, const Handle(Deadline) & deadline);

    // The solid of a body with the features and merged bodies it owns that are numbered
    // below `upTo`; a route feature's pipe. Throws Refusal (or Open CASCADE's exceptions).
    TopoDS_Shape Body(int64_t number, int64_t upTo = INT64_MAX);
    // A route's pipe, led round the entities it keeps clear of (refused when it finds no
    // way); kept in the cache under the route's definition.
    TopoDS_Shape Route(const kqmodel::Entity& route);
    // The closed wire of a profile entity and the edge of a curve entity, in space.
    TopoDS_Wire ProfileWire(const kqmodel::Entity& profile);
    TopoDS_Shape CurveEdges(const kqmodel::Entity& curve);

    // The cache keys of a body's solid after each of its steps (the first the base's;
    // the last the body's solid), with the entities of the steps after the base.
    std::vector<std::string> StepKeys(const kqmodel::Entity& body, int64_t upTo = INT64_MAX,
                                      std::vector<const kqmodel::Entity*>* steps = nullptr);

    const kqmodel::Entity& Get(int64_t number) const;
    const std::vector<int64_t>& Children(int64_t owner) const;
    // The cache keys of every solid the bodies built so far went through.
    const std::vector<std::string>& UsedKeys() const { return used_; }

private:
    std::string Key(int64_t number, int depth);
    std::string Definition(const kqmodel::Entity& e, bool withChildren, int depth);
    TopoDS_Shape Base(const kqmodel::Entity& body);
    TopoDS_Shape Loft(const kqmodel::Entity& body);
    TopoDS_Shape Apply(const TopoDS_Shape& shape, const kqmodel::Entity& feature);
    TopoDS_Shape Hollow(const TopoDS_Shape& shape, const TopTools_ListOfShape& open,
                        double thickness);
    TopoDS_Shape RepeatFeatures(const TopoDS_Shape& shape, const kqmodel::Entity& pattern,
                                int count, const std::function<gp_Trsf(int)>& placement);
    TopoDS_Shape ProfileFaces(const kqmodel::Entity& body, size_t firstProfile,
                              const kqmodel::Entity& sketch);
    // The volume of a shape, the last one remembered.
    double Weigh(const TopoDS_Shape& shape);
    // Refuses a `what` (the result of a step, a body's base) that Open CASCADE's checker
    // does not find valid, or a solid of no volume; within the time bound.
    void CheckStep(const TopoDS_Shape& shape, const char* what);

    const kqmodel::ModelState& state_;
    ShapeCache& cache_;
    Handle(Deadline) deadline_;
    std::set<int64_t> visiting_;
    std::set<std::pair<int64_t, int64_t>> building_; // the bodies (and upTo) being made
    std::map<int64_t, std::vector<int64_t>> children_;
    std::unordered_map<int64_t, std::string> keys_;
    std::vector<std::string> used_;
    TopoDS_Shape weighed_;
    double weight_ = 0;
};

// Refuses a shape Open CASCADE's checker does not find valid, or a solid of no volume.
void CheckValid(const TopoDS_Shape& shape, const char* what);
// Edges and faces of a shape in the explorer's order (1-based maps' order): the order the
// edge and face indices of requests follow.
std::vector<TopoDS_Shape> Edges(const TopoDS_Shape& shape);
std::vector<TopoDS_Shape> PlanarFaces(const TopoDS_Shape& shape);
double Volume(const TopoDS_Shape& shape);
// The number of solids in a shape.
int Solids(const TopoDS_Shape& shape);

// A body's shape as BREP text and back.
std::string ToBrepText(const TopoDS_Shape& shape);
TopoDS_Shape FromBrepText(const std::string& text);

} // namespace kqgeom::detail
