/*
 * Checks a key-value set whose entries each carry one of three types: text, unsigned 32-bit number
 * or truth value. The tests store values with the overloads of Set and read them back with the
 * getter of the matching type. They also cover the two exceptions, for a missing key and for a
 * wrong type, and the independence of copies.
 */
#include <gtest/gtest.h>

#include "tnKeyValues.h"

using namespace tnUtils::KeyValue;

TEST(tnKeyValues, TypedValuesRoundTripAndReplaceEachOther) {
    tnKeyValues values;
    values.Set(L"text", std::wstring(L"caf\u00E9"));
    // A pointer converts to bool more readily than to std::wstring, so without an overload for
    // wide literals this call would store true.
    values.Set(L"literal", L"abc");
    // Above 2147483647, so a value passed through a signed 32-bit integer would not come back
    // intact.
    values.Set(L"number", 4000000000u);
    values.Set(L"flag", true);
    EXPECT_EQ(values.GetStringValue(L"text"), L"caf\u00E9");
    EXPECT_EQ(values.GetStringValue(L"literal"), L"abc") << "a literal is text, not a truth value";
    EXPECT_EQ(values.GetUint32Value(L"number"), 4000000000u);
    EXPECT_TRUE(values.GetBoolValue(L"flag"));

    values.Set(L"x", std::wstring(L"5"));
    EXPECT_THROW(values.GetUint32Value(L"x"), KeyValueWrongTypeException);
    // Setting a key again replaces the type along with the value: the text "5" is gone, and the
    // number is not converted back to text.
    values.Set(L"x", 5u);
    EXPECT_EQ(values.GetUint32Value(L"x"), 5u);
    EXPECT_THROW(values.GetStringValue(L"x"), KeyValueWrongTypeException);
    EXPECT_THROW(values.GetBoolValue(L"x"), KeyValueWrongTypeException);
}

TEST(tnKeyValues, MissingKeysThrowEmptyExceptions) {
    tnKeyValues values;
    values.Set(L"Name", std::wstring(L"a"));
    EXPECT_TRUE(values.Contains(L"Name"));
    EXPECT_FALSE(values.Contains(L"name")) << "keys are case-sensitive";
    EXPECT_FALSE(values.Contains(L"absent"));
    try {
        values.GetBoolValue(L"absent");
        FAIL() << "no exception";
    } catch (const KeyValueNotPresentException& e) {
        // A missing key is reported by the exception's type alone; code, message, file and line
        // stay empty.
        EXPECT_EQ(e.code(), 0);
        EXPECT_TRUE(e.message().empty());
        EXPECT_TRUE(e.file().empty());
        EXPECT_EQ(e.line(), 0);
    }
    try {
        values.GetUint32Value(L"Name");
        FAIL() << "no exception";
    } catch (const tnException& e) {
        EXPECT_NE(dynamic_cast<const KeyValueWrongTypeException*>(&e), nullptr) << "caught as a tnException kind";
        EXPECT_EQ(e.code(), 0);
    }
    values.Remove(L"Name");
    // Removing a key that is not there is allowed and must not throw.
    values.Remove(L"never there");
    EXPECT_FALSE(values.Contains(L"Name"));
    EXPECT_THROW(values.GetStringValue(L"Name"), KeyValueNotPresentException);
}

TEST(tnKeyValues, AssignedSetsChangeIndependently) {
    tnKeyValues first;
    first.Set(L"shared", 1u);
    first.Set(L"gone", true);
    tnKeyValues second;
    second.Set(L"old", false);
    second = first;
    EXPECT_FALSE(second.Contains(L"old")) << "assignment replaces the content";
    // Changes one shared key and removes another in the copy, so that both kinds of change are
    // checked against the source.
    second.Set(L"shared", 2u);
    second.Remove(L"gone");
    EXPECT_EQ(first.GetUint32Value(L"shared"), 1u);
    EXPECT_TRUE(first.Contains(L"gone"));
    EXPECT_EQ(second.GetUint32Value(L"shared"), 2u);

    const tnKeyValues copy(first);
    first.Set(L"shared", 3u);
    EXPECT_EQ(copy.GetUint32Value(L"shared"), 1u);
}

TEST(tnKeyValues, ValuesNameTheirTypes) {
    EXPECT_EQ(StringValue(L"a").typeName(), L"String");
    EXPECT_EQ(Uint32Value(1).typeName(), L"Uint32");
    EXPECT_EQ(BoolValue(true).typeName(), L"Bool");
}
