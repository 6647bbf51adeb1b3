// A movie's files copied unchanged through the plug-in's copy reader and copy
// writer onto a real FTP server (pyftpdlib on loopback) and back into a
// folder; cmp judges every copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../FakeCopyEngine.h"
#include "PyFtpServer.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFileBuffer.h"
#include "tnGFSCopy.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// A source of named files in one folder, as the engine hands it over.
SrvrParam copySource(const fs::path& folder, const std::vector<std::string>& names) {
    SrvrParam source;
    source.path = tnUtils::Strings::ToWide(folder.string());
    for (const auto& name : names) source.fileList.push_back({tn::Path::file(tnUtils::Strings::ToWide(name)), 0});
    return source;
}

// One copy from the source files to the destination, the engine played by
// the fake: the result of the copy writer.
tnResult copy(const SrvrParam& source, const SrvrParam& destination, halvex::test::FakeCopyReader& engine) {
    tnGFSCopyReader reader;
    std::uint32_t expected = 0;
    tnEPICopyReader::Buffers buffers;
    for (std::size_t i = 0; i < source.fileList.size(); ++i)
        buffers.push_back(std::make_shared<tnEssenceFileBuffer>(0));
    EXPECT_EQ(reader.copyParse(source, nullptr, expected, buffers), TN_S_OK);
    // The count the reader announced is what the engine sends.
    EXPECT_EQ(halvex::test::queueFromReader(engine, reader), expected);
    return tnGFSCopyWriter().copyTransfer(destination, engine, nullptr);
}

// The server's folder "incoming" as a copy destination, for one of its users.
SrvrParam ftpDestination(const halvex::test::PyFtpServer& server, const wchar_t* user) {
    SrvrParam destination;
    destination.transportType = TRANSPORT_FTP;
    destination.path = L"\\incoming";
    destination.TransferCredentials.strHost = L"127.0.0.1:" + std::to_wstring(server.port());
    destination.TransferCredentials.strUser = user;
    destination.TransferCredentials.strPass = L"secret";
    return destination;
}

void expectSameFiles(const fs::path& from, const fs::path& to, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        EXPECT_EQ(halvex::test::run({"cmp", (from / name).string(), (to / name).string()}).exitCode, 0) << name;
    }
}

TEST(CopyWithFtpServer, AMoviesFilesGoToTheServerAndBackUnchanged) {
    HALVEX_NEED_TOOLS("ffmpeg", "cmp");
    HALVEX_NEED_PYFTPDLIB();
    const fs::path from = halvex::test::freshDir("movie");
    const std::vector<std::string> names{"clip.mxf", "clip_1.wav", "clip_2.wav"};
    // Picture larger than a copy message holds, sound smaller.
    Args picture = halvex::test::ffmpegPattern("720x576", "25", "1");
    picture.insert(picture.end(), {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"});
    halvex::test::ffmpegMake(picture, from / names[0]);
    for (const std::string& name : {names[1], names[2]}) {
        halvex::test::ffmpegMake(
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s24le"}, from / name);
    }

    halvex::test::PyFtpServer server;
    ASSERT_NE(server.port(), 0);
    const SrvrParam ftp = ftpDestination(server, L"writer");
    halvex::test::FakeCopyReader up;
    ASSERT_EQ(copy(copySource(from, names), ftp, up), TN_S_OK);
    expectSameFiles(from, server.root() / "incoming", names);
    // Each upload confirmed by the server, each reported once.
    EXPECT_EQ(server.received("STOR"), names.size());
    EXPECT_EQ(up.progress.size(), 3 * names.size());

    const fs::path back = halvex::test::freshDir("back");
    SrvrParam folder;
    folder.transportType = TRANSPORT_SMB;
    folder.path = tnUtils::Strings::ToWide(back.string());
    halvex::test::FakeCopyReader down;
    ASSERT_EQ(copy(copySource(server.root() / "incoming", names), folder, down), TN_S_OK);
    expectSameFiles(from, back, names);
}

// A server that refuses the upload leaves no file and fails the copy.
TEST(CopyWithFtpServer, AnUploadTheServerRefusesFailsTheCopy) {
    HALVEX_NEED_TOOLS("cmp");
    HALVEX_NEED_PYFTPDLIB();
    const fs::path from = halvex::test::freshDir("refused");
    halvex::test::writeFile(from / "clip.mxf", std::string(300000, 'x'));
    halvex::test::PyFtpServer server;
    ASSERT_NE(server.port(), 0);
    const SrvrParam ftp = ftpDestination(server, L"reader");
    halvex::test::FakeCopyReader engine;
    EXPECT_TRUE(tnFailed(copy(copySource(from, {"clip.mxf"}), ftp, engine)));
    EXPECT_FALSE(fs::exists(server.root() / "incoming" / "clip.mxf"));
    ASSERT_FALSE(engine.progress.empty());
    EXPECT_EQ(engine.progress.back().first, 9999);
}

}  // namespace
