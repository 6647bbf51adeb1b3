/*
 * Supplies the fallback answers for clip operations a kind does not override, the frame arithmetic
 * of tnClip, and the clips without media. Span and tail start from the virtual getLength, so a
 * reference clip's shared length flows into both. A repeat count of 0 marks a clip that is not
 * repeated.
 */
#include "tnClip.h"

#include <algorithm>
#include <limits>

std::wstring tnClip::dump(std::uint32_t) const { return {}; }

tnResult tnClip::setFilePath(const std::wstring&) { return TN_E_NOTIMPL; }

std::shared_ptr<tnClip> tnClip::clone() const { return nullptr; }

void tnClip::setRecordState(std::int32_t) {}

void tnClip::setWrapperValue(const tnWrapperReadOptions&) {}

tnResult tnClip::setIndex(tnCodec*) { return TN_E_NOTIMPL; }

void tnClip::setEffectiveLength(std::uint32_t frames) {
    if (m_repeatCount != 0) {
        m_repeatCount = frames;
    } else {
        setLength(frames);
    }
}

std::uint32_t tnClip::getSpan() const {
    // Widened to 64 bits so that the product of two 32-bit counts cannot wrap before it is capped:
    // 70000 frames repeated 70000 times make 4900000000 and are answered as 4294967295.
    const std::uint64_t length = getLength();
    if (m_repeatCount == 0) return static_cast<std::uint32_t>(length);
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(length * m_repeatCount, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t tnClip::getTailLength() const {
    if (!m_tailStart.isSet()) return 0;
    const std::uint32_t length = getLength();
    // A tail start past the end leaves no tail rather than a wrapped length.
    return m_tailStart.get() < length ? length - m_tailStart.get() : 0;
}

tnResult tnDumbClip::readFrame(std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                               std::uint32_t, void*, std::uint32_t*, std::uint32_t*) {
    return kNoMedia;
}

tnResult tnDumbClip::setPath(const std::wstring& folder, const std::wstring& fileName) {
    m_folder = folder;
    m_fileName = fileName;
    return TN_S_OK;
}

std::uint32_t tnRefClip::getLength() const {
    if (m_lengthSource && m_lengthSource->hasLength) return m_lengthSource->length.get();
    return tnDumbClip::getLength();
}
