// The engine's reader deciding between a straight transfer and a transcode,
// over a fake source plug-in.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CapturedLog.h"
#include "ReaderTestSupport.h"
#include "StringUtilities.h"
#include "tnVideoSampling2J2K.h"
#include "tnVideoSampling2MPEG2.h"

using namespace readerTest;
namespace keys = tnAttributeKeys;

namespace {

// Takes the sampling by value, so the change stays in the returned copy and calls can be nested
// inside other calls.
tnVS withKey(tnVS sampling, const std::wstring& key, std::int32_t value) {
    sampling.set(key, value);
    return sampling;
}

tnVS longGop15() { return tnVideoSampling2::makeMPEG2_422_LongGop_SD(50000000, 15, 576, 608, L"main"); }

// Two results differ only in profile, so a row can offer an output that mismatches the source in
// just that and whatever withKey changes.
tnVS j2k(std::int32_t profile) {
    return withKey(tnVideoSampling2::makeJ2K(keys::kScanProgressive, 1920, 1080, 1920, 1080, profile, 150000000),
                   keys::kBitDepth, 10);
}

// One row of the table. setUp runs before the destination text is parsed, and check runs after
// prepForTransfer has either returned or thrown.
struct DecisionCase {
    const char* name;
    // Sets up the source's description, the source record and the outputs.
    std::function<void(ReaderRig&)> setUp;
    const wchar_t* destination;
    // Compared only when thrown is 0; rows that expect an exception leave it at 0.
    tnResult result;
    // A code prepForTransfer throws (0: none).
    tnResult thrown;
    std::function<void(ReaderRig&, const halvex::test::CapturedLog&)> check;
};

// Converted to UTF-8 so that the rows can compare it with narrow literals.
std::string timecodeText(const CReader& reader) { return tnUtils::Strings::ToUtf8(reader.startTimecode().toText()); }

const DecisionCase kDecisions[] = {
    {"WildcardSourceFailsBeforeAnyRead",
     [](ReaderRig& rig) {
         // A single wildcard, here the bit rate of an otherwise usable sampling, is enough for the
         // exception.
         rig.source->description = description(withKey(sd10(), keys::kBitRate, tnAttributes::kWildcardInt), 10);
     },
     L"", 0, TN_E_FAIL,
     [](ReaderRig& rig, const halvex::test::CapturedLog& log) {
         EXPECT_EQ(log.linesWith("expected source to be a fully formed preset (no wildcards)").size(), 1u);
         EXPECT_TRUE(rig.source->videoReads().empty());
     }},
    {"AudioOnlyRefusedByTheDestination",
     [](ReaderRig& rig) { rig.source->description = description(tnVS(), 10, true); }, L"OUTPUT_AUDIO_ONLY=not_allowed;",
     0, TN_E_AUDIO_ONLY,
     [](ReaderRig&, const halvex::test::CapturedLog& log) {
         EXPECT_EQ(log.linesWith("Audio only not allowed by server attribute").size(), 1u);
     }},
    {"AudioOnlyWithoutTheKeyGoesOn", [](ReaderRig& rig) { rig.source->description = description(tnVS(), 10, true); },
     L"", 0, 0, [](ReaderRig& rig, const halvex::test::CapturedLog&) { EXPECT_EQ(rig.reader.length(), 10u); }},
    {"InPointAndDurationMoveTheStartAndFixTheLength",
     [](ReaderRig& rig) {
         // 1000 frames leave room for the whole cut: the in point of 100 plus 50 frames ends at
         // 150.
         rig.source->description = description(sd10(), 1000);
         rig.source->description.startTimecode = 0x10000000;
         rig.record.inPoint = 100;
         rig.record.m_Duration = 50;
         rig.record.possibleOutputVideoTypes.add(sd10());
     },
     L"", 0, 0,
     [](ReaderRig& rig, const halvex::test::CapturedLog&) {
         EXPECT_EQ(rig.reader.length(), 50u);
         // True here, where the record has an in point and a duration. The next row, with a
         // duration alone, gets the same length of 50 but expects false.
         EXPECT_TRUE(rig.reader.durationGiven());
         EXPECT_EQ(timecodeText(rig.reader), "10:00:04:00");
         EXPECT_EQ(rig.info.duration, 50u);
         // The packed start holds two decimal digits per byte, hours first: 0x10000000 is
         // 10:00:00:00. The in point of 100 frames adds 4 seconds at 25 frames a second, giving
         // 10:00:04:00, or 0x10000400.
         EXPECT_EQ(rig.info.startTimecode, 0x10000400u);
     }},
    {"ADurationAloneCutsALongerSource",
     [](ReaderRig& rig) {
         rig.source->description = description(sd10(), 1000);
         rig.record.m_Duration = 50;
         rig.record.possibleOutputVideoTypes.add(sd10());
     },
     L"", 0, 0,
     [](ReaderRig& rig, const halvex::test::CapturedLog&) {
         EXPECT_EQ(rig.reader.length(), 50u);
         EXPECT_FALSE(rig.reader.durationGiven());
     }},
    {"AShorterSourceKeepsItsFrames",
     [](ReaderRig& rig) {
         // One frame fewer than the record's duration: the length becomes the smaller of the two,
         // 49, and the shortfall is no error at this stage.
         rig.source->description = description(sd10(), 49);
         rig.record.m_Duration = 50;
         rig.record.possibleOutputVideoTypes.add(sd10());
     },
     L"", 0, 0, [](ReaderRig& rig, const halvex::test::CapturedLog&) { EXPECT_EQ(rig.reader.length(), 49u); }},
    {"SetStartTimecodeReplacesTheSourcesStart",
     [](ReaderRig& rig) {
         rig.source->description = description(sd10(), 10);
         // This replaces the whole record, so it has to come before the output type is added; the
         // other way round the type would be lost.
         rig.record = sourceRecord(L"SET_START_TIMECODE=01:02:03:04;");
         rig.record.possibleOutputVideoTypes.add(sd10());
     },
     L"", 0, 0,
     [](ReaderRig& rig, const halvex::test::CapturedLog&) {
         EXPECT_EQ(timecodeText(rig.reader), "01:02:03:04");
         EXPECT_EQ(rig.info.startTimecode, 0x01020304u);
     }},
    {"StraightWhenAnOutputTypeTakesTheSource",
     [](ReaderRig& rig) {
         rig.source->description = description(sd10(), 10);
         // The 8-bit type comes first and does not match the 10-bit source, so the row also shows
         // that the search goes on to later entries.
         rig.record.possibleOutputVideoTypes.add(sd8());
         rig.record.possibleOutputVideoTypes.add(sd10());
     },
     L"", 0, 0,
     [](ReaderRig& rig, const halvex::test::CapturedLog& log) {
         EXPECT_FALSE(rig.reader.transcoding());
         // Compared as plain attributes, to show that the output is the matching second type and
         // not the first one offered.
         EXPECT_TRUE(static_cast<const tnAttributes&>(rig.reader.outputSampling()) == sd10());
         EXPECT_TRUE(log.contains("Will straight transfer"));
     }},
    {"LongGopThatMatchesStillTranscodesWhenFrameInfoFailsAndPartsMayNot",
     [](ReaderRig& rig) {
         rig.source->description = description(longGop15(), 100);
         // The offered long GOP type equals the source, so without this failure the transfer would
         // go straight, as in the next row. With NO_PART_TRANSCODE=1 as well, the reader has to
         // transcode the whole.
         rig.source->frameInfoResult = TN_E_FAIL;
         rig.record.possibleOutputVideoTypes.add(longGop15());
         // Marked as the default, this is the type the transcode goes to, which is why the output
         // family below is uncompressed.
         rig.record.possibleOutputVideoTypes.add(withKey(sd10(), keys::kConfigDefault, 1));
     },
     L"NO_PART_TRANSCODE=1;", 0, 0,
     [](ReaderRig& rig, const halvex::test::CapturedLog& log) {
         // The recorded argument is 1 in this row, with NO_PART_TRANSCODE=1, and 0 in the next,
         // which lacks the key. Comparing the whole list also shows that frameInfo was asked
         // exactly once.
         EXPECT_EQ(rig.source->callsOf("frameInfo"), std::vector<std::string>{"frameInfo 1"});
         EXPECT_TRUE(rig.reader.transcoding());
         EXPECT_TRUE(rig.reader.outputSampling().isEqual(keys::kFamily, L"uncompressed"));
         EXPECT_FALSE(log.contains("Will straight transfer"));
     }},
    {"LongGopKeepsItsStraightChoiceWhenFrameInfoAnswers",
     [](ReaderRig& rig) {
         rig.source->description = description(longGop15(), 100);
         rig.record.possibleOutputVideoTypes.add(longGop15());
     },
     L"", 0, 0,
     [](ReaderRig& rig, const halvex::test::CapturedLog&) {
         EXPECT_EQ(rig.source->callsOf("frameInfo"), std::vector<std::string>{"frameInfo 0"});
         EXPECT_FALSE(rig.reader.transcoding());
         // Nothing in this row sets 3 and 4; they are expected in the transfer's description once
         // frameInfo has succeeded.
         EXPECT_EQ(rig.info.headValue, 3u);
         EXPECT_EQ(rig.info.tailValue, 4u);
     }},
    {"J2KCopyTakesAnOutputOfAnotherProfileStraight",
     [](ReaderRig& rig) {
         rig.source->description = description(j2k(1), 10);
         // Differs from the source in profile (2 against 1) and in bit rate (100000000 against
         // 150000000). The copy setting has to override both for the transfer to stay straight.
         rig.record.possibleOutputVideoTypes.add(withKey(j2k(2), keys::kBitRate, 100000000));
     },
     L"TRANSCODE_J2K=copy;", 0, 0,
     [](ReaderRig& rig, const halvex::test::CapturedLog& log) {
         EXPECT_FALSE(rig.reader.transcoding());
         EXPECT_TRUE(log.contains("Ensuring J2K->J2K copy transfer"));
     }},
    {"FortyEightKilohertzPasses",
     [](ReaderRig& rig) {
         rig.source->description = description(sd10(), 10, true);
         // With the same output type as the 44.1 kHz row below, the sample rate is what separates
         // the two results. The check is empty because the result of 0 is all this row has to
         // show.
         rig.record.possibleOutputVideoTypes.add(sd10());
     },
     L"", 0, 0, [](ReaderRig&, const halvex::test::CapturedLog&) {}},
    {"FortyFourPointOneKilohertzIsRefusedAfterTheOutputWasChosen",
     [](ReaderRig& rig) {
         rig.source->description = description(sd10(), 10, true);
         rig.source->description.sampleRate = 44100;
         rig.record.possibleOutputVideoTypes.add(sd10());
     },
     L"", TN_E_AUDIO_SAMPLE_RATE_UNSUPPORTED, 0,
     [](ReaderRig&, const halvex::test::CapturedLog& log) {
         // This line is logged for the chosen output, so finding it next to the refusal shows that
         // the video decision came first. The refusal itself is a returned code, not an exception.
         EXPECT_EQ(log.linesWith("bytes per frame in output").size(), 1u);
         EXPECT_TRUE(log.contains("Not supporting 44.1KHz audio in this version - convert to 48KHz"));
     }},
    {"NoOutputTypesIsAMismatch", [](ReaderRig& rig) { rig.source->description = description(sd10(), 10); }, L"",
     CReader::kVideoTypeMismatch, 0,
     [](ReaderRig&, const halvex::test::CapturedLog& log) {
         // The count in the heading is the number of types offered, so an empty list still gets
         // its heading.
         EXPECT_TRUE(log.contains("------------------- Begin Possible 0 Output Video Types -------------------"));
         EXPECT_EQ(log.linesWith("The destination server does not support the source video type").size(), 1u);
         // The line says what the transfer lacks, and where to read of it.
         EXPECT_EQ(log.linesWith("No output video type offered (possibleOutputVideoTypes of the source record is "
                                 "missing or empty): a rewrap names the source's family (uncompressed) there")
                       .size(),
                   1u)
             << log.text();
         EXPECT_EQ(log.linesWith("listed in HalvexEngine/job-files.md").size(), 1u);
     }},
    {"AnOutputOfAnUnknownFamilyIsNamed",
     [](ReaderRig& rig) {
         rig.source->description = description(sd10(), 10);
         // Two families, so that the message has to name both, in the order they were offered.
         // Each type carries nothing but its family.
         for (const wchar_t* family : {L"mpeg7", L"dnxhd"}) {
             tnVS rewrap;
             rewrap.set(keys::kFamily, family);
             rig.record.possibleOutputVideoTypes.add(rewrap);
         }
     },
     L"", CReader::kVideoTypeMismatch, 0,
     [](ReaderRig&, const halvex::test::CapturedLog& log) {
         EXPECT_EQ(log.linesWith("None of the output video types offered (possibleOutputVideoTypes of the source "
                                 "record: family \"mpeg7\", family \"dnxhd\") takes the source's "
                                 "uncompressed video; the outputs and families are listed in "
                                 "HalvexEngine/job-files.md")
                       .size(),
                   1u)
             << log.text();
     }},
    {"ForcedTranscodeTakesTheDefaultOutput",
     [](ReaderRig& rig) {
         rig.source->description = description(sd10(), 10);
         // This type would take the source straight. The forced transcode passes it over for the
         // 8-bit one marked as default, hence the depth of 8 in the check.
         rig.record.possibleOutputVideoTypes.add(sd10());
         rig.record.possibleOutputVideoTypes.add(withKey(sd8(), keys::kConfigDefault, 1));
     },
     L"FORCE_TRANSCODING=1;", 0, 0,
     [](ReaderRig& rig, const halvex::test::CapturedLog& log) {
         EXPECT_TRUE(rig.reader.transcoding());
         EXPECT_EQ(rig.reader.outputSampling().getInt(keys::kBitDepth, 0), 8);
         EXPECT_EQ(log.linesWith("Will transcode to:").size(), 1u);
     }},
};

class ReaderDecision : public ::testing::TestWithParam<DecisionCase> {};

// Runs one row with its own log and rig. The log is declared first, so it captures while the rig
// is built and is destroyed after it. The order of steps matters: setUp fills the source and the
// record, parse works on them, and only then can prepForTransfer decide.
TEST_P(ReaderDecision, FollowsTheSourceAndTheDestination) {
    const DecisionCase& c = GetParam();
    halvex::test::CapturedLog log;
    ReaderRig rig;
    c.setUp(rig);
    ASSERT_EQ(rig.parse(c.destination), 0);
    if (c.thrown != 0) {
        try {
            rig.reader.prepForTransfer(false);
            // Reached when prepForTransfer returns normally; without it a row that expects an
            // exception would pass in silence.
            ADD_FAILURE() << "no exception";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), c.thrown);
        }
    } else {
        EXPECT_EQ(rig.reader.prepForTransfer(false), c.result);
    }
    // Runs for rows that threw too, so they can look at the log and at the reads made before the
    // failure.
    c.check(rig, log);
}

// The row's name becomes part of the test's name, so names must be unique in the table and contain
// no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, ReaderDecision, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderDecision, AMixedSourceIsRefusedUnlessMixingIsAllowed) {
    for (const bool allowed : {false, true}) {
        ReaderRig rig;
        rig.source->description = description(sd10(), 10);
        rig.source->description.mixedSampling = true;
        // The one type offered equals the source and is also the default. Without the mixed flag
        // it would go straight, so the transcoding seen below comes from the mixing and not from a
        // mismatch.
        rig.record.possibleOutputVideoTypes.add(withKey(sd10(), keys::kConfigDefault, 1));
        ASSERT_EQ(rig.parse(), 0);
        // Unlike the wildcard source, a refused mixed source is reported by the returned code and
        // not by an exception.
        EXPECT_EQ(rig.reader.prepForTransfer(allowed), allowed ? 0 : CReader::kMixedSampling) << allowed;
        // A mixed timeline is never sent straight.
        if (allowed) {
            EXPECT_TRUE(rig.reader.transcoding());
        }
    }
}

}  // namespace
