// The content packages of the spine-file writers: one package per frame
// (system item, picture, sound elements, each filled to the KAG), its index
// entry with the long-GOP frame types, body partitions at a fixed cadence for
// the XDCAM style, and post-charge frames beyond the end of long-GOP MPEG.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "IReaderClip.h"
#include "KLVWriter.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnAttributeKeys.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameStatusInterpreter.h"
#include "tnLogModule.h"
#include "tnMpegStream.h"
#include "tnMxfAes3.h"
#include "tnMxfAttr.h"
#include "tnMxfComposition.h"
#include "tnMxfIndexWrite.h"
#include "tnMxfParser.h"
#include "tnMxfWriters.h"

namespace keys = tnAttributeKeys;

namespace {

// Sizes in this code count 16 key bytes plus 4 length bytes in front of a value. Slice offsets and
// the body offset are computed from this figure and not measured, so a length field of another
// size would put them out of step with the bytes written.
constexpr std::uint32_t kKlvHead = 20;
// The size of the pack's value alone. With the 20 bytes of the empty KLV behind it,
// kSystemItemBytes is 77; the pack's own head is added where sizes are aligned, which makes 97
// bytes before the fill.
constexpr std::uint32_t kSystemPackBytes = 57;
// The system metadata KLV and the empty package metadata KLV.
constexpr std::uint32_t kSystemItemBytes = kSystemPackBytes + kKlvHead;

struct RateCode {
    EFrameRate rate;
    std::uint8_t code;
};
// The content package rate byte of the system item.
constexpr RateCode kRateCodes[] = {{TN_FR_25, 4},     {TN_FR_30, 6},  {TN_FR_29_97, 7}, {TN_FR_24, 2},
                                   {TN_FR_23_976, 3}, {TN_FR_50, 10}, {TN_FR_60, 12},   {TN_FR_59_94, 13}};

// Keeps the two lowest decimal digits, tens in the high nibble: 59 gives 0x59, and 123 gives 0x23.
std::uint8_t toBcd(std::uint32_t value) { return static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10); }

// The picture headers of an MPEG-2 frame: type, temporal reference and, for
// an I frame, whether its GOP is closed.
tnMpegStream::PictureHeaders mpeg2PictureOf(const std::uint8_t* frame, std::uint32_t length) {
    // A missing frame yields value-initialised headers, so callers may pass null without a check
    // of their own.
    if (!frame) return {};
    return tnMpegStream::pictureHeaders(std::span<const std::uint8_t>(frame, length));
}

// Decides whether index entries carry picture types and temporal offsets. A GOP length of 0 or 1
// does not qualify by itself; XAVC qualifies whatever its stated GOP length.
bool longGopFamily(const tnVS& sampling) {
    const bool xavc = sampling.isEqual(keys::kFamily, L"mpeg4") && sampling.isEqual(keys::kCodec, L"h264") &&
                      sampling.isEqual(keys::lowered(L"brand"), L"XAVC");
    return sampling.getInt(keys::lowered(L"mpeg max gop length"), 0) > 1 || xavc;
}

}  // namespace

// The audio of one read group, as the source gave it (interleaved).
struct tnMxfOp1aFileEx::PackageState {
    // Borrowed from the caller of writeEssence; it must outlive the state.
    tnMxfComposition* composition = nullptr;
    // Holds one whole read group. It is refilled when a source frame falls on the first position
    // of a group, and writeSoundElements cuts the single frames out of it.
    std::vector<std::uint8_t> audio;
    // Scratch space for the value of one sound element, reassigned for each element so that its
    // storage can be reused.
    std::vector<std::uint8_t> element;
    std::uint32_t group = 1;
    // The source frame at which the audio buffer begins. Sample offsets into the buffer are taken
    // relative to it.
    std::uint32_t groupStart = 0;
    std::uint32_t sourceChannels = 0;
    std::uint32_t bytesPerSample = 0;
    // The value size of the largest frame in the cadence, not of the current one. It fixes the
    // room of an element under a constant-size index.
    std::uint32_t soundElementSize = 0;
};

std::uint64_t tnMxfOp1aFileEx::align(std::uint64_t bytes) const { return kagAlignedSize(m_kagSize, bytes); }

// Adds up what a package occupies, each element with its head and its own alignment, because the
// writers fill after each element and not once at the end. A size of 0 means that the element is
// absent and costs nothing, not even a head. The system size is passed without the pack's own
// head, so 77 counts as 97 before alignment.
std::uint64_t tnMxfOp1aFileEx::elementBytes(std::uint32_t system, std::uint32_t picture, std::uint32_t soundElements,
                                            std::uint32_t soundSize, std::uint32_t dataElements, std::uint32_t data1,
                                            std::uint32_t data2) const {
    std::uint64_t bytes = 0;
    if (system > 0) bytes += align(std::uint64_t{system} + kKlvHead);
    if (picture > 0) bytes += align(std::uint64_t{picture} + kKlvHead);
    if (soundSize > 0) bytes += soundElements * align(std::uint64_t{soundSize} + kKlvHead);
    // Data elements are governed by their count and not by their size: an element with an empty
    // value still takes its head and fill.
    if (dataElements >= 1) bytes += align(std::uint64_t{data1} + kKlvHead);
    if (dataElements >= 2) bytes += align(std::uint64_t{data2} + kKlvHead);
    return bytes;
}

// The most samples any one frame of the cadence carries: the sound elements
// of a constant-size index all take the room of the largest.
static std::uint64_t largestFrameSamples(const tnMxfComposition& composition) {
    // At least one frame is examined, so a composition that reports no group still gives a usable
    // size.
    const std::uint32_t group = std::max<std::uint32_t>(composition.getAudioFrameGroup(), 1);
    std::uint64_t most = 0;
    // Frame sizes come from differences of running totals, so rounding never accumulates. At 48
    // kHz and 29.97 frames per second five frames hold 8008 samples; they split into frames of
    // 1601 and 1602, and the result is 1602.
    for (std::uint32_t f = 0; f < group; ++f)
        most = std::max(most, composition.samplesUpTo64(f + 1) - composition.samplesUpTo64(f));
    return most;
}

// Settles constantSizeIndex, m_frameTypes and m_largestFrame, which the header, package and footer
// code read later. It must therefore run after the sound and data descriptors are known and before
// the index partition behind the header is considered. The return value repeats m_frameTypes.
bool tnMxfOp1aFileEx::chooseIndexMode(tnMxfComposition& composition, std::uint64_t editRate) {
    tnMxfParser& model = *currentParser();
    const tnVS sampling = composition.videoSampling();
    // This 77 already includes the head of the second, empty KLV. The further kKlvHead added below
    // belongs to the pack itself.
    const std::uint32_t system = xdcamStyle() ? kSystemItemBytes : 0;
    const std::uint32_t largest = composition.videoTrackCount() ? composition.maxVideoFrameBytes() : 0;
    m_largestFrame = largest;
    const std::uint32_t elements = m_sounds.empty() ? 0 : audioTrackTotal();
    const auto soundSize =
        static_cast<std::uint32_t>(soundElementBytes(largestFrameSamples(composition), composition.bytesPerSample()));

    // The layout describes a package in file order: system item, leading data elements, the main
    // picture element, then the trailing sound elements, with sizes that include head and fill.
    tnMxfDeltaLayout layout{};
    layout.systemItemSize = system ? static_cast<std::uint32_t>(align(system + kKlvHead)) : 0;
    layout.trailingElementCount = static_cast<std::uint8_t>(elements);
    layout.trailingElementSize = elements ? static_cast<std::uint32_t>(align(std::uint64_t{soundSize} + kKlvHead)) : 0;

    // MPEG-2 frames vary in size, except under the imx brand, which can use a constant-size index.
    const bool mpeg2 = sampling.isEqual(keys::kFamily, L"mpeg2") && !sampling.isEqual(keys::lowered(L"brand"), L"imx");
    // Data elements vary in size: each ends a slice of the package.
    layout.leadingElementCount = static_cast<std::uint8_t>(m_dataTracks.size());
    // One element of varying size is enough to rule out a fixed package size, so the presence of
    // data tracks forces the variable form even for constant-size pictures.
    const bool variable =
        mpeg2 || sampling.isEqual(keys::kFamily, L"jfif") || longGopFamily(sampling) || !m_dataTracks.empty();
    if (variable) {
        layout.mainElementSize = 0;
        // The segment starts with no duration and no unit size; endContentPackage supplies one
        // entry per package as the essence is written.
        model.addIndexTableSegment(false, editRate, 0, 0, 0, 2, 1, &layout);
        constantSizeIndex = false;
        // Variable size does not imply long GOP: intra-only MPEG-2 or JPEG gets entries without
        // picture types.
        m_frameTypes = longGopFamily(sampling);
        return m_frameTypes;
    }
    layout.mainElementSize = largest ? static_cast<std::uint32_t>(align(std::uint64_t{largest} + kKlvHead)) : 0;
    // With a fixed unit, the position of package n is n times this figure. That holds because
    // writePictureElement and writeSoundElements pad shorter frames up to the same room.
    const auto unitBytes = static_cast<std::uint32_t>(elementBytes(system, largest, elements, soundSize, 0, 0, 0));
    model.addIndexTableSegment(false, editRate, 0, composition.frameCount(), unitBytes, 2, 1, &layout);
    constantSizeIndex = true;
    m_frameTypes = false;
    return false;
}

// A hook called before any byte of a package is written. The base writer has nothing to insert
// between packages; the XDCAM style overrides it to open body partitions.
tnResult tnMxfOp1aFileEx::beforeContentPackage(std::uint32_t, char, EFrameRate) { return TN_S_OK; }

// Writes two KLVs, the 57-byte pack and an empty metadata set, then fills to the KAG. Each write
// runs only if the one before succeeded, so the first error is the one returned.
tnResult tnMxfOp1aFileEx::writeSystemItem(const tnTimecode& timecode) {
    std::array<std::uint8_t, kSystemPackBytes> pack{};
    pack[0] = 0x5C;
    const EFrameRate rate = timecode.rate();
    // A rate that is not in the table leaves the byte at 0.
    for (const RateCode& row : kRateCodes)
        if (row.rate == rate) pack[1] = row.code;
    // The continuity count, most significant byte first as every other
    // number of the file.
    const std::uint32_t count = timecode.toFrames();
    // The count wraps at 65536. At 25 frames per second 10:00:00:00 is frame 900000, whose low 16
    // bits are 0xBBA0, stored as 0xBB and then 0xA0.
    pack[5] = static_cast<std::uint8_t>(count >> 8);
    pack[6] = static_cast<std::uint8_t>(count);
    pack[3] |= 0x10;
    std::memcpy(&pack[7], tnULDictionary::entry(ul::MultipleWrappings).bytes().data(), 16);
    const bool drop = rate == TN_FR_29_97 || rate == TN_FR_59_94;
    pack[40] = 0x81;
    // The drop-frame flag shares the byte with the frame digits: frame 29 at 29.97 is 0x29, and
    // with the flag 0x69.
    pack[41] = static_cast<std::uint8_t>(toBcd(timecode.frames()) | (drop ? 0x40 : 0));
    pack[42] = toBcd(timecode.seconds());
    pack[43] = toBcd(timecode.minutes());
    pack[44] = toBcd(timecode.hours());
    tnEssence& out = *essence();
    tnResult r = out.write(tnULDictionary::entry(ul::CPsystemMetadata).bytes().data(), 16);
    if (!tnFailed(r)) r = out.writeBerLength(kSystemPackBytes);
    if (!tnFailed(r)) r = out.write(pack.data(), kSystemPackBytes);
    // The key and the zero length make up the 20 bytes that kSystemItemBytes counts beyond the
    // pack.
    if (!tnFailed(r)) r = out.write(tnULDictionary::entry(ul::MetadataSet).bytes().data(), 16);
    if (!tnFailed(r)) r = out.writeBerLength(0);
    if (!tnFailed(r)) r = out.writeKagFill(m_kagSize);
    // Leaves the size for endContentPackage, which also reads a nonzero value as the presence of a
    // system item.
    m_systemBytes = kSystemItemBytes;
    return r;
}

// Updates the GOP state that endContentPackage turns into an index entry, then writes the picture.
// A null frame gives an element with an empty value, or one of zeros under a constant-size index.
tnResult tnMxfOp1aFileEx::writePictureElement(const TransferBuffer* frame, char frameType) {
    const std::uint32_t length = frame ? frame->length() : 0;
    // Constant-size indexes hold no entry per frame, so flags and GOP state are tracked just for
    // the variable form.
    if (!constantSizeIndex) {
        if (m_frameTypes) {
            // A frame of a source range holds its headers in its first bytes.
            const tnMpegStream::PictureHeaders picture =
                frame ? mpeg2PictureOf(frame->data(), frame->heldLength()) : tnMpegStream::PictureHeaders{};
            // An H.264 picture's place comes from its slices, an MPEG-2
            // picture's from its header.
            m_temporalReference =
                m_pictureOrder >= 0 ? m_pictureOrder : static_cast<std::int32_t>(picture.temporalReference);
            if (frameType == 'B') {
                m_flags = 0x33;
                ++m_sinceAnchor;
            } else if (frameType == 'P') {
                m_flags = 0x22;
                ++m_sinceAnchor;
            } else {
                // Every type other than B and P lands here, including an undetermined 0, and
                // starts a new GOP. A lower-case i lacks the top flag bit that the others get.
                m_flags = frameType == 'i' ? 0x40 : 0xC0;
                if (!m_firstGop) m_previousAnchors = m_sinceAnchor + 1;
                m_firstGop = false;
                m_sinceAnchor = 0;
                m_iTemporalReference = m_temporalReference;
                m_closedGop = picture.closedGop;
            }
        } else {
            m_flags = 0x80;
        }
    }
    tnEssence& out = *essence();
    // A constant-size index holds only while every picture element takes the
    // room of the largest: a shorter frame is padded with zeros.
    const std::uint32_t announced = constantSizeIndex ? std::max(length, m_largestFrame) : length;
    tnResult r = out.write(m_pictureKey->bytes().data(), 16);
    if (!tnFailed(r)) r = out.writeBerLength(announced);
    // Copies the full length of the frame, which may exceed the bytes held in memory when the
    // buffer stands for a range of the source file.
    if (!tnFailed(r) && length) r = out.writeFrameBytes(*frame);
    if (!tnFailed(r) && announced > length) {
        const std::vector<std::uint8_t> zeros(announced - length, 0);
        r = out.write(zeros.data(), static_cast<std::uint32_t>(zeros.size()));
    }
    if (!tnFailed(r)) r = out.writeKagFill(m_kagSize);
    // The padded size is recorded, since this is the room the element really takes in the package.
    m_pictureBytes = announced;
    return r;
}

// AES3 elements have a size set by the sample count alone. PCM depends on width and channels: 1920
// samples of 3 bytes give 5760 bytes for a mono track and 11520 for a stereo one.
std::uint64_t tnMxfOp1aFileEx::soundElementBytes(std::uint64_t samples, std::uint32_t bytesPerSample) const {
    if (aes3Sound()) return tnMxfAes3::valueBytes(samples);
    return samples * bytesPerSample * std::max<std::uint32_t>(channelsPerTrack(), 1);
}

// Picks the channels of one output track out of the interleaved group buffer. Tracks take
// consecutive channels, so with two per track element 1 holds channels 2 and 3, counted from 0.
void tnMxfOp1aFileEx::buildPcmElement(PackageState& state, std::uint32_t element, std::uint64_t first,
                                      std::uint64_t samples) {
    const std::uint32_t perElement = std::max<std::uint32_t>(channelsPerTrack(), 1);
    const std::uint32_t bytes = state.bytesPerSample;
    // Starting from zeros makes silence of every sample skipped below.
    state.element.assign(samples * bytes * perElement, 0);
    std::uint8_t* at = state.element.data();
    for (std::uint64_t s = 0; s < samples; ++s) {
        for (std::uint32_t k = 0; k < perElement; ++k, at += bytes) {
            const std::uint32_t ch = element * perElement + k;
            // For first = 1920, s = 0, four source channels, channel 2 and 3 bytes per sample this
            // is (1920 * 4 + 2) * 3 = 23046.
            const std::uint64_t from = ((first + s) * state.sourceChannels + ch) * bytes;
            // Channels the source lacks and samples past the end of the buffer stay silent. The
            // output pointer still advances, because the loop header moves it.
            if (ch >= state.sourceChannels || from + bytes > state.audio.size()) continue;
            std::memcpy(at, state.audio.data() + from, bytes);
        }
    }
}

// Writes one element per audio track for the frame at this position of the read group. The sample
// range is the difference of two running totals, counted from the start of the group because the
// buffer begins there.
tnResult tnMxfOp1aFileEx::writeSoundElements(PackageState& state, std::uint32_t position) {
    tnMxfComposition& composition = *state.composition;
    const std::uint64_t groupFirst = composition.samplesUpTo64(state.groupStart);
    const std::uint64_t first = composition.samplesUpTo64(std::uint64_t{state.groupStart} + position) - groupFirst;
    const std::uint64_t samples =
        composition.samplesUpTo64(std::uint64_t{state.groupStart} + position + 1) - groupFirst - first;
    tnEssence& out = *essence();
    const std::uint64_t value = soundElementBytes(samples, state.bytesPerSample);
    for (std::uint32_t j = 0; j < audioTrackTotal(); ++j) {
        if (aes3Sound()) {
            state.element.assign(value, 0);
            const tnMxfAes3::PcmSource source{state.audio, state.sourceChannels, state.bytesPerSample};
            // The sequence byte follows the position in the group, so position must count from the
            // frame at which the group was read. Element j starts at channel j * kChannels.
            tnMxfAes3::pack(state.element.data(), tnMxfAes3::sequenceByte(composition.videoFrameRate(), position),
                            source, first, static_cast<std::uint32_t>(samples), j * tnMxfAes3::kChannels);
        } else {
            buildPcmElement(state, j, first, samples);
        }
        tnUL::Bytes key = m_soundKey->bytes();
        // Numbers the element in a copy of the key, which leaves the shared m_soundKey as the
        // header model used it.
        key[15] = static_cast<std::uint8_t>(j);
        const std::uint64_t start = out.position();
        tnResult r = out.write(key.data(), 16);
        if (!tnFailed(r)) r = out.writeBerLength(value);
        if (!tnFailed(r) && value) r = out.write(state.element.data(), static_cast<std::uint32_t>(value));
        // Under a constant-size index a frame of fewer samples takes the
        // room of the largest.
        const std::uint64_t room = align(std::uint64_t{state.soundElementSize} + kKlvHead);
        const std::uint64_t used = out.position() - start;
        // A fill needs 20 bytes for its own head, hence the check. With a KAG of 512 and 3-byte
        // mono sound, the largest element of 1602 samples takes 4826 bytes and has room for 5120;
        // a frame of 1601 samples uses 4823, so the fill's value is 5120 - 4823 - 20 = 277 bytes.
        if (!tnFailed(r) && constantSizeIndex && room >= used + kKlvHead)
            r = out.writeFill(room - used - kKlvHead);
        else if (!tnFailed(r))
            r = out.writeKagFill(m_kagSize);
        if (tnFailed(r)) return r;
    }
    m_soundElementsWritten = audioTrackTotal();
    m_soundBytes = state.soundElementSize;
    return TN_S_OK;
}

// Closes a package by turning the sizes the element writers left in members into an index entry
// and a new body offset. It relies on writeEssence having zeroed those sizes before the package
// began.
tnResult tnMxfOp1aFileEx::endContentPackage() {
    const std::uint64_t packageBytes = elementBytes(m_systemBytes, m_pictureBytes, m_soundElementsWritten, m_soundBytes,
                                                    m_dataElementsWritten, m_dataBytes[0], m_dataBytes[1]);
    tnResult r = TN_S_OK;
    if (!constantSizeIndex) {
        tnMxfParser& model = *currentParser();
        const std::uint32_t system = m_systemBytes ? static_cast<std::uint32_t>(align(m_systemBytes + kKlvHead)) : 0;
        // Each data element and a picture of varying size end a slice: what
        // follows them starts the next one.
        std::uint32_t at = system;
        std::uint32_t dataSlices[2] = {0, 0};
        for (std::uint32_t j = 0; j < std::min<std::uint32_t>(m_dataElementsWritten, 2); ++j) {
            at += static_cast<std::uint32_t>(align(std::uint64_t{m_dataBytes[j]} + kKlvHead));
            dataSlices[j] = at;
        }
        // The offset of the first sound element from the start of the package, or 0 without sound.
        // With a KAG of 512, a system item of 512 bytes and a picture of 100000, the picture takes
        // 100352 and the slice starts at 100864.
        const std::uint32_t slice =
            m_soundElementsWritten ? at + static_cast<std::uint32_t>(align(std::uint64_t{m_pictureBytes} + kKlvHead))
                                   : 0;
        std::int32_t keyFrameOffset = -m_sinceAnchor;
        if (m_frameTypes && m_flags == 0x33 && !m_closedGop && m_temporalReference < m_iTemporalReference)
            keyFrameOffset -= m_previousAnchors;
        // The entry holds this offset in a signed byte, so a distance beyond 128 packages is
        // stored as -128.
        const auto kfo = static_cast<std::int8_t>(std::clamp(keyFrameOffset, -128, 127));
        // Entries with a temporal reference go into a cache, because the display order can be
        // resolved just when later pictures are known. Entries without one need no such wait.
        if (m_frameTypes)
            r = model.addIndexEntry(m_bodyOffset, static_cast<std::uint16_t>(m_sinceAnchor),
                                    static_cast<std::int16_t>(m_temporalReference), kfo, m_flags, slice,
                                    m_systemBytes ? 1 : 0, dataSlices[0], dataSlices[1]);
        else
            r = model.addIndexEntryUncached(m_bodyOffset, kfo, m_flags, slice, m_systemBytes ? 1 : 0, dataSlices[0],
                                            dataSlices[1]);
    }
    // Advanced after the entry is made, since the entry records where the package starts.
    m_bodyOffset += packageBytes;
    ++m_packagesWritten;
    return r;
}

// Runs the package loop: read a picture, determine its type, then write system item, data, picture
// and sound, and close the package. The loop ends at the frame count, at a verdict that does not
// go on, or at the first failure; durations that were unknown at the start are settled after it.
tnResult tnMxfOp1aFileEx::writeEssence(tnMxfComposition& composition, IReaderProgress*) {
    TL_WriteLog(7, tnLogModule().c_str(), L"Writing MXF OP1a Essence Data");
    PackageState state;
    state.composition = &composition;
    // At least 1, as the loop takes frame numbers modulo this value.
    state.group = std::max<std::uint32_t>(composition.getAudioFrameGroup(), 1);
    state.sourceChannels = composition.channelCount();
    state.bytesPerSample = composition.bytesPerSample();
    state.soundElementSize =
        static_cast<std::uint32_t>(soundElementBytes(largestFrameSamples(composition), state.bytesPerSample));
    const bool withSound = !m_sounds.empty() && audioTrackTotal() != 0;
    const std::uint32_t channels = std::max(composition.outputChannelCount(), state.sourceChannels);
    // Room for the whole group at the larger channel count: 8008 samples of 3 bytes in 2 channels
    // need 48048 bytes.
    state.audio.assign(
        state.bytesPerSample * std::max<std::uint32_t>(channels, 1) * composition.samplesUpTo64(state.group), 0);
    const std::int32_t mode = (writerFlags() & (1ull << 35)) ? 1 : 2;
    const bool mpeg2 = composition.videoSampling().isEqual(keys::kFamily, L"mpeg2");
    // Frames go into the file as they come, but for an MPEG-2 GOP header's
    // time code (in a frame's first bytes): the rest can be copied from their
    // source file. Long-GOP H.264 pictures are parsed whole for their order.
    if (m_picture && (mpeg2 || !m_frameTypes) && dynamic_cast<tnEssenceFile*>(essence().get())) {
        // From here on a picture may hold fewer bytes than its length, so header parsing in the
        // loop has to go by heldLength.
        composition.acceptFrameRanges(mpeg2 ? kMpegHeadBytes : 0);
    }
    composition.startReading(static_cast<std::uint32_t>(state.audio.size()), state.group,
                             composition.maxDataFrameSize(), mode, IReaderClip::kLayoutInterleaved);

    const bool growing = composition.isOpenEnded();
    const EFrameRate rate = composition.videoFrameRate();
    const tnTimecode start = composition.startTimecode();
    const EFrameRate timecodeRate = start.rate() != TN_FR_UNDEF ? start.rate() : rate;
    std::uint32_t frameCount = composition.frameCount();
    // Pictures past the end give the last B and P pictures the neighbours their temporal offsets
    // depend on.
    std::uint32_t postCharge = m_frameTypes && m_postCharge ? 3 : 0;
    bool extraAsked = false;
    tnFrameStatusInterpreter frames(growing, frameCount);
    tnResult result = TN_S_OK;
    // i counts the source's frames; a held package repeats a picture
    // without taking one, and counts in held instead.
    std::uint32_t i = 0;
    std::uint32_t held = 0;
    std::shared_ptr<TransferBuffer> lastPicture;
    for (;;) {
        if (!growing && i >= frameCount) {
            if (postCharge > 0) {
                --postCharge;
                frames.setBeyondEnd(true);
            } else if (m_frameTypes && !extraAsked) {
                // Allows a single further round. If index entries are still unresolved after the
                // known frames, one more package is written, and the next pass ends the loop.
                extraAsked = true;
                currentParser()->resolveTemporalOffsets();
                if (currentParser()->indexEntryCache().empty()) break;
                TL_WriteLog(4, tnLogModule().c_str(),
                            L"Need extra frame to complete the MXF Index table - will need to post-charge.\n\tThis "
                            L"can cause problems with Carbon Coder and Telestream transcoders.");
                frames.setBeyondEnd(true);
            } else {
                break;
            }
        }
        std::shared_ptr<TransferBuffer> picture;
        bool isHeld = false;
        if (m_picture) {
            std::uint32_t reported = frameCount;
            const tnResult read = composition.readVideoFrame(i, picture, reported);
            const tnFrameStatusInterpreter::Verdict verdict = frames.video(read, picture.get(), i);
            if (verdict.failed()) result = verdict.code;
            // An end without failure leaves result as it was, so the file is finished normally.
            if (!verdict.goesOn()) break;
            // A pre-charge frame is held: its package repeats a picture
            // without taking a source frame.
            isHeld = verdict.action == tnFrameStatusInterpreter::Action::PreCharge;
        }
        // A held package without a picture of its own repeats the last one.
        if (isHeld && !picture) picture = lastPicture;
        std::uint8_t* frame = picture ? picture->data() : nullptr;
        const std::uint32_t length = picture ? picture->length() : 0;
        // A frame of a source range holds only its first bytes.
        const std::uint32_t heldLength = picture ? picture->heldLength() : 0;
        // Held packages advance the time code too: with a start of 10:00:00:00, i = 0 and held = 3
        // the package is stamped 10:00:00:03.
        const tnTimecode now(start.toFrames() + i + held, timecodeRate);
        char frameType = 0;
        if (m_frameTypes && mpeg2) {
            frameType = mpeg2PictureOf(frame, heldLength).type;
            if (frameType == 0) {
                TN_THROW(tnException, L"Failed to determine MPEG frame type", kNoFrameType);
            }
            // The GOP header carries the package's time code, so the file's
            // pictures and its system items agree; one past the bytes held
            // is read in with the rest.
            if (frameType == 'I' && !isHeld && !tnMpegStream::setGopTimecode(frame, heldLength, now) &&
                picture->sourceRange()) {
                if (!picture->loadSourceBytes()) {
                    result = TN_E_SOURCE_SHORT;
                    break;
                }
                // The pointer is fetched again after loading, and the second attempt searches the
                // full length instead of the held part.
                frame = picture->data();
                tnMpegStream::setGopTimecode(frame, length, now);
            }
        } else if (m_frameTypes && frame) {
            // The parser receives its own copy of the whole picture. The order it reports is used
            // by writePictureElement when it is not negative.
            if (auto* h264 = dynamic_cast<tnMxfH264AvcAttr*>(m_attr.get())) {
                frameType =
                    h264->frameParameterInfo(std::make_shared<const std::vector<std::uint8_t>>(frame, frame + length));
                m_pictureOrder = h264->lastPictureOrder();
            }
        }
        // Sizes from the previous package would otherwise be counted again for an element that
        // this one does not write.
        m_systemBytes = m_pictureBytes = m_soundElementsWritten = m_soundBytes = m_dataElementsWritten = 0;
        m_dataBytes[0] = m_dataBytes[1] = 0;
        // Comes before the system item so that a partition opened here falls between two packages.
        // The number passed counts packages, held ones included.
        result = beforeContentPackage(i + held, frameType, rate);
        if (!tnFailed(result) && xdcamStyle()) result = writeSystemItem(now);
        if (!tnFailed(result) && !m_dataTracks.empty()) result = writeDataElements(composition, i, now, isHeld);
        if (!tnFailed(result) && m_picture) result = writePictureElement(picture.get(), frameType);
        if (!tnFailed(result) && withSound) {
            // A held package takes its place in the audio already read.
            const std::uint32_t position = (isHeld ? held : i) % state.group;
            if (position == 0 && !isHeld) {
                state.groupStart = i;
                // Cleared before reading, so a short read leaves silence and not the sound of the
                // previous group.
                std::fill(state.audio.begin(), state.audio.end(), 0);
                auto room = static_cast<std::uint32_t>(state.audio.size());
                if (state.sourceChannels != 0 && tnFailed(composition.readAudio(i, state.audio.data(), room))) {
                    TL_WriteLog(3, tnLogModule().c_str(), L"Failed to read audio frame <%d>", i);
                    result = kAudioFailed;
                }
            }
            if (!tnFailed(result)) result = writeSoundElements(state, position);
        }
        if (!tnFailed(result)) result = endContentPackage();
        if (picture) lastPicture = picture;
        if (isHeld)
            ++held;
        else
            ++i;
        if (tnFailed(result)) break;
    }
    // Runs after failures as well as after a normal end, and receives result.
    finishAncProcessors(result);
    if (growing && !tnFailed(result)) setModelDurations(m_packagesWritten);
    // A length that was unknown at the start is already in the header on disk, so here the header
    // is rewritten and not just the model.
    if (m_lengthUnknown && !tnFailed(result)) {
        if (const tnResult restated = restateLength(m_packagesWritten); tnFailed(restated)) result = restated;
    }
    return result;
}

// ---- XDCAM style --------------------------------------------------------------------------------

tnResult tnMxfOp1aFileExXDCamStyle::beforeContentPackage(std::uint32_t frame, char frameType, EFrameRate rate) {
    // The first package belongs to the partition that init opened, and a constant-size index has
    // no entries to carry along in body partitions.
    if (frame == 0 || constantSizeIndex) return TN_S_OK;
    const bool film = rate == TN_FR_25 || rate == TN_FR_24 || rate == TN_FR_50;
    const std::uint32_t interval = partitionInterval ? partitionInterval : film ? 240 : 300;
    const std::uint32_t margin = film ? 12 : 15;
    ++m_partitionCounter;
    if (m_partitionCounter + margin < interval || (frameType != 'I' && frameType != 0)) return TN_S_OK;
    m_partitionCounter = 0;
    tnMxfParser& model = *currentParser();
    if (const tnResult r = model.writeIndexPartition(*essence(), 1, m_bodyOffset); tnFailed(r)) return r;
    // Reached just after the segments were written; finishFile relies on this so as not to repeat
    // them in the footer.
    return model.dischargeIndexSegments();
}
