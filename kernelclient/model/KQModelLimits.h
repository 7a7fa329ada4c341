// Every bound the kernel model puts on what one request or one model may hold. Requests
// come from another process and are not trusted: each count they carry is checked against
// the values that came with it and against these caps before anything is allocated, so a
// request can never make the model grow out of proportion to a sane model.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kqmodel {

struct Limits {
    // Entities of one model, documents included. Every operation that makes entities
    // refuses to go past it; a model file that holds more is refused.
    static constexpr size_t kMaxEntities = 20000;
    // Control points of one B-spline, and entries of one text list of a request.
    static constexpr size_t kMaxPointsPerRequest = 4096;
    static constexpr size_t kMaxListEntries = 1024;
    // Names, units and every other text a request gives the model.
    static constexpr size_t kMaxTextBytes = 256;
    // A relative file name, in bytes.
    static constexpr size_t kMaxPathBytes = 1024;
    // Instances of one pattern, references of one entity and labels of one entity.
    static constexpr int32_t kMaxPatternInstances = 1000;
    static constexpr size_t kMaxValuesPerEntity = 3 * kMaxPointsPerRequest + 64;
    // The memory one model's entities may take, as counted by ModelBytes (a change that
    // would take more is refused), and the undo history: at most this many steps, taking
    // at most this much memory together (the oldest steps are dropped first).
    static constexpr size_t kMaxModelBytes = 32u * 1024u * 1024u;
    static constexpr size_t kMaxHistorySteps = 64;
    static constexpr size_t kMaxHistoryBytes = 128u * 1024u * 1024u;
    // A model file that is larger is not read.
    static constexpr uintmax_t kMaxFileBytes = 32u * 1024u * 1024u;
    // Time steps of one simulation run and 8-byte elements of its data.
    static constexpr int64_t kMaxSimulationSteps = 10000;
    static constexpr size_t kMaxSimulationElements = 1u << 20;
};

} // namespace kqmodel
