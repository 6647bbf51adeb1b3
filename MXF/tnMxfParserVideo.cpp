// The picture path of the composition: a picture descriptor becomes the
// video sampling that chooses decoders, encoders and output formats, made by
// the essence family that claims it (tnMxfPictureFamilies.h) and completed
// from the media core's presets.
#include <algorithm>

#include "TolvernLog.h"
#include "tnEssenceGuards.h"
#include "tnException.h"
#include "tnFrameProcessor.h"
#include "tnLogModule.h"
#include "tnMxf.h"
#include "tnMxfFailure.h"
#include "tnMxfParser.h"
#include "tnMxfPictureFamilies.h"
#include "tnTrack.h"
#include "tnVideoSampling2Search.h"
#include "tnVideoSamplingHelper.h"

namespace {

// Byte n (12 to 15) of the coding label, as the file holds it.
std::uint8_t codingByte(const tnULRef& coding, int n) {
    // Bytes 12 to 15 come from the reference's own tail, so byte 14 is tail()[2]; the shared label
    // supplies the earlier ones.
    return n < 12 ? coding.label().bytes()[n] : coding.tail()[n - 12];
}

std::int32_t storedOr(std::int32_t value, std::int32_t fallback) { return value != 0 ? value : fallback; }

// A picture element key: of the generic container (byte 12 0x15), of a
// content package (0x05), or the compound element DV travels in (0x18).
bool isPictureElementKey(const std::uint8_t* key) {
    static constexpr std::uint8_t kPrefix[] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02};
    // Bytes 0 to 5 and byte 12 decide. Bytes 6 to 11 are not looked at, so keys that differ there
    // still match.
    return std::equal(std::begin(kPrefix), std::end(kPrefix), key) &&
           (key[12] == 0x15 || key[12] == 0x05 || key[12] == 0x18);
}

}  // namespace

// Returns 0, 1 or 2, taking the first source that decides: the coding label, then the bit rate,
// then the subsampling, and last the stored width. pictureEssenceCoding must be set, as it is read
// without a check.
int tnMxfParser::avcIntraClass(const MXFcdciEssenceDescriptor& descriptor) {
    switch (codingByte(*descriptor.pictureEssenceCoding, 14)) {
        case 0x21:
            return 0;
        case 0x31:
            return 1;
        case 0x30:
            return 2;
        default:
            break;
    }
    const auto* mpeg = dynamic_cast<const MXFmpeg2EssenceDescriptor*>(&descriptor);
    // A bit rate of 50000000 gives class 0 and 100000000 gives class 1. Zero means not stated and
    // falls through to the subsampling.
    if (mpeg && mpeg->bitRate != 0) return mpeg->bitRate > 99999999 ? 1 : 0;
    // The subsampling of the two AVC-Intra classes' descriptors.
    if (descriptor.horizontalSubsampling == 2 && descriptor.verticalSubsampling == 2) return 0;
    // Subsampling of 2 by 2 is 4:2:0 and gives class 0; 2 by 1 is 4:2:2 and gives class 1.
    if (descriptor.horizontalSubsampling == 2 && descriptor.verticalSubsampling == 1) return 1;
    if (mpeg && (descriptor.storedWidth == 1440 || descriptor.storedWidth == 960)) return 0;
    fail(L"Unrecognised Video Type in MXF file");
}

// Looks at the first sub-descriptor reference alone. The match is by address, so the reference and
// the set must share one tnUID object. The result is null when the set is not listed or is of
// another type.
XAVCSubDescriptor* tnMxfParser::findAvcSubDescriptor(const MXFpictureEssenceDescriptor& descriptor) {
    if (descriptor.subDescriptors.empty()) return nullptr;
    const tnUID* first = descriptor.subDescriptors.front();
    for (KLVset* set : m_allSets) {
        if (set->instanceUid() == first) return dynamic_cast<XAVCSubDescriptor*>(set);
    }
    return nullptr;
}

// Returns up to most bytes from the start of the first picture, fewer if the picture is shorter,
// and an empty vector if none could be read. Callers must therefore check the size before
// indexing.
std::vector<std::uint8_t> tnMxfParser::firstPictureBytes(std::size_t most) {
    // A content package holds a system item, fills and sound besides its
    // picture: a few elements are enough to pass them.
    constexpr int kElementsPassed = 8;
    std::vector<std::uint8_t> bytes;
    tnEssence& essence = openEssence();
    tnEssencePositionGuard back(essence);
    try {
        std::uint64_t at = 0;
        std::uint32_t size = 0;
        // In a clip-wrapped file the offset leads straight to picture data with no KLV around it,
        // so the frame size has to be asked for here. Otherwise the length field found in the loop
        // limits the read.
        if (tnFailed(frameOffset(0, at, isClipWrapped() ? &size : nullptr)) || essence.seek(at) != TN_S_OK)
            return bytes;
        if (isClipWrapped()) {
            bytes.resize(std::min<std::size_t>(most, size));
            readBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            return bytes;
        }
        for (int n = 0; n < kElementsPassed; ++n) {
            std::uint8_t key[16];
            readBytes(key, sizeof key);
            const std::uint64_t length = readBerLength64();
            if (isPictureElementKey(key)) {
                bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, length)));
                readBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
                return bytes;
            }
            const std::uint64_t next = essence.position() + length;
            // A sum smaller than one of its parts has wrapped, which a damaged length can cause;
            // the search ends there instead of seeking backwards.
            if (next < length || essence.seek(next) != TN_S_OK) break;
        }
    } catch (const tnException&) {
        // The vector is sized before it is filled, so a read that throws would otherwise leave
        // zeros that look like picture data.
        bytes.clear();
    }
    TL_WriteLog(4, tnLogModule().c_str(), L"No picture element found at the start of the MXF essence");
    return bytes;
}

std::shared_ptr<tnClip> tnMxfParser::BTSProcessVideoTrack(MXFsourcePackage& package, MXFsourceClip& clip,
                                                          tnTrack& newTrack) {
    readTrackOrigin(package);
    KLVset* set = mxfSetOf(package.descriptor);
    if (!set) fail(L"no Video Essence Descriptor");
    auto* descriptor = dynamic_cast<MXFcdciEssenceDescriptor*>(set);
    if (!descriptor) {
        // With several essences in one file, the first sub-descriptor that is a CDCI descriptor
        // supplies the picture.
        if (auto* multi = dynamic_cast<MXFmultiEssence*>(set)) {
            for (tnUID* uid : multi->subDescriptors) {
                if ((descriptor = dynamic_cast<MXFcdciEssenceDescriptor*>(mxfSetOf(uid)))) break;
            }
        }
        if (!descriptor) fail(L"can't find CDCI Essence Descriptor");
    }
    const MXFcdciEssenceDescriptor& d = *descriptor;

    newTrack.setType(tnTrack::kVideo);
    m_attributes.m_FrameRate = m_frameRate;
    // Zero stands for not known yet: the family may supply a size, and if it leaves zero the
    // maximum for the sampling is worked out further down.
    m_attributes.m_FrameBytes = 0;
    tnVS& s = m_attributes.m_Sampling;
    // m_attributes belongs to the parser, so the sampling is emptied first; values left from an
    // earlier track would otherwise take part in the preset search.
    s = tnVS();

    const tnMxfPictureInput picture(*this, d);
    const tnMxfPictureFamily* family = mxfPictureFamilyOf(picture);
    if (!family) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unrecognised Video type in MXF file");
        fail(L"Unrecognised Video Type in MXF file", TN_E_MXF_VIDEO_TYPE_UNRECOGNISED);
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"MXF picture read as %s", family->name());
    tnMxfPictureExtras extras;
    family->describe(picture, s, extras);
    if (extras.frameProcessor) m_frameProcessor = extras.frameProcessor;
    m_attributes.m_FrameBytes = extras.frameBytes;

    try {
        // The family sets what it knows of the sampling and the matching preset replaces it whole.
        // The sizes read below are therefore the preset's.
        s = tnVideoSampling2::findPreset(s);
    } catch (const tnException&) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Unable to find matching preset for %s\n", s.toXmlText().c_str());
        throwMxfFailure(L"No matching preset", TN_E_MXF_PARSE);
    }

    const std::int32_t width = s.getInt(L"stored width", s.getInt(L"display width", 0));
    const std::uint32_t aspectNumerator = mxfNumerator(d.aspectRatio);
    // Up to 720 wide the descriptor decides: a numerator of 16 gives 2, anything else gives 1.
    // Wider pictures get 2 whatever the descriptor says.
    if (width <= 720) {
        m_attributes.m_Aspect = aspectNumerator == 16 ? 2 : 1;
    } else {
        m_attributes.m_Aspect = 2;
        if (aspectNumerator == 4) {
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"HD format but CDCI aspect ratio given as 4/3, overriding and setting aspect to 16/9");
        }
    }
    if (d.hasActiveFormat()) {
        std::uint8_t afd = d.activeFormatDescriptor;
        if (m_preface && (m_preface->version & 0xFF) < 3 && (afd & 0x60) == 0) {
            // Moves the four code bits up to bits 3 to 6 and the 0x10 flag to bit 2, so 0x1A
            // becomes 0x50 + 4 = 0x54. This is done only if the low byte of the preface version is
            // below 3 and bits 5 and 6 are clear; a value with either of them set is kept as it
            // is.
            afd = static_cast<std::uint8_t>(((afd & 0x0F) << 3) + ((afd & 0x10) ? 4 : 0));
        }
        m_attributes.m_Afd = afd;
    } else {
        // 255 marks a descriptor that carries no active format.
        m_attributes.m_Afd = 255;
    }
    if (m_attributes.m_FrameBytes == 0) {
        m_attributes.m_FrameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(s, m_attributes.m_FrameRate);
    }
    newTrack.essenceAttr() = m_attributes;
    tnVS& own = newTrack.essenceAttr().m_Sampling;
    // Stored and display sizes stand in for each other. If the preset gives only a stored size of
    // 1920 by 1080, the track gets that as its display size too, and a size missing in both forms
    // becomes 0.
    const std::int32_t storedWidth = s.getInt(L"stored width", s.getInt(L"display width", 0));
    const std::int32_t storedHeight = s.getInt(L"stored height", s.getInt(L"display height", 0));
    const std::int32_t displayWidth = s.getInt(L"display width", s.getInt(L"stored width", 0));
    const std::int32_t displayHeight = s.getInt(L"display height", s.getInt(L"stored height", 0));
    own.set(L"stored width", storedOr(storedWidth, 0));
    own.set(L"stored height", storedHeight);
    own.set(L"display width", displayWidth);
    own.set(L"display height", displayHeight);
    return fillOutClipInfo(package, clip.sourceTrackId, *descriptor, 0, static_cast<std::uint64_t>(clip.startPosition),
                           static_cast<std::uint32_t>(clip.duration), m_timelinePosition, 1, 1);
}
