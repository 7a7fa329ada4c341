// The geometry kernel's step cache: the shape of each step of a body under its key, kept
// within a bound of bytes, the steps in use held, the least recently used dropped first,
// and the bytes a shape takes.
#include "KQGeometryBuild.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <list>
#include <unordered_set>

#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include "KQGeometryParts.h"
#include "KQKernelModelInternal.h"

namespace kqgeom::detail {

struct ShapeCache::Core {
    struct Entry {
        TopoDS_Shape shape;
        size_t bytes = 0; // its own: the text, or what a shape takes beyond its parts
        std::list<std::string>::iterator at;
        // The solid as BREP text, read only when it is first found (shape null till then).
        std::string text;
        // Its parts (vertices, edges, faces and what groups them), each once.
        std::vector<const TopoDS_TShape*> parts;
    };
    // A part that solids of the cache share, counted once: successive solids of a body
    // share most of theirs.
    struct Part {
        size_t solids = 0;
        size_t bytes = 0;
    };
    explicit Core(size_t max) : maxBytes(max) {}
    void Erase(std::unordered_map<std::string, Entry>::iterator entry) {
        bytes -= entry->second.bytes;
        for (const TopoDS_TShape* tshape : entry->second.parts) {
            const auto part = parts.find(tshape);
            if (--part->second.solids == 0) {
                bytes -= part->second.bytes;
                parts.erase(part);
            }
        }
        order.erase(entry->second.at);
        entries.erase(entry);
    }

    std::unordered_map<std::string, Entry> entries;
    std::list<std::string> order;                 // the most recently used first
    std::unordered_map<std::string, size_t> held; // keys that live holds name, and how often
    std::unordered_map<const TopoDS_TShape*, Part> parts;
    size_t bytes = 0;
    size_t maxBytes;
};

namespace {

// The keys of one state's solids; forgets them in the cache when the state goes.
struct KeyHold {
    std::weak_ptr<ShapeCache::Core> core;
    std::vector<std::string> keys;
    KeyHold(std::weak_ptr<ShapeCache::Core> of, std::vector<std::string> named)
        : core(std::move(of)), keys(std::move(named)) {
        if (const auto cache = core.lock()) {
            for (const std::string& key : keys) {
                ++cache->held[key];
            }
        }
    }
    KeyHold(const KeyHold&) = delete;
    KeyHold& operator=(const KeyHold&) = delete;
    ~KeyHold() {
        const auto cache = core.lock();
        if (!cache) {
            return;
        }
        for (const std::string& key : keys) {
            const auto held = cache->held.find(key);
            if (held == cache->held.end() || --held->second > 0) {
                continue;
            }
            cache->held.erase(held);
            if (const auto entry = cache->entries.find(key); entry != cache->entries.end()) {
                cache->Erase(entry);
            }
        }
    }
};

} // namespace

ShapeCache::ShapeCache(size_t maxBytes) : core_(std::make_shared<Core>(maxBytes)) {}

namespace {

// The slowest that reading a solid's BREP text and checking it has been per byte so far,
// in seconds: what the reading of a text is expected to take at most. Texts shorter than
// kRatedBytes, whose fixed costs weigh more than their bytes, leave it as it is.
std::atomic<double> slowestReadPerByte{1e-6};
constexpr size_t kRatedBytes = 64 * 1024;

// A solid kept as text, read and checked within the time bound: a text that might not be
// read well before the bound, by the slowest rate seen so far, is read where it is
// stopped at the bound (and answered in Open CASCADE's binary form, quicker to read back).
TopoDS_Shape ReadSolidText(const std::string& text, const Handle(Deadline) & deadline) {
    const auto read = [&] {
        const TopoDS_Shape shape = FromBrepText(text);
        CheckValid(shape, "model file's solid");
        return shape;
    };
    const double bytes = static_cast<double>(std::max<size_t>(1, text.size()));
    if (deadline.IsNull() || 4 * bytes * slowestReadPerByte.load() < deadline->Remaining()) {
        const auto start = std::chrono::steady_clock::now();
        TopoDS_Shape shape = read();
        const double rate =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / bytes;
        double slowest = slowestReadPerByte.load();
        while (text.size() >= kRatedBytes && rate > slowest &&
               !slowestReadPerByte.compare_exchange_weak(slowest, rate)) {
        }
        return shape;
    }
    return Stoppable("model file's solid", deadline, read);
}

} // namespace

const TopoDS_Shape* ShapeCache::Find(const std::string& key, const Handle(Deadline) & deadline) {
    const auto found = core_->entries.find(key);
    if (found == core_->entries.end()) {
        return nullptr;
    }
    Core::Entry& entry = found->second;
    if (entry.shape.IsNull()) {
        // A solid kept as text: read and checked now; one that is not a valid solid goes.
        std::string text = std::move(entry.text);
        core_->Erase(found);
        // Given up at the bound: the text stays for a call with time for it.
        const auto givenUp = [&] {
            if (!deadline.IsNull() && deadline->Remaining() <= 0) {
                PutText(key, std::move(text));
                deadline->GiveUp();
            }
        };
        try {
            if (!deadline.IsNull()) {
                deadline->Check();
            }
            const TopoDS_Shape shape = ReadSolidText(text, deadline);
            Put(key, shape);
            return &core_->entries.at(key).shape;
        } catch (const Refusal& refusal) {
            givenUp();
            kqmodel::detail::Fail("a model file's solid is no valid solid (%s); it is made again.",
                                  refusal.what());
        } catch (const Standard_Failure& failure) {
            givenUp();
            kqmodel::detail::Fail("a model file's solid does not read (%s); it is made again.",
                                  failure.GetMessageString());
        }
        return nullptr;
    }
    core_->order.splice(core_->order.begin(), core_->order, entry.at);
    return &entry.shape;
}

void ShapeCache::Put(const std::string& key, const TopoDS_Shape& shape) {
    Add(key, shape, {});
}

void ShapeCache::PutText(const std::string& key, std::string text) {
    Add(key, TopoDS_Shape(), std::move(text));
}

void ShapeCache::Add(const std::string& key, const TopoDS_Shape& shape, std::string text) {
    Core& core = *core_;
    if (const auto found = core.entries.find(key); found != core.entries.end()) {
        core.Erase(found);
    }
    core.order.push_front(key);
    const size_t bytes = shape.IsNull() ? text.size() : kShapeBytes;
    Core::Entry entry{shape, bytes, core.order.begin(), std::move(text), {}};
    core.bytes += bytes;
    if (!shape.IsNull()) {
        // The map tells parts apart by their place too; the memory is the part's, once.
        TopTools_IndexedMapOfShape parts;
        TopExp::MapShapes(shape, parts);
        std::vector<std::pair<const TopoDS_TShape*, int>> distinct;
        distinct.reserve(static_cast<size_t>(parts.Extent()));
        for (int i = 1; i <= parts.Extent(); ++i) {
            distinct.emplace_back(parts(i).TShape().get(), i);
        }
        std::sort(distinct.begin(), distinct.end());
        entry.parts.reserve(distinct.size());
        for (const auto& [tshape, index] : distinct) {
            if (!entry.parts.empty() && entry.parts.back() == tshape) {
                continue;
            }
            Core::Part& part = core.parts[tshape];
            if (part.solids++ == 0) {
                part.bytes = PartBytes(parts(index));
                core.bytes += part.bytes;
            }
            entry.parts.push_back(tshape);
        }
    }
    core.entries.emplace(key, std::move(entry));
    // The least recently used go while the solids take more than the bound (the one just
    // made stays, whatever its size).
    while (core.bytes > core.maxBytes && core.order.size() > 1) {
        core.Erase(core.entries.find(core.order.back()));
    }
}

std::shared_ptr<const void> ShapeCache::Hold(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return std::make_shared<const KeyHold>(core_, std::move(keys));
}

void ShapeCache::Sweep(const std::vector<std::string>* keep) {
    std::unordered_set<std::string> kept;
    if (keep != nullptr) {
        kept.insert(keep->begin(), keep->end());
    }
    for (auto entry = core_->entries.begin(); entry != core_->entries.end();) {
        const auto next = std::next(entry);
        if (core_->held.count(entry->first) == 0 ||
            (keep != nullptr && kept.count(entry->first) == 0)) {
            core_->Erase(entry);
        }
        entry = next;
    }
}

size_t ShapeCache::Bytes() const {
    return core_->bytes;
}
size_t ShapeCache::Count() const {
    return core_->entries.size();
}
size_t ShapeCache::MaxBytes() const {
    return core_->maxBytes;
}

size_t PartBytes(const TopoDS_Shape& part) {
    // A vertex, an edge (with its curves) or a face (with its surface); a triangulation,
    // once computed for a view, with its nodes and triangles; a shape that groups others.
    switch (part.ShapeType()) {
    case TopAbs_VERTEX:
        return 160;
    case TopAbs_EDGE:
        return 900;
    case TopAbs_FACE: {
        size_t bytes = 1200;
        TopLoc_Location location;
        const Handle(Poly_Triangulation) mesh =
            BRep_Tool::Triangulation(TopoDS::Face(part), location);
        if (!mesh.IsNull()) {
            bytes += 24u * static_cast<size_t>(mesh->NbNodes()) +
                     12u * static_cast<size_t>(mesh->NbTriangles());
        }
        return bytes;
    }
    default:
        return 200;
    }
}

size_t ShapeBytes(const TopoDS_Shape& shape) {
    // Each part counted once however often the shape uses it.
    TopTools_IndexedMapOfShape parts;
    TopExp::MapShapes(shape, parts);
    size_t bytes = kShapeBytes;
    for (int i = 1; i <= parts.Extent(); ++i) {
        bytes += PartBytes(parts(i));
    }
    return bytes;
}

} // namespace kqgeom::detail
