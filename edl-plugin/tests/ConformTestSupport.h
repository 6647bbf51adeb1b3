#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EDLTestSupport.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnAudioTimeline.h"
#include "tnDelegatedComposition.h"
#include "tnFrameInfo.h"

// Conformed EDLs over the stand-in source plug-in tnpConformTest.so
// (tests/plugins/ConformTestSource.cpp), whose source files are texts that
// describe the media: the EDLs and sources lie in a temporary folder.
namespace conformtest {

namespace fs = std::filesystem;

inline std::wstring systemText(const fs::path& path) {
    std::wstring text = path.wstring();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return text;
}

// A shot of frames in to in + frames - 1 of a clip (numbers of frames).
inline std::string shot(const std::string& uid, std::uint32_t in, std::uint32_t frames, int sourceTrack = 0) {
    return edltest::shot("Clip", uid, std::to_string(in), std::to_string(in + frames - 1),
                         sourceTrack != 0 ? "<SourceTrack>" + std::to_string(sourceTrack) + "</SourceTrack>" : "");
}

// A gap of frames on a track.
inline std::string black(std::uint32_t frames) {
    return edltest::shot("Black", "black", "0", std::to_string(frames - 1));
}

inline std::string track(const std::string& shots, int number = 1) {
    return "<Track number=\"" + std::to_string(number) + "\">" + shots + "</Track>";
}

struct Video {
    std::uint32_t id = 0;
    std::uint32_t frame = 0;
    tnResult result = TN_S_OK;
    bool operator==(const Video&) const = default;
};

inline std::uint32_t le32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

class Conform {
public:
    Conform() : m_dir(halvex::test::freshDir("conform")) {}

    // A source file of the stand-in plug-in with its description lines.
    std::string source(const std::string& name, const std::string& description) const {
        halvex::test::writeFile(m_dir / name, description);
        return tnUtils::Strings::ToUtf8(systemText(m_dir / name));
    }
    // A clip of the clip list naming the source file.
    std::string clip(const std::string& uid, const std::string& name, const std::string& description) const {
        return "<Clip><UID>" + uid + "</UID><File>" + source(name, description) + "</File></Clip>";
    }
    // A version 2 EDL of a sequence with the Video and Audio groups' tracks.
    static std::string document(const std::string& video, const std::string& audio, const std::string& clips,
                                const std::string& rate = "25") {
        return edltest::document("<Sequence><Start>0</Start>" + (video.empty() ? "" : "<Video>" + video + "</Video>") +
                                     (audio.empty() ? "" : "<Audio>" + audio + "</Audio>") + "</Sequence><ClipList>" +
                                     clips + "</ClipList>",
                                 rate);
    }

    // The parameters the delegated clips are opened with: the stand-in as
    // every clip's essence handler.
    static SrvrParam params() {
        SrvrParam params;
        params.essenceHandlerNameType = L"ConformTest";
        return params;
    }

    // The EDL's composition as the EDL parser builds it.
    static std::shared_ptr<tnComposition> parsed(const std::string& text) {
        edltest::Parsed parsed = edltest::parse(text);
        EXPECT_EQ(parsed.read, TN_S_OK);
        EXPECT_EQ(parsed.result, TN_S_OK);
        return parsed.composition;
    }

    // A delegated composition over the EDL, opened.
    std::shared_ptr<tnDelegatedComposition> open(const std::string& text, compositionInfo& info,
                                                 tnResult expected = TN_S_OK) const {
        auto made =
            std::make_shared<tnDelegatedComposition>(std::make_shared<tnDelegatedPluginsManager>(), parsed(text));
        SrvrParam record = params();
        EXPECT_EQ(made->open(record, info), expected);
        return made;
    }

    // The EDL written as a file of the folder, as the engine's source record
    // names it; essence servers of the stand-in's type.
    SrvrParam edlSource(const std::string& text, bool essenceServers = true) const {
        halvex::test::writeFile(m_dir / "conform.xml", text);
        SrvrParam record;
        record.path = systemText(m_dir);
        record.file = L"conform.xml";
        if (essenceServers) {
            TNServer server;
            server.strName = L"media";
            server.strManufacturer = L"ConformTest";
            record.m_EssenceSrvrs.push_back(server);
        }
        return record;
    }

    const fs::path& dir() const { return m_dir; }

private:
    fs::path m_dir;
};

// The next video frames of a delegated composition.
inline std::vector<Video> readVideo(tnDelegatedComposition& composition, int count) {
    std::vector<Video> frames;
    for (int i = 0; i < count; ++i) {
        std::uint8_t buffer[8] = {};
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        tnFrameInfo info;
        const tnResult result =
            composition.readVideo(static_cast<std::uint32_t>(i), buffer, &length, &clipLength, &info);
        frames.push_back({le32(buffer), le32(buffer + 4), result});
    }
    return frames;
}

// One frame of every audio track: the bytes and the timelines.
struct Audio {
    std::vector<std::uint8_t> bytes;
    std::vector<tnAudioTimeline> timelines;
    tnResult result = TN_S_OK;
};

inline Audio readAudio(tnDelegatedComposition& composition, std::uint32_t frames = 1) {
    Audio audio;
    audio.bytes.assign(64 * 1024, 0xEE);
    std::uint32_t written = 0;
    audio.result = composition.readAudio(0, frames, audio.bytes.data(), &written, audio.timelines);
    audio.bytes.resize(written);
    return audio;
}

// The 16-bit little-endian samples of the bytes.
inline std::vector<std::uint16_t> samples16(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
    return out;
}

}  // namespace conformtest
