/*
 * Checks how records are laid out on the wire and what a receiver holds after reading them. The
 * same marshal functions serve for writing and reading, so most tests encode a filled-in record
 * and decode the bytes with the same function. Fixed byte sequences pin the layout itself, which a
 * round trip cannot do, since a matching mistake on both sides would cancel out. The remaining
 * tests cover what the older server forms leave out, what survives in a target that already held
 * values, and the state left behind when reading fails. The builder functions supply the records
 * that these tests share.
 */
#include <gtest/gtest.h>

#include <boost/archive/archive_exception.hpp>

#include <deque>
#include <functional>
#include <string>

#include "ProtocolTestSupport.h"
#include "tnComResults.h"
#include "tnMarshalHalvex.h"

using namespace tnComTest;
using M = tnMarshalHalvex;
using Form = M::ServerForm;

namespace {

// Stands in the expected bytes wherever a record writes an empty text, so a change to the text
// layout is made here once.
const Bytes kEmptyText{0x20, 0, 1, 0, 0, 0, 0, 0};

// Takes the left side by value, so a chain of pieces grows one sequence and leaves constants such
// as kEmptyText untouched.
Bytes operator+(Bytes left, const Bytes& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// Everything follows from the id and the name, which keeps two volumes distinguishable: volume 1
// has quota 100 and is active, volume 2 has quota 200 and is not.
TNVolume volume(std::int32_t id, const std::wstring& name) {
    TNVolume v;
    v.volID = id;
    v.strName = name;
    v.strRootPath = L"\\\\store\\" + name;
    v.attributes.set(L"quota", id * 100);
    v.attributes.set(L"label", name);
    v.bActive = id % 2 == 1;
    return v;
}

// Sets the fields that the forms treat differently, such as the drain name, the video wrapper and
// the attribute text, to non-empty values. Otherwise a form that drops one of them would look the
// same as a form that carries it.
TNServer recordServer(std::int32_t id) {
    TNServer s;
    s.strName = L"Server " + std::to_wstring(id);
    s.PrimaryCredentials = {L"host" + std::to_wstring(id), L"WORKGROUP", L"user", L"secret"};
    s.TransferCredentials = {L"transfer", L"", L"xfer", L"pw"};
    s.strManufacturer = L"Generic";
    s.strEssenceHandlerManufacturer = L"Essence";
    s.strMetadataTempPath = L"\\\\meta\\tmp";
    s.serverType = SRVR_INTERPLAY;
    s.storageType = SRVR_ISIS;
    s.status = SVR_OFFLINE;
    s.volumeDeque = {volume(1, L"one"), volume(2, L"two")};
    s.serverID = id;
    s.defVolumeID = 2;
    s.bDrainVisible = true;
    s.eAutoTransfer = AUTO_ON_COMPLETE;
    s.eOutputType = OUTPUT_TYPE_MXF;
    s.m_videoWrapper = 0x400;
    s.bSupportsFlattened = true;
    s.transportType = TRANSPORT_FTP;
    s.bIsBrowsable = true;
    s.strEdlArchivePath = L"edl";
    s.m_ArchiveDriverHostname = L"archive";
    s.m_archiveFileSystemName = L"fs";
    s.m_serverAttributes = L"WRITE_BUFFER_SIZE=4;";
    s.metadataOutputMode = METADATAOUTPUTEITHERAFTERTRANSFER;
    s.strDrainName = L"drain";
    return s;
}

MovieInfo movie() {
    MovieInfo m;
    m.m_movieID = 42;
    m.m_volumeID = 3;
    m.m_name = L"Evening news \u00e9";
    m.m_internalID = L"id-42";
    m.m_movieTypeName = L"MXF";
    m.m_workstation = L"ws1";
    m.m_movieType = MOVIE_TYPE_MXF;
    m.m_transferStatus = 4;
    m.m_rank = 7;
    // Needs more than 32 bits, so a narrowed field would show up in the round trip.
    m.m_created = 1700000000000LL;
    // Negative on purpose for the comparison, as are the clip error codes below: the sign has to
    // survive.
    m.m_duration = -5;
    m.m_timecodeStandard = 2;
    m.m_startTimecode = 90000;
    m.m_recording = true;
    m.m_validationStatus = 1;
    // Yields clips 101 and 102 with durations 250 and 500; only the second is relocatable, so
    // swapped or repeated elements are noticed.
    for (int i = 1; i <= 2; ++i) {
        ClipInfo c;
        c.m_clipID = 100 + i;
        c.m_movieID = 42;
        c.m_name = L"clip " + std::to_wstring(i);
        c.m_videoTypeName = L"XDCAM HD";
        c.m_duration = 250LL * i;
        c.m_errorCode = -i;
        c.m_relocatable = i == 2;
        m.m_clips.push_back(c);
    }
    m.m_archiveSource = ARCHIVE_SOURCE_2;
    m.m_archiveType = 9;
    return m;
}

SrvrParam srvrParam() {
    SrvrParam p;
    p.PrimaryCredentials = {L"host", L"wg", L"user", L"pass"};
    p.serverID = 12;
    p.serverNameType = L"GenericFileServer";
    p.essenceHandlerNameType = L"Essence";
    p.eSrvrType = SRVR_LANSHARE;
    p.path = L"\\media";
    p.volumeAttributes.set(L"root", L"\\media");
    p.serverAttributes = L"OUTPUT_VIDEO_ONLY=1;";
    p.metadataOutputMode = METADATAOUTPUTSUCCESSAFTERTRANSFER;
    p.file = L"clip.mxf";
    p.inPoint = 10;
    p.m_Duration = 250;
    p.startTimecode = 90000;
    p.delMovie = 1;
    tnVS sampling;
    sampling.set(L"family", L"mpeg2");
    sampling.set(L"bit rate", 50000000);
    p.possibleOutputVideoTypes.add(sampling);
    p.videoWrapper = 0x800;
    // Marks at index 0 and index 1023 show that the block arrives with both positions intact.
    p.reserved[0] = 0xAA;
    p.reserved[1023] = 0x55;
    p.archiveMovie = 1;
    p.transportType = TRANSPORT_API;
    p.movieName = L"movie";
    p.urn = L"urn:x";
    p.urntype = TN_URN_VERSION;
    p.acceptsInPlace = 1;
    p.plugins[5] = ExternalPlugin{TYPE_PREPROCESSOR, L"tool", L"-v", 30};
    p.m_ArchiveDriverHostname = L"drive";
    p.m_archiveFileSystemName = L"afs";
    p.m_EssenceSrvrs = {recordServer(1), recordServer(2)};
    return p;
}

}  // namespace

// Compares written bytes with literal ones and reads nothing back. A change that forces an edit to
// an expected value here also changes what a peer receives.
TEST(Records, GoldenBytes) {
    struct Case {
        const char* name;
        Bytes written;
        Bytes expected;
    };
    // Small inputs keep each number easy to find, low byte first: ServerHandles{5, 7} appears as
    // 5, 0 and 7, 0. The two volume cases differ by the attribute part, which the second form
    // places between the root path and the active flag.
    const Case cases[] = {
        {"empty string list", encode(std::deque<std::wstring>(), M::marshalStringList), {0x03, 0x90, 0, 0}},
        {"empty login", encode(ServerLogin(), M::marshalServerLogin),
         Bytes{0x14, 0x90} + kEmptyText + kEmptyText + kEmptyText + kEmptyText},
        {"URN entry",
         encode(TNURNEntry{TN_URN_VERSION, L"a"}, M::marshalURNEntry),
         {0x0E, 0x90, 0x0A, 0x80, 2, 0, 0, 0, 0x20, 0, 2, 0, 0, 0, 0x61, 0, 0, 0}},
        {"server handles",
         encode(ServerHandles{5, 7}, M::marshalServerHandles),
         {0x02, 0x90, 0x12, 0, 5, 0, 0x12, 0, 7, 0}},
        {"priority",
         encode(PendingTransferPriority{1, 2, 3}, M::marshalPendingTransferPriority),
         {0x0C, 0x90, 0x16, 0, 1, 0, 0, 0, 0x16, 0, 2, 0, 0, 0, 0x16, 0, 3, 0, 0, 0}},
        {"media object", encode(MediaObjectEntry{4, 5, 6, L""}, M::marshalMediaObjectEntry),
         Bytes{0x10, 0x90, 0x16, 0, 4, 0, 0, 0, 0x16, 0, 5, 0, 0, 0, 0x16, 0, 6, 0, 0, 0} + kEmptyText},
        {"plug-in", encode(ExternalPlugin{TYPE_PREPROCESSOR, L"", L"", 10}, M::marshalExternalPlugin),
         Bytes{0x15, 0x90, 0x12, 0, 1, 0} + kEmptyText + kEmptyText + Bytes{0x13, 0, 10, 0, 0, 0}},
        {"plug-in map",
         encode(std::map<std::int32_t, ExternalPlugin>(), M::marshalPluginMap),
         {0x16, 0x90, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"volume, first form", encode(TNVolume{7, L"", L"", {}, true}, M::marshalVolumeV1),
         Bytes{0x08, 0x90, 0x16, 0, 7, 0, 0, 0} + kEmptyText + kEmptyText + Bytes{1, 0, 1}},
        // An empty attribute set is an empty text.
        {"volume, second form", encode(TNVolume{7, L"", L"", {}, false}, M::marshalVolume),
         Bytes{0x20, 0x90, 0x16, 0, 7, 0, 0, 0} + kEmptyText + kEmptyText + Bytes{0x17, 0x90} + kEmptyText +
             Bytes{1, 0, 0}},
        {"empty movie list", encode(std::deque<MovieInfo>(), M::marshalMovieList), {0x07, 0x90, 0, 0}},
        {"named blobs", encode(M::NamedBlobs{{L"", {9}}}, M::marshalNamedBlobs),
         Bytes{0x13, 0, 1, 0, 0, 0} + kEmptyText + Bytes{0x18, 0, 1, 0, 0, 0, 9}},
    };
    for (const auto& c : cases) {
        // Names the case in the failure output, since the comparison below is the same line for
        // all of them.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.written, c.expected);
    }
}

TEST(Records, ReadBackAsWritten) {
    EXPECT_EQ(decode(encode(movie(), M::marshalMovieInfo), M::marshalMovieInfo), movie());
    // The default-constructed movie beside the filled one checks that unset fields survive as
    // well, and that nothing carries over from the element before it.
    const std::deque<MovieInfo> movies{movie(), MovieInfo()};
    EXPECT_EQ(decode(encode(movies, M::marshalMovieList), M::marshalMovieList), movies);

    using Servers = std::deque<TNServer>;
    // Fits the three-argument list function to the two-argument shape that encode and decode call.
    // The form is captured by value because the returned lambda outlives this call.
    const auto form = [](Form f) {
        return [f](Servers& list, tnMarshalBuffer& b) { M::marshalServerList(list, f, b); };
    };
    const std::deque<TNServer> servers{recordServer(1), recordServer(2)};
    // The drain name and metadata output mode travel only beside the third
    // form in the fourth list form (and in the first form).
    Servers third = servers;
    // Turns the sent servers into what a third-form reader is expected to hold: the two fields
    // that are not carried stay as in a new server.
    for (auto& s : third) {
        s.metadataOutputMode = 0;
        s.strDrainName.clear();
    }
    EXPECT_EQ(decode(encode(servers, form(Form::kThird)), form(Form::kThird), Servers()), third);
    EXPECT_EQ(decode(encode(servers, M::marshalServerListEx), M::marshalServerListEx), servers);

    // The second form carries neither the video wrapper nor the attribute text.
    auto second = decode(encode(servers, form(Form::kSecond)), form(Form::kSecond), Servers());
    // Has to stop the test on a mismatch, because the lines below index the list.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].m_videoWrapper, 0u);
    EXPECT_EQ(second[0].m_serverAttributes, L"");
    // Once the two missing fields are filled in, the element must equal the third-form one, which
    // proves that the second form loses nothing else.
    second[0].m_videoWrapper = servers[0].m_videoWrapper;
    second[0].m_serverAttributes = servers[0].m_serverAttributes;
    EXPECT_EQ(second[0], third[0]);

    const std::deque<TNURNEntry> urns{{TN_URN_TRACK, L"urn:1"}, {TN_URN_SEQUENCE, L"urn:2"}};
    EXPECT_EQ(decode(encode(urns, M::marshalURNList), M::marshalURNList), urns);
    const std::deque<MediaObjectEntry> objects{{1, 2, 3, L"a.mxf"}, {4, 5, 6, L"b.wav"}};
    EXPECT_EQ(decode(encode(objects, M::marshalMediaObjectList), M::marshalMediaObjectList), objects);
    const std::deque<PendingTransferPriority> priorities{{1, 2, 0}, {3, 4, 1}};
    EXPECT_EQ(decode(encode(priorities, M::marshalPriorityList), M::marshalPriorityList), priorities);
    // The second blob has neither name nor content, and must still arrive as an entry of its own.
    const M::NamedBlobs blobs{{L"meta.xml", {1, 2, 3}}, {L"", {}}};
    EXPECT_EQ(decode(encode(blobs, M::marshalNamedBlobs), M::marshalNamedBlobs), blobs);

    const SrvrParam sent = srvrParam();
    const SrvrParam received = decode(encode(sent, M::marshalSrvrParam), M::marshalSrvrParam);
    // Compares encodings and not objects, so only what is carried counts; a field that never
    // travels cannot make this fail.
    EXPECT_EQ(encode(received, M::marshalSrvrParam), encode(sent, M::marshalSrvrParam));
    // The servers nested in the parameter come back in third-form shape, without drain name and
    // metadata output mode.
    EXPECT_EQ(received.m_EssenceSrvrs, third);
    EXPECT_EQ(received.reserved, sent.reserved);
    ASSERT_EQ(received.possibleOutputVideoTypes.size(), 1u);
    EXPECT_EQ(received.possibleOutputVideoTypes.at(0)->getInt(L"bit rate", 0), 50000000);
    EXPECT_EQ(received.volumeAttributes, sent.volumeAttributes);
}

// Reader and writer must agree on the form beforehand. A mismatch is reported as a wrong tag and
// does not pass as a shorter record with shifted values.
TEST(Records, AThirdFormListReadAsTheSecondFails) {
    const std::deque<TNServer> servers{recordServer(1)};
    std::deque<TNServer> received;
    const Bytes bytes = encode(servers, [](auto& l, tnMarshalBuffer& b) { M::marshalServerList(l, Form::kThird, b); });
    EXPECT_EQ(readFailure(bytes, [&](tnMarshalBuffer& b) { M::marshalServerList(received, Form::kSecond, b); }),
              tnCom::kWrongTag);
    // The element that failed is not appended.
    EXPECT_TRUE(received.empty());
}

TEST(Records, AListThatFailsKeepsWhatWasRead) {
    const std::deque<TNURNEntry> urns{{TN_URN_TRACK, L"urn:1"}, {TN_URN_SEQUENCE, L"urn:2"}};
    Bytes bytes = encode(urns, M::marshalURNList);
    // Cuts into the second entry only, so the first one is still complete and readable.
    bytes.erase(bytes.end() - 3, bytes.end());
    // The stale entry must be gone afterwards: the list is emptied first and then grows by one for
    // each entry read in full. A caller whose read failed can count on neither its old list nor a
    // complete new one.
    std::deque<TNURNEntry> received{{TN_URN_UNDEF, L"stale"}};
    EXPECT_EQ(readFailure(bytes, [&](tnMarshalBuffer& b) { M::marshalURNList(received, b); }), tnCom::kReadPastEnd);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], urns[0]);
}

// Reads into a server that already holds values, to tell fields the form carries from fields it
// leaves alone. User, password and host of the primary credentials are replaced, while the
// workgroup and the transfer host keep their old values.
TEST(Records, TheFirstServerFormLeavesWhatItDoesNotCarry) {
    TNServer sent = recordServer(3);
    TNServer received;
    received.PrimaryCredentials.strWorkgroup = L"KEPT";
    received.TransferCredentials = {L"kept-host", L"kept-wg", L"kept-user", L"kept-pass"};
    received = decode(encode(sent, M::marshalServerV1), M::marshalServerV1, received);
    EXPECT_EQ(received.PrimaryCredentials.strWorkgroup, L"KEPT");
    EXPECT_EQ(received.PrimaryCredentials.strUser, sent.PrimaryCredentials.strUser);
    EXPECT_EQ(received.PrimaryCredentials.strPass, sent.PrimaryCredentials.strPass);
    EXPECT_EQ(received.PrimaryCredentials.strHost, sent.PrimaryCredentials.strHost);
    EXPECT_EQ(received.TransferCredentials.strHost, L"kept-host");
    EXPECT_EQ(received.strDrainName, sent.strDrainName);
    // Volumes of the first form carry no attributes.
    ASSERT_EQ(received.volumeDeque.size(), 2u);
    EXPECT_TRUE(received.volumeDeque[0].attributes.empty());
    EXPECT_EQ(received.volumeDeque[1].strRootPath, sent.volumeDeque[1].strRootPath);

    const Bytes list = encode(std::deque<TNServer>{sent}, M::marshalServerListV1);
    EXPECT_EQ(list[0], 0x0B);
    // The list's own tag and count take the first four bytes, as in the empty lists of
    // GoldenBytes, so the first element starts at index 4.
    EXPECT_EQ(list[4], 0x0A);  // the element's own tag
}

// Keys are not preserved. The map is written in ascending key order and numbered from 0 on
// arrival, so -3, 7 and 40 become 0, 1 and 2.
TEST(Records, PlugInMapsArriveKeyedInOrder) {
    std::map<std::int32_t, ExternalPlugin> plugins{
        {7, {TYPE_PREPROCESSOR, L"a", L"", 1}}, {-3, {TYPE_NONE, L"b", L"", 2}}, {40, {TYPE_NONE, L"c", L"x", 3}}};
    // The entry under 99 is already in the target; a size of 3 afterwards shows that old entries
    // are dropped and not merged.
    const auto received = decode(encode(plugins, M::marshalPluginMap), M::marshalPluginMap,
                                 std::map<std::int32_t, ExternalPlugin>{{99, {}}});
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received.at(0).binary, L"b");
    EXPECT_EQ(received.at(1).binary, L"a");
    EXPECT_EQ(received.at(2).binary, L"c");
}

// The three fields set here are not carried: a new target keeps its defaults, and a target with
// its own value keeps that value. The sender's "uid" reaches neither.
TEST(Records, AReceivedSrvrParamKeepsTheFieldsNotCarried) {
    SrvrParam sent = srvrParam();
    sent.fileUID = L"uid";
    sent.parentName = L"parent";
    sent.eExpectedFrameRate = TN_FR_25;
    const SrvrParam fresh = decode(encode(sent, M::marshalSrvrParam), M::marshalSrvrParam);
    EXPECT_TRUE(fresh.fileUID.empty());
    EXPECT_TRUE(fresh.parentName.empty());
    EXPECT_EQ(fresh.eExpectedFrameRate, TN_FR_UNDEF);

    SrvrParam own;
    own.fileUID = L"mine";
    own = decode(encode(sent, M::marshalSrvrParam), M::marshalSrvrParam, own);
    EXPECT_EQ(own.fileUID, L"mine");
}

TEST(Records, AttributeTextsTheArchiveRefusesThrowItsException) {
    // Puts the attribute tag in front of an ordinary text by hand, because writing real attributes
    // would produce a valid archive.
    const Bytes bytes = Bytes{0x17, 0x90} + encode(std::wstring(L"<not an archive>"), M::marshalString);
    tnAttributes attributes;
    attributes.set(L"old", 1);
    tnMarshalBuffer buffer(static_cast<std::uint32_t>(bytes.size()), bytes.data());
    // The mode decides the direction: the same marshal call would write the attributes if the
    // buffer were not set to reading.
    buffer.setMode(tnMarshalBuffer::kRead);
    // The failure arrives as Boost's own exception type, so code that reads attributes has to
    // expect it besides the result codes seen in the tests above.
    EXPECT_THROW(M::marshalAttributes(attributes, buffer), boost::archive::archive_exception);
    // Emptied before the text was read.
    EXPECT_TRUE(attributes.empty());
}
