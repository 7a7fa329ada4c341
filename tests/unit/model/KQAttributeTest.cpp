// Tests of typed attributes and the trait that owns a set of them.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "KQWebKernelServer/classes/KQAttribute.h"
#include "KQWebKernelServer/classes/KQHasAttribute.h"

namespace {

// The four typed operations of one suffix, each writing a value that depends on the index
// and reading it back, so that a test can try every suffix against every type code.
struct Suffix {
    const char* name;
    KQAttributeType code;
    std::function<bool(KQAttribute&, int)> setOne;
    // True only if the read succeeds and also returns what setOne wrote at that index, so a
    // refused read and a wrong value both count as no match.
    std::function<bool(const KQAttribute&, int)> getOneMatches;
    std::function<bool(KQAttribute&)> setAll;
    // Compares against the values setAll stores, which differ from those of setOne for most
    // suffixes, so it is meaningful only after setAll has run on the same attribute.
    std::function<bool(const KQAttribute&)> getAllMatches;
};

// The whole-array calls take a bare pointer and no length, so a buffer shorter than ValueNumber()
// would be overrun. Raise this before testing a count above 8.
constexpr int kArray = 8; // larger than every count the table uses

// Callers spell out T, because a lambda does not let the compiler deduce the std::function
// parameter. With T fixed, the four member-pointer types also pick the right overload, since the
// single and whole-array forms share one name.
template <typename T>
Suffix MakeSuffix(const char* name, KQAttributeType code, std::function<T(int)> valueAt,
                  bool (KQAttribute::*setOne)(int, T), bool (KQAttribute::*getOne)(int, T&) const,
                  bool (KQAttribute::*setAll)(const T* const),
                  bool (KQAttribute::*getAll)(T* const) const) {
    Suffix s{name, code, nullptr, nullptr, nullptr, nullptr};
    // Indices far out of range still give a well-defined value to offer.
    valueAt = [valueAt](int i) {
        // Going through unsigned keeps the remainder in 0 to 127: -1 becomes 4294967295 and gives
        // 127, and the smallest int gives 0. Without this, the I32 formula would overflow and the
        // D formula would divide by zero at -1. The lambda holds its own copy of the old function,
        // so the assignment does not make it call itself.
        return valueAt(static_cast<int>(static_cast<unsigned>(i) % 128));
    };
    // Captures by copy, because the returned Suffix outlives the parameters of this function.
    s.setOne = [=](KQAttribute& a, int i) { return (a.*setOne)(i, valueAt(i)); };
    s.getOneMatches = [=](const KQAttribute& a, int i) {
        // Starts from the neighbouring index's value, so a getter that returns true without
        // writing is caught. For bool the neighbour has the other parity and is therefore the
        // opposite value.
        T value = valueAt(i + 1);
        return (a.*getOne)(i, value) && value == valueAt(i);
    };
    // Plain arrays, because std::vector<bool> has no array of bools inside.
    s.setAll = [=](KQAttribute& a) {
        T values[kArray];
        for (int i = 0; i < kArray; ++i) {
            // The offset of 10 makes the array write distinguishable from earlier single writes:
            // I32 element 0 goes from -70000 to -770000.
            values[i] = valueAt(i + 10);
        }
        return (a.*setAll)(values);
    };
    s.getAllMatches = [=](const KQAttribute& a) {
        T values[kArray];
        for (T& value : values) {
            // Index 99 lies outside the 10 to 17 that setAll uses, so leftover filler does not
            // pass for a result. For bool it gives false, while elements 0 and 2 are expected to
            // be true.
            value = valueAt(99);
        }
        if (!(a.*getAll)(values)) {
            return false;
        }
        // Only the attribute's own elements are compared; the rest of the buffer still holds
        // filler.
        for (int i = 0; i < a.ValueNumber(); ++i) {
            if (!(values[i] == valueAt(i + 10))) {
                return false;
            }
        }
        return true;
    };
    return s;
}

// SetS takes its value by reference, so it gets an adapter of the common shape.
Suffix TextSuffix() {
    // No wrapping of the index is needed here, since every int has a text form: -1 simply gives
    // "text-1".
    auto text = [](int i) { return "text" + std::to_string(i); };
    Suffix s{"S", KQAttributeType::String, nullptr, nullptr, nullptr, nullptr};
    s.setOne = [=](KQAttribute& a, int i) { return a.SetS(i, text(i)); };
    s.getOneMatches = [=](const KQAttribute& a, int i) {
        // Can't equal any generated text, so a getter that reports success without writing fails
        // the comparison.
        std::string value = "untouched";
        return a.GetS(i, value) && value == text(i);
    };
    s.setAll = [=](KQAttribute& a) {
        std::vector<std::string> values;
        for (int i = 0; i < kArray; ++i) {
            values.push_back(text(i + 10));
        }
        return a.SetS(values.data());
    };
    s.getAllMatches = [=](const KQAttribute& a) {
        std::vector<std::string> values(kArray);
        if (!a.GetS(values.data())) {
            return false;
        }
        for (int i = 0; i < a.ValueNumber(); ++i) {
            if (values[i] != text(i + 10)) {
                return false;
            }
        }
        return true;
    };
    return s;
}

std::vector<Suffix> AllSuffixes() {
    using A = KQAttribute;
    // The formulas use the width of their type, so that storage through a narrower one would show:
    // -70000 does not fit 16 bits, 2 to the power 40 does not fit 32, and 1e300 is beyond float.
    // The quarter steps of F are exact in binary, which lets the readers compare with ==.
    return {
        MakeSuffix<bool>(
            "B", KQAttributeType::Bool, [](int i) { return i % 2 == 0; }, &A::SetB, &A::GetB,
            &A::SetB, &A::GetB),
        MakeSuffix<char>(
            "I8", KQAttributeType::Int8, [](int i) { return char('a' + i); }, &A::SetI8, &A::GetI8,
            &A::SetI8, &A::GetI8),
        MakeSuffix<int16_t>(
            "I16", KQAttributeType::Int16, [](int i) { return int16_t(-30000 + i); }, &A::SetI16,
            &A::GetI16, &A::SetI16, &A::GetI16),
        MakeSuffix<int32_t>(
            "I32", KQAttributeType::Int32, [](int i) { return -70000 * (i + 1); }, &A::SetI32,
            &A::GetI32, &A::SetI32, &A::GetI32),
        MakeSuffix<int64_t>(
            "I64", KQAttributeType::Int64, [](int i) { return (int64_t{1} << 40) + i; }, &A::SetI64,
            &A::GetI64, &A::SetI64, &A::GetI64),
        MakeSuffix<float>(
            "F", KQAttributeType::Float, [](int i) { return 0.25f * i - 1; }, &A::SetF, &A::GetF,
            &A::SetF, &A::GetF),
        MakeSuffix<double>(
            "D", KQAttributeType::Double, [](int i) { return 1e300 / (i + 1); }, &A::SetD, &A::GetD,
            &A::SetD, &A::GetD),
        TextSuffix(),
    };
}

TEST(KQAttributeTest, EverySuffixAgainstEveryTypeCode) {
    const int kCount = 3;
    // Codes -1, 0 and 9 lie just outside the range that gets storage, so no suffix may succeed on
    // them.
    for (int code = -1; code <= 9; ++code) {
        for (const Suffix& s : AllSuffixes()) {
            SCOPED_TRACE(std::string("suffix ") + s.name + ", code " + std::to_string(code));
            // A fresh attribute for each pair keeps values written through one suffix from
            // satisfying the reads of another.
            KQAttribute a("a", static_cast<KQAttributeType>(code), kCount);
            EXPECT_EQ(a.ValueNumber(), kCount);
            EXPECT_EQ(static_cast<int>(a.ValueType()), code);
            const bool match = static_cast<int>(s.code) == code;
            EXPECT_EQ(a.HasValues(), code >= 1 && code <= 8);
            for (int i = 0; i < kCount; ++i) {
                EXPECT_EQ(s.setOne(a, i), match);
                EXPECT_EQ(s.getOneMatches(a, i), match);
            }
            // The first index below the range, the first one past its end, and the most negative
            // int. These must fail even when the suffix matches the type.
            for (int i : {-1, kCount, std::numeric_limits<int>::min()}) {
                EXPECT_FALSE(s.setOne(a, i));
                EXPECT_FALSE(s.getOneMatches(a, i));
            }
            EXPECT_EQ(s.setAll(a), match);
            EXPECT_EQ(s.getAllMatches(a), match);
        }
    }
}

TEST(KQAttributeTest, CountsWithoutStorageRefuseEveryAccess) {
    // One bool takes one byte here, so the byte limit is also the largest count of bools. The last
    // two cases sit on both sides of that edge: the limit itself gets storage, one more does not.
    const int64_t limitBools = KQAttribute::kMaxValueBytes;
    struct Case {
        int count;
        bool storage;
    };
    const Case cases[] = {{0, false},
                          {-1, false},
                          {std::numeric_limits<int>::min(), false},
                          {std::numeric_limits<int>::max(), false},
                          {static_cast<int>(limitBools + 1), false},
                          {static_cast<int>(limitBools), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        KQAttribute a("big", KQAttributeType::Bool, c.count);
        // The requested count is reported even when nothing was allocated, also when it is
        // negative. Code that loops up to ValueNumber() must therefore look at HasValues() or at
        // the access results as well.
        EXPECT_EQ(a.ValueNumber(), c.count);
        EXPECT_EQ(a.HasValues(), c.storage);
        EXPECT_EQ(a.SetB(0, true), c.storage);
        bool value = false;
        EXPECT_EQ(a.GetB(0, value), c.storage);
        bool one = false;
        // The whole-array calls are tried only without storage. With it they would move
        // kMaxValueBytes elements through the address of this single bool.
        if (!c.storage) {
            EXPECT_FALSE(a.GetB(&one));
            EXPECT_FALSE(a.SetB(&one));
        }
    }
    // A text attribute takes one text object per element, so its limit is lower.
    KQAttribute texts("t", KQAttributeType::String, std::numeric_limits<int>::max());
    EXPECT_FALSE(texts.HasValues());
    std::string text;
    EXPECT_FALSE(texts.SetS(0, "x"));
    EXPECT_FALSE(texts.GetS(0, text));
}

TEST(KQAttributeTest, RefusedAccessChangesNothing) {
    KQAttribute a("a", KQAttributeType::Int32, 3);
    ASSERT_TRUE(a.SetI32(2, 42));
    int32_t value = 7;
    // Index 3 is the first past the end of three elements; the caller's 7 must survive the
    // refusal.
    EXPECT_FALSE(a.GetI32(3, value));
    EXPECT_EQ(value, 7);
    double d = 1.5;
    EXPECT_FALSE(a.GetD(0, d));
    EXPECT_EQ(d, 1.5);
    // A double is not converted for an Int32 attribute. Element 2 is the one that holds 42, so the
    // read below would reveal a write.
    EXPECT_FALSE(a.SetD(2, 9.0));
    EXPECT_FALSE(a.GetI32(static_cast<int32_t*>(nullptr)));
    EXPECT_FALSE(a.SetI32(static_cast<const int32_t*>(nullptr)));
    EXPECT_TRUE(a.GetI32(2, value));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(a.GetI32(0, value));
    EXPECT_EQ(value, 0); // elements start cleared
}

// An attribute class that names itself, to show that copies ask for the name virtually.
struct PrefixedAttribute : KQAttribute {
    using KQAttribute::KQAttribute;
    // Adds the prefix on reading only; the stored name stays "width".
    std::string Name() const override { return "p:" + KQAttribute::Name(); }
};

TEST(KQAttributeTest, CopiesAreDeep) {
    PrefixedAttribute original("width", KQAttributeType::String, 2);
    const std::string texts[2] = {"first", "second"};
    ASSERT_TRUE(original.SetS(texts));

    // The cast selects the constructor that takes a pointer. It asks the source for Name(), so the
    // plain copy stores "p:width" as its own text.
    KQAttribute copy(static_cast<const KQAttribute*>(&original));
    EXPECT_EQ(copy.Name(), "p:width");
    EXPECT_EQ(copy.ValueType(), KQAttributeType::String);
    EXPECT_EQ(copy.ValueNumber(), 2);
    std::string got[2];
    ASSERT_TRUE(copy.GetS(got));
    EXPECT_EQ(got[0], "first");
    EXPECT_EQ(got[1], "second");

    // Changes the copy and then looks at the original; the numeric part below goes the other way
    // and changes the source after copying.
    ASSERT_TRUE(copy.SetS(0, "changed"));
    copy.SetName("other");
    ASSERT_TRUE(original.GetS(0, got[0]));
    EXPECT_EQ(got[0], "first");
    EXPECT_EQ(original.Name(), "p:width");

    KQAttribute numbers("n", KQAttributeType::Double, 2);
    numbers.SetD(1, 2.5);
    KQAttribute numbersCopy(numbers);
    numbers.SetD(1, -1.0);
    double value = 0;
    ASSERT_TRUE(numbersCopy.GetD(1, value));
    EXPECT_EQ(value, 2.5);

    // A null source gives an attribute with no elements instead of a crash.
    KQAttribute fromNull(static_cast<const KQAttribute*>(nullptr));
    EXPECT_EQ(fromNull.ValueNumber(), 0);
    EXPECT_FALSE(fromNull.HasValues());
}

std::vector<std::string> NamesOf(const KQHasAttribute& owner) {
    std::vector<std::string> names;
    for (const KQAttribute* a : owner.Attributes()) {
        names.push_back(a->Name());
    }
    return names;
}

// The caller owns the result until AddAttribute accepts it.
KQAttribute* NewAttribute(const std::string& name) {
    return new KQAttribute(name, KQAttributeType::Int32, 1);
}

TEST(KQHasAttributeTest, AddFindAndRemoveByName) {
    KQHasAttribute owner;
    EXPECT_EQ(owner.GetAttribute("a"), nullptr);
    // True does not mean that something was removed: an owner without attributes accepts even the
    // empty name, and a missing name also succeeds below. Once attributes are held, the empty name
    // is refused.
    EXPECT_TRUE(owner.RemoveAttribute(""));

    KQAttribute* null = nullptr;
    EXPECT_FALSE(owner.AddAttribute(null));
    for (const char* name : {"a", "B", "b", "c"}) {
        KQAttribute* a = NewAttribute(name);
        // Remembers the address, because a successful AddAttribute takes ownership and sets the
        // caller's pointer to null.
        KQAttribute* const offered = a;
        EXPECT_TRUE(owner.AddAttribute(a));
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(owner.GetAttribute(name), offered);
    }
    // Attributes stay in the order they were added, and names are case-sensitive, so "B" and "b"
    // live side by side.
    EXPECT_EQ(NamesOf(owner), (std::vector<std::string>{"a", "B", "b", "c"}));

    // A name that is held is refused and the caller keeps the attribute.
    KQAttribute* duplicate = NewAttribute("b");
    KQAttribute* const offered = duplicate;
    EXPECT_FALSE(owner.AddAttribute(duplicate));
    EXPECT_EQ(duplicate, offered);
    delete duplicate;

    EXPECT_EQ(owner.GetAttribute("A"), nullptr);
    EXPECT_TRUE(owner.RemoveAttribute("missing"));
    EXPECT_FALSE(owner.RemoveAttribute(""));
    EXPECT_TRUE(owner.RemoveAttribute("B"));
    EXPECT_EQ(NamesOf(owner), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_NE(owner.GetAttribute("b"), nullptr);
}

TEST(KQHasAttributeTest, UnnamedAttributesAreNeverFound) {
    KQHasAttribute owner;
    KQAttribute* first = NewAttribute("");
    KQAttribute* second = NewAttribute("");
    // A second pointer to the same object is needed, since adding it nulls the variable passed in.
    KQAttribute* again = second;
    // Empty names are exempt from the duplicate check, so both are accepted.
    EXPECT_TRUE(owner.AddAttribute(first));
    EXPECT_TRUE(owner.AddAttribute(second));
    // The same object offered twice would be owned twice; it is refused.
    EXPECT_FALSE(owner.AddAttribute(again));
    EXPECT_EQ(owner.Attributes().size(), 2u);
    EXPECT_EQ(owner.GetAttribute(""), nullptr);
    EXPECT_FALSE(owner.RemoveAttribute(""));
    EXPECT_EQ(owner.Attributes().size(), 2u);
}

// Records when each attribute is destroyed.
struct TracedAttribute : KQAttribute {
    TracedAttribute(const std::string& name, std::vector<std::string>* log)
        : KQAttribute(name, KQAttributeType::Double, 1), log_(log) {}
    // The base part is still alive while this body runs, so Name() can be read. The log must
    // outlive the attribute.
    ~TracedAttribute() override { log_->push_back(Name()); }
    std::vector<std::string>* log_;
};

TEST(KQHasAttributeTest, OwnsItsAttributesAndCopiesThemDeeply) {
    // Declared outside the inner block, because the attributes still write to it when the owners
    // go out of scope.
    std::vector<std::string> destroyed;
    {
        KQHasAttribute owner;
        for (const char* name : {"x", "y", "z"}) {
            KQAttribute* a = new TracedAttribute(name, &destroyed);
            ASSERT_TRUE(owner.AddAttribute(a));
        }
        KQHasAttribute copy(owner);
        EXPECT_EQ(NamesOf(copy), NamesOf(owner));
        EXPECT_NE(copy.GetAttribute("x"), owner.GetAttribute("x"));

        KQHasAttribute assigned;
        assigned = owner;
        // Removal destroys the attribute at once, which the log shows while the owner is still
        // alive; the assigned copy keeps its own "y".
        EXPECT_TRUE(owner.RemoveAttribute("y"));
        EXPECT_EQ(destroyed, (std::vector<std::string>{"y"}));
        EXPECT_EQ(NamesOf(assigned), (std::vector<std::string>{"x", "y", "z"}));

        KQHasAttribute moved(std::move(assigned));
        // Moving hands over the whole list and leaves the source empty, so the two owners can't
        // both delete the same attributes.
        EXPECT_TRUE(assigned.Attributes().empty());
        EXPECT_EQ(moved.Attributes().size(), 3u);
    }
    // The copies hold plain attributes; only the originals report, in list order.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"y", "x", "z"}));
}

} // namespace
