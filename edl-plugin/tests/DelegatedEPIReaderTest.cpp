/*
 * Exercises a reader that loads its plug-in by essence handler name and hands the work on to it.
 * Some cases stop at loadPlugin; the others go through open, which also settles the buffers,
 * parses the media and yields a composition. The parse leaves its view of the buffers in
 * params.fileUID as count, block size and mode, so the tests can check what the plug-in was given
 * after open has already put the mode back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConformTestSupport.h"
#include "IEssenceBuffer.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "compositionInfo.h"
#include "tnAudioTimeline.h"
#include "tnDelegatedEPIReader.h"
#include "tnErrorStringTable.h"
#include "tnEssenceFileBuffer.h"
#include "tnException.h"

// A conformed clip's delegated reader: the plug-in of its essence handler,
// loaded through a cache of its own, parsing the clip's media.

using namespace conformtest;

namespace {

TEST(DelegatedEPIReader, AReaderNeverOpenedSaysItsPluginIsNotLoaded) {
    tnDelegatedEPIReader reader;
    std::uint32_t length = 0;
    std::vector<tnAudioTimeline> timelines;
    // Each entry point is wrapped separately so that one throwing does not keep the next from
    // being tried. The null arguments are enough because the missing plug-in is reported first.
    const std::vector<std::function<void()>> calls{
        [&] { reader.getReader(); },
        [&] { reader.readVideoFrame(0, nullptr, &length, nullptr, nullptr); },
        [&] { reader.readAudio(0, 1, nullptr, &length, timelines); },
        [&] { reader.release(false); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_READ_PLUGIN_LOAD);
            // The parentheses are empty because no loadPlugin call has set a name yet.
            EXPECT_EQ(e.message(), L"Read plugin () not loaded");
        }
    }
}

TEST(DelegatedEPIReader, TheEssenceHandlerNamesThePluginInAnyCase) {
    for (const wchar_t* handler : {L"GenericFileServer", L"GENERICFILESERVER"}) {
        SrvrParam params;
        params.essenceHandlerNameType = handler;
        tnDelegatedEPIReader reader;
        reader.loadPlugin(params);
        // The name keeps the handler's own spelling, tnpGENERICFILESERVER.so for the second, yet
        // both must load.
        EXPECT_EQ(reader.pluginName(), L"tnp" + std::wstring(handler) + L".so");
        EXPECT_TRUE(reader.getReader()) << tnUtils::Strings::ToUtf8(handler);
    }
}

TEST(DelegatedEPIReader, NewBuffersTakeTheServersReadBufferSizeWithinItsBounds) {
    Conform conform;
    const std::string file = conform.source("a.src", "id=1");
    // Taken from a fresh buffer, so the expectations follow the class default if it changes.
    const std::uint32_t standard = tnEssenceFileBuffer(0).readBlockSize();
    const struct {
        const wchar_t* attributes;
        std::uint32_t size;
    } cases[] = {{L"", standard},
                 {L"READ_BUFFER_SIZE=1023;", standard},
                 {L"READ_BUFFER_SIZE=1024;", 1024u * 1024},
                 {L"READ_BUFFER_SIZE=2048;", 2048u * 1024},
                 {L"READ_BUFFER_SIZE=32768;", 32768u * 1024},
                 {L"READ_BUFFER_SIZE=32769;", standard}};
    // The attribute counts units of 1024 bytes: 2048 gives 2097152. A value outside 1024 to 32768
    // is dropped for the default, not clamped to the nearer bound.
    for (const auto& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(c.attributes));
        SrvrParam params = Conform::params();
        params.file = tnUtils::Strings::ToWide(file);
        params.serverAttributes = c.attributes;
        tnDelegatedEPIReader reader;
        compositionInfo info;
        const tnEPIReader::Buffers none;
        ASSERT_EQ(reader.open(params, info, none), TN_S_OK);
        // One new buffer for the one file, in parse mode while parsed; the
        // caller's list is left empty.
        EXPECT_EQ(params.fileUID.str(), L"1:" + std::to_wstring(c.size) + L":1");
        EXPECT_TRUE(none.empty());
        EXPECT_TRUE(reader.getComposition());
    }
}

TEST(DelegatedEPIReader, TheCallersBuffersAreUsedWhenThereIsOnePerFile) {
    Conform conform;
    SrvrParam params = Conform::params();
    params.file = tnUtils::Strings::ToWide(conform.source("a.src", "id=1"));
    auto given = std::make_shared<tnEssenceFileBuffer>(0);
    given->setReadBufferSize(4096);
    tnDelegatedEPIReader reader;
    compositionInfo info;
    ASSERT_EQ(reader.open(params, info, {given}), TN_S_OK);
    // Here the size is in bytes, so 4096 stays 4096, and seeing it proves the parse received the
    // caller's buffer.
    EXPECT_EQ(params.fileUID.str(), L"1:4096:1");
    // The parse saw mode 1; open must restore the reading mode before it returns.
    EXPECT_EQ(given->mode(), IEssenceBuffer::kModeReads);
    // A failed parse is returned, the buffers back in transfer mode.
    params.file = tnUtils::Strings::ToWide(conform.source("b.src", "parse=80e0600d"));
    tnDelegatedEPIReader failing;
    EXPECT_EQ(failing.open(params, info, {given}), TN_E_MOVIE_FILE_OPEN);
    EXPECT_EQ(given->mode(), IEssenceBuffer::kModeReads);
}

}  // namespace
