/*
 * Checks how a server record builds its volume path, how it is converted into the record used for
 * a transfer, and what a copy of that transfer record carries over. The path rules are table rows,
 * each run on a new record with both hosts filled in. The conversion test sets fields to
 * recognisable values and compares them one by one, so a dropped or swapped field shows up by
 * name. The copy test gives sender and target different texts to tell which one survives.
 */
#include <gtest/gtest.h>

#include <string>

#include "CSrvrParam.h"

namespace {

// hostsKept says whether both logins still have their host after the call. It is false in one row,
// a path with a drive letter and a backslash on a Generic server, where both hosts are emptied.
struct VolumePathCase {
    const wchar_t* serverNameType;
    ETransportType transport;
    const wchar_t* given;
    const wchar_t* path;
    bool hostsKept;
};

// The empty class only gives the suite its name and parameter type; the record is built inside the
// test body.
class VolumePath : public ::testing::TestWithParam<VolumePathCase> {};

TEST_P(VolumePath, FollowsTheServerKindAndTheTextsForm) {
    const VolumePathCase& c = GetParam();
    CSrvrParam record;
    record.m_serverNameType = c.serverNameType;
    record.m_transportType = c.transport;
    // Both hosts must hold something before the call, or their being emptied could not be seen.
    record.m_primaryLogin.strHost = L"host1";
    record.m_transferLogin.strHost = L"host2";
    record.setVolumePath(c.given);
    EXPECT_EQ(record.m_path, c.path);
    EXPECT_EQ(record.m_primaryLogin.strHost.empty(), !c.hostsKept);
    EXPECT_EQ(record.m_transferLogin.strHost.empty(), !c.hostsKept);
}

// A bare media gets a backslash at both ends, \media only the closing one, and /media/ stays as it
// is. An empty text stays empty instead of becoming a lone backslash. INTERPLAY takes the text
// unchanged, but only in capitals: Interplay, with the same transport and text, gets the
// backslashes. The two profile rows differ in transport: over FTP the text is kept, over SMB it is
// completed.
INSTANTIATE_TEST_SUITE_P(CSrvrParam, VolumePath,
                         ::testing::Values(VolumePathCase{L"Generic", TRANSPORT_SMB, L"D:\\media", L"D:\\media\\",
                                                          false},
                                           VolumePathCase{L"Generic", TRANSPORT_SMB, L"media", L"\\media\\", true},
                                           VolumePathCase{L"Generic", TRANSPORT_SMB, L"/media/", L"/media/", true},
                                           VolumePathCase{L"Generic", TRANSPORT_SMB, L"\\media", L"\\media\\", true},
                                           VolumePathCase{L"Generic", TRANSPORT_SMB, L"", L"", true},
                                           VolumePathCase{L"pRoFiLe", TRANSPORT_FTP, L"D:media", L"D:media", true},
                                           VolumePathCase{L"PROFILE", TRANSPORT_SMB, L"media", L"\\media\\", true},
                                           VolumePathCase{L"INTERPLAY", TRANSPORT_SMB, L"media", L"media", true},
                                           VolumePathCase{L"Interplay", TRANSPORT_SMB, L"media", L"\\media\\", true}));

// No backslash goes in front of sub here, though a bare name gets one on a new record. A second
// call therefore lengthens the last folder name instead of adding a folder below it.
TEST(CSrvrParam, VolumePathIsAppendedToWhatTheRecordHolds) {
    CSrvrParam record;
    record.m_path = L"\\root";
    record.setVolumePath(L"sub");
    EXPECT_EQ(record.m_path, L"\\rootsub\\");
}

TEST(CSrvrParam, ConversionFillsTheTransferRecord) {
    CSrvrParam record;
    record.m_primaryLogin = ServerLogin{L"h", L"w", L"u", L"p"};
    record.m_transferLogin = ServerLogin{L"th", L"tw", L"tu", L"tp"};
    record.m_path = L"\\media\\";
    record.m_dynamicPath = L"sub";
    // Longer than the transfer record keeps: the check below expects the first 511 characters, so
    // 89 are cut off.
    record.m_serverNameType = std::wstring(600, L'n');
    record.m_essenceHandlerNameType = L"Handler";
    record.m_metadataTempPath = L"tmp";
    record.m_metadataSuccessPath = L"ok";
    record.m_metadataFailurePath = L"bad";
    record.m_metadataOutputMode = METADATAOUTPUTEITHERAFTERTRANSFER;
    record.m_genealogyOutputPath = L"gen";
    record.m_refMoviePath = L"ref";
    // Set so that the check below means something: the conversion leaves the server attributes
    // empty even when the record has some.
    record.m_serverAttributes = L"BROWSE_TYPE=FLAT_FILE;";
    record.m_serverType = SRVR_K2;
    // A default-made standard is enough, as only the number of entries is compared.
    record.m_videoStandards.add(tnVS());
    record.m_videoWrapper = 0x10000;
    record.m_serverID = 7;
    record.m_volumeID = 9;
    record.m_transportType = TRANSPORT_FTP;
    record.m_acceptsInPlace = true;
    // Slot 4 rather than the first, so a conversion that copied only the leading slot would fail
    // the comparison.
    record.m_plugins[4] = ExternalPlugin{TYPE_PREPROCESSOR, L"tool", L"-x", 20};
    record.m_archiveDriverHostname = L"drv";
    record.m_archiveFileSystemName = L"fs";
    record.m_attributes.set(L"family", L"dv");

    const SrvrParam converted = record.toSrvrParam();
    EXPECT_EQ(converted.PrimaryCredentials, record.m_primaryLogin);
    EXPECT_EQ(converted.TransferCredentials, record.m_transferLogin);
    EXPECT_EQ(converted.path, L"\\media\\");
    EXPECT_EQ(converted.dynamicPath, L"sub");
    EXPECT_EQ(converted.serverNameType.str(), std::wstring(511, L'n'));
    EXPECT_EQ(converted.essenceHandlerNameType, L"Handler");
    EXPECT_EQ(converted.metadataTempPath, L"tmp");
    EXPECT_EQ(converted.metadataSuccessPath, L"ok");
    EXPECT_EQ(converted.metadataFailurePath, L"bad");
    EXPECT_EQ(converted.metadataOutputMode, METADATAOUTPUTEITHERAFTERTRANSFER);
    EXPECT_EQ(converted.GenealogyOutputPath, L"gen");
    EXPECT_EQ(converted.refMoviePath, L"ref");
    EXPECT_TRUE(converted.serverAttributes.empty());
    EXPECT_EQ(converted.eSrvrType, SRVR_K2);
    EXPECT_EQ(converted.possibleOutputVideoTypes.size(), 1u);
    EXPECT_EQ(converted.videoWrapper, 0x10000u);
    EXPECT_EQ(converted.serverID, 7);
    EXPECT_EQ(converted.m_volumeID, 9);
    EXPECT_EQ(converted.transportType, TRANSPORT_FTP);
    EXPECT_EQ(converted.acceptsInPlace, 1);
    EXPECT_EQ(converted.plugins, record.m_plugins);
    EXPECT_EQ(converted.m_ArchiveDriverHostname, L"drv");
    EXPECT_EQ(converted.m_archiveFileSystemName, L"fs");
    EXPECT_TRUE(converted.volumeAttributes.isEqual(L"family", L"dv"));
    // Nothing above sets these two; they come out of the conversion as -1, not 0.
    EXPECT_EQ(converted.inPoint, -1);
    EXPECT_EQ(converted.m_Duration, -1);
}

TEST(SrvrParam, WorkingFieldsCopyButTheWorkingTextStaysWithItsRecord) {
    SrvrParam sender;
    sender.m_volumeID = 12;
    sender.destinationVideoWrapper = 0x800000;
    sender.destinationArchiveSupport = ARCHIVE_SOURCE_2;
    sender.restoreFromArchive = true;
    sender.accumulatedReferences = std::wstring(L"sender's");
    // A mark this far into the reserved block shows that assignment copies it at least up to index
    // 1023.
    sender.reserved[1023] = 0x5A;

    SrvrParam target;
    // The target needs a text of its own: with an empty one, a test for the kept text could not
    // tell keeping from clearing.
    target.accumulatedReferences = std::wstring(L"own");
    target = sender;
    EXPECT_EQ(target.m_volumeID, 12);
    EXPECT_EQ(target.destinationVideoWrapper, 0x800000);
    EXPECT_EQ(target.destinationArchiveSupport, ARCHIVE_SOURCE_2);
    EXPECT_TRUE(target.restoreFromArchive);
    EXPECT_EQ(target.reserved[1023], 0x5A);
    EXPECT_EQ(static_cast<const std::wstring&>(target.accumulatedReferences), L"own");
    // Copy construction has no earlier text to keep, so the new record starts with an empty one
    // rather than the sender's.
    EXPECT_TRUE(SrvrParam(sender).accumulatedReferences.empty());
}

}  // namespace
