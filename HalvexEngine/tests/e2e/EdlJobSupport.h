#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

// The job files of the EDL transfers the engine runs end to end, and
// ffmpeg's and ffprobe's judgement of the movies they write.
namespace edlJob {

namespace fs = std::filesystem;

inline std::string outputOf(const std::vector<std::string>& argv) {
    const auto result = halvex::test::run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The decoded frames' hashes, one a line; from a first frame for a count when
// given.
inline std::string decodedFrameHashes(const fs::path& movie, int first = -1, int count = 0) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:v"};
    if (first >= 0) {
        argv.insert(
            argv.end(),
            {"-vf", "select=between(n\\," + std::to_string(first) + "\\," + std::to_string(first + count - 1) + ")",
             "-vsync", "0"});
    }
    argv.insert(argv.end(), {"-f", "framemd5", "-"});
    return halvex::test::framemd5Hashes(outputOf(argv));
}

inline std::string videoFramesRead(const fs::path& movie) {
    return outputOf({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                     "stream=nb_read_frames", "-of", "csv=p=0", movie.string()});
}

// One essence server of the transfer: its type, server attributes and the
// root of its one volume.
inline std::string essenceServer(const std::string& type, const std::string& attributes, const std::string& root) {
    return "<TNServer><strName>media</strName><PrimaryCredentials/><TransferCredentials/>\n"
           "      <strManufacturer>" +
           type + "</strManufacturer><strMetadataTempPath/><m_serverAttributes>" + attributes +
           "</m_serverAttributes>\n"
           "      <volumeDeque><TNVolume><volID>1</volID><strName>v</strName><strRootPath>" +
           root +
           "</strRootPath><bActive>1</bActive></TNVolume></volumeDeque>\n"
           "      <serverID>3</serverID><defVolumeID>1</defVolumeID><bDrainVisible>0</bDrainVisible>\n"
           "      <bAllowDelete>0</bAllowDelete><m_videoWrapper>0</m_videoWrapper>\n"
           "      <bSupportsMetadata>0</bSupportsMetadata><bSupportsFlattened>0</bSupportsFlattened>\n"
           "      <bSupportsSequence>0</bSupportsSequence><transportType>0</transportType>\n"
           "      <bDeleteOnCompletion>0</bDeleteOnCompletion><bArchiveOnCompletion>0</bArchiveOnCompletion>\n"
           "      <bIsBrowsable>0</bIsBrowsable><bAcceptsInPlace>0</bAcceptsInPlace>\n"
           "    </TNServer>";
}

// A job that transfers the EDL file of the folder, its clips kept as DV, to
// edl.mov of the destination folder; the clips' media on the essence server.
// As a movie of the ordinary type, the EDL is conformed into one movie.
inline std::string job(const fs::path& edls, const std::string& file, const fs::path& metadata,
                       const fs::path& destination, const std::string& server,
                       const std::string& movieType = "MOVIE_TYPE_EDL") {
    const std::string dvOutput =
        "<possibleOutputVideoTypes><vs><attr><key>family</key><type>0</type><valstr>dv</valstr></attr></vs>"
        "</possibleOutputVideoTypes>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Transform>\n"
           "  <eMovieType>" +
           movieType +
           "</eMovieType><nOldMovieID>11</nOldMovieID><nNewMovieID>12</nNewMovieID>\n"
           "  <src><PrimaryCredentials/><TransferCredentials/><serverNameType>Tolvern</serverNameType>\n"
           "    <path>" +
           edls.string() + "</path><file>" + file + "</file><videoWrapper>0</videoWrapper>" + dvOutput +
           "<metadataTempPath>" + metadata.string() +
           "</metadataTempPath>\n"
           "    <m_EssenceSrvrs>" +
           server +
           "</m_EssenceSrvrs>\n  </src>\n"
           "  <dest><PrimaryCredentials/><TransferCredentials/><serverNameType>GenericFileServer</serverNameType>\n"
           "    <path>" +
           destination.string() +
           "</path><file>edl.mov</file><videoWrapper>2</videoWrapper>\n"
           "  </dest>\n  <bAllowMixed>false</bAllowMixed>\n</Transform>\n";
}

}  // namespace edlJob
