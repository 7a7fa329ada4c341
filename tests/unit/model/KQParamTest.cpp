// Tests of parameter values: indexed access, equality and the one-line text form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "KQWebKernelServer/classes/KQParam.h"

namespace {

// Drives the two lists of a parameter, integers and reals, through text, indexed setters,
// comparison, copying and moving. The text form is the integer count, the integers, the real count
// and the reals, separated by commas. Make builds its inputs with the indexed setters, so a fault
// there shows up in the table tests too. Reader and writer are first held to fixed strings and
// then to each other, so a mistake they shared would not pass unseen.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets ascending indexes from 0, so each call lengthens its list by one; an empty vector leaves
// that list empty.
KQParam Make(const std::vector<int>& ints, const std::vector<double>& doubles) {
    KQParam p;
    for (size_t i = 0; i < ints.size(); ++i) {
        p.SetIValue(ints[i], static_cast<int>(i));
    }
    for (size_t i = 0; i < doubles.size(); ++i) {
        p.SetDValue(doubles[i], static_cast<int>(i));
    }
    return p;
}

// Compares reals bit for bit apart from the sign of a not-a-number value.
void ExpectReals(const std::vector<double>& got, const std::vector<double>& want) {
    // A failed ASSERT leaves only this helper, not the calling test; it is needed here because the
    // loop indexes both lists by the size of one.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << i;
        } else {
            EXPECT_EQ(got[i], want[i]) << i;
            // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
            EXPECT_EQ(std::signbit(got[i]), std::signbit(want[i])) << i;
        }
    }
}

TEST(KQParamTest, ParseStringAcceptsAndRefuses) {
    struct Case {
        const char* text;
        bool accepted;
        std::vector<int32_t> ints;
        std::vector<double> doubles;
    };
    // A number is read as far as it makes sense: "2.9" gives the integer 2, "1.5e3x" gives 1500
    // and "abc" gives 0, which as a count means an empty list. Integers out of range are clamped
    // to the nearest limit. Items after the last counted one are ignored, but a blank or absent
    // item that a count calls for refuses the whole text, as does a negative count.
    const Case cases[] = {
        {"0, 0", true, {}, {}},
        {"1, 5, 0, anything, more", true, {5}, {}},
        {"1,5,0", true, {5}, {}},
        {" 1 , 5 , 0 ", true, {5}, {}},
        {"\t1,\r\n5 ,0\n", true, {5}, {}},
        {"0, 1, abc", true, {}, {0.0}},
        {"1, 2.9, 0", true, {2}, {}},
        {"abc, 0", true, {}, {}},
        {"+2, +3, -4, 1, +0.5", true, {3, -4}, {0.5}},
        {"2, 1, -2, 1, 0.1000000000000000", true, {1, -2}, {0.1}},
        {"0, 3, .5, 5., 1.5e3x", true, {}, {0.5, 5.0, 1500.0}},
        {"0, 2, 1e, -", true, {}, {1.0, 0.0}},
        {"0, 2, 0x10, +-5", true, {}, {0.0, 0.0}},
        {"2, 99999999999, -99999999999, 0", true, {2147483647, -2147483647 - 1}, {}},
        {"", false, {}, {}},
        {",", false, {}, {}},
        {" ", false, {}, {}},
        {"0", false, {}, {}},
        {"0,", false, {}, {}},
        {"2, 1, 0", false, {}, {}},
        {"1, , 0", false, {}, {}},
        {"-1, 0", false, {}, {}},
        {"0, -1", false, {}, {}},
        {"0, 2, 1.5", false, {}, {}},
        {"0, 1, ", false, {}, {}},
        {"0, 2, , 1, 2", false, {}, {}},
        {"99999999999, 0", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // Starting from values that are already set shows both outcomes: an accepted text replaces
        // them all, a refused one changes nothing. "2, 1, 0" has two good integers but no count of
        // reals, and must not leave those integers behind.
        KQParam p = Make({7, 8}, {9.5});
        EXPECT_EQ(p.ParseString(c.text), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(p.IntValues(), c.ints);
            ExpectReals(p.DoubleValues(), c.doubles);
        } else {
            EXPECT_EQ(p.IntValues(), (std::vector<int32_t>{7, 8}));
            ExpectReals(p.DoubleValues(), {9.5});
        }
    }
}

TEST(KQParamTest, ToStringWritesFixedPointReals) {
    struct Case {
        KQParam param;
        const char* text;
    };
    // Reals have 16 decimals and no exponent, so 1e-17 becomes zeros but keeps its minus sign when
    // negative. NaN is written without a sign. The smallest int is spelled as a subtraction
    // because 2147483648 does not fit an int.
    const Case cases[] = {
        {KQParam(), "0, 0"},
        {KQParam(7), "1, 7, 0"},
        {KQParam(2.5), "0, 1, 2.5000000000000000"},
        {Make({1, -2}, {0.1}), "2, 1, -2, 1, 0.1000000000000000"},
        {KQParam(1e20), "0, 1, 100000000000000000000.0000000000000000"},
        {KQParam(1e-17), "0, 1, 0.0000000000000000"},
        {KQParam(-1e-17), "0, 1, -0.0000000000000000"},
        {Make({-2147483647 - 1}, {-2.5, -1234.0625}),
         "1, -2147483648, 2, -2.5000000000000000, -1234.0625000000000000"},
        {Make({}, {kInf, -kInf, kNaN, -kNaN}), "0, 4, inf, -inf, nan, nan"},
    };
    for (const Case& c : cases) {
        KQParam p(c.param);
        EXPECT_EQ(p.ToString(), c.text);
    }
    // The largest double is written out in full: 309 digits, the point and 16 zeros.
    KQParam big(std::numeric_limits<double>::max());
    // That makes 6 + 309 + 1 + 16 = 332 characters, so a writer with a fixed buffer has to allow
    // for at least this much.
    EXPECT_EQ(big.ToString().size(), std::string("0, 1, ").size() + 309 + 1 + 16);
}

TEST(KQParamTest, TextFormReadsBack) {
    KQParam written = Make({0, -5, 2147483647}, {0.1, -123.456, 1e20, 1e-17, -0.0, kInf, -kInf,
                                                 kNaN, std::numeric_limits<double>::max()});
    KQParam read;
    ASSERT_TRUE(read.ParseString(written.ToString()));
    EXPECT_EQ(read.IntValues(), written.IntValues());
    // The only loss is 1e-17, which has no digit within 16 decimals and returns as 0.0; the sign
    // of -0.0 survives.
    ExpectReals(read.DoubleValues(), {0.1, -123.456, 1e20, 0.0, -0.0, kInf, -kInf, kNaN,
                                      std::numeric_limits<double>::max()});

    // Other spellings of the special values, and numbers beyond the range of a double.
    ASSERT_TRUE(read.ParseString("0, 6, INF, -Infinity, NaN, 1e400, -1e400, -1e-400"));
    // Overflow turns into infinity and underflow into zero, each keeping its sign: -1e400 reads as
    // -inf and -1e-400 as -0.0.
    ExpectReals(read.DoubleValues(), {kInf, -kInf, kNaN, kInf, -kInf, -0.0});
}

TEST(KQParamTest, IndexedAccess) {
    KQParam p;
    int i = 11;
    EXPECT_FALSE(p.GetIValue(i, 0));
    // A failed read leaves the caller's variable alone.
    EXPECT_EQ(i, 11);
    // Setting past the end pads with zeros: index 2 on an empty list gives three reals. The two
    // lists grow independently.
    EXPECT_TRUE(p.SetDValue(4.0, 2));
    ExpectReals(p.DoubleValues(), {0.0, 0.0, 4.0});
    EXPECT_FALSE(p.SetDValue(5.0, -1));
    EXPECT_TRUE(p.SetIValue(9, 3));
    EXPECT_EQ(p.IntValues(), (std::vector<int32_t>{0, 0, 0, 9}));
    EXPECT_TRUE(p.SetIValue(-1, 1));
    EXPECT_TRUE(p.GetIValue(i, 1));
    EXPECT_EQ(i, -1);

    double d = 1.5;
    // Index 4 is just past the four integers and beyond the three reals, so it catches an
    // off-by-one bound check.
    for (int index : {-1, 4, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        EXPECT_FALSE(p.GetDValue(d, index)) << index;
        EXPECT_FALSE(p.GetIValue(i, index)) << index;
    }
    EXPECT_EQ(d, 1.5);
    // Lengthening has a limit, so one huge index cannot ask for gigabytes.
    EXPECT_FALSE(p.SetDValue(1.0, KQParam::kMaxSetLength));
    EXPECT_FALSE(p.SetIValue(1, std::numeric_limits<int>::max()));
    // The refused calls must not have lengthened either list first.
    EXPECT_EQ(p.DoubleValues().size(), 3u);
    EXPECT_EQ(p.IntValues().size(), 4u);
}

TEST(KQParamTest, Equality) {
    const KQParam empty;
    EXPECT_TRUE(empty.ValuesEqualTo(&empty));
    EXPECT_TRUE(KQParam().ValuesEqualTo(&empty));
    EXPECT_FALSE(empty.ValuesEqualTo(nullptr));

    struct Case {
        KQParam a, b;
        bool equal;
    };
    // Order and length count, so a trailing zero makes two lists differ. Equal infinities need
    // more than a tolerance on the difference, because inf - inf is NaN and would fail it.
    const Case cases[] = {
        {Make({1, 2}, {}), Make({2, 1}, {}), false},
        {Make({1, 2}, {}), Make({1, 2}, {}), true},
        {Make({1}, {}), Make({1, 0}, {}), false},
        {Make({}, {1.0, 2.0}), Make({}, {1.0 + 5e-7, 2.0 - 5e-7}), true},
        {Make({}, {1.0}), Make({}, {1.001}), false},
        {Make({}, {1.0}), Make({}, {1.0, 0.0}), false},
        {Make({}, {kNaN}), Make({}, {kNaN}), false},
        {Make({}, {kInf}), Make({}, {kInf}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.ValuesEqualTo(&c.b), c.equal) << c.b.DoubleValues().size();
        // Asked both ways round, since looping over only one side's length would miss extra values
        // on the other.
        EXPECT_EQ(c.b.ValuesEqualTo(&c.a), c.equal);
    }
}

TEST(KQParamTest, CopyMoveAndClear) {
    KQParam a = Make({1, 2}, {3.0});
    KQParam copy(a);
    copy.SetIValue(5, 0);
    EXPECT_EQ(a.IntValues()[0], 1);

    KQParam target(9);
    target.CopyValues(&a);
    EXPECT_TRUE(target.ValuesEqualTo(&a));
    // Copying from null or from itself must keep the values; clearing the target before reading
    // the source would lose them in the second case.
    target.CopyValues(nullptr);
    target.CopyValues(&target);
    EXPECT_TRUE(target.ValuesEqualTo(&a));

    KQParam moved(std::move(a));
    EXPECT_EQ(moved.IntValues(), (std::vector<int32_t>{1, 2}));
    // The standard promises an empty source after move construction of a vector, and the parameter
    // has to pass that on for both lists.
    EXPECT_TRUE(a.IntValues().empty());
    EXPECT_TRUE(a.DoubleValues().empty());
    KQParam assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.DoubleValues().size(), 1u);
    EXPECT_TRUE(moved.DoubleValues().empty());

    assigned.ClearValues();
    EXPECT_EQ(assigned.ToString(), "0, 0");
}

} // namespace
