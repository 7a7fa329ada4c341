// KQAttribute: a named, typed array of values that can be hung on an entity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KQWebKernelServer/KQAttributeType.h"
#include "KQWebKernelServer/KQExport.h"
#include "KQWebKernelServer/KQHasName.h"

// One name, one element type and a fixed number of elements of that type. Type and count are
// fixed for the attribute's whole life; only its name and element values change.
//
// Element storage exists only when the type is one of the codes 1 to 8, the count is at
// least 1 and the elements take no more than kMaxValueBytes (texts count as the size of one
// text object each). Otherwise type and count are stored as given but no element can be read
// or written: a negative or oversized count never throws and never allocates. HasValues
// tells the two apart. Numeric and bool elements start at zero (false), texts empty.
//
// Every typed operation first checks that the type belongs to its suffix and refuses with
// false otherwise; then an indexed access needs 0 <= index < count and an all-elements
// access needs element storage and a non-null array of at least count elements. A refused
// access changes nothing. Nothing is logged or thrown for bad arguments.
//
// Copy construction (also from a pointer) copies deeply: the name, the type, the count and
// every element. Copy assignment is not offered, because it would change the type and count
// of an existing attribute.
class KQ_EXPORT KQAttribute : public KQHasName {
public:
    static constexpr int64_t kMaxValueBytes = int64_t{64} << 20;

    KQAttribute(const std::string& name, KQAttributeType type, int count);
    // A deep copy of other; the name is taken through other's virtual Name. A null pointer
    // gives an unnamed attribute without element storage.
    explicit KQAttribute(const KQAttribute* other);
    KQAttribute(const KQAttribute& other);
    KQAttribute& operator=(const KQAttribute& other) = delete;
    ~KQAttribute() override;

    KQAttributeType ValueType();
    int ValueNumber() const;
    bool HasValues() const;

    bool GetB(int index, bool& value) const;
    bool GetI8(int index, char& value) const;
    bool GetI16(int index, int16_t& value) const;
    bool GetI32(int index, int32_t& value) const;
    bool GetI64(int index, int64_t& value) const;
    bool GetF(int index, float& value) const;
    bool GetD(int index, double& value) const;
    bool GetS(int index, std::string& value) const;

    bool GetB(bool* values) const;
    bool GetI8(char* values) const;
    bool GetI16(int16_t* values) const;
    bool GetI32(int32_t* values) const;
    bool GetI64(int64_t* values) const;
    bool GetF(float* values) const;
    bool GetD(double* values) const;
    bool GetS(std::string* values) const;

    bool SetB(int index, bool value);
    bool SetI8(int index, char value);
    bool SetI16(int index, int16_t value);
    bool SetI32(int index, int32_t value);
    bool SetI64(int index, int64_t value);
    bool SetF(int index, float value);
    bool SetD(int index, double value);
    bool SetS(int index, const std::string& value);

    bool SetB(const bool* values);
    bool SetI8(const char* values);
    bool SetI16(const int16_t* values);
    bool SetI32(const int32_t* values);
    bool SetI64(const int64_t* values);
    bool SetF(const float* values);
    bool SetD(const double* values);
    bool SetS(const std::string* values);

private:
    template <typename T> bool GetOne(int index, T& value) const;
    template <typename T> bool GetAll(T* values) const;
    template <typename T> bool SetOne(int index, const T& value);
    template <typename T> bool SetAll(const T* values);
    template <typename T> bool Holds() const;

    KQAttributeType type_;
    int32_t count_;
    // The elements of codes 1 to 7 as bytes, count times the element size.
    std::vector<unsigned char> bytes_;
    // The elements of code 8.
    std::vector<std::string> texts_;
};
