// The capture's values: kinds, text forms, conversions between kinds and the
// named lists; the session values under more than one time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include "CMetadataSessionData.h"
#include "CaptureTime.h"
#include "MetaDataDlgDataItem.h"

namespace {

using Item = MetaDataDlgDataItem;

// For valid dates only: value() throws on an empty result, so a wrong date in a test fails at once
// and does not go on as some other time.
std::int64_t fileTimeOf(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return captureTime::fileTimeFromCivil({year, month, day, hour, minute, second, 0}).value();
}

Item textItem(const std::wstring& text) {
    Item item;
    item.setString(text);
    return item;
}

Item integerItem(std::int64_t number) {
    Item item;
    item.setInteger(number);
    return item;
}

Item booleanItem(bool value) {
    Item item;
    item.setBoolean(value);
    return item;
}

Item timecodeItem(const tnTimecode& timecode) {
    Item item;
    item.setTimecode(timecode);
    return item;
}

}  // namespace

TEST(CaptureTime, FileTimesCountFrom1601AndRefuseDatesPastTheirMonth) {
    // The count starts at 1601-01-01, so that day at midnight is 0 and a valid file time is not
    // negative.
    EXPECT_EQ(fileTimeOf(1601, 1, 1), 0);
    // 1970-01-01, the Unix epoch, as a file time.
    EXPECT_EQ(fileTimeOf(1970, 1, 1), 116444736000000000);
    // A leap day late in the evening goes there and back, while the same day in 2023 is refused
    // below.
    const auto back = captureTime::civilFromFileTime(fileTimeOf(2024, 2, 29, 23, 59, 58));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->year, 2024);
    EXPECT_EQ(back->month, 2);
    EXPECT_EQ(back->day, 29);
    EXPECT_EQ(back->second, 58);
    EXPECT_FALSE(captureTime::fileTimeFromCivil({2023, 2, 29, 0, 0, 0, 0}));
    EXPECT_FALSE(captureTime::fileTimeFromCivil({2023, 2, 30, 0, 0, 0, 0}));
    // The day before the count begins has no file time, and the way back refuses -1 likewise.
    EXPECT_FALSE(captureTime::fileTimeFromCivil({1600, 12, 31, 0, 0, 0, 0}));
    EXPECT_FALSE(captureTime::fileTimeFromCivil({2023, 1, 1, 24, 0, 0, 0}));
    EXPECT_FALSE(captureTime::civilFromFileTime(-1));
}

TEST(MetaDataDlgDataItem, StartsNotSetAndEachSetterMakesItsKind) {
    // One item is reused for all setters, so each has to replace the kind and value left by the
    // one before.
    Item item;
    EXPECT_EQ(item.kind(), Item::kNotSet);
    EXPECT_EQ(item.state(), 0);
    EXPECT_EQ(item.toText(), L"");
    item.setBoolean(true);
    EXPECT_EQ(item.kind(), Item::kBoolean);
    // A boolean can be read as an integer, with true as 1.
    EXPECT_EQ(item.getInteger(), 1);
    EXPECT_EQ(item.toText(), L"True");
    item.setDate(fileTimeOf(2024, 3, 5, 10, 11, 12));
    EXPECT_EQ(item.kind(), Item::kDate);
    EXPECT_EQ(item.toText(), L"2024-03-05");
    item.setTime(fileTimeOf(2024, 3, 5, 10, 11, 12));
    EXPECT_EQ(item.toText(), L"10:11:12");
    item.setDateTime(fileTimeOf(2024, 3, 5, 10, 11, 12));
    EXPECT_EQ(item.toText(), L"2024-03-05,10:11:12");
    // The setter accepts a negative file time; it shows only in the text form, which is a fixed
    // message and not an error.
    item.setDateTime(-5);
    EXPECT_EQ(item.toText(), L"Invalid DateTime");
    item.setInteger(-42);
    EXPECT_EQ(item.toText(), L"-42");
    tnMarker marker;
    marker.name = L"m";
    item.setMarker(marker);
    // A marker has no text form; its name is read through getMarker.
    EXPECT_EQ(item.toText(), L"");
    EXPECT_EQ(item.getMarker().name, L"m");
}

TEST(MetaDataDlgDataItem, TimecodeTextsShowDropFrameAndInvalidValues) {
    EXPECT_EQ(timecodeItem(tnTimecode(1, 2, 3, 4, TN_FR_25)).toText(), L"01:02:03:04");
    // The digits are the same as above; only the rate puts a semicolon before the frames.
    EXPECT_EQ(timecodeItem(tnTimecode(1, 2, 3, 4, TN_FR_29_97)).toText(), L"01:02:03;04");
    // At 25 frames per second the frame number runs from 0 to 24, so 40 makes the timecode invalid
    // and its text is dashes.
    EXPECT_EQ(timecodeItem(tnTimecode(1, 2, 3, 40, TN_FR_25)).toText(), L"--:--:--:--");
}

// One row per conversion the value kinds define, and the pairs that keep the
// target as it was.
TEST(MetaDataDlgDataItem, AssignConvertedFollowsTheTableOfKinds) {
    // One conversion: kind and text are what the target should have afterwards, and what names the
    // row when a check fails.
    struct Case {
        const char* what;
        Item target;
        Item source;
        std::int32_t kind;
        std::wstring text;
    };
    // These targets have a kind but no value yet. Their file time is 0, which is why the row whose
    // date is refused still reads 1601-01-01.
    Item dateTarget(Item::kDate);
    Item timeTarget(Item::kTime);
    Item dateTimeTarget(Item::kDateTime);
    Item tcTarget(Item::kTimecode);
    // Frames are converted at the target's own rate, so the target needs one beforehand: at 25 per
    // second, 26 frames are one second and one frame.
    tcTarget.setTimecode(tnTimecode(0, 0, 0, 0, TN_FR_25));
    Item date;
    date.setDate(fileTimeOf(2020, 12, 31, 8, 9, 10));
    // A text read into a date, time or date-time target always leaves the kind date-time,
    // whichever of the three the target had. A text that is no valid date leaves kind and value
    // alone, but a text without digits does overwrite an integer, with 0. Only the integer 1
    // becomes true, so 2 gives false.
    const Case cases[] = {
        {"true into an integer", integerItem(7), booleanItem(true), Item::kInteger, L"1"},
        {"false into an integer", integerItem(7), booleanItem(false), Item::kInteger, L"0"},
        {"2 into a boolean", booleanItem(true), integerItem(2), Item::kBoolean, L"False"},
        {"1 into a boolean", booleanItem(false), integerItem(1), Item::kBoolean, L"True"},
        {"a date text into a date", dateTarget, textItem(L"2024-3-5"), Item::kDateTime, L"2024-03-05,00:00:00"},
        {"a date-time text", dateTimeTarget, textItem(L"2024-3-5,7:08:09"), Item::kDateTime, L"2024-03-05,07:08:09"},
        {"a time text lies on the first day", timeTarget, textItem(L"7:8:9"), Item::kDateTime, L"1601-01-01,07:08:09"},
        {"a date that is none keeps the target", dateTarget, textItem(L"2023-2-30"), Item::kDate, L"1601-01-01"},
        {"a date into a date-time takes its kind", dateTimeTarget, date, Item::kDate, L"2020-12-31"},
        {"a boolean into text changes nothing", textItem(L"keep"), booleanItem(true), Item::kText, L"keep"},
        {"an integer into text", textItem(L"x"), integerItem(-12), Item::kText, L"-12"},
        {"a date into text", textItem(L"x"), date, Item::kText, L"2020-12-31"},
        {"a timecode into text", textItem(L"x"), timecodeItem(tnTimecode(1, 0, 0, 1, TN_FR_25)), Item::kText,
         L"01:00:00:01"},
        {"a text number into an integer", integerItem(0), textItem(L"  -123abc"), Item::kInteger, L"-123"},
        {"a text without digits into an integer", integerItem(5), textItem(L"abc"), Item::kInteger, L"0"},
        {"frames into a timecode at its rate", tcTarget, integerItem(26), Item::kTimecode, L"00:00:01:01"},
        {"a text into a timecode", tcTarget, textItem(L"10:20:30:12"), Item::kTimecode, L"10:20:30:12"},
        {"text into a boolean changes nothing", booleanItem(true), textItem(L"0"), Item::kBoolean, L"True"},
        {"anything into a marker changes nothing", Item(Item::kMarker), textItem(L"x"), Item::kMarker, L""},
        {"into a value not set copies", Item(), textItem(L"copied"), Item::kText, L"copied"},
        {"a source not set changes nothing", textItem(L"keep"), Item(), Item::kText, L"keep"},
    };
    for (const Case& c : cases) {
        // The conversion changes its target, so each row works on a copy and the table stays as
        // written.
        Item target = c.target;
        target.assignConverted(c.source);
        EXPECT_EQ(target.kind(), c.kind) << c.what;
        EXPECT_EQ(target.toText(), c.text) << c.what;
    }
}

TEST(MetaDataDlgDataItem, EqualKindsCopyTheWholeSource) {
    Item source = textItem(L"a");
    // With equal kinds nothing is converted: state and extra come along with the value and
    // overwrite the target's own.
    source.setState(3);
    source.setExtra(9);
    Item target = textItem(L"b");
    target.assignConverted(source);
    EXPECT_EQ(target.getString(), L"a");
    EXPECT_EQ(target.state(), 3);
    EXPECT_EQ(target.extra(), 9);
}

TEST(MetadataValueList, NamesFindTheirFirstPairAndTakeRemovesOnlyIt) {
    // Append does not look for an existing name, so the list holds "A" twice, and the calls below
    // show which of the two each one reaches.
    MetadataValueList list;
    list.append(L"A", textItem(L"first"));
    list.append(L"B", textItem(L"other"));
    list.append(L"A", textItem(L"second"));
    EXPECT_EQ(list.getValue(L"A").getString(), L"first");
    // Names are compared with case, and a missing one gives an item that is not set, so a caller
    // checks isSet.
    EXPECT_FALSE(list.getValue(L"a").isSet());
    list.setValue(L"A", textItem(L"replaced"));
    // The value was replaced in the first pair, with no pair added.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.takeValue(L"A").getString(), L"replaced");
    ASSERT_EQ(list.size(), 2u);
    // With the first pair taken out, the second "A" comes into view.
    EXPECT_EQ(list.getValue(L"A").getString(), L"second");
    EXPECT_FALSE(list.takeValue(L"missing").isSet());
    // Setting a name the list does not have adds a pair at the end.
    list.setValue(L"C", integerItem(1));
    EXPECT_EQ(list.pairs().back().first, L"C");
}

// The session values of one zone, checked against the C library's own
// local time taken around them.
class SessionValues : public ::testing::TestWithParam<const char*> {
protected:
    // Keeps the old zone before changing it. The text is copied, because the pointer from getenv
    // may no longer hold after setenv, and the flag tells a variable that was unset from one that
    // was empty.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        m_hadZone = old != nullptr;
        if (old) m_oldZone = old;
        setenv("TZ", GetParam(), 1);
        // localtime_r need not read TZ again by itself; tzset makes the C library take up the new
        // zone.
        tzset();
    }
    // Puts the process back as it was. A variable that did not exist is removed and not set to an
    // empty text, since an empty TZ has a meaning of its own.
    void TearDown() override {
        if (m_hadZone) {
            setenv("TZ", m_oldZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // The reference reading, independent of the code under test. Characters are widened one by
    // one, which suits the digits and signs of the formats used here, and the result has to fit
    // into 64 characters with its end mark.
    static std::wstring localText(const char* format) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[64];
        std::strftime(text, sizeof text, format, &local);
        return std::wstring(text, text + std::char_traits<char>::length(text));
    }

private:
    bool m_hadZone = false;
    std::string m_oldZone;
};

TEST_P(SessionValues, TimesAreTheLocalWallClock) {
    const CMetadataSessionData session;
    MetadataValues values;
    // A second may turn between the reference and the values: take them
    // again until both readings agree.
    std::wstring before;
    std::wstring after;
    for (int attempt = 0; attempt < 5; ++attempt) {
        before = localText("%Y-%m-%d,%H:%M:%S");
        session.getSessionValues(values);
        after = localText("%Y-%m-%d,%H:%M:%S");
        if (before == after) break;
    }
    // If the two readings still differ after five tries, the test ends here, since there is
    // nothing firm to compare with.
    ASSERT_EQ(before, after);
    EXPECT_EQ(values[L"SESSION-DATETIME"].kind(), Item::kDateTime);
    EXPECT_EQ(values[L"SESSION-DATETIME"].toText(), before);
    EXPECT_EQ(values[L"SESSION-DATE"].kind(), Item::kDate);
    // The reference text is "YYYY-MM-DD,HH:MM:SS": ten characters of date, a comma at index 10 and
    // the time from index 11.
    EXPECT_EQ(values[L"SESSION-DATE"].toText(), before.substr(0, 10));
    const auto day = captureTime::civilFromFileTime(values[L"SESSION-DATE"].getFileTime());
    ASSERT_TRUE(day);
    // None of the parts can be negative, so a sum of 0 means that each is 0 and the date lies at
    // midnight.
    EXPECT_EQ(day->hour + day->minute + day->second + day->millisecond, 0);
    EXPECT_EQ(values[L"SESSION-TIME"].kind(), Item::kTime);
    EXPECT_EQ(values[L"SESSION-TIME"].toText(), before.substr(11));
    // A time of day alone is kept on the first day of the count, so it stays below one day's
    // ticks.
    EXPECT_LT(values[L"SESSION-TIME"].getFileTime(), captureTime::kTicksPerDay);
    EXPECT_EQ(values[L"SESSION-MACHINE"].kind(), Item::kText);
    EXPECT_FALSE(values[L"SESSION-MACHINE"].getString().empty());
    EXPECT_FALSE(values[L"SESSION-USER"].getString().empty());
    // The five names read above and SESSION-COUNTER, which has its own test below.
    EXPECT_EQ(values.size(), 6u);
}

// In UTC alone a mix-up of local and universal time would go unseen; New York is hours away from
// it, so there the texts would differ.
INSTANTIATE_TEST_SUITE_P(Zones, SessionValues, ::testing::Values("UTC", "America/New_York"));

TEST(SessionCounter, CountsOneMorePerCallAndStaysDistinctAcrossThreads) {
    const CMetadataSessionData session;
    MetadataValues first;
    MetadataValues second;
    session.getSessionValues(first);
    session.getSessionValues(second);
    // Each test runs in its own process: this is the process's first call.
    EXPECT_EQ(first[L"SESSION-COUNTER"].getInteger(), 1);
    EXPECT_EQ(second[L"SESSION-COUNTER"].getInteger(), 2);
    EXPECT_EQ(second[L"SESSION-COUNTER"].kind(), Item::kInteger);

    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    // Sized before the threads start, so the outer vector does not move while they run. Each
    // thread appends only to its own inner vector, and no lock is needed.
    std::vector<std::vector<std::int64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it. The session and the
        // results are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&session, &seen, t] {
            for (int call = 0; call < kCalls; ++call) {
                MetadataValues values;
                session.getSessionValues(values);
                seen[t].push_back(values[L"SESSION-COUNTER"].getInteger());
            }
        });
    }
    // The results may be read only after every thread has ended.
    for (auto& thread : threads) thread.join();
    std::set<std::int64_t> distinct;
    for (const auto& numbers : seen) distinct.insert(numbers.begin(), numbers.end());
    // 8 threads of 200 calls give 1600 numbers; a number handed out twice would make the set
    // smaller.
    EXPECT_EQ(distinct.size(), std::size_t{kThreads * kCalls});
    // The two calls at the start took 1 and 2, so the threads share 3 to 1602. With 1600 distinct
    // numbers between these ends, no number was skipped either.
    EXPECT_EQ(*distinct.begin(), 3);
    EXPECT_EQ(*distinct.rbegin(), 2 + kThreads * kCalls);
}
