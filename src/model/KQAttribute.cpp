/*
 * Stores a named, typed array of values whose element type and count are fixed when it is built.
 * Numbers and bools lie in one byte block and strings in a vector of their own, so at most one of
 * the two stores is filled. The typed accessors pass straight to four templates, GetOne, GetAll,
 * SetOne and SetAll, which first ask Holds whether the element type matches exactly. A refused
 * call returns false and changes neither the attribute nor the caller's value.
 */
#include "KQWebKernelServer/classes/KQAttribute.h"

#include <cstring>
#include <type_traits>

namespace {

// The code that belongs to each element type.
template <typename T> constexpr KQAttributeType CodeOf();
template <> constexpr KQAttributeType CodeOf<bool>() {
    return KQAttributeType::Bool;
}
template <> constexpr KQAttributeType CodeOf<char>() {
    return KQAttributeType::Int8;
}
template <> constexpr KQAttributeType CodeOf<int16_t>() {
    return KQAttributeType::Int16;
}
template <> constexpr KQAttributeType CodeOf<int32_t>() {
    return KQAttributeType::Int32;
}
template <> constexpr KQAttributeType CodeOf<int64_t>() {
    return KQAttributeType::Int64;
}
template <> constexpr KQAttributeType CodeOf<float>() {
    return KQAttributeType::Float;
}
template <> constexpr KQAttributeType CodeOf<double>() {
    return KQAttributeType::Double;
}
template <> constexpr KQAttributeType CodeOf<std::string>() {
    return KQAttributeType::String;
}

// The size of one element, or 0 for a code without element storage.
int64_t ElementSize(KQAttributeType type) {
    switch (type) {
    case KQAttributeType::Bool:
        return sizeof(bool);
    case KQAttributeType::Int8:
        return sizeof(char);
    case KQAttributeType::Int16:
        return sizeof(int16_t);
    case KQAttributeType::Int32:
        return sizeof(int32_t);
    case KQAttributeType::Int64:
        return sizeof(int64_t);
    case KQAttributeType::Float:
        return sizeof(float);
    case KQAttributeType::Double:
        return sizeof(double);
    case KQAttributeType::String:
        // Counts only the string objects; the characters they hold do not enter into the size
        // limit.
        return sizeof(std::string);
    default:
        // The 0 makes StorageFits refuse the type and also keeps it from dividing by zero.
        return 0;
    }
}

// Whether an attribute of this type and count gets element storage. The limit keeps a
// count taken from outside data from asking for an array the process cannot hold.
bool StorageFits(KQAttributeType type, int count) {
    const int64_t size = ElementSize(type);
    // The limit is divided rather than the count multiplied, so no product can overflow. The size
    // test must come first, as it guards the division.
    return size > 0 && count > 0 && count <= KQAttribute::kMaxValueBytes / size;
}

} // namespace

// Type and count are kept even when no storage is made. Such an attribute still reports them, but
// HasValues is false and every typed get or set fails.
KQAttribute::KQAttribute(const std::string& name, KQAttributeType type, int count)
    : type_(type), count_(count) {
    SetName(name);
    if (!StorageFits(type, count)) {
        return;
    }
    if (type == KQAttributeType::String) {
        // The new elements start as empty strings, and in the other branch as zero bytes, so an
        // element reads as a defined value before it is first set.
        texts_.resize(static_cast<size_t>(count));
    } else {
        bytes_.resize(static_cast<size_t>(count * ElementSize(type)));
    }
}

// Makes a deep copy, as both stores hold their elements by value. A null source gives an attribute
// of type None with count 0 and no storage.
KQAttribute::KQAttribute(const KQAttribute* other) : type_(KQAttributeType::None), count_(0) {
    if (other == nullptr) {
        return;
    }
    SetName(other->Name());
    type_ = other->type_;
    count_ = other->count_;
    bytes_ = other->bytes_;
    texts_ = other->texts_;
}

KQAttribute::KQAttribute(const KQAttribute& other) : KQAttribute(&other) {}

KQAttribute::~KQAttribute() = default;

KQAttributeType KQAttribute::ValueType() {
    return type_;
}

// Gives the count asked for at construction, which may be above zero although HasValues is false.
int KQAttribute::ValueNumber() const {
    return count_;
}

bool KQAttribute::HasValues() const {
    return !bytes_.empty() || !texts_.empty();
}

// No conversion takes place: an Int16 attribute answers GetI16 but refuses GetI32, even though the
// value would fit.
template <typename T> bool KQAttribute::Holds() const {
    return type_ == CodeOf<T>() && HasValues();
}

// Numeric and bool elements are copied as their bytes; the block is only byte-aligned.
template <typename T> bool KQAttribute::GetOne(int index, T& value) const {
    if (!Holds<T>() || index < 0 || index >= count_) {
        return false;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        value = texts_[static_cast<size_t>(index)];
    } else {
        // The offset is the index times the element size: index 2 of an Int32 attribute starts at
        // byte 8.
        std::memcpy(&value, bytes_.data() + static_cast<size_t>(index) * sizeof(T), sizeof(T));
    }
    return true;
}

// The caller's array must have room for ValueNumber() elements, since its length is not passed and
// cannot be checked.
template <typename T> bool KQAttribute::GetAll(T* values) const {
    if (!Holds<T>() || values == nullptr) {
        return false;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        for (size_t i = 0; i < texts_.size(); ++i) {
            values[i] = texts_[i];
        }
    } else {
        std::memcpy(values, bytes_.data(), bytes_.size());
    }
    return true;
}

template <typename T> bool KQAttribute::SetOne(int index, const T& value) {
    if (!Holds<T>() || index < 0 || index >= count_) {
        return false;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        texts_[static_cast<size_t>(index)] = value;
    } else {
        std::memcpy(bytes_.data() + static_cast<size_t>(index) * sizeof(T), &value, sizeof(T));
    }
    return true;
}

// Replaces all elements at once, reading ValueNumber() of them from the caller's array.
template <typename T> bool KQAttribute::SetAll(const T* values) {
    if (!Holds<T>() || values == nullptr) {
        return false;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        // Built aside first, so that a failure part-way leaves the old texts in place.
        std::vector<std::string> fresh(values, values + texts_.size());
        texts_.swap(fresh);
    } else {
        std::memcpy(bytes_.data(), values, bytes_.size());
    }
    return true;
}

// T is deduced from the type of the value argument, so the parameter types of these accessors
// decide which type code Holds compares with.
bool KQAttribute::GetB(int index, bool& value) const {
    return GetOne(index, value);
}
bool KQAttribute::GetI8(int index, char& value) const {
    return GetOne(index, value);
}
bool KQAttribute::GetI16(int index, int16_t& value) const {
    return GetOne(index, value);
}
bool KQAttribute::GetI32(int index, int32_t& value) const {
    return GetOne(index, value);
}
bool KQAttribute::GetI64(int index, int64_t& value) const {
    return GetOne(index, value);
}
bool KQAttribute::GetF(int index, float& value) const {
    return GetOne(index, value);
}
bool KQAttribute::GetD(int index, double& value) const {
    return GetOne(index, value);
}
bool KQAttribute::GetS(int index, std::string& value) const {
    return GetOne(index, value);
}

bool KQAttribute::GetB(bool* const values) const {
    return GetAll(values);
}
bool KQAttribute::GetI8(char* const values) const {
    return GetAll(values);
}
bool KQAttribute::GetI16(int16_t* const values) const {
    return GetAll(values);
}
bool KQAttribute::GetI32(int32_t* const values) const {
    return GetAll(values);
}
bool KQAttribute::GetI64(int64_t* const values) const {
    return GetAll(values);
}
bool KQAttribute::GetF(float* const values) const {
    return GetAll(values);
}
bool KQAttribute::GetD(double* const values) const {
    return GetAll(values);
}
bool KQAttribute::GetS(std::string* const values) const {
    return GetAll(values);
}

// A single set never grows the array; an index outside 0 to ValueNumber() - 1 is refused.
bool KQAttribute::SetB(int index, bool value) {
    return SetOne(index, value);
}
bool KQAttribute::SetI8(int index, char value) {
    return SetOne(index, value);
}
bool KQAttribute::SetI16(int index, int16_t value) {
    return SetOne(index, value);
}
bool KQAttribute::SetI32(int index, int32_t value) {
    return SetOne(index, value);
}
bool KQAttribute::SetI64(int index, int64_t value) {
    return SetOne(index, value);
}
bool KQAttribute::SetF(int index, float value) {
    return SetOne(index, value);
}
bool KQAttribute::SetD(int index, double value) {
    return SetOne(index, value);
}
bool KQAttribute::SetS(int index, const std::string& value) {
    return SetOne(index, value);
}

bool KQAttribute::SetB(const bool* const values) {
    return SetAll(values);
}
bool KQAttribute::SetI8(const char* const values) {
    return SetAll(values);
}
bool KQAttribute::SetI16(const int16_t* const values) {
    return SetAll(values);
}
bool KQAttribute::SetI32(const int32_t* const values) {
    return SetAll(values);
}
bool KQAttribute::SetI64(const int64_t* const values) {
    return SetAll(values);
}
bool KQAttribute::SetF(const float* const values) {
    return SetAll(values);
}
bool KQAttribute::SetD(const double* const values) {
    return SetAll(values);
}
bool KQAttribute::SetS(const std::string* const values) {
    return SetAll(values);
}
