/*
 * Checks the lookup from an operation code to its API name: codes outside 1 to 86 give one
 * fallback text, the codes inside give distinct names, and some enumerator values are pinned.
 */
#include "KQWebKernelServer/classes/KQApiCode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace {

TEST(KQApiCodeTest, NamesOfCodesInsideAndOutsideTheTable) {
    const struct {
        int32_t code;
        const char* name;
    } cases[] = {
        {0, "API_Unkown"},
        {-1, "API_Unkown"},
        {87, "API_Unkown"},
        {std::numeric_limits<int32_t>::max(), "API_Unkown"},
        {std::numeric_limits<int32_t>::min(), "API_Unkown"},
        {1, "API_StartModeler"},
        {5, "API_CreateSolidBox"},
        {17, "API_DeleteEntites"},
        {54, "API_CreateConstraint2d_2"},
        {82, "API_ApplyFeature"},
        {83, "API_Extrude3"},
        {86, "API_Taper"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(GetApiName(c.code), c.name) << c.code;
    }
}

TEST(KQApiCodeTest, EveryCodeFromOneTo86HasItsOwnName) {
    // A set drops repeats, so 86 entries at the end prove that no two codes share a name.
    std::set<std::string> names;
    for (int32_t code = 1; code <= 86; ++code) {
        const std::string name = GetApiName(code);
        EXPECT_NE(name, "API_Unkown") << code;
        EXPECT_EQ(name.rfind("API_", 0), 0u) << code;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 86u);
}

TEST(KQApiCodeTest, EnumeratorsCarryTheirWireCodes) {
    // Checked at compile time, so renumbering one of these enumerators stops the build instead of
    // failing a run.
    static_assert(API_Unkown == 0 && API_StartModeler == 1 && API_CreateSolidBox == 5);
    static_assert(API_CircularPattern2 == 29 && API_TestGetDoubleNumber == 30);
    static_assert(API_ApplyFeature == 82 && API_Extrude3 == 83 && API_Taper == 86);
    EXPECT_STREQ(GetApiName(API_GetComponentsData), "API_GetComponentsData");
}

} // namespace
