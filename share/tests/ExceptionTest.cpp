/*
 * Checks what the exception types carry and how they are raised, caught, copied and logged. The
 * throwing macros record the place of the failure, and helpers that raise for a caller take a
 * ThrowSite so that the caller's line is recorded instead. Exceptions with context gather a text
 * at each level they pass through, which the log function then writes out line by line. The
 * UtilValue tests cover the one failure with a fixed site, which names the same file and line
 * wherever it is raised.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "UtilValue.h"
#include "tnException.h"
#include "tnExceptionLog.h"

namespace {

constexpr tnResult kCode = TN_E_UNKNOWN;

// Helpers that raise for their callers, as parsers and writers have them.
[[noreturn]] void refuse(const tn::ThrowSite& site = tn::ThrowSite::here()) {
    // Uses the site passed in. The default argument is evaluated at the call, so the exception
    // points to the line that called refuse and not to this one.
    TN_THROW_FROM(site, tnEndOfClipException, L"refused", kCode);
}
[[noreturn]] void refuseAt(std::int64_t position, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_AT_FROM(site, tnParseException, L"a.mxf", position, L"bad key", kCode);
}

// Looks for the file name as a part of the path, since the compiler may record directories before
// it. The line must match exactly.
void expectRaisedAt(const tnException& e, int line) {
    EXPECT_NE(e.file().find(L"ExceptionTest.cpp"), std::wstring::npos) << e.file();
    EXPECT_EQ(e.line(), line);
    EXPECT_EQ(e.code(), kCode);
}

}  // namespace

TEST(Exception, ConstructorsFillAllFields) {
    // The narrow constructor reads its message as UTF-8: the two bytes C3 A9 become the single
    // character U+00E9.
    const tnException narrow("core/x.cpp", 12, "caf\xC3\xA9", TN_E_UNKNOWN);
    EXPECT_EQ(narrow.file(), L"core/x.cpp");
    EXPECT_EQ(narrow.line(), 12);
    EXPECT_EQ(narrow.message(), L"caf\u00E9");
    EXPECT_EQ(narrow.code(), TN_E_UNKNOWN);
    EXPECT_TRUE(tnFailed(narrow.code()));

    const tnException empty;
    EXPECT_EQ(empty.code(), 0);
    EXPECT_TRUE(empty.file().empty());
    EXPECT_TRUE(empty.message().empty());
    EXPECT_EQ(empty.line(), 0);
}

TEST(Exception, OnlyADefaultMadeOneIsClear) {
    EXPECT_TRUE(tnException().isClear());
    // Each field alone makes an error of it.
    const tnException held[] = {
        tnException(L"", 0, L"", TN_E_FAIL), tnException(L"x.cpp", 0, L"", 0), tnException(L"", 7, L"", 0),
        tnException(L"", 0, L"Connection with 127.0.0.1 lost", 0),  // code 0 with a message
    };
    // isClear must look at file, line, message and code together. The last entry has code 0, which
    // alone would look like success, but its message makes it an error.
    for (const tnException& e : held) EXPECT_FALSE(e.isClear()) << e.line() << " " << e.code();
}

// A log line of a failure names the check that failed: the macros' own line,
// or the line that called a helper raising for it.
TEST(Exception, EachFormRecordsTheFileAndLineItIsRaisedAt) {
    // Declared outside the try blocks so that the handlers can read it.
    int line = 0;
    try {
        // The raising statement has to stay on the very next line. Anything put between the two
        // makes the expected line wrong, here and in the blocks below.
        line = __LINE__ + 1;
        TN_THROW(tnException, L"here", kCode);
    } catch (const tnException& e) {
        expectRaisedAt(e, line);
        EXPECT_EQ(e.message(), L"here");
    }
    try {
        line = __LINE__ + 1;
        refuse();
    } catch (const tnEndOfClipException& e) {
        expectRaisedAt(e, line);
    }
    try {
        line = __LINE__ + 1;
        TN_THROW_AT(tnParseException, L"b.mov", 77, L"short atom", kCode);
    } catch (const tnParseException& e) {
        expectRaisedAt(e, line);
        EXPECT_EQ(e.context(), L"b.mov");
        EXPECT_EQ(e.position(), 77);
        EXPECT_EQ(e.message(), L"short atom");
    }
    try {
        line = __LINE__ + 1;
        // 2 to the power of 40 does not fit in 32 bits, so a position narrowed on its way through
        // the helper would show.
        refuseAt(1LL << 40);
    } catch (const tnParseException& e) {
        expectRaisedAt(e, line);
        EXPECT_EQ(e.context(), L"a.mxf");
        EXPECT_EQ(e.position(), 1LL << 40);
    }
    line = __LINE__ + 1;
    // TN_EXCEPTION gives the object without throwing it, and the site is the line where the macro
    // stands.
    expectRaisedAt(TN_EXCEPTION(tnException, L"made, not thrown", kCode), line);
}

// Handlers are tried in order, so the parse handler stands first: a read failure must pass it by
// and arrive at the handler for the base type.
TEST(Exception, KindsAreCaughtByTheirOwnTypeOnly) {
    bool caughtAsBase = false;
    try {
        TN_THROW(tnReadFileException, L"Network read from disk failed", TN_E_NETWORK_READ);
    } catch (const tnParseException&) {
        ADD_FAILURE() << "a read failure is not a parse failure";
    } catch (const tnException& e) {
        caughtAsBase = true;
        EXPECT_EQ(e.code(), TN_E_NETWORK_READ);
    }
    // Without the flag, the test would also pass if nothing had been thrown.
    EXPECT_TRUE(caughtAsBase);
}

TEST(Exception, ParseExceptionCopyKeepsContextAndPosition) {
    const tnParseException original(L"a.mxf", 1LL << 40, L"mxf.cpp", 7, L"bad key", TN_E_OUT_OF_MEMORY);
    const tnParseException copy(original);  // NOLINT
    EXPECT_EQ(copy.context(), L"a.mxf");
    EXPECT_EQ(copy.position(), 1LL << 40);
    EXPECT_EQ(copy.message(), L"bad key");
}

TEST(Exception, ReadFileExceptionCarriesContextAndPosition) {
    // Made without a place in a file, a read failure has an empty context and position 0.
    const auto unknown = TN_EXCEPTION(tnReadFileException, L"Network read from disk failed", TN_E_NETWORK_READ);
    EXPECT_EQ(unknown.context(), L"");
    EXPECT_EQ(unknown.position(), 0);

    // The position, 2 to the power of 33, lies beyond 4 GiB and so shows that offsets into large
    // files survive the copy.
    const tnReadFileException original(L"\\\\nas\\media\\a.mxf", 1LL << 33, "tnEssenceFile.cpp", 9,
                                       L"Network read from disk failed", TN_E_NETWORK_READ);
    const tnReadFileException copy(original);  // NOLINT
    EXPECT_EQ(copy.context(), L"\\\\nas\\media\\a.mxf");
    EXPECT_EQ(copy.position(), 1LL << 33);
    EXPECT_EQ(copy.file(), L"tnEssenceFile.cpp");
    EXPECT_EQ(copy.line(), 9);
    EXPECT_EQ(copy.code(), TN_E_NETWORK_READ);
}

// Each handler adds its own text and sends the exception on, so the list runs from the innermost
// level to the outermost. The caught reference is const, yet the added texts reach the next
// handler.
TEST(Exception, ContextCollectsOneTextPerLevel) {
    try {
        try {
            try {
                throw tnExceptionWithContext(L"partition");
            } catch (const tnExceptionWithContext& e) {
                e.addContextAndRethrow(L"header");
            }
        } catch (const tnExceptionWithContext& e) {
            e.addContextAndRethrow(L"file");
        }
    } catch (const tnExceptionWithContext& e) {
        EXPECT_EQ(e.code(), TN_E_AAF_PARSE);
        EXPECT_EQ(e.contexts(), (std::list<std::wstring>{L"partition", L"header", L"file"}));
        // Success leaves here; the FAIL below is reached when no exception came through.
        return;
    }
    FAIL();
}

TEST(UtilValue, UnsetReadsThrowTheFixedFailure) {
    tnUtils::UtilValue<std::int64_t> value;
    EXPECT_FALSE(value.isSet());
    try {
        value.get();
        FAIL();
    } catch (const tnUnsetValueException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        EXPECT_EQ(e.message(), L"Value not set");
        // The line is a fixed number and not the place of the throw, so it must not follow edits
        // to the code that raises it.
        EXPECT_EQ(e.line(), 58);
        EXPECT_NE(e.file().find(L"UtilValue"), std::wstring::npos);
    }
    // Adding to an unset value does not count it as 0: the call throws and the value stays unset.
    EXPECT_THROW(value.add(3), tnUnsetValueException);
    EXPECT_FALSE(value.isSet());
    EXPECT_THROW(value.throwIfUnset(), tnUnsetValueException);

    value.set(5);
    value.add(3);
    EXPECT_EQ(value.get(), 8);
    EXPECT_NO_THROW(value.throwIfUnset());
}

// A default-made exception must equal the one that get throws, so either way of raising it gives
// the same log line.
TEST(UtilValue, TheDefaultUnsetFailureCarriesTheFixedSite) {
    const tnUnsetValueException made;
    EXPECT_EQ(made.file(), L"tnUtils/UtilValue");
    EXPECT_EQ(made.line(), 58);
    EXPECT_EQ(made.message(), L"Value not set");
    EXPECT_EQ(made.code(), TN_E_FAIL);
    try {
        tnUtils::UtilValue<int>().get();
        FAIL();
    } catch (const tnUnsetValueException& e) {
        EXPECT_EQ(e.file(), made.file());
    }
}

TEST(Exception, ContextIsLoggedOneLineEach) {
    halvex::test::CapturedLog log;
    // With no context collected, the log gets the line with the code and nothing more.
    logExceptionWithContext(tnExceptionWithContext(), L"parse");
    ASSERT_EQ(log.texts(), std::vector<std::string>{"Exception caught during parse : 0x80e0601c"});

    halvex::test::CapturedLog again;
    try {
        // Called outside a handler, so addContextAndRethrow cannot rely on a bare throw, which
        // would end the program when no exception is being handled.
        tnExceptionWithContext(L"atom moov").addContextAndRethrow(L"file a.mov");
    } catch (const tnExceptionWithContext& e) {
        logExceptionWithContext(e, L"open");
    }
    const auto lines = again.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The failure itself is logged as an error and its context lines as information, so a filter
    // on errors shows one line for each exception.
    EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
    EXPECT_EQ(again.texts(),
              (std::vector<std::string>{"Exception caught during open : 0x80e0601c", "Exception Context: (atom moov)",
                                        "Exception Context: (file a.mov)"}));
    EXPECT_NE(lines[1].find("info"), std::string::npos) << lines[1];
}
