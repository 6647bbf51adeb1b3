#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ChildClipRef.h"
#include "ReaderTestSupport.h"
#include "tnErrorStringTable.h"

namespace {

// A source whose reader restores in steps: its host hook answers in turn.
class RestoringSource : public FakeSourceReader {
public:
    std::vector<tnResult> answers;
    IReaderClip* host = nullptr;
    std::int32_t inPoint = -1;

    tnResult hostHook(const SrvrParam&, const SrvrParam& restore, EFrameRate, IReaderClip* caller) override {
        host = caller;
        inPoint = restore.inPoint;
        const tnResult answer = answers.empty() ? TN_S_OK : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    }
};

}  // namespace

// The EDL plug-in opens a sub-clip through the engine's reader step by step:
// it installs the source's reader, has it restore, then parse.
TEST(SubClipReader, EachStepGoesToTheInstalledReader) {
    RecordingCallbacks server;
    tnEPIPluginCache cache;
    CSubClipReader reader{cache, std::make_shared<CCallback>(&server), 11, 12};
    SrvrParam source = readerTest::sourceRecord();
    compositionInfo info;
    IReaderSubClip::Buffers buffers;
    // Nothing installed: nothing to restore, nothing to parse with.
    EXPECT_EQ(reader.restoreStep(source, source, TN_FR_25), TN_S_OK);
    EXPECT_EQ(reader.parseSubClip(source, info, buffers), TN_E_MISSING_PARSER);
    EXPECT_EQ(reader.installReader(nullptr, nullptr), TN_E_READ_PLUGIN_LOAD);
    EXPECT_EQ(reader.installCopyReader(nullptr, nullptr), TN_E_READ_PLUGIN_LOAD);

    auto restoring = std::make_shared<RestoringSource>();
    restoring->description = readerTest::description(readerTest::sd8(), 10);
    restoring->answers = {1, 0};
    ASSERT_EQ(reader.installReader(restoring, nullptr), TN_S_OK);
    SrvrParam range;
    range.inPoint = 7;
    EXPECT_EQ(reader.restoreStep(source, range, TN_FR_25), 1);
    EXPECT_EQ(restoring->host, static_cast<IReaderClip*>(&reader));
    EXPECT_EQ(restoring->inPoint, 7);
    EXPECT_EQ(reader.restoreStep(source, range, TN_FR_25), TN_S_OK);
    EXPECT_FALSE(reader.transferCancelled());
    EXPECT_EQ(reader.parseSubClip(source, info, buffers), TN_S_OK);
    EXPECT_EQ(info.duration, 10u);
    reader.release(false);
}
