/*
 * Delivers the video, audio and data of a QuickTime clip by turning frame numbers into byte
 * offsets through the sample map and reading there through a shared wrapper. readFrame is the
 * entry: it opens the wrapper, on the first call announces the byte range to the essence, then
 * branches by track type and turns exceptions into result codes. Uncompressed audio passes through
 * a queue of packets whose unread rest starts the next request, so its requests must come in
 * order. Compressed audio skips the queue and copies length-prefixed packets. The other methods
 * mostly forward to the wrapper and cope with its absence.
 */
#include "tnQtSourceClip.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnKlvParser.h"
#include "tnLogModule.h"
#include "tnMov.h"
#include "tnUL.h"

namespace {

constexpr std::uint32_t kVideo = 3;
constexpr std::uint32_t kAudio = 4;
constexpr std::uint32_t kData = 5;
// The largest run of audio read in one go: a chunk run is read whole up to
// here, a longer one in pieces of whole sample frames.
constexpr std::uint64_t kMaxAudioPacketBytes = 16u << 20;
// Chunks of a track lying back to back in the file are read together up to
// this, whatever the request: the rest waits for the next requests.
constexpr std::uint64_t kAdjacentAudioBytes = 1u << 20;
// The AAC grid of the compressed reads: packets of 1024 samples at 48 kHz,
// and the encoder's priming before the first sample.
constexpr std::uint64_t kAacPacketSamples = 1024;
// Compressed reads use this fixed rate to find the first packet of a clip; packetIndex works from
// the track's own sample rate and packet size instead.
constexpr std::uint64_t kAacRate = 48000;
constexpr std::uint64_t kAacPriming = 2112;

// Only the backslash separates: L"C:\\media\\a.mov" gives L"C:\\media" without the trailing
// backslash, and a bare L"a.mov" gives an empty folder while nameOf returns it whole.
std::wstring folderOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring nameOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

tnQtSourceClipBase::tnQtSourceClipBase(std::shared_ptr<tnWrapper> wrapper, std::int32_t dataRefIndex)
    : tnQtClip(dataRefIndex), m_wrapper(std::move(wrapper)) {}

tnQtSourceClipBase::tnQtSourceClipBase(std::shared_ptr<tnWrapper> wrapper, const tnQtClip& other)
    : tnQtClip(other), m_wrapper(std::move(wrapper)) {}

// m_firstRead is not copied, so its default of true applies: the copy announces its own read
// window and works out its own packet skip, even though the wrapper is shared.
tnQtSourceClipBase::tnQtSourceClipBase(const tnQtSourceClipBase& other) : tnQtClip(other), m_wrapper(other.m_wrapper) {}

// ---------------------------------------------------------------- reading

tnResult tnQtSourceClipBase::readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                                       std::uint32_t frameSizeHint, std::uint32_t bufferSize,
                                       std::uint32_t trackFrameBytes, std::uint32_t framesPerUnit, void* buffer,
                                       std::uint32_t* clipLength, std::uint32_t* bytesRead) {
    std::uint32_t spareWritten = 0;
    if (!bytesRead) bytesRead = &spareWritten;
    *bytesRead = 0;
    if (!m_wrapper) {
        m_firstRead = false;
        return kNoWrapper;
    }
    if (const tnResult opened = m_wrapper->open(); opened != TN_S_OK) {
        m_firstRead = false;
        return opened;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    tnResult result = TN_S_OK;
    try {
        // getRecordState comes first in the condition on purpose: it also marks the clip as in
        // record when the state is 1, which must happen even when the caller passes no clipLength.
        if (tnClip::isRecordingState(getRecordState()) && clipLength) *clipLength = getLength();
        // Done before the switch, so the essence knows its range before the first media byte is
        // asked for, and inside the try, so an exception from the lookups becomes a result code
        // too.
        if (m_firstRead) setReadWindow(trackType, startOffset);
        switch (trackType) {
            case kAudio:
                result = readAudio(clipFrame, startOffset, bufferSize, framesPerUnit, out, bytesRead);
                break;
            case kVideo:
                result = readVideo(clipFrame, frameSizeHint, bufferSize, trackFrameBytes, framesPerUnit, out,
                                   clipLength, bytesRead);
                break;
            case kData:
                result = readData(clipFrame, frameSizeHint, trackFrameBytes, framesPerUnit, out, bufferSize, clipLength,
                                  bytesRead);
                break;
            default:
                result = kReadFailed;
                break;
        }
    } catch (const tnParseException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"frame %d KLV problem %s (%I64d into file %s)", clipFrame, e.message(),
                    e.position(), e.context());
        result = e.code();
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"frame %d KLV problem %s", clipFrame, e.message());
        result = e.code();
    }
    // Cleared after the switch, not beside setReadWindow, because readCompressedAudio still tests
    // it during the first call.
    m_firstRead = false;
    return result;
}

void tnQtSourceClipBase::logMissingFrame(std::uint32_t frame) const {
    // Past the last sample is where the engine's reader reads on purpose
    // after a long-GOP clip (for post-charge it may not get): no error. A
    // frame missing inside the tables is one.
    const int level = frame >= sampleMap().totalSamples ? 6 : 3;
    // Frames count from 0, so with 100 samples frame 99 missing logs at level 3, while frame 100,
    // the first past the end, logs at level 6.
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), L"Frame %d is not in the QuickTime sample tables",
                frame);
}

tnResult tnQtSourceClipBase::readVideo(std::uint32_t frame, std::uint32_t frameSizeHint, std::uint32_t bufferSize,
                                       std::uint32_t trackFrameBytes, std::uint32_t framesPerUnit, std::uint8_t* buffer,
                                       std::uint32_t* clipLength, std::uint32_t* bytesRead) {
    // A null movie is a normal case: any other wrapper type takes the general readFrame at the
    // end, which has no parameter for the buffer's size. That is one reason the size is checked
    // here first.
    auto* movie = dynamic_cast<tnMov*>(m_wrapper.get());
    if (movie && movie->imxPrefix()) return readKlvFrame(frame, bufferSize, buffer, bytesRead);
    std::uint32_t remaining = 0;
    std::uint32_t size = 0;
    const std::uint64_t offset = lookupSample(frame, &remaining, &size);
    // A frame the tables do not hold has no place in the file: reading the
    // file's first bytes instead would hand out rubbish as a picture.
    if (remaining == 0) {
        logMissingFrame(frame);
        return kReadFailed;
    }
    // Tested after remaining, because a failed lookup also gives size 0; here the sample exists
    // and holds no bytes.
    if (size == 0) return kEmptySample;
    if (size > bufferSize) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Frame %d of %d bytes does not fit the buffer of %d bytes", frame, size,
                    bufferSize);
        return kReadFailed;
    }
    if (movie) {
        return movie->readVideoFrame(kVideo, 0, offset, frameSizeHint, size, trackFrameBytes, framesPerUnit, buffer,
                                     bufferSize, clipLength, bytesRead);
    }
    return m_wrapper->readFrame(kVideo, 0, offset, frameSizeHint, size, trackFrameBytes, framesPerUnit, buffer,
                                clipLength, bytesRead);
}

// Reads a frame stored as a KLV triplet: the key must match, the BER length gives the picture's
// size, and the value goes to the buffer. The size in the sample table is not used, hence the null
// argument to lookupSample.
tnResult tnQtSourceClipBase::readKlvFrame(std::uint32_t frame, std::uint32_t bufferSize, std::uint8_t* buffer,
                                          std::uint32_t* bytesRead) {
    std::uint32_t remaining = 0;
    const std::uint64_t offset = lookupSample(frame, &remaining, nullptr);
    if (remaining == 0) {
        logMissingFrame(frame);
        return kReadFailed;
    }
    tnKlvParser klv(m_wrapper->essence());
    // The parser reads from the wrapper's essence, so the position must be set before readKey.
    if (const tnResult sought = m_wrapper->seek(offset); tnFailed(sought)) return sought;
    tnUL key;
    const tnUL* found = klv.readKey(key);
    // Only a picture element holds the frame; any other key means the sample
    // is not what the tables say, and the read must not pass for a frame.
    if (found != &tnULDictionary::entry(ul::CPpictureItem)) {
        klv.fail(L"KLV key of the frame is not a picture element");
    }
    std::uint32_t length = klv.readBerLength();
    if (length > bufferSize) {
        TL_WriteLog(7, tnLogModule().c_str(), L"KLV container longer than buffer %x > %x", length, bufferSize);
        // An oversized picture is cut to the buffer here, whereas readVideo refuses one. The cut
        // also keeps bufferSize - length below from wrapping.
        length = bufferSize;
    }
    const tnResult result = m_wrapper->essence()->read(buffer, length);
    // The rest of the buffer is zeroed and the full size reported: a picture of 200000 bytes in a
    // buffer of 250000 gets 50000 zeros and bytesRead 250000. This happens even if the read
    // failed; the result code carries the failure.
    std::memset(buffer + length, 0, bufferSize - length);
    *bytesRead = bufferSize;
    return result;
}

tnResult tnQtSourceClipBase::readData(std::uint32_t frame, std::uint32_t frameSizeHint, std::uint32_t trackFrameBytes,
                                      std::uint32_t framesPerUnit, std::uint8_t* buffer, std::uint32_t bufferSize,
                                      std::uint32_t* clipLength, std::uint32_t* bytesRead) {
    // Data samples have their own list, indexed directly by frame number, and do not go through
    // the sample map.
    if (frame >= dataSamples().size()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Data sample %d is not in the QuickTime data track", frame);
        return kReadFailed;
    }
    const DataSample sample = dataSamples()[frame];
    if (sample.size > bufferSize) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Frame %d of %d bytes does not fit the buffer of %d bytes", frame,
                    sample.size, bufferSize);
        return kReadFailed;
    }
    return m_wrapper->readFrame(kData, 0, sample.offset, frameSizeHint, sample.size, trackFrameBytes, framesPerUnit,
                                buffer, clipLength, bytesRead);
}

tnResult tnQtSourceClipBase::readAudio(std::uint32_t frame, std::uint64_t startOffset, std::uint32_t bufferSize,
                                       std::uint32_t framesPerUnit, std::uint8_t* buffer, std::uint32_t* bytesRead) {
    const tnEssenceAttr* attr = trackAttributes();
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    if (attr) tnFrameRateHelper::toRational(attr->m_FrameRate, numerator, denominator);
    // Compressed audio may lack a block align since it is addressed by packet. For uncompressed
    // audio a zero would divide by zero below. The numerator is a divisor in both paths.
    if (!attr || numerator == 0 || (attr->m_BlockAlign == 0 && !attr->m_Compressed)) {
        TN_THROW(tnException, L"Audio clip without sample layout or frame rate", kReadFailed);
    }
    std::uint32_t position = 0;
    auto& pending = pendingPackets();
    // What the previous request left unread goes out first. If that fills the buffer, the loop is
    // skipped and the packet stays queued with its remaining bytes.
    if (!pending.empty()) position = pending.front().copyOut(buffer, bufferSize);
    while (position < bufferSize) {
        // Reaching this point means the front packet ran dry before the buffer was full, so it is
        // finished.
        if (!pending.empty()) pending.pop_front();
        if (attr->m_Compressed)
            return readCompressedAudio(frame, bufferSize, framesPerUnit, buffer, position, bytesRead);
        const std::uint64_t bytesPerFrame = attr->m_BlockAlign;
        // The position already filled counts as part of the offset: with 3000 bytes copied and a
        // block align of 4, the lookup moves on by 750 samples.
        const std::uint64_t sample = audioSampleIndex(frame, startOffset + position);
        std::uint32_t remaining = 0;
        const std::uint64_t offset = lookupSample(sample, &remaining, nullptr);
        tnQtAudioPacket packet;
        if (remaining != 0) {
            // The cap rounded down to whole sample frames: for 6-byte frames 16777216 / 6 gives
            // 2796202 frames, or 16777212 bytes. The minimum of one frame keeps the read from
            // being empty when a frame exceeds the cap.
            const std::uint64_t whole =
                std::max<std::uint64_t>(1, kMaxAudioPacketBytes / bytesPerFrame) * bytesPerFrame;
            std::uint64_t run = std::min(bytesPerFrame * remaining, whole);
            // The chunks that follow this one in the file go in the same
            // read (up to kAdjacentAudioBytes, or what the request needs):
            // a writer lays a track's chunks side by side between two
            // pictures, and each read is a system call.
            const std::uint64_t wanted = std::max<std::uint64_t>(bufferSize - position, kAdjacentAudioBytes);
            // While run is below whole it has not been cut, so offset + run is exactly where
            // sample next must start to be adjacent. A 4000-byte run at 5000 is joined by one at
            // 9000, giving 8000 bytes. A gap, or the end of the map (more is 0), stops the
            // joining.
            for (std::uint64_t next = sample + remaining; run < wanted && run < whole;) {
                std::uint32_t more = 0;
                if (lookupSample(next, &more, nullptr) != offset + run || more == 0) break;
                run = std::min(run + bytesPerFrame * more, whole);
                next += more;
            }
            const auto bytes = static_cast<std::uint32_t>(run);
            packet.capacity = packet.unread = bytes;
            packet.data = std::make_unique<std::uint8_t[]>(bytes);
            fillPacket(packet, offset);
        } else {
            // The map has no such sample, so the rest of the request becomes one packet of zeros,
            // which make_unique supplies for arrays. It fills the buffer exactly and thereby ends
            // the loop. With 2000 of 8000 bytes missing the log says 25%.
            const std::uint32_t silence = bufferSize - position;
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"Adding %d bytes of silence which represents %d%% of the requested audio packet. \r\n\t\tIf "
                        L"this warning appears again for this movie then this is probably an error.",
                        silence, static_cast<std::uint32_t>(std::uint64_t{silence} * 100 / bufferSize));
            packet.capacity = packet.unread = silence;
            packet.data = std::make_unique<std::uint8_t[]>(silence);
        }
        pending.push_back(std::move(packet));
        // Copied from the packet inside the queue, so that the count of unread bytes the next
        // request relies on is updated there.
        const std::uint32_t copied = pending.back().copyOut(buffer + position, bufferSize - position);
        position += copied;
        // Without progress the loop would never end.
        if (copied == 0) TN_THROW(tnException, L"Error reading audio", kReadFailed);
    }
    *bytesRead = bufferSize;
    return TN_S_OK;
}

void tnQtSourceClipBase::fillPacket(tnQtAudioPacket& packet, std::uint64_t offset) {
    // A failed read leaves the packet's zeros: the packet counts as full
    // either way, so the audio keeps its length.
    // A chunk is read by itself: through the read block it would bring in a
    // block's worth of the video around it (a mebibyte for a chunk of a few
    // kilobytes), which a transfer reads, or copies, on its own.
    if (m_wrapper->seek(offset) != TN_S_OK) return;
    // Falls back to the ordinary read only when the uncached one is not implemented; another error
    // is not retried. Neither result reaches the caller.
    if (m_wrapper->readUncached(packet.data.get(), packet.capacity) == TN_E_NOTIMPL) {
        m_wrapper->read(packet.data.get(), packet.capacity);
    }
}

tnResult tnQtSourceClipBase::readCompressedAudio(std::uint32_t frame, std::uint32_t bufferSize,
                                                 std::uint32_t framesPerUnit, std::uint8_t* buffer,
                                                 std::uint32_t position, std::uint32_t* bytesRead) {
    const tnEssenceAttr& attr = *trackAttributes();
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(attr.m_FrameRate, numerator, denominator);
    // With 0 here packetIndex would return 0 for both ends of the range, and the request would
    // succeed with no packets.
    if (attr.m_SamplesPerPacket == 0)
        TN_THROW(tnException, L"Compressed audio without samples per packet", kReadFailed);
    std::uint64_t first = packetIndex(frame);
    // The end is the first packet of the following request, so consecutive requests neither repeat
    // nor skip a packet. At 48000 Hz, 25 frames per second and 1024 samples per packet, frame 1
    // covers packets 2 and 3, and frame 2 starts at 4.
    const std::uint64_t end = packetIndex(std::uint64_t{frame} + framesPerUnit);
    if (m_firstRead) {
        // The first read starts one packet early and records how many samples to skip. Frame 10 at
        // 25 frames per second gives p = 19200 + 2112 = 21312, hence a skip of 832 and first = 20
        // - 1 = 19. As p is at least 2112, the quotient is at least 2 and the subtraction cannot
        // wrap.
        const std::uint64_t p = std::uint64_t{frame} * denominator * kAacRate / numerator + kAacPriming;
        setFirstPacketSkip(static_cast<std::uint32_t>(p % kAacPacketSamples));
        first = p / kAacPacketSamples - 1;
    }
    tnResult result = TN_S_OK;
    for (std::uint64_t i = first; i < end; ++i) {
        std::uint32_t size = 0;
        const std::uint64_t offset = lookupSample(i, nullptr, &size);
        // An absent packet and one of size 0 both end the audio. The break still reaches the
        // assignment of bytesRead, so packets already copied are delivered along with kEndOfAudio.
        if (size == 0) {
            result = kEndOfAudio;
            break;
        }
        // Each packet goes out behind its length; one that does not fit the
        // caller's buffer is not cut, the read fails.
        if (std::uint64_t{size} + 4 > bufferSize - position) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Audio packet %d of %d bytes does not fit the buffer of %d bytes",
                        static_cast<std::uint32_t>(i), size, bufferSize - position);
            return kReadFailed;
        }
        // The length is written low byte first whatever the host's byte order: 300 becomes 2C 01
        // 00 00.
        for (int b = 0; b < 4; ++b) buffer[position + b] = static_cast<std::uint8_t>(size >> (8 * b));
        // Unlike the uncompressed path, a failed read is not replaced by silence; it ends the
        // request.
        if (m_wrapper->seek(offset) != TN_S_OK || m_wrapper->read(buffer + position + 4, size) != TN_S_OK) {
            TN_THROW(tnException, L"Error reading audio", kReadFailed);
        }
        position += 4 + size;
    }
    *bytesRead = position;
    return result;
}

std::uint64_t tnQtSourceClipBase::audioSampleIndex(std::uint64_t frame, std::uint64_t startOffset) const {
    const tnEssenceAttr& attr = *trackAttributes();
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(attr.m_FrameRate, numerator, denominator);
    if (numerator == 0 || attr.m_BlockAlign == 0) return 0;
    // Multiplying before dividing keeps fractional rates exact until the final rounding down:
    // 48000 Hz at 30000/1001 puts frame 1 at 48048000 / 30000 = 1601. A startOffset of 400 with a
    // block align of 4 adds 100, giving 1701.
    return std::uint64_t{attr.m_SampleRate} * denominator * frame / numerator + startOffset / attr.m_BlockAlign;
}

std::uint64_t tnQtSourceClipBase::packetIndex(std::uint64_t frame) const {
    const tnEssenceAttr& attr = *trackAttributes();
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(attr.m_FrameRate, numerator, denominator);
    const std::uint64_t divisor = std::uint64_t{attr.m_SamplesPerPacket} * numerator;
    if (divisor == 0) return 0;
    const std::uint64_t samples = std::uint64_t{attr.m_SampleRate} * denominator * frame;
    // Rounds up to the first packet starting at or after the frame: 48000 / 25600 = 1.875 becomes
    // 2 for frame 1 at 25 frames per second with 1024-sample packets.
    return samples / divisor + (samples % divisor != 0 ? 1 : 0);
}

// ---------------------------------------------------------------- read window

void tnQtSourceClipBase::setReadWindow(std::uint32_t trackType, std::uint64_t startOffset) {
    std::uint64_t start = 0;
    const std::uint64_t in = getInPoint();
    if (tnClip::getInPoint() != 0) {
        // Steps back over the head pre-charge and one frame more: in point 100 with a pre-charge
        // of 2 starts at frame 97. The comparison below stops the unsigned subtraction from
        // wrapping near the clip's beginning.
        const std::uint64_t back = std::uint64_t{getHeadPreCharge()} + 1;
        start = byteOffsetOf(trackType, in > back ? in - back : 0, startOffset);
    }
    const std::uint64_t end = byteOffsetOf(trackType, in + getLength() + getTailPostCharge(), startOffset);
    const std::uint64_t windowStart = start < kReadWindowMargin ? 0 : start - kReadWindowMargin;
    std::uint64_t windowEnd = std::numeric_limits<std::uint64_t>::max();
    // An end of 0 means the frame after the tail is not in the tables, so the window stays open to
    // the largest offset. The second test keeps the added margin from overflowing.
    if (end != 0 && end <= windowEnd - kReadWindowMargin) windowEnd = end + kReadWindowMargin;
    const auto& essence = m_wrapper->essence();
    if (!essence) return;
    essence->setReadRangeStart(windowStart);
    // The essence takes a length, not an end; for an open window it is the maximum less the start,
    // so start plus length does not overflow.
    essence->setReadRangeLength(windowEnd - windowStart);
}

std::uint64_t tnQtSourceClipBase::byteOffsetOf(std::uint32_t trackType, std::uint64_t n, std::uint64_t startOffset) {
    // 0 stands for not found here, as it does in the sample map's lookup; setReadWindow relies on
    // that for its end.
    if (trackType == kData) return n < dataSamples().size() ? dataSamples()[n].offset : 0;
    if (trackType == kAudio) {
        const tnEssenceAttr* attr = trackAttributes();
        if (!attr) return 0;
        if (attr->m_Compressed) {
            const std::uint64_t packet = packetIndex(n);
            // Asks for the packet before the frame's, since the first compressed read also starts
            // early; packet 0 has none before it and stands for itself.
            return lookupSample(packet > 0 ? packet - 1 : 0, nullptr, nullptr);
        }
        return lookupSample(audioSampleIndex(n, startOffset), nullptr, nullptr);
    }
    return lookupSample(n, nullptr, nullptr);
}

// ---------------------------------------------------------------- wrapper

tnResult tnQtSourceClipBase::setPath(const std::wstring& folder, const std::wstring& fileName) {
    if (!m_wrapper) return kNoWrapper;
    return m_wrapper->setPath(folder.c_str(), fileName.c_str());
}

tnResult tnQtSourceClipBase::setFilePath(const std::wstring& path) { return setPath(folderOf(path), nameOf(path)); }

bool tnQtSourceClipBase::close() {
    // Releases this clip's share only; copies made from it keep the wrapper open. Afterwards
    // readFrame and setPath return kNoWrapper.
    m_wrapper.reset();
    return false;
}

void tnQtSourceClipBase::setStartOffset(std::uint64_t offset) {
    // The clip records the offset even without a wrapper.
    setMediaDataOffset(offset);
    if (m_wrapper) m_wrapper->setDataOffset(offset);
}

bool tnQtSourceClipBase::validateMedia(EFrameRate rate) {
    if (!m_wrapper) return false;
    // H.264 media is validated from offset 0, other codecs from the clip's start offset.
    const std::uint64_t offset = codecNumber() == tnCodec::kNumberH264 ? 0 : getStartOffset();
    const bool ok = m_wrapper->validate(rate, m_wrapper->getCodec(), offset);
    tnVS sampling;
    // Fetched after validate and written back below, with the track's values laid over the
    // wrapper's for the listed keys. Keys the track lacks, or holds as something other than a
    // string, keep the wrapper's value.
    m_wrapper->getVideoSampling(sampling);
    if (const tnEssenceAttr* attr = trackAttributes()) {
        using namespace tnAttributeKeys;
        for (const std::wstring* key : {&kBrand, &kChromaSampling, &kMpeg2Profile, &kMpeg2Level}) {
            if (attr->m_Sampling.hasAttribute(*key) &&
                attr->m_Sampling.get(*key).type() == tnAttributes::Value::String) {
                sampling.set(*key, attr->m_Sampling.get(*key).asString());
            }
        }
    }
    m_wrapper->setVideoSampling(sampling);
    return ok;
}

bool tnQtSourceClipBase::getVideoSampling(tnAttributes& sampling) {
    // Without a wrapper the caller's sampling stays untouched; with one it is replaced even when
    // the result is false.
    if (!m_wrapper) return false;
    tnVS vs;
    const bool found = m_wrapper->getVideoSampling(vs);
    // Every frame asks: the map is moved, not copied a second time.
    sampling = std::move(vs);
    return found;
}

bool tnQtSourceClipBase::getEssenceAttr(tnEssenceAttr& attr) { return m_wrapper && m_wrapper->getEssenceAttr(attr); }

std::int32_t tnQtSourceClipBase::getRecordState() {
    if (!m_wrapper) return -1;
    const std::int32_t state = m_wrapper->recordState();
    // This can only set the mark; clearing it is left to testRecordState.
    if (state == 1) setInRecord(true);
    return state;
}

std::int32_t tnQtSourceClipBase::testRecordState() {
    if (!m_wrapper) return -1;
    // The mark is cleared before the test, so a state of 1 from inRecordTest has the last word.
    if (m_wrapper->recordState() == -1) setInRecord(false);
    const std::int32_t state = m_wrapper->inRecordTest();
    if (state == 1) setInRecord(true);
    return state;
}

void tnQtSourceClipBase::setRecordState(std::int32_t state) {
    if (m_wrapper) m_wrapper->setRecordState(state);
}

tnResult tnQtSourceClipBase::setCodec(std::unique_ptr<tnCodec> codec) {
    // Checked before release: on this path the unique_ptr still owns the codec and destroys it,
    // where a released pointer would leak.
    if (!m_wrapper) return kNoWrapper;
    m_wrapper->setCodec(codec.release());
    return TN_S_OK;
}

// The pointer is borrowed from the wrapper and null without one; close may end its life.
tnCodec* tnQtSourceClipBase::codec() const { return m_wrapper ? m_wrapper->getCodec() : nullptr; }

std::int32_t tnQtSourceClipBase::codecNumber() const {
    const tnCodec* held = codec();
    return held ? held->number() : 0;
}

void tnQtSourceClipBase::setVideoSampling(const tnVS& sampling) {
    // Without a wrapper the value is dropped silently, as in the two setters below, so the wrapper
    // has to be there first.
    if (m_wrapper) m_wrapper->setVideoSampling(sampling);
}

void tnQtSourceClipBase::setEssenceAttr(const tnEssenceAttr& attr) {
    if (m_wrapper) m_wrapper->setEssenceAttr(attr);
}

void tnQtSourceClipBase::setEssence(std::shared_ptr<tnEssence> essence) {
    if (m_wrapper) m_wrapper->setEssence(std::move(essence));
}
