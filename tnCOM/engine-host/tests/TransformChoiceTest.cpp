/*
 * Checks which transfer tnTransferServer::Transform chooses, what Init answers when no write
 * plug-in can be had, and that Transform_XML runs a job given as bytes and leaves no file behind.
 * A recording runner takes the place of the real transfers, noting each call and returning a code
 * of its own, so a test sees both the choice and that its result came back. Cases start from a
 * pair of records that qualifies for a copy and change what the case is about. The server owns the
 * runner, so the raw pointer a test keeps is good only while that server lives.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NativePath.h"
#include "Storage.h"
#include "tnEPIBase.h"
#include "tnPluginLibraryCache.h"
#include "tnTransferServer.h"

// The source plug-ins tnpTransformCopy.so (with a copy reader) and
// tnpTransformPlain.so (without) are built beside the test program.

namespace {

// Records which transfer Transform chose; each answers its own code so the
// result shows the choice too.
class RecordingRunner : public tnTransferRunner {
public:
    // The table test applies tnFailed to the expected code to tell a refusal from a transfer, so
    // these codes must differ from each other and must not count as failures.
    static constexpr tnResult kCopied = 0x11;
    static constexpr tnResult kFlattened = 0x12;
    static constexpr tnResult kEdl = 0x13;

    std::vector<std::string> calls;
    std::shared_ptr<CCallback> installed;

    void installCallback(std::shared_ptr<CCallback> callback) override { installed = std::move(callback); }
    // Says yes to whatever object it is shown, so the TransformPlain row can only be flattened
    // because that plug-in supplies no reader to ask about.
    bool isCopyReader(const tnEPIBase&) const override { return true; }
    tnResult transformCopy(tnTransferServer&, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&) override {
        calls.push_back("copy");
        return kCopied;
    }
    tnResult transformFlattened(tnTransferServer&, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&, bool) override {
        calls.push_back("flattened");
        return kFlattened;
    }
    tnResult transformEDL(tnTransferServer&, std::int32_t, std::int32_t, SrvrParam&, SrvrParam&) override {
        calls.push_back("edl");
        return kEdl;
    }
};

// A pair of records that copy: same plug-in, same wrapper, whole source,
// same base name.
void copyablePair(SrvrParam& source, SrvrParam& destination) {
    // The two spellings differ on purpose: server type names are compared without regard to case.
    source.serverNameType = L"TransformCopy";
    destination.serverNameType = L"transformcopy";
    source.videoWrapper = destination.videoWrapper = 2;
    // Both -1 mean the whole source; an in-point of 0 or a duration of 25 already rules the copy
    // out in the rows below.
    source.inPoint = source.m_Duration = -1;
    source.file = L"clip.mxf";
    // The extension may differ, as only the base name has to agree. That comparison is exact in
    // case, so the row with Clip.mxf is flattened.
    destination.file = L"clip.mov";
    destination.transportType = TRANSPORT_UNKNOWN;
    // Both sides get the AS-02 server type so that the AS-02 rows work from the same pair; the
    // flat and EDL rows copy with it as well.
    source.eSrvrType = destination.eSrvrType = static_cast<EServerType>(tnTransferServer::kAs02ServerType);
}

// One row of the table: change is applied to a fresh copyable pair, and a clipSelector of -1 means
// that no single version is selected.
struct ChoiceCase {
    const char* name;
    std::int32_t movieType;
    std::int32_t clipSelector;
    std::function<void(SrvrParam& source, SrvrParam& destination)> change;
    tnResult expected;
};

const tnResult kCopy = RecordingRunner::kCopied;
const tnResult kFlat = RecordingRunner::kFlattened;
const tnResult kEdl = RecordingRunner::kEdl;

auto noChange = [](SrvrParam&, SrvrParam&) {};

}  // namespace

TEST(TransformChoice, EveryRowOfTheDecisionTable) {
    // What happens when a copy is ruled out depends on the movie type. Type 0 is flattened, types
    // 1 and 3 go to the EDL transfer, and type 2 goes by the URN type. For type 4 from an AS-02
    // server the selector decides: -1 is refused with kNoAs02Bundles, while 3 is flattened.
    const std::vector<ChoiceCase> cases = {
        {"AS-02 to a server that holds no bundles", 4, -1,
         [](SrvrParam&, SrvrParam& d) { d.eSrvrType = static_cast<EServerType>(24); },
         tnTransferServer::kNoAs02Destination},
        {"AS-02 copy of the whole bundle", 4, -1, noChange, kCopy},
        {"AS-02 copy possible but one version selected", 4, 7, noChange, kFlat},
        {"AS-02 bundle that cannot copy", 4, -1, [](SrvrParam& s, SrvrParam&) { s.inPoint = 0; },
         tnTransferServer::kNoAs02Bundles},
        {"AS-02 version that cannot copy", 4, 3, [](SrvrParam& s, SrvrParam&) { s.inPoint = 0; }, kFlat},
        {"AS-02 from a server of another type", 4, -1,
         [](SrvrParam& s, SrvrParam&) {
             // With the copy ruled out, the source's server type matters: an AS-02 source would be
             // refused here, but one of another type is flattened.
             s.inPoint = 0;
             s.eSrvrType = SRVR_UNKNOWN;
         },
         kFlat},
        {"flat movie that copies", 0, -1, noChange, kCopy},
        {"EDL movie that copies", 1, -1, noChange, kCopy},
        {"flat movie, names differ in case", 0, -1, [](SrvrParam&, SrvrParam& d) { d.file = L"Clip.mxf"; }, kFlat},
        {"flat movie, another wrapper", 0, -1, [](SrvrParam&, SrvrParam& d) { d.videoWrapper = 3; }, kFlat},
        {"flat movie, other server types", 0, -1, [](SrvrParam&, SrvrParam& d) { d.serverNameType = L"Other"; }, kFlat},
        {"flat movie, output types asked for", 0, -1,
         [](SrvrParam&, SrvrParam& d) { d.possibleOutputVideoTypes.add(tnVS{}); }, kFlat},
        {"flat movie, API transport", 0, -1, [](SrvrParam&, SrvrParam& d) { d.transportType = TRANSPORT_API; }, kFlat},
        {"flat movie, part of the source", 0, -1, [](SrvrParam& s, SrvrParam&) { s.m_Duration = 25; }, kFlat},
        {"flat movie, source plug-in without copy reader", 0, -1,
         [](SrvrParam& s, SrvrParam& d) { s.serverNameType = d.serverNameType = L"TransformPlain"; }, kFlat},
        {"flat movie, copies refused by attribute", 0, -1,
         [](SrvrParam&, SrvrParam& d) { d.serverAttributes = L"DISALLOW_COPY_TRANSFER=Yes;"; }, kFlat},
        {"flat movie, no destination file", 0, -1, [](SrvrParam&, SrvrParam& d) { d.file = L""; }, kCopy},
        {"EDL movie that cannot copy", 1, -1, [](SrvrParam& s, SrvrParam&) { s.inPoint = 0; }, kEdl},
        {"archive movie that cannot copy", 3, -1, [](SrvrParam& s, SrvrParam&) { s.inPoint = 0; }, kEdl},
        {"MXF movie without a URN type", 2, -1,
         [](SrvrParam& s, SrvrParam&) {
             // The in-point rules out the copy first; otherwise the URN type would not come into
             // play.
             s.inPoint = 0;
             s.urntype = TN_URN_UNDEF;
         },
         kEdl},
        {"MXF movie of a version", 2, -1,
         [](SrvrParam& s, SrvrParam&) {
             s.inPoint = 0;
             s.urntype = TN_URN_VERSION;
         },
         kFlat},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new server and runner, so neither loaded plug-ins nor recorded calls
        // carry over.
        auto runner = std::make_unique<RecordingRunner>();
        RecordingRunner* calls = runner.get();
        tnTransferServer server(std::move(runner));
        SrvrParam source;
        SrvrParam destination;
        copyablePair(source, destination);
        c.change(source, destination);
        EXPECT_EQ(
            server.Transform(static_cast<EMovieType>(c.movieType), 1, c.clipSelector, 2, source, destination, false),
            c.expected);
        // A refusal must come before any transfer is started; each other row must start exactly
        // one.
        const bool refused = tnFailed(c.expected);
        EXPECT_EQ(calls->calls.size(), refused ? 0u : 1u);
    }
}

TEST(TransformChoice, AnUnknownTransportBecomesSmbOnceTheFirstTestsPass) {
    struct TransportCase {
        const char* name;
        std::function<void(SrvrParam&, SrvrParam&)> change;
        ETransportType expected;
    };
    // Transform writes the transport into the caller's destination record. The in-point is tested
    // after that step, so the record says SMB even though no copy follows; the wrapper is tested
    // before it, so a mismatch leaves TRANSPORT_UNKNOWN.
    const std::vector<TransportCase> cases = {
        {"copy", noChange, TRANSPORT_SMB},
        {"a later test fails", [](SrvrParam& s, SrvrParam&) { s.inPoint = 0; }, TRANSPORT_SMB},
        {"an earlier test fails", [](SrvrParam&, SrvrParam& d) { d.videoWrapper = 9; }, TRANSPORT_UNKNOWN},
    };
    for (const TransportCase& c : cases) {
        SCOPED_TRACE(c.name);
        tnTransferServer server(std::make_unique<RecordingRunner>());
        SrvrParam source;
        SrvrParam destination;
        copyablePair(source, destination);
        c.change(source, destination);
        server.Transform(MOVIE_TYPE_FLAT, 1, -1, 2, source, destination, false);
        EXPECT_EQ(destination.transportType, c.expected);
    }
}

TEST(TransformChoice, AnAs02MovieToAnotherServerTypeLoadsNoPlugin) {
    tnTransferServer server(std::make_unique<RecordingRunner>());
    SrvrParam source;
    SrvrParam destination;
    copyablePair(source, destination);
    destination.eSrvrType = static_cast<EServerType>(24);
    EXPECT_EQ(server.Transform(tnTransferServer::kAs02MovieType, 1, -1, 2, source, destination, false),
              tnTransferServer::kNoAs02Destination);
    // The destination's server type is tested before any plug-in is needed, so a refusal costs no
    // load.
    EXPECT_TRUE(server.pluginCache().loaded().empty());
}

TEST(TransferServerInit, AMissingPluginAnswersWritePluginNotLoadedAndALaterGoodNameReplacesIt) {
    auto runner = std::make_unique<RecordingRunner>();
    RecordingRunner* calls = runner.get();
    tnTransferServer server(std::move(runner));
    EXPECT_EQ(server.Init(L"NoSuchServer", 7), tnTransferServer::kWritePluginNotLoaded);
    EXPECT_EQ(server.pluginName(), L"NoSuchServer");
    // A callback holder is installed although the plug-in could not be loaded, and it holds
    // nothing.
    ASSERT_TRUE(calls->installed);
    EXPECT_EQ(calls->installed->m_callback, nullptr);
    // This module does exist, but Init gives the same answer for it; the new name still replaces
    // the one kept from the failed call.
    EXPECT_EQ(server.Init(L"TransformPlain", 7), tnTransferServer::kWritePluginNotLoaded);
    EXPECT_EQ(server.pluginName(), L"TransformPlain");
    std::int32_t version = 0;
    EXPECT_EQ(server.getTransferVersion(version), 0);
    EXPECT_EQ(version, 62);
}

namespace {

// The temporary job files in the common application-data folder.
std::size_t jobFilesLeft() {
    std::error_code error;
    const auto folder = halvex::platform::nativePath(tnUtils::Storage::GetTolvernCommonAppDataFolder(), error);
    std::size_t count = 0;
    // The folder need not exist before a job has been written, and that counts as no files.
    if (error || !std::filesystem::exists(folder)) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") ++count;
    }
    return count;
}

// The bytes stop at the end of the text, with no terminating zero for the receiver to rely on.
std::vector<std::uint8_t> jobBytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(TransformJobXml, AJobIsTransformedAndItsFileWithThePasswordsIsGone) {
    auto runner = std::make_unique<RecordingRunner>();
    RecordingRunner* calls = runner.get();
    tnTransferServer server(std::move(runner));
    // Other .tmp files may already lie in this folder, so the test compares counts and does not
    // expect zero.
    const std::size_t before = jobFilesLeft();
    // The same record serves as source and destination, so server type, wrapper and base name
    // agree, and the absent in-point and duration leave the whole source. That is why the flat job
    // below ends in a copy.
    const std::string server_ =
        "<PrimaryCredentials/><TransferCredentials><strPass>secret</strPass></TransferCredentials>"
        "<serverNameType>TransformCopy</serverNameType><path>/tmp</path><file>a.mov</file>"
        "<videoWrapper>0</videoWrapper>";
    const std::string job =
        "<?xml version=\"1.0\"?><Transform><eMovieType>MOVIE_TYPE_FLAT</eMovieType>"
        "<nOldMovieID>11</nOldMovieID><nNewMovieID>12</nNewMovieID><src>" +
        server_ + "</src><dest>" + server_ + "</dest><bAllowMixed>0</bAllowMixed></Transform>";
    EXPECT_EQ(server.Transform_XML(jobBytes(job)), RecordingRunner::kCopied);
    EXPECT_EQ(calls->calls, std::vector<std::string>{"copy"});
    EXPECT_EQ(jobFilesLeft(), before);

    EXPECT_EQ(server.Transform_XML(jobBytes("not xml <")), TN_E_XML_PARSE);
    EXPECT_EQ(jobFilesLeft(), before) << "a job that fails to parse is removed too";
}
