/*
 * Sends a filled CTNMovie over a real socket and compares the text that a separate python3 process
 * prints of it. toMovieInfo() makes the record, MovieMessage marshals it, and the peer prints a
 * line for each field and then answers. Whole sets of lines are compared, so a missing, extra or
 * altered field fails the test. The peer's first line names its port and has to be read before the
 * socket can connect.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CTNMovie.h"
#include "ProtocolTestSupport.h"
#include "StringUtilities.h"
#include "tnMarshalHalvex.h"
#include "tnMessageHeader.h"

// A catalogue movie as the control server tells clients of it (toMovieInfo,
// toClipInfo), sent on the wire and read back by the python3 peer, which
// knows the records from their byte layouts alone.

using namespace tnComTest;

namespace {

std::string peerText(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }

// Lets marshalMessage send a single MovieInfo; the message type is ignored because this struct
// carries one kind of record.
struct MovieMessage : tnMarshalHalvex {
    void marshal(std::uint16_t, tnMarshalBuffer& buffer) override { marshalMovieInfo(m_movie, buffer); }
    MovieInfo m_movie;
};

// Several values are derived from the id so that swapped clips show: clip 2 has duration 1500 and
// start timecode 90002. The caller must hand the returned pointer to a movie.
CTNMovieClip* clipOf(std::int32_t id, std::uint32_t status) {
    auto* clip = new CTNMovieClip;
    clip->SetId(id);
    clip->m_movieID = 7001;
    clip->m_volumeID = 12;
    clip->m_name = L"Clip " + std::to_wstring(id) + L" \u00e9";
    clip->m_internalName = L"c" + std::to_wstring(id) + L".mxf";
    // Neither this nor the parent movie id is among the expected lines, so a line for either would
    // fail the comparison.
    clip->m_edlClipID = L"not sent";
    // Too large for 32 bits, so a time cut short on the way would show.
    clip->m_created = 1700000000000 + id;
    clip->m_duration = 750 * id;
    clip->m_bytesPerFrame = 606208;
    // The clip record is expected to carry the text set below, not this number.
    clip->m_videoType = 99;
    clip->m_videoTypeName = L"DNxHD 120";
    clip->m_status = status;
    clip->m_errorCode = TN_E_SQL_STATEMENT;
    clip->m_relocatable = id == 2;
    clip->m_relocatedWorkstation = 4;
    clip->m_startTimecode = 90000 + id;
    clip->m_parentMovieID = 55;
    return clip;
}

}  // namespace

TEST(RecordsForClients, TheMovieAndItsClipsAsThePeerReadsThem) {
    TNCOM_NEED_PYTHON();
    CTNMovie movie;
    movie.SetId(7001);
    movie.m_volumeID = 12;
    // The last character lies above U+FFFF and takes two units where wchar_t has 16 bits;
    // peerText() gives the UTF-8 the peer prints.
    movie.m_name = L"Evening news \U0001F3AC";
    movie.m_internalName = L"news/evening.mxf";
    movie.m_workstation = L"edit-3";
    // The type name "FCP Archive Full Copy" expected below is set nowhere here; the conversion
    // supplies it.
    movie.m_movieType = CTNMovie::kArchive;
    movie.m_archiveSource = 2;
    movie.m_archiveType = 2;
    movie.SetTransferStatus(5);
    movie.m_rank = 3;
    movie.m_created = 1700000000123;
    movie.m_duration = 1500;
    movie.m_timecodeStandard = 1;
    movie.m_recording = true;
    movie.m_offline = true;
    movie.m_validationStatus = 2;
    movie.addClip(clipOf(1, 3));
    movie.addClip(clipOf(2, 4));
    ASSERT_EQ(movie.GetStatus(), 3);  // what the clips add up to is not what is sent

    halvex::test::Child peer(
        {"python3", peerScript(), "serve", std::to_string(tnCom::kTransferPort), std::to_string(firstInstance())});
    const std::string portLine = peer.readLine();
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    const auto port = static_cast<std::uint16_t>(std::stoi(portLine.substr(5)));
    tnSocketBase end(tnCom::kTransferInterface, port, false);
    ASSERT_EQ(end.connect(loopback(port)), 0);

    MovieMessage sent;
    sent.m_movie = movie.toMovieInfo();
    tnMarshalBuffer buffer;
    sent.marshalMessage(900, buffer);
    ASSERT_EQ(end.sendPacket(900, buffer), 0);
    std::set<std::string> lines;
    // The archive type is the stop line, so it is left out of the set and of the expected lines.
    // With a wrong value it would land in the set, and reading would go on until an empty line.
    for (std::string line = peer.readLine(); !line.empty() && line != "movie.archiveType=2"; line = peer.readLine()) {
        lines.insert(line);
    }
    std::uint16_t reply = 901;
    // The answer has to be taken off the connection before the closing exchange; its content is
    // not compared.
    ASSERT_EQ(end.receivePacket(reply, buffer), 0);

    std::set<std::string> expected = {
        "movie.kind=2",
        "movie.movieID=7001",
        "movie.volumeID=12",
        "movie.name=" + peerText(movie.m_name),
        "movie.internalID=news/evening.mxf",
        "movie.movieTypeName=FCP Archive Full Copy",
        "movie.workstation=edit-3",
        "movie.movieType=3",
        "movie.transferStatus=5",
        "movie.rank=3",
        "movie.created=1700000000123",
        "movie.duration=1500",
        "movie.timecodeStandard=1",
        "movie.startTimecode=90001",  // the first clip's
        "movie.recording=true",
        "movie.offline=true",
        "movie.validationStatus=2",
        "movie.clips.size=2",
        "movie.archiveSource=2",
    };
    // n is the clip's id and n - 1 its index, so clips[0] has clipID=1 and duration=750. The
    // status is the clip's own, 3 or 4.
    for (int n = 1; n <= 2; ++n) {
        const std::string at = "movie.clips[" + std::to_string(n - 1) + "].";
        const CTNMovieClip& clip = *movie.m_clips[static_cast<std::size_t>(n - 1)];
        // The bare literals are wrapped in std::string because the braced list needs one element
        // type.
        for (const std::string& field : {
                 "clipID=" + std::to_string(n),
                 std::string("movieID=7001"),
                 std::string("volumeID=12"),
                 "name=" + peerText(clip.m_name),
                 "internalID=c" + std::to_string(n) + ".mxf",
                 std::string("videoTypeName=DNxHD 120"),
                 "created=" + std::to_string(1700000000000 + n),
                 "duration=" + std::to_string(750 * n),
                 std::string("bytesPerFrame=606208"),
                 "status=" + std::to_string(clip.m_status),
                 "errorCode=" + std::to_string(TN_E_SQL_STATEMENT),
                 std::string("relocatable=") + (n == 2 ? "true" : "false"),
                 std::string("relocatedWorkstationID=4"),
                 std::string("last=false"),
             }) {
            expected.insert(at + field);
        }
    }
    EXPECT_EQ(lines, expected);

    tnMarshalBuffer none;
    // After this empty packet and its answer the peer prints DONE and exits with 0, so a peer that
    // failed midway is noticed as well.
    EXPECT_EQ(end.sendPacket(906, none), 0);
    std::uint16_t bye = 907;
    EXPECT_EQ(end.receivePacket(bye, none), 0);
    EXPECT_EQ(peer.readLine(), "DONE");
    EXPECT_EQ(peer.wait(), 0);
}
