// Tests of the entity traits: names, time stamps, visibility, identifiers, reference counts
// and versions.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <limits>

#include "KQWebKernelServer/classes/KQEntityVersion.h"
#include "KQWebKernelServer/classes/KQHasName.h"
#include "KQWebKernelServer/classes/KQHasReferenceNum.h"
#include "KQWebKernelServer/classes/KQHasTime.h"
#include "KQWebKernelServer/classes/KQHasVersion.h"
#include "KQWebKernelServer/classes/KQHasVisibility.h"
#include "KQWebKernelServer/classes/KQParentOfHasIdentifier.h"

namespace {

// KQHasTime can only be destroyed through a derived class.
struct TimedEntity : KQHasTime {};
struct VisibleEntity : KQHasVisibility {};

// Starts a parent just below the end of the identifier range.
struct NearlyExhaustedParent : KQParentOfHasIdentifier {
    // The field holds the last identifier handed out, so starting at the maximum minus one leaves
    // exactly one to give.
    NearlyExhaustedParent() { lastIdentifier_ = std::numeric_limits<int32_t>::max() - 1; }
};

constexpr int16_t kTop = std::numeric_limits<int16_t>::max();

// Takes int so that callers can pass plain literals. A failure is reported at the lines in here,
// not at the call.
void ExpectVersion(const KQEntityVersion& v, int major, int middle, int minor) {
    EXPECT_EQ(v.MajorVersion(), major);
    EXPECT_EQ(v.MiddleVersion(), middle);
    EXPECT_EQ(v.MinorVersion(), minor);
}

TEST(KQHasNameTest, StartsEmptyAndCopiesOwnText) {
    KQHasName a;
    EXPECT_EQ(a.Name(), "");
    EXPECT_TRUE(a.SetName("part"));
    // Setting the name it already has still counts as success.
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
    // A moved-from name is promised to be empty, which is more than a moved std::string
    // guarantees.
    EXPECT_EQ(a.Name(), "");
}

TEST(KQHasTimeTest, StampsStartAtConstructionAndCopyAlong) {
    // The clock can't be fixed, so the stamps are bracketed by two readings. Both bounds are
    // inclusive because all of them may fall on the same tick.
    const int64_t before = KQHasTime::CurrentTime();
    TimedEntity t;
    const int64_t after = KQHasTime::CurrentTime();
    for (int64_t stamp : {t.GetCreateTime(), t.GetModifyTime(), t.GetAccessTime()}) {
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
    }
    // Three different values, so a copy that mixed up the fields would show.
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
    // Stamps count in seconds: moving the access time back by 600 must read as about 600 idle
    // seconds.
    EXPECT_TRUE(t.SetAccessTime(KQHasTime::CurrentTime() - 600));
    EXPECT_NEAR(t.NoActiveSeconds(), 600.0, 5.0);
    const int64_t access = t.GetAccessTime();
    // Asking for the idle time must not count as an access, or an entity that is polled would
    // never appear idle.
    t.NoActiveSeconds();
    EXPECT_EQ(t.GetAccessTime(), access);
    // An access time in the future gives a negative result, about -100 here, so callers must not
    // assume zero as the lower bound.
    EXPECT_TRUE(t.SetAccessTime(KQHasTime::CurrentTime() + 100));
    EXPECT_LT(t.NoActiveSeconds(), 0.0);
}

TEST(KQEntityTraitsTest, VisibilityIdentifiersAndReferenceCounts) {
    VisibleEntity e;
    EXPECT_TRUE(e.Visible());
    EXPECT_TRUE(e.SetVisible(false));
    EXPECT_FALSE(e.Visible());

    KQParentOfHasIdentifier parent;
    EXPECT_EQ(parent.Require_a_identifier(), 1);
    EXPECT_EQ(parent.Require_a_identifier(), 2);
    // The copy takes over the counter and continues after 2, rather than starting again at 1.
    KQParentOfHasIdentifier copy(parent);
    EXPECT_EQ(copy.Require_a_identifier(), 3);

    // At the end of the range no identifier is handed out twice.
    NearlyExhaustedParent last;
    EXPECT_EQ(last.Require_a_identifier(), std::numeric_limits<int32_t>::max());
    // After the maximum the answer stays 0 instead of wrapping round. Zero thus means that no
    // identifier was available, which fits with numbering that starts at 1.
    EXPECT_EQ(last.Require_a_identifier(), 0);
    EXPECT_EQ(last.Require_a_identifier(), 0);

    KQHasReferenceNum refs;
    // The count starts at 0 and is not held there: one release gives -1, and two additions then
    // bring it to 1.
    refs.ReleaseRef();
    EXPECT_EQ(refs.RefNumber(), -1);
    refs.AddRef();
    refs.AddRef();
    EXPECT_EQ(refs.RefNumber(), 1);
}

TEST(KQEntityVersionTest, IncreaseCarriesAndStopsAtTheTop) {
    ExpectVersion(KQEntityVersion(), 0, 0, 0);
    // A versioned entity starts at 0.0.1, while a bare version starts at 0.0.0.
    ExpectVersion(KQHasVersion().Version(), 0, 0, 1);

    struct Case {
        KQEntityVersion from;
        bool result;
        int major, middle, minor;
    };
    // A part at 32767 returns to 0 and carries into the next one, so 0.32767.32767 becomes 1.0.0.
    // With all three at the top the call returns false, yet the two lower parts have been cleared,
    // so a failed increase does change the version.
    const Case cases[] = {
        {KQEntityVersion(0, 0, 5), true, 0, 0, 6},
        {KQEntityVersion(0, 0, kTop), true, 0, 1, 0},
        {KQEntityVersion(0, kTop, kTop), true, 1, 0, 0},
        {KQEntityVersion(kTop, kTop, kTop), false, kTop, 0, 0},
    };
    for (const Case& c : cases) {
        KQEntityVersion v(c.from);
        EXPECT_EQ(v.Increase(), c.result);
        ExpectVersion(v, c.major, c.middle, c.minor);
    }

    KQHasVersion h;
    EXPECT_TRUE(h.IncreaseVersion());
    KQHasVersion copy(h);
    ExpectVersion(copy.Version(), 0, 0, 2);
}

TEST(KQEntityVersionTest, ComparesEachPartOnItsOwn) {
    const KQEntityVersion v123(1, 2, 3), v124(1, 2, 4), v200(2, 0, 0), v150(1, 5, 0);
    EXPECT_TRUE(v123.Equal(KQEntityVersion(1, 2, 3)));
    EXPECT_TRUE(v123 == KQEntityVersion(1, 2, 3));
    // Equal versions are neither earlier nor later.
    EXPECT_FALSE(v123.Earlier(v123));
    EXPECT_FALSE(v123.Later(v123));
    EXPECT_TRUE(v123 < v124);
    EXPECT_FALSE(v123 > v124);
    EXPECT_FALSE(v123 == v124);
    // Not an order: a greater major part does not outweigh a smaller middle part.
    EXPECT_TRUE(v200.Earlier(v150));
    EXPECT_TRUE(v200.Later(v150));
    // Parts are compared as signed numbers, so -1 lies below 0.
    EXPECT_TRUE(KQEntityVersion(-1, 0, 0) < KQEntityVersion(0, 0, 0));
}

} // namespace
