/*
 * Senses a raw H.264 stream and then reads its frames by number. Validation runs a probe of the
 * stream through tnH264Attr, which keeps the measured sizes; the wrapper's bind takes them over,
 * and readFrame computes positions from them. So the codec must have sensed the stream before the
 * first read, or bind answers kNotSensed. Each frame read is prepared in the caller's buffer,
 * which may need more room than the frame has in the file.
 */
#include "tnH264.h"

#include <algorithm>

#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"

// Goes through the description constructor because copying m_Attr would share the parameter sets
// and carry over the measured sizes. Attributes other than sampling and rate are not taken from
// the source.
tnH264::tnH264(const tnH264& other)
    : tnCodec(other), m_Attr(other.m_Attr.attributes().m_Sampling, other.m_Attr.attributes().m_FrameRate) {}

// The copy constructor is private, so std::make_unique could not call it.
std::unique_ptr<tnCodec> tnH264::clone() const { return std::unique_ptr<tnCodec>(new tnH264(*this)); }

void tnH264::setVideoSampling(const tnVS& sampling) {
    if (&sampling != &m_Attr.attributes().m_Sampling) m_Attr.attributes().m_Sampling = sampling;
}

bool tnH264::getVideoSampling(tnVS& sampling) {
    if (&sampling != &m_Attr.attributes().m_Sampling) sampling = m_Attr.attributes().m_Sampling;
    return true;
}

bool tnH264::getEssenceAttr(tnEssenceAttr& attr) {
    // The attributes are copied out even when the answer is false.
    attr = m_Attr.attributes();
    return attr.m_Valid;
}

tnResult tnH264::validate(EFrameRate rate, tnEssence& essence) {
    const std::wstring module = tnLogModule();
    TL_WriteLog(5, module.c_str(), L"H264 validate ...");
    if (const tnResult opened = openForSensing(essence, tnEssenceKindH264); tnFailed(opened)) return opened;
    essence.refreshSize();
    std::uint64_t length = kProbeBytes;
    // An essence of 2000000 bytes is probed whole; one of 8000000 bytes keeps the 5000000-byte
    // limit.
    if (kProbeBytes >= essence.lastKnownSize()) {
        essence.refreshSize();
        length = essence.lastKnownSize();
    }
    tnEssenceAttr& attr = m_Attr.attributes();
    // Must precede the sensing, since frameBufferSize takes no rate and works with the one in the
    // attributes.
    if (attr.m_FrameRate == TN_FR_UNDEF) attr.m_FrameRate = rate;
    const std::vector<std::uint8_t> probe = readProbe(essence, static_cast<std::uint32_t>(length));
    std::uint32_t frameSize = 0;
    tnResult result = TN_S_OK;
    try {
        // The size itself is not used further; the call matters for the result code and for what
        // the sensing leaves in m_Attr, which bind reads.
        result = m_Attr.frameBufferSize(probe, frameSize);
    } catch (const tnException& e) {
        // Codecs answer by result codes: a stream that breaks the sensing is no
        // stream this codec can describe.
        result = e.code();
    }
    if (tnFailed(result)) {
        TL_WriteLog(3, module.c_str(), L"H.264 validate : Not a H.264 file ?");
        result = kNotSensed;
    }
    // A failed sensing also clears an earlier validation, whereas a failed opening returns before
    // this point.
    setValidated(!tnFailed(result));
    return result;
}

std::shared_ptr<tnH264Wrapper> tnH264Wrapper::create(std::shared_ptr<tnEssence> essence,
                                                     std::unique_ptr<tnH264> codec) {
    if (!codec) codec = std::make_unique<tnH264>();
    return std::make_shared<tnH264Wrapper>(std::move(essence), std::move(codec));
}

tnResult tnH264Wrapper::bind() {
    auto* codec = dynamic_cast<tnH264*>(getCodec());
    if (codec == nullptr) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error retrieving H.264 codec");
        return kNoH264Codec;
    }
    const tnH264Attr& attr = codec->attributes();
    const auto& sizes = attr.accessUnitSizes();
    // Measured sizes come before recorded ones; a measured first frame of 0 means the sensing
    // found no complete measure.
    if (attr.measuredFirstFrame() != 0) {
        // The frames of the file as measured: the sizes recorded beside them
        // (each also less its 512-byte block) would misplace every frame of a
        // file whose frames all have one size.
        m_FirstFrameSize = attr.measuredFirstFrame();
        // With a single measured frame, later frames are taken to have its size.
        m_FrameSize = attr.measuredSecondFrame() != 0 ? attr.measuredSecondFrame() : m_FirstFrameSize;
    } else if (!sizes.empty()) {
        // The set is sorted, so sizes of 1000 and 1512 give 1512 for frame 0 and 1000 for the
        // others.
        m_FrameSize = *sizes.begin();
        m_FirstFrameSize = *sizes.rbegin();
    } else {
        // Nothing was sensed: there are no frames to address yet.
        TL_WriteLog(3, tnLogModule().c_str(), L"H.264 frame sizes unknown: the essence was not validated");
        return tnCodec::kNotSensed;
    }
    // Set only on success, so that a failed bind is tried again at the next read.
    m_BoundCodec = codec;
    return TN_S_OK;
}

tnResult tnH264Wrapper::readFrame(std::uint32_t, std::uint32_t unitIndex, std::uint64_t, std::uint32_t,
                                  std::uint32_t length, std::uint32_t, std::uint32_t, void* data, std::uint32_t*,
                                  std::uint32_t* lengthRead) {
    // The codec is compared by address, so sizes are taken once for each codec object.
    if (m_BoundCodec == nullptr || m_BoundCodec != getCodec()) {
        if (const tnResult bound = bind(); tnFailed(bound)) return bound;
    }
    std::uint64_t position = 0;
    std::uint32_t frameLength = m_FirstFrameSize;
    if (unitIndex > 0) {
        // Frame 1 follows frame 0 whichever of the two sizes is the larger.
        position = m_FirstFrameSize + std::uint64_t{unitIndex - 1} * m_FrameSize;
        frameLength = m_FrameSize;
    }
    // Checked before reading, because the whole frame goes straight into data.
    if (frameLength > length) {
        TL_WriteLog(3, tnLogModule().c_str(), L"AVC-I buffer too small %d < %d", length, frameLength);
        return tnH264Attr::kBufferTooSmall;
    }
    if (const tnResult sought = seek(position); tnFailed(sought)) return sought;
    auto* frame = static_cast<std::uint8_t*>(data);
    if (const tnResult read = tnWrapper::read(frame, frameLength); tnFailed(read)) return read;
    std::uint32_t prepared = frameLength;
    // Set before the preparation, so the caller has the count of bytes read even when prepareFrame
    // throws.
    if (lengthRead) *lengthRead = frameLength;
    tnResult result = TN_S_OK;
    try {
        // The static_cast relies on the dynamic_cast in bind having accepted this codec. The full
        // length is passed as capacity, so the frame may grow up to it.
        result = static_cast<tnH264*>(getCodec())->attributes().prepareFrame(frame, frameLength, length, prepared);
    } catch (const tnException& e) {
        // Logged where it was thrown; a wrapper answers by result code.
        return e.code();
    }
    if (lengthRead) *lengthRead = prepared;
    return result;
}
