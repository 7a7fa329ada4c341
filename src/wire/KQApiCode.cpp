#include "KQWebKernelServer/classes/KQApiCode.h"

#include <algorithm>
#include <array>

namespace {

struct OperationRow {
    int32_t code;
    const char* name;
};

constexpr OperationRow kOperations[] = {
#define KQ_OPERATION(Code, Name, Group, Request, Result, Arguments, Signature) {Code, "API_" #Name},
#include "KQWebKernelServer/classes/KQOperations.def"
};

constexpr int32_t kLargestCode = [] {
    int32_t largest = 0;
    for (const OperationRow& row : kOperations) {
        largest = std::max(largest, row.code);
    }
    return largest;
}();

constexpr const char* kUnknownName = "API_Unkown";

// Indexed by code. Codes the table does not name keep the unknown name, so a gap in the
// codes can never shift a name onto the wrong code.
constexpr std::array<const char*, kLargestCode + 1> kNames = [] {
    std::array<const char*, kLargestCode + 1> names{};
    names.fill(kUnknownName);
    for (const OperationRow& row : kOperations) {
        names[row.code] = row.name;
    }
    return names;
}();

// A code written twice in the table would silently hide one operation.
constexpr bool CodesAreUnique() {
    for (const OperationRow& a : kOperations) {
        int count = 0;
        for (const OperationRow& b : kOperations) {
            count += a.code == b.code ? 1 : 0;
        }
        if (count != 1 || a.code <= 0) {
            return false;
        }
    }
    return true;
}
static_assert(CodesAreUnique(), "every operation needs its own positive code");

} // namespace

const char* GetApiName(int32_t code) {
    if (code < 0 || code > kLargestCode) {
        return kUnknownName;
    }
    return kNames[static_cast<size_t>(code)];
}
