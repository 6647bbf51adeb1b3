#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CEDLReader.h"
#include "CapturedLog.h"
#include "ChildClipRef.h"
#include "EDLTransfer.h"
#include "EngineTransfers.h"
#include "FakeEdlControl.h"
#include "RecordingCallbacks.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnPluginLibraryCache.h"
#include "tnTransferServer.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2YUV.h"

// EDL transfers between two fake plug-ins beside the test program
// (tnpFakeEdlSource.so reads the EDL, tnpFakeEdlDestination.so writes it),
// with the control server's callbacks written down by RecordingCallbacks.

namespace {

// Capability words of category 1.
constexpr std::uint32_t kReadsEdls = 0x2;
constexpr std::uint32_t kWrites = 0x8;
constexpr std::uint32_t kWritesSequences = 0x10;
constexpr std::uint32_t kArchive = 0x800;
constexpr std::uint32_t kPartialSuccess = 0x2000;

std::string code(tnResult result) { return std::to_string(static_cast<std::uint32_t>(result)); }

// Sub-clips parse side by side and are handed out as their parses end, so
// the calls of several sub-clips come in no fixed order.
std::vector<std::string> sorted(std::vector<std::string> calls) {
    std::sort(calls.begin(), calls.end());
    return calls;
}

// The fake module's state, reached through the same loaded copy the engine's
// plug-in cache uses.
FakeEdlControl& fakeControl(const char* module) {
    void* handle = dlopen((halvex::test::buildBin() / module).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    auto control = reinterpret_cast<FakeEdlControlFunction>(dlsym(handle, "fakeEdlControl"));
    EXPECT_NE(control, nullptr);
    return *control();
}

FakeEdlSubClip subClip(const std::wstring& name, std::uint32_t duration = 100) {
    FakeEdlSubClip clip;
    clip.name = name;
    clip.duration = duration;
    return clip;
}

// An AVC-Intra sampling whose largest frame is the given size.
tnVS avcIntraOfFrameSize(std::int32_t bytes) {
    tnVS sampling = tnVideoSampling2::makeMPEG4_AVCIntra100(L"interlace", 1080);
    sampling.set(tnAttributeKeys::kFirstFrameSize, bytes);
    return sampling;
}

class EDLTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        source.reset();
        destination.reset();
        source.capabilities1 = kReadsEdls;
        source.edlReader = true;
        destination.capabilities1 = kWrites | kWritesSequences;
        destination.writer = destination.sequenceWriter = true;
        server.setCallback(&callbacks);
    }

    tnResult transfer() {
        EXPECT_EQ(server.Init(L"FakeEdlDestination", 7), 0);
        sourceRecord.serverNameType = L"FakeEdlSource";
        destinationRecord.serverNameType = L"FakeEdlDestination";
        return server.Transform(MOVIE_TYPE_EDL, 11, -1, 12, sourceRecord, destinationRecord, false);
    }

    void threeSubClips() {
        for (const wchar_t* name : {L"a", L"b", L"c"}) source.subClips.push_back(subClip(name));
    }

    bool logged(const std::string& text) const { return log.text().find(text) != std::string::npos; }

    halvex::test::CapturedLog log;
    FakeEdlControl& source = fakeControl("tnpFakeEdlSource.so");
    FakeEdlControl& destination = fakeControl("tnpFakeEdlDestination.so");
    SrvrParam sourceRecord;
    SrvrParam destinationRecord;
    RecordingCallbacks callbacks;
    tnTransferServer server{makeEngineTransfers()};
};

// A catalogue that holds some of the sub-clips' clips already: by clip name,
// the clip id and its state, with one media object.
class CatalogueWithClips : public RecordingCallbacks {
public:
    struct Held {
        std::int32_t clipId;
        std::uint32_t status;
    };
    std::map<std::wstring, Held> held;

    tnResult getClipMediaObject(std::int32_t movieId, const std::wstring& clipName, const std::wstring& lookupText,
                                std::int32_t& clipId, std::uint32_t& status, std::uint32_t& startTimecode,
                                std::uint32_t& duration, MediaObjectList& objects,
                                std::wstring& internalName) override {
        RecordingCallbacks::getClipMediaObject(movieId, clipName, lookupText, clipId, status, startTimecode, duration,
                                               objects, internalName);
        const auto found = held.find(clipName);
        if (found == held.end()) return TN_E_FAIL;
        clipId = found->second.clipId;
        status = found->second.status;
        objects = {MediaObjectEntry{clipId, 4, 1, std::wstring(64, L'a')}};
        internalName = L"held " + clipName;
        return 0;
    }
};

}  // namespace

TEST_F(EDLTransfer, ThreeSubClipsAreWrittenAndTheSequenceIsFinished) {
    threeSubClips();
    // A sequence archive destination files the report of the source EDL.
    destinationRecord.eSrvrType = SRVR_SEQUENCE_ARCHIVE;
    sourceRecord.path = L"\\edls";
    sourceRecord.file = L"show.xml";
    ASSERT_EQ(transfer(), 0) << log.text();
    EXPECT_EQ(destinationRecord.GenealogyOutputPath, L"\\edls\\pfchtml\\show.html");

    EXPECT_EQ(sorted(destination.callsOf("transfer")),
              (std::vector<std::string>{"transfer a", "transfer b", "transfer c"}));
    EXPECT_EQ(sorted(destination.callsOf("addSubClip")),
              (std::vector<std::string>{"addSubClip 0 list", "addSubClip 1 list", "addSubClip 2 list"}));
    EXPECT_EQ(destination.callsOf("transformSeq").size(), 1u);
    const auto calls = destination.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "closeSequence");
    EXPECT_EQ(calls.back(), "cleanUp 1");
    EXPECT_EQ(source.callsOf("release"), std::vector<std::string>{"release 1"});
    EXPECT_EQ(callbacks.callsOf("addMovieClipEx").size(), 3u);
    EXPECT_EQ(callbacks.callsOf("clipRelocatable").size(), 3u);
    EXPECT_EQ(callbacks.callsOf("movieComplete"), std::vector<std::string>{"movieComplete 12"});
    EXPECT_TRUE(callbacks.callsOf("transferError").empty());
    EXPECT_TRUE(logged("Completed generating composition reference file...SUCCEEDED"));
}

TEST_F(EDLTransfer, TheSecondOfThreeFailingIsReportedAndTheMovieCompletes) {
    for (const bool continueOnFailure : {false, true}) {
        SetUp();
        source.capabilities1 = kReadsEdls | (continueOnFailure ? kPartialSuccess : 0);
        threeSubClips();
        destination.failingTransfer = 2;
        destination.failingTransferResult = TN_E_TRANSFER;
        RecordingCallbacks fresh;
        server.setCallback(&fresh);

        EXPECT_EQ(transfer(), 0) << continueOnFailure;
        EXPECT_EQ(sorted(destination.callsOf("transfer")),
                  (std::vector<std::string>{"transfer a", "transfer b", "transfer c"}));
        // For the second sub-clip's clip, the second the server added, not
        // deleting the movie.
        EXPECT_EQ(fresh.callsOf("transferError"),
                  std::vector<std::string>{"transferError 12 2 0 " + code(TN_E_TRANSFER)})
            << continueOnFailure;
        EXPECT_EQ(fresh.callsOf("movieComplete"), std::vector<std::string>{"movieComplete 12"});
        EXPECT_EQ(destination.calls().back(), "cleanUp 1");
    }
}

TEST_F(EDLTransfer, ACancelledSubClipEndsTheTransferWithoutContinuing) {
    threeSubClips();
    destination.failingTransfer = 2;
    destination.failingTransferResult = TN_S_CANCELLED;
    EXPECT_EQ(transfer(), TN_S_CANCELLED) << log.text();

    EXPECT_EQ(destination.callsOf("transfer").size(), 2u) << "nothing is transferred after the cancel";
    EXPECT_EQ(callbacks.callsOf("movieCancelled"), std::vector<std::string>{"movieCancelled 12"});
    EXPECT_TRUE(callbacks.callsOf("movieComplete").empty());
    EXPECT_TRUE(destination.callsOf("closeSequence").empty()) << "a transfer that failed before the end is not closed";
    EXPECT_TRUE(logged("All clips in EDL transfer CANCELLED - deleting movie"));
    EXPECT_EQ(source.callsOf("release"), std::vector<std::string>{"release 0"});
}

TEST_F(EDLTransfer, EverySubClipFailingEndsWithTheLastFailure) {
    source.capabilities1 = kReadsEdls | kPartialSuccess;
    threeSubClips();
    for (const wchar_t* name : {L"a", L"b", L"c"}) destination.writeResults[name] = TN_E_TRANSFER;
    EXPECT_EQ(transfer(), TN_E_TRANSFER);

    EXPECT_EQ(destination.callsOf("transfer").size(), 3u);
    const auto errors = callbacks.callsOf("transferError");
    ASSERT_EQ(errors.size(), 4u);
    // Each sub-clip's failure, then the movie's with deleting set.
    EXPECT_EQ(errors.back(), "transferError 12 0 1 " + code(TN_E_TRANSFER));
    EXPECT_TRUE(logged("All clips in EDL transfer FAILED - deleting movie"));
    EXPECT_TRUE(callbacks.callsOf("movieComplete").empty());
}

TEST_F(EDLTransfer, AllSubClipsInPlaceMoveNothingAndFailTheSequence) {
    // An archive destination never writes the reference file early.
    destination.capabilities1 |= kArchive;
    source.capabilities16 = 0x100;
    destinationRecord.acceptsInPlace = 1;
    source.subClips = {subClip(L"a"), subClip(L"b")};
    EXPECT_EQ(transfer(), TN_E_TRANSFER_SEQUENCE);

    EXPECT_TRUE(destination.callsOf("transfer").empty());
    const auto completions = callbacks.callsOf("clipComplete");
    ASSERT_EQ(completions.size(), 2u);
    for (const auto& completion : completions) EXPECT_EQ(completion.back(), '1') << completion << ": intelligent";
    EXPECT_TRUE(logged("Clip \"a.mxf\" is in-place - not transferring"));
    EXPECT_TRUE(logged("Skipping Transfer - linking to existing item"));
    EXPECT_TRUE(destination.callsOf("transformSeq").empty());
}

TEST_F(EDLTransfer, ForceTransferWritesAnInPlaceSubClip) {
    source.capabilities16 = 0x100;
    destinationRecord.acceptsInPlace = 1;
    source.subClips = {subClip(L"a")};
    source.subClips[0].forceTransfer = true;
    EXPECT_EQ(transfer(), 0);
    EXPECT_EQ(destination.callsOf("transfer"), std::vector<std::string>{"transfer a"});
    EXPECT_TRUE(logged("Clip \"a.mxf\" was to be in-place but ForceTransfer was set in EDL"));
}

TEST_F(EDLTransfer, AFailedReferenceFileFailsTheTransfer) {
    threeSubClips();
    destination.referenceResult = 1;
    EXPECT_EQ(transfer(), TN_E_TRANSFER_SEQUENCE);
    EXPECT_TRUE(logged("Completed generating composition reference file...FAILED"));
    EXPECT_TRUE(callbacks.callsOf("movieComplete").empty());
}

TEST_F(EDLTransfer, AStopAnswerEndsTheSubClipForARetry) {
    source.subClips = {subClip(L"a")};
    callbacks.progressAnswer = TN_S_STOPPED;
    EXPECT_EQ(transfer(), TN_E_STOPPED_RETRY);
    EXPECT_TRUE(destination.callsOf("transfer").empty());
    const auto errors = callbacks.callsOf("transferError");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "transferError 12 1 0 " + code(TN_E_STOPPED_RETRY));
}

TEST_F(EDLTransfer, UnfitPluginsEndTheTransferBeforeTheParse) {
    struct {
        std::uint32_t sourceWord;
        std::uint32_t destinationWord;
        tnResult expected;
    } const cases[] = {
        {kWrites, kWrites | kWritesSequences, TN_E_READ_PLUGIN_LOAD},
        {kReadsEdls, kWrites, TN_E_WRITE_PLUGIN_NO_SEQUENCES},
        {kReadsEdls | kArchive, kWrites | kWritesSequences, TN_E_WRITE_PLUGIN_NO_ARCHIVE_RESTORE},
    };
    for (const auto& c : cases) {
        SetUp();
        source.capabilities1 = c.sourceWord;
        destination.capabilities1 = c.destinationWord;
        threeSubClips();
        EXPECT_EQ(transfer(), c.expected) << std::hex << c.expected;
        EXPECT_TRUE(source.callsOf("parse").empty());
        EXPECT_TRUE(destination.callsOf("transfer").empty());
    }
}

TEST_F(EDLTransfer, EachSubClipAsksForItsOwnDiskSpaceWithoutWrapping) {
    for (const wchar_t* name : {L"a", L"b"}) {
        source.subClips.push_back(subClip(name, 100));
        source.subClips.back().videoSamplings = {avcIntraOfFrameSize(1000000)};
        source.subClips.back().audioBytesPerGroup = 7680;
    }
    source.subClips.push_back(subClip(L"long", 90000));
    source.subClips.back().videoSamplings = {avcIntraOfFrameSize(4000000)};
    source.subClips.back().audioBytesPerGroup = 7680;
    EXPECT_EQ(transfer(), 0) << log.text();
    EXPECT_EQ(sorted(destination.callsOf("checkDiskSpace")),
              (std::vector<std::string>{"checkDiskSpace 100768000", "checkDiskSpace 100768000",
                                        "checkDiskSpace 360691200000"}));
}

TEST_F(EDLTransfer, AFailedPreparationIsCountedOnceAndNeverRepeated) {
    source.capabilities1 = kReadsEdls | kPartialSuccess;
    threeSubClips();
    // Sub-clip b alone asks for 200 bytes, and the destination has no room.
    for (auto& clip : source.subClips) clip.audioBytesPerGroup = 1;
    source.subClips[1].duration = 200;
    destination.diskResults[200] = TN_E_DISK_SPACE;
    EXPECT_EQ(transfer(), 0) << log.text();

    EXPECT_EQ(callbacks.callsOf("addMovieClipEx").size(), 3u) << "b's clip is added once";
    EXPECT_EQ(destination.callsOf("checkDiskSpace 200").size(), 1u);
    EXPECT_EQ(sorted(destination.callsOf("transfer")), (std::vector<std::string>{"transfer a", "transfer c"}));
    EXPECT_EQ(callbacks.callsOf("movieComplete"), std::vector<std::string>{"movieComplete 12"});
}

TEST_F(EDLTransfer, EverySubClipFailingItsPreparationEndsTheTransferOnTheLast) {
    source.capabilities1 = kReadsEdls | kPartialSuccess;
    threeSubClips();
    for (auto& clip : source.subClips) clip.audioBytesPerGroup = 1;
    destination.diskResults[100] = TN_E_DISK_SPACE;
    EXPECT_EQ(transfer(), TN_E_DISK_SPACE);

    EXPECT_EQ(callbacks.callsOf("addMovieClipEx").size(), 3u);
    EXPECT_EQ(destination.callsOf("checkDiskSpace").size(), 3u);
    EXPECT_TRUE(destination.callsOf("transfer").empty());
    EXPECT_TRUE(logged("All clips in EDL transfer FAILED - deleting movie"));
}

TEST_F(EDLTransfer, ARestoreFromArchiveWritesThroughTheRestoreWriter) {
    source.capabilities1 = kReadsEdls | kArchive;
    destination.sequenceWriter = false;
    destination.restoreWriter = true;
    source.subClips = {subClip(L"a")};
    EXPECT_EQ(transfer(), 0) << log.text();
    EXPECT_EQ(destination.calls(),
              (std::vector<std::string>{"startRestore", "initMOBs", "restoreSubClip 0", "restoreDiskSpace 0",
                                        "transfer a", "writeComposition 1", "endRestore 1"}));
    EXPECT_TRUE(destinationRecord.restoreFromArchive);
}

TEST(EDLTransferText, TrailingBackslash) {
    EXPECT_EQ(withTrailingBackslash(L""), L"\\");
    EXPECT_EQ(withTrailingBackslash(L"a"), L"a\\");
    EXPECT_EQ(withTrailingBackslash(L"a\\"), L"a\\");
    EXPECT_EQ(withTrailingBackslash(L"\\\\host\\"), L"\\\\host\\");
}

TEST_F(EDLTransfer, ClipsTheCatalogueHoldsAreRetriedWhenFailedAndLinkedOtherwise) {
    threeSubClips();
    CatalogueWithClips catalogue;
    catalogue.held[L"b"] = {50, 2};
    catalogue.held[L"c"] = {51, 1};
    server.setCallback(&catalogue);
    EXPECT_EQ(transfer(), 0) << log.text();

    EXPECT_EQ(sorted(destination.callsOf("transfer")), (std::vector<std::string>{"transfer a", "transfer b"}));
    EXPECT_EQ(catalogue.callsOf("addMovieClipEx").size(), 1u) << "only a's clip is new";
    EXPECT_EQ(catalogue.callsOf("getClipMediaObject").size(), 3u);
    EXPECT_TRUE(logged("Clip #1 already exists and failed - retrying"));
    EXPECT_TRUE(logged("Clip #2 already exists and succeeded - skipping"));
    const auto completions = catalogue.callsOf("clipComplete 12 51");
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].back(), '1') << "the held clip completes intelligently";
    EXPECT_EQ(catalogue.callsOf("movieComplete"), std::vector<std::string>{"movieComplete 12"});
}

TEST_F(EDLTransfer, AnArchiveDestinationStopsAtAFailedPreparationUnlessRelinking) {
    for (const bool relink : {false, true}) {
        SetUp();
        destination.capabilities1 |= kArchive;
        threeSubClips();
        for (auto& clip : source.subClips) clip.audioBytesPerGroup = 1;
        source.subClips[1].duration = 200;
        destination.diskResults[200] = TN_E_DISK_SPACE;
        sourceRecord.serverAttributes = relink ? L"RELINK_PROXY_ASSETS=yes;" : L"";
        RecordingCallbacks fresh;
        server.setCallback(&fresh);

        EXPECT_EQ(transfer(), relink ? 0 : TN_E_DISK_SPACE) << relink;
        const auto transfers = destination.callsOf("transfer");
        EXPECT_EQ(std::count(transfers.begin(), transfers.end(), "transfer b"), 0) << relink;
        if (relink) {
            EXPECT_EQ(sorted(transfers), (std::vector<std::string>{"transfer a", "transfer c"}));
            EXPECT_EQ(fresh.callsOf("movieComplete"), std::vector<std::string>{"movieComplete 12"});
        } else {
            EXPECT_TRUE(fresh.callsOf("movieComplete").empty());
            ASSERT_FALSE(fresh.callsOf("transferError").empty());
            // The sub-clip's failure with deleting set ends the transfer.
            EXPECT_NE(fresh.callsOf("transferError").front().find(" 1 " + code(TN_E_DISK_SPACE)), std::string::npos);
        }
    }
}

TEST_F(EDLTransfer, ASubClipOpenedThroughItsEngineReaderIsReadFrameByFrame) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const auto media = halvex::test::freshDir("edlmedia");
    auto arguments = halvex::test::ffmpegPattern("720x576", "25", "0.4");
    for (const char* more : {"-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-an", "-f", "mov"})
        arguments.emplace_back(more);
    halvex::test::ffmpegMake(arguments, media / "shot.mov");
    FakeEdlSubClip clip = subClip(L"a", 10);
    clip.sourceType = L"GenericFileServer";
    clip.sourceFolder = tnUtils::Strings::ToWide(media.string());
    clip.sourceFile = L"shot.mov";
    source.subClips = {clip};
    destination.pullFrames = true;
    tnVS dv;
    dv.set(tnAttributeKeys::kFamily, L"dv");
    sourceRecord.possibleOutputVideoTypes.add(dv);
    EXPECT_EQ(transfer(), 0) << log.text();
    EXPECT_EQ(source.callsOf("openSource"), std::vector<std::string>{"openSource a 0"});
    // Ten frames with their bytes, then the end of the stream.
    EXPECT_EQ(destination.callsOf("frames"), std::vector<std::string>{"frames a 10 14712838 bytes"});
    EXPECT_TRUE(logged("Will straight transfer"));
}

TEST_F(EDLTransfer, TheWritersMobSetUpIsGivenTheSubClipsMobList) {
    threeSubClips();
    EXPECT_EQ(transfer(), 0) << log.text();
    EXPECT_EQ(destination.callsOf("initMOBs").size(), 3u);
    EXPECT_EQ(destination.mobListsGiven, 3);
}

struct ParseLimitCase {
    const wchar_t* attributes;
    std::uint8_t ahead;
    std::uint8_t firstTake;
};

class EdlParseLimits : public EDLTransfer, public ::testing::WithParamInterface<ParseLimitCase> {};

TEST_P(EdlParseLimits, OneSubClipIsTakenAtTheFirstTakeWhateverTheLimits) {
    source.subClips = {subClip(L"a")};
    tnEPIPluginCache cache;
    CEDLReader reader(cache, std::make_shared<CCallback>(&callbacks), 11, 12, true, 10, 2);
    bool archive = false;
    ASSERT_EQ(reader.InitReadPlugin(L"FakeEdlSource", archive), 0);
    SrvrParam edl;
    edl.serverNameType = L"FakeEdlSource";
    edl.file = L"list.xml";
    edl.serverAttributes = GetParam().attributes;
    compositionInfo info;
    ASSERT_EQ(reader.parse(edl, info, L""), 0);
    SrvrParam output;
    output.serverNameType = L"FakeEdlDestination";
    ASSERT_TRUE(reader.startSubClipParse(L"FakeEdlDestination", info, edl, output));
    CEDLReader::SubClipList taken;
    bool allDone = false;
    EXPECT_TRUE(reader.takeParsedSubClips(taken, allDone));
    EXPECT_EQ(taken.size(), 1u);
    taken.clear();
    // The parse thread may still be ending: the next takes give nothing until
    // it has, then say all is done.
    bool more = true;
    for (int attempt = 0; attempt < 500 && more; ++attempt) {
        more = reader.takeParsedSubClips(taken, allDone);
        if (more) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(more);
    EXPECT_TRUE(taken.empty());
    EXPECT_TRUE(allDone);
    EXPECT_EQ(reader.maxParsesAhead(), GetParam().ahead);
    EXPECT_EQ(reader.firstTakeCount(), GetParam().firstTake);
    reader.finish(true);
}

// 256 has a low byte of 0: the defaults stay.
INSTANTIATE_TEST_SUITE_P(Table, EdlParseLimits,
                         ::testing::Values(ParseLimitCase{L"MAX_SIM_PARSERS=1;", 1, 1},
                                           ParseLimitCase{L"MAX_SIM_PARSERS=5;", 5, 2},
                                           ParseLimitCase{L"MAX_SIM_PARSERS=256;", 10, 2}, ParseLimitCase{L"", 10, 2}));

struct VerificationCase {
    const wchar_t* attributes;
    std::uint32_t level;
};

class EdlVerification : public EDLTransfer, public ::testing::WithParamInterface<VerificationCase> {};

TEST_P(EdlVerification, TheSourceFilesAreCheckSummedAtTheLevelAsked) {
    HALVEX_NEED_TOOLS("md5sum");
    const auto media = halvex::test::freshDir("verify");
    std::vector<std::filesystem::path> files{media / "one.mxf", media / "two.mxf"};
    halvex::test::writeFile(files[0], std::string(5000, 'a'));
    halvex::test::writeFile(files[1], std::string(70000, 'b'));
    for (const auto& file : files) source.sourceFiles.push_back(tnUtils::Strings::ToWide(file.string()));
    tnEPIPluginCache cache;
    CEDLReader reader(cache, std::make_shared<CCallback>(&callbacks), 11, 12);
    bool archive = false;
    ASSERT_EQ(reader.InitReadPlugin(L"FakeEdlSource", archive), 0);
    SrvrParam edl;
    edl.serverNameType = L"FakeEdlSource";
    edl.file = L"list.xml";
    edl.serverAttributes = GetParam().attributes;
    compositionInfo info;
    ASSERT_EQ(reader.parse(edl, info, L""), 0);
    EXPECT_EQ(info.verificationLevel, GetParam().level);
    ASSERT_EQ(info.checksums.size(), GetParam().level == 0 ? 0u : 2u);
    for (const auto& [path, digest] : info.checksums) {
        const auto summed = halvex::test::run({"md5sum", tnUtils::Strings::ToUtf8(path)});
        // Files below 3 MiB are hashed whole at either level.
        EXPECT_EQ(halvex::test::hexText(digest), summed.out.substr(0, 32));
    }
    // The parsing state is reported after every file.
    EXPECT_EQ(callbacks.callsOf("movieProgress").size(), GetParam().level == 0 ? 0u : 2u);
    reader.finish(true);
}

INSTANTIATE_TEST_SUITE_P(Table, EdlVerification,
                         ::testing::Values(VerificationCase{L"LANVAR_VERIFICATION=high;", 2},
                                           VerificationCase{L"LANVAR_VERIFICATION=Low;", 1},
                                           VerificationCase{L"LANVAR_VERIFICATION=medium;", 0},
                                           VerificationCase{L"", 0}));

TEST(ChildClipRef, WritesFirstForXdcamOrWhatTheDestinationWouldTranscodeToXdcam) {
    struct Row {
        const char* name;
        tnVS sampling;
        tnVSList outputs;
        bool first;
    };
    tnVS xdcamDefault = tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080);
    xdcamDefault.set(tnAttributeKeys::kConfigDefault, 1);
    tnVSList toXdcam;
    toXdcam.add(xdcamDefault);
    tnVS yuvDefault = tnVideoSampling2::makeYUV(10, L"v210", L"interlace", 1920, 1080, 1920);
    yuvDefault.set(tnAttributeKeys::kConfigDefault, 1);
    tnVSList toYuv;
    toYuv.add(yuvDefault);
    const tnVS dnxhd = tnVideoSampling2::makeDNxHD(1242);
    const std::vector<Row> rows = {
        {"XDCAM itself, without outputs", tnVideoSampling2::makeXDCAM_HD422_50(L"interlace", 12, 1080), {}, true},
        {"DNxHD made XDCAM by the default", dnxhd, toXdcam, true},
        {"DNxHD made YUV by the default", dnxhd, toYuv, false},
        {"DNxHD without outputs", dnxhd, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SrvrParam destination;
        destination.possibleOutputVideoTypes = row.outputs;
        compositionInfo edl;
        edl.videoFrameRate = TN_FR_25;
        ChildClipRef clip(0, SrvrParam{}, edl, destination);
        clip.compositionInfo()->videoSamplings = {row.sampling};
        EXPECT_EQ(clip.isXdcamAvcOrJfif(), row.first);
    }
}

TEST_F(EDLTransfer, ASubClipsMetadataSidecarNamedByItsIdentifierRenamesIt) {
    const auto sidecars = halvex::test::freshDir("edlsidecar");
    halvex::test::writeFile(sidecars / "uid-7_TNMD.xml",
                            "<clipMetadata><name>Renamed</name><clipID>C-9</clipID></clipMetadata>");
    FakeEdlSubClip clip = subClip(L"a");
    clip.fileUid = L"uid:7";
    source.subClips = {clip, subClip(L"b")};
    sourceRecord.metadataTempPath = tnUtils::Strings::ToWide(sidecars.string());
    EXPECT_EQ(transfer(), 0) << log.text();
    // The identifier's legal form names the sidecar; a sub-clip without one has none.
    EXPECT_EQ(sorted(destination.callsOf("transfer")), (std::vector<std::string>{"transfer Renamed", "transfer b"}));
    std::vector<std::wstring> added = callbacks.addedClipNames;
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::wstring>{L"Renamed", L"b"}));
}
