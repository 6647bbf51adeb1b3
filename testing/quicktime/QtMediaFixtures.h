/*
 * Supplies ffmpeg arguments for test tones, asks ffprobe and ffmpeg what a finished file holds,
 * and reads the same file through tnMov so that a test can compare the two. On the tools' side,
 * packets, probe and frameSums parse a command's text output, while rawAudio returns the bytes of
 * a file ffmpeg wrote. On the other side, open parses a file into a Movie, whose clips and
 * composition feed readFrame and readAllAudio. Those two return plain bytes, which md5Of turns
 * into the hex form that FrameSum holds.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/uuid/detail/md5.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchBuffer.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnMov.h"
#include "tnPath.h"
#include "tnQtSourceClip.h"
#include "tnQtTrack.h"

// QuickTime and MP4 files made by ffmpeg from its test pattern and a tone,
// ffprobe's and ffmpeg's judgement of them, and our parse and reads.
namespace qt_media {

namespace fs = std::filesystem;

// Skips without ffmpeg and ffprobe, or fails where the tools are required.
#define QT_NEED_TOOLS() HALVEX_NEED_TOOLS("ffmpeg", "ffprobe")

// Argument-dependent lookup for two std::vector operands searches std, not qt_media, so code
// outside this namespace finds the operator only through a using declaration or directive.
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using halvex::test::ffmpegMake;
using halvex::test::ffmpegPattern;
using halvex::test::gstMake;

inline std::vector<std::string> tone(const std::string& seconds, int channels = 1) {
    std::vector<std::string> input{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds};
    // ffmpeg's sine source is mono, so more channels come from -ac. Standing after -i it is an
    // output option; a further input appended behind it would claim it, so a multi-channel tone
    // must be the last input.
    if (channels > 1) input = input + std::vector<std::string>{"-ac", std::to_string(channels)};
    return input;
}

// One packet as ffprobe reads it.
struct Packet {
    std::uint64_t pos = 0;
    std::uint32_t size = 0;
};

// Relies on ffprobe printing a packet's size before its pos, whatever order was asked for: pos
// completes the packet and appends it. The lines size=1000 and pos=48 give {48, 1000}. A pos that
// is not a number, such as N/A, makes stoull throw.
inline std::vector<Packet> packets(const fs::path& file, const std::string& select) {
    const auto run = halvex::test::run({"ffprobe", "-v", "error", "-select_streams", select, "-show_entries",
                                        "packet=pos,size", "-of", "default=nw=1", file.string()});
    std::vector<Packet> out;
    std::istringstream lines(run.out);
    Packet packet;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("size=", 0) == 0) packet.size = static_cast<std::uint32_t>(std::stoul(line.substr(5)));
        if (line.rfind("pos=", 0) == 0) {
            packet.pos = std::stoull(line.substr(4));
            out.push_back(packet);
        }
    }
    return out;
}

// "key=value" lines of ffprobe's entries for the first stream chosen.
inline std::map<std::string, std::string> probe(const fs::path& file, const std::string& select,
                                                const std::string& entries) {
    const auto run = halvex::test::run({"ffprobe", "-v", "error", "-select_streams", select, "-show_entries", entries,
                                        "-of", "default=nw=1", file.string()});
    std::map<std::string, std::string> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        // emplace keeps the first value of a repeated key. The split is at the first '=', so a
        // value may contain that sign itself.
        if (equals != std::string::npos) values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return values;
}

// The size and MD5 of each video packet, from ffmpeg's stream copy, or of
// each picture ffmpeg decodes.
struct FrameSum {
    std::uint32_t size = 0;
    std::string md5;
};

inline std::vector<FrameSum> frameSums(const fs::path& file, bool decoded = false) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0"};
    // Stream copy gives sums of the compressed packets; without it ffmpeg decodes, and size is
    // that of the raw picture.
    if (!decoded) argv = argv + std::vector<std::string>{"-c", "copy"};
    const auto run = halvex::test::run(argv + std::vector<std::string>{"-f", "framemd5", "-"});
    std::vector<FrameSum> sums;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // Header lines start with '#'. The others hold stream, dts, pts, duration, size and hash,
        // so fields[4] is the size and fields[5] the hash.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ',');) {
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        }
        // Side data ("S=1, size, md5") may follow the frame's own six fields.
        if (fields.size() >= 6) sums.push_back({static_cast<std::uint32_t>(std::stoul(fields[4])), fields[5]});
    }
    return sums;
}

inline std::string md5Of(const std::string& bytes) {
    boost::uuids::detail::md5 hash;
    hash.process_bytes(bytes.data(), bytes.size());
    boost::uuids::detail::md5::digest_type digest;
    hash.get_digest(digest);
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    // The digest words hold their bytes most significant first.
    for (const auto word : digest) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto byte = static_cast<unsigned>((word >> shift) & 0xFF);
            // High half first: 0xA7 gives digit 10, 'a', then '7'. Lower case matches framemd5's
            // output, so the texts compare directly.
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        }
    }
    return text;
}

// The raw audio ffmpeg decodes from the first audio stream, in a sample format.
inline std::string rawAudio(const fs::path& file, const std::string& format) {
    const fs::path out = halvex::test::freshDir("raw") / ("audio." + format);
    ffmpegMake({"-i", file.string(), "-map", "0:a:0", "-f", format}, out);
    return halvex::test::readFile(out);
}

inline std::shared_ptr<tnEssenceFile> essenceOn(const fs::path& file) {
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    return essence;
}

// A movie parsed from a file.
struct Movie {
    std::shared_ptr<tnMov> mov;
    std::shared_ptr<tnComposition> composition;
    tnResult result = 0;

    // Null when the composition's track is not a tnQtTrack.
    std::shared_ptr<tnQtTrack> video() const {
        return std::dynamic_pointer_cast<tnQtTrack>(composition->getVideoTrack(0));
    }
    std::shared_ptr<tnQtTrack> audio() const {
        return std::dynamic_pointer_cast<tnQtTrack>(composition->audioTrack(0));
    }
    // index must be below the track's number of clips. A clip of another type makes the reference
    // cast throw std::bad_cast.
    tnQtSourceClipBase& clip(const std::shared_ptr<tnQtTrack>& track, std::size_t index = 0) const {
        auto it = track->clips().begin();
        std::advance(it, index);
        return dynamic_cast<tnQtSourceClipBase&>(**it);
    }
};

inline Movie open(const fs::path& file) {
    Movie movie;
    movie.mov = tnMov::create(essenceOn(file));
    movie.composition = std::make_shared<tnComposition>(false);
    // The code is only stored, so a caller has to look at result before relying on the tracks.
    movie.result = movie.mov->parse(movie.composition.get(), 1, 0, nullptr, nullptr, nullptr);
    return movie;
}

// One video frame through the clip.
inline std::string readFrame(tnQtSourceClipBase& clip, std::uint32_t frame, std::uint32_t capacity, tnResult* result) {
    char* buffer = halvex::test::scratchBuffer(capacity);
    std::uint32_t length = clip.getLength();
    std::uint32_t got = 0;
    *result = clip.readFrame(3, frame, clip.getStartOffset(), 0, capacity, 0, 1, buffer, &length, &got);
    // got is capped so that the copy stays inside the buffer even if the clip reports more than
    // capacity.
    return std::string(buffer, std::min(got, capacity));
}

// Audio of the whole composition, read unit by unit through the first track.
inline std::string readAllAudio(tnComposition& composition) {
    auto track = composition.audioTrack(0);
    // A group length of 0 is raised to 1, or the loop below would never advance.
    const std::uint32_t group = std::max<std::uint32_t>(1, track->essenceAttr().m_GroupLength);
    const std::uint32_t unit = track->essenceAttr().m_FrameBytes;
    std::string all;
    // Only whole groups are read: with a duration of 12 and groups of 5, reads start at 0 and 5,
    // and the last 2 frames are left out.
    for (std::uint32_t frame = 0; frame + group <= composition.getDuration(); frame += group) {
        std::string buffer(unit, '\0');
        std::uint32_t bytes = 0;
        tnAudioTimeline record;
        const tnResult result = track->readAudio(frame, unit, buffer.data(), &bytes, nullptr, record);
        EXPECT_EQ(result, TN_S_OK) << "audio unit at frame " << frame;
        all += buffer.substr(0, bytes);
    }
    return all;
}

}  // namespace qt_media
