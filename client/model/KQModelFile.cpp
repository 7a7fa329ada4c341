// The kernel model's file. A model file is text, one entity a line, so that it can be read
// and compared by eye; numbers are written in the shortest form that reads back to the
// same value, texts in hexadecimal so that no byte of a name can break a line:
//
//   KQMODEL 1
//   next <next number> active <active document>
//   E <number> <kind> <owner> <subkind> <flags> <edges> <name> <n> <values...>
//     <n> <refs...> <n> <labels...>                      (one line)
//   END
//
// An empty text is written as "-".
#include "KQModelFile.h"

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

// Turns a ModelState into text and back, and decides which path a relative name may reach on disk.
// Saving runs from Format to WriteText, and opening from ReadText to ParseModel, with Resolve
// supplying the path in both directions. Format and ParseEntity must name the same fields in the
// same order, because tokens carry no labels beyond the leading "E". ParseModel checks each line
// by itself first and the links between entities once all lines are in. Failures are logged
// through Fail and come back as an empty optional or false. The open-sketch fields are not
// written, so a parsed state has no sketch open.
constexpr std::string_view kHeader = "KQMODEL 1";

// True when `inner` lies inside `outer`; both are real (canonical) paths.
bool Inside(const fs::path& inner, const fs::path& outer) {
    // The comparison is purely textual, so links must already be resolved in both paths. With
    // outer /m, /m/a/b gives "a/b" and passes, /x gives "../x" and fails, and /m itself gives "."
    // and fails. An empty result means no relative path exists, for instance between different
    // roots.
    const fs::path relative = inner.lexically_relative(outer);
    if (relative.empty() || relative.is_absolute()) {
        return false;
    }
    const auto first = relative.begin()->string();
    return first != ".." && first != ".";
}

void AppendText(std::string& out, std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    // The dash cannot be mistaken for hexadecimal, and without it an empty text would leave no
    // token, shifting all fields after it by one.
    if (text.empty()) {
        out += '-';
        return;
    }
    // The bytes are taken as unsigned because a negative char would index before the digit table.
    // The letter K, byte 0x4b, becomes "4b".
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
}

// std::to_chars ignores the locale, so a decimal comma can never get into the file. Forty
// characters hold any 64-bit integer and the shortest form of any double.
template <typename Number> void AppendNumber(std::string& out, Number value) {
    char text[40];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    out.append(text, error == std::errc() ? end : text);
}

// Reads the tokens of one line, each with a check; the first failure sticks.
class Tokens {
public:
    // Keeps only a view of the line, so the text behind it must outlive this object and the tokens
    // it hands out.
    explicit Tokens(std::string_view line) : line_(line) {}

    std::string_view Next() {
        while (at_ < line_.size() && line_[at_] == ' ') {
            ++at_;
        }
        const size_t start = at_;
        while (at_ < line_.size() && line_[at_] != ' ') {
            ++at_;
        }
        // A missing token is a failure, but an empty view is still returned, so callers can read
        // on and ask Ok() once at the end.
        if (start == at_) {
            ok_ = false;
        }
        return line_.substr(start, at_ - start);
    }

    template <typename Number> Number Read() {
        const std::string_view token = Next();
        Number value{};
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        // The whole token must be used up: "12x" parses as 12 but leaves the x, so it is refused.
        // A value out of range for Number is an error too, and value then stays 0.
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
        // Each byte takes two digits, so an odd length is damage, and the limit applies to the
        // decoded size. Checking it here avoids building an oversized text.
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
            // Reverses AppendText: "4b" gives 4 * 16 + 11 = 75, the letter K.
            text += static_cast<char>(high * 16 + low);
        }
        return text;
    }

    // A count of at most `limit`.
    size_t Count(size_t limit) {
        // Read as signed so that a negative count is seen as such and not as a parse error or a
        // huge size.
        const auto count = Read<int64_t>();
        if (count < 0 || static_cast<uint64_t>(count) > limit) {
            ok_ = false;
            // Zero keeps the caller's resize and loop harmless after a failure; the cleared ok_
            // still gets the line refused.
            return 0;
        }
        return static_cast<size_t>(count);
    }

    bool Ok() { return ok_; }
    // Trailing spaces are tolerated, but a leftover token makes this false, which catches lines
    // with more fields than their counts announce.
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
        // Only lower case is accepted, matching what AppendText writes, so a text has a single
        // spelling in the file.
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    }

    std::string_view line_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Reads the fields in the order Format writes them and delays most checks to the end, since a
// failed read yields a harmless zero or empty value. Links to other entities are left to
// Consistent, as those may stand on later lines.
std::optional<Entity> ParseEntity(std::string_view line) {
    Tokens tokens(line);
    Entity entity;
    if (tokens.Next() != "E") {
        return std::nullopt;
    }
    entity.number = tokens.Read<int64_t>();
    // Held as a plain integer until its range is checked below, so no Kind outside the enumeration
    // is ever stored.
    const auto kind = tokens.Read<int32_t>();
    entity.owner = tokens.Read<int64_t>();
    entity.subkind = tokens.Read<int32_t>();
    entity.flags = tokens.Read<uint32_t>();
    entity.edges = tokens.Read<int32_t>();
    entity.name = tokens.Text();
    // The count is checked against its limit before the resize, so a damaged number cannot ask for
    // a huge allocation.
    entity.values.resize(tokens.Count(Limits::kMaxValuesPerEntity));
    for (double& value : entity.values) {
        value = tokens.Read<double>();
        // std::from_chars accepts "inf" and "nan" as valid doubles, so Ok() would not catch them.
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
    // Entity numbers start at 1 because 0 means "none", which is also why an owner of 0 is allowed
    // here. Flag bits beyond kKnownFlags are refused, not dropped.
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
        // The degree must be 1 to 5, with at least one control point more than the degree: a cubic
        // needs 4 points, so 12 values. The lower bound is tested before the cast, where a
        // negative degree would turn into a huge size.
        return count % 3 == 0 && entity.subkind >= 1 && entity.subkind <= 5 &&
               count / 3 >= static_cast<size_t>(entity.subkind) + 1;
    case Kind::Constraint: {
        // Constraints of two entities read the first two of them.
        using Model = KQKernelModel;
        const int32_t kind = entity.subkind;
        // These kinds can stand on a single reference; the others in the accepted range need two.
        const bool single = kind == Model::kHorizontal || kind == Model::kVertical ||
                            kind == Model::kFix || kind == Model::kDistance ||
                            kind == Model::kRadius;
        return kind >= Model::kCoincident && kind <= Model::kAngle &&
               entity.refs.size() >= (single ? 1u : 2u);
    }
    // Documents, bodies and features land here; their values are not tied to a fixed count.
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
        // The next number must lie above every number present, so that it is still unused.
        if (number >= state.nextNumber) {
            return false;
        }
        // Comparing the two truths for inequality refuses both wrong cases at once: a document
        // with an owner and anything else without one.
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
        int64_t at = number;
        size_t steps = 0;
        while (state.entities.at(at).owner != 0) {
            at = state.entities.at(at).owner;
            // A chain without repeats cannot take more steps than there are entities, so passing
            // that count means a loop. With two entities that own each other, the third step
            // exceeds 2 and the model is refused.
            if (++steps > state.entities.size()) {
                return false;
            }
        }
    }
    // The active document comes straight from the file's second line, so it may name nothing or an
    // entity of another kind. Zero is refused as well, since no entity has that number.
    const auto active = state.entities.find(state.activeDocument);
    return active != state.entities.end() && active->second.kind == Kind::Document;
}

} // namespace

// Tests the name as text first, then asks the file system where it really leads. Reading and
// writing part ways at the end because a file to be written may not exist yet.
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
    // Backslashes become slashes before any other test, so "..\x" is split into parts and refused
    // on every platform, including those where a backslash is an ordinary character.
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
    // A name ending in a slash, such as "parts/", has no file name and is refused here.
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
    // The base must be canonical too, since Inside compares text: a link within the directory's
    // own path would otherwise make every target look foreign.
    const fs::path base = fs::canonical(fs::path(directory), error);
    if (error) {
        Fail("the client's directory \"%s\" does not exist.", directory.c_str());
        return std::nullopt;
    }
    const fs::path target = base / path;
    if (!forWriting) {
        // canonical fails for a missing file and follows all links, so a link inside the directory
        // that leads outside is caught by Inside. The resolved path is what the caller gets.
        const fs::path real = fs::canonical(target, error);
        if (error || !Inside(real, base) || !fs::is_regular_file(real, error)) {
            Fail("file \"%s\" is no regular file inside the client's directory.", relative.c_str());
            return std::nullopt;
        }
        return real;
    }
    // Only the folder is resolved, because canonical needs an existing path and the file may be
    // new. The base itself is allowed separately, as Inside is false for equal paths.
    const fs::path folder = fs::canonical(target.parent_path(), error);
    if (error || !(folder == base || Inside(folder, base))) {
        Fail("the folder of \"%s\" is not inside the client's directory.", relative.c_str());
        return std::nullopt;
    }
    const fs::path written = folder / target.filename();
    // symlink_status looks at the name itself and not at what a link points to. A name that does
    // not exist yet is neither link nor folder and passes.
    const auto status = fs::symlink_status(written, error);
    if (fs::is_symlink(status) || fs::is_directory(status)) {
        Fail("\"%s\" is a symbolic link or a folder; not written.", relative.c_str());
        return std::nullopt;
    }
    return written;
}

std::string Format(const ModelState& state, int64_t document) {
    std::string out(kHeader);
    out += "\nnext ";
    // The next number is that of the whole state even when one document is written. Entities keep
    // their numbers, so it still lies above all of them, as Consistent demands.
    AppendNumber(out, state.nextNumber);
    out += " active ";
    AppendNumber(out, document != 0 ? document : state.activeDocument);
    out += '\n';
    std::set<int64_t> kept;
    for (const auto& [number, entity] : state.entities) {
        // Owners have lower numbers than what they own, so one pass in number order finds
        // everything a document holds.
        if (document != 0) {
            // The chosen document gets in by its number, the rest through an owner already kept.
            // Other documents have owner 0, which is never in the set, so they and their contents
            // drop out.
            if (number != document && kept.count(entity.owner) == 0) {
                continue;
            }
            // An entity that refers to something left out is left out too, or Consistent would
            // refuse the file. If feature 6 of document 1 refers to body 9 of document 2, then 6
            // is skipped, and so is whatever 6 owns or whatever refers to it. A reference to a
            // higher number also counts as not kept.
            bool refsKept = true;
            for (int64_t ref : entity.refs) {
                refsKept = refsKept && (kept.count(ref) != 0);
            }
            if (!refsKept) {
                continue;
            }
            kept.insert(number);
        }
        out += "E ";
        AppendNumber(out, number);
        out += ' ';
        AppendNumber(out, static_cast<int32_t>(entity.kind));
        out += ' ';
        AppendNumber(out, entity.owner);
        out += ' ';
        AppendNumber(out, entity.subkind);
        out += ' ';
        AppendNumber(out, entity.flags);
        out += ' ';
        AppendNumber(out, entity.edges);
        out += ' ';
        AppendText(out, entity.name);
        out += ' ';
        AppendNumber(out, entity.values.size());
        for (double value : entity.values) {
            out += ' ';
            AppendNumber(out, value);
        }
        out += ' ';
        AppendNumber(out, entity.refs.size());
        for (int64_t ref : entity.refs) {
            out += ' ';
            AppendNumber(out, ref);
        }
        out += ' ';
        AppendNumber(out, entity.labels.size());
        for (const std::string& label : entity.labels) {
            out += ' ';
            AppendText(out, label);
        }
        out += '\n';
    }
    out += "END\n";
    return out;
}

std::optional<ModelState> ParseModel(std::string_view text) {
    ModelState state;
    size_t at = 0;
    auto nextLine = [&](std::string_view& line) {
        // Taking at = end + 1 after a last line without a line break puts it one past the size,
        // hence the >= here.
        if (at >= text.size()) {
            return false;
        }
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        line = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string_view line;
    bool ended = false;
    // The match is exact, so a file whose line ends were changed to CR LF is refused at this
    // point. An empty text fails here as well.
    if (!nextLine(line) || line != kHeader) {
        Fail("the file is no model file (its first line is not \"%s\").", kHeader.data());
        return std::nullopt;
    }
    // If the second line is missing altogether, nothing is reported here; ended then stays false
    // and the check after the loop refuses the file.
    if (nextLine(line)) {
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
    while (nextLine(line)) {
        if (line == "END") {
            // END must be the last line: anything after its line break, even an empty line, counts
            // as damage.
            ended = at >= text.size();
            break;
        }
        auto entity = ParseEntity(line);
        // emplace comes last, so an entity is moved into the map only once it has parsed and there
        // is room. It reports false for a number already present.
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
    return state;
}

bool WriteText(const fs::path& path, const std::string& text) {
    fs::path temporary = path;
    // Appends to the name without a separator: "gear.kqm" gives "gear.kqm.kqtmp". Staying in the
    // same folder keeps the rename within one file system.
    temporary += ".kqtmp";
    std::error_code error;
    // Opening a link for writing would truncate the file it points to, which may lie outside the
    // directory Resolve checked.
    if (fs::is_symlink(fs::symlink_status(temporary, error))) {
        return Fail("the temporary file beside the model file is a symbolic link.");
    }
    {
        // Binary mode keeps line breaks as single bytes, which the exact line comparisons in
        // ParseModel rely on.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a full disk may show only now; testing the stream earlier
        // could miss it and rename a partial file into place.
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
    // The size is checked before the buffer is allocated. On error file_size returns the largest
    // possible value, so the error is tested as well.
    if (error || size > Limits::kMaxFileBytes) {
        Fail("the model file is unreadable or larger than %d bytes.", N(Limits::kMaxFileBytes));
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Catches a file that could not be opened or that became shorter after its size was taken. An
    // empty file passes and is refused by ParseModel.
    if (!in || in.gcount() != static_cast<std::streamsize>(size)) {
        Fail("the model file could not be read.");
        return std::nullopt;
    }
    return text;
}

} // namespace kqmodel::file
