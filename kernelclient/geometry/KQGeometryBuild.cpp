// The geometry kernel's solids built step by step: a body's shape is its base and then
// each of its features, every step under a key of its definition in the step cache, so
// that a change rebuilds only the steps it touches; each step is checked and weighed.
#include "KQGeometryBuild.h"

#include "KQGeometryParts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>

#include <BRepCheck_Analyzer.hxx>
#include <Precision.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include "KQGeometryKernel.h"
#include "KQKernelModelInternal.h"
#include "platform/KQChildProcess.h"

namespace kqgeom::detail {

using kqmodel::Entity;
using kqmodel::Kind;

Builder::Builder(const kqmodel::ModelState& state, ShapeCache& cache,
                 const Handle(Deadline) & deadline)
    : state_(state), cache_(cache), deadline_(deadline) {
    for (const auto& [number, entity] : state.entities) {
        children_[entity.owner].push_back(number);
    }
}

const Entity& Builder::Get(int64_t number) const {
    const auto found = state_.entities.find(number);
    if (found == state_.entities.end()) {
        Refuse("entity %lld does not exist.", static_cast<long long>(number));
    }
    return found->second;
}

const std::vector<int64_t>& Builder::Children(int64_t owner) const {
    static const std::vector<int64_t> none;
    const auto found = children_.find(owner);
    return found != children_.end() ? found->second : none;
}

namespace {

// Two independent 64-bit hashes of a definition (FNV-1a and the library's): 16 bytes
// whatever the model's size, so the cache and the pass over the model stay small.
std::string Digest(const std::string& definition) {
    uint64_t fnv = 1469598103934665603ull;
    for (unsigned char c : definition) {
        fnv = (fnv ^ c) * 1099511628211ull;
    }
    const uint64_t digest[2] = {fnv, static_cast<uint64_t>(std::hash<std::string>{}(definition))};
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

} // namespace

// The definition of an entity as a digest of its own values and the digests of every
// entity it refers to or owns, through any number of steps (names and edge counts left
// out).
std::string Builder::Key(int64_t number, int depth) {
    if (const auto found = keys_.find(number); found != keys_.end()) {
        return found->second;
    }
    if (depth > 64) {
        Refuse("entity %lld is nested too deeply.", static_cast<long long>(number));
    }
    if (!visiting_.insert(number).second) {
        return "^" + std::to_string(number); // a reference back to an entity on the way
    }
    std::string key = Digest(Definition(Get(number), true, depth));
    visiting_.erase(number);
    keys_[number] = key;
    return key;
}

// An entity's own values and the keys of what it refers to and, `withChildren`, of what
// it owns, as text.
std::string Builder::Definition(const Entity& e, bool withChildren, int depth) {
    std::string text;
    auto put = [&text](const void* data, size_t size) {
        text.append(static_cast<const char*>(data), size);
    };
    const int32_t head[3] = {static_cast<int32_t>(e.kind), e.subkind,
                             static_cast<int32_t>(e.flags)};
    put(head, sizeof head);
    put(e.values.data(), e.values.size() * sizeof(double));
    text += '|';
    for (const std::string& label : e.labels) {
        text += label;
        text += '|';
    }
    text += '(';
    for (int64_t ref : e.refs) {
        if (ref != e.number) {
            text += Key(ref, depth + 1);
        }
        text += ',';
    }
    text += ')';
    if (withChildren) {
        text += '[';
        for (int64_t child : Children(e.number)) {
            text += Key(child, depth + 1);
            text += ',';
        }
        text += ']';
    }
    return text;
}

std::vector<std::string> Builder::StepKeys(const Entity& body, int64_t upTo,
                                           std::vector<const Entity*>* steps) {
    std::vector<std::string> keys{Digest("body" + Definition(body, false, 0))};
    for (int64_t child : Children(body.number)) {
        const Entity& entity = Get(child);
        if (child < upTo && (entity.flags & kqmodel::kSuppressed) == 0 &&
            (entity.kind == Kind::Feature || entity.kind == Kind::Body)) {
            keys.push_back(Digest(keys.back() + Key(child, 1)));
            if (steps != nullptr) {
                steps->push_back(&entity);
            }
        }
    }
    return keys;
}

TopoDS_Shape Builder::Body(int64_t number, int64_t upTo) {
    const Entity& body = Get(number);
    if (body.kind != Kind::Body) {
        Refuse("entity %lld is no body.", static_cast<long long>(number));
    }
    std::vector<const Entity*> steps;
    const std::vector<std::string> keys = StepKeys(body, upTo, &steps);
    used_.insert(used_.end(), keys.begin(), keys.end());
    // The latest solid on the way that is still known, and the steps after it.
    size_t made = keys.size();
    TopoDS_Shape shape;
    for (; made > 0; --made) {
        if (const TopoDS_Shape* cached = cache_.Find(keys[made - 1], deadline_)) {
            shape = *cached;
            break;
        }
    }
    if (made == keys.size()) {
        return shape;
    }
    // Bodies that refer to each other make no solid.
    const std::pair<int64_t, int64_t> making{number, upTo};
    if (!building_.insert(making).second) {
        Refuse("body %lld is made from itself.", static_cast<long long>(number));
    }
    struct Leave {
        std::set<std::pair<int64_t, int64_t>>& building;
        std::pair<int64_t, int64_t> making;
        ~Leave() { building.erase(making); }
    } leave{building_, making};
    if (made == 0) {
        shape = Base(body);
        CheckStep(shape, "body");
        cache_.Put(keys[0], shape);
        made = 1;
        deadline_->Check();
    }
    for (; made < keys.size(); ++made) {
        const Entity& step = *steps[made - 1];
        if (step.kind == Kind::Feature) {
            shape = Apply(shape, step);
        } else {
            // An extrusion merged into this body.
            shape = Boolean(shape, Body(step.number), 0, deadline_);
        }
        CheckStep(shape, "result");
        cache_.Put(keys[made], shape);
        deadline_->Check();
    }
    return shape;
}

double Builder::Weigh(const TopoDS_Shape& shape) {
    if (weighed_.IsNull() || !weighed_.IsEqual(shape)) {
        weight_ = Volume(shape);
        weighed_ = shape;
    }
    return weight_;
}

namespace {

// The slowest that Open CASCADE's checker (with the volume) has been per face so far, in
// seconds: what a check of a shape is expected to take at most.
std::atomic<double> slowestCheckPerFace{1e-3};

} // namespace

// CheckValid of a step's result, weighing it once whether the step did or not. Open
// CASCADE's checker does not break off: a check that might not end well before the
// bound, by the slowest rate per face seen so far, runs where it is stopped at the bound.
void Builder::CheckStep(const TopoDS_Shape& shape, const char* what) {
    if (shape.IsNull()) {
        Refuse("the %s is empty.", what);
    }
    deadline_->Check();
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    const double count = std::max(1, faces.Extent());
    const bool solid = Solids(shape) > 0;
    bool valid = false;
    double volume = 0;
    if (4 * count * slowestCheckPerFace.load() < deadline_->Remaining()) {
        const auto start = std::chrono::steady_clock::now();
        valid = Caught([&] { return BRepCheck_Analyzer(shape).IsValid(); });
        volume = valid && solid ? Weigh(shape) : 0;
        const double rate =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
        double slowest = slowestCheckPerFace.load();
        while (rate > slowest && !slowestCheckPerFace.compare_exchange_weak(slowest, rate)) {
        }
    } else {
        const std::string answer = StoppableAnswer("check", deadline_, [&] {
            const double checked[2] = {
                Caught([&] { return BRepCheck_Analyzer(shape).IsValid(); }) ? 1.0 : 0.0,
                solid ? Volume(shape) : 0.0};
            return std::string(reinterpret_cast<const char*>(checked), sizeof checked);
        });
        double checked[2] = {0, 0};
        std::memcpy(checked, answer.data(), std::min(answer.size(), sizeof checked));
        valid = checked[0] != 0;
        volume = checked[1];
        if (valid && solid) {
            weighed_ = shape;
            weight_ = volume;
        }
    }
    if (!valid) {
        Refuse("the %s is not a valid shape.", what);
    }
    if (solid && !(volume > Precision::Confusion())) {
        Refuse("the %s has no volume.", what);
    }
}

} // namespace kqgeom::detail
