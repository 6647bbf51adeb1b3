#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/printf.h>

#include "tnResult.h"

// The AVI 1.0 RIFF form with the OpenDML 1.02 extensions as this system reads
// and writes it: the chunk codes, the places and sizes of what the writer puts
// in a file, and the limits that follow from them. Integers in the file are
// little-endian; a chunk is a code, a 32-bit size and that many bytes, and an
// odd size is followed by a pad byte it does not count.
namespace tnAviLayout {

// A chunk code held as its four bytes read most significant first: "00dc" is
// 0x30306463.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return std::uint32_t{static_cast<std::uint8_t>(code[0])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(code[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(code[2])} << 8 | std::uint32_t{static_cast<std::uint8_t>(code[3])};
}

inline constexpr std::uint32_t kRiff = fourCC("RIFF");
inline constexpr std::uint32_t kList = fourCC("LIST");
inline constexpr std::uint32_t kAviForm = fourCC("AVI ");
inline constexpr std::uint32_t kAvixForm = fourCC("AVIX");
inline constexpr std::uint32_t kHdrl = fourCC("hdrl");
inline constexpr std::uint32_t kStrl = fourCC("strl");
inline constexpr std::uint32_t kOdml = fourCC("odml");
inline constexpr std::uint32_t kInfo = fourCC("INFO");
inline constexpr std::uint32_t kMovi = fourCC("movi");
inline constexpr std::uint32_t kAvih = fourCC("avih");
inline constexpr std::uint32_t kStrh = fourCC("strh");
inline constexpr std::uint32_t kStrf = fourCC("strf");
inline constexpr std::uint32_t kVprp = fourCC("vprp");
inline constexpr std::uint32_t kIndx = fourCC("indx");
inline constexpr std::uint32_t kIdx1 = fourCC("idx1");
inline constexpr std::uint32_t kDmlh = fourCC("dmlh");
inline constexpr std::uint32_t kIsft = fourCC("ISFT");
inline constexpr std::uint32_t kJunk = fourCC("JUNK");
inline constexpr std::uint32_t kVids = fourCC("vids");
inline constexpr std::uint32_t kAuds = fourCC("auds");
// Stream 0 is video, stream 1 audio.
inline constexpr std::uint32_t kVideoChunk = fourCC("00dc");
inline constexpr std::uint32_t kUncompressedVideoChunk = fourCC("00db");
inline constexpr std::uint32_t kAudioChunk = fourCC("01wb");
inline constexpr std::uint32_t kVideoIndex = fourCC("ix00");
inline constexpr std::uint32_t kAudioIndex = fourCC("ix01");
inline constexpr std::uint32_t kVideoIndexOld = fourCC("00ix");
inline constexpr std::uint32_t kAudioIndexOld = fourCC("01ix");
// The unknown video code.
inline constexpr std::uint32_t kNoVideoCode = fourCC("    ");

// A code with A-Z made lower case: video codes are matched in any case
// (GStreamer names DV "DVSD", ffmpeg "dvsd").
constexpr std::uint32_t foldCase(std::uint32_t code) {
    std::uint32_t folded = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        std::uint32_t byte = code >> shift & 0xFF;
        if (byte >= 'A' && byte <= 'Z') byte += 'a' - 'A';
        folded |= byte << shift;
    }
    return folded;
}

// Video codes, in lower case as foldCase gives them.
inline constexpr std::uint32_t kDvsd = fourCC("dvsd");
inline constexpr std::uint32_t kDv25 = fourCC("dv25");
inline constexpr std::uint32_t kDv50 = fourCC("dv50");
inline constexpr std::uint32_t kMmes = fourCC("mmes");
inline constexpr std::uint32_t kYuy2 = fourCC("yuy2");
inline constexpr std::uint32_t kV210 = fourCC("v210");
inline constexpr std::uint32_t kFFV1 = fourCC("ffv1");

// A chunk's code (its bytes most significant first), its size and where its
// header lies.
struct ChunkHeader {
    std::uint64_t position = 0;
    std::uint32_t code = 0;
    std::uint32_t size = 0;
};

// A video chunk ("00dc", or "00db" of other writers).
constexpr bool isVideoChunk(std::uint32_t code) { return code == kVideoChunk || code == kUncompressedVideoChunk; }
// An audio chunk: any code ending in "wb".
constexpr bool isAudioChunk(std::uint32_t code) { return (code & 0xFFFF) == (fourCC("00wb") & 0xFFFF); }
// A standard index chunk.
constexpr bool isStandardIndex(std::uint32_t code) {
    return code == kVideoIndex || code == kAudioIndex || code == kVideoIndexOld || code == kAudioIndexOld;
}

// The result codes of AVI reading and writing.
inline constexpr tnResult kParseProblem = TN_E_AVI_PARSE;
inline constexpr tnResult kIndexMissing = TN_E_AVI_NO_INDEX;  // no index holds the frame
inline constexpr tnResult kBadFrameRate = TN_E_FRAME_RATE;
inline constexpr tnResult kNotOpened = TN_E_SOURCE_OPEN;

// Sizes of the records.
inline constexpr std::uint32_t kChunkHeaderBytes = 8;
inline constexpr std::uint32_t kListHeaderBytes = 12;
inline constexpr std::uint32_t kMainHeaderBytes = 56;
inline constexpr std::uint32_t kStreamHeaderBytes = 56;
inline constexpr std::uint32_t kBitmapInfoBytes = 40;
inline constexpr std::uint32_t kWaveFormatBytes = 18;
inline constexpr std::uint32_t kCodecJunkBytes = 512;
inline constexpr std::uint32_t kDmlhBytes = 248;
// A super index, as reserved and written: 24 bytes of header, 16 per entry.
inline constexpr std::uint32_t kSuperIndexBytes = 51064;
inline constexpr std::uint32_t kSuperIndexHeaderBytes = 24;
inline constexpr std::uint32_t kSuperIndexEntryBytes = 16;
inline constexpr std::uint32_t kMaxIndexChunks = (kSuperIndexBytes - kSuperIndexHeaderBytes) / kSuperIndexEntryBytes;
// A standard index: 24 bytes of header, 8 per entry.
inline constexpr std::uint32_t kStandardIndexHeaderBytes = 24;
inline constexpr std::uint32_t kStandardIndexEntryBytes = 8;
// Offsets inside a segment and every chunk and RIFF size are 32-bit: a
// segment must stay below 4 GiB.
inline constexpr std::uint64_t kMaxSegmentBytes = 0xFFFFFFFF;
// FFV1 codec private data moves into the 512-byte JUNK after the video strf.
inline constexpr std::uint32_t kMaxCodecPrivateBytes = kCodecJunkBytes;

// What the writer puts where.
inline constexpr std::uint32_t kSizePlaceholder = 0x0DF0AD0B;
inline constexpr std::uint32_t kFramesPerIndexChunk = 415;
inline constexpr std::uint32_t kFramesPerSegment = 2 * kFramesPerIndexChunk;
inline constexpr std::uint32_t kPaddingGranularity = 512;
inline constexpr std::uint32_t kHeaderFlags = 0x10030;             // has index, must use index, was capture file
inline constexpr std::uint32_t kInterleavedHeaderFlags = 0x10130;  // and interleaved
inline constexpr std::uint32_t kKeyFrameFlag = 0x10;

// The RIFF segments and standard index chunks of a file of the given frames:
// every index chunk holds 415 frames but the last, which holds the rest (up
// to 830); a segment holds two index chunks, the last segment one or two.
struct SegmentPlan {
    std::uint32_t riffs = 0;
    std::vector<std::uint32_t> chunkFrames;
};
// Throws tnException kParseProblem for a file that needs more index chunks
// than a super index holds.
SegmentPlan planSegments(std::uint32_t frames);

// Where the header of the first segment puts each part (positions of chunk
// and list headers) for a software tag of the given length.
struct HeaderLayout {
    std::uint32_t hdrlSize = 0;
    std::uint32_t videoStrlSize = 0;
    std::uint32_t audioStrlSize = 0;  // 0 without audio
    std::uint64_t avih = 0;
    std::uint64_t videoStrl = 0;
    std::uint64_t videoStrf = 0;
    std::uint64_t codecJunk = 0;
    std::uint64_t videoIndex = 0;
    std::uint64_t audioStrl = 0;  // 0 without audio, as the three after it
    std::uint64_t audioStrf = 0;
    std::uint64_t audioIndex = 0;
    std::uint64_t odml = 0;
    std::uint64_t info = 0;
    std::uint64_t alignmentJunk = 0;
    std::uint32_t alignmentJunkSize = 0;
    std::uint64_t movi = 0;
    // The byte after "movi", the base of the first segment's offsets.
    std::uint64_t moviData = 0;
};
HeaderLayout headerLayout(bool withAudio, std::uint32_t tagLength);

// The size of the JUNK chunk at the position that makes the byte after it lie
// on a 16-byte boundary: 1024 - ((position - 8) mod 16).
std::uint32_t alignmentJunkSize(std::uint64_t position);

// The software tag of the INFO list: "Tolvern Transfer Halvex 4.0.0.0" and
// five blanks, without a terminating zero.
inline constexpr std::array<int, 3> kTagVersion{4, 0, 0};
inline constexpr const char* kTagFormat = "Tolvern Transfer Halvex %d.%d.%d.0     ";
inline constexpr std::size_t kTagBufferBytes = 52;
using TagBuffer = std::array<char, kTagBufferBytes>;
std::string softwareTag();

// Formats a tag text into the buffer by printf rules: at most 51 characters
// and a terminating zero. Answers the characters kept.
template <class... Args>
std::size_t formatTag(TagBuffer& buffer, const char* format, const Args&... args) {
    const std::string text = fmt::sprintf(format, args...);
    const std::size_t kept = std::min(text.size(), buffer.size() - 1);
    text.copy(buffer.data(), kept);
    buffer[kept] = '\0';
    return kept;
}

}  // namespace tnAviLayout
