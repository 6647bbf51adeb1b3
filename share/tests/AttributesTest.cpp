/*
 * Exercises tnAttributes, a set of keyed values that are texts, numbers or bare keys, and tnVS as
 * a set built from one. Most tests build their sets with makeSet and then read, compare, merge,
 * copy or move them. Wildcards run through much of it: a lone "*" or the reserved integer equals
 * anything, so tests that must tell a wildcard from a real value check hasWildcards or compare the
 * text dump instead of using equality. Failures are checked through expectFailure, which looks at
 * the code, message and origin of the exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <variant>
#include <vector>

#include "tnAttributeKeys.h"
#include "tnAttributes.h"
#include "tnException.h"
#include "tnVS.h"

namespace keys = tnAttributeKeys;

namespace {

// The reserved integer is the largest 32-bit value, 2147483647. One less is an ordinary number.
constexpr std::int32_t W = tnAttributes::kWildcardInt;

using Entry = std::pair<std::wstring, std::variant<const wchar_t*, std::int32_t>>;

// Builds a set from key and value pairs, choosing the text or the number overload of set by what
// the variant holds. Entries are applied in order, so a repeated key ends up with its last value.
tnAttributes makeSet(std::initializer_list<Entry> entries) {
    tnAttributes set;
    for (const auto& [key, value] : entries) {
        if (std::holds_alternative<std::int32_t>(value)) {
            set.set(key, std::get<std::int32_t>(value));
        } else {
            set.set(key, std::get<const wchar_t*>(value));
        }
    }
    return set;
}

// Runs the action and requires a tnException with exactly this message. The file check ties the
// throw to tnAttributes.cpp, so an exception raised elsewhere with the same text fails. Other
// exception types are not caught here and fail the calling test.
void expectFailure(const std::function<void()>& action, const std::wstring& message) {
    try {
        action();
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        EXPECT_EQ(e.message(), message);
        EXPECT_NE(e.file().find(L"tnAttributes.cpp"), std::wstring::npos) << e.file();
        EXPECT_GT(e.line(), 0);
    }
}

}  // namespace

TEST(Attributes, ReadersReturnValuesAndDefaults) {
    const tnAttributes set = makeSet({{keys::kCodec, L"dv"}, {keys::kBitDepth, 10}});
    EXPECT_EQ(set.get(keys::kCodec).asString(), L"dv");
    EXPECT_EQ(set.getString(keys::kCodec, L"x"), L"dv");
    EXPECT_EQ(set.getString(keys::kFamily, L"none"), L"none");
    EXPECT_EQ(set.getString(keys::kFamily, std::wstring(L"other")), L"other");
    EXPECT_EQ(set.getInt(keys::kBitDepth, -1), 10);
    // A missing key is no error for readers that take a default.
    EXPECT_EQ(set.getInt(keys::kBitRate, -1), -1);
    EXPECT_TRUE(set.hasAttribute(keys::kCodec));
    EXPECT_FALSE(set.hasAttribute(keys::kFamily));
    EXPECT_TRUE(set.isEqual(keys::kCodec, L"dv"));
    EXPECT_FALSE(set.isEqual(keys::kCodec, L"DV"));
    // With a missing key isEqual answers false, where get would throw.
    EXPECT_FALSE(set.isEqual(keys::kFamily, L"dv"));
    EXPECT_TRUE(set.isEqual(keys::kBitDepth, 10));
    EXPECT_FALSE(set.isEqual(keys::kBitDepth, 8));
    EXPECT_FALSE(set.isEqual(keys::kBitRate, 10));
}

// A default covers a missing key only. A value of the other type throws even when its text looks
// like a number, as "25" does, because nothing is converted. The message shows the offending value
// in quotes for both types.
TEST(Attributes, WrongTypeOrMissingKeyThrows) {
    const tnAttributes set = makeSet({{keys::kCodec, L"25"}, {keys::kBitDepth, 7}});
    // The lambdas hold the set by reference, so it has to be declared before the table and outlive
    // it.
    const struct {
        std::function<void()> action;
        const wchar_t* message;
    } cases[] = {
        {[&] { set.getInt(keys::kCodec, 0); }, L"Attribute is not an int, it is \"25\""},
        {[&] { set.isEqual(keys::kCodec, 25); }, L"Attribute is not an int, it is \"25\""},
        {[&] { set.isEqual(keys::kBitDepth, L"7"); }, L"Attribute is not a string, it is \"7\""},
        {[&] { set.getString(keys::kBitDepth, L""); }, L"Attribute is not a string, it is \"7\""},
        {[&] { set.get(keys::kFamily); }, L"Attribute \"family\" not found"},
    };
    for (const auto& c : cases) expectFailure(c.action, c.message);
    EXPECT_EQ(set.size(), 2u);
}

TEST(Attributes, SettingAnotherTypeReplacesTheWholeValue) {
    tnAttributes set;
    set.set(keys::kBitDepth, 7);
    set.set(keys::kBitDepth, L"ten");
    // Equality with a fresh text value shows the number went back to 0.
    EXPECT_EQ(set.get(keys::kBitDepth).type(), tnAttributes::Value::String);
    EXPECT_TRUE(set.get(keys::kBitDepth) == tnAttributes::Value(L"ten"));
    set.set(keys::kBitDepth, 10);
    EXPECT_EQ(set.get(keys::kBitDepth).type(), tnAttributes::Value::Int);
    EXPECT_TRUE(set.get(keys::kBitDepth) == tnAttributes::Value(10));
    EXPECT_EQ(set.get(keys::kBitDepth).toText(), L"10");

    // The family key was never set: removing an absent key does nothing.
    set.remove(keys::kFamily);
    set.remove(keys::kBitDepth);
    EXPECT_TRUE(set.empty());
}

// a.matches(b) holds when b has each key of a and the two values are equal or either is a
// wildcard; further keys in b do not matter. For example, bit depth W matches a set with bit depth
// 10 and a family, but does not cover it, since a has no family. A wildcard stands for a value and
// not for a missing key, so bit depth W does not match the empty set, while the empty set matches
// everything.
TEST(Attributes, MatchesAndCoversWithWildcards) {
    const struct {
        const char* what;
        tnAttributes a, b;
        bool matches, covers;
    } cases[] = {
        {"int wildcard against any value", makeSet({{keys::kBitDepth, W}}),
         makeSet({{keys::kBitDepth, 10}, {keys::kFamily, L"dv"}}), true, false},
        {"wildcard key missing on the other side", makeSet({{keys::kBitDepth, W}}), makeSet({}), false, true},
        {"empty set", makeSet({}), makeSet({{keys::kCodec, L"dv"}}), true, false},
        {"text wildcard", makeSet({{keys::kCodec, L"*"}}), makeSet({{keys::kCodec, L"h264"}}), true, true},
        {"wildcard on the right", makeSet({{keys::kCodec, L"dv"}}), makeSet({{keys::kCodec, L"*"}}), true, true},
        {"different texts", makeSet({{keys::kCodec, L"dv"}}), makeSet({{keys::kCodec, L"h264"}}), false, false},
        {"text comparison is case-sensitive", makeSet({{keys::kCodec, L"DV"}}), makeSet({{keys::kCodec, L"dv"}}), false,
         false},
        {"only a lone star is a wildcard", makeSet({{keys::kCodec, L"**"}}), makeSet({{keys::kCodec, L"dv"}}), false,
         false},
        {"one below the int wildcard is a number", makeSet({{keys::kBitDepth, W - 1}}),
         makeSet({{keys::kBitDepth, 10}}), false, false},
        {"the int wildcard text is not a wildcard", makeSet({{keys::kBitDepth, L"2147483647"}}),
         makeSet({{keys::kBitDepth, L"10"}}), false, false},
        {"equal numbers", makeSet({{keys::kBitDepth, 10}}), makeSet({{keys::kBitDepth, 10}, {keys::kScan, L"*"}}), true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.matches(c.b), c.matches);
        EXPECT_EQ(c.a.covers(c.b), c.covers);
        // The two tests are one test with the roles exchanged.
        EXPECT_EQ(c.b.covers(c.a), c.matches);
        EXPECT_EQ(c.b.matches(c.a), c.covers);
    }
}

// Equality needs the same number of entries and the same keys; only then may a wildcard on either
// side stand in for the other value, even across types. It is therefore not transitive: "dv"
// equals "*" and "*" equals "h264", but "dv" does not equal "h264". Do not use it to remove
// duplicates or to prove that two sets are identical.
TEST(Attributes, EqualityTreatsWildcardsAsEqualToAnything) {
    const struct {
        const char* what;
        tnAttributes a, b;
        bool equal;
    } cases[] = {
        {"text wildcard", makeSet({{keys::kCodec, L"*"}, {keys::kFamily, L"mpeg4"}}),
         makeSet({{keys::kCodec, L"h264"}, {keys::kFamily, L"mpeg4"}}), true},
        {"int wildcard against a text", makeSet({{keys::kBitDepth, W}}), makeSet({{keys::kBitDepth, L"ten"}}), true},
        {"int wildcard", makeSet({{keys::kBitDepth, W}}), makeSet({{keys::kBitDepth, 8}}), true},
        {"different sizes", makeSet({{keys::kCodec, L"*"}}), makeSet({{keys::kCodec, L"*"}, {keys::kScan, L"*"}}),
         false},
        {"different keys", makeSet({{keys::kCodec, L"*"}}), makeSet({{keys::kFamily, L"*"}}), false},
        {"different values", makeSet({{keys::kBitDepth, 8}}), makeSet({{keys::kBitDepth, 10}}), false},
        {"text and number", makeSet({{keys::kBitDepth, 8}}), makeSet({{keys::kBitDepth, L"8"}}), false},
        {"both empty", makeSet({}), makeSet({}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Checked in both directions because the wildcard may sit on either side.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(Attributes, WildcardsAreFoundAndNotMerged) {
    EXPECT_FALSE(makeSet({}).hasWildcards());
    EXPECT_FALSE(makeSet({{keys::kCodec, L"dv"}, {keys::kBitDepth, 10}}).hasWildcards());
    EXPECT_TRUE(makeSet({{keys::kCodec, L"dv"}, {keys::kBitDepth, W}}).hasWildcards());
    EXPECT_TRUE(makeSet({{keys::kCodec, L"*"}}).hasWildcards());

    tnAttributes target = makeSet({{keys::kCodec, L"dv"}, {keys::kBitDepth, 8}, {keys::kScan, L"interlace"}});
    // Codec and bit depth arrive as wildcards and must leave "dv" and 8 alone. Family is new and
    // is added. Scan is a real value, so the number 1 replaces the text "interlace".
    target.mergeNonWildcards(
        makeSet({{keys::kCodec, L"*"}, {keys::kFamily, L"mpeg4"}, {keys::kBitDepth, W}, {keys::kScan, 1}}));
    const tnAttributes expected =
        makeSet({{keys::kCodec, L"dv"}, {keys::kFamily, L"mpeg4"}, {keys::kBitDepth, 8}, {keys::kScan, 1}});
    // Has to be checked apart from the comparison below, which would accept a wildcard that
    // slipped into the target.
    EXPECT_FALSE(target.hasWildcards());
    EXPECT_TRUE(target == expected);
    // Also shows that the type changed: on a text value this call would throw.
    EXPECT_TRUE(target.isEqual(keys::kScan, 1));
}

TEST(Attributes, CopiesAreIndependentAndSelfAssignmentKeepsEntries) {
    tnAttributes original = makeSet({{keys::kCodec, L"dv"}, {keys::kBitDepth, 8}});
    tnAttributes copy(original);
    copy.set(keys::kCodec, L"h264");
    EXPECT_TRUE(original.isEqual(keys::kCodec, L"dv"));

    copy = original;
    EXPECT_TRUE(copy.isEqual(keys::kCodec, L"dv"));
    tnAttributes& alias = copy;
    // Assigning through a reference to the same object: an assignment that cleared its target
    // before copying would lose both entries here.
    copy = alias;
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_TRUE(copy.isEqual(keys::kBitDepth, 8));
}

TEST(Attributes, MovingTakesTheWholeSetAndLeavesTheSourceEmptyAndUsable) {
    tnAttributes source = makeSet({{keys::kCodec, L"dv"}, {keys::kBitDepth, 8}, {keys::kScan, L"interlace"}});
    // Builds the derived type straight from the base set, taking over its entries.
    const tnVS sampling(std::move(source));
    EXPECT_EQ(sampling.size(), 3u);
    EXPECT_TRUE(sampling.isEqual(keys::kCodec, L"dv"));
    EXPECT_TRUE(sampling.isEqual(keys::kBitDepth, 8));
    // A source that is empty and can be filled again is part of the contract, which is more than a
    // moved-from object promises in general.
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): left empty on purpose
    source.set(keys::kCodec, L"h264");
    EXPECT_EQ(source.size(), 1u);

    tnAttributes moved(std::move(source));
    EXPECT_TRUE(moved.isEqual(keys::kCodec, L"h264"));
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(tnVS().empty());
    EXPECT_TRUE(tnAttributes().empty());
}

// setKeyOnly drops the old text of scan and adds brand as a new entry, which with the untouched
// bit depth makes three.
TEST(Attributes, KeyOnlyEntriesReplaceWhateverWasThere) {
    tnAttributes set = makeSet({{keys::kScan, L"interlace"}, {keys::kBitDepth, 10}});
    set.setKeyOnly(keys::kScan);
    set.setKeyOnly(keys::kBrand);
    EXPECT_EQ(set.size(), 3u);
    for (const auto* key : {&keys::kScan, &keys::kBrand}) {
        const auto& value = set.get(*key);
        EXPECT_EQ(value.type(), tnAttributes::Value::None);
        EXPECT_EQ(value.toText(), L"");
        // A key without a value is not a wildcard, although its text is empty.
        EXPECT_FALSE(value.isWildcard());
    }
    EXPECT_TRUE(set.isEqual(keys::kBitDepth, 10));
}

TEST(Attributes, WildcardsFilledFromAnotherSet) {
    const tnAttributes pattern =
        makeSet({{keys::kStoredWidth, W}, {keys::kCodec, L"*"}, {keys::kFamily, L"dv"}, {keys::kBitDepth, W}});
    const tnAttributes concrete =
        makeSet({{keys::kStoredWidth, 1920}, {keys::kFamily, L"mpeg2"}, {keys::kScan, L"interlace"}});
    // Only wildcards that have a counterpart are filled. Stored width becomes 1920; codec and bit
    // depth stay wildcards because the other set lacks them; family keeps "dv" against "mpeg2";
    // scan is not taken over because the pattern has no such key.
    const tnAttributes filled = pattern.withWildcardsFrom(concrete);
    // Dumps are compared because equality would hold even if the stored width had stayed a
    // wildcard.
    EXPECT_EQ(filled.toXmlText(),
              makeSet({{keys::kStoredWidth, 1920}, {keys::kCodec, L"*"}, {keys::kFamily, L"dv"}, {keys::kBitDepth, W}})
                  .toXmlText());
    EXPECT_EQ(pattern.getInt(keys::kStoredWidth, 0), W);  // the pattern itself is unchanged
}

// In UTF-16 the character U+1F3AC is the pair D83C DFAC, and D83C sorts before FF21. Comparing
// whole code points would put it last, as 1F3AC is greater than FF21, so where wchar_t has 32 bits
// a plain string comparison gives the wrong order.
TEST(Attributes, KeysAreOrderedByTheirUtf16CodeUnits) {
    tnAttributes set;
    set.set(L"\uFF21", 1);
    set.set(L"\U0001F3AC", 2);
    set.set(L"a", 3);
    std::vector<std::wstring> order;
    for (const auto& [key, value] : set) order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::wstring>{L"a", L"\U0001F3AC", L"\uFF21"}));
}
