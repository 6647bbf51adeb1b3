#pragma once

#include <cstdint>
#include <string>
#include <vector>

// AVI files made byte by byte for the tests: the chunks of a file, and whole
// files of an AVI 1.0 or OpenDML layout with frames and audio chosen by the
// test, so a case can hold exactly the fault it shows.
namespace avi_test {

inline std::string le16(std::uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string le64(std::uint64_t v) {
    return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

// A chunk, with its pad byte when its size is odd (unless unpadded).
inline std::string chunk(const std::string& code, const std::string& body, bool padded = true) {
    std::string out = code + le32(static_cast<std::uint32_t>(body.size())) + body;
    if (padded && body.size() % 2 != 0) out += '\0';
    return out;
}
inline std::string list(const std::string& type, const std::string& content, const std::string& kind = "LIST") {
    return kind + le32(static_cast<std::uint32_t>(content.size() + 4)) + type + content;
}

inline std::string avih(std::uint32_t microSecPerFrame, std::uint32_t frames, std::uint32_t width, std::uint32_t height,
                        std::uint32_t streams = 1) {
    return chunk("avih", le32(microSecPerFrame) + le32(0) + le32(512) + le32(0x10030) + le32(frames) + le32(0) +
                             le32(streams) + le32(0) + le32(width) + le32(height) + std::string(16, '\0'));
}
inline std::string strh(const std::string& type, const std::string& handler, std::uint32_t scale, std::uint32_t rate,
                        std::uint32_t length, std::uint32_t bufferSize, std::uint32_t sampleSize = 0) {
    return chunk("strh", type + handler + le32(0) + le16(0) + le16(0) + le32(0) + le32(scale) + le32(rate) + le32(0) +
                             le32(length) + le32(bufferSize) + le32(0xFFFFFFFF) + le32(sampleSize) +
                             std::string(8, '\0'));
}
inline std::string strfVideo(std::uint32_t width, std::uint32_t height, const std::string& compression,
                             std::uint32_t sizeImage, const std::string& extra = {}) {
    return chunk("strf", le32(40 + static_cast<std::uint32_t>(extra.size())) + le32(width) + le32(height) + le16(1) +
                             le16(24) + compression + le32(sizeImage) + std::string(16, '\0') + extra);
}
inline std::string strfAudio(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
                             std::uint32_t formatTag = 1) {
    const std::uint32_t blockAlign = channels * bits / 8;
    return chunk("strf", le16(formatTag) + le16(channels) + le32(rate) + le32(rate * blockAlign) + le16(blockAlign) +
                             le16(bits) + le16(0));
}
// dwFrameAspectRatio x:y in the last field this reader looks at.
inline std::string vprp(std::uint32_t x, std::uint32_t y) {
    return chunk("vprp", std::string(20, '\0') + le32(x << 16 | y) + std::string(44, '\0'));
}

struct SuperEntry {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t duration = 0;
};
inline std::string superIndex(const std::string& chunkId, const std::vector<SuperEntry>& entries,
                              std::uint32_t reserve = 0) {
    std::string body =
        le16(4) + '\0' + '\0' + le32(static_cast<std::uint32_t>(entries.size())) + chunkId + std::string(12, '\0');
    for (const auto& e : entries) body += le64(e.offset) + le32(e.size) + le32(e.duration);
    if (reserve > entries.size()) body += std::string(16 * (reserve - entries.size()), '\0');
    return chunk("indx", body);
}

// A file as the tests lay it out: the header lists, then one movie list per
// segment, the frames interleaved as the test says, a standard index per
// index chunk and super indexes that point at them when OpenDML is asked.
struct Movie {
    std::uint32_t microSecPerFrame = 40000;
    std::uint32_t width = 720;
    std::uint32_t height = 576;
    std::string codec = "FFV1";
    std::string ffv1Private;
    bool aspect16x9 = false;
    std::vector<std::string> frames;
    // One audio chunk per frame (none when empty); audio 48 kHz, 16 bits.
    std::vector<std::string> audio;
    std::uint32_t channels = 2;
    // The audio chunk of a frame before its video chunk.
    bool audioFirst = false;
    // Standard indexes and super indexes: frames per index chunk (0: none).
    std::uint32_t indexFrames = 0;
    bool audioSuperIndex = true;
    // Index chunks per RIFF segment (0: one segment).
    std::uint32_t chunksPerSegment = 0;
    std::uint32_t totalFrames = 0;  // avih's count; the frames when 0
    std::string moviPrefix;         // chunks before the first frame
    std::string trailer;            // bytes after the last segment
};

std::string build(const Movie& movie);

}  // namespace avi_test
