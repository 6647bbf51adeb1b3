/*
 * Drives source clips over a scripted essence and checks what passes from the clip through its
 * wrapper to the essence: opens, reads, buffer modes, recording tests and file paths. The essence
 * writes its calls to one list in the order they come, so tests can check order as well as
 * arguments. The path tests also need a drive mapping, a share mapping and a registry value, which
 * live outside the test objects and are therefore undone after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "NativePath.h"
#include "Registry.h"
#include "ScriptedEssence.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAif.h"
#include "tnDNxHD.h"
#include "tnDif.h"
#include "tnH264.h"
#include "tnPcm.h"
#include "tnSimpleSourceClip.h"
#include "tnWav.h"

namespace {

namespace test = halvex::test;
namespace fs = std::filesystem;

// An essence whose record test, buffer modes and frame reads a test scripts.
class RecordingEssence : public ScriptedEssence {
public:
    // The answer is stored as well as returned, so after one test the essence no longer counts as
    // untested.
    std::int32_t inRecordTest() override {
        calls.push_back("record test");
        m_recordState = recordTestAnswer;
        return recordTestAnswer;
    }
    // Hands back the mode it replaces, which is what a caller needs to put the former mode back
    // later.
    std::uint32_t setBufferMode(std::uint32_t mode) override {
        calls.push_back("buffer mode " + std::to_string(mode));
        const std::uint32_t former = m_mode;
        m_mode = mode;
        return former;
    }
    tnResult readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset, std::uint32_t,
                       std::uint32_t length, std::uint32_t, std::uint32_t, void*, std::uint32_t*,
                       std::uint32_t* lengthRead) override {
        calls.push_back("frame " + std::to_string(trackType) + " " + std::to_string(unitIndex) + " " +
                        std::to_string(byteOffset));
        // Counts one byte per unit, so a read of unit 100 with no offsets leaves the position at
        // 100. The buffer is not written, and the length asked for is reported as read in full.
        m_position = dataOffset() + byteOffset + unitIndex;
        *lengthRead = length;
        return frameResult;
    }

    std::int32_t recordTestAnswer = 0;
    std::uint32_t m_mode = 2;
};

// A codec whose sensing a test scripts.
class ScriptedCodec : public tnCodec {
public:
    ScriptedCodec() : tnCodec(7) {}
    // The copy starts with throws false; a test must set the flag on the very object it gives to
    // the clip.
    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<ScriptedCodec>(); }
    std::int32_t formatCode() override { return 42; }
    bool getVideoSampling(tnVS&) override { return false; }
    bool getEssenceAttr(tnEssenceAttr&) override { return false; }
    std::uint32_t probeBytes() override { return 0; }
    tnResult validate(EFrameRate, tnEssence&) override {
        if (throws) throw std::runtime_error("sensing failed");
        return TN_S_OK;
    }
    bool throws = false;
};

using DifClip = tnSimpleSourceClip<tnDifWrapper>;

std::shared_ptr<DifClip> clipOver(std::shared_ptr<tnEssence> essence) {
    return std::make_shared<DifClip>(tnDifWrapper::create(std::move(essence)));
}

// A clip and its wrapper hold separate codec pointers: the H.264 and PCM wrappers have a codec
// here while their clips still report none.
TEST(SourceClip, DefaultWrappersOfEachInstantiationHaveNoEssenceAndNoClipCodec) {
    tnSimpleSourceClip<tnDifWrapper> dif;
    tnSimpleSourceClip<tnWavWrapper> wav;
    tnSimpleSourceClip<tnPcmWrapper> pcm;
    tnSimpleSourceClip<tnH264Wrapper> h264;
    tnSimpleSourceClip<tnAifWrapper> aif;
    tnSimpleSourceClip<tnDNxHDWrapper> dnxhd;
    for (tnSourceClip* clip : std::initializer_list<tnSourceClip*>{&dif, &wav, &pcm, &h264, &aif, &dnxhd}) {
        ASSERT_NE(clip->wrapperBase(), nullptr);
        EXPECT_EQ(clip->wrapperBase()->essence(), nullptr);
        EXPECT_EQ(clip->getCodec(), nullptr);
        EXPECT_EQ(clip->getFormatCode(), 0);
        EXPECT_EQ(clip->getHeadValue(), 0u);
        // Without a codec there is nothing to sense with.
        EXPECT_FALSE(clip->validateMedia(TN_FR_25));
    }
    // The default wrappers that take a codec made their own.
    EXPECT_NE(h264.getWrapper()->getCodec(), nullptr);
    EXPECT_NE(pcm.getWrapper()->getCodec(), nullptr);

    // setIndex puts this same object, not a clone, into both the clip and its wrapper, so the
    // format code becomes its 42.
    auto codec = new ScriptedCodec;
    EXPECT_EQ(dif.setIndex(codec), TN_S_OK);
    EXPECT_EQ(dif.getCodec(), codec);
    EXPECT_EQ(dif.getWrapper()->getCodec(), codec);
    EXPECT_EQ(dif.getFormatCode(), 42);
}

TEST(SourceClip, ReadsOpenTheEssenceFirstAndPassTheArgumentsOn) {
    auto essence = std::make_shared<RecordingEssence>();
    auto clip = clipOver(essence);
    clip->setStartOffset(0x200);
    EXPECT_EQ(clip->getStartOffset(), 0u);  // the wrapper's data offset holds it
    EXPECT_EQ(essence->dataOffset(), 0x200u);
    std::vector<std::uint8_t> buffer(64);
    std::uint32_t clipLength = 10;
    std::uint32_t bytes = 0;
    EXPECT_EQ(clip->readFrame(3, 7, 16, 0, 64, 0, 1, buffer.data(), &clipLength, &bytes), TN_S_OK);
    // The read opened the essence by itself. The byte offset arrives as 16 and not as 0x200 + 16 =
    // 528, because the start offset is already held by the essence as its data offset.
    EXPECT_EQ(essence->calls, (std::vector<std::string>{"open 2", "frame 3 7 16"}));
    EXPECT_EQ(bytes, 64u);

    // The essence is open from the first read, so it has to be closed for the next read to try
    // opening it again and meet the failure.
    essence->openResult = TN_E_READ;
    essence->close();
    EXPECT_EQ(clip->readFrame(3, 7, 16, 0, 64, 0, 1, buffer.data(), &clipLength, &bytes), tnSourceClip::kNotOpened);
}

TEST(SourceClip, ClonesShareTheWrapperAndTheEssencePosition) {
    auto essence = std::make_shared<RecordingEssence>();
    auto clip = clipOver(essence);
    clip->setHeadValue(9);
    clip->setInPoint(5);
    auto copy = std::dynamic_pointer_cast<DifClip>(clip->clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getWrapper(), clip->getWrapper());
    EXPECT_EQ(copy->getCodec(), clip->getCodec());
    // The in-point goes along with the copy, while the head value starts again at 0 although the
    // original has 9.
    EXPECT_EQ(copy->getInPoint(), 5u);
    EXPECT_EQ(copy->getHeadValue(), 0u);

    std::vector<std::uint8_t> buffer(8);
    std::uint32_t length = 0;
    std::uint32_t bytes = 0;
    ASSERT_EQ(copy->readFrame(3, 100, 0, 0, 8, 0, 1, buffer.data(), &length, &bytes), TN_S_OK);
    // Reading through the copy moved the position that the original sees: data offset 0 + byte
    // offset 0 + frame 100. The in-point of 5 is not added, so the caller passes the final clip
    // frame.
    EXPECT_EQ(clip->getWrapper()->getPosition(), 100u);
}

TEST(SourceClip, AClosedClipReadsAndSetsNothing) {
    auto essence = std::make_shared<RecordingEssence>();
    auto clip = clipOver(essence);
    // A weak pointer, because a shared one would itself keep the wrapper alive and hide whether
    // close let go of it.
    std::weak_ptr<tnDifWrapper> wrapper = clip->getWrapper();
    EXPECT_FALSE(clip->close());
    EXPECT_TRUE(wrapper.expired());  // the clip was its last holder
    EXPECT_EQ(clip->getCodec(), nullptr);
    EXPECT_EQ(clip->getFormatCode(), 0);
    std::uint8_t byte = 0;
    std::uint32_t length = 0;
    std::uint32_t bytes = 0;
    // A closed clip gives a different code from a clip whose essence fails to open, which returns
    // kNotOpened.
    EXPECT_EQ(clip->readFrame(3, 0, 0, 0, 1, 0, 1, &byte, &length, &bytes), tnSourceClip::kNoFile);
    EXPECT_EQ(clip->setPath(L"D:\\media", L"a.dif"), tnSourceClip::kNoWrapper);
    EXPECT_EQ(clip->setIndex(nullptr), tnSourceClip::kNoWrapper);
    EXPECT_EQ(clip->getRecordState(), -1);
    EXPECT_EQ(clip->testRecordState(), -1);
    EXPECT_FALSE(clip->validateMedia(TN_FR_25));
    tnEssenceAttr attr;
    EXPECT_FALSE(clip->getEssenceAttr(attr));
    EXPECT_EQ(clip->dump(3), L"");
}

TEST(SourceClip, RecordStateMakesTheClipOpenEnded) {
    auto essence = std::make_shared<RecordingEssence>();
    auto clip = clipOver(essence);
    clip->setOpenEnded(true);
    // Never tested: the flag is cleared before the test, which finds no recording.
    EXPECT_EQ(clip->testRecordState(), 0);
    EXPECT_FALSE(clip->isOpenEnded());
    // The first test stored 0 in the essence. Setting -1 makes it untested again, so the next test
    // may change the flag.
    essence->setRecordStateField(-1);
    essence->recordTestAnswer = 1;
    EXPECT_EQ(clip->testRecordState(), 1);
    EXPECT_TRUE(clip->isOpenEnded());
    // Tested once: the flag stays as the state says.
    essence->recordTestAnswer = 0;
    EXPECT_EQ(clip->testRecordState(), 0);
    EXPECT_TRUE(clip->isOpenEnded());

    auto other = clipOver(std::make_shared<RecordingEssence>());
    // Setting the state by hand opens the clip as well, without a record test.
    other->setRecordState(1);
    EXPECT_EQ(other->getRecordState(), 1);
    EXPECT_TRUE(other->isOpenEnded());
}

TEST(SourceClip, ValidationUsesTheSmallReadBlockAndRestoresTheFormerOne) {
    // Runs once with a codec that succeeds and once with one that throws, since the former buffer
    // mode must come back on both ways out.
    for (const bool throws : {false, true}) {
        auto essence = std::make_shared<RecordingEssence>();
        auto clip = std::make_shared<DifClip>();
        clip->setEssence(essence);
        auto codec = new ScriptedCodec;
        codec->throws = throws;
        // Without a codec validateMedia returns false, and the codec's part of this test would not
        // be reached.
        ASSERT_EQ(clip->setIndex(codec), TN_S_OK);
        test::CapturedLog log;
        if (throws) {
            EXPECT_THROW(clip->validateMedia(TN_FR_25), std::runtime_error);
        } else {
            EXPECT_TRUE(clip->validateMedia(TN_FR_25));
        }
        EXPECT_EQ(essence->m_mode, 2u) << throws;
        const auto& calls = essence->calls;
        EXPECT_EQ(calls.front(), "open 2");
        EXPECT_EQ(calls[1], "buffer mode 1");
        // The last call must be the restore, so no read or mode change may follow it.
        EXPECT_EQ(calls.back(), "buffer mode 2");
        EXPECT_TRUE(log.contains("Setting up read buffer for clip media validation"));
        EXPECT_TRUE(log.contains("Clip media validated, resetting buffer for media reading"));
    }
}

// The range ends at in-point + length - 1, here 5 + 20 - 1 = 24. The ++ stands while the record
// state is -1 and goes at 0. A repeat count adds (*3) but leaves the range as it is.
TEST(SourceClip, DumpShowsRangeGrowthAndRepeat) {
    auto essence = std::make_shared<RecordingEssence>();
    essence->setPath(tn::Path::file(L"D:\\media\\clip.dif"));
    auto clip = clipOver(essence);
    clip->setPosition(10);
    clip->setInPoint(5);
    clip->setLength(20);
    clip->setStartOffset(0x1F0);
    essence->setRecordStateField(-1);
    EXPECT_EQ(clip->dump(3), L"10: 0x1f0 + 5..24++ clip.dif\n");
    essence->setRecordStateField(0);
    EXPECT_EQ(clip->dump(3), L"10: 0x1f0 + 5..24 clip.dif\n");
    clip->setRepeatCount(3);
    EXPECT_EQ(clip->dump(3), L"10: (*3) 0x1f0 + 5..24 clip.dif\n");
}

// Gives the tests one real file that can be reached in two ways: D: stands for the test directory
// and the localhost share for its media folder. So D:\media\clip.mxf and
// \\localhost\media\clip.mxf name the same file.
class SourceClipPaths : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = test::freshDir("paths");
        fs::create_directories(m_dir / "media");
        test::writeFile(m_dir / "media" / "clip.mxf", "x");
        ASSERT_TRUE(halvex::platform::setDriveMapping(L"D:", m_dir.wstring()));
        ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\localhost\\media", m_dir / "media"));
        m_essence = std::make_shared<RecordingEssence>();
        m_clip = clipOver(m_essence);
    }
    void TearDown() override {
        halvex::platform::removeDriveMapping(L"D:");
        halvex::platform::removeShareMapping(L"\\\\localhost\\media");
        // Stops the rename set by one test from reaching the next one; To keeps its value.
        tnUtils::Registry::WriteLocalMachineValue(tnSourceClip::kHostRenameKey, L"From", L"");
    }
    // Reads the path from the essence, which shows what the clip really passed on and not what it
    // was asked for.
    std::wstring assigned() const { return m_essence->getPath().str(); }

    fs::path m_dir;
    std::shared_ptr<RecordingEssence> m_essence;
    std::shared_ptr<DifClip> m_clip;
};

// The path comes with forward slashes and an upper-case extension. The name found on disk replaces
// the one given, and the log shows directory and file name apart.
TEST_F(SourceClipPaths, TheFileIsNamedAsTheDiskStoresIt) {
    test::CapturedLog log;
    EXPECT_EQ(m_clip->setFilePath(L"D:/media/clip.MXF"), TN_S_OK);
    EXPECT_EQ(assigned(), L"D:\\media\\clip.mxf");
    EXPECT_TRUE(log.contains("Assigning file path to [D:\\media] [clip.mxf]"));
}

// With no other name to try, a missing file is not an error at this stage: the path is kept as
// given and the call succeeds.
TEST_F(SourceClipPaths, AMissingFileWithoutAnAliasIsStillAssigned) {
    test::CapturedLog log;
    EXPECT_EQ(m_clip->setFilePath(L"D:\\media\\gone.mxf"), TN_S_OK);
    EXPECT_EQ(assigned(), L"D:\\media\\gone.mxf");
    EXPECT_TRUE(log.contains("Failed to open D:\\media\\gone.mxf, attempting alias substitution"));
}

TEST_F(SourceClipPaths, AnAliasThatMissesTooIsRefused) {
    test::CapturedLog log;
    // LOCALHOST resolves, so the table rewrites the host to its lower-case
    // form; the share holds no such file under either name.
    EXPECT_EQ(m_clip->setFilePath(L"\\\\LOCALHOST\\media\\gone.mxf"), tnSourceClip::kNotOpened);
    EXPECT_TRUE(log.contains("Failed to set file path [\\\\localhost\\media\\] [gone.mxf] for clip"));
    EXPECT_TRUE(m_essence->getPath().empty());
}

TEST_F(SourceClipPaths, ARenamedHostIsLookedUpUnderItsNewName) {
    using tnUtils::Registry::WriteLocalMachineValue;
    // The host is matched without regard to case, as OldServer also catches oldserver. The file
    // name is then looked up under the new host, which turns CLIP.mxf into clip.mxf.
    WriteLocalMachineValue(tnSourceClip::kHostRenameKey, L"From", L"OldServer");
    WriteLocalMachineValue(tnSourceClip::kHostRenameKey, L"To", L"localhost");
    EXPECT_EQ(m_clip->setFilePath(L"\\\\oldserver\\media\\CLIP.mxf"), TN_S_OK);
    EXPECT_EQ(assigned(), L"\\\\localhost\\media\\clip.mxf");
    // Only the whole host name is renamed.
    EXPECT_EQ(m_clip->setFilePath(L"\\\\oldserver2\\media\\clip.mxf"), TN_S_OK);
    EXPECT_EQ(assigned(), L"\\\\oldserver2\\media\\clip.mxf");
}

}  // namespace
