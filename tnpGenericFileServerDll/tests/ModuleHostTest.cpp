// The plug-in as a host sees it: loaded by name from the program folder, with
// only its three entry points.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "CSrvrParam.h"
#include "GenericBrowse.h"
#include "Module.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnEPIBase.h"
#include "tnGenericSequenceWriter.h"
#include "tnKeyValues.h"
#include "tnVideoSampling2Configs.h"

namespace {

using InitFn = SrvrBrowse* (*)(CSrvrParam*);
using UnInitFn = void (*)();
using FactoryFn = tnEPIBase* (*)(std::int32_t);

// The entry points are looked up again for each test, but the module behind them is one per
// process, so its browsers and its Init count carry over from test to test. Each test that calls
// Init therefore has to match it with UnInit before it ends.
class ModuleHost : public ::testing::Test {
protected:
    // Loaded once and never unloaded, as the hosts keep the plug-ins they load.
    void SetUp() override {
        // A function-local static is set up on the first SetUp only. The Module is held by a plain
        // pointer that nothing deletes, so no destructor runs at exit.
        static const halvex::platform::Module* module = [] {
            auto* loaded = new halvex::platform::Module(
                halvex::platform::Module::load("tnpgenericfileserver.so", halvex::test::buildBin()));
            return loaded;
        }();
        // The symbols are found by text, so the compiler cannot compare these pointer types with
        // the exported functions. A changed signature in the plug-in has to be repeated in the
        // aliases above.
        m_init = module->function<InitFn>("Init");
        m_unInit = module->function<UnInitFn>("UnInit");
        m_factory = module->function<FactoryFn>("epiFactory");
    }

    CSrvrParam volume(std::int32_t id, const std::wstring& path, const std::wstring& attributes = L"") {
        CSrvrParam record;
        record.m_volumeID = id;
        record.m_path = path;
        record.m_serverAttributes = attributes;
        return record;
    }

    InitFn m_init = nullptr;
    UnInitFn m_unInit = nullptr;
    FactoryFn m_factory = nullptr;
};

}  // namespace

TEST_F(ModuleHost, CapabilitiesAnswerTheFixedWords) {
    // The factory hands over a raw pointer, which the unique_ptr takes. The pointer cast from it
    // below is only a view and must not be deleted.
    std::unique_ptr<tnEPIBase> object(m_factory(tnEPIBase::kCapabilities));
    auto* capabilities = dynamic_cast<tnEPICapabilities*>(object.get());
    ASSERT_NE(capabilities, nullptr);
    EXPECT_EQ(capabilities->version(), 0x4000000u);
    EXPECT_EQ(capabilities->displayName(), L"Generic File Server");
    // Categories are not combined as bits: 3 answers 0 although 1 and 2 both have words. 0x101
    // answers the same word as 1.
    const std::pair<std::uint32_t, std::uint32_t> words[] = {{1, 0x441D}, {2, 0xDB0CC3}, {16, 0x8164}, {0x101, 0x441D},
                                                             {3, 0},      {4, 0},        {8, 0},       {32, 0}};
    for (const auto& [category, word] : words) EXPECT_EQ(capabilities->capabilities(category), word) << category;
}

TEST_F(ModuleHost, CapabilitiesListTheSupportedSamplingsInOrder) {
    std::unique_ptr<tnEPIBase> object(m_factory(tnEPIBase::kCapabilities));
    const tnVSList& list = dynamic_cast<tnEPICapabilities&>(*object).videoSamplings();
    // The checks below reach index 119, so a shorter list has to stop the test here, before an
    // element is dereferenced.
    ASSERT_EQ(list.size(), 120u);
    EXPECT_TRUE(*list.at(0) == tnVideoSampling2::configDV25());
    EXPECT_TRUE(*list.at(1) == tnVideoSampling2::configDVCPRO25());
    EXPECT_TRUE(*list.at(2) == tnVideoSampling2::configDVCPRO50());
    EXPECT_TRUE(*list.at(19) == tnVideoSampling2::configUncompressedScale(L"interlace", INT_MAX));
    EXPECT_TRUE(*list.at(49) == tnVideoSampling2::configDNxHD());
    EXPECT_TRUE(*list.at(119) == tnVideoSampling2::configUncompressedScale(L"progressive", 2160));
}

TEST_F(ModuleHost, FactoryMakesOnlyTheInterfacesItServes) {
    for (std::int32_t number : {3, 7, -1, 100}) EXPECT_EQ(m_factory(number), nullptr) << number;
    std::unique_ptr<tnEPIBase> writer(m_factory(tnEPIBase::kSequenceWriter));
    ASSERT_NE(dynamic_cast<tnEPISequenceWriter*>(writer.get()), nullptr);
    // Closing succeeds even though no sequence was started on this writer.
    EXPECT_EQ(dynamic_cast<tnEPISequenceWriter&>(*writer).closeSequence(), TN_S_OK);
}

// UnInit takes no argument, so one count covers all volumes. The three Inits for volumes 5, 5 and
// 6 bring it to 3, the two UnInits to 1, and the Init after them to 2.
TEST_F(ModuleHost, InitSharesOneBrowserPerVolumeUntilTheLastUnInit) {
    CSrvrParam first = volume(5, L"\\first\\");
    CSrvrParam samePlace = volume(5, L"\\second\\");
    CSrvrParam other = volume(6, L"\\other\\");
    SrvrBrowse* a = m_init(&first);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(m_init(&samePlace), a);  // the second path is ignored
    SrvrBrowse* b = m_init(&other);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(dynamic_cast<WinDirBrowse&>(*a).folder(), L"\\first\\");
    EXPECT_EQ(a->volumeID(), 5);
    m_unInit();
    m_unInit();
    // One Init is still open: the browsers live on.
    EXPECT_EQ(m_init(&samePlace), a);
    m_unInit();
    // The count reaches 0 here, so a and b must not be used from this point on.
    m_unInit();
    // All matched: the next Init makes a new browser, on its own path.
    SrvrBrowse* again = m_init(&samePlace);
    ASSERT_NE(again, nullptr);
    // The folder is compared and not the pointer, because the new browser may be given the address
    // of the old one.
    EXPECT_EQ(dynamic_cast<WinDirBrowse&>(*again).folder(), L"\\second\\");
    m_unInit();
    // A surplus UnInit finds the count at 0 and does nothing.
    m_unInit();
}

TEST_F(ModuleHost, BrowseSettingsComeFromTheRecord) {
    struct Case {
        const wchar_t* attributes;
        srvrBrowseTarget target;
    };
    // The value is matched without regard to case. An empty, unknown or absent one falls back to
    // FLAT_FILE.
    const Case cases[] = {{L"BROWSE_TYPE=recursive_file;", RECURSIVE_FILE}, {L"BROWSE_TYPE=FLAT_DIR;", FLAT_DIR},
                          {L"BROWSE_TYPE=FLAT_FILE;", FLAT_FILE},           {L"BROWSE_TYPE=;", FLAT_FILE},
                          {L"BROWSE_TYPE=SOMETHING;", FLAT_FILE},           {L"", FLAT_FILE}};
    // Init ignores the record of a volume it already has a browser for, so each case takes an id
    // of its own.
    std::int32_t id = 100;
    for (const Case& c : cases) {
        CSrvrParam record = volume(id++, L"\\media\\", c.attributes);
        auto& browser = dynamic_cast<GenericBrowse&>(*m_init(&record));
        EXPECT_EQ(browser.browseTarget(), c.target) << c.attributes;
        m_unInit();
    }
    CSrvrParam record = volume(200, L"\\media\\", L"USE_OMNEON_MOV_LAYOUT=true;");
    record.m_primaryLogin.strHost = L"server:8080";
    record.m_videoWrapper = 0x10000;
    auto& browser = dynamic_cast<GenericBrowse&>(*m_init(&record));
    // The folder is built from host and path: the port is cut from "server:8080" and the rest is
    // put before "\media\".
    EXPECT_EQ(browser.folder(), L"\\\\server\\media\\");
    EXPECT_TRUE(browser.rawDelete());
    EXPECT_TRUE(browser.referenceLayout());
    m_unInit();
}

TEST(SequenceWriter, KeepsTheFirstOutputSamplingAndAsksNothingWithoutADestination) {
    tnGenericSequenceWriter writer;
    EXPECT_EQ(writer.checkDiskSpace(1), TN_S_FREE_SPACE_UNKNOWN);
    compositionInfo request;
    tnUtils::KeyValue::tnKeyValues none;
    // The request is changed in place, so its samplings are counted after the call. The null
    // pointer and the empty key values are accepted.
    EXPECT_EQ(writer.initSequence(request, nullptr, none), TN_S_OK);
    EXPECT_EQ(request.videoSamplings.size(), 1u);
    EXPECT_EQ(writer.addSubClip(0, nullptr), TN_S_OK);
    EXPECT_EQ(writer.cleanUp(true), TN_S_OK);
}
