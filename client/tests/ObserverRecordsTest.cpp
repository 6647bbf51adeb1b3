/*
 * Checks the plain records that describe clips, movies, servers and file contents: their fresh
 * values, copying, swapping, the trip through the marshalling functions, and the output type
 * derived from a server record. The builders fill records with set values, so that a field lost in
 * a copy or a swap has something to show. The wire test encodes such a record and decodes it into
 * another filled one, which tells what the reader replaces and what it resets. The last test feeds
 * single wrapper bits to both CServer and outputTypeOfWrapper and expects the same result from the
 * two.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>

#include "CServer.h"
#include "ObserverRecords.h"
#include "ProtocolTestSupport.h"

namespace {

// Every field of a record set to something other than its fresh value.
ClipInfo fullClip(std::int32_t id) {
    ClipInfo clip;
    clip.m_clipID = id;
    clip.m_movieID = 7;
    clip.m_volumeID = 3;
    clip.m_name = L"take " + std::to_wstring(id);
    clip.m_internalID = L"take.mxf";
    clip.m_videoTypeName = L"XDCAM HD 50";
    clip.m_created = 132000000000000000;
    clip.m_duration = 250;
    clip.m_bytesPerFrame = 4096;
    clip.m_status = 4;
    clip.m_errorCode = -2130706432;
    clip.m_relocatable = true;
    clip.m_relocatedWorkstationID = 9;
    clip.m_last = true;
    // Not sent with the record: the 11 set here must read back as 0 in the wire test below.
    clip.m_localValue = 11;
    return clip;
}

MovieInfo fullMovie() {
    MovieInfo movie;
    movie.m_movieID = 7;
    movie.m_volumeID = 3;
    movie.m_name = L"news";
    movie.m_internalID = L"news.mxf";
    movie.m_movieTypeName = L"MXF";
    movie.m_workstation = L"edit-3";
    movie.m_movieType = MOVIE_TYPE_MXF;
    movie.m_transferStatus = 3;
    movie.m_rank = 2;
    movie.m_created = 132000000000000000;
    movie.m_duration = 500;
    movie.m_timecodeStandard = 1;
    movie.m_startTimecode = 90000;
    movie.m_recording = true;
    movie.m_offline = true;
    movie.m_validationStatus = 1;
    movie.m_clips = {fullClip(1), fullClip(2)};
    movie.m_archiveSource = ARCHIVE_SOURCE_1;
    movie.m_archiveType = 2;
    movie.m_localText = L"kept";
    movie.m_localValue = 5;
    movie.m_phaseProgress.SetPhaseWeights({30, 70});
    movie.m_firstLocalFlag = true;
    movie.m_secondLocalFlag = true;
    return movie;
}

ServerInfo fullServer() {
    ServerInfo server;
    server.strName = L"Edit";
    server.PrimaryCredentials = {L"edit-host", L"WORKGROUP", L"operator", L"secret-1"};
    server.TransferCredentials = {L"transfer-host", L"WORKGROUP", L"mover", L"secret-2"};
    server.strManufacturer = L"GenericFileServer";
    server.volumeDeque = {TNVolume{4, L"Media", L"\\media", {}, true}};
    server.serverID = 12;
    server.defVolumeID = 4;
    server.plugins[1] = ExternalPlugin{TYPE_PREPROCESSOR, L"/opt/check", L"-q", 30};
    server.strDrainName = L"drain";
    return server;
}

// What a fresh record holds, and that a copy (and an assignment over a full
// record) holds the same as its original, clip lists element by element.
struct RecordCase {
    const char* what;
    std::function<bool()> freshAsSaid;
    std::function<bool()> copiesEqual;
};

// Tries both ways of copying: the constructor, and assignment over a fresh record. T needs a
// default constructor and operator==, and a field that operator== leaves out is not covered.
template <typename T>
bool copiesEqual(const T& full) {
    const T copy(full);
    T assigned;
    assigned = full;
    return copy == full && assigned == full;
}

TEST(ObserverRecords, FreshValuesAndCopies) {
    const RecordCase cases[] = {
        {"ServerLogin",
         [] {
             return ServerLogin{} == ServerLogin{L"", L"", L"", L""};
         },
         [] { return copiesEqual(fullServer().PrimaryCredentials); }},
        {"ClipInfo",
         [] {
             const ClipInfo c;
             return c.m_clipID == 0 && c.m_movieID == 0 && c.m_name.empty() && c.m_created == 0 && !c.m_relocatable &&
                    !c.m_last && c.m_localValue == 0;
         },
         [] { return copiesEqual(fullClip(1)); }},
        {"MovieInfo",
         [] {
             const MovieInfo m;
             // A fresh movie has kind 2 rather than 0, and a single phase of weight 100 whose
             // value is 0.
             return m.m_kind == 2 && m.m_movieID == 0 && m.m_name.empty() && m.m_clips.empty() && !m.m_recording &&
                    m.m_localText.empty() && m.m_localValue == 0 && !m.m_firstLocalFlag && !m.m_secondLocalFlag &&
                    m.m_phaseProgress.m_weights == std::vector<std::uint32_t>{100} &&
                    m.m_phaseProgress.m_values == std::vector<std::uint32_t>{0} &&
                    m.m_phaseProgress.m_currentPhase == 0;
         },
         [] { return copiesEqual(fullMovie()); }},
        {"ServerInfo",
         [] {
             const ServerInfo s;
             return s.strName.empty() && s.PrimaryCredentials == ServerLogin{} && s.volumeDeque.empty() &&
                    s.serverID == 0 && !s.bDrainVisible && s.metadataOutputMode == 0 && s.plugins.empty();
         },
         [] { return copiesEqual(fullServer()); }},
        {"FileBlob", [] { return FileBlob{}.first.empty() && FileBlob{}.second.empty(); },
         [] {
             return copiesEqual(FileBlob{L"take_TNMD.xml", {'<', 'x', '/', '>'}});
         }},
    };
    for (const RecordCase& c : cases) {
        EXPECT_TRUE(c.freshAsSaid()) << c.what;
        EXPECT_TRUE(c.copiesEqual()) << c.what;
    }
}

TEST(ObserverRecords, SwappedMoviesAndClipsTradeEveryField) {
    MovieInfo a = fullMovie();
    MovieInfo b;
    std::swap(a, b);
    EXPECT_EQ(b, fullMovie());
    EXPECT_EQ(a, MovieInfo{});
    ClipInfo c = fullClip(1), d = fullClip(2);
    std::swap(c, d);
    EXPECT_EQ(c, fullClip(2));
    EXPECT_EQ(d, fullClip(1));
}

TEST(ObserverRecords, WhatNeverTravelsIsNotReadFromTheWire) {
    const MovieInfo sent = fullMovie();
    const tnComTest::Bytes bytes = tnComTest::encode(sent, tnMarshalHalvex::marshalMovieInfo);
    // Read into records that held something of their own.
    MovieInfo held = fullMovie();
    // One clip with id 9, where the sender has two. After reading, the list must hold 1 and 2, so
    // the old clip is replaced and not added to.
    held.m_clips = {fullClip(9)};
    const MovieInfo read = tnComTest::decode(bytes, tnMarshalHalvex::marshalMovieInfo, held);
    ASSERT_EQ(read.m_clips.size(), 2u);
    EXPECT_EQ(read.m_clips[0].m_clipID, 1);
    EXPECT_EQ(read.m_clips[1].m_clipID, 2);
    // Both the sent clips and the held one had 11 here; 0 shows that the reader neither takes the
    // value nor keeps it.
    for (const ClipInfo& clip : read.m_clips) EXPECT_EQ(clip.m_localValue, 0);
    const ClipInfo one = tnComTest::decode(tnComTest::encode(fullClip(3), tnMarshalHalvex::marshalClipInfo),
                                           tnMarshalHalvex::marshalClipInfo, fullClip(4));
    // The target had 11 and the name "take 4": the name is overwritten from the wire, while the
    // local value goes back to 0.
    EXPECT_EQ(one.m_localValue, 0);
    EXPECT_EQ(one.m_name, L"take 3");
}

TEST(ObserverRecords, TheMxfFlagFromEachWrapperBit) {
    // The bit moves left until it is shifted out and the value becomes 0, which gives 32 rounds
    // for a 32-bit unsigned number.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        ServerInfo info = fullServer();
        info.m_videoWrapper = bit;
        // The mask is written out here rather than taken from kMxfVideoWrapperBits, so a change of
        // the bits in use is noticed. Its seven bits are 0x1, 0x40, 0x80, 0x4000, 0x8000, 0x20000
        // and 0x400000: 0x40 gives MXF, 0x2 the default.
        const bool mxf = (bit & 0x42C0C1) != 0;
        EXPECT_EQ(CServer(info).m_outputType, mxf ? OUTPUT_TYPE_MXF : OUTPUT_TYPE_DEFAULT) << std::hex << bit;
        EXPECT_EQ(outputTypeOfWrapper(bit), mxf ? OUTPUT_TYPE_MXF : OUTPUT_TYPE_DEFAULT) << std::hex << bit;
    }
    EXPECT_EQ(std::popcount(kMxfVideoWrapperBits), 7);
    // The older forms of the record carry the control server's flag alone.
    ServerInfo flagged = fullServer();
    flagged.eOutputType = OUTPUT_TYPE_MXF;
    EXPECT_EQ(CServer(flagged).m_outputType, OUTPUT_TYPE_MXF);
    // fullServer sets neither a wrapper bit nor the flag, and the type is then the default.
    EXPECT_EQ(CServer(fullServer()).m_outputType, OUTPUT_TYPE_DEFAULT);
}

}  // namespace
