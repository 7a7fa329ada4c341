// The kernel model's assembly, reference and simulation entities: mate connectors, the
// simulation and its data, a sketch made from entities, and reference entities.
#include <algorithm>
#include <cmath>

#include "KQKernelModel.h"
#include "KQKernelModelInternal.h"

namespace kqmodel {

using namespace detail;

// Commit hands the lambda a working copy, so entities are looked up in `work`, and each early
// return of 0 abandons that copy with whatever was built so far. Returns the number of the new
// connector, or 0 on refusal.
int64_t KQKernelModel::CreateMateConnector(Texts entities, Texts labels, const Vec3& origin,
                                           std::string_view name) {
    return Commit([&](ModelState& work) -> int64_t {
        if (entities.empty() || !ListFits(entities, "the connector's entities") ||
            !ListFits(labels, "the connector's labels") || !TextFits(name, "the connector name")) {
            // An empty list short-circuits the condition before the other checks run, so it gets
            // its message here; the comma expression logs it and then yields 0.
            return entities.empty() ? (Fail("a connector needs an entity to sit on."), 0) : 0;
        }
        // Labels are optional as a whole, but once given they pair with the entities by position:
        // two entities with one label are refused.
        if (!labels.empty() && labels.size() != entities.size()) {
            Fail("a connector has %d entities but %d labels.", N(entities.size()),
                 N(labels.size()));
            return 0;
        }
        if (!Finite(origin)) {
            Fail("a connector origin that is not finite is refused.");
            return 0;
        }
        Entity connector;
        connector.kind = Kind::Connector;
        connector.name = std::string(name);
        connector.values.assign(origin.begin(), origin.end());
        for (size_t i = 0; i < entities.size(); ++i) {
            const Entity* entity =
                Named(work, entities[i], "connector entity", {Kind::Component, Kind::Body});
            if (entity == nullptr) {
                return 0;
            }
            // The order of the list matters. The first entity becomes the owner and the others
            // become references, so 12, 15, 18 gives owner 12 and refs 15 and 18. A label at index
            // i > 0 therefore belongs to refs[i - 1].
            if (i == 0) {
                connector.owner = entity->number;
            } else {
                connector.refs.push_back(entity->number);
            }
        }
        for (std::string_view label : labels) {
            if (!TextFits(label, "a connector label")) {
                return 0;
            }
            connector.labels.emplace_back(label);
        }
        return AddEntity(work, std::move(connector));
    });
}

// Works outside Commit because it only reads state_ and writes simulation_ and simulated_, which a
// history Snapshot does not hold. Both are set only once a run has succeeded, so a refused run
// leaves the earlier results readable. Returns the number of doubles stored, which a caller can
// pass to GetSimulationData.
int64_t KQKernelModel::DoSimulation(std::span<const double> parameters) {
    // A fall from rest under gravity of every component's origin: rows of (component, time,
    // x, y, z) for each time step. The model itself does not change. With real geometry, a
    // run without values gives the mass properties of the bodies instead.
    if (parameters.empty() && shapes_) {
        // Without a shape kernel an empty parameter list does not get here and is refused by the
        // count check below.
        auto properties = shapes_->MassProperties(state_);
        if (!properties) {
            return 0;
        }
        simulation_ = std::move(*properties);
        simulated_ = true;
        return static_cast<int64_t>(simulation_.size());
    }
    // Two values are the time step and the number of steps; five add a gravity vector, which
    // otherwise points down z.
    if ((parameters.size() != 2 && parameters.size() != 5) || !Finite(parameters)) {
        Fail("a simulation takes 2 or 5 finite values, not %d.", N(parameters.size()));
        return 0;
    }
    const double step = parameters[0];
    const double steps = parameters[1];
    const Vec3 gravity = parameters.size() == 5 ? Vec3{parameters[2], parameters[3], parameters[4]}
                                                : Vec3{0, 0, -9.81};
    // The step count arrives as a double, so its range and wholeness are settled here, before the
    // casts to integer types below rely on them. A count of 2.5 is refused.
    if (!(step > 0) || !(steps >= 1 && steps <= Limits::kMaxSimulationSteps) ||
        steps != std::floor(steps)) {
        Fail("a simulation of %g steps of %g s is refused (1 to %lld whole steps).", steps, step,
             static_cast<long long>(Limits::kMaxSimulationSteps));
        return 0;
    }
    std::vector<const Entity*> components;
    for (const auto& [number, entity] : state_.entities) {
        if (entity.kind == Kind::Component) {
            components.push_back(&entity);
        }
    }
    // Each row has five doubles, so 10 steps of 3 components need 150. The total is held against
    // the limit before any memory is reserved.
    const size_t elements = static_cast<size_t>(steps) * components.size() * 5;
    if (components.empty() || elements > Limits::kMaxSimulationElements) {
        Fail("a simulation of %d components over %g steps is refused.", N(components.size()),
             steps);
        return 0;
    }
    std::vector<double> data;
    data.reserve(elements);
    for (int64_t k = 1; k <= static_cast<int64_t>(steps); ++k) {
        // Time is computed from the step index rather than summed up, so rounding errors do not
        // accumulate over a long run. The first row is at one step, not at zero.
        const double t = step * static_cast<double>(k);
        for (const Entity* component : components) {
            const auto& m = component->values;
            // Elements 3, 7 and 11 are the translation of a 4x4 placement stored row by row. A
            // component without 16 values starts at the origin.
            const Vec3 start = m.size() == 16 ? Vec3{m[3], m[7], m[11]} : Vec3{0, 0, 0};
            // With the default gravity and t = 1 the z coordinate drops by 4.905.
            const Vec3 at = Add(start, Scale(gravity, 0.5 * t * t));
            data.insert(data.end(),
                        {static_cast<double>(component->number), t, at[0], at[1], at[2]});
        }
    }
    simulation_ = std::move(data);
    simulated_ = true;
    return static_cast<int64_t>(simulation_.size());
}

// Copies at most `wanted` values from the front of the last result. With 150 stored, 1000 gives
// 150, 7 cuts into the second row, and zero or a negative number gives an empty list that still
// counts as ok.
Elements KQKernelModel::GetSimulationData(int32_t wanted) const {
    Elements answer;
    if (!simulated_) {
        Fail("no simulation has run.");
        return answer;
    }
    const size_t room = wanted > 0 ? static_cast<size_t>(wanted) : 0;
    answer.values.assign(simulation_.begin(),
                         simulation_.begin() +
                             static_cast<std::ptrdiff_t>(std::min(room, simulation_.size())));
    answer.ok = true;
    return answer;
}

int64_t KQKernelModel::CreateSketchFromEntities(Texts entities, bool construction,
                                                std::string_view name) {
    return Commit([&](ModelState& work) -> int64_t {
        if (entities.empty() || !ListFits(entities, "the entity list") ||
            !TextFits(name, "the sketch name")) {
            return entities.empty() ? (Fail("no entity to make a sketch from."), 0) : 0;
        }
        std::vector<Entity> copies;
        for (std::string_view text : entities) {
            const Entity* entity = Named(work, text, "sketch entity");
            if (entity == nullptr) {
                return 0;
            }
            // The lookup above names no kinds, so the kind is checked here: curves and points
            // pass, while a whole sketch or a body is refused.
            if (!IsCurve(entity->kind) && entity->kind != Kind::Point) {
                Fail("entity %lld is a %s, not sketch geometry.",
                     static_cast<long long>(entity->number), KindName(entity->kind));
                return 0;
            }
            // Taken by value, so the pointer into `work` is no longer needed when entities are
            // added to it below. The copy's references are replaced by its source alone.
            copies.push_back(*entity);
            copies.back().refs = {entity->number};
        }
        // The copies go into a 3D sketch of their own, since they may come from sketches
        // in different planes; the new sketch is ended.
        Entity sketch;
        sketch.kind = Kind::Sketch;
        sketch.owner = work.activeDocument;
        sketch.flags = kSketch3d;
        sketch.name = std::string(name);
        // Four triples: a zero origin, then the unit x, y and z vectors.
        sketch.values = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        // The sketch is added before its geometry because the copies need its number as their
        // owner.
        const int64_t number = AddEntity(work, std::move(sketch));
        if (number == 0) {
            return 0;
        }
        for (Entity& copy : copies) {
            copy.owner = number;
            // The copies take their construction state from the argument, not from their source,
            // and none stays fixed; other flags carry over.
            copy.flags =
                (copy.flags & ~(kConstruction | kFixed)) | (construction ? kConstruction : 0u);
            if (AddEntity(work, std::move(copy)) == 0) {
                return 0;
            }
        }
        return number;
    });
}

// Position and direction come from `values` alone; the references are checked to exist and
// recorded, but do not shape the result. An empty reference list is accepted.
int64_t KQKernelModel::CreateRefEntity(int32_t type, Texts references,
                                       const std::array<double, 6>& values, std::string_view name) {
    return Commit([&](ModelState& work) -> int64_t {
        if (!ListFits(references, "the reference list") || !TextFits(name, "the name")) {
            return 0;
        }
        // All six values must be finite, even for a point, which uses just the first three.
        if (!Finite(std::span<const double>(values.data(), values.size()))) {
            Fail("a reference entity with a value that is not finite is refused.");
            return 0;
        }
        Entity entity;
        entity.owner = work.activeDocument;
        entity.name = std::string(name);
        if (type == 0 || type == 1) {
            entity.kind = type == 0 ? Kind::RefPlane : Kind::RefAxis;
            // The direction is stored at unit length, so (0, 0, 5) becomes (0, 0, 1). For a plane
            // it is the second triple of values, as for an axis.
            const auto direction = Unit({values[3], values[4], values[5]});
            if (!direction) {
                Fail("a reference %s needs a direction of some length.",
                     type == 0 ? "plane" : "axis");
                return 0;
            }
            entity.values = {values[0],       values[1],       values[2],
                             (*direction)[0], (*direction)[1], (*direction)[2]};
        } else if (type == 2) {
            entity.kind = Kind::RefPoint;
            entity.values = {values[0], values[1], values[2]};
        } else {
            Fail("reference type %d is none of 0 (plane), 1 (axis), 2 (point).", type);
            return 0;
        }
        for (std::string_view text : references) {
            const Entity* referenced = Named(work, text, "referenced entity");
            if (referenced == nullptr) {
                return 0;
            }
            entity.refs.push_back(referenced->number);
        }
        return AddEntity(work, std::move(entity));
    });
}

} // namespace kqmodel
