/*
 * Checks how a text of `key=value;` pairs is parsed, queried, edited and written back. A
 * ServerAttributes object holds the parsed pairs, while the static helpers take the whole text
 * with each call. The static setters and RemoveKey change the caller's string in place, so their
 * tests compare the string itself afterwards. Edited texts are rebuilt from the parsed pairs,
 * which is why the expected strings are in key order, escaped, and without the pairs the parser
 * refused. Tests that look at the log create their CapturedLog before the first call whose lines
 * they check.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "CapturedLog.h"
#include "ServerAttributes.h"

using halvex::test::CapturedLog;

namespace {

// Failure messages go to a narrow stream, so wide case texts become UTF-8 before they are
// streamed.
std::string narrow(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }

}  // namespace

TEST(ServerAttributes, ParsesPairsWithEscapesAndDropsMalformedOnes) {
    struct Case {
        const wchar_t* text;
        // Values are written here as they read after unescaping: `D:\\media\;x` in the text must
        // come back as `D:\media;x`.
        std::vector<std::pair<const wchar_t*, const wchar_t*>> present;
        // Keys whose lookup must fail. The empty string among them checks that the pair `=x` was
        // not stored under an empty key.
        std::vector<const wchar_t*> absent;
    };
    // Only the first unescaped "=" splits a pair. Later ones vanish from the value, so `A=b=c;`
    // gives `bc`, whereas `A=b\=c;` keeps the sign and gives `b=c`. In `K\=Y=v;` the escaped sign
    // belongs to the key, which leaves no key `K` to find.
    const Case cases[] = {
        {L"A=1;B=2", {{L"A", L"1"}}, {L"B"}},          // the last pair lacks its ";"
        {L"A=1;A=2;", {{L"A", L"1"}}, {}},             // the first pair of a key wins
        {L"=x;A=;C=3;", {{L"C", L"3"}}, {L"", L"A"}},  // empty key, empty value
        {LR"(PATH=D:\\media\;x;)", {{L"PATH", LR"(D:\media;x)"}}, {}},
        {L"A=b=c;", {{L"A", L"bc"}}, {}},
        {LR"(A=b\=c;)", {{L"A", L"b=c"}}, {}},
        {LR"(K\=Y=v;)", {{L"K=Y", L"v"}}, {L"K"}},
        {LR"(A=1;B=2\;)", {{L"A", L"1"}}, {L"B"}},  // escaped ";" ends nothing
        {LR"(A=1;B=2\)", {{L"A", L"1"}}, {L"B"}},   // a final backslash ends the text
        {L" A = 1 ;", {{L" A ", L" 1 "}}, {L"A"}},  // blanks belong to keys and values
        {L"", {}, {L"A"}},
    };
    for (const auto& c : cases) {
        const ServerAttributes attributes(c.text);
        for (const auto& [key, want] : c.present) {
            std::wstring value;
            EXPECT_TRUE(attributes.GetValue(key, value)) << narrow(c.text) << " key " << narrow(key);
            EXPECT_EQ(value, want) << narrow(c.text);
        }
        for (const wchar_t* key : c.absent) {
            // The preset text shows that a failed lookup does not write to the caller's string.
            std::wstring value = L"untouched";
            EXPECT_FALSE(attributes.GetValue(key, value)) << narrow(c.text) << " key " << narrow(key);
            EXPECT_EQ(value, L"untouched");
        }
    }
}

// A second Parse does not merge with the first: the A read by the constructor can no longer be
// found once `B=2;` has been parsed.
TEST(ServerAttributes, ParseReplacesEarlierPairs) {
    ServerAttributes attributes(L"A=1;");
    attributes.Parse(L"B=2;");
    std::wstring value;
    EXPECT_FALSE(attributes.GetValue(L"A", value));
    EXPECT_TRUE(attributes.GetValue(L"B", value));
}

TEST(ServerAttributes, RefusedPairsAreLoggedAndTheRestIsRead) {
    CapturedLog log;
    ServerAttributes attributes;
    EXPECT_TRUE(attributes.InsertPair(L"A", L"1"));
    EXPECT_FALSE(attributes.InsertPair(L"A", L"2"));
    EXPECT_FALSE(attributes.InsertPair(L"", L"x"));
    EXPECT_FALSE(attributes.InsertPair(L"B", L""));
    // One parse meets the same three refusals as the calls above: `=x` has no key, `A=` has no
    // value, and `A=2` finds `A=1` already stored. The refused `A=` does not reserve its key, so
    // `A=1` is still accepted, and C behind them is still read.
    EXPECT_EQ(ServerAttributes::GetStringValue(L"=x;A=;A=1;A=2;C=3;", L"C"), L"3");

    // Level names keep their leading padding because they are compared with the very start of the
    // line.
    const struct {
        const char* levelName;
        const char* message;
    } expected[] = {
        {"     WARNING", "ServerAttributes::InsertPair failed - key already exists"},
        {"*    ERROR", "ServerAttributes::InsertPair failed with empty key"},
        {"*    ERROR", "ServerAttributes::InsertPair failed with empty value"},
    };
    for (const auto& e : expected) {
        const auto lines = log.linesWith(std::string(" : ") + e.message);
        ASSERT_EQ(lines.size(), 2u) << e.message;  // once by hand, once in the parse
        // rfind with position 0 can match only at the start of the line, which makes this a prefix
        // test.
        for (const auto& line : lines) EXPECT_EQ(line.rfind(e.levelName, 0), 0u) << line;
    }
    // The refused second insert must not have replaced the stored value.
    std::wstring value;
    ASSERT_TRUE(attributes.GetValue(L"A", value));
    EXPECT_EQ(value, L"1");
}

// Callers get each credential in full while the log shows none of them. `Passphrase` covers a key
// in mixed case. S3_SESSION_TOKEN stands in the text twice, so the refusal of the repeated pair is
// also checked for keeping its value `sec0nd` out of the log.
TEST(ServerAttributes, FoundValuesAreLoggedButNeverCredentials) {
    CapturedLog log;
    const std::wstring text =
        L"WRITE_BUFFER_SIZE=512;DB_PASSWORD=hunter2;S3_PROXY_PASS=pr0xy;S3_SESSION_TOKEN=tok3n;"
        L"S3_SECRET_KEY=s3cr3t;AWS_ACCESS_KEY=acc3ss;Passphrase=phr4se;S3_SESSION_TOKEN=sec0nd;";
    EXPECT_EQ(ServerAttributes::GetWriteBufferSize(text).get(), 512);
    const std::pair<const wchar_t*, const wchar_t*> secrets[] = {
        {L"DB_PASSWORD", L"hunter2"},  {L"S3_PROXY_PASS", L"pr0xy"},   {L"S3_SESSION_TOKEN", L"tok3n"},
        {L"S3_SECRET_KEY", L"s3cr3t"}, {L"AWS_ACCESS_KEY", L"acc3ss"}, {L"Passphrase", L"phr4se"},
    };
    for (const auto& [key, value] : secrets) {
        EXPECT_EQ(ServerAttributes::GetStringValue(text, key), value);
        EXPECT_TRUE(ServerAttributes::Contains(text, key));
    }

    const auto found = log.linesWith("Found Server Attribute");
    // With no lines at all the loop below would pass without checking anything.
    ASSERT_FALSE(found.empty());
    for (const auto& line : found) {
        EXPECT_EQ(line.rfind("     info", 0), 0u) << line;
        EXPECT_NE(line.find(" : Found Server Attribute [WRITE_BUFFER_SIZE=512]"), std::string::npos) << line;
    }
    // The search covers the whole captured text, not just the "Found" lines, so a value that
    // slipped into a refusal message would show up too.
    const std::string all = log.text();
    for (const char* secret : {"hunter2", "pr0xy", "tok3n", "s3cr3t", "acc3ss", "phr4se", "sec0nd"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " reached the log:\n" << all;
    }
}

// Near misses must fail: another case, a mere prefix of the key, and the key with a blank behind
// it. GetStringValue answers an absent key with an empty string, which is unambiguous for parsed
// text because pairs with an empty value are refused.
TEST(ServerAttributes, LookupsAreExactAndCaseSensitive) {
    const std::wstring text = L"WRITE_BUFFER_SIZE=64;";
    EXPECT_TRUE(ServerAttributes::Contains(text, L"WRITE_BUFFER_SIZE"));
    EXPECT_FALSE(ServerAttributes::Contains(text, L"write_buffer_size"));
    EXPECT_FALSE(ServerAttributes::Contains(text, L"WRITE_BUFFER"));
    EXPECT_FALSE(ServerAttributes::Contains(text, L"WRITE_BUFFER_SIZE "));
    EXPECT_EQ(ServerAttributes::GetStringValue(text, L"MISSING"), L"");
}

TEST(ServerAttributes, IntegerValues) {
    struct Case {
        const wchar_t* text;
        // No value means that the key is absent, which differs from a key whose text converts to
        // 0.
        std::optional<int> want;
    };
    // Conversion accepts leading blanks and a sign, then stops at the first character that is no
    // digit: `12ab` gives 12 and `ab` gives 0. Numbers outside the range of int are clamped, so
    // 99999999999 becomes INT_MAX.
    const Case cases[] = {
        {L"WRITE_BUFFER_SIZE=12ab;", 12},
        {L"WRITE_BUFFER_SIZE=ab;", 0},  // present, value 0
        {L"WRITE_BUFFER_SIZE=  -7;", -7},
        {L"WRITE_BUFFER_SIZE=+9;", 9},
        {L"WRITE_BUFFER_SIZE=99999999999;", INT_MAX},
        {L"WRITE_BUFFER_SIZE=-99999999999;", INT_MIN},
        {L"OTHER=1;", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = ServerAttributes::GetIntValue(c.text, L"WRITE_BUFFER_SIZE");
        // This has to be an ASSERT: on a mismatch, the get() below could run on an unset value and
        // throw.
        ASSERT_EQ(value.isSet(), c.want.has_value()) << narrow(c.text);
        if (c.want) {
            EXPECT_EQ(value.get(), *c.want) << narrow(c.text);
        }
    }
    // Reading an unset value throws, so a caller that cannot be sure of the key has to ask isSet()
    // first.
    EXPECT_THROW(ServerAttributes::GetWriteBufferSize(L"").get(), tnUnsetValueException);
}

// The whole text must be one of the accepted words, in upper or lower case. Blanks are not
// trimmed, so ` yes` is false, and a nonzero number other than 1, such as 2, is false as well.
TEST(ServerAttributes, TrueValues) {
    for (const wchar_t* yes : {L"yes", L"YES", L"True", L"1"}) EXPECT_TRUE(ServerAttributes::IsTrue(yes));
    for (const wchar_t* no : {L"", L"no", L"0", L"2", L"y", L"on", L" yes", L"yes "}) {
        EXPECT_FALSE(ServerAttributes::IsTrue(no)) << narrow(no);
    }
    EXPECT_TRUE(ServerAttributes::GetBoolValue(L"ENCODE_MPEG2_OPEN_GOP=TRUE;", L"ENCODE_MPEG2_OPEN_GOP"));
    // An absent key reads as false, so the result alone does not tell it from a key set to `no`.
    EXPECT_FALSE(ServerAttributes::GetBoolValue(L"", L"ENCODE_MPEG2_OPEN_GOP"));
}

TEST(ServerAttributes, TypedAccessors) {
    using SA = ServerAttributes;
    struct Case {
        const wchar_t* text;
        // A plain function pointer serves all cases. Accessors that return int are listed
        // directly; the others are wrapped in lambdas without captures, which convert to this
        // type.
        int (*read)(const std::wstring&);
        int want;
    };
    // The two audio accessors number their three answers differently. GetOutputAudioOnly gives 1
    // for yes, 0 for `Not_Allowed` and 2 for `no` or an absent key; GetOutputAacAudio gives 2 for
    // true, 1 for `no` and 0 for an absent key. An empty value acts like an absent key because the
    // parser refuses the pair.
    const Case cases[] = {
        {L"OUTPUT_AUDIO_ONLY=YES;", SA::GetOutputAudioOnly, 1},
        {L"OUTPUT_AUDIO_ONLY=Not_Allowed;", SA::GetOutputAudioOnly, 0},
        {L"OUTPUT_AUDIO_ONLY=no;", SA::GetOutputAudioOnly, 2},
        {L"OUTPUT_AUDIO_ONLY=;", SA::GetOutputAudioOnly, 2},
        {L"", SA::GetOutputAudioOnly, 2},
        {L"", SA::GetOutputAacAudio, 0},
        {L"OUTPUT_AAC_AUDIO=;", SA::GetOutputAacAudio, 0},
        {L"OUTPUT_AAC_AUDIO=true;", SA::GetOutputAacAudio, 2},
        {L"OUTPUT_AAC_AUDIO=no;", SA::GetOutputAacAudio, 1},
        {L"USE_OMNEON_MOV_LAYOUT=no;", [](const std::wstring& t) { return int(SA::GetUseOmneonMovLayout(t)); }, 1},
        {L"", [](const std::wstring& t) { return int(SA::GetUseOmneonMovLayout(t)); }, 0},
        {L"ENCODE_MPEG2_OPEN_GOP=yes;", [](const std::wstring& t) { return int(SA::GetEncodeMpeg2OpenGop(t)); }, 1},
        {L"ENCODE_MPEG2_OPEN_GOP=x;", [](const std::wstring& t) { return int(SA::GetEncodeMpeg2OpenGop(t)); }, 0},
        {L"DISCARD_DATA_TRACKS=1;", [](const std::wstring& t) { return int(SA::GetDiscardDataTracks(t)); }, 1},
        {L"SUPPRESS_MXF_NAME=True;", [](const std::wstring& t) { return int(SA::GetSuppressMxfName(t)); }, 1},
        {L"SUPPRESS_MXF_NAME=0;", [](const std::wstring& t) { return int(SA::GetSuppressMxfName(t)); }, 0},
        {L"DELETE_VERIFY_THRESHOLD=40;", [](const std::wstring& t) { return SA::GetDeleteVerifyThreshold(t).get(); },
         40},
        {L"DELETE_VERIFY_THRESHOLD_PERCENT=15;DELETE_VERIFY_THRESHOLD=40;",
         [](const std::wstring& t) { return SA::GetDeleteVerifyThresholdPercent(t).get(); }, 15},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.want) << narrow(c.text);
    // One key is a prefix of the other, and the lookup of the longer one must not pick up the 40.
    EXPECT_FALSE(SA::GetDeleteVerifyThresholdPercent(L"DELETE_VERIFY_THRESHOLD=40;").isSet());
}

TEST(ServerAttributes, SettingAValueRewritesTheWholeTextInKeyOrder) {
    struct Case {
        const wchar_t* text;
        const wchar_t* key;
        const wchar_t* value;
        const wchar_t* want;
    };
    // Whatever the parser refuses is lost in the rewrite. From `b=1;a=2;a=3;` the parse keeps a=2
    // and b=1, the new value replaces a, and the result is `a=4;b=1;` with no trace of the 3.
    const Case cases[] = {
        {L"A=1;B=2", L"X", L"3", L"A=1;X=3;"},       // the incomplete pair goes
        {L"b=1;a=2;", L"b", L"1", L"a=2;b=1;"},      // same value: still rewritten
        {L"b=1;a=2;a=3;", L"a", L"4", L"a=4;b=1;"},  // the repeated key goes too
        {L"", L"K", L"x=y;z", LR"(K=x\=y\;z;)"},
        {L"", LR"(D\E)", LR"(C:\media)", LR"(D\\E=C:\\media;)"},
        {L"A=1;K=v;", L"K", L"", L"A=1;"},  // an empty value removes the key
        {L"A=1;", L"", L"v", L"A=1;"},      // an empty key is refused
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        ServerAttributes::SetValue(text, c.key, c.value);
        EXPECT_EQ(text, c.want) << narrow(c.text) << " " << narrow(c.key);
        // An empty key or value stores nothing, so there is nothing to read back in those cases.
        if (*c.key && *c.value) {
            EXPECT_EQ(ServerAttributes::GetStringValue(text, c.key), c.value);
        }
    }
}

// Setting an empty value is not a silent delete: the old pair goes, and the refusal of the new one
// is logged as well.
TEST(ServerAttributes, RefusedValuesLogAndLeaveTheKeyAbsent) {
    CapturedLog log;
    std::wstring text = L"K=v;";
    ServerAttributes::SetValue(text, L"K", L"");
    EXPECT_FALSE(ServerAttributes::Contains(text, L"K"));
    EXPECT_TRUE(log.contains("ServerAttributes::InsertPair failed with empty value"));
    // SetValue and RemoveKey only delete keys they have found.
    ServerAttributes::RemoveKey(text, L"K");
    EXPECT_TRUE(log.linesWith("DeletePair failed").empty());
}

TEST(ServerAttributes, RemovingAKey) {
    std::wstring text = L"b=1;a=2;c=3";
    ServerAttributes::RemoveKey(text, L"x");
    EXPECT_EQ(text, L"b=1;a=2;c=3");  // absent: not even sorted
    ServerAttributes::RemoveKey(text, L"b");
    // The rewrite also loses `c=3`, which has no closing ";" and was therefore never a pair.
    EXPECT_EQ(text, L"a=2;");
}

TEST(ServerAttributes, NumbersAndBooleansReadBackAsWritten) {
    // INT_MIN has no positive counterpart in int, so a conversion that negated the number could
    // fail there.
    for (int number : {0, 7, -1, -42, INT_MAX, INT_MIN}) {
        std::wstring text;
        ServerAttributes::SetIntValue(text, L"N", number);
        EXPECT_EQ(ServerAttributes::GetIntValue(text, L"N").get(), number) << narrow(text);
    }
    std::wstring text;
    // Booleans are written as 1 and 0 whatever words the reader accepts, and setting the key again
    // replaces its value.
    ServerAttributes::SetBoolValue(text, L"B", true);
    EXPECT_EQ(text, L"B=1;");
    ServerAttributes::SetBoolValue(text, L"B", false);
    EXPECT_EQ(text, L"B=0;");
    EXPECT_FALSE(ServerAttributes::GetBoolValue(text, L"B"));
}

TEST(ServerAttributes, WritingBackGivesTheSamePairs) {
    // `=no` has no key and `M=2` repeats one, so three pairs remain, written in the order A, M, Z.
    const ServerAttributes parsed(LR"(Z=\\\\srv\\share\;x;A=a\=b;=no;M=1;M=2;)");
    EXPECT_EQ(parsed.ToString(), LR"(A=a\=b;M=1;Z=\\\\srv\\share\;x;)");
    std::wstring value;
    ASSERT_TRUE(parsed.GetValue(L"Z", value));
    EXPECT_EQ(value, LR"(\\srv\share;x)");
    // Parsing the written text and writing it again must change nothing, which shows that each
    // escape is undone and restored exactly.
    const ServerAttributes again(parsed.ToString());
    EXPECT_EQ(again.ToString(), parsed.ToString());
    EXPECT_EQ(ServerAttributes().ToString(), L"");
    EXPECT_EQ(ServerAttributes::EscapeText(LR"(a=b;c\d)"), LR"(a\=b\;c\\d)");
}

TEST(ServerAttributes, PairsAreKeptInUtf16Order) {
    // U+FF21 is one UTF-16 unit above every lead surrogate; U+1F3AC is a pair.
    const std::wstring high = L"\uFF21", astral = L"\U0001F3AC";
    // By code point U+FF21 comes before U+1F3AC, but in UTF-16 the latter starts with the unit
    // D83C, which is below FF21, so its key is written first. Where wchar_t has 32 bits, a plain
    // comparison of the wide strings would give the opposite order.
    const ServerAttributes parsed(high + L"=1;" + astral + L"=2;a=3;");
    EXPECT_EQ(parsed.ToString(), L"a=3;" + astral + L"=2;" + high + L"=1;");
}

// The object itself remembers the position of the walk. GetNextPair returns pairs in key order,
// answers false once after the last, and then begins again.
TEST(ServerAttributes, WalkingThePairs) {
    ServerAttributes pairs(L"b=2;a=1;");
    EXPECT_EQ(pairs.GetCount(), 2u);
    std::wstring key, value;
    std::vector<std::wstring> seen;
    while (pairs.GetNextPair(key, value)) seen.push_back(key + L"=" + value);
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"a=1", L"b=2"}));
    ASSERT_TRUE(pairs.GetNextPair(key, value));  // the walk starts again
    EXPECT_EQ(key, L"a");

    // An insert or a delete restarts the walk; a copy starts at its first pair.
    ASSERT_TRUE(pairs.GetNextPair(key, value));
    EXPECT_EQ(key, L"b");
    ServerAttributes copy(pairs);
    // `pairs` has just returned b, so an a from the copy shows that the position was not copied.
    ASSERT_TRUE(copy.GetNextPair(key, value));
    EXPECT_EQ(key, L"a");
    EXPECT_TRUE(pairs.InsertPair(L"c", L"3"));
    ASSERT_TRUE(pairs.GetNextPair(key, value));
    EXPECT_EQ(key, L"a");
    // The pair returned last is the one deleted, and the walk must go on from the new first pair,
    // b.
    EXPECT_TRUE(pairs.DeletePair(L"a"));
    ASSERT_TRUE(pairs.GetNextPair(key, value));
    EXPECT_EQ(key, L"b");
    // Two pairs plus c less a leaves two; the copy still has its own two, untouched by either
    // change.
    EXPECT_EQ(pairs.GetCount(), 2u);
    EXPECT_EQ(copy.GetCount(), 2u);
}

// Deleting an absent key returns false and keeps the count, and it is logged at info level rather
// than as a warning or error.
TEST(ServerAttributes, DeletingAnAbsentKeyIsLogged) {
    CapturedLog log;
    ServerAttributes pairs(L"a=1;");
    EXPECT_FALSE(pairs.DeletePair(L"x"));
    const auto lines = log.linesWith(" : ServerAttributes::DeletePair failed - key x not found");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("     info", 0), 0u) << lines[0];
    EXPECT_EQ(pairs.GetCount(), 1u);
}
