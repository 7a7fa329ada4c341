#include "KQWebKernelServer/KQDataReader.h"

#include "KQWebKernelServer/KQData.h"

namespace {

// Zero bytes after every handed-out block: two end a narrow or an even-length wide text,
// the other two end a wide text of odd byte length as well, so a caller that reads a
// block as a zero-terminated text never runs past the block.
constexpr size_t kTerminatorBytes = 4;

} // namespace

KQDataReader::KQDataReader(const KQData* data, bool owns) : data_(data), owns_(owns) {}

KQDataReader::~KQDataReader() {
    arrays_.clear();
    blocks_.clear();
    if (owns_ && data_ != nullptr) {
        delete data_;
    }
}

uint64_t KQDataReader::Remaining() const {
    const uint64_t size = data_ != nullptr ? data_->Size() : 0;
    return position_ < size ? size - position_ : 0;
}

const uint8_t* KQDataReader::Current() const {
    return data_->Data() + position_;
}

bool KQDataReader::SetReadIndex(uint64_t position) {
    const uint64_t size = data_ != nullptr ? data_->Size() : 0;
    if (position > size) {
        return false;
    }
    position_ = position;
    return true;
}

bool KQDataReader::ReadBuffer(const uint8_t*& bytes, int32_t& length) {
    bytes = nullptr;
    length = 0;
    if (!Read(length)) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    if (length < 0 || static_cast<uint64_t>(length) > Remaining()) {
        return false;
    }
    const auto size = static_cast<size_t>(length);
    std::unique_ptr<uint8_t[]> block(new uint8_t[size + kTerminatorBytes]());
    std::memcpy(block.get(), Current(), size);
    position_ += size;
    bytes = block.get();
    blocks_.push_back(std::move(block));
    return true;
}

bool KQDataReader::ReadString(const char*& text) {
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    const bool ok = ReadBuffer(bytes, length);
    text = reinterpret_cast<const char*>(bytes);
    return ok;
}

bool KQDataReader::ReadString(const KQWChar*& text) {
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    const bool ok = ReadBuffer(bytes, length);
    // Blocks come from operator new[], whose alignment suits 16-bit units.
    text = reinterpret_cast<const KQWChar*>(bytes);
    return ok;
}

bool KQDataReader::ReadStrings(int32_t& count, const char**& texts) {
    texts = nullptr;
    if (!Read(count)) {
        return false;
    }
    if (count <= 0) {
        return true;
    }
    // Each entry takes at least its 4-byte length, so a larger count cannot be a list the
    // writer made; refusing it here keeps a tiny message from asking for a huge array.
    if (static_cast<uint64_t>(count) > Remaining() / sizeof(int32_t)) {
        return false;
    }
    std::unique_ptr<const char*[]> array(new const char*[static_cast<size_t>(count)]());
    texts = array.get();
    arrays_.push_back(std::move(array));
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadString(texts[i])) {
            // The position after a bad entry points into its bytes, so nothing after it
            // can be read as an entry.
            return false;
        }
    }
    return true;
}
