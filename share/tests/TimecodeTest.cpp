/*
 * Pins how tnTimecode converts between frame counts, labels of hours, minutes, seconds and frames,
 * packed BCD and text, at drop-frame and other rates. A whole day is compared frame by frame with
 * ReferenceCounter, which counts labels up without using tnTimecode, so a mistake that cancels out
 * in a round trip still shows. The remaining tests run through tables of cases. Three ways of
 * reading text are kept apart: parse answers true or false, fromText gives a result code and logs
 * one error line, and setFromText reads fixed places without validating them.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "StringUtilities.h"
#include "tnException.h"
#include "tnTimecode.h"

namespace {

struct Fields {
    std::uint32_t h, m, s, f;
};

// Uses EXPECT and not ASSERT, so one failing call reports every field that differs. The rate is
// not compared; tests that care about it check it themselves.
void expectFields(const tnTimecode& tc, Fields want, const std::string& context) {
    EXPECT_EQ(tc.hours(), want.h) << context;
    EXPECT_EQ(tc.minutes(), want.m) << context;
    EXPECT_EQ(tc.seconds(), want.s) << context;
    EXPECT_EQ(tc.frames(), want.f) << context;
}

// Labels frames one after another as a timecode counter does: after the last
// frame of a second comes the next second, and at the start of every minute
// not divisible by ten the first `dropped` frame numbers are skipped.
class ReferenceCounter {
public:
    // `fps` is the count of frame numbers in a second, a whole number even at fractional rates: 30
    // for 29.97 and 60 for 59.94.
    ReferenceCounter(std::uint32_t fps, std::uint32_t dropped) : m_fps(fps), m_dropped(dropped) {}
    Fields label() const { return m_label; }
    // Carries from frames up to hours and returns at the first field that does not overflow. With
    // 30 and 2, the label 0:00:59:29 overflows frames and seconds, minute 1 begins, and the frame
    // is set to 2. Hours do not wrap, so a whole day ends at 24 and not at 0.
    void next() {
        if (++m_label.f < m_fps) return;
        m_label.f = 0;
        if (++m_label.s < 60) return;
        m_label.s = 0;
        if (++m_label.m == 60) {
            m_label.m = 0;
            ++m_label.h;
        }
        // Reached only when a new minute has begun. The test comes after the minute has wrapped
        // from 60 to 0, so a new hour starts at frame 0, as minutes 10 to 50 in steps of ten do.
        if (m_label.m % 10 != 0) m_label.f = m_dropped;
    }

private:
    std::uint32_t m_fps, m_dropped;
    Fields m_label{0, 0, 0, 0};
};

}  // namespace

TEST(Timecode, WholeDayMatchesTheCountingOfATimecodeCounter) {
    struct Case {
        EFrameRate rate;
        std::uint32_t fps, dropped, framesPerDay;
    };
    // The drop-frame days follow from the skipped numbers: 54 of the 60 minutes in an hour skip 2,
    // so an hour at 29.97 has 108000 - 108 = 107892 frames and a day 24 times that, 2589408. At
    // 59.94 both the frames and the skips double.
    const Case cases[] = {
        {TN_FR_25, 25, 0, 24 * 3600 * 25},
        {TN_FR_29_97, 30, 2, 2589408},
        {TN_FR_59_94, 60, 4, 5178816},
    };
    for (const auto& c : cases) {
        ReferenceCounter counter(c.fps, c.dropped);
        int failures = 0;
        // The frame number and the counter must advance together, so both steps stand in the loop
        // header. Five failures end the loop, as one mistake could otherwise print millions of
        // lines; the counter then stops short of 24 hours and the check after the loop usually
        // fails as well.
        for (std::uint32_t frame = 0; frame < c.framesPerDay && failures < 5; ++frame, counter.next()) {
            const Fields want = counter.label();
            tnTimecode tc;
            const bool valid = tc.fromFrames(frame, c.rate);
            const bool same = valid && tc.hours() == want.h && tc.minutes() == want.m && tc.seconds() == want.s &&
                              tc.frames() == want.f;
            // The way back starts from the counter's label and not from `tc`, so a wrong
            // fromFrames cannot hide a matching mistake in toFrames. The packed form takes the
            // same label through BCD and must give the same count.
            const tnTimecode labelled(want.h, want.m, want.s, want.f, c.rate);
            tnTimecode unpacked;
            unpacked.fromSmpteBcd(labelled.toSmpteBcd(), c.rate);
            if (!same || labelled.toFrames() != frame || unpacked.toFrames() != frame) {
                ADD_FAILURE() << "rate " << c.rate << " frame " << frame << " expected " << want.h << ":" << want.m
                              << ":" << want.s << ":" << want.f << " got " << tc.hours() << ":" << tc.minutes() << ":"
                              << tc.seconds() << ":" << tc.frames() << " back " << labelled.toFrames();
                ++failures;
            }
        }
        // After framesPerDay steps the counter has to stand in hour 24, which checks the table's
        // number against the counting itself. The next line then pins the exact count, since
        // 24:00:00:00 is a label tnTimecode accepts.
        EXPECT_EQ(counter.label().h, 24u) << "rate " << c.rate;
        EXPECT_EQ(tnTimecode(24, 0, 0, 0, c.rate).toFrames(), c.framesPerDay);
    }
}

TEST(Timecode, KnownCountsAndTheirTexts) {
    struct Case {
        std::uint32_t count;
        EFrameRate rate;
        const wchar_t* text;
    };
    // The first minute of a drop-frame hour keeps all its 1800 numbers, 0 to 1799, so count 1800
    // is the first to meet a skip and reads 00:01:00;02. Ten minutes are 10 * 1800 - 9 * 2 = 17982
    // frames. The last row is the highest label at 60: 99:59:59 is 359999 seconds, and frame 59 is
    // added.
    const Case cases[] = {
        {1800, TN_FR_29_97, L"00:01:00;02"},
        {17982, TN_FR_29_97, L"00:10:00;00"},
        {107892, TN_FR_29_97, L"01:00:00;00"},
        {1799, TN_FR_29_97, L"00:00:59;29"},
        {3600, TN_FR_59_94, L"00:01:00;04"},
        {90000, TN_FR_25, L"01:00:00:00"},
        {86399, TN_FR_24, L"00:59:59:23"},
        {180000, TN_FR_50, L"01:00:00:00"},
        {359999 * 60 + 59, TN_FR_60, L"99:59:59:59"},
    };
    for (const auto& c : cases) {
        const tnTimecode tc(c.count, c.rate);
        EXPECT_EQ(tc.toText(), c.text) << c.count;
        tnTimecode parsed;
        // ASSERT leaves the test at the first text that is refused, because the count compared
        // next would then say nothing.
        ASSERT_TRUE(parsed.parse(c.text, c.rate)) << c.count;
        EXPECT_EQ(parsed.toFrames(), c.count);
    }
}

TEST(Timecode, Validity) {
    struct Case {
        Fields f;
        EFrameRate rate;
        bool valid;
    };
    // Hours run to 99 and not to 23. The skipped labels are invalid only in second 0 of a minute
    // not divisible by ten, which is why 0:01:01:00 and 0:10:00:00 pass at 29.97 while 0:01:00:01
    // does not. At 30 nothing is skipped, so 0:01:00:00 is valid there.
    const Case cases[] = {
        {{0, 0, 0, 24}, TN_FR_25, true},    {{0, 0, 0, 25}, TN_FR_25, false},
        {{99, 59, 59, 23}, TN_FR_24, true}, {{100, 0, 0, 0}, TN_FR_24, false},
        {{0, 60, 0, 0}, TN_FR_30, false},   {{0, 0, 60, 0}, TN_FR_30, false},
        {{0, 1, 0, 0}, TN_FR_29_97, false}, {{0, 1, 0, 1}, TN_FR_29_97, false},
        {{0, 1, 0, 2}, TN_FR_29_97, true},  {{0, 1, 1, 0}, TN_FR_29_97, true},
        {{0, 10, 0, 0}, TN_FR_29_97, true}, {{0, 1, 0, 2}, TN_FR_59_94, false},
        {{0, 1, 0, 3}, TN_FR_59_94, false}, {{0, 1, 0, 4}, TN_FR_59_94, true},
        {{0, 10, 0, 0}, TN_FR_59_94, true}, {{0, 1, 0, 0}, TN_FR_30, true},
        {{0, 0, 0, 0}, TN_FR_UNDEF, false}, {{0, 0, 0, 0}, static_cast<EFrameRate>(9), false},
        {{25, 0, 0, 0}, TN_FR_25, true},
    };
    for (const auto& c : cases) {
        tnTimecode tc;
        EXPECT_EQ(tc.set(c.f.h, c.f.m, c.f.s, c.f.f, c.rate), c.valid)
            << c.f.h << ":" << c.f.m << ":" << c.f.s << ":" << c.f.f << " rate " << c.rate;
        // Compares two truth values, so the dashes must appear for an invalid timecode and must
        // not appear for a valid one.
        EXPECT_EQ(tc.toText() == L"--:--:--:--", !c.valid);
    }
}

TEST(Timecode, NoRateKeepsOnlyTheFramesField) {
    tnTimecode tc(7, 8, 9, 10, TN_FR_UNDEF);
    EXPECT_EQ(tc.toFrames(), 10u);
    // The refused call does not keep the earlier content: the count was 10 before it, and the
    // fields are zero after it.
    EXPECT_FALSE(tc.fromFrames(1234, TN_FR_UNDEF));
    expectFields(tc, {0, 0, 0, 0}, "undefined rate");
}

TEST(Timecode, ArithmeticWithFramesAndTimecodes) {
    // This label is count 1799 and the next is 1800, so adding works on the count and the skip
    // comes from converting back to a label.
    const tnTimecode start(0, 0, 59, 29, TN_FR_29_97);
    expectFields(start + 1, {0, 1, 0, 2}, "one frame past a dropped minute");
    expectFields((start + 1) - 1, {0, 0, 59, 29}, "and back");

    const tnTimecode a(0, 0, 1, 0, TN_FR_25);
    const tnTimecode b(0, 0, 1, 0, TN_FR_29_97);
    const tnTimecode sum = a + b;  // 25 + 30 frames, at the left rate
    // 55 frames at 25 are two seconds and five frames. Converting the right operand to the left
    // rate first would give 50 frames and 0:00:02:00 instead.
    expectFields(sum, {0, 0, 2, 5}, "sum");
    EXPECT_EQ(sum.rate(), TN_FR_25);

    const tnTimecode zero = a - a;
    EXPECT_TRUE(zero.isValid());
    expectFields(zero, {0, 0, 0, 0}, "difference of equals");
    EXPECT_EQ(zero.toShortText(), L"00");

    // Below frame 0 the count wraps: a value far beyond 99 hours.
    const tnTimecode negative = a - (a + 1);
    EXPECT_FALSE(negative.isValid());
    // 25 - 26 in 32 unsigned bits is 2^32 - 1. The count stays readable although the timecode is
    // invalid, and subtracting a plain number wraps in the same way.
    EXPECT_EQ(negative.toFrames(), 4294967295u);
    EXPECT_FALSE((tnTimecode(0, 0, 0, 0, TN_FR_25) - 1).isValid());
}

TEST(Timecode, InclusiveLengthCountsBothEndsAndWrapsPastMidnight) {
    // The length is out - in + 1, and one day of `dayRate` is added when out lies before in. From
    // 23:59:59:24 to 0:00:00:00 at 25 that is 0 - 2159999 + 2160000 + 1 = 2. In the last row the
    // day has 24 * 3600 * 50 = 4320000 frames, giving 5 - 10 + 4320000 + 1.
    const struct {
        tnTimecode in, out;
        EFrameRate dayRate;
        std::uint32_t length;
    } cases[] = {
        {{10, 0, 0, 0, TN_FR_25}, {10, 0, 0, 0, TN_FR_25}, TN_FR_25, 1},
        {{10, 0, 0, 0, TN_FR_25}, {10, 0, 1, 0, TN_FR_25}, TN_FR_25, 26},
        {{23, 59, 59, 24, TN_FR_25}, {0, 0, 0, 0, TN_FR_25}, TN_FR_25, 2},
        // Drop-frame counting on both sides of a dropped minute: 00:00:59;29
        // and 00:01:00;02 are neighbours.
        {{0, 0, 59, 29, TN_FR_29_97}, {0, 1, 0, 2, TN_FR_29_97}, TN_FR_29_97, 2},
        {{23, 59, 59, 29, TN_FR_29_97}, {0, 0, 0, 0, TN_FR_29_97}, TN_FR_29_97, 2},
        // The day added is the one of the rate given.
        {{0, 0, 0, 10, TN_FR_25}, {0, 0, 0, 5, TN_FR_25}, TN_FR_50, 4320000 - 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.in.inclusiveLength(c.out, c.dayRate), c.length) << tnUtils::Strings::ToUtf8(c.in.toText());
    }
}

TEST(Timecode, PackedBcd) {
    struct Decode {
        std::uint32_t packed;
        EFrameRate rate;
        Fields want;
    };
    // One byte holds each field, hours highest, with a decimal digit in each half. In the frames
    // byte the bits 0x80 and 0x40 are flags up to 30 frames per second, so 0x45 reads as 5. Above
    // that 0x40 belongs to the tens digit, so 0x49 at 50 reads as 49; masking it there would give
    // 9.
    const Decode decodes[] = {
        {0x01020304, TN_FR_25, {1, 2, 3, 4}},     {0x23595924, TN_FR_25, {23, 59, 59, 24}},
        {0x00000045, TN_FR_29_97, {0, 0, 0, 5}},                                         // drop-frame flag ignored
        {0x000000C5, TN_FR_25, {0, 0, 0, 5}},                                            // colour-frame flag ignored
        {0x00000059, TN_FR_59_94, {0, 0, 0, 59}},                                        // three tens bits above 30 fps
        {0x00000049, TN_FR_50, {0, 0, 0, 49}},    {0xC0000000, TN_FR_25, {0, 0, 0, 0}},  // hours tens take two bits
    };
    for (const auto& d : decodes) {
        tnTimecode tc;
        tc.fromSmpteBcd(d.packed, d.rate);
        expectFields(tc, d.want, "decode");
        EXPECT_EQ(tc.rate(), d.rate);
    }
    struct Encode {
        tnTimecode tc;
        std::uint32_t packed;
    };
    // Encoding sets the drop-frame bit 0x40 at 29.97: frame 29 is 0x29 and becomes 0x69. At 59.94
    // the bit stays clear, since it is part of the tens digit there and would turn frame 5 into
    // 45.
    const Encode encodes[] = {
        {tnTimecode(0, 0, 0, 5, TN_FR_29_97), 0x00000045},
        {tnTimecode(0, 0, 0, 5, TN_FR_59_94), 0x00000005},
        {tnTimecode(1, 2, 3, 4, TN_FR_25), 0x01020304},
        {tnTimecode(23, 59, 59, 29, TN_FR_29_97), 0x23595969},
    };
    for (const auto& e : encodes) EXPECT_EQ(e.tc.toSmpteBcd(), e.packed) << e.tc.toText();
}

TEST(Timecode, StrictParse) {
    struct Case {
        const wchar_t* text;
        EFrameRate rate;
        bool accepted;
    };
    // Four fields of exactly two digits are required, separated by a colon or a semicolon, and the
    // label must exist at the rate. The separator is not held against the rate here, unlike in
    // fromText.
    const Case cases[] = {
        {L"10:00:00;00", TN_FR_25, true},  // any separator at any rate
        {L"10;00;00:00", TN_FR_29_97, true},
        {L"99:59:59:24", TN_FR_25, true},
        {L"10:00:00:0", TN_FR_25, false},
        {L"10:00:00:000", TN_FR_25, false},
        {L"", TN_FR_25, false},
        {L"1a:00:00:00", TN_FR_25, false},
        {L"10-00-00-00", TN_FR_25, false},
        {L" 1:00:00:00", TN_FR_25, false},
        {L"00:60:00:00", TN_FR_25, false},
        {L"00:01:00;00", TN_FR_29_97, false},
    };
    for (const auto& c : cases) {
        tnTimecode tc;
        EXPECT_EQ(tc.parse(c.text, c.rate), c.accepted) << tnUtils::Strings::ToUtf8(c.text);
    }
    tnTimecode tc;
    ASSERT_TRUE(tc.parse(L"12:34:56;07", TN_FR_25));
    expectFields(tc, {12, 34, 56, 7}, "parsed");
}

TEST(Timecode, LenientParseResultsAndLogLines) {
    struct Case {
        const wchar_t* text;
        EFrameRate rate;
        tnResult result;
        Fields want;          // when the result is 0
        // Only the message after the log prefix, not the whole line.
        const char* logLine;  // expected error line, or nullptr
    };
    // A single digit is enough for a field, and a bare number is taken as a frame count: 90000 at
    // 25 is one hour. A semicolon before the frames must go with a drop-frame rate and a colon
    // with the others. The three messages tell apart a wrong separator, a wrong format and a label
    // that the rate does not have.
    const Case cases[] = {
        {L"01:02:03:04", TN_FR_25, 0, {1, 2, 3, 4}, nullptr},
        {L"1:2:3:4", TN_FR_25, 0, {1, 2, 3, 4}, nullptr},
        {L"00:01:00;02", TN_FR_29_97, 0, {0, 1, 0, 2}, nullptr},
        {L"90000", TN_FR_25, 0, {1, 0, 0, 0}, nullptr},
        {L"1800", TN_FR_29_97, 0, {0, 1, 0, 2}, nullptr},
        {L"10:00:00;00",
         TN_FR_25,
         TN_E_EDL_DROPFRAME_MISMATCH,
         {},
         "\"10:00:00;00\" contradicts dropframe state of \"25\""},
        {L"10:00:00:00",
         TN_FR_59_94,
         TN_E_EDL_DROPFRAME_MISMATCH,
         {},
         "\"10:00:00:00\" contradicts dropframe state of \"59.94\""},
        {L"ab:00:00:00",
         TN_FR_25,
         TN_E_EDL_INVALID_TC,
         {},
         "Invalid timecode \"ab:00:00:00\" format, expected hh:mm:ss:ff"},
        {L"00:00:xx;00",
         TN_FR_29_97,
         TN_E_EDL_INVALID_TC,
         {},
         "Invalid timecode \"00:00:xx;00\" format, expected hh:mm:ss;ff"},
        {L"12;00", TN_FR_29_97, TN_E_EDL_INVALID_TC, {}, "Invalid timecode \"12;00\" format, expected hh:mm:ss;ff"},
        {L"00:01:00;00",
         TN_FR_29_97,
         TN_E_EDL_INVALID_TC,
         {},
         "Invalid timecode \"00:01:00;00\" and/or rate \"29.97\""},
        {L"00:00:00:25", TN_FR_25, TN_E_EDL_INVALID_TC, {}, "Invalid timecode \"00:00:00:25\" and/or rate \"25\""},
        {L"-1", TN_FR_25, TN_E_EDL_INVALID_TC, {}, "Invalid timecode \"-1\" and/or rate \"25\""},
    };
    for (const auto& c : cases) {
        // Made anew for every case and before fromText runs, so the line count below belongs to
        // this text alone.
        halvex::test::CapturedLog log;
        tnTimecode tc;
        const std::string context = tnUtils::Strings::ToUtf8(c.text);
        EXPECT_EQ(tc.fromText(c.text, c.rate), c.result) << context;
        if (c.result == 0) {
            expectFields(tc, c.want, context);
            EXPECT_EQ(tc.rate(), c.rate);
            EXPECT_TRUE(log.lines().empty()) << context;
        } else {
            const auto lines = log.lines();
            // Must be ASSERT: with no line captured, the reads of `lines[0]` below would go past
            // the end.
            ASSERT_EQ(lines.size(), 1u) << context;
            EXPECT_NE(lines[0].find("*    ERROR"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(std::string(" : ") + c.logLine), std::string::npos) << lines[0];
        }
    }
}

TEST(Timecode, LenientParseAtAnUnknownRateThrows) {
    tnTimecode tc;
    // Written out with try and catch because the code inside the exception is checked and not just
    // its type. FAIL returns from the test, so a call that does not throw cannot pass unnoticed.
    try {
        tc.fromText(L"01:00:00:00", TN_FR_UNDEF);
        FAIL() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_INVALID_PARAMETERS);
    }
}

TEST(Timecode, FixedPlaceReading) {
    struct Case {
        const wchar_t* text;
        Fields want;
    };
    // Digits are read at places 0, 3, 6 and 9, whatever stands between them. Reading a field stops
    // at the first character that is no digit, so "1x" gives 1 and "xx" gives 0. Frame 99 at 25
    // and text after the eleventh character are accepted too.
    const Case cases[] = {
        {L"10:20:30:15", {10, 20, 30, 15}},
        {L"1x:20:30:15", {1, 20, 30, 15}},
        {L"10-20-30-15", {10, 20, 30, 15}},
        {L"xx:20:30:99 trailing", {0, 20, 30, 99}},  // not validated
    };
    for (const auto& c : cases) {
        tnTimecode tc;
        EXPECT_EQ(tc.setFromText(c.text, TN_FR_25), 0);
        expectFields(tc, c.want, tnUtils::Strings::ToUtf8(c.text));
        EXPECT_EQ(tc.rate(), TN_FR_25);
    }
    // Too short for the places: refused, the value untouched.
    for (const wchar_t* shortText : {L"", L"10:20", L"10:20:30:1"}) {
        // The starting rate differs from the one passed in, so a refused call that changed only
        // the rate would be noticed. The longest text here has ten characters, one less than the
        // places need.
        tnTimecode tc(1, 2, 3, 4, TN_FR_29_97);
        EXPECT_EQ(tc.setFromText(shortText, TN_FR_25), TN_E_EDL_INVALID_TC) << tnUtils::Strings::ToUtf8(shortText);
        expectFields(tc, {1, 2, 3, 4}, "unchanged");
        EXPECT_EQ(tc.rate(), TN_FR_29_97);
    }
}

TEST(Timecode, FullAndShortTexts) {
    struct Case {
        tnTimecode tc;
        const wchar_t* full;
        const wchar_t* shortText;
    };
    // The short text drops leading fields that are zero, but not zeros further right: 00:01:00;02
    // becomes 01:00;02. The frames field stays even when everything is zero, so the result is
    // never empty. An invalid timecode gives the same dashes in both forms.
    const Case cases[] = {
        {tnTimecode(1, 2, 3, 4, TN_FR_25), L"01:02:03:04", L"01:02:03:04"},
        {tnTimecode(1, 2, 3, 4, TN_FR_29_97), L"01:02:03;04", L"01:02:03;04"},
        {tnTimecode(0, 1, 0, 2, TN_FR_29_97), L"00:01:00;02", L"01:00;02"},
        {tnTimecode(0, 1, 0, 2, TN_FR_30), L"00:01:00:02", L"01:00:02"},
        {tnTimecode(0, 0, 5, 10, TN_FR_25), L"00:00:05:10", L"05:10"},
        {tnTimecode(0, 0, 0, 0, TN_FR_25), L"00:00:00:00", L"00"},
        {tnTimecode(1, 0, 0, 0, TN_FR_59_94), L"01:00:00;00", L"01:00:00;00"},
        {tnTimecode(0, 60, 0, 0, TN_FR_25), L"--:--:--:--", L"--:--:--:--"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.tc.toText(), c.full);
        EXPECT_EQ(c.tc.toShortText(), c.shortText);
    }
}
