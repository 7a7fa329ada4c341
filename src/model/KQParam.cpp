#include "KQWebKernelServer/KQParam.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/zPCommonBase.h"

namespace {

// Shared by every object; the text form separates its items with a comma and a blank.
const char kSeparator[] = ", ";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Trims the token in place and takes an optional sign off its front. An empty token fails;
// it is used up without giving a value.
bool OpenToken(std::string& token, const char*& p, const char*& end, bool& negative) {
    zPStringConverter::Trim(token);
    if (token.empty()) {
        return false;
    }
    p = token.data();
    end = p + token.size();
    negative = *p == '-';
    if (*p == '+' || *p == '-') {
        ++p;
    }
    return true;
}

// Reads a trimmed, non-empty token as the longest leading decimal integer with an optional
// sign; text without one reads as 0. Values beyond the 32-bit range saturate, so no text can
// overflow. An empty token fails.
bool ReadInt(std::string& token, int32_t& value) {
    const char* p = nullptr;
    const char* end = nullptr;
    bool negative = false;
    if (!OpenToken(token, p, end, negative)) {
        return false;
    }
    constexpr int64_t kBeyond = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; p != end && IsDigit(*p); ++p) {
        magnitude = std::min(kBeyond, magnitude * 10 + (*p - '0'));
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    value = static_cast<int32_t>(std::clamp<int64_t>(
        signedValue, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    return true;
}

// Whether the decimal number written in [p, end) lies above 1 in magnitude. Used only for a
// number a double cannot hold, which is then either far above or far below 1.
bool AboveOne(const char* p, const char* const end) {
    int64_t integerDigits = 0;
    int64_t leadingZeros = 0;
    bool significant = false;
    for (; p != end && IsDigit(*p); ++p) {
        significant = significant || *p != '0';
        integerDigits += significant ? 1 : 0;
    }
    if (p != end && *p == '.') {
        for (++p; p != end && IsDigit(*p); ++p) {
            if (!significant && *p == '0') {
                ++leadingZeros;
            }
            significant = significant || *p != '0';
        }
    }
    int64_t exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        constexpr int64_t kCap = int64_t{1} << 40;
        for (; p != end && IsDigit(*p); ++p) {
            exponent = std::min(kCap, exponent * 10 + (*p - '0'));
        }
        exponent = negative ? -exponent : exponent;
    }
    const int64_t order =
        integerDigits > 0 ? integerDigits - 1 + exponent : exponent - leadingZeros - 1;
    return order > 0;
}

// Reads a trimmed, non-empty token as the longest leading decimal floating-point number
// (optional sign, digits, optional point and fraction, optional exponent), or as "inf",
// "infinity" or "nan" in any letter case; text without one reads as 0.0. The reading does
// not depend on the process locale. An empty token fails.
bool ReadReal(std::string& token, double& value) {
    const char* p = nullptr;
    const char* end = nullptr;
    bool negative = false;
    if (!OpenToken(token, p, end, negative)) {
        return false;
    }
    // from_chars takes a minus sign of its own; a second sign is not part of a number.
    if (p == end || *p == '+' || *p == '-') {
        value = 0.0;
        return true;
    }
    double read = 0.0;
    const auto [stop, error] = std::from_chars(p, end, read, std::chars_format::general);
    if (error == std::errc::invalid_argument) {
        read = 0.0;
    } else if (error == std::errc::result_out_of_range) {
        read = AboveOne(p, stop) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    value = negative ? -read : read;
    return true;
}

// Fixed-point with 16 digits after the point, as printf's "%0.16lf" writes it in the C
// locale. The largest double takes 309 digits before the point, so the buffer always fits.
std::string FormatReal(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[400];
    const auto [stop, error] =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 16);
    if (error != std::errc()) {
        return {};
    }
    return {buffer, stop};
}

template <typename T> bool GetAt(const std::vector<T>& list, T& value, int index) {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) {
        return false;
    }
    value = list[static_cast<size_t>(index)];
    return true;
}

template <typename T> bool SetAt(std::vector<T>& list, T value, int index) {
    if (index < 0) {
        return false;
    }
    const auto at = static_cast<size_t>(index);
    if (at >= list.size()) {
        if (at >= static_cast<size_t>(KQParam::kMaxSetLength)) {
            return false;
        }
        list.resize(at + 1, T{});
    }
    list[at] = value;
    return true;
}

// Reads up to count values from tokens[k], tokens[k+1], ... while tokens are left. A failed
// (empty) token is used up without adding a value. The loop is bounded by the tokens, never
// by the count taken from the text.
template <typename T, typename Reader>
void ReadValues(std::vector<std::string>& tokens, size_t& k, int32_t count, std::vector<T>& out,
                Reader read) {
    for (int32_t i = 0; i < count && k < tokens.size(); ++i) {
        T value{};
        if (read(tokens[k++], value)) {
            out.push_back(value);
        }
    }
}

} // namespace

KQParam::KQParam() = default;
KQParam::KQParam(int value) : intValues_{value} {}
KQParam::KQParam(double value) : doubleValues_{value} {}
KQParam::KQParam(const KQParam& other) = default;

KQParam::KQParam(KQParam&& other) noexcept
    : intValues_(std::move(other.intValues_)), doubleValues_(std::move(other.doubleValues_)) {
    other.ClearValues();
}

KQParam& KQParam::operator=(const KQParam& other) = default;

KQParam& KQParam::operator=(KQParam&& other) noexcept {
    if (this != &other) {
        intValues_ = std::move(other.intValues_);
        doubleValues_ = std::move(other.doubleValues_);
        other.ClearValues();
    }
    return *this;
}

KQParam::~KQParam() = default;

const std::vector<int32_t>& KQParam::IntValues() const {
    return intValues_;
}
const std::vector<double>& KQParam::DoubleValues() const {
    return doubleValues_;
}

void KQParam::ClearValues() {
    intValues_.clear();
    doubleValues_.clear();
}

void KQParam::CopyValues(const KQParam* other) {
    if (other != nullptr && other != this) {
        intValues_ = other->intValues_;
        doubleValues_ = other->doubleValues_;
    }
}

bool KQParam::ValuesEqualTo(const KQParam* other) const {
    if (other == nullptr) {
        return false;
    }
    return intValues_ == other->intValues_ &&
           std::equal(doubleValues_.begin(), doubleValues_.end(), other->doubleValues_.begin(),
                      other->doubleValues_.end(), zPcbGeoAccuracy::EqualLengths);
}

bool KQParam::GetIValue(int& value, int index) const {
    return GetAt(intValues_, value, index);
}
bool KQParam::SetIValue(int value, int index) {
    return SetAt(intValues_, value, index);
}
bool KQParam::GetDValue(double& value, int index) const {
    return GetAt(doubleValues_, value, index);
}
bool KQParam::SetDValue(double value, int index) {
    return SetAt(doubleValues_, value, index);
}

std::string KQParam::ToString() {
    std::string text = std::to_string(intValues_.size());
    for (int32_t value : intValues_) {
        text += kSeparator;
        text += std::to_string(value);
    }
    text += kSeparator;
    text += std::to_string(doubleValues_.size());
    for (double value : doubleValues_) {
        text += kSeparator;
        text += FormatReal(value);
    }
    return text;
}

bool KQParam::ParseString(const std::string& source) {
    std::vector<std::string> tokens = zPStringConverter::Split(source, ',');
    if (tokens.empty()) {
        return false;
    }
    int32_t intCount = 0;
    if (!ReadInt(tokens[0], intCount)) {
        return false;
    }
    size_t k = 1;
    std::vector<int32_t> ints;
    ReadValues(tokens, k, intCount, ints, ReadInt);
    // A negative count can never be met; after the integers a token must be left for the
    // real count.
    if (intCount < 0 || ints.size() != static_cast<size_t>(intCount) || k >= tokens.size()) {
        return false;
    }
    int32_t doubleCount = 0;
    if (!ReadInt(tokens[k++], doubleCount)) {
        return false;
    }
    std::vector<double> doubles;
    ReadValues(tokens, k, doubleCount, doubles, ReadReal);
    if (doubleCount < 0 || doubles.size() != static_cast<size_t>(doubleCount)) {
        return false;
    }
    intValues_.swap(ints);
    doubleValues_.swap(doubles);
    return true;
}
