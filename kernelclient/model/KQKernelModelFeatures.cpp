// The kernel model's features made from sketches and other features: extrusions, spins,
// linear and circular patterns, sweeps, mirrors, helices, lofts and routes, and a
// feature's suppression, removal and the like (ApplyFeature). Also the entities a new body
// or feature is, shared with the solids.
#include <algorithm>
#include <climits>
#include <cmath>

#include "KQKernelModel.h"
#include "KQKernelModelInternal.h"

namespace kqmodel {

using namespace detail;

namespace detail {

// Every body made here goes through this check of name and values, so the makers below need no
// check of their own. The order of values and refs is set by the caller and differs from one shape
// to the next. The answer is the new entity's number, or 0 when something was refused.
int64_t AddBody(ModelState& work, BodyShape shape, std::vector<double> values,
                std::vector<int64_t> refs, int32_t edges, std::string_view name) {
    if (!TextFits(name, "the body name")) {
        return 0;
    }
    if (!Finite(values)) {
        Fail("a body with a value that is not finite is refused.");
        return 0;
    }
    Entity body;
    body.kind = Kind::Body;
    body.subkind = static_cast<int32_t>(shape);
    // A new body belongs to the active document. MakeExtrusion changes this afterwards when the
    // body is merged into another one.
    body.owner = work.activeDocument;
    body.values = std::move(values);
    body.refs = std::move(refs);
    body.edges = edges;
    body.name = std::string(name);
    return AddEntity(work, std::move(body));
}

// Works like AddBody, but the owner comes from the caller: MakePattern passes the seed body, Route
// the active document. A feature has no edge count to pass.
int64_t AddFeature(ModelState& work, FeatureType type, int64_t owner, std::vector<double> values,
                   std::vector<int64_t> refs, std::string_view name) {
    if (!TextFits(name, "the feature name")) {
        return 0;
    }
    if (!Finite(values)) {
        Fail("a feature with a value that is not finite is refused.");
        return 0;
    }
    Entity feature;
    feature.kind = Kind::Feature;
    feature.subkind = static_cast<int32_t>(type);
    feature.owner = owner;
    feature.values = std::move(values);
    feature.refs = std::move(refs);
    feature.name = std::string(name);
    return AddEntity(work, std::move(feature));
}

} // namespace detail

namespace {

// The closed profiles of an ended sketch that an extrusion, spin or sweep uses: the named
// ones, or every closed profile of the sketch for an empty list.
struct Profiles {
    // Points into the entities of the state given to ProfilesOf, so it is of use only as long as
    // that state lives and keeps the entity; nothing here owns it.
    const Entity* sketch = nullptr;
    std::vector<int64_t> refs; // the sketch, then the profiles
    int32_t edges = 0;         // edges of the profiles together
};

// Resolves the sketch and its profiles without changing the state. The answer is empty as soon as
// one text fails, so a caller never gets part of the list; a present answer has at least one
// profile.
std::optional<Profiles> ProfilesOf(const ModelState& work, std::string_view sketch,
                                   Texts profiles) {
    Profiles found;
    found.sketch = Named(work, sketch, "sketch", {Kind::Sketch});
    if (found.sketch == nullptr || !ListFits(profiles, "the profile list")) {
        return std::nullopt;
    }
    // An open sketch can still change, and a body keeps only the numbers of its profiles, so the
    // sketch must be ended first.
    if (found.sketch->number == work.openSketch) {
        Fail("sketch %lld is still open; it is used once it is ended.",
             static_cast<long long>(found.sketch->number));
        return std::nullopt;
    }
    found.refs.push_back(found.sketch->number);
    // Lines, arcs and open B-splines that close loops end to end are profiles too; naming
    // one of its curves names the whole loop.
    std::vector<const Entity*> loopCurves;
    for (const Entity* owned : Owned(work, found.sketch->number)) {
        if (IsLoopCurve(*owned)) {
            loopCurves.push_back(owned);
        }
    }
    // The loops hold entity numbers, not pointers, which is why chooseLoop looks each curve up
    // again.
    const std::vector<std::vector<int64_t>> loops = ClosedLoops(loopCurves);
    std::vector<const Entity*> chosen;
    auto chooseLoop = [&](const std::vector<int64_t>& loop) {
        for (int64_t curve : loop) {
            const Entity* entity = &work.entities.at(curve);
            // A loop may be named through several of its curves, and must still count once. With a
            // loop of curves 11, 12, 13 and 14, naming 11 and 13 gives four curves, not eight.
            if (std::find(chosen.begin(), chosen.end(), entity) == chosen.end()) {
                chosen.push_back(entity);
            }
        }
    };
    // For an empty list, the entities closed by themselves come first, in number order, and the
    // loops follow. This is also the order they get in refs.
    if (profiles.empty()) {
        for (const Entity* owned : Owned(work, found.sketch->number)) {
            if (IsClosedProfile(*owned)) {
                chosen.push_back(owned);
            }
        }
        for (const auto& loop : loops) {
            chooseLoop(loop);
        }
    } else {
        for (std::string_view text : profiles) {
            const Entity* profile = Named(work, text, "profile");
            if (profile == nullptr) {
                return std::nullopt;
            }
            // The loop is looked for before the test for a closed profile, because a curve of a
            // loop need not be closed by itself and would be refused there.
            const auto loop =
                std::find_if(loops.begin(), loops.end(), [&](const std::vector<int64_t>& l) {
                    return std::find(l.begin(), l.end(), profile->number) != l.end();
                });
            // The owner is compared as well, so that the curve and the loop it selects belong to
            // the sketch that was asked for.
            if (profile->owner == found.sketch->number && loop != loops.end()) {
                chooseLoop(*loop);
                continue;
            }
            if (profile->owner != found.sketch->number || !IsClosedProfile(*profile)) {
                Fail("entity %lld is no closed profile of sketch %lld.",
                     static_cast<long long>(profile->number),
                     static_cast<long long>(found.sketch->number));
                return std::nullopt;
            }
            chosen.push_back(profile);
        }
    }
    // Reached with nothing chosen when the list was empty and the sketch has neither a closed
    // entity nor a loop. Refusing here keeps bodies without a profile out of the model.
    if (chosen.empty()) {
        Fail("sketch %lld has no closed profile.", static_cast<long long>(found.sketch->number));
        return std::nullopt;
    }
    // The edge sum runs over the same entities as refs, so a loop of four lines adds the edges of
    // each of its lines.
    for (const Entity* profile : chosen) {
        found.refs.push_back(profile->number);
        found.edges += ProfileEdges(*profile);
    }
    return found;
}

// Sweeps the profiles from the sketch plane moved by start, along vector. An owner of 0 makes a
// body of its own; any other number is the body it is merged into.
bool MakeExtrusion(ModelState& work, const Profiles& profiles, const Vec3& start,
                   const Vec3& vector, int64_t owner, std::string_view name) {
    // The comparison is negated so that a length that is not a number would be refused too. This
    // also catches a distance of zero from Extrude2 and two ends without a length from Extrude3.
    if (!Finite(vector) || !(Length(vector) > kTolerance)) {
        return Fail("an extrusion needs a vector of some length.");
    }
    Frame frame = SketchFrame(*profiles.sketch);
    frame.origin = Add(frame.origin, start);
    std::vector<double> values;
    // The body keeps 15 values in this order: origin, u, v and n of the moved sketch plane, then
    // the vector. Whoever reads an extrusion depends on this order.
    for (const Vec3* axis :
         std::initializer_list<const Vec3*>{&frame.origin, &frame.u, &frame.v, &frame.n, &vector}) {
        AppendVec(values, *axis);
    }
    std::vector<int64_t> refs = profiles.refs;
    // The target goes last, after the sketch and the profiles, so the new body also refers to the
    // body it is merged into.
    if (owner != 0) {
        refs.push_back(owner);
    }
    // Each profile edge counts three times: at the start, at the end and for the side between
    // them. A profile of 4 edges gives 12, as a box has.
    const int64_t body = AddBody(work, BodyShape::Extrusion, std::move(values), std::move(refs),
                                 3 * profiles.edges, name);
    // AddBody has set the active document as owner, so the target can only be entered once the
    // body exists and has a number.
    if (body != 0 && owner != 0) {
        work.entities.at(body).owner = owner;
    }
    return body != 0;
}

// Keeps seven values: the axis point, the axis direction brought to unit length, and the angle in
// degrees.
bool MakeRevolution(ModelState& work, const Profiles& profiles, const Vec3& axisPoint,
                    const Vec3& axisDirection, double degrees, std::string_view name) {
    const auto axis = Unit(axisDirection);
    // The negated range also refuses an angle that is not a number, since every comparison with
    // one is false.
    if (!axis || !Finite(axisPoint) || !(degrees > 0 && degrees <= 360)) {
        return Fail("a spin needs an axis of some length and an angle in (0, 360] degrees.");
    }
    std::vector<double> values;
    AppendVec(values, axisPoint);
    AppendVec(values, *axis);
    values.push_back(degrees);
    // A full turn closes on itself and has no start or end face, so each profile edge counts once
    // instead of three times: 4 edges give 4 at 360 degrees, but 12 at 90.
    return AddBody(work, BodyShape::Revolution, std::move(values), profiles.refs,
                   (degrees >= 360 ? 1 : 3) * profiles.edges, name) != 0;
}

// An empty list gives an empty vector, which is a valid answer and means a pattern of the whole
// body; only a refused list or text gives no answer.
std::optional<std::vector<int64_t>> FeaturesNamed(const ModelState& work, Texts features) {
    if (!ListFits(features, "the feature list")) {
        return std::nullopt;
    }
    std::vector<int64_t> numbers;
    for (std::string_view text : features) {
        const Entity* feature = Named(work, text, "feature", {Kind::Feature});
        if (feature == nullptr) {
            return std::nullopt;
        }
        numbers.push_back(feature->number);
    }
    return numbers;
}

// A pattern of a body: a pattern feature owned by the seed and, in mode 0, one new body per
// further instance; in mode 1 the instances stay part of the seed. A pattern of listed
// features repeats those in the seed, in either mode.
template <typename Placement>
bool MakePattern(ModelState& work, FeatureType type, std::string_view seedText, Texts features,
                 std::vector<double> values, int32_t count, int32_t mode, std::string_view name,
                 Placement&& placement) {
    // Both lookups run before anything is added. The placement is called later, and only for
    // instances 1 to count - 1, so a caller may work out its step before the count has been
    // checked.
    const Entity* seed = Named(work, seedText, "seed body", {Kind::Body});
    const auto repeated = FeaturesNamed(work, features);
    if (seed == nullptr || !repeated) {
        return false;
    }
    if (count < 2 || count > Limits::kMaxPatternInstances || (mode != 0 && mode != 1)) {
        return Fail("a pattern of %d instances in mode %d is refused (2 to %d, mode 0 or 1).",
                    count, mode, Limits::kMaxPatternInstances);
    }
    // Listed features are the seed's unions and subtractions (its bosses and holes),
    // repeated in the seed itself.
    for (int64_t number : *repeated) {
        const Entity& feature = work.entities.at(number);
        // The emptiness test must stand before values[0] is read. The first value of a Boolean
        // feature tells its operation; one above 1 is refused here.
        if (feature.owner != seed->number ||
            feature.subkind != static_cast<int32_t>(FeatureType::Boolean) ||
            feature.values.empty() || feature.values[0] > 1) {
            return Fail("feature %lld is no union or subtraction of seed body %lld.",
                        static_cast<long long>(number), static_cast<long long>(seed->number));
        }
    }
    // Copied before entities are added, so that the loop below does not depend on the seed pointer
    // staying valid while the model grows.
    const int64_t seedNumber = seed->number;
    const int32_t edges = seed->edges;
    // Count and mode go behind the values of the caller. A linear pattern thus ends up with 6
    // values and a circular one with 9, with the mode last in both.
    values.push_back(count);
    values.push_back(mode);
    const int64_t feature =
        AddFeature(work, type, seedNumber, std::move(values), std::move(*repeated), name);
    if (feature == 0) {
        return false;
    }
    if (mode == 0 && features.empty()) {
        // Instance 0 is the seed itself, so the loop starts at 1: a count of 5 adds 4 bodies. Each
        // refers to the seed and to the pattern feature and takes over the seed's edge count.
        for (int32_t i = 1; i < count; ++i) {
            if (AddBody(work, BodyShape::PatternInstance, placement(i), {seedNumber, feature},
                        edges, name) == 0) {
                // The feature and the instances added so far need no cleaning up: they are in the
                // working copy, which Commit drops when the change answers false.
                return false;
            }
        }
    }
    return true;
}
// The axis must have unit length and the angle is in radians. Turning (0, 0, 0) by a quarter turn
// about the z direction through (1, 0, 0) gives d = (-1, 0, 0), which turns to (0, -1, 0), and so
// the point (1, -1, 0).
Vec3 Rotated(const Vec3& p, const Vec3& axisPoint, const Vec3& axis, double angle) {
    // Rodrigues' rotation of p about the axis.
    const Vec3 d = Sub(p, axisPoint);
    const Vec3 rotated = Add(Add(Scale(d, std::cos(angle)), Scale(Cross(axis, d), std::sin(angle))),
                             Scale(axis, Dot(axis, d) * (1 - std::cos(angle))));
    return Add(axisPoint, rotated);
}

} // namespace

// The vector gives both direction and length, and the extrusion starts in the sketch plane. Like
// the other changes it works on the copy that Commit hands in, so a refusal leaves the model as it
// was.
bool KQKernelModel::Extrude(std::string_view sketch, Texts profiles, const Vec3& vector,
                            std::string_view name) {
    return Commit([&](ModelState& work) {
        const auto found = ProfilesOf(work, sketch, profiles);
        return found && MakeExtrusion(work, *found, {0, 0, 0}, vector, 0, name);
    });
}

bool KQKernelModel::Extrude2(std::string_view sketch, Texts profiles, std::string_view direction,
                             double distance, std::string_view name) {
    return Commit([&](ModelState& work) {
        const auto found = ProfilesOf(work, sketch, profiles);
        if (!found) {
            return false;
        }
        // An empty direction means the normal of the sketch. The explicit optional gives both
        // branches of the conditional the same type.
        const auto along = direction.empty() ? std::optional<Vec3>(SketchFrame(*found->sketch).n)
                                             : NamedDirection(work, direction);
        // The distance has no sign check, so a negative one extrudes against the direction; only a
        // result without length is refused, in MakeExtrusion.
        return along && MakeExtrusion(work, *found, {0, 0, 0}, Scale(*along, distance), 0, name);
    });
}

// Each side has its own end condition and distance. options[0] turns the direction round,
// options[1] merges the result into the body named by the first text.
bool KQKernelModel::Extrude3(std::string_view sketch, Texts profiles, std::string_view direction,
                             const std::array<int32_t, 2>& ends,
                             const std::array<double, 2>& distances,
                             const std::array<bool, 2>& options, Texts twoTexts,
                             std::string_view name) {
    return Commit([&](ModelState& work) {
        if (twoTexts.size() != 2) {
            return Fail("a two-sided extrusion takes exactly two texts, not %d.",
                        N(twoTexts.size()));
        }
        const auto found = ProfilesOf(work, sketch, profiles);
        if (!found) {
            return false;
        }
        auto along = direction.empty() ? std::optional<Vec3>(SketchFrame(*found->sketch).n)
                                       : NamedDirection(work, direction);
        if (!along) {
            return false;
        }
        // Turned before the two sides are worked out, so side 1 and side 2 change places together.
        if (options[0]) {
            along = Scale(*along, -1.0);
        }
        Vec3 forward{0, 0, 0};
        Vec3 backward{0, 0, 0};
        for (int side = 0; side < 2; ++side) {
            if (ends[side] != 0 && ends[side] != 1) {
                return Fail("end condition %d of side %d is neither 0 (none) nor 1 (blind).",
                            ends[side], side + 1);
            }
            // A distance is checked only for a blind side; that of a side without an end is never
            // read.
            if (ends[side] == 1 && !PositiveLength(distances[side], "extrusion distance")) {
                return false;
            }
        }
        if (ends[0] == 1) {
            forward = Scale(*along, distances[0]);
        }
        if (ends[1] == 1) {
            backward = Scale(*along, -distances[1]);
        }
        int64_t owner = 0;
        if (options[1]) {
            const Entity* target = Named(work, twoTexts[0], "body to merge into", {Kind::Body});
            if (target == nullptr) {
                return false;
            }
            owner = target->number;
        }
        // The two sides become one extrusion that starts at the far end of side 2. With distances
        // 10 and 4 along a unit direction, it starts at -4 and its vector is 10 - (-4) = 14 long.
        // With both sides set to none the vector is zero and MakeExtrusion refuses it.
        return MakeExtrusion(work, *found, backward, Sub(forward, backward), owner, name);
    });
}

bool KQKernelModel::Spin(std::string_view sketch, Texts profiles, const Vec3& axisPoint,
                         const Vec3& axisDirection, double degrees, std::string_view name) {
    return Commit([&](ModelState& work) {
        const auto found = ProfilesOf(work, sketch, profiles);
        return found && MakeRevolution(work, *found, axisPoint, axisDirection, degrees, name);
    });
}

// As Spin, but the axis is named by an entity, which gives both the direction and a point on the
// axis.
bool KQKernelModel::Spin2(std::string_view sketch, Texts profiles, std::string_view axis,
                          double degrees, std::string_view name) {
    return Commit([&](ModelState& work) {
        const auto found = ProfilesOf(work, sketch, profiles);
        Vec3 origin{0, 0, 0};
        // The axis is looked up only when the profiles were found. A direction therefore implies
        // that found holds a value, which the next line relies on when it dereferences it.
        const auto direction = found ? NamedDirection(work, axis, &origin) : std::nullopt;
        return direction && MakeRevolution(work, *found, origin, *direction, degrees, name);
    });
}

bool KQKernelModel::LinearPattern(std::string_view seed, Texts features, const Vec3& direction,
                                  double spacing, int32_t count, int32_t mode,
                                  std::string_view name) {
    return Commit([&](ModelState& work) {
        // Brought to unit length so that the spacing alone sets the step: direction (0, 0, 5) with
        // spacing 2 moves each instance by 2, not by 10.
        const auto unit = Unit(direction);
        if (!unit || !PositiveLength(spacing, "pattern spacing")) {
            return unit ? false : Fail("a pattern direction without length is refused.");
        }
        std::vector<double> values{(*unit)[0], (*unit)[1], (*unit)[2], spacing};
        return MakePattern(work, FeatureType::LinearPattern, seed, features, values, count, mode,
                           name, [&](int32_t i) {
                               // The shift is measured from the seed, not from the instance
                               // before, so rounding does not add up. With spacing 20, instance 3
                               // is moved by 60.
                               const Vec3 shift = Scale(*unit, spacing * i);
                               return std::vector<double>{shift[0], shift[1], shift[2]};
                           });
    });
}

bool KQKernelModel::LinearPattern2(std::string_view seed, Texts features,
                                   std::string_view direction, double spacing, int32_t count,
                                   int32_t mode, std::string_view name) {
    // Read from the current state and outside a Commit, because LinearPattern makes the Commit
    // itself. Wrapping this in another one would let the outer working copy replace the pattern
    // just stored.
    const auto along = NamedDirection(state_, direction);
    return along && LinearPattern(seed, features, *along, spacing, count, mode, name);
}

bool KQKernelModel::CircularPattern(std::string_view seed, Texts features, const Vec3& axisPoint,
                                    const Vec3& axisDirection, double degrees, int32_t count,
                                    int32_t mode, std::string_view name) {
    return Commit([&](ModelState& work) {
        const auto axis = Unit(axisDirection);
        if (!axis || !Finite(axisPoint) || !(degrees > 0 && degrees <= 360)) {
            return Fail("a circular pattern needs an axis and an angle in (0, 360] degrees.");
        }
        // A full turn spreads the instances evenly; a part turn puts the last at its end.
        // The count is taken as a double before anything is subtracted, so that no count
        // the request can carry overflows; the pattern refuses a bad count itself.
        const double instances = static_cast<double>(count);
        // Four instances over 360 degrees get a step of 90 and stand at 0, 90, 180 and 270, so
        // none falls on the seed again. Over 90 degrees the step is 90 / 3 = 30 and the last
        // stands at 90. The maximum keeps the divisor from reaching zero for a count of 1.
        const double step =
            degrees >= 360 ? 360.0 / instances : degrees / std::max(1.0, instances - 1.0);
        std::vector<double> values{axisPoint[0], axisPoint[1], axisPoint[2], (*axis)[0],
                                   (*axis)[1],   (*axis)[2],   degrees};
        return MakePattern(work, FeatureType::CircularPattern, seed, features, values, count, mode,
                           name, [&](int32_t i) {
                               const double angle = step * i * kPi / 180.0;
                               // The image of the world origin is the shift that belongs to the
                               // rotation: with it, an instance places a point x at the rotated x
                               // plus moved.
                               const Vec3 moved = Rotated({0, 0, 0}, axisPoint, *axis, angle);
                               // An instance keeps ten values: axis point, axis direction, its own
                               // angle in radians, and the shift. The pattern feature, in
                               // contrast, keeps the whole angle in degrees.
                               return std::vector<double>{
                                   axisPoint[0], axisPoint[1], axisPoint[2], (*axis)[0], (*axis)[1],
                                   (*axis)[2],   angle,        moved[0],     moved[1],   moved[2]};
                           });
    });
}

bool KQKernelModel::CircularPattern2(std::string_view seed, Texts features, std::string_view axis,
                                     double degrees, int32_t count, int32_t mode,
                                     std::string_view name) {
    Vec3 origin{0, 0, 0};
    // Resolved outside a Commit for the same reason as in LinearPattern2; origin gets the point on
    // the axis that CircularPattern needs.
    const auto direction = NamedDirection(state_, axis, &origin);
    return direction &&
           CircularPattern(seed, features, origin, *direction, degrees, count, mode, name);
}

// ---- Other features ----

bool KQKernelModel::Sweep(std::string_view sketch, Texts profiles, Texts path,
                          std::string_view name) {
    return Commit([&](ModelState& work) {
        const auto found = ProfilesOf(work, sketch, profiles);
        if (!found || !ListFits(path, "the path")) {
            return false;
        }
        if (path.empty()) {
            return Fail("a sweep needs a path.");
        }
        // The references start with the sketch and its profiles, and the path curves follow in the
        // order given.
        std::vector<int64_t> refs = found->refs;
        for (std::string_view text : path) {
            const Entity* curve = Named(work, text, "path curve");
            if (curve == nullptr) {
                return false;
            }
            // A curve in the profile's own sketch is refused as a path, so the path has to come
            // from elsewhere in the model.
            if (!IsCurve(curve->kind) || curve->owner == found->sketch->number) {
                return Fail("entity %lld is no path curve outside the profile's sketch.",
                            static_cast<long long>(curve->number));
            }
            refs.push_back(curve->number);
        }
        // The profile edges count for both ends and each path curve adds one: 4 profile edges
        // along 3 curves give 2 * 4 + 3 = 11. The body has no values of its own; its shape follows
        // from the references.
        return AddBody(work, BodyShape::Sweep, {}, std::move(refs),
                       2 * found->edges + static_cast<int32_t>(path.size()), name) != 0;
    });
}

// Adds one new body for each entity and leaves the originals in place. All get the same name, and
// if one text fails none of the mirrored bodies is kept.
bool KQKernelModel::MirrorEntities(Texts entities, std::string_view plane, std::string_view name) {
    return Commit([&](ModelState& work) {
        const auto frame = NamedPlane(work, plane);
        if (!frame || !ListFits(entities, "the entity list")) {
            return false;
        }
        if (entities.empty()) {
            return Fail("nothing to mirror.");
        }
        for (std::string_view text : entities) {
            const Entity* body = Named(work, text, "body to mirror", {Kind::Body});
            if (body == nullptr) {
                return false;
            }
            // A mirror needs only a point of the plane and its normal; the directions within the
            // plane make no difference to it.
            std::vector<double> values;
            AppendVec(values, frame->origin);
            AppendVec(values, frame->n);
            if (AddBody(work, BodyShape::Mirror, std::move(values), {body->number}, body->edges,
                        name) == 0) {
                return false;
            }
        }
        return true;
    });
}

int64_t KQKernelModel::CreateHelix(std::string_view axis, Texts references, std::string_view,
                                   bool clockwise, std::span<const double> values,
                                   std::string_view name) {
    // The answer type is written out because the lambda returns both a plain 0 and an int64_t,
    // which could not be deduced as one type.
    return Commit([&](ModelState& work) -> int64_t {
        // The size is tested before the three values are read by index below.
        if (values.size() != 3 || !Finite(values)) {
            Fail("a helix takes three finite values (radius, pitch, turns), not %d.",
                 N(values.size()));
            return 0;
        }
        const double radius = values[0];
        const double pitch = values[1];
        const double turns = values[2];
        if (!PositiveLength(radius, "helix radius") || !(turns > 0 && turns <= 1000)) {
            Fail("a helix of %g turns is refused (more than 0, at most 1000).", turns);
            return 0;
        }
        // The name is checked here because the helix goes straight to AddEntity and not through
        // AddBody, which does this for bodies.
        if (!ListFits(references, "the reference list") || !TextFits(name, "the helix name")) {
            return 0;
        }
        Entity helix;
        helix.kind = Kind::Helix;
        helix.owner = work.activeDocument;
        helix.name = std::string(name);
        helix.flags = clockwise ? kClockwise : 0u;
        Vec3 origin{0, 0, 0};
        // Without a named axis the helix stands on the world origin and runs along z. A named one
        // replaces both the origin and the direction.
        Vec3 direction{0, 0, 1};
        if (!axis.empty()) {
            const auto along = NamedDirection(work, axis, &origin);
            if (!along) {
                return 0;
            }
            direction = *along;
            // The axis entity comes first in the references, before those the caller lists.
            helix.refs.push_back(ParseNumber(axis).value_or(0));
        }
        const auto frame = FrameWithNormal(origin, direction);
        for (std::string_view text : references) {
            const Entity* referenced = Named(work, text, "referenced entity");
            if (referenced == nullptr) {
                return 0;
            }
            helix.refs.push_back(referenced->number);
        }
        AppendVec(helix.values, origin);
        AppendVec(helix.values, direction);
        AppendVec(helix.values, frame->u);
        // Completes the twelve values: origin, direction and the frame's u with three each, then
        // radius, pitch and turns.
        helix.values.insert(helix.values.end(), {radius, pitch, turns});
        return AddEntity(work, std::move(helix));
    });
}

int64_t KQKernelModel::Loft(Texts profiles, std::span<const double> directions, Texts guides,
                            std::string_view name) {
    return Commit([&](ModelState& work) -> int64_t {
        if (profiles.size() < 2 || !ListFits(profiles, "the profile list") ||
            !ListFits(guides, "the guide list")) {
            Fail("a loft needs 2 to %d profiles, not %d.", N(Limits::kMaxListEntries),
                 N(profiles.size()));
            return 0;
        }
        // Each profile brings one direction of three numbers, so 3 profiles need exactly 9 values.
        if (directions.size() != 3 * profiles.size() || !Finite(directions)) {
            Fail("a loft of %d profiles brings %d direction values instead of %d.",
                 N(profiles.size()), N(directions.size()), N(3 * profiles.size()));
            return 0;
        }
        std::vector<int64_t> refs;
        int32_t edges = 0;
        for (size_t i = 0; i < profiles.size(); ++i) {
            // The empty list takes every closed profile of the sketch. The loft refers to the
            // sketch only, so the single profiles serve here to prove that there are some and to
            // count edges.
            const auto found = ProfilesOf(work, profiles[i], {});
            if (!found) {
                return 0;
            }
            refs.push_back(found->sketch->number);
            // Only the first and last sections bound the body; those between add no edges. Three
            // sections of 4 edges with 2 guides give 4 + 4 + 2 = 10.
            if (i == 0 || i + 1 == profiles.size()) {
                edges += found->edges;
            }
        }
        for (std::string_view text : guides) {
            const Entity* guide = Named(work, text, "guide curve");
            if (guide == nullptr) {
                return 0;
            }
            if (!IsCurve(guide->kind)) {
                Fail("entity %lld is no guide curve.", static_cast<long long>(guide->number));
                return 0;
            }
            refs.push_back(guide->number);
            ++edges;
        }
        // Sections and guides share one reference list, sections first. The number of sections is
        // the number of values divided by 3, so the order must be kept.
        return AddBody(work, BodyShape::Loft, {directions.begin(), directions.end()},
                       std::move(refs), edges, name);
    });
}

bool KQKernelModel::Route(const Vec3& start, Texts through, std::span<const double> diameters,
                          Texts avoid, std::string_view name) {
    return Commit([&](ModelState& work) {
        if (through.empty() || !ListFits(through, "the route's entities") ||
            !ListFits(avoid, "the entities to avoid")) {
            return through.empty() ? Fail("a route needs an entity to pass through.") : false;
        }
        if (diameters.size() != through.size() || !Finite(start)) {
            return Fail("a route through %d entities brings %d diameters.", N(through.size()),
                        N(diameters.size()));
        }
        // The start point takes the first three values and one diameter follows for each entity
        // passed through, in the same order as in refs.
        std::vector<double> values(start.begin(), start.end());
        std::vector<int64_t> refs;
        for (size_t i = 0; i < through.size(); ++i) {
            const Entity* entity = Named(work, through[i], "route entity",
                                         {Kind::Point, Kind::RefPoint, Kind::Connector});
            if (entity == nullptr || !PositiveLength(diameters[i], "route diameter")) {
                return false;
            }
            refs.push_back(entity->number);
            values.push_back(diameters[i]);
        }
        // The entities to avoid follow those to pass through in the same list; the split is the
        // number of values less 3. Two to pass and one to avoid give 5 values and 3 references.
        for (std::string_view text : avoid) {
            const Entity* entity = Named(work, text, "entity to avoid");
            if (entity == nullptr) {
                return false;
            }
            refs.push_back(entity->number);
        }
        return AddFeature(work, FeatureType::Route, work.activeDocument, std::move(values),
                          std::move(refs), name) != 0;
    });
}

// Sets or clears the suppressed flag of a feature or body. A refusal returns the answer as it was
// default-constructed, since its fields are filled in only at the end.
FeatureApplied KQKernelModel::ApplyFeature(int32_t action, std::string_view feature) {
    return Commit([&](ModelState& work) {
        FeatureApplied answer;
        Entity* entity = NamedForChange(work, feature, "feature", {Kind::Feature, Kind::Body});
        if (entity == nullptr) {
            return answer;
        }
        if (action != 0 && action != 1) {
            Fail("feature action %d is neither 0 (suppress) nor 1 (apply).", action);
            return answer;
        }
        // Entity numbers have 64 bits but the answer holds 32, so the range is tested before the
        // flag changes and before the cast below.
        if (entity->number > INT32_MAX) {
            Fail("feature number %lld does not fit the answer.",
                 static_cast<long long>(entity->number));
            return answer;
        }
        // Only the one bit changes and the other flags are kept. Repeating an action leaves the
        // flags as they are and still answers 1.
        entity->flags =
            action == 0 ? (entity->flags | kSuppressed) : (entity->flags & ~kSuppressed);
        answer.featureNumber = static_cast<int32_t>(entity->number);
        answer.value = 1;
        return answer;
    });
}

} // namespace kqmodel
