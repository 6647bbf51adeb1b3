/*
 * Checks what a wrapper adds around a codec and an essence: it opens and positions the essence,
 * lets the codec sense and closes again, and it owns the codec while sharing the essence. A
 * counting codec and a scripted essence record what reaches them, so the tests can judge the order
 * of calls as well as the results. One test passes real data through a file, and the last ones
 * cover a wrapper without an essence and the null wrapper.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "CapturedLog.h"
#include "EssenceFiles.h"
#include "ScriptedEssence.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"
#include "tnWrapper.h"

namespace {

const char kForeignCodecLine[] = "Unexpected: validation of codec different to the one owned by wrapper";

// A codec that counts its sensings and its own end, answering what the test
// chose.
class CountingCodec : public tnCodec {
public:
    // A null deaths pointer switches the counting off. A counter that is given must outlive the
    // codec, whose destructor writes to it.
    explicit CountingCodec(int* deaths = nullptr, tnResult answer = TN_S_OK)
        : tnCodec(kNumberNull), m_deaths(deaths), m_answer(answer) {}
    ~CountingCodec() override {
        if (m_deaths) ++*m_deaths;
    }

    // The clone gets no counter, so its end is not mistaken for that of the codec under test; the
    // chosen answer is kept.
    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<CountingCodec>(nullptr, m_answer); }
    bool getVideoSampling(tnVS&) override { return false; }
    bool getEssenceAttr(tnEssenceAttr& attr) override {
        // A value the tests can recognise, to show that a call came through the wrapper to this
        // codec.
        attr.m_SampleRate = 48000;
        return true;
    }
    std::int32_t formatCode() override { return 2; }
    std::uint32_t probeBytes() override { return 0; }
    tnResult validate(EFrameRate, tnEssence& essence) override {
        // The position at the moment of sensing shows whether the wrapper had already moved the
        // essence.
        sensedAt.push_back(essence.position());
        return m_answer;
    }

    std::vector<std::uint64_t> sensedAt;

private:
    int* m_deaths;
    tnResult m_answer;
};

struct Rig {
    explicit Rig(tnResult answer = TN_S_OK) {
        auto owned = std::make_unique<CountingCodec>(nullptr, answer);
        // The raw pointer is taken before the move empties owned. It stays usable as long as the
        // wrapper keeps this codec.
        codec = owned.get();
        wrapper = tnWrapper::create(essence, std::move(owned));
    }
    // The default initializer runs before the constructor's body, so the essence exists by the
    // time the wrapper is created from it.
    std::shared_ptr<ScriptedEssence> essence = std::make_shared<ScriptedEssence>();
    CountingCodec* codec;
    std::shared_ptr<tnWrapper> wrapper;
};

TEST(Wrapper, ValidateSensesFromTheStartOffsetOrElseTheDataOffsetAndClosesAfter) {
    // A start offset of 0 counts as not given and the data offset, 44, is used; 512 takes
    // precedence over it. With both at 0 the sensing begins at the start.
    const struct {
        std::uint64_t startOffset;
        std::uint64_t dataOffset;
        std::uint64_t sensedAt;
    } cases[] = {{0, 0, 0}, {0, 44, 44}, {512, 44, 512}};
    for (const auto& c : cases) {
        Rig rig;
        rig.essence->setDataOffset(c.dataOffset);
        EXPECT_TRUE(rig.wrapper->validate(TN_FR_25, rig.codec, c.startOffset));
        EXPECT_EQ(rig.codec->sensedAt, std::vector<std::uint64_t>{c.sensedAt});
        EXPECT_EQ(rig.essence->calls,
                  (std::vector<std::string>{"open 1", "seek " + std::to_string(c.sensedAt), "close"}));
    }
}

TEST(Wrapper, ValidateAnswersFalseWhenItCannotSense) {
    Rig failing(TN_E_SOURCE_VALIDATE);
    EXPECT_FALSE(failing.wrapper->validate(TN_FR_25, failing.codec, 0));
    // The essence is closed after a failed sensing too, so a refusal does not leave it open.
    EXPECT_EQ(failing.essence->calls.back(), "close");

    Rig unopenable;
    unopenable.essence->openResult = TN_E_SOURCE_OPEN;
    EXPECT_FALSE(unopenable.wrapper->validate(TN_FR_25, unopenable.codec, 0));
    EXPECT_TRUE(unopenable.codec->sensedAt.empty());

    Rig unseekable;
    unseekable.essence->seekResult = TN_E_SEEK;
    // Here the essence is already open when the seek fails: the codec must not sense from a wrong
    // position, but the close is still due.
    EXPECT_FALSE(unseekable.wrapper->validate(TN_FR_25, unseekable.codec, 64));
    EXPECT_TRUE(unseekable.codec->sensedAt.empty());
    EXPECT_EQ(unseekable.essence->calls.back(), "close");

    Rig noCodec;
    EXPECT_FALSE(noCodec.wrapper->validate(TN_FR_25, nullptr, 0));
    // A missing codec is noticed before the essence is touched, so there is nothing to close.
    EXPECT_TRUE(noCodec.essence->calls.empty());

    CountingCodec codec;
    // The wrapper owns one codec and is asked to validate with another, so the empty sensedAt
    // below shows that without an essence the codec passed in is not called.
    auto bare = tnWrapper::create(nullptr, std::make_unique<CountingCodec>());
    EXPECT_FALSE(bare->validate(TN_FR_25, &codec, 0));
    EXPECT_TRUE(codec.sensedAt.empty());
}

TEST(Wrapper, ValidateWithAForeignCodecWarnsOnceAndSensesWithIt) {
    halvex::test::CapturedLog log;
    Rig rig;
    CountingCodec foreign;
    EXPECT_TRUE(rig.wrapper->validate(TN_FR_25, &foreign, 0));
    EXPECT_EQ(foreign.sensedAt.size(), 1u);
    EXPECT_TRUE(rig.codec->sensedAt.empty());
    const auto lines = log.texts();
    // The captured log keeps growing, so the count of 1 here and again after the second validation
    // means that the latter added no warning.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kForeignCodecLine), 1);

    // Its own codec raises no warning.
    EXPECT_TRUE(rig.wrapper->validate(TN_FR_25, rig.codec, 0));
    const auto after = log.texts();
    EXPECT_EQ(std::count(after.begin(), after.end(), kForeignCodecLine), 1);
}

TEST(Wrapper, OwnsItsCodecAndSharesItsEssence) {
    int deaths = 0;
    auto essence = std::make_shared<ScriptedEssence>();
    // The raw pointer serves for comparison; the unique_ptr on the next line takes over the
    // ownership.
    auto* codec = new CountingCodec(&deaths);
    auto wrapper = tnWrapper::create(essence, std::unique_ptr<tnCodec>(codec));
    EXPECT_EQ(wrapper->getCodec(), codec);
    EXPECT_EQ(wrapper->weak_from_this().lock(), wrapper);

    // Handing back the codec already owned must not destroy it. A plain unique_ptr reset with its
    // own pointer would delete the object and keep a dangling pointer.
    wrapper->setCodec(codec);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(wrapper->getCodec(), codec);

    auto* second = new CountingCodec(&deaths);
    // setCodec takes ownership of the raw pointer and destroys the previous codec, so codec must
    // not be used from here on.
    wrapper->setCodec(second);
    EXPECT_EQ(deaths, 1);

    auto replacement = std::make_shared<ScriptedEssence>();
    wrapper->setEssence(replacement);
    // A count of 1 leaves this test as the sole holder: the wrapper let go of the old essence.
    EXPECT_EQ(essence.use_count(), 1);

    wrapper.reset();
    // The second codec ends with its wrapper, which brings the shared counter from 1 to 2.
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(replacement.use_count(), 1);
    replacement->setDataOffset(3);  // still alive with its other holder
}

TEST(Wrapper, ForwardsToItsCodec) {
    Rig rig;
    tnEssenceAttr attr;
    EXPECT_TRUE(rig.wrapper->getEssenceAttr(attr));
    EXPECT_EQ(attr.m_SampleRate, 48000u);
    EXPECT_EQ(rig.wrapper->formatCode(), 2);
    tnVS sampling;
    // The codec's own false must come back unchanged.
    EXPECT_FALSE(rig.wrapper->getVideoSampling(sampling));
}

TEST(Wrapper, ReadsAndWritesAFileThroughItsEssence) {
    const auto file = halvex::test::freshDir("wrapper") / "clip.wav";
    auto essence = std::make_shared<tnEssenceFile>(64, tnEssence::kNoFileManager);
    auto wrapper = tnWrapper::create(essence, std::make_unique<CountingCodec>());
    const auto folder = tnUtils::Strings::ToWide(file.parent_path().string());
    ASSERT_EQ(wrapper->setPath(folder.c_str(), L"clip.wav"), TN_S_OK);
    EXPECT_EQ(wrapper->getFileName(), L"clip.wav");
    EXPECT_TRUE(wrapper->getPath() == essence_test::pathOf(file));

    ASSERT_EQ(wrapper->create(), TN_S_OK);
    ASSERT_EQ(wrapper->write("0123456789", 10), TN_S_OK);
    EXPECT_EQ(wrapper->getPosition(), 10u);
    ASSERT_EQ(wrapper->close(), TN_S_OK);
    EXPECT_TRUE(wrapper->exists());

    ASSERT_EQ(wrapper->open(), TN_S_OK);
    EXPECT_EQ(essence->essenceKind(), 1u);
    wrapper->setDataOffset(4);
    EXPECT_EQ(wrapper->getDataOffset(), 4u);
    // The seek counts from the start of the file and not from the data offset of 4: 2 and then 3
    // more lead to byte 5, where "567" begins. Counted from the data offset, the read would start
    // at byte 9.
    ASSERT_EQ(wrapper->seek(2), TN_S_OK);
    ASSERT_EQ(wrapper->skip(3), TN_S_OK);
    char got[3] = {};
    ASSERT_EQ(wrapper->read(got, 3), TN_S_OK);
    EXPECT_EQ(std::string(got, 3), "567");
    wrapper->close();
}

TEST(Wrapper, WithoutAnEssenceAnswersFailureOrNeutralValues) {
    auto wrapper = tnWrapper::create(nullptr, std::make_unique<CountingCodec>());
    EXPECT_EQ(wrapper->recordState(), -1);
    EXPECT_EQ(wrapper->inRecordTest(), -1);
    // Without an essence there is nothing to set, and the call must simply return.
    wrapper->setRecordState(1);
    EXPECT_EQ(wrapper->open(), TN_E_FAIL);
    char byte = 0;
    EXPECT_EQ(wrapper->read(&byte, 1), TN_E_FAIL);
    EXPECT_FALSE(wrapper->exists());
    EXPECT_TRUE(wrapper->getPath().empty());
    EXPECT_EQ(wrapper->getDataOffset(), 0u);
}

TEST(NullWrapper, AnswersNeutrallyWhateverItHolds) {
    auto essence = std::make_shared<ScriptedEssence>();
    // The path and record state are filled in so that the empty path and the 0 below are seen to
    // come from the wrapper and not from a blank essence.
    essence->setPath(tn::Path::file(L"D:\\media\\clip.mxf"));
    essence->setRecordStateField(1);
    auto wrapper = std::make_shared<tnNullWrapper>(essence, std::make_unique<CountingCodec>());
    // The codec handed over is not given out, and validation succeeds with a null codec, which an
    // ordinary wrapper refuses.
    EXPECT_EQ(wrapper->getCodec(), nullptr);
    EXPECT_TRUE(wrapper->validate(TN_FR_25, nullptr, 0));
    EXPECT_TRUE(wrapper->exists());
    EXPECT_EQ(wrapper->readFrame(1, 0, 0, 0, 0, 0, 1, nullptr, nullptr, nullptr), TN_S_OK);
    EXPECT_TRUE(wrapper->getPath().empty());
    EXPECT_EQ(wrapper->getFileName(), L"");
    EXPECT_EQ(wrapper->recordState(), 0);
    EXPECT_EQ(wrapper->getDataOffset(), 0u);
    EXPECT_TRUE(essence->calls.empty());
    // The record test and state do reach its essence.
    EXPECT_EQ(wrapper->inRecordTest(), tnEssence::kNoRecordState);
    wrapper->setRecordState(0);
    // The field was 1 before, so the 0 shows that the setter reached the essence, although
    // recordState above did not consult it.
    EXPECT_EQ(essence->recordState(), 0);

    // With no essence to forward to, the record test answers -1 and the setter does nothing, as
    // for an ordinary wrapper.
    tnNullWrapper empty(nullptr, nullptr);
    EXPECT_EQ(empty.inRecordTest(), -1);
    empty.setRecordState(1);
}

}  // namespace
