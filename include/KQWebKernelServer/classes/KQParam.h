// KQParam: the value of one modeling parameter, with its one-line text form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KQWebKernelServer/KQExport.h"

// Two independent ordered lists: whole numbers and real numbers. Either may be empty; their
// lengths are unrelated. Copying copies both lists; moving takes them over and leaves the
// source with both lists empty.
//
// Text form (ToString and ParseString): the integer count, each integer, the real count and
// each real, separated by ", ". Integers are written in decimal; reals in fixed-point with
// exactly 16 digits after the point and no exponent ("%0.16lf" as in the C locale, whatever
// locale the host process has set), so 1e20 gives 21 digits before the point and 1e-17
// gives "0.0000000000000000". An empty parameter writes "0, 0"; integers 1 and -2 with the
// real 0.1 write "2, 1, -2, 1, 0.1000000000000000".
//
// Infinities are written "inf" and "-inf", and a not-a-number value "nan" (the sign of a
// not-a-number value is not kept). ParseString reads these back, in any letter case and also
// as "infinity"; a real written as a number too large for a double reads as an infinity of
// its sign, and one too small as a zero of its sign. An integer outside the 32-bit range
// reads as the nearest 32-bit value.
//
// Reading accepts a text only as a whole: on any failure the object is left as it was.
// Nothing is logged or thrown for bad input.
class KQ_EXPORT KQParam {
public:
    // SetIValue and SetDValue lengthen a list to at most this many values, so that one call
    // with a huge index cannot ask for gigabytes.
    static constexpr int kMaxSetLength = 1 << 24;

    KQParam();
    KQParam(int value);
    KQParam(double value);
    KQParam(const KQParam& other);
    KQParam(KQParam&& other) noexcept;
    KQParam& operator=(const KQParam& other);
    KQParam& operator=(KQParam&& other) noexcept;
    ~KQParam();

    const std::vector<int32_t>& IntValues() const;
    const std::vector<double>& DoubleValues() const;
    void ClearValues();
    // Replaces both lists by copies of other's; a null pointer changes nothing.
    void CopyValues(const KQParam* other);
    // Integers compared exactly, reals pairwise with the modeling length tolerance
    // (zPcbGeoAccuracy::EqualLengths); lists of different lengths are not equal. A null
    // pointer is equal to nothing.
    bool ValuesEqualTo(const KQParam* other) const;

    // False, leaving value untouched, when index is outside the list.
    bool GetIValue(int& value, int index) const;
    // False for a negative index; otherwise the list is lengthened with zeros to hold index
    // and the element is overwritten. Lengthening beyond kMaxSetLength values is refused
    // with false as well.
    bool SetIValue(int value, int index);
    bool GetDValue(double& value, int index) const;
    bool SetDValue(double value, int index);

    std::string ToString();
    bool ParseString(const std::string& source);

private:
    std::vector<int32_t> intValues_;
    std::vector<double> doubleValues_;
};
