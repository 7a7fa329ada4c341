// The kernel model's file. A model file is text, one entity a line, so that it can be read
// and compared by eye; numbers are written in the shortest form that reads back to the
// same value, texts in hexadecimal so that no byte of a name can break a line:
//
//   KQMODEL 2
//   next <next number> active <active document>
//   E <number> <kind> <owner> <subkind> <flags> <edges> <name> <n> <values...>
//     <n> <refs...> <n> <labels...>                      (one line)
//   SECTION <name> <version> <lines>                     (any number of sections)
//   <lines of the section>
//   END
//
// An empty text is written as "-". A section tells how many lines follow it, so that a
// reader skips a section it does not know; one it knows in a later version than its own
// makes the file unreadable to it. The section "history" (version 1) holds the undo and
// redo states, each as the change from the state before it in the file:
//
//   undo <steps> redo <steps>
//   S <next> <active> <open sketch> <open sketch is new> <n> <numbers dropped...>
//     <changed> <at begin>                               (one line per state)
//   E ...  (<changed> lines: the entities that are new or differ, then <at begin> lines:
//           the open sketch's entities as they were when it was opened for editing)
//
// The undo states come newest first, the first one changed from the model; then the redo
// states, the next to redo first, the first one changed from the model again.
//
// The section "solids" (version 1) holds solids the geometry client made, so that opening
// the file does not make them again, one a line:
//
//   B <body> <steps> <text>      (the body's solid after that many of its steps, as text)
//
// A reader that finds it damaged, or of another version, skips it: the solids are made
// again from the entities.
//
// Version 1 files ("KQMODEL 1", no sections) are read as well.
#include "KQModelFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>

#include "KQKernelModelInternal.h"
#include "KQModelLimits.h"

namespace kqmodel::file {

namespace fs = std::filesystem;
using detail::Fail;
using detail::N;

namespace {

constexpr std::string_view kHeader = "KQMODEL 2";
constexpr std::string_view kFirstHeader = "KQMODEL 1";
constexpr std::string_view kHistorySection = "history";
constexpr int32_t kHistoryVersion = 1;
constexpr std::string_view kSolidsSection = "solids";
constexpr int32_t kSolidsVersion = 1;

// True when `inner` lies inside `outer`; both are real (canonical) paths.
bool Inside(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    if (relative.empty() || relative.is_absolute()) {
        return false;
    }
    const auto first = relative.begin()->string();
    return first != ".." && first != ".";
}

void AppendText(std::string& out, std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    if (text.empty()) {
        out += '-';
        return;
    }
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
}

template <typename Number> void AppendNumber(std::string& out, Number value) {
    char text[40];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    out.append(text, error == std::errc() ? end : text);
}

// Reads the tokens of one line, each with a check; the first failure sticks.
class Tokens {
public:
    explicit Tokens(std::string_view line) : line_(line) {}

    std::string_view Next() {
        while (at_ < line_.size() && line_[at_] == ' ') {
            ++at_;
        }
        const size_t start = at_;
        while (at_ < line_.size() && line_[at_] != ' ') {
            ++at_;
        }
        if (start == at_) {
            ok_ = false;
        }
        return line_.substr(start, at_ - start);
    }

    template <typename Number> Number Read() {
        const std::string_view token = Next();
        Number value{};
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error != std::errc() || end != token.data() + token.size()) {
            ok_ = false;
        }
        return value;
    }

    std::string Text(size_t maxBytes = Limits::kMaxTextBytes) {
        const std::string_view token = Next();
        std::string text;
        if (token == "-") {
            return text;
        }
        if (token.size() % 2 != 0 || token.size() / 2 > maxBytes) {
            ok_ = false;
            return text;
        }
        for (size_t i = 0; i < token.size(); i += 2) {
            const int high = Hex(token[i]);
            const int low = Hex(token[i + 1]);
            if (high < 0 || low < 0) {
                ok_ = false;
                return {};
            }
            text += static_cast<char>(high * 16 + low);
        }
        return text;
    }

    // A count of at most `limit`.
    size_t Count(size_t limit) {
        const auto count = Read<int64_t>();
        if (count < 0 || static_cast<uint64_t>(count) > limit) {
            ok_ = false;
            return 0;
        }
        return static_cast<size_t>(count);
    }

    bool Ok() { return ok_; }
    bool AtEnd() {
        while (at_ < line_.size() && line_[at_] == ' ') {
            ++at_;
        }
        return at_ == line_.size();
    }

private:
    static int Hex(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    }

    std::string_view line_;
    size_t at_ = 0;
    bool ok_ = true;
};

std::optional<Entity> ParseEntity(std::string_view line) {
    Tokens tokens(line);
    Entity entity;
    if (tokens.Next() != "E") {
        return std::nullopt;
    }
    entity.number = tokens.Read<int64_t>();
    const auto kind = tokens.Read<int32_t>();
    entity.owner = tokens.Read<int64_t>();
    entity.subkind = tokens.Read<int32_t>();
    entity.flags = tokens.Read<uint32_t>();
    entity.edges = tokens.Read<int32_t>();
    entity.name = tokens.Text();
    entity.values.resize(tokens.Count(Limits::kMaxValuesPerEntity));
    for (double& value : entity.values) {
        value = tokens.Read<double>();
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
    }
    entity.refs.resize(tokens.Count(Limits::kMaxListEntries));
    for (int64_t& ref : entity.refs) {
        ref = tokens.Read<int64_t>();
    }
    entity.labels.resize(tokens.Count(Limits::kMaxListEntries));
    // An imported body keeps its shape, in Open CASCADE's BREP text, as its label; the
    // file's own size bounds it.
    const bool imported = kind == static_cast<int32_t>(Kind::Body) &&
                          entity.subkind == static_cast<int32_t>(BodyShape::Imported);
    for (std::string& label : entity.labels) {
        label = tokens.Text(imported ? Limits::kMaxFileBytes : Limits::kMaxTextBytes);
    }
    if (!tokens.Ok() || !tokens.AtEnd() || entity.number <= 0 || kind < kFirstKind ||
        kind > kLastKind || entity.owner < 0 || (entity.flags & ~kKnownFlags) != 0 ||
        entity.edges < 0) {
        return std::nullopt;
    }
    entity.kind = static_cast<Kind>(kind);
    return entity;
}

// Whether an entity carries the values its kind is read with (see KQModelEntity.h), so
// that nothing the model does with an opened entity reads past them.
bool ValuesFit(const Entity& entity) {
    const size_t count = entity.values.size();
    switch (entity.kind) {
    case Kind::Point:
    case Kind::RefPoint:
    case Kind::Connector:
        return count == 3;
    case Kind::Line:
    case Kind::RefPlane:
    case Kind::RefAxis:
        return count == 6;
    case Kind::Circle:
        return count == 10;
    case Kind::Ellipse:
        return count == 11;
    case Kind::Arc:
    case Kind::Rectangle:
    case Kind::Helix:
    case Kind::Sketch:
        return count == 12;
    case Kind::Component:
        return count == 16;
    case Kind::BSpline:
        return count % 3 == 0 && entity.subkind >= 1 && entity.subkind <= 5 &&
               count / 3 >= static_cast<size_t>(entity.subkind) + 1;
    case Kind::Constraint: {
        // Constraints of two entities read the first two of them.
        using Model = KQKernelModel;
        const int32_t kind = entity.subkind;
        const bool single = kind == Model::kHorizontal || kind == Model::kVertical ||
                            kind == Model::kFix || kind == Model::kDistance ||
                            kind == Model::kRadius;
        return kind >= Model::kCoincident && kind <= Model::kAngle &&
               entity.refs.size() >= (single ? 1u : 2u);
    }
    default:
        return true;
    }
}

// Owners and references point at entities of the file, every owner chain ends at a
// document, only documents stand without an owner, and every entity carries the values of
// its kind.
bool Consistent(const ModelState& state) {
    for (const auto& [number, entity] : state.entities) {
        if (!ValuesFit(entity)) {
            return false;
        }
        if (number >= state.nextNumber) {
            return false;
        }
        if ((entity.kind == Kind::Document) != (entity.owner == 0)) {
            return false;
        }
        if (entity.owner != 0 && state.entities.count(entity.owner) == 0) {
            return false;
        }
        for (int64_t ref : entity.refs) {
            if (state.entities.count(ref) == 0) {
                return false;
            }
        }
    }
    // Each owner chain, through owners that all exist now: it ends at a document unless it
    // runs in a circle. A chain stops at an entity already known to end at a document, so
    // each entity is walked once.
    std::set<int64_t> rooted;
    std::vector<int64_t> path;
    for (const auto& [number, entity] : state.entities) {
        path.clear();
        for (int64_t at = number; rooted.count(at) == 0;) {
            path.push_back(at);
            const auto found = state.entities.find(at);
            if (found == state.entities.end() || path.size() > state.entities.size()) {
                return false;
            }
            if (found->second.owner == 0) {
                break;
            }
            at = found->second.owner;
        }
        rooted.insert(path.begin(), path.end());
    }
    const auto active = state.entities.find(state.activeDocument);
    return active != state.entities.end() && active->second.kind == Kind::Document;
}

// Each number after a blank.
template <typename... Numbers> void AppendFields(std::string& out, Numbers... values) {
    ((out += ' ', AppendNumber(out, values)), ...);
}

void AppendEntity(std::string& out, const Entity& entity) {
    out += 'E';
    AppendFields(out, entity.number, static_cast<int32_t>(entity.kind), entity.owner,
                 entity.subkind, entity.flags, entity.edges);
    out += ' ';
    AppendText(out, entity.name);
    AppendFields(out, entity.values.size());
    for (double value : entity.values) {
        AppendFields(out, value);
    }
    AppendFields(out, entity.refs.size());
    for (int64_t ref : entity.refs) {
        AppendFields(out, ref);
    }
    AppendFields(out, entity.labels.size());
    for (const std::string& label : entity.labels) {
        out += ' ';
        AppendText(out, label);
    }
    out += '\n';
}

// The lines of the history state `to`, as the change from the state `from` before it.
void AppendStep(std::string& out, const ModelState& from, const ModelState& to) {
    std::vector<int64_t> dropped;
    std::vector<const Entity*> changed;
    auto was = from.entities.begin();
    auto is = to.entities.begin();
    while (was != from.entities.end() || is != to.entities.end()) {
        if (is == to.entities.end() || (was != from.entities.end() && was->first < is->first)) {
            dropped.push_back(was->first);
            ++was;
        } else if (was == from.entities.end() || is->first < was->first) {
            changed.push_back(&is->second);
            ++is;
        } else {
            if (!(was->second == is->second)) {
                changed.push_back(&is->second);
            }
            ++was;
            ++is;
        }
    }
    out += 'S';
    AppendFields(out, to.nextNumber, to.activeDocument, to.openSketch, to.openSketchIsNew ? 1 : 0,
                 dropped.size());
    for (int64_t number : dropped) {
        AppendFields(out, number);
    }
    AppendFields(out, changed.size(), to.sketchAtBegin.size());
    out += '\n';
    for (const Entity* entity : changed) {
        AppendEntity(out, *entity);
    }
    for (const Entity& entity : to.sketchAtBegin) {
        AppendEntity(out, entity);
    }
}

// The lines of a text, one after the other.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    bool Next(std::string_view& line) {
        if (at_ >= text_.size()) {
            return false;
        }
        size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        line = text_.substr(at_, end - at_);
        at_ = end + 1;
        return true;
    }

    // The text of the next `count` lines; nothing when fewer are left.
    std::optional<std::string_view> Take(size_t count) {
        // A last line without its line end leaves `at_` one past the text.
        const size_t start = std::min(at_, text_.size());
        std::string_view line;
        for (size_t i = 0; i < count; ++i) {
            if (!Next(line)) {
                return std::nullopt;
            }
        }
        return text_.substr(start, std::min(at_, text_.size()) - start);
    }

    bool AtEnd() const { return at_ >= text_.size(); }

private:
    std::string_view text_;
    size_t at_ = 0;
};

// The open sketch of a state and its entities as they were when it was opened for editing
// (what an abort puts back) fit together.
bool OpenSketchFits(const ModelState& state) {
    if (state.openSketch == 0) {
        return !state.openSketchIsNew && state.sketchAtBegin.empty();
    }
    const auto sketch = state.entities.find(state.openSketch);
    if (sketch == state.entities.end() || sketch->second.kind != Kind::Sketch) {
        return false;
    }
    if (state.openSketchIsNew) {
        return state.sketchAtBegin.empty();
    }
    const auto& atBegin = state.sketchAtBegin;
    if (atBegin.empty() || atBegin.front().number != state.openSketch ||
        atBegin.front().kind != Kind::Sketch) {
        return false;
    }
    for (size_t i = 0; i < atBegin.size(); ++i) {
        const Entity& entity = atBegin[i];
        if ((i > 0 && entity.owner != state.openSketch) || entity.number >= state.nextNumber ||
            !ValuesFit(entity)) {
            return false;
        }
    }
    return true;
}

// One history state: the lines of its change from `from`, checked like a whole model.
std::optional<ModelState> ParseStep(Lines& lines, const ModelState& from) {
    std::string_view line;
    if (!lines.Next(line)) {
        return std::nullopt;
    }
    Tokens tokens(line);
    if (tokens.Next() != "S") {
        return std::nullopt;
    }
    ModelState to;
    to.nextNumber = tokens.Read<int64_t>();
    to.activeDocument = tokens.Read<int64_t>();
    to.openSketch = tokens.Read<int64_t>();
    const auto isNew = tokens.Read<int32_t>();
    to.openSketchIsNew = isNew == 1;
    to.entities = from.entities;
    const size_t dropped = tokens.Count(from.entities.size());
    for (size_t i = 0; i < dropped; ++i) {
        if (to.entities.erase(tokens.Read<int64_t>()) == 0) {
            return std::nullopt;
        }
    }
    const size_t changed = tokens.Count(Limits::kMaxEntities);
    const size_t atBegin = tokens.Count(Limits::kMaxEntities);
    if (!tokens.Ok() || !tokens.AtEnd() || (isNew != 0 && isNew != 1) || to.nextNumber < 1) {
        return std::nullopt;
    }
    for (size_t i = 0; i < changed + atBegin; ++i) {
        auto entity = lines.Next(line) ? ParseEntity(line) : std::nullopt;
        if (!entity) {
            return std::nullopt;
        }
        if (i < changed) {
            const int64_t number = entity->number;
            to.entities.insert_or_assign(number, std::move(*entity));
        } else {
            to.sketchAtBegin.push_back(std::move(*entity));
        }
    }
    if (to.entities.size() > Limits::kMaxEntities || !Consistent(to) || !OpenSketchFits(to)) {
        return std::nullopt;
    }
    return to;
}

// The undo and redo states of the history section's text, each checked like a model and
// all of them within the bounds of the model's history.
bool ParseHistory(std::string_view text, SavedModel& saved) {
    Lines lines(text);
    std::string_view line;
    if (!lines.Next(line)) {
        return false;
    }
    Tokens tokens(line);
    const bool undoLabel = tokens.Next() == "undo";
    const size_t undo = tokens.Count(Limits::kMaxHistorySteps);
    const bool redoLabel = tokens.Next() == "redo";
    const size_t redo = tokens.Count(Limits::kMaxHistorySteps);
    if (!undoLabel || !redoLabel || !tokens.Ok() || !tokens.AtEnd() ||
        undo + redo > Limits::kMaxHistorySteps) {
        return false;
    }
    size_t bytes = 0;
    auto chain = [&](size_t steps, std::vector<ModelState>& states) {
        states.reserve(steps); // `from` points into it
        const ModelState* from = &saved.state;
        for (size_t i = 0; i < steps; ++i) {
            auto state = ParseStep(lines, *from);
            if (!state) {
                return false;
            }
            const size_t stateBytes = detail::ModelBytes(*state);
            bytes += stateBytes;
            if (stateBytes > Limits::kMaxModelBytes ||
                bytes > Limits::kMaxHistoryBytes + Limits::kMaxModelBytes) {
                return Fail("the model file's history takes more memory than a history may.");
            }
            states.push_back(std::move(*state));
            from = &states.back();
        }
        std::reverse(states.begin(), states.end());
        return true;
    };
    return chain(undo, saved.undo) && chain(redo, saved.redo) && lines.AtEnd();
}

} // namespace

std::optional<fs::path> Resolve(const std::string& directory, std::string_view name,
                                bool forWriting) {
    if (directory.empty()) {
        Fail("no directory is given to the client; file operations are refused.");
        return std::nullopt;
    }
    if (name.empty() || name.size() > Limits::kMaxPathBytes) {
        Fail("a file name of %d bytes is refused.", N(name.size()));
        return std::nullopt;
    }
    std::string relative(name);
    for (char& c : relative) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (relative.find(':') != std::string::npos || relative.find('\0') != std::string::npos ||
        relative.front() == '/') {
        Fail("file name \"%s\" is absolute or names a drive; only names relative to the "
             "client's directory are accepted.",
             relative.c_str());
        return std::nullopt;
    }
    const fs::path path(relative);
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory() ||
        !path.has_filename()) {
        Fail("file name \"%s\" is not a relative file name.", relative.c_str());
        return std::nullopt;
    }
    for (const auto& part : path) {
        if (part == "..") {
            Fail("file name \"%s\" climbs out with \"..\"; refused.", relative.c_str());
            return std::nullopt;
        }
    }
    std::error_code error;
    const fs::path base = fs::canonical(fs::path(directory), error);
    if (error) {
        Fail("the client's directory \"%s\" does not exist.", directory.c_str());
        return std::nullopt;
    }
    const fs::path target = base / path;
    if (!forWriting) {
        const fs::path real = fs::canonical(target, error);
        if (error || !Inside(real, base) || !fs::is_regular_file(real, error)) {
            Fail("file \"%s\" is no regular file inside the client's directory.", relative.c_str());
            return std::nullopt;
        }
        return real;
    }
    const fs::path folder = fs::canonical(target.parent_path(), error);
    if (error || !(folder == base || Inside(folder, base))) {
        Fail("the folder of \"%s\" is not inside the client's directory.", relative.c_str());
        return std::nullopt;
    }
    const fs::path written = folder / target.filename();
    const auto status = fs::symlink_status(written, error);
    if (fs::is_symlink(status) || fs::is_directory(status)) {
        Fail("\"%s\" is a symbolic link or a folder; not written.", relative.c_str());
        return std::nullopt;
    }
    return written;
}

std::string Format(const ModelState& state, int64_t document, const StateList& undo,
                   const StateList& redo) {
    std::string out(kHeader);
    out += "\nnext ";
    AppendNumber(out, state.nextNumber);
    out += " active ";
    AppendNumber(out, document != 0 ? document : state.activeDocument);
    out += '\n';
    std::set<int64_t> kept;
    for (const auto& [number, entity] : state.entities) {
        // Owners have lower numbers than what they own, so one pass in number order finds
        // everything a document holds.
        if (document != 0) {
            if (number != document && kept.count(entity.owner) == 0) {
                continue;
            }
            bool refsKept = true;
            for (int64_t ref : entity.refs) {
                refsKept = refsKept && (kept.count(ref) != 0);
            }
            if (!refsKept) {
                continue;
            }
            kept.insert(number);
        }
        AppendEntity(out, entity);
    }
    if (document == 0 && (!undo.empty() || !redo.empty())) {
        std::string history = "undo ";
        AppendNumber(history, undo.size());
        history += " redo ";
        AppendNumber(history, redo.size());
        history += '\n';
        for (const StateList* states : {&undo, &redo}) {
            const ModelState* from = &state;
            for (auto it = states->rbegin(); it != states->rend(); ++it) {
                AppendStep(history, *from, **it);
                from = *it;
            }
        }
        out += "SECTION ";
        out += kHistorySection;
        out += ' ';
        AppendNumber(out, kHistoryVersion);
        out += ' ';
        AppendNumber(out, static_cast<size_t>(std::count(history.begin(), history.end(), '\n')));
        out += '\n';
        out += history;
    }
    out += "END\n";
    return out;
}

void AppendSolids(std::string& text, const std::vector<SavedSolid>& solids) {
    constexpr std::string_view kEnd = "END\n";
    if (solids.empty() || text.size() < kEnd.size() ||
        text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
        return;
    }
    text.resize(text.size() - kEnd.size());
    text += "SECTION ";
    text += kSolidsSection;
    text += ' ';
    AppendNumber(text, kSolidsVersion);
    text += ' ';
    AppendNumber(text, solids.size());
    text += '\n';
    for (const SavedSolid& solid : solids) {
        text += "B ";
        AppendNumber(text, solid.body);
        text += ' ';
        AppendNumber(text, solid.steps);
        text += ' ';
        AppendText(text, solid.text);
        text += '\n';
    }
    text += kEnd;
}

// The solids of a solids section; nothing when a line is damaged.
std::optional<std::vector<SavedSolid>> ParseSolids(std::string_view text) {
    std::vector<SavedSolid> solids;
    Lines lines(text);
    std::string_view line;
    while (lines.Next(line)) {
        Tokens tokens(line);
        SavedSolid solid;
        const bool label = tokens.Next() == "B";
        solid.body = tokens.Read<int64_t>();
        solid.steps = tokens.Read<int32_t>();
        solid.text = tokens.Text(Limits::kMaxFileBytes);
        if (!label || !tokens.Ok() || !tokens.AtEnd()) {
            return std::nullopt;
        }
        solids.push_back(std::move(solid));
    }
    return solids;
}

std::optional<SavedModel> ParseModel(std::string_view text) {
    SavedModel saved;
    ModelState& state = saved.state;
    Lines lines(text);
    std::string_view line;
    if (!lines.Next(line) || (line != kHeader && line != kFirstHeader)) {
        Fail("the file is no model file (its first line is neither \"%s\" nor \"%s\").",
             kHeader.data(), kFirstHeader.data());
        return std::nullopt;
    }
    const bool sectioned = line == kHeader;
    if (lines.Next(line)) {
        Tokens tokens(line);
        const bool labels = tokens.Next() == "next";
        state.nextNumber = tokens.Read<int64_t>();
        const bool active = tokens.Next() == "active";
        state.activeDocument = tokens.Read<int64_t>();
        if (!labels || !active || !tokens.Ok() || !tokens.AtEnd() || state.nextNumber < 1) {
            Fail("the model file's second line is damaged.");
            return std::nullopt;
        }
    }
    bool ended = false;
    bool inSections = false;
    std::optional<std::string_view> history;
    while (lines.Next(line)) {
        if (line == "END") {
            ended = lines.AtEnd();
            break;
        }
        if (sectioned && line.substr(0, 8) == "SECTION ") {
            Tokens tokens(line);
            tokens.Next();
            const std::string name(tokens.Next());
            const auto version = tokens.Read<int32_t>();
            const size_t count = tokens.Count(text.size());
            const auto body = tokens.Ok() && tokens.AtEnd() ? lines.Take(count) : std::nullopt;
            if (!body) {
                Fail("the model file's section \"%.32s\" is damaged or cut short.", name.c_str());
                return std::nullopt;
            }
            if (name == kSolidsSection) {
                auto solids = version == kSolidsVersion ? ParseSolids(*body) : std::nullopt;
                if (solids) {
                    saved.solids = std::move(*solids);
                } else {
                    Fail("the model file's solids are damaged or of version %d; they are made "
                         "again.",
                         version);
                }
            } else if (name != kHistorySection) {
                Fail("the model file's section \"%.32s\" is not known here; it is skipped.",
                     name.c_str());
            } else if (version != kHistoryVersion || history) {
                Fail("the model file holds a history of version %d or two of them; this client "
                     "reads one of version %d.",
                     version, kHistoryVersion);
                return std::nullopt;
            } else {
                history = body;
            }
            inSections = true;
            continue;
        }
        auto entity = inSections ? std::nullopt : ParseEntity(line);
        if (!entity || state.entities.size() >= Limits::kMaxEntities ||
            !state.entities.emplace(entity->number, std::move(*entity)).second) {
            Fail("line %d of the model file is damaged, repeats a number or passes the "
                 "limit of %d entities.",
                 N(state.entities.size() + 3), N(Limits::kMaxEntities));
            return std::nullopt;
        }
    }
    if (!ended || !Consistent(state)) {
        Fail("the model file is cut short or does not hold a consistent model.");
        return std::nullopt;
    }
    if (history && !ParseHistory(*history, saved)) {
        Fail("the model file's undo and redo history is damaged or beyond the model's limits.");
        return std::nullopt;
    }
    return saved;
}

bool WriteText(const fs::path& path, const std::string& text) {
    fs::path temporary = path;
    temporary += ".kqtmp";
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(temporary, error))) {
        return Fail("the temporary file beside the model file is a symbolic link.");
    }
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            return Fail("the model file could not be written.");
        }
    }
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return Fail("the model file could not be put in place.");
    }
    return true;
}

std::optional<std::string> ReadText(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > Limits::kMaxFileBytes) {
        Fail("the model file is unreadable or larger than %d bytes.", N(Limits::kMaxFileBytes));
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!in || in.gcount() != static_cast<std::streamsize>(size)) {
        Fail("the model file could not be read.");
        return std::nullopt;
    }
    return text;
}

} // namespace kqmodel::file
