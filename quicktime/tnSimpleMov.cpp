/*
 * Writes a QuickTime or MP4 movie: the file type and an empty media data header, then the media,
 * then the movie header behind it. The calls run setPath, beginWrite, writeFrames and
 * writeMovieHeader, as each uses what the one before left. While frames are written, the position
 * and size of the samples, audio chunks and AAC packets are recorded; the free functions at the
 * top later turn these records into the header's tables when staticFunction hands them out. The
 * methods that count table entries have to agree with the functions that write them.
 */
#include "tnSimpleMov.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "IReaderClip.h"
#include "MP4Descriptor.h"
#include "SPS_PPS_set.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnAttributeKeys.h"
#include "tnEngineCacheDepth.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameStatusInterpreter.h"
#include "tnH264Attr.h"
#include "tnLogModule.h"
#include "tnMovAttr.h"
#include "tnMpegStream.h"
#include "tnVideoSamplingHelper.h"
#include "tnWriteComposition.h"

using tnQtBytes::put16;
using tnQtBytes::put32;
using tnQtBytes::writeBE32;
using tnQtBytes::writeBE64;

namespace {

namespace keys = tnAttributeKeys;
constexpr auto fcc = tnQtAtom::fourCC;

// The key in front of each IMX frame.
constexpr std::uint8_t kImxKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                      0x0D, 0x01, 0x03, 0x01, 0x05, 0x01, 0x01, 0x00};
// The audio buffer's starting capacity, 256 KiB; it is no limit, as the vector can grow past it.
constexpr std::uint32_t kAudioBufferStart = 0x40000;
constexpr std::uint32_t kAacSamplesPerPacket = 1024;
// The engine's AAC encoder opens every stream with one unit of priming: the
// audio's edit list starts after it, as ffmpeg's own files say, so players
// put the first sample at the movie's start.
constexpr std::uint32_t kAacPrimingSamples = 1024;

// The temporal reference of an MPEG-2 frame. tnMpegStream's search starts
// past the frame's first start code, which misses the picture header of a P
// or B frame that begins with it: that frame's own header is read first.
std::uint32_t mpegTemporalReference(std::span<const std::uint8_t> frame) {
    // Start code 00 00 01 followed by 00 is a picture header. Its next 10 bits are the temporal
    // reference, eight in byte 4 and two at the top of byte 5: 0x01 and 0x40 give 4 + 1 = 5.
    if (frame.size() >= 6 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1 && frame[3] == 0) {
        return static_cast<std::uint32_t>(frame[4]) << 2 | frame[5] >> 6;
    }
    return tnMpegStream::temporalReference(frame);
}

// The cast is unchecked. It holds because the functions using it are reached through tnSimpleMov's
// own methods.
tnSimpleMov& simple(tnMov& movie) { return static_cast<tnSimpleMov&>(movie); }

std::uint32_t clipFrames(tnMov& movie, const tnWriteComposition& c) {
    // Post-charge frames are in the file and in the composition's count but not in the clip: 100
    // frames with 2 of them give 98. The cap keeps the subtraction from wrapping.
    return c.frameCount() - std::min(movie.postChargeCount(), c.frameCount());
}

std::uint32_t units(const tnWriteComposition& c, std::int64_t frames) {
    // Callers must pass a count of zero or more, because the cast would turn a negative one into a
    // huge duration.
    return static_cast<std::uint32_t>(tnMovRate(c.videoFrameRate()).toUnits(static_cast<std::uint64_t>(frames)));
}

std::uint32_t channelsPerTrack(tnMov& movie, const tnWriteComposition& c) {
    // An explicit setting wins; otherwise the channels are shared out evenly, 8 channels in 4
    // tracks making 2 each. Raising the track count to 1 avoids a division by zero.
    if (movie.channelsPerTrack() != 0) return movie.channelsPerTrack();
    const std::uint32_t tracks = std::max<std::uint32_t>(movie.audioTrackCount(), 1);
    return c.channelCount() / tracks;
}

// ---- replaced static functions ----

void videoEdit(tnQtAtom&, tnEssence& out, tnMov& movie, tnWriteComposition& c, std::int32_t) {
    // Stays 0 unless a sample of an MP4 movie has a negative composition offset, so subtracting it
    // below can only move the start later. Two pre-charge frames and a smallest offset of -1 start
    // the edit at frame 3.
    std::int32_t smallest = 0;
    if (movie.mp4()) {
        const auto& samples = movie.samples();
        const std::size_t count = std::min<std::size_t>(samples.size(), c.frameCount());
        for (std::size_t i = 0; i < count; ++i) smallest = std::min(smallest, samples[i].compositionOffset);
    }
    writeBE32(out, units(c, clipFrames(movie, c)));
    writeBE32(out, units(c, static_cast<std::int64_t>(movie.preChargeCount()) - smallest));
    // The playback rate of the edit, 1.0 in 16.16 fixed point.
    writeBE32(out, 0x00010000);
}

void audioEdit(tnQtAtom& atom, tnEssence& out, tnMov& movie, tnWriteComposition& c, std::int32_t tag) {
    if (atom.trackKind() != tnQtAtom::kAudioTrack) {
        // Tracks other than audio keep the base class's edit. The qualified call matters: the
        // override would return this same function for id 5 and recurse without end.
        movie.tnMov::staticFunction(5).table(atom, out, movie, c, tag);
        return;
    }
    writeBE32(out, units(c, clipFrames(movie, c)));
    writeBE32(out, kAacPrimingSamples);
    writeBE32(out, 0x00010000);
}

// One entry stands for a run of chunks with equal sample counts, and chunk numbers start at 1.
// Chunks of 8, 8 and 5 samples give the entries (1, 8, 1) and (3, 5, 1). videoStscEntryCount has
// to count by the same rule.
void videoChunkTable(tnQtAtom&, tnEssence& out, tnMov& movie, tnWriteComposition&, std::int32_t) {
    const auto chunks = simple(movie).videoChunks();
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i != 0 && chunks[i].samples == previous) continue;
        writeBE32(out, static_cast<std::uint32_t>(i + 1));
        writeBE32(out, chunks[i].samples);
        writeBE32(out, 1);
        previous = chunks[i].samples;
    }
}

void videoChunkOffsets(tnQtAtom&, tnEssence& out, tnMov& movie, tnWriteComposition&, std::int32_t) {
    for (const auto& chunk : simple(movie).videoChunks()) {
        if (movie.use64BitOffsets()) {
            writeBE64(out, chunk.offset);
        } else {
            // Narrowing loses nothing once writeMovieHeader has run: it picks the 64-bit form
            // whenever the media ends past what 32 bits can hold.
            writeBE32(out, static_cast<std::uint32_t>(chunk.offset));
        }
    }
}

// Sample frames that one track has in a PCM chunk. A chunk of 48048 bytes shared by 2 mono tracks
// of 16-bit sound gives 48048 / 2 / 2 = 12012.
std::uint32_t pcmSamples(tnSimpleMov& movie, const tnSimpleMov::AudioChunk& chunk, const tnWriteComposition& c) {
    const std::uint32_t frameBytes = c.bytesPerSample() * channelsPerTrack(movie, c);
    const std::uint32_t divisor = std::max<std::uint32_t>(movie.chunkTrackDivisor(), 1);
    return frameBytes == 0 ? 0 : chunk.bytes / divisor / frameBytes;
}

void audioChunkTable(tnQtAtom& atom, tnEssence& out, tnMov& movie, tnWriteComposition& c, std::int32_t) {
    tnSimpleMov& writer = simple(movie);
    const auto& chunks = writer.audioChunks();
    if (writer.aac()) {
        const std::uint32_t tracks = std::max<std::uint32_t>(writer.audioTrackCount(), 1);
        // AAC records alternate between the tracks, so with two tracks the second one reads
        // records 1, 3 and 5 as its chunks 1, 2 and 3. Equal neighbours are not folded here, which
        // is why audioStscEntryCount answers the plain chunk count for AAC.
        for (std::size_t i = static_cast<std::size_t>(writer.audioTrackOf(atom)); i < chunks.size(); i += tracks) {
            writeBE32(out, static_cast<std::uint32_t>(i / tracks + 1));
            writeBE32(out, chunks[i].packets);
            writeBE32(out, 1);
        }
        return;
    }
    // PCM records cover the tracks together, and equal neighbours fold into one entry as they do
    // for video.
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::uint32_t samples = pcmSamples(writer, chunks[i], c);
        if (i != 0 && samples == previous) continue;
        writeBE32(out, static_cast<std::uint32_t>(i + 1));
        writeBE32(out, samples);
        writeBE32(out, 1);
        previous = samples;
    }
}

void audioChunkOffsets(tnQtAtom& atom, tnEssence& out, tnMov& movie, tnWriteComposition&, std::int32_t) {
    tnSimpleMov& writer = simple(movie);
    const auto& chunks = writer.audioChunks();
    const std::int32_t track = writer.audioTrackOf(atom);
    auto put = [&](std::uint64_t offset) {
        if (movie.use64BitOffsets()) {
            writeBE64(out, offset);
        } else {
            writeBE32(out, static_cast<std::uint32_t>(offset));
        }
    };
    if (writer.aac()) {
        const std::uint32_t tracks = std::max<std::uint32_t>(writer.audioTrackCount(), 1);
        for (std::size_t i = static_cast<std::size_t>(track); i < chunks.size(); i += tracks) put(chunks[i].offset);
        return;
    }
    const std::uint32_t divisor = std::max<std::uint32_t>(writer.chunkTrackDivisor(), 1);
    // Within a PCM record the tracks' shares lie one after another. For a record at 1000 with
    // 48048 bytes and a divisor of 2, the second track starts at 1000 + 24024 = 25024.
    for (const auto& chunk : chunks) put(chunk.offset + static_cast<std::uint64_t>(track) * (chunk.bytes / divisor));
}

std::uint32_t aacPacketCount(tnSimpleMov& writer, std::int32_t track) {
    // A track index out of range, negative ones included, counts as having no packets.
    const auto& lists = writer.aacPackets();
    return track >= 0 && static_cast<std::size_t>(track) < lists.size()
               ? static_cast<std::uint32_t>(lists[static_cast<std::size_t>(track)].size())
               : 0;
}

void audioTimes(tnQtAtom& atom, tnEssence& out, tnMov& movie, tnWriteComposition& c, std::int32_t) {
    tnSimpleMov& writer = simple(movie);
    if (writer.aac()) {
        // For AAC the table's sample is a whole packet lasting 1024 units; for PCM it is one
        // sample lasting 1 unit, counted without the post-charge frames.
        writeBE32(out, aacPacketCount(writer, writer.audioTrackOf(atom)));
        writeBE32(out, kAacSamplesPerPacket);
        return;
    }
    writeBE32(out, static_cast<std::uint32_t>(c.samplesUpTo64(clipFrames(movie, c))));
    writeBE32(out, 1);
}

void audioSizes(tnQtAtom& atom, std::uint8_t* p, tnMov& movie, tnWriteComposition& c, std::int32_t) {
    tnSimpleMov& writer = simple(movie);
    if (writer.aac()) {
        // The common size at p + 4 is left alone for AAC, because packets differ in size and
        // audioSizeTable lists them one by one. PCM has one size for its samples and needs no
        // list.
        put32(p + 8, aacPacketCount(writer, writer.audioTrackOf(atom)));
        return;
    }
    put32(p + 4, c.bytesPerSample() * channelsPerTrack(movie, c));
    put32(p + 8, static_cast<std::uint32_t>(c.samplesUpTo64(clipFrames(movie, c))));
}

void audioSizeTable(tnQtAtom& atom, tnEssence& out, tnMov& movie, tnWriteComposition&, std::int32_t) {
    tnSimpleMov& writer = simple(movie);
    if (!writer.aac()) return;
    const std::int32_t track = writer.audioTrackOf(atom);
    if (track < 0 || static_cast<std::size_t>(track) >= writer.aacPackets().size()) return;
    for (const std::uint32_t size : writer.aacPackets()[static_cast<std::size_t>(track)]) writeBE32(out, size);
}

// ---- AAC sample entry ----

std::vector<std::uint8_t> elementaryStreamDescriptor(tnSimpleMov& writer, const tnWriteComposition& c) {
    MP4esdsDescriptor descriptor;
    descriptor.decConfig = std::make_shared<MP4decConfigDescr>();
    descriptor.decConfig->objectTypeIndication = 0x40;
    descriptor.decConfig->streamType = 5;
    descriptor.decConfig->bufferSizeDB = 6144;
    descriptor.decConfig->maxBitrate = writer.aacBitRate();
    descriptor.decConfig->avgBitrate = writer.aacBitRate();
    descriptor.decConfig->decSpecificInfo = std::make_shared<MP4decSpecificInfo>();
    // Equal counts mean one channel per track: 4 channels in 4 tracks choose the mono payload, 4
    // channels in 2 tracks the other.
    const bool mono = writer.audioTrackCount() == c.channelCount();
    descriptor.decConfig->decSpecificInfo->payload = {0x11, static_cast<std::uint8_t>(mono ? 0x88 : 0x90)};
    descriptor.slConfig = std::make_shared<MP4slConfigDescriptor>();
    descriptor.slConfig->predefined = 2;
    MP4DescriptorBuffer buffer;
    descriptor.write(buffer);
    return buffer.bytes();
}

void esdsFill(tnQtAtom& atom, std::uint8_t* p, tnMov& movie, tnWriteComposition& c, std::int32_t) {
    const std::vector<std::uint8_t> bytes = elementaryStreamDescriptor(simple(movie), c);
    // The first four bytes of the payload are left as they are. The descriptor is built again
    // here, and the copy happens just when its size matches the one audioSampleEntry measured, so
    // it cannot run over the atom.
    if (bytes.size() + 4 == atom.payloadSize) std::memcpy(p + 4, bytes.data(), bytes.size());
}

void aacEntryFill(tnQtAtom&, std::uint8_t* p, tnMov& movie, tnWriteComposition& c, std::int32_t) {
    const std::uint32_t tracks = std::max<std::uint32_t>(movie.audioTrackCount(), 1);
    put16(p + 6, 1);
    put16(p + 16, c.channelCount() / tracks);
    put16(p + 18, std::min<std::uint32_t>(c.bitsPerSample(), 16));
    // The sample rate in 16.16 fixed point, hence the shift.
    put32(p + 24, 48000U << 16);
    // An MP4 entry has a payload of 28 bytes and ends here; the fields below reach byte 44 and
    // exist in the larger QuickTime entry alone.
    if (movie.mp4()) return;
    put16(p + 8, 1);
    put16(p + 20, 0xFFFE);
    put32(p + 28, kAacSamplesPerPacket);
    put32(p + 32, 1);
    put32(p + 36, 2);
    put32(p + 40, 2);
}

struct Replacement {
    std::int32_t id;
    tnMovFunction function;
};

// In each pair the first function fills a payload of fixed size in memory and the second writes
// table entries to the file. An id that is not listed goes to the base class.
const Replacement kReplaced[] = {
    {16, {nullptr, videoChunkTable}},   {17, {nullptr, audioChunkTable}}, {19, {nullptr, videoChunkOffsets}},
    {20, {nullptr, audioChunkOffsets}}, {23, {nullptr, audioTimes}},      {26, {audioSizes, nullptr}},
    {27, {nullptr, audioSizeTable}},
};

}  // namespace

tnSimpleMov::tnSimpleMov(std::shared_ptr<tnEssence> essence) : tnMov(std::move(essence), -1) {}

tnSimpleMov::~tnSimpleMov() = default;

std::shared_ptr<tnSimpleMov> tnSimpleMov::create(std::shared_ptr<tnEssence> essence) {
    return std::make_shared<tnSimpleMov>(std::move(essence));
}

tnResult tnSimpleMov::setPath(const wchar_t* folder, const wchar_t* name) {
    m_mp4 = false;
    const wchar_t* chosen = name && *name ? name : folder;
    // A non-empty name decides over the folder, and case does not matter: "Clip.MP4" selects MP4.
    // With neither given the string is empty and the movie is QuickTime. beginWrite picks the file
    // type from this flag, so the path has to be set first.
    const std::wstring lowered = tnUtils::Strings::ToLower(chosen ? chosen : L"");
    const std::wstring suffix = L".mp4";
    m_mp4 =
        lowered.size() >= suffix.size() && lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0;
    return tnMov::setPath(folder, name);
}

tnMovFunction tnSimpleMov::staticFunction(std::int32_t id) {
    // The two edit lists depend on the kind of movie, so they are tested here and not kept in the
    // table. A QuickTime movie without AAC gets the base class's versions of both.
    if (id == 6 && m_mp4) return {nullptr, videoEdit};
    if (id == 5 && m_aac) return {nullptr, audioEdit};
    for (const Replacement& row : kReplaced) {
        if (row.id == id) return row.function;
    }
    return tnMov::staticFunction(id);
}

std::int32_t tnSimpleMov::audioTrackOf(const tnQtAtom& atom) const {
    const bool hasVideo = m_composition && m_composition->videoTrackCount() != 0;
    // Track numbers start at 1 and video, if present, takes the first. With video, tag 3 is the
    // second audio track, index 1; without it, tag 1 is index 0.
    return atom.nearestTag() - (hasVideo ? 2 : 1);
}

std::vector<tnSimpleMov::VideoChunk> tnSimpleMov::videoChunks() const {
    std::vector<VideoChunk> chunks;
    std::uint64_t end = 0;
    for (const tnMovSample& sample : m_samples) {
        // Chunks are not recorded while writing but found from gaps: a sample that does not start
        // where the last one ended opens a new chunk. Samples of 50 bytes at 100, 150 and 300 give
        // a chunk of two at 100 and a chunk of one at 300. Audio written in between makes such
        // gaps, so the recorded sizes have to include prefixes and padding.
        if (chunks.empty() || sample.offset != end) chunks.push_back({sample.offset, 0});
        ++chunks.back().samples;
        end = sample.offset + sample.size;
    }
    return chunks;
}

std::uint32_t tnSimpleMov::videoChunkCount() { return static_cast<std::uint32_t>(videoChunks().size()); }

std::uint32_t tnSimpleMov::videoStscEntryCount() {
    const auto chunks = videoChunks();
    std::uint32_t entries = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i == 0 || chunks[i].samples != chunks[i - 1].samples) ++entries;
    }
    return entries;
}

std::uint32_t tnSimpleMov::audioChunkCount() {
    const auto records = static_cast<std::uint32_t>(m_audioChunks.size());
    // An AAC flush leaves one record per track, so 6 records in 2 tracks are 3 chunks for each. A
    // PCM flush leaves a single record that the tracks share.
    return m_aac ? records / std::max<std::uint32_t>(m_audioTrackCount, 1) : records;
}

std::uint32_t tnSimpleMov::audioStscEntryCount() {
    if (m_aac) return audioChunkCount();
    if (!m_composition) return 0;
    std::uint32_t entries = 0;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < m_audioChunks.size(); ++i) {
        const std::uint32_t samples = pcmSamples(*this, m_audioChunks[i], *m_composition);
        // Counts the rows that audioChunkTable writes for PCM, where the first chunk and each
        // change of sample count start a row.
        if (i == 0 || samples != previous) ++entries;
        previous = samples;
    }
    return entries;
}

std::uint32_t tnSimpleMov::audioSizeTableCount(std::int32_t trackId) {
    if (!m_aac) return 0;
    const bool hasVideo = m_composition && m_composition->videoTrackCount() != 0;
    // Turns the track number into an index the same way as audioTrackOf.
    return aacPacketCount(*this, trackId - (hasVideo ? 2 : 1));
}

void tnSimpleMov::addAudioTracks(tnQtAtom& moov, std::int32_t& trackCounter) {
    // With no chunk flushed, or with attributes that lack channels or a rate, the movie gets no
    // audio tracks instead of empty ones.
    if (audioChunkCount() == 0 || !m_movAttr || m_movAttr->audioChannels() == 0 || m_movAttr->audioSampleRate() == 0) {
        return;
    }
    for (std::uint32_t track = 0; track < m_audioTrackCount; ++track) addAudioTrack(moov, trackCounter);
}

std::unique_ptr<tnQtAtom> tnSimpleMov::audioSampleEntry() {
    if (!m_aac) return tnMov::audioSampleEntry();
    // Atom sizes are fixed before their contents are written, so the descriptor is built once here
    // for its length and again in esdsFill. The extra 4 are the leading bytes that esdsFill skips.
    const auto esdsBytes =
        static_cast<std::uint32_t>(4 + (m_composition ? elementaryStreamDescriptor(*this, *m_composition).size() : 0));
    auto entry = std::make_unique<tnQtAtom>(fcc("mp4a"), m_mp4 ? 28 : 44, aacEntryFill);
    if (m_mp4) {
        entry->add(fcc("esds"), esdsBytes, esdsFill);
        return entry;
    }
    // QuickTime nests the descriptor in a 'wave' atom: the format's name comes first and an atom
    // of type 0 closes the list. In MP4 the descriptor sits directly in the entry.
    tnQtAtom* wave = entry->add(fcc("wave"));
    wave->add(fcc("frma"), 4, [](tnQtAtom&, std::uint8_t* p, tnMov&, tnWriteComposition&, std::int32_t) {
        tnQtBytes::putText(p, "mp4a");
    });
    wave->add(fcc("mp4a"), 4);
    wave->add(fcc("esds"), esdsBytes, esdsFill);
    wave->add(0);
    return entry;
}

void tnSimpleMov::planInterleave() {
    if (!m_composition) return;
    const std::uint64_t frames = m_composition->frameCount();
    // Frames at the planned size, plus the sound counted as PCM even when AAC is written, plus the
    // 4 bytes of the timecode sample.
    m_estimate =
        frames * m_frameSize +
        m_composition->samplesUpTo64(frames) * m_composition->bytesPerSample() * m_composition->channelCount() + 4;
}

tnResult tnSimpleMov::reserveMdatHeader() {
    planInterleave();
    m_mdatStart = m_essence->position();
    // Sixteen bytes are kept free at the start of the media data for the header, whose size is
    // known after the last frame; writeMovieHeader fills them in.
    const std::uint8_t zeros[16] = {};
    const tnResult written = m_essence->write(zeros, sizeof(zeros));
    // Provisional, from the estimate: the limit lies 256 MiB below 4 GiB. The choice is made again
    // from the real size before the header is written.
    m_use64BitOffsets = m_estimate > 0xF0000000ULL;
    return written;
}

tnResult tnSimpleMov::beginWrite(tnWriteComposition& composition, std::shared_ptr<tnMovAttr> attr, bool aac,
                                 std::uint32_t aacBitRate) {
    // Only the address is kept, so the composition has to outlive the writing of the movie header.
    m_composition = &composition;
    m_movAttr = std::move(attr);
    m_aac = aac;
    m_aacBitRate = aacBitRate;
    const bool hasVideo = composition.videoTrackCount() != 0;
    if (hasVideo && m_movAttr && !m_movAttr->sampleDescription(*this)) {
        // Built once and dropped: a sampling the description cannot take
        // fails here, before the file exists.
        TL_WriteLog(3, tnLogModule().c_str(), L"No QuickTime sample description for the video sampling:\n%s",
                    m_movAttr->m_Sampling.toXmlText());
        return kUnsupported;
    }
    if (composition.channelCount() != 0 && !aac && composition.bitsPerSample() != 16 &&
        composition.bitsPerSample() != 24) {
        TL_WriteLog(3, tnLogModule().c_str(), L"QuickTime PCM audio of %d bits per sample is not written",
                    composition.bitsPerSample());
        return kUnsupported;
    }
    // Has to precede the next line, which copies the count. The resulting divisor of 0 is raised
    // to 1 where it is used.
    if (composition.channelCount() == 0) m_audioTrackCount = 0;
    m_chunkTrackDivisor = m_audioTrackCount;
    if (hasVideo) {
        tnVS sampling;
        composition.getVideoSampling(sampling);
        const std::wstring family = sampling.getString(keys::kFamily, L"");
        if (family == L"mpeg2" && sampling.isEqual(keys::kBrand, L"imx")) {
            setImxPrefix(true);
            // IMX frames are padded to one fixed size, so no single sizes are kept, and the
            // picture type is not read.
            m_recordSizes = false;
            m_typedSamples = false;
            m_imxFrameSize =
                tnVideoSamplingHelper::imxFrameBytes(composition.videoFrameRate(), sampling.getInt(keys::kBitRate, 0));
        } else if (family == L"mpeg2") {
            setImxPrefix(false);
            // A frame size of 0 turns off the padding in writeVideoSample; here the frames keep
            // their own lengths and their picture types are read.
            m_imxFrameSize = 0;
            m_recordSizes = true;
            m_typedSamples = true;
            m_mpeg2 = true;
        } else if (family == L"prores") {
            m_recordSizes = true;
            m_typedSamples = true;
        } else if (sampling.isEqual(keys::kCodec, L"h264")) {
            m_imxFrameSize = 0;
            m_recordSizes = true;
            m_typedSamples = true;
        }
        // This size feeds the estimate in planInterleave, so the key and length in front of IMX
        // frames count too. A first frame size in the sampling replaces the sum.
        m_frameSize = composition.maxVideoFrameBytes() + (imxPrefix() ? kImxPrefixBytes : 0);
        if (sampling.hasAttribute(keys::kFirstFrameSize)) {
            m_frameSize = static_cast<std::uint32_t>(sampling.getInt(keys::kFirstFrameSize, 0));
        }
        if (family == L"mpeg4" && !sampling.isEqual(keys::kCodec, L"h264")) {
            // The comparison keeps a frame size of 512 or less from wrapping below zero.
            m_frameSize = m_frameSize > 512 ? m_frameSize - 512 : 0;
            m_recordSizes = false;
            m_typedSamples = false;
        }
    }
    m_use64BitOffsets = false;
    // The file is created after the checks above, so a refused format leaves none behind.
    if (const tnResult created = m_essence->create(); tnFailed(created)) return created;
    std::uint8_t fileType[32] = {};
    std::uint32_t typeBytes = 0;
    if (m_mp4) {
        put32(fileType, 24);
        tnQtBytes::putText(fileType + 4, "ftypmp42");
        tnQtBytes::putText(fileType + 16, "mp42mp41");
        typeBytes = 24;
        // The media start is 24 bytes of file type, 16 of reserved header and 4 of timecode,
        // together 44. The QuickTime branch has 32 + 16 + 4 = 52, so a change to any of these
        // pieces has to change both numbers.
        m_mediaStart = 44;
    } else {
        put32(fileType, 32);
        tnQtBytes::putText(fileType + 4, "ftypqt  ");
        put32(fileType + 12, 0x20050300);
        tnQtBytes::putText(fileType + 16, "qt  ");
        typeBytes = 32;
        m_mediaStart = 52;
    }
    if (const tnResult written = m_essence->write(fileType, typeBytes); tnFailed(written)) return written;
    if (const tnResult reserved = reserveMdatHeader(); tnFailed(reserved)) return reserved;
    std::uint8_t timecode[4];
    // The timecode track's one sample, the start as a big-endian frame number, is the first thing
    // in the media data.
    put32(timecode, composition.startTimecode().toFrames());
    return m_essence->write(timecode, 4);
}

tnResult tnSimpleMov::writeVideoFrame(std::uint32_t index, const std::shared_ptr<TransferBuffer>& frame) {
    // Works out the sample's flags and composition offset, then writes the frame that was held
    // back. A sync frame is held in turn until the next call, so audio flushed in between lands in
    // front of it and the key frame opens the next run of video.
    std::uint8_t flags = 0;
    std::int32_t offset = 0;
    if (m_typedSamples && frame) {
        // A frame of a source range holds its first kMpegHeadBytes: the
        // picture's type and order are in them, a GOP header that is not is
        // read in with the rest.
        const std::span<const std::uint8_t> bytes(frame->data(), frame->heldLength());
        char type = 0;
        std::int32_t order = 0;
        if (m_mpeg2) {
            type = tnMpegStream::pictureType(bytes);
            order = static_cast<std::int32_t>(mpegTemporalReference(bytes));
        } else if (m_h264Processing) {
            type = m_h264Type;
            order = m_h264Order;
        }
        if (type == 'B') {
            ++m_frameTypeCount;
            flags = tnMovSample::kBidirectional;
        } else if (type == 'I' || (type == 'i' && !m_mpeg2)) {
            // The counter restarts at a key frame and so gives a picture's place in coding order
            // since the last one. A lower-case 'i' counts as a key frame outside MPEG-2 alone.
            m_frameTypeCount = 0;
            flags = tnMovSample::kSync;
            if (m_mpeg2) {
                const tnTimecode start = m_composition->startTimecode();
                // The time code is the movie's start plus the frame index. If the bytes held in
                // memory have no GOP header to set, a frame that still refers to its source is
                // loaded in full and tried once more.
                if (!tnMpegStream::setGopTimecode(frame->data(), frame->heldLength(), start + index) &&
                    frame->sourceRange()) {
                    if (!frame->loadSourceBytes()) return kVideoReadFailed;
                    tnMpegStream::setGopTimecode(frame->data(), frame->length(), start + index);
                }
            }
        } else if (type == 'P') {
            ++m_frameTypeCount;
            flags = tnMovSample::kPredicted;
        } else if (m_mpeg2) {
            // The frame is still written, without flags, and the counter stays where it was.
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to sense type of MPEG frame %d", index);
        }
        // Display place minus coding place. For I, P, B, B with orders 0, 3, 1 and 2 the counter
        // runs 0 to 3 and the offsets are 0, 2, -1 and -1; videoEdit makes up for the negative
        // ones in MP4.
        if (m_mpeg2 || m_h264Processing) offset = order - m_frameTypeCount;
    }
    // The held frame goes first to keep the samples in coding order, even when the new frame is
    // null. It is dropped before the result is looked at, so a failed write is not repeated.
    if (m_heldFrame) {
        const tnResult held = writeVideoSample(*m_heldFrame, m_heldOffset, tnMovSample::kSync);
        m_heldFrame.reset();
        if (tnFailed(held)) return held;
    }
    if (!frame) return TN_S_OK;
    // Sizes are noted on arrival, before a sync frame is written. The order still matches the
    // samples, since a held frame leaves before the next one is written.
    if (m_recordSizes) m_sizes.push_back(frame->length());
    if (!(flags & tnMovSample::kSync)) return writeVideoSample(*frame, offset, flags);
    m_heldFrame = frame;
    m_heldOffset = offset;
    return TN_S_OK;
}

tnResult tnSimpleMov::writeVideoSample(const TransferBuffer& frame, std::int32_t compositionOffset,
                                       std::uint8_t flags) {
    // Taken before the key and length, so that the sample covers them and stays adjacent to its
    // neighbours in videoChunks.
    const std::uint64_t start = m_essence->position();
    std::uint32_t prefix = 0;
    if (imxPrefix()) {
        if (const tnResult key = m_essence->write(kImxKey, sizeof(kImxKey)); tnFailed(key)) return key;
        if (const tnResult length = m_essence->writeBerLength(frame.length()); tnFailed(length)) return length;
        // The prefix is a constant, so the written length field has to take exactly
        // kImxPrefixBytes minus the 16 bytes of the key.
        prefix = kImxPrefixBytes;
    }
    const std::uint32_t stored = m_imxFrameSize != 0 ? m_imxFrameSize : frame.length();
    // The recorded size has to equal what is written: with a fixed size of 150000, a frame of
    // 149000 bytes is entered as 150000 plus the prefix and followed by 1000 zeros. A frame above
    // the fixed size keeps its own length.
    addSample(start, prefix + std::max(stored, frame.length()), compositionOffset, flags & 7);
    if (const tnResult written = m_essence->writeFrameBytes(frame); tnFailed(written)) return written;
    if (m_imxFrameSize <= frame.length()) return TN_S_OK;
    const std::vector<std::uint8_t> zeros(m_imxFrameSize - frame.length());
    return m_essence->write(zeros.data(), static_cast<std::uint32_t>(zeros.size()));
}

tnResult tnSimpleMov::writeAacChunks(const std::vector<std::uint8_t>& buffer, std::uint32_t tracks) {
    tracks = std::max<std::uint32_t>(tracks, 1);
    // Sizes from earlier flushes stay in place because the track count is the same at each call;
    // the new ones are appended.
    m_aacPackets.resize(tracks);
    std::vector<std::vector<std::uint8_t>> gathered(tracks);
    std::vector<std::uint32_t> counts(tracks);
    std::size_t at = 0;
    for (std::size_t packet = 0; at + 4 <= buffer.size(); ++packet) {
        // Packet records carry their length in the engine's byte order (little-endian).
        const std::uint32_t length =
            static_cast<std::uint32_t>(buffer[at]) | static_cast<std::uint32_t>(buffer[at + 1]) << 8 |
            static_cast<std::uint32_t>(buffer[at + 2]) << 16 | static_cast<std::uint32_t>(buffer[at + 3]) << 24;
        at += 4;
        // Compared with the bytes that remain, since adding a damaged length to the position could
        // pass the end of the buffer.
        if (length > buffer.size() - at) {
            TL_WriteLog(3, tnLogModule().c_str(), L"AAC packet of %d bytes runs past its audio block", length);
            return kAudioWriteFailed;
        }
        // Packets take turns between the tracks: with two, packets 0, 2 and 4 belong to the first.
        // Gathering them lets each track's share go out as one contiguous chunk.
        const std::size_t track = packet % tracks;
        gathered[track].insert(gathered[track].end(), buffer.begin() + static_cast<std::ptrdiff_t>(at),
                               buffer.begin() + static_cast<std::ptrdiff_t>(at + length));
        m_aacPackets[track].push_back(length);
        ++counts[track];
        at += length;
    }
    for (std::uint32_t track = 0; track < tracks; ++track) {
        // A record is added even for a track without packets. The tables find a track's records by
        // stepping over the track count, and a missing one would shift those that follow.
        m_audioChunks.push_back(
            {m_essence->position(), static_cast<std::uint32_t>(gathered[track].size()), counts[track]});
        if (gathered[track].empty()) continue;
        const tnResult written =
            m_essence->write(gathered[track].data(), static_cast<std::uint32_t>(gathered[track].size()));
        if (tnFailed(written)) return written;
    }
    return TN_S_OK;
}

tnResult tnSimpleMov::flushAudio(std::vector<std::uint8_t>& buffer) {
    // An oversized chunk is logged and still written whole.
    if (buffer.size() > kDesiredChunkBytes) {
        TL_WriteLog(4, tnLogModule().c_str(), L"QuickTime audio chunk length %d will exceed desired %d",
                    static_cast<std::uint32_t>(buffer.size()), kDesiredChunkBytes);
    }
    tnResult result = TN_S_OK;
    if (m_aac) {
        result = writeAacChunks(buffer, m_audioTrackCount);
    } else {
        // The position is taken before the write, as this record is where the chunk table gets its
        // offset.
        m_audioChunks.push_back({m_essence->position(), static_cast<std::uint32_t>(buffer.size()), 0});
        auto* file = dynamic_cast<tnEssenceFile*>(m_essence.get());
        // An essence file is told the track count, so it can lay the tracks' shares one after
        // another as audioChunkOffsets expects.
        result = file ? file->writeTrackChunks(
                            buffer.data(), static_cast<std::uint32_t>(buffer.size()), m_composition->channelCount(),
                            std::max<std::uint32_t>(m_audioTrackCount, 1), m_composition->bytesPerSample())
                      : m_essence->write(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    }
    // Emptied on failure as well; the caller goes on to fill the same buffer for the next run.
    buffer.clear();
    return result;
}

tnResult tnSimpleMov::writeFrames(tnWriteComposition& composition, IReaderClip& reader) {
    tnVS sampling;
    composition.getVideoSampling(sampling);
    const bool hasAudio = composition.channelCount() != 0;
    const bool hasVideo = composition.videoTrackCount() != 0;
    std::uint32_t frameTotal = composition.frameCount();
    const EFrameRate rate = composition.videoFrameRate();
    // AVC-Intra is left out: its frames are neither parsed for type and order nor rewritten here.
    m_h264Processing =
        hasVideo && (sampling.isEqual(keys::kFamily, L"mpeg4") || sampling.isLongGopH264()) && !sampling.isAvcIntra();
    if (m_h264Processing) m_h264 = std::make_unique<tnH264Attr>(sampling, rate);

    // At 29.97 one frame has 1601.6 samples of 48000 Hz sound, but five have exactly 8008, so
    // audio is read five frames at a time. At 23.976 a single frame already has 2002 whole
    // samples.
    const std::uint32_t group = tnFrameRateHelper::isFractional(rate) && rate != TN_FR_23_976 ? 5 : 1;
    const std::uint32_t groupBytes =
        composition.channelCount() * composition.bytesPerSample() * composition.samplesUpTo(group);
    std::vector<std::uint8_t> audio;
    audio.reserve(kAudioBufferStart);
    // Long-GOP H.264 frames are rewritten on their way in, MPEG-2 ones only
    // in their headers (read for the picture's type and order, the GOP's
    // time code set): every other byte can be copied from its source file.
    if (hasVideo && !m_h264Processing && dynamic_cast<tnEssenceFile*>(m_essence.get())) {
        reader.acceptFrameRanges(m_mpeg2 ? kMpegHeadBytes : 0);
    }
    reader.configureOutput(static_cast<std::int32_t>(groupBytes), group, 0,
                           static_cast<std::int32_t>(calculateEngineCacheDepth()),
                           static_cast<std::int32_t>(m_movAttr ? m_movAttr->audioFileType() : 1),
                           m_aac ? IReaderClip::kLayoutAac : IReaderClip::kLayoutInterleaved);

    const bool openEnded = composition.isOpenEnded();
    tnFrameStatusInterpreter frames(openEnded, frameTotal);
    tnResult code = TN_S_OK;
    bool ended = false;
    bool longRunLogged = false;
    std::uint32_t runFrames = 0;
    std::uint64_t runBytes = 0;
    std::uint32_t o = 0;
    // An open-ended recording leaves the loop through a verdict or an error. Otherwise the end can
    // move, since frameTotal grows with post-charge frames.
    while (openEnded || o < frameTotal) {
        if (hasVideo) {
            std::shared_ptr<TransferBuffer> frame;
            tnResult read = TN_S_OK;
            try {
                frame = reader.getVideoFrame(o, frameTotal);
            } catch (const tnException& e) {
                // The exception becomes a result code, so the interpreter decides whether it is a
                // failure, a stop or a frame to go on with.
                read = static_cast<tnResult>(e.code());
            }
            const tnFrameStatusInterpreter::Verdict verdict = frames.video(read, frame.get(), o);
            if (verdict.failed()) {
                code = verdict.code;
                break;
            }
            if (!verdict.goesOn()) {
                // A normal end: the code stays good, and the composition is cut to the frames read
                // after the loop.
                ended = true;
                break;
            }
            // A pre-charge frame is written before the clip and the same
            // index read again, without audio or chunk accounting.
            const bool again = verdict.action == tnFrameStatusInterpreter::Action::PreCharge;
            if (again) {
                ++m_preChargeCount;
            } else if (verdict.action == tnFrameStatusInterpreter::Action::PostCharge) {
                ++m_postChargeCount;
                // Loop end and composition grow together, so the extra frame does not cost the
                // clip its last one. clipFrames takes these frames off again for the durations.
                ++frameTotal;
                composition.setFrameCount(composition.frameCount() + 1);
            }
            if (frame && m_h264Processing) {
                std::int32_t order = 0;
                try {
                    // Type and order are read before the frame is rewritten with length prefixes,
                    // and are left in members for writeVideoFrame to pick up.
                    m_h264Type =
                        m_h264->parseNalUnits(std::span<const std::uint8_t>(frame->data(), frame->length()), order);
                } catch (const tnException& e) {
                    TL_WriteLog(3, tnLogModule().c_str(), L"Failed to read video frame %d", o);
                    code = static_cast<tnResult>(e.code());
                    break;
                }
                m_h264Order = order;
                toLengthPrefixedNalUnits(*frame, m_parameterSets);
            }
            if (again) {
                if (const tnResult written = writeVideoFrame(o, frame); tnFailed(written)) {
                    code = written;
                    break;
                }
                continue;
            }
            if (frame) {
                ++runFrames;
                runBytes += frame->length();
                if (runBytes > kDesiredChunkBytes && !longRunLogged) {
                    longRunLogged = true;
                    TL_WriteLog(4, tnLogModule().c_str(), L"QuickTime video chunk length %d will exceed desired %d",
                                static_cast<std::uint32_t>(runBytes), kDesiredChunkBytes);
                }
            }
            // A frame that did not reach the disk fails the movie, which would
            // otherwise index bytes that are not there.
            if (const tnResult written = writeVideoFrame(o, frame); tnFailed(written)) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Failed to write video frame %d", o);
                code = written;
                break;
            }
        }
        // Without video the audio still goes out in runs of frames.
        if (!hasVideo) ++runFrames;
        // Audio is read on the first frame of a group and covers the whole group: with groups of
        // five, at frames 0, 5 and 10.
        if (hasAudio && o % group == 0) {
            const std::size_t before = audio.size();
            audio.resize(before + groupBytes);
            std::uint32_t length = groupBytes;
            const tnResult read = reader.copyAudio(o, audio.data() + before, length);
            // The reader may deliver less than a full group, so the buffer is cut back to what
            // arrived; otherwise unfilled bytes would be written as sound.
            audio.resize(before + std::min(length, groupBytes));
            if (tnFailed(read)) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Failed to read audio frame %d (error 0x%x)", o,
                            static_cast<std::uint32_t>(read));
                code = read;
                break;
            }
        }
        // Flushing the sound is what ends a run of video. In a movie without sound the buffer
        // stays empty and the frames continue with no audio between them.
        if (!audio.empty() && (runFrames >= kRunFrames || runBytes > kDesiredChunkBytes)) {
            if (tnFailed(flushAudio(audio))) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Failed to write audio frame <%d>", o);
                code = kAudioWriteFailed;
                break;
            }
            runFrames = 0;
            runBytes = 0;
        }
        ++o;
    }
    // A stop or the end of a recording: the movie holds the frames read.
    if (ended || openEnded) composition.setFrameCount(o);
    if (!tnFailed(code)) {
        // A key frame at the very end has no later call to write it, so it goes out here, ahead of
        // the remaining sound.
        if (m_heldFrame) {
            if (const tnResult held = writeVideoSample(*m_heldFrame, m_heldOffset, tnMovSample::kSync);
                tnFailed(held)) {
                code = held;
            }
            m_heldFrame.reset();
        }
        // The last run is usually shorter than a full one and has not been flushed by the loop.
        if (!audio.empty() && !tnFailed(code)) {
            const std::uint32_t frameBytes =
                std::max<std::uint32_t>(composition.channelCount() * composition.bytesPerSample(), 1);
            const std::uint32_t samples = static_cast<std::uint32_t>(audio.size()) / frameBytes;
            const std::uint32_t perFrame = std::max<std::uint32_t>(composition.samplesInFrame(1), 1);
            TL_WriteLog(6, tnLogModule().c_str(), L"last Audio %d%s frames at 0x%x", samples / perFrame,
                        samples % perFrame > 800 ? L".5" : L"", static_cast<std::uint32_t>(m_essence->position()));
            if (tnFailed(flushAudio(audio))) code = kAudioWriteFailed;
        }
    }
    // Measured from the reserved header, so its 16 bytes are included; writeMovieHeader adds this
    // size to the start to find the end of the media.
    m_mdatSize = m_essence->position() - m_mdatStart;
    if (code != TN_S_OK) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to write MOV file [0x%08x]", static_cast<std::uint32_t>(code));
        return code;
    }
    TL_WriteLog(6, tnLogModule().c_str(), L"Successfully Wrote MOV essence");
    return code;
}

tnResult tnSimpleMov::writeMovieHeader() {
    if (!m_essence) return TN_E_FAIL;
    // The offset width follows where the media really ends, not the estimate
    // made before the first frame: a movie past 4 GiB never gets cut offsets.
    m_use64BitOffsets = m_mdatStart + m_mdatSize > 0xFFFFFFFFULL;
    // Needs the start from beginWrite and the size from writeFrames. Filling in the header moves
    // the file position back, so the seek after it returns to the end of the media, where the
    // movie header belongs.
    if (const tnResult written = writeMdatHeader(m_mdatStart, m_mdatSize); tnFailed(written)) {
        m_essence->close();
        return written;
    }
    if (const tnResult moved = m_essence->seek(m_mdatStart + m_mdatSize); tnFailed(moved)) {
        m_essence->close();
        return moved;
    }
    return tnMov::writeMovieHeader();
}
