// Writing an OpenDML file front to back: the headers with fixed reservations
// for the super indexes, the frames in RIFF segments of two standard index
// chunks, then the sizes, indexes and counts patched in place.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnAvi.h"
#include "tnAviLayout.h"
#include "tnAviWriteState.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSamplingHelper.h"
#include "tnWriteComposition.h"

using namespace tnAviLayout;

namespace {

constexpr std::uint32_t kFFV1BufferSize = 166947;
constexpr std::uint32_t kFFV1FrameSize = 0x200000;
constexpr std::uint32_t kFFV1SizeImage = 6220800;
constexpr std::uint32_t kFFV1BitmapSize = kBitmapInfoBytes + 201;
constexpr std::uint32_t kSampleRate = 48000;
// Room a segment keeps for its closing indexes beside the bytes of a frame.
constexpr std::uint64_t kIndexBytesPerFrame = 2 * (kStandardIndexEntryBytes + 16);
constexpr std::uint64_t kIndexHeadroom = 4096;

// Little-endian fields and chunk codes, laid out in memory before they are
// written.
class AviBytes {
public:
    AviBytes& u8(std::uint32_t v) {
        m_bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    AviBytes& u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
    AviBytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    AviBytes& u64(std::uint64_t v) {
        return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
    }
    // The top byte goes first, unlike in u32: the code 0x41424344 is written as 41 42 43 44, where
    // u32 would give 44 43 42 41.
    AviBytes& code(std::uint32_t c) { return u8(c >> 24).u8(c >> 16).u8(c >> 8).u8(c); }
    AviBytes& chunk(std::uint32_t c, std::uint32_t size) { return code(c).u32(size); }
    AviBytes& list(std::uint32_t kind, std::uint32_t size, std::uint32_t type) {
        return code(kind).u32(size).code(type);
    }
    AviBytes& zeros(std::size_t count) {
        m_bytes.insert(m_bytes.end(), count, 0);
        return *this;
    }
    AviBytes& text(const std::string& t) {
        m_bytes.insert(m_bytes.end(), t.begin(), t.end());
        return *this;
    }
    std::size_t size() const { return m_bytes.size(); }
    const std::uint8_t* data() const { return m_bytes.data(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

const std::array<std::uint8_t, 1024>& aviZeroBuffer() {
    static const std::array<std::uint8_t, 1024> zeros{};
    return zeros;
}

// Two different answers stand for no code. An unknown family gives kNoVideoCode, which
// aviVideoFormat turns into an error, while uncompressed video of another depth, or of none given,
// gives 0 and goes on to be sized as uncompressed.
std::uint32_t aviVideoCode(const tnVS& sampling) {
    using namespace tnAttributeKeys;
    if (sampling.isEqual(kFamily, L"dv")) return fourCC("dvsd");
    if (sampling.isEqual(kFamily, L"mpeg2")) return fourCC("mmes");
    if (sampling.isEqual(kFamily, L"ffmpeg")) return fourCC("FFV1");
    if (sampling.isEqual(kFamily, L"uncompressed")) {
        const std::int32_t depth = sampling.getInt(kBitDepth, 0);
        if (depth == 10) return fourCC("v210");
        if (depth == 8) return fourCC("YUY2");
        return 0;
    }
    return kNoVideoCode;
}

}  // namespace

// A null sampling gives a default format. A frame size that cannot be worked out comes back as the
// exception's code in result, not as an exception.
AviVideoFormat aviVideoFormat(const tnVS* sampling, EFrameRate rate, std::uint32_t compositionFrameSize) {
    using namespace tnAttributeKeys;
    AviVideoFormat format;
    if (!sampling) return format;
    format.code = aviVideoCode(*sampling);
    if (format.code == kNoVideoCode) {
        format.result = TN_E_VIDEO_TYPE_UNSUPPORTED;
        format.code = 0;
        return format;
    }
    try {
        if (format.code == fourCC("dvsd")) {
            format.frameSize = compositionFrameSize;
        } else if (format.code == fourCC("mmes")) {
            format.frameSize = tnVideoSamplingHelper::imxFrameBytes(rate, sampling->getInt(kBitRate, 0));
        } else if (format.code == fourCC("FFV1")) {
            format.frameSize = kFFV1FrameSize;
        } else {
            format.frameSize = tnVideoSamplingHelper::yuvFrameBytes(*sampling);
        }
    } catch (const tnException& e) {
        format.result = e.code();
        return format;
    }
    const std::int32_t height = sampling->getInt(kStoredHeight, sampling->getInt(kDisplayHeight, 0));
    const std::int32_t width = sampling->getInt(kStoredWidth, sampling->getInt(kDisplayWidth, 0));
    format.height = static_cast<std::uint32_t>(std::max(height, 0));
    // Below 720 lines the width is 720 whatever the sampling says: 576 lines stored 704 wide are
    // declared as 720 by 576. The limit at 0 keeps a negative width from becoming a huge unsigned
    // one.
    format.width = height < 720 ? 720 : static_cast<std::uint32_t>(std::max(width, 0));
    if (format.frameSize != compositionFrameSize) {
        TL_WriteLog(4, tnLogModule().c_str(), L"changing frameSize %d -> %d", compositionFrameSize, format.frameSize);
    }
    return format;
}

// ---------------------------------------------------------------- primitives

bool tnAvi::writeBytes(const void* data, std::size_t length) {
    // A failure is sticky: after one error each later write returns false without touching the
    // file, so callers can chain writes and test once.
    if (m_write->failed) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        const auto part = static_cast<std::uint32_t>(std::min<std::size_t>(length, 0x40000000));
        if (write(bytes, part) != TN_S_OK) {
            TL_WriteLog(2, tnLogModule().c_str(), L"Failed to write %u bytes of \"%s\"", part, getPath().get());
            m_write->failed = true;
            return false;
        }
        bytes += part;
        length -= part;
    }
    return true;
}

bool tnAvi::writeZeros(std::uint64_t length) {
    const auto& zeros = aviZeroBuffer();
    while (length > 0) {
        const std::uint64_t part = std::min<std::uint64_t>(length, zeros.size());
        if (!writeBytes(zeros.data(), static_cast<std::size_t>(part))) return false;
        length -= part;
    }
    return true;
}

// Overwrites one 32-bit field and returns to where the file stood, so it can be called between
// appends. If a step fails the position is uncertain and the next append could land inside the
// headers, so the whole write is marked as failed.
bool tnAvi::patch32(std::uint64_t position, std::uint32_t value) {
    if (m_write->failed) return false;
    const std::uint64_t end = getPosition();
    AviBytes field;
    field.u32(value);
    if (seek(position) != TN_S_OK || !writeBytes(field.data(), field.size()) || seek(end) != TN_S_OK) {
        TL_WriteLog(2, tnLogModule().c_str(), L"Failed to patch \"%s\" at %llu", getPath().get(), position);
        m_write->failed = true;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- headers

tnResult tnAvi::createOpenDML(std::shared_ptr<tnWriteComposition> composition, bool hasAudio) {
    if (!m_essence || !composition || tnFailed(m_essence->create())) return TN_E_FILE_CREATE;
    m_write = std::make_unique<WriteState>();
    WriteState& w = *m_write;
    w.composition = composition;
    w.hasAudio = hasAudio;
    const compositionInfo& info = composition->info();
    const tnVS* sampling = info.videoSamplings.empty() ? nullptr : &info.videoSamplings.front();
    const EFrameRate rate = composition->videoFrameRate();
    std::uint32_t compositionFrameSize = 0;
    try {
        compositionFrameSize = composition->maxVideoFrameBytes();
    } catch (const tnException&) {
        // A sampling that cannot be sized gives the headers the format's own size.
    }
    const AviVideoFormat format = aviVideoFormat(sampling, rate, compositionFrameSize);
    if (tnFailed(format.result)) {
        m_write.reset();
        return format.result;
    }
    tnFrameRateHelper::toRational(rate, w.numerator, w.denominator);
    if (w.numerator == 0 || w.denominator == 0) {
        TL_WriteLog(2, tnLogModule().c_str(), L"AVI file \"%s\" needs a known frame rate", getPath().get());
        m_write.reset();
        return kBadFrameRate;
    }
    w.ffv1 = format.code == fourCC("FFV1");
    w.frameSize = format.frameSize;
    w.plannedFrames = composition->frameCount();
    try {
        w.plan = planSegments(w.plannedFrames);
    } catch (const tnException& e) {
        TL_WriteLog(2, tnLogModule().c_str(), L"%s", e.message());
        m_write.reset();
        return TN_E_WRITE;
    }
    TL_WriteLog(6, tnLogModule().c_str(), L"AVI file will have %d RIFFs, %d chunks", w.plan.riffs,
                static_cast<std::uint32_t>(w.plan.chunkFrames.size()));

    const std::string tag = softwareTag();
    w.layout = headerLayout(hasAudio, static_cast<std::uint32_t>(tag.size()));
    const HeaderLayout& at = w.layout;
    const std::uint32_t frames = w.plannedFrames;
    // The nominal whole rate for the byte rate field: 30000/1001 gives 30000 / 1000 = 30, and 25/1
    // stays 25.
    const std::uint32_t wholeRate = w.numerator <= 1000 ? w.numerator : w.numerator / 1000;
    const std::uint32_t channels = hasAudio ? composition->channelCount() : 0;
    w.blockAlign = channels * (composition->bitsPerSample() / 8);
    const std::uint32_t cadenceSamples = composition->samplesUpTo(std::max(composition->cadenceLength(), 1u));

    AviBytes h;
    h.list(kRiff, kSizePlaceholder, kAviForm).list(kList, at.hdrlSize, kHdrl);
    // The first field is the frame period in microseconds, cut to a whole number: 1000000 * 1001 /
    // 30000 = 33366.
    h.chunk(kAvih, kMainHeaderBytes)
        .u32(static_cast<std::uint32_t>(1000000ull * w.denominator / w.numerator))
        .u32(wholeRate * w.frameSize)
        .u32(kPaddingGranularity)
        .u32(hasAudio ? kInterleavedHeaderFlags : kHeaderFlags)
        .u32(frames)
        .u32(0)
        .u32(hasAudio ? 2 : 1)
        .u32(0)
        .u32(format.width)
        .u32(format.height)
        .zeros(16);
    h.list(kList, at.videoStrlSize, kStrl);
    // Scale and rate hold the frame rate as a fraction, so 30000/1001 stays exact. FFV1 frames
    // vary in length, hence a sample size of 0 where the other formats give their frame size.
    h.chunk(kStrh, kStreamHeaderBytes)
        .code(kVids)
        .code(format.code)
        .u32(0)
        .u16(0)
        .u16(0)
        .u32(0)
        .u32(w.denominator)
        .u32(w.numerator)
        .u32(0)
        .u32(frames)
        .u32(w.ffv1 ? kFFV1BufferSize : w.frameSize)
        .u32(0xFFFFFFFF)
        .u32(w.ffv1 ? 0 : w.frameSize)
        .u16(0)
        .u16(0)
        .u16(format.width)
        .u16(format.height);
    h.chunk(kStrf, kBitmapInfoBytes)
        .u32(w.ffv1 ? kFFV1BitmapSize : kBitmapInfoBytes)
        .u32(format.width)
        .u32(format.height)
        .u16(1)
        .u16(w.ffv1 ? 24 : 16)
        .code(format.code)
        .u32(w.ffv1 ? kFFV1SizeImage : w.frameSize)
        .zeros(16);
    // Room for the FFV1 private data: _patchFFV1Header writes it over this chunk and puts a
    // shorter JUNK chunk behind it.
    h.chunk(kJunk, kCodecJunkBytes).zeros(kCodecJunkBytes);
    // As large as the super index, so _patchSuperIndex can write an indx chunk over it without
    // moving anything.
    h.chunk(kJunk, kSuperIndexBytes).zeros(kSuperIndexBytes);
    if (hasAudio) {
        h.list(kList, at.audioStrlSize, kStrl);
        // With a scale of 1 and a rate of 48000 the length counts samples: 250 frames at 25/1 give
        // 250 * 48000 * 1 / 25 = 480000. In 32 bits the product would already overflow at 89479
        // frames.
        h.chunk(kStrh, kStreamHeaderBytes)
            .code(kAuds)
            .u32(0)
            .u32(0)
            .u16(0)
            .u16(0)
            .u32(1)
            .u32(1)
            .u32(kSampleRate)
            .u32(0)
            .u32(static_cast<std::uint32_t>(std::uint64_t{frames} * kSampleRate * w.denominator / w.numerator))
            .u32(cadenceSamples * w.blockAlign)
            .u32(10000)
            .u32(w.blockAlign)
            .zeros(8);
        h.chunk(kStrf, kWaveFormatBytes)
            .u16(1)
            .u16(channels)
            .u32(kSampleRate)
            .u32(w.blockAlign * kSampleRate)
            .u16(w.blockAlign)
            .u16(composition->bitsPerSample())
            .u16(0);
        h.chunk(kJunk, kSuperIndexBytes).zeros(kSuperIndexBytes);
    }
    h.list(kList, kListHeaderBytes - 8 + kChunkHeaderBytes + kDmlhBytes, kOdml)
        .chunk(kDmlh, kDmlhBytes)
        .u32(frames)
        .zeros(kDmlhBytes - 4);
    const auto tagLength = static_cast<std::uint32_t>(tag.size());
    // The 12 bytes are the INFO code and the ISFT chunk header. The pad byte is in neither size: a
    // tag of 7 bytes gives a chunk size of 7, a list size of 19 and one zero after them.
    h.list(kList, tagLength + 12, kInfo).chunk(kIsft, tagLength).text(tag).zeros(tagLength & 1);
    h.chunk(kJunk, at.alignmentJunkSize).zeros(at.alignmentJunkSize);
    // Later patches seek to positions taken from w.layout, so the bytes built here must match that
    // layout exactly.
    assert(h.size() == at.movi);
    if (!writeBytes(h.data(), h.size())) return TN_E_WRITE;
    w.chunkNumber = 0;
    w.framesInChunk = 0;
    return startChunk() ? TN_S_OK : TN_E_WRITE;
}

// ---------------------------------------------------------------- chunks

bool tnAvi::startChunk() {
    WriteState& w = *m_write;
    AviBytes h;
    // Two index chunks share a segment. Chunk 0 opens only a movi list, as the header block
    // already holds the first RIFF; chunk 1 goes on in that list after an alignment JUNK; chunk 2
    // opens a RIFF AVIX with a movi list of its own.
    if (w.chunkNumber % 2 == 1) {
        const std::uint32_t junk = alignmentJunkSize(getPosition());
        h.chunk(kJunk, junk).zeros(junk);
    } else {
        if (w.chunkNumber != 0) {
            w.segmentStart = getPosition();
            h.list(kRiff, kSizePlaceholder, kAvixForm);
            ++w.avixCount;
        }
        h.list(kList, kSizePlaceholder, kMovi);
        // The position just after the movi code, 12 bytes ahead in the first segment and 24 in
        // later ones. Index offsets count from here, and the size field of the list lies 8 bytes
        // before it.
        w.moviDataStart = getPosition() + h.size();
    }
    return writeBytes(h.data(), h.size());
}

// Writes the standard indexes and the movi size, and at the end of a segment the idx1 and the RIFF
// size too. Unless the file ends here, startChunk must follow before the next frame.
bool tnAvi::endChunk(bool lastOfFile) {
    WriteState& w = *m_write;
    struct Stream {
        std::vector<WriteState::Entry>& index;
        std::size_t& written;
        std::vector<WriteState::SuperEntry>& super;
        std::uint32_t indexCode;
        std::uint32_t chunkCode;
        std::uint32_t unit;  // what a duration counts: frames, or bytes per sample
    };
    std::vector<Stream> streams{{w.videoIndex, w.videoIndexWritten, w.videoSuperIndex, kVideoIndex, kVideoChunk, 0}};
    if (w.hasAudio) {
        streams.push_back(
            {w.audioIndex, w.audioIndexWritten, w.audioSuperIndex, kAudioIndex, kAudioChunk, w.blockAlign});
    }
    for (Stream& s : streams) {
        // The vectors keep the whole segment for the idx1, so the entries new to this index begin
        // at written.
        const std::size_t n = s.index.size() - s.written;
        // An index chunk without entries (a file of no frames) is left out.
        if (n == 0) continue;
        // Video lasts one unit per chunk. Audio lasts its bytes over the block size: 25 entries of
        // 7680 bytes at 4 bytes a sample give 192000 / 4 = 48000.
        std::uint64_t duration = n;
        if (s.unit != 0) {
            duration = 0;
            for (std::size_t i = s.written; i < s.index.size(); ++i) duration += s.index[i].size;
            duration /= s.unit;
        }
        const auto entries = static_cast<std::uint32_t>(n);
        // The position is read before the index is written, so it is where the chunk starts. The
        // size includes the 8-byte chunk header: 250 entries give 32 + 8 * 250 = 2032.
        s.super.push_back(
            {getPosition(), 32 + kStandardIndexEntryBytes * entries, static_cast<std::uint32_t>(duration)});
        AviBytes ix;
        ix.chunk(s.indexCode, kStandardIndexHeaderBytes + kStandardIndexEntryBytes * entries)
            .u16(2)
            .u8(0)
            .u8(1)
            .u32(entries)
            .code(s.chunkCode)
            .u64(w.moviDataStart)
            .u32(0);
        for (std::size_t i = s.written; i < s.index.size(); ++i) ix.u32(s.index[i].offset).u32(s.index[i].size);
        if (!writeBytes(ix.data(), ix.size())) return false;
        s.written = s.index.size();
    }
    const std::uint64_t end = getPosition();
    // The size counts the movi code, hence the 4: 1000 bytes of data give 1004. The first chunk of
    // a segment leaves an interim size, which the second replaces with the larger one.
    if (!patch32(w.moviDataStart - 8, static_cast<std::uint32_t>(end - w.moviDataStart + 4))) return false;
    if (w.chunkNumber % 2 == 1 || lastOfFile) {
        const std::size_t count = std::max(w.videoIndex.size(), w.audioIndex.size());
        AviBytes idx1;
        idx1.chunk(kIdx1, static_cast<std::uint32_t>(16 * (w.videoIndex.size() + w.audioIndex.size())));
        for (std::size_t i = 0; i < count; ++i) {
            if (i < w.videoIndex.size()) {
                // An idx1 offset runs from the movi code to the chunk's header, while the entry
                // runs from behind that code to the data: 4 more and 8 less. The first frame, at
                // offset 8, is listed at 4.
                idx1.code(kVideoChunk).u32(kKeyFrameFlag).u32(w.videoIndex[i].offset - 4).u32(w.videoIndex[i].size);
            }
            if (i < w.audioIndex.size()) {
                idx1.code(kAudioChunk).u32(kKeyFrameFlag).u32(w.audioIndex[i].offset - 4).u32(w.audioIndex[i].size);
            }
        }
        if (!writeBytes(idx1.data(), idx1.size())) return false;
        w.videoIndex.clear();
        w.audioIndex.clear();
        w.videoIndexWritten = 0;
        w.audioIndexWritten = 0;
        const std::uint64_t segmentEnd = getPosition();
        if (!patch32(w.segmentStart + 4, static_cast<std::uint32_t>(segmentEnd - w.segmentStart - 8))) return false;
    }
    ++w.chunkNumber;
    return true;
}

// ---------------------------------------------------------------- frames

tnResult tnAvi::_patchFFV1Header(const std::uint8_t*& data, std::uint32_t& length) {
    WriteState& w = *m_write;
    // The first frame is taken to open with a little-endian length n and n bytes of private data.
    // Fewer than 4 bytes cannot hold the length and pass through unchanged.
    if (length < 4) return TN_S_OK;
    const std::uint32_t n = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
                            std::uint32_t{data[3]} << 24;
    // After the test above, length - 4 cannot wrap. An n of 0xFFFFFFFF wraps the first sum to 0,
    // but the second comparison still refuses it. Nothing has been written yet, so this refusal
    // does not mark the file as failed.
    if (n + (n & 1) > kMaxCodecPrivateBytes || n > length - 4) {
        TL_WriteLog(2, tnLogModule().c_str(), L"FFV1 private data of %u bytes cannot be put in \"%s\"", n,
                    getPath().get());
        return TN_E_VIDEO_TYPE_UNSUPPORTED;
    }
    const std::uint64_t end = getPosition();
    AviBytes strf;
    strf.u32(kBitmapInfoBytes + n).u32(kBitmapInfoBytes + n);
    // An odd private part keeps the pad byte every RIFF reader skips after an
    // odd chunk; the JUNK after it shrinks by one so the stream list keeps its
    // size.
    const std::uint32_t pad = n & 1;
    AviBytes junk;
    // The space taken stays the same, as n + pad + 8 + (kCodecJunkBytes - n - pad) is the reserved
    // chunk with its header. For n = 45 the pad is 1 and the JUNK data shrinks by 46.
    junk.zeros(pad).chunk(kJunk, kCodecJunkBytes - n - pad);
    const std::uint64_t strfPos = w.layout.videoStrf;
    const bool ok = seek(strfPos + 4) == TN_S_OK && writeBytes(strf.data(), 4) && seek(strfPos + 8) == TN_S_OK &&
                    writeBytes(strf.data() + 4, 4) && seek(strfPos + 8 + kBitmapInfoBytes) == TN_S_OK &&
                    writeBytes(data + 4, n) && writeBytes(junk.data(), junk.size()) && seek(end) == TN_S_OK;
    if (!ok) {
        m_write->failed = true;
        return TN_E_WRITE;
    }
    data += n + 4;
    length -= n + 4;
    return TN_S_OK;
}

// Appends one frame, with its audio when the file has any, and enters both in the indexes. A video
// length of 0 still writes an empty chunk and counts as a frame.
tnResult tnAvi::writeFrame(const void* video, std::uint32_t videoLength, const void* audio, std::uint32_t audioLength) {
    if (!m_write || m_write->finished) return TN_E_WRITE;
    WriteState& w = *m_write;
    if (w.failed) return TN_E_WRITE;
    const auto* frame = static_cast<const std::uint8_t*>(video);
    if (w.ffv1 && w.firstWrite && frame) {
        // A refusal leaves firstWrite set, so the next call looks for the private data again.
        if (const tnResult r = _patchFFV1Header(frame, videoLength); tnFailed(r)) return r;
    }
    w.firstWrite = false;
    // A full chunk is closed when the next frame arrives, not at once, so the last one is left to
    // finishWriting. Frames beyond the plan stay in the last planned chunk.
    if (!w.lastChunk() && w.framesInChunk == kFramesPerIndexChunk) {
        if (!endChunk(false) || !startChunk()) return TN_E_WRITE;
        w.framesInChunk = 0;
    }
    const bool withAudio = w.hasAudio && audio;
    const std::uint32_t pad = videoLength & 1;
    const std::uint64_t position = getPosition();
    const std::uint64_t entries = w.videoIndex.size() + 1;
    const std::uint64_t after = position + 8 + videoLength + pad + (withAudio ? 8 + audioLength : 0);
    // Offsets and sizes within a segment are 32-bit fields. The test runs before the indexes or
    // the file change, and it counts the closing indexes, which must fit as well.
    if (after + entries * kIndexBytesPerFrame + kIndexHeadroom - w.segmentStart > kMaxSegmentBytes) {
        TL_WriteLog(2, tnLogModule().c_str(), L"AVI segment of \"%s\" would reach 4 GiB", getPath().get());
        w.failed = true;
        return TN_E_WRITE;
    }
    ++w.framesInChunk;
    // The offset points at the data, behind the 8-byte chunk header. The first frame of a segment
    // gets 8; if it has 1001 bytes and a pad byte, the audio after it gets 8 + 1001 + 1 + 8 =
    // 1018.
    w.videoIndex.push_back({static_cast<std::uint32_t>(position + 8 - w.moviDataStart), videoLength});
    if (withAudio) {
        w.audioIndex.push_back(
            {static_cast<std::uint32_t>(position + 8 + videoLength + pad + 8 - w.moviDataStart), audioLength});
    }
    AviBytes header;
    header.chunk(kVideoChunk, videoLength);
    if (!writeBytes(header.data(), header.size())) return TN_E_WRITE;
    if (videoLength != 0 && (!writeBytes(frame, videoLength) || (pad && !writeZeros(1)))) return TN_E_WRITE;
    if (withAudio && audioLength != 0) {
        AviBytes audioHeader;
        audioHeader.chunk(kAudioChunk, audioLength);
        if (!writeBytes(audioHeader.data(), audioHeader.size()) || !writeBytes(audio, audioLength)) return TN_E_WRITE;
    }
    ++w.framesWritten;
    return TN_S_OK;
}

// ---------------------------------------------------------------- close

bool tnAvi::_patchSuperIndex() {
    WriteState& w = *m_write;
    const std::uint64_t end = getPosition();
    const std::pair<const std::vector<WriteState::SuperEntry>*, std::pair<std::uint64_t, std::uint32_t>> supers[] = {
        {&w.videoSuperIndex, {w.layout.videoIndex, kVideoChunk}},
        {&w.audioSuperIndex, {w.layout.audioIndex, kAudioChunk}}};
    for (const auto& [entries, where] : supers) {
        if (entries->empty()) continue;
        AviBytes indx;
        // The chunk claims the full reservation, and what the entries do not fill stays zero from
        // the header. writeFrame opens no chunk beyond the plan, which bounds the number of
        // entries.
        indx.chunk(kIndx, kSuperIndexBytes)
            .u16(4)
            .u8(0)
            .u8(0)
            .u32(static_cast<std::uint32_t>(entries->size()))
            .code(where.second)
            .zeros(12);
        for (const auto& e : *entries) indx.u64(e.offset).u32(e.size).u32(e.duration);
        if (seek(where.first) != TN_S_OK || !writeBytes(indx.data(), indx.size())) {
            w.failed = true;
            return false;
        }
    }
    if (seek(end) != TN_S_OK) w.failed = true;
    return !w.failed;
}

// A file that ends before (or after) the frames its headers were made for
// says how many it holds.
bool tnAvi::_patchFrameCounts() {
    WriteState& w = *m_write;
    if (w.framesWritten == w.plannedFrames) return true;
    const std::uint32_t frames = w.framesWritten;
    const HeaderLayout& at = w.layout;
    // Both are offsets into the chunk's data and follow from the fields createOpenDML writes: four
    // 32-bit values come before the count in avih, and 32 bytes before the length in strh, for
    // video and audio alike.
    constexpr std::uint64_t totalFrames = 16;  // in avih
    constexpr std::uint64_t length = 32;       // in strh
    bool ok = patch32(at.avih + kChunkHeaderBytes + totalFrames, frames) &&
              patch32(at.videoStrl + kListHeaderBytes + kChunkHeaderBytes + length, frames) &&
              patch32(at.odml + kListHeaderBytes + kChunkHeaderBytes, frames);
    if (ok && w.hasAudio) {
        const auto samples =
            static_cast<std::uint32_t>(std::uint64_t{frames} * kSampleRate * w.denominator / w.numerator);
        ok = patch32(at.audioStrl + kListHeaderBytes + kChunkHeaderBytes + length, samples);
    }
    return ok;
}

// Marks the file finished even when a step fails, so close() does not try again and writeFrame
// takes no more frames. endChunk must come first, since it adds the last super index entries.
tnResult tnAvi::finishWriting() {
    WriteState& w = *m_write;
    w.finished = true;
    if (w.failed) return TN_E_WRITE;
    const bool ok = endChunk(true) && _patchSuperIndex() && _patchFrameCounts();
    return ok ? TN_S_OK : TN_E_WRITE;
}

// Finishing comes before the wrapper closes the file, as the patches need it open. A write error
// wins over the result of closing.
tnResult tnAvi::close() {
    tnResult written = TN_S_OK;
    if (m_write && !m_write->finished) written = finishWriting();
    const tnResult closed = tnWrapper::close();
    if (m_write) {
        if (m_write->failed) written = TN_E_WRITE;
        m_write.reset();
    }
    return tnFailed(written) ? written : closed;
}

// close() drops the state, so the count has to be read before it; afterwards the answer is 0.
std::uint32_t tnAvi::framesWritten() const { return m_write ? m_write->framesWritten : 0; }
