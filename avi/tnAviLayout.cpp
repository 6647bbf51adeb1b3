/*
 * Works out, without touching a file, how a frame count splits into RIFF segments and index chunks
 * and where the header parts of the first segment lie. headerLayout carries one running position
 * through the parts in file order, so a changed size shifts what follows it, and calls
 * alignmentJunkSize to put the movi list on a 16-byte boundary.
 */
#include "tnAviLayout.h"

#include "tnException.h"

namespace tnAviLayout {

SegmentPlan planSegments(std::uint32_t frames) {
    SegmentPlan plan;
    plan.riffs = (frames + kFramesPerSegment - 1) / kFramesPerSegment;
    if (plan.riffs == 0) return plan;
    const std::uint32_t rest = frames % kFramesPerSegment;
    // A remainder of 415 or less gives the last segment one index chunk instead of two: 1000
    // frames make 2 segments with rest 170, so 3 chunks of 415, 415 and 170. A rest of 0 counts
    // the same way, so 830 frames lie in a single chunk.
    const std::uint64_t chunks = 2ull * plan.riffs - (rest <= kFramesPerIndexChunk ? 1 : 0);
    if (chunks > kMaxIndexChunks) {
        TN_THROW(tnException, L"AVI file would need more index chunks than its super index holds", kParseProblem);
    }
    plan.chunkFrames.assign(static_cast<std::size_t>(chunks), kFramesPerIndexChunk);
    plan.chunkFrames.back() = frames - kFramesPerIndexChunk * static_cast<std::uint32_t>(chunks - 1);
    return plan;
}

std::uint32_t alignmentJunkSize(std::uint64_t position) {
    // At position 100 this gives 1012, and the byte after the chunk is 1120, 70 times 16.
    return 1024 - static_cast<std::uint32_t>((position - 8) % 16);
}

HeaderLayout headerLayout(bool withAudio, std::uint32_t tagLength) {
    constexpr std::uint32_t reservedIndex = kChunkHeaderBytes + kSuperIndexBytes;
    constexpr std::uint32_t strh = kChunkHeaderBytes + kStreamHeaderBytes;
    constexpr std::uint32_t odml = kListHeaderBytes + kChunkHeaderBytes + kDmlhBytes;
    HeaderLayout layout;
    layout.videoStrlSize =
        4 + strh + (kChunkHeaderBytes + kBitmapInfoBytes) + (kChunkHeaderBytes + kCodecJunkBytes) + reservedIndex;
    if (withAudio) layout.audioStrlSize = 4 + strh + (kChunkHeaderBytes + kWaveFormatBytes) + reservedIndex;
    layout.avih = 2 * kListHeaderBytes;
    layout.videoStrl = layout.avih + kChunkHeaderBytes + kMainHeaderBytes;
    layout.videoStrf = layout.videoStrl + kListHeaderBytes + strh;
    layout.codecJunk = layout.videoStrf + kChunkHeaderBytes + kBitmapInfoBytes;
    layout.videoIndex = layout.codecJunk + kChunkHeaderBytes + kCodecJunkBytes;
    std::uint64_t at = layout.videoStrl + kChunkHeaderBytes + layout.videoStrlSize;
    if (withAudio) {
        layout.audioStrl = at;
        layout.audioStrf = layout.audioStrl + kListHeaderBytes + strh;
        layout.audioIndex = layout.audioStrf + kChunkHeaderBytes + kWaveFormatBytes;
        at += kChunkHeaderBytes + layout.audioStrlSize;
    }
    layout.odml = at;
    at += odml;
    // The hdrl list starts at 12, behind the RIFF header, and its size leaves out its own code and
    // size field, so 20 comes off the end position.
    layout.hdrlSize = static_cast<std::uint32_t>(at - kListHeaderBytes - kChunkHeaderBytes);
    layout.info = at;
    at += kListHeaderBytes + kChunkHeaderBytes + tagLength + (tagLength & 1);
    layout.alignmentJunk = at;
    layout.alignmentJunkSize = alignmentJunkSize(at);
    layout.movi = at + kChunkHeaderBytes + layout.alignmentJunkSize;
    layout.moviData = layout.movi + kListHeaderBytes;
    return layout;
}

std::string softwareTag() {
    TagBuffer buffer{};
    const std::size_t length = formatTag(buffer, kTagFormat, kTagVersion[0], kTagVersion[1], kTagVersion[2]);
    return std::string(buffer.data(), length);
}

}  // namespace tnAviLayout
