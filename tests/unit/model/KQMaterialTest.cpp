// Tests of materials, textures and the trait that owns them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "KQWebKernelServer/classes/KQHasMaterial.h"
#include "KQWebKernelServer/classes/KQMaterial.h"
#include "KQWebKernelServer/classes/KQTexture.h"

namespace {

// Checks the nine-value material, the texture and the owner that holds them; each test builds its
// own objects, so no state passes from one to the next. Material cases put one odd value at each
// of the nine positions in turn, so a check that skipped an index would fail at exactly that
// index. The owner cases compare pointers as well as contents, since equal contents alone would
// not show that a copy had been made.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(KQMaterialTest, DefaultsAndValidityOfEveryValue) {
    const KQMaterial material;
    // Compared exactly, so the defaults must be these very doubles; 0.7529 stored through a float
    // would already fail.
    const double defaults[9] = {0.7529, 0.7529, 0.7529, 1.0, 0.0, 0.0, 1.0, 0.5, 0.4};
    double got[9] = {};
    material.Get(got);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(got[i], defaults[i]) << i;
    }
    EXPECT_TRUE(material.IsVaid());

    struct Case {
        double value;
        bool valid;
    };
    // A plain "reject when below zero" would let NaN through, as every ordered comparison with NaN
    // is false. Negative zero compares equal to zero and so counts as valid, and there is no upper
    // bound.
    const Case cases[] = {{-0.001, false}, {kNaN, false}, {-kInf, false},
                          {-0.0, true},    {0.0, true},   {kInf, true}};
    for (const Case& c : cases) {
        for (int i = 0; i < 9; ++i) {
            KQMaterial m;
            m.values[i] = c.value;
            EXPECT_EQ(m.IsVaid(), c.valid) << "value " << c.value << " at " << i;
        }
    }
}

TEST(KQMaterialTest, SetAndGetKeepOrder) {
    double in[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    KQMaterial m;
    m.Set(in);
    double out[9] = {};
    m.Get(out);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out[i], in[i]);
    }
    // Null is ignored in both directions, so the first value is still the 9 stored above.
    m.Set(nullptr);
    m.Get(nullptr);
    EXPECT_EQ(m.values[0], 9);
}

TEST(KQMaterialTest, EqualityUsesTheLengthTolerance) {
    const KQMaterial a;
    EXPECT_TRUE(a == KQMaterial());
    for (int i = 0; i < 9; ++i) {
        KQMaterial near, far, notANumber;
        // The tolerance must lie between these two steps: 0.5 equals 0.5000005 but differs from
        // 0.501.
        near.values[i] += 5e-7;
        far.values[i] += 1e-3;
        notANumber.values[i] = kNaN;
        EXPECT_TRUE(a == near) << i;
        EXPECT_FALSE(a != near) << i;
        EXPECT_FALSE(a == far) << i;
        EXPECT_TRUE(a != far) << i;
        // An object compared with itself must still be unequal here, so equality cannot take a
        // shortcut on identical addresses.
        EXPECT_FALSE(notANumber == notANumber) << i;
    }
}

TEST(KQTextureTest, MoveTakesOnlyTheName) {
    KQTexture t;
    EXPECT_EQ(t.firstValue, 0);
    EXPECT_EQ(t.values[8], 0.0);
    t.firstValue = 1;
    t.byteValues[2] = 7;
    t.name = "wood";
    t.values[4] = 2.5;
    t.lastValue = -3;
    // Taken before the move below empties the name, because this copy is the source of the move
    // assignment later on.
    KQTexture copy(t);
    EXPECT_EQ(copy.name, "wood");
    KQTexture moved(std::move(t));
    EXPECT_EQ(moved.name, "wood");
    EXPECT_EQ(moved.byteValues[2], 7);
    EXPECT_EQ(moved.values[4], 2.5);
    EXPECT_EQ(moved.lastValue, -3);
    // The moved-from texture is read on purpose: its name must be empty while its plain values
    // stay as they were.
    EXPECT_EQ(t.name, "");
    EXPECT_EQ(t.firstValue, 1);
    KQTexture assigned;
    assigned = std::move(copy);
    EXPECT_EQ(assigned.name, "wood");
    EXPECT_EQ(copy.name, "");
    EXPECT_EQ(copy.lastValue, -3);
}

TEST(KQHasMaterialTest, StoresOwnCopies) {
    KQHasMaterial owner;
    EXPECT_EQ(owner.Texture(), nullptr);
    EXPECT_EQ(owner.Material(), nullptr);

    KQMaterial invalid;
    // The owner stores a material without checking it: -1.0 would fail IsVaid, yet it is accepted
    // and kept.
    invalid.values[3] = -1.0;
    EXPECT_TRUE(owner.SetMaterial(invalid));
    ASSERT_NE(owner.Material(), nullptr);
    EXPECT_EQ(owner.Material()->values[3], -1.0);

    KQTexture texture;
    texture.name = "stone";
    EXPECT_TRUE(owner.SetTexture(texture));
    texture.name = "changed";
    ASSERT_NE(owner.Texture(), nullptr);
    EXPECT_EQ(owner.Texture()->name, "stone");

    // Passing back what the owner handed out must not read a destroyed object.
    EXPECT_TRUE(owner.SetTexture(*owner.Texture()));
    EXPECT_TRUE(owner.SetMaterial(*owner.Material()));
    EXPECT_EQ(owner.Texture()->name, "stone");
    EXPECT_EQ(owner.Material()->values[3], -1.0);
}

TEST(KQHasMaterialTest, CopiesNeverShareTheHeldObjects) {
    KQHasMaterial a;
    KQTexture texture;
    texture.name = "a";
    a.SetTexture(texture);
    a.SetMaterial(KQMaterial());

    KQHasMaterial b(a);
    ASSERT_NE(b.Texture(), nullptr);
    EXPECT_NE(b.Texture(), a.Texture());
    EXPECT_NE(b.Material(), a.Material());
    texture.name = "b";
    b.SetTexture(texture);
    EXPECT_EQ(a.Texture()->name, "a");

    KQHasMaterial c;
    c = a;
    EXPECT_NE(c.Texture(), a.Texture());
    EXPECT_EQ(c.Texture()->name, "a");
    // Assigning an empty owner must drop the held objects, not leave the old ones in place.
    c = KQHasMaterial();
    EXPECT_EQ(c.Texture(), nullptr);

    KQHasMaterial d(std::move(a));
    EXPECT_EQ(d.Texture()->name, "a");
    EXPECT_EQ(a.Texture(), nullptr);
    EXPECT_EQ(a.Material(), nullptr);
}

} // namespace
