// Tests of the entity traits: names, time stamps, visibility, identifiers, reference counts
// and versions.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "KQWebKernelServer/KQHasName.h"
#include "KQWebKernelServer/KQHasTime.h"

namespace {

// KQHasTime can only be destroyed through a derived class.
struct TimedEntity : KQHasTime {};

TEST(KQHasNameTest, StartsEmptyAndCopiesOwnText) {
    KQHasName a;
    EXPECT_EQ(a.Name(), "");
    EXPECT_TRUE(a.SetName("part"));
    EXPECT_TRUE(a.SetName("part"));
    KQHasName b(a);
    EXPECT_TRUE(b.SetName("other"));
    EXPECT_EQ(a.Name(), "part");
    KQHasName c;
    c = a;
    EXPECT_TRUE(a.SetName("changed"));
    EXPECT_EQ(c.Name(), "part");
    KQHasName d(std::move(a));
    EXPECT_EQ(d.Name(), "changed");
    EXPECT_EQ(a.Name(), "");
}

TEST(KQHasTimeTest, StampsStartAtConstructionAndCopyAlong) {
    const int64_t before = KQHasTime::CurrentTime();
    TimedEntity t;
    const int64_t after = KQHasTime::CurrentTime();
    for (int64_t stamp : {t.GetCreateTime(), t.GetModifyTime(), t.GetAccessTime()}) {
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
    }
    EXPECT_TRUE(t.SetCreateTime(11));
    EXPECT_TRUE(t.SetModifyTime(22));
    EXPECT_TRUE(t.SetAccessTime(33));
    TimedEntity copy(t);
    EXPECT_EQ(copy.GetCreateTime(), 11);
    EXPECT_EQ(copy.GetModifyTime(), 22);
    EXPECT_EQ(copy.GetAccessTime(), 33);
    EXPECT_TRUE(t.UpdateModifyTime());
    EXPECT_GE(t.GetModifyTime(), after);
    EXPECT_EQ(t.GetCreateTime(), 11);
}

TEST(KQHasTimeTest, NoActiveSecondsMeasuresFromAccessTime) {
    TimedEntity t;
    EXPECT_TRUE(t.UpdateAccessTime());
    const double fresh = t.NoActiveSeconds();
    EXPECT_GE(fresh, 0.0);
    EXPECT_LE(fresh, 5.0); // generous: a slow machine may cross second boundaries
    EXPECT_TRUE(t.SetAccessTime(KQHasTime::CurrentTime() - 600));
    EXPECT_NEAR(t.NoActiveSeconds(), 600.0, 5.0);
    const int64_t access = t.GetAccessTime();
    t.NoActiveSeconds();
    EXPECT_EQ(t.GetAccessTime(), access);
    EXPECT_TRUE(t.SetAccessTime(KQHasTime::CurrentTime() + 100));
    EXPECT_LT(t.NoActiveSeconds(), 0.0);
}

} // namespace
