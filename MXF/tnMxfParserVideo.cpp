// The picture path of the composition: a picture descriptor, chiefly its
// coding label, becomes the video sampling that chooses decoders, encoders
// and output formats, completed from the media core's presets.
#include <algorithm>
#include <cmath>

#include "TolvernLog.h"
#include "tnDNxHDAttr.h"
#include "tnDifSense.h"
#include "tnEssenceGuards.h"
#include "tnException.h"
#include "tnFrameProcessor.h"
#include "tnH264Attr.h"
#include "tnLogModule.h"
#include "tnMxf.h"
#include "tnMxfAttr.h"
#include "tnMxfClipHelpers.h"
#include "tnMxfParser.h"
#include "tnTrack.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2Search.h"
#include "tnVideoSamplingHelper.h"

namespace {

constexpr const wchar_t* kSource = L"MXF/tnMxfParserHelper";
constexpr tnResult kUnrecognised = tnCode(0x82400001);
constexpr tnResult kUnsupportedMpeg = tnCode(0x80E06048);
constexpr tnResult kStructure = tnCode(0x80E06023);

[[noreturn]] void throwCode(int line, const std::wstring& message, tnResult code) {
    TL_WriteDebugLog(7, tnLogModule().c_str(), kSource, line, L"Throwing an exception");
    throw tnException(kSource, line, message, code);
}

bool sameBytes(const tnULRef& ref, ul::Id id) { return ref.bytes() == tnULDictionary::entry(id).bytes(); }

// Byte n (12 to 15) of the coding label, as the file holds it.
std::uint8_t codingByte(const tnULRef& coding, int n) {
    return n < 12 ? coding.label().bytes()[n] : coding.tail()[n - 12];
}

std::int32_t storedOr(std::int32_t value, std::int32_t fallback) { return value != 0 ? value : fallback; }

// Long-GOP H.264 as the descriptor gives it; bit rate, profile, chroma and
// depth follow from the descriptor (fillH264Attributes).
tnVS xavcLongGop(const std::wstring& scan, std::int32_t displayWidth, std::int32_t displayHeight,
                 std::int32_t storedWidth, std::int32_t storedHeight) {
    tnVS vs(L"mpeg4", L"h264");
    vs.set(L"mpeg max gop length", 20);
    vs.set(L"display width", displayWidth);
    vs.set(L"display height", displayHeight);
    vs.set(L"stored width", storedWidth);
    vs.set(L"stored height", storedHeight == 1088 ? 1080 : storedHeight);
    vs.set(L"scan", scan);
    return vs;
}

// ffmpeg stores the field height of a 1080-line DVCPRO HD frame rounded up to
// whole macroblocks (544).
bool isDvcproHdField(std::int32_t storedHeight) { return storedHeight == 540 || storedHeight == 544; }

// Picture codecs an essence container label names on its own. Some writers
// give such a descriptor no coding label; its pictures are then read as the
// container says, their variant taken from the first frame's own header.
enum class ContainerCodec { kNone, kDv, kVc3 };

struct ContainerCodecRow {
    ul::Id container;
    ContainerCodec codec;
};

constexpr ContainerCodecRow kContainerCodecs[] = {
    {ul::DV, ContainerCodec::kDv},
    {ul::SMPTEVC3DNxHDContainer, ContainerCodec::kVc3},
};

// Bytes 0 to 13 decide; the version byte (7) does not, as writers stamp the
// registry version they were built against.
ContainerCodec containerCodecOf(const tnULRef* container) {
    if (!container) return ContainerCodec::kNone;
    const tnUL::Bytes bytes = container->bytes();
    for (const ContainerCodecRow& row : kContainerCodecs) {
        const tnUL::Bytes& entry = tnULDictionary::entry(row.container).bytes();
        bool same = true;
        for (int i = 0; i < 14 && same; ++i) same = i == 7 || bytes[i] == entry[i];
        if (same) return row.codec;
    }
    return ContainerCodec::kNone;
}

// A picture element key: of the generic container (byte 12 0x15), of a
// content package (0x05), or the compound element DV travels in (0x18).
bool isPictureElementKey(const std::uint8_t* key) {
    static constexpr std::uint8_t kPrefix[] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02};
    return std::equal(std::begin(kPrefix), std::end(kPrefix), key) &&
           (key[12] == 0x15 || key[12] == 0x05 || key[12] == 0x18);
}

}  // namespace

bool isXdcamHdCoding(const tnULRef& coding) {
    return sameBytes(coding, ul::MPEG2420PMLHP14) || sameBytes(coding, ul::MPEG2420PMLHP14LongGOP);
}

bool isH264Coding(const tnULRef& coding) {
    if (codingByte(coding, 12) != 0x01) return false;
    const std::uint8_t kind = codingByte(coding, 13);
    if (kind != 0x31 && kind != 0x32) return false;
    tnUL::Bytes bytes = coding.label().bytes();
    for (int i = 12; i < 16; ++i) bytes[i] = coding.tail()[i - 12];
    bytes[13] = 0x30;
    bytes[14] = 0;
    bytes[15] = 0;
    bytes[7] = 0x0A;
    const tnUL probe(bytes);
    return tnULDictionary::instance().lookup(&probe) == &tnULDictionary::entry(ul::AVCH264Coding);
}

std::int32_t h264ProfileFromCoding(const tnULRef& coding) {
    const std::uint8_t kind = codingByte(coding, 13);
    const std::uint8_t variant = codingByte(coding, 14);
    if (kind == 0x31) {
        switch (variant) {
            case 0x10:
                return 66;
            case 0x20:
                return 77;
            case 0x30:
                return 88;
            case 0x40:
                return 100;
            case 0x50:
                return 110;
            case 0x60:
                return 122;
            case 0x70:
                return 244;
            default:
                break;
        }
    } else if (kind == 0x32) {
        switch (variant) {
            case 0x20:
            case 0x21:
                return 110;
            case 0x30:
            case 0x31:
                return 122;
            case 0x40:
                return 244;
            case 0x50:
                return 44;
            default:
                break;
        }
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Unknown H.264 coding UL in MXF");
    return 0;
}

std::uint32_t normalisedAvcBitRate(const MXFcdciEssenceDescriptor& descriptor, const XAVCSubDescriptor* sub) {
    const auto usable = [](std::uint32_t rate) { return rate != 0 && rate != 0xFFFFFFFF; };
    std::uint64_t rate = 0;
    if (sub && usable(sub->maximumBitrate)) {
        rate = sub->maximumBitrate;
    } else if (sub && usable(sub->averageBitRate)) {
        rate = sub->averageBitRate;
    } else if (const auto* mpeg = dynamic_cast<const MXFmpeg2EssenceDescriptor*>(&descriptor);
               mpeg && mpeg->bitRate != 0xFFFFFFFF) {
        rate = mpeg->bitRate;
    }
    const std::uint32_t numerator = mxfNumerator(descriptor.sampleRate);
    const std::uint32_t denominator = mxfDenominator(descriptor.sampleRate);
    if (numerator != 0 && denominator != 0) rate = rate * denominator * 30000 / numerator / 1001;
    rate = (rate + 99999) / 100000 * 100000;
    return static_cast<std::uint32_t>(rate);
}

void fillH264Attributes(const MXFcdciEssenceDescriptor& descriptor, const XAVCSubDescriptor* sub, tnVS& sampling) {
    const std::uint32_t bitRate = normalisedAvcBitRate(descriptor, sub);
    sampling.set(L"bit rate", static_cast<std::int32_t>(bitRate));
    std::int32_t profile = 0;
    std::int32_t level = 40;
    if (sub && sub->profile != 0) {
        profile = sub->profile;
        level = sub->level;
    } else {
        profile = h264ProfileFromCoding(*descriptor.pictureEssenceCoding);
    }
    sampling.set(L"H.264 Profile", profile);
    sampling.set(L"H.264 Level", level);
    switch (profile) {
        case 66:
        case 77:
        case 88:
        case 100:
        case 110:
            sampling.set(L"chroma sampling", L"420");
            break;
        case 244:
            sampling.set(L"chroma sampling", L"444");
            break;
        case 122:
            sampling.set(L"chroma sampling", L"422");
            break;
        default:
            sampling.set(L"chroma sampling", descriptor.verticalSubsampling == 2 ? L"420" : L"422");
    }
    switch (profile) {
        case 66:
        case 77:
        case 88:
        case 100:
            sampling.set(L"bit depth", 8);
            break;
        case 110:
        case 122:
        case 244:
            sampling.set(L"bit depth", 10);
            break;
        default:
            sampling.set(L"bit depth", descriptor.componentDepth == 8 ? 8 : 10);
    }
    if (const tnH264Preset* row = tnH264Attr::matchPreset(tnVideoSamplingHelper::videoFormat(sampling), profile, level,
                                                          true, static_cast<std::int32_t>(bitRate))) {
        sampling.set(L"H.264 Preset", row->number);
        sampling.set(L"bit rate", row->bitRate);
        const bool xavc = row->isXAVC();
        sampling.set(L"brand", xavc ? L"XAVC" : L"avc");
        sampling.remove(L"H.264 Profile");
        sampling.remove(L"H.264 Level");
    }
}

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
    if (mpeg && mpeg->bitRate != 0) return mpeg->bitRate > 99999999 ? 1 : 0;
    // The subsampling of the two AVC-Intra classes' descriptors.
    if (descriptor.horizontalSubsampling == 2 && descriptor.verticalSubsampling == 2) return 0;
    if (descriptor.horizontalSubsampling == 2 && descriptor.verticalSubsampling == 1) return 1;
    if (mpeg && (descriptor.storedWidth == 1440 || descriptor.storedWidth == 960)) return 0;
    fail(kSource, __LINE__, L"Unrecognised Video Type in MXF file");
}

XAVCSubDescriptor* tnMxfParser::findAvcSubDescriptor(const MXFpictureEssenceDescriptor& descriptor) {
    if (descriptor.subDescriptors.empty()) return nullptr;
    const tnUID* first = descriptor.subDescriptors.front();
    for (KLVset* set : m_allSets) {
        if (set->instanceUid() == first) return dynamic_cast<XAVCSubDescriptor*>(set);
    }
    return nullptr;
}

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
            if (next < length || essence.seek(next) != TN_S_OK) break;
        }
    } catch (const tnException&) {
        bytes.clear();
    }
    TL_WriteLog(4, tnLogModule().c_str(), L"No picture element found at the start of the MXF essence");
    return bytes;
}

std::shared_ptr<tnClip> tnMxfParser::BTSProcessVideoTrack(MXFsourcePackage& package, MXFsourceClip& clip,
                                                          tnTrack& newTrack) {
    namespace vs2 = tnVideoSampling2;
    readTrackOrigin(package);
    KLVset* set = mxfSetOf(package.descriptor);
    if (!set) fail(kSource, __LINE__, L"no Video Essence Descriptor");
    auto* descriptor = dynamic_cast<MXFcdciEssenceDescriptor*>(set);
    if (!descriptor) {
        if (auto* multi = dynamic_cast<MXFmultiEssence*>(set)) {
            for (tnUID* uid : multi->subDescriptors) {
                if ((descriptor = dynamic_cast<MXFcdciEssenceDescriptor*>(mxfSetOf(uid)))) break;
            }
        }
        if (!descriptor) fail(kSource, __LINE__, L"can't find CDCI Essence Descriptor");
    }
    const MXFcdciEssenceDescriptor& d = *descriptor;
    auto* mpeg = dynamic_cast<MXFmpeg2EssenceDescriptor*>(descriptor);

    newTrack.setType(tnTrack::kVideo);
    m_attributes.m_FrameRate = m_frameRate;
    m_attributes.m_FrameBytes = 0;
    tnVS& s = m_attributes.m_Sampling;
    s = tnVS();

    std::uint32_t fn = 0;
    std::uint32_t fd = 0;
    tnFrameRateHelper::toRational(m_frameRate, fn, fd);
    if (fn > 1000) fn /= 1000;
    const auto sw = static_cast<std::int32_t>(d.storedWidth);
    const auto sh = static_cast<std::int32_t>(d.storedHeight);
    const auto dw = static_cast<std::int32_t>(d.displayWidth);
    const auto dh = static_cast<std::int32_t>(d.displayHeight);
    const bool progressive = fn >= 50 || d.storedHeight >= 720;
    const std::wstring scan = progressive ? L"progressive" : L"interlace";
    const std::int32_t factor = progressive ? 1 : 2;
    const std::int32_t gop = (m_frameRate == TN_FR_30 || m_frameRate == TN_FR_29_97 || m_frameRate == TN_FR_23_976 ||
                              m_frameRate == TN_FR_60 || m_frameRate == TN_FR_59_94)
                                 ? 15
                                 : 12;
    std::int32_t imx = 0;
    if (mpeg && (sh == 304 || sh == 256)) {
        const std::uint32_t b = mpeg->bitRate;
        if (b > 29500000 && b < 30500000)
            imx = 30000000;
        else if (b > 39500000 && b < 40500000)
            imx = 40000000;
        else if (b > 49500000 && b < 50500000)
            imx = 50000000;
    }
    const auto fallback = [&](std::int32_t guess) -> std::int32_t {
        if (mpeg && mpeg->bitRate != 0) return static_cast<std::int32_t>(mpeg->bitRate);
        if (m_seedBitRate.isSet()) {
            TL_WriteLog(7, tnLogModule().c_str(), L"MXF parsing using seeded bit-rate.");
            return m_seedBitRate.get();
        }
        TL_WriteLog(4, tnLogModule().c_str(), L"Missing MPEG attributes - guessing");
        return guess;
    };

    const tnULRef* codingRef = d.pictureEssenceCoding.get();
    const auto coding = [codingRef](ul::Id id) { return codingRef && mxfIs(codingRef->label(), id); };
    const auto byte = [codingRef](int n) -> std::uint8_t { return codingRef ? codingByte(*codingRef, n) : 0; };
    const bool d10Container = mxfIs(d.essenceContainer.get(), ul::D10);
    const ContainerCodec fromContainer = codingRef ? ContainerCodec::kNone : containerCodecOf(d.essenceContainer.get());
    const bool fn25 = fn == 25;

    if (coding(ul::SMPTEVC3DNxHDCoding) || coding(ul::SMPTEVC3DNxHDV10) || coding(ul::SMPTEVC3DNxHDV14) ||
        coding(ul::AvidDNxHDCoding) || fromContainer == ContainerCodec::kVc3) {
        std::int32_t id = d.avidResolutionId != 0 ? static_cast<std::int32_t>(d.avidResolutionId) : 1234 + byte(13);
        if (d.avidResolutionId == 0 && !codingRef) {
            // Without a coding label the compression id is the frame header's.
            tnDNxHDAttr sensed;
            sensed.m_FrameRate = m_frameRate;
            sensed.sense(firstPictureBytes(tnDNxHDAttr::kSenseBytes));
            id = sensed.m_Identified ? sensed.m_Resolution.resolutionId : 0;
        }
        if (tnVideoSamplingHelper::isDNxHR(id)) {
            s = vs2::makeDNxHDSized(id, dw, dh);
        } else {
            const auto rows = dnxhdResolutions();
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const tnDNxHDResolution& r) {
                return r.resolutionId == id && (r.frameRate == m_frameRate || r.frameRate == TN_FR_UNDEF);
            });
            if (row != rows.end()) {
                s = vs2::makeDNxHDWithBitRate(row->megabitsPerSecond * 1000000, id);
            } else {
                TL_WriteLog(3, tnLogModule().c_str(), L"Unrecognised DNxHD resolution identified");
            }
        }
    } else if (coding(ul::D10422PML) || d10Container) {
        static constexpr std::int32_t kImx[][3] = {{50000000, 576, 608}, {50000000, 486, 512}, {40000000, 576, 608},
                                                   {40000000, 486, 512}, {30000000, 576, 608}, {30000000, 486, 512}};
        const std::uint8_t which = byte(15);
        if (which >= 1 && which <= 6) {
            s = vs2::makeMPEG2_IMX(kImx[which - 1][0], kImx[which - 1][1], kImx[which - 1][2]);
        }
    } else if (coding(ul::MPEG2420PMLLongGOPAVID) && (d.avidBitRate != 0 || mpeg)) {
        const std::uint32_t b = mpeg ? mpeg->bitRate : d.avidBitRate;
        if (b == 35000000) {
            s = vs2::makeMPEG2_420_LongGop(scan, 35000000, gop, factor * dh, dw, factor * sh, sw, L"resolutiondefault");
        } else if (b == 50000000) {
            s = vs2::makeMPEG2_422_LongGop(scan, 50000000, gop, factor * dh, dw, factor * sh, sw, L"resolutiondefault");
        } else {
            fail(kSource, __LINE__,
                 std::wstring(L"Unrecognised video bitrate for ") + (d.avidBitRate != 0 ? L"Avid Airspeed" : L"") +
                     L"MXF XDCAM file",
                 kUnrecognised);
        }
    } else if ((coding(ul::MPEG2422PMLIFrame) || coding(ul::MPEG2422PHLIFrame)) && imx != 0) {
        s = vs2::makeMPEG2_IMX(imx, m_frameRate == TN_FR_25 ? 576 : 486, m_frameRate == TN_FR_25 ? 608 : 512);
    } else if (coding(ul::MPEG2422PMLIFrame) || coding(ul::MPEG2422PHLIFrame)) {
        if (mpeg) {
            s = vs2::makeMPEG2_422_IFrame(scan, static_cast<std::int32_t>(mpeg->bitRate), factor * dh, dw, factor * sh,
                                          sw, L"resolutiondefault");
        } else {
            TL_WriteLog(4, tnLogModule().c_str(), L"Missing MPEG attributes - guessing");
            s = vs2::makeMPEG2_422_IFrame(L"interlace", 100000000, 1080, 1920, 1080, 1920, L"resolutiondefault");
        }
    } else if (codingRef && isXdcamHdCoding(*codingRef)) {
        const std::int32_t b = fallback(25000000);
        if (b != 25000000 && b != 35000000) {
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"Bitrate [%d] does not match any expected XDCAM bit rate (25000000 or 35000000)", b);
        }
        if (d.frameLayout == 0) {
            s = vs2::makeMPEG2_420_LongGop(L"progressive", b, gop, dh, dw, sh, sw, L"high1440");
        } else if (d.frameLayout == 1) {
            s = vs2::makeMPEG2_420_LongGop(L"interlace", b, gop, 2 * dh, dw, 2 * sh, sw, L"high1440");
        } else {
            TL_WriteLog(4, tnLogModule().c_str(), L"XDCAM25 Unknown frame layout [%d]", d.frameLayout);
        }
    } else if (coding(ul::MPEG2AnyHLLongGOP) || (coding(ul::MPEG2MainHL) && mpeg && mpeg->maxGop != 1)) {
        std::int32_t b = 0;
        if (mpeg && mpeg->bitRate != 0)
            b = static_cast<std::int32_t>(mpeg->bitRate);
        else if (d.avidBitRate != 0)
            b = static_cast<std::int32_t>(d.avidBitRate);
        else
            b = fallback(35000000);
        s = vs2::makeMPEG2_420_LongGop(scan, b, gop, factor * dh, dw, factor * sh, sw, L"resolutiondefault");
        if (mpeg) {
            const std::uint8_t profile = mpeg->profileAndLevel >> 4 & 0x07;
            const std::uint8_t level = mpeg->profileAndLevel & 0x0F;
            std::wstring levelText;
            if (profile != 0) {
                if (profile != 4) throwCode(__LINE__, L"Unsupported MPEG-2 Profile", kUnsupportedMpeg);
                s.set(L"mpeg2 profile", L"main");
                if (level == 4)
                    levelText = L"high";
                else if (level == 6)
                    levelText = L"high1440";
                else if (level == 8)
                    levelText = L"main";
                else
                    throwCode(__LINE__, L"Unsupported MPEG-2 Level", kUnsupportedMpeg);
            } else {
                s.set(L"mpeg2 profile", L"422");
                if (level == 2)
                    levelText = L"high";
                else if (level == 5)
                    levelText = L"main";
                else
                    throwCode(__LINE__, L"Unsupported MPEG-2 Level", kUnsupportedMpeg);
            }
            s.set(L"mpeg2 level", levelText);
        }
    } else if (coding(ul::MPEG2422PMLLongGOP) || coding(ul::MPEG2422PHLLongGOP) || coding(ul::MPEG2422PML)) {
        if (commonEditUnitByteCount() != 0) fail(kSource, __LINE__, L"Mpeg Long GOP with EditUnitByteCount?????");
        const std::int32_t b = fallback(150000000);
        s = vs2::makeMPEG2_422_LongGop(scan, b, gop, factor * dh, dw, factor * sh, sw, L"resolutiondefault");
    } else if (coding(ul::DVIEC61834)) {
        s = fn25 ? vs2::makeDV25_625(L"interlace", false) : vs2::makeDV25_525(L"interlace", false);
    } else if (coding(ul::DVCPRO)) {
        const std::uint8_t type = byte(14);
        if (type == 1 || type == 2) {
            if (fn25 && d.horizontalSubsampling == 2 && d.verticalSubsampling == 2) {
                TL_WriteLog(5, tnLogModule().c_str(),
                            L"Picture Essence Coding (4:1:1) conflicts with sub-sampling hints (4:2:0) - assuming "
                            L"really 4:2:0");
                s = vs2::makeDV25_625(L"interlace", false);
            } else {
                s = vs2::makeDVCPRO25(L"interlace", false, fn25 ? 576 : 480);
            }
        } else if (type == 3 || type == 4) {
            s = vs2::makeDVCPRO50(L"interlace", false, fn25 ? 576 : 480);
        } else if (type == 5 && isDvcproHdField(sh)) {
            s = vs2::makeDVCPROHD(L"interlace", 1280, 1080);
        } else if (type == 6 && isDvcproHdField(sh)) {
            s = vs2::makeDVCPROHD(L"interlace", 1440, 1080);
        } else if (type == 7 || type == 8 || ((type == 5 || type == 6) && sh == 720)) {
            s = vs2::makeDVCPROHD(L"progressive", 960, 720);
        } else if (type >= 5 && type <= 8) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Unrecognised DVCProHD type");
        }
    } else if (coding(ul::DV)) {
        if (byte(14) == 2) {
            TL_WriteLog(5, tnLogModule().c_str(),
                        L"Avid legacy DV picture container - using tail bytes to set as IEC-DV-25");
            s = fn25 ? vs2::makeDV25_625(L"interlace", false) : vs2::makeDV25_525(L"interlace", false);
        } else {
            TL_WriteLog(5, tnLogModule().c_str(),
                        L"Avid legacy DV picture container - using tail bytes to set as DVCPro25");
            s = vs2::makeDVCPRO25(L"interlace", false, fn25 ? 576 : 480);
        }
    } else if (fromContainer == ContainerCodec::kDv) {
        // The DIF headers tell IEC DV from DVCPRO and their rates apart.
        tnEssenceAttr sensed;
        sensed.m_FrameRate = m_frameRate;
        tnDifFlags flags;
        if (senseDif(sensed, flags, firstPictureBytes(kDifProbeBytes)) != TN_FR_UNDEF) s = sensed.m_Sampling;
    } else if (!codingRef && mxfIs(d.essenceContainer.get(), ul::MPEGES)) {
        if (mpeg) {
            auto b = static_cast<std::int32_t>(mpeg->bitRate);
            if (b == 0) {
                b = sw == 720 ? 50000000 : 100000000;
                TL_WriteLog(3, tnLogModule().c_str(),
                            sw == 720 ? L"Missing MPEG Bitrate. Assuming 50 Mb/s for SD essence."
                                      : L"Missing MPEG Bitrate. Assuming 100 Mb/s for HD essence.");
            }
            s = vs2::makeMPEG2_422_LongGop(scan, b, mpeg->maxGop, dh, dw, sh, sw, L"resolutiondefault");
        } else {
            TL_WriteLog(3, tnLogModule().c_str(), L"Missing MPEG attributes");
        }
    } else if (codingRef && isH264Coding(*codingRef)) {
        if (byte(13) == 0x32) {
            const int kind = avcIntraClass(d);
            if (kind == 0 || kind == 1) {
                const auto make = kind == 0 ? vs2::makeMPEG4_AVCIntra50 : vs2::makeMPEG4_AVCIntra100;
                if (sh == 720)
                    s = make(L"progressive", 720);
                else if (sw == 1920 && sh == 544 && d.frameLayout == 0) {
                    TL_WriteLog(4, tnLogModule().c_str(), L"Assuming Progressive frame 1080p for media height 544");
                    s = make(L"progressive", 1088);
                } else if (kind == 1 && (sh == 540 || sh == 544))
                    s = make(L"interlace", 2 * sh);
                else if (sh == 1080 || sh == 1088)
                    s = make(L"progressive", sh);
                else if (kind == 0)
                    s = make(L"interlace", 2 * sh);
            } else {
                if (d.frameLayout > 1) {
                    TL_WriteLog(3, tnLogModule().c_str(), L"Unknown Frame layout [%d] for XAVC", d.frameLayout);
                    throwCode(__LINE__, L"Unknown Frame layout for XAVC", kStructure);
                }
                const std::int32_t f = d.frameLayout == 0 ? 1 : 2;
                const XAVCSubDescriptor* sub = findAvcSubDescriptor(d);
                const std::uint32_t bitRate = normalisedAvcBitRate(d, sub);
                s = vs2::makeXAVC(d.frameLayout == 0 ? L"progressive" : L"interlace",
                                  static_cast<std::int32_t>(bitRate), 1, f * dh, dw, f * sh, sw,
                                  d.verticalSubsampling == 1 ? L"422" : L"420");
                s.set(L"bit depth", static_cast<std::int32_t>(d.componentDepth));
                const std::int32_t profile =
                    sub && sub->profile != 0 ? sub->profile : h264ProfileFromCoding(*codingRef);
                const std::int32_t level = sub ? sub->level : 0;
                if (const tnH264Preset* row =
                        tnH264Attr::matchPreset(tnVideoSamplingHelper::videoFormat(s), profile, level, false,
                                                static_cast<std::int32_t>(bitRate))) {
                    std::int32_t preset = row->number;
                    const bool variable =
                        d.avidElementSizeMode == 2 || (d.avidElementSizeMode == 0 && !index().isConstantSpacing());
                    if (variable && preset == 100) preset = 103;
                    if (variable && preset == 102) preset = 104;
                    s.set(L"H.264 Preset", preset);
                    s.set(L"bit rate", row->bitRate);
                    if (row->isXAVC()) s.set(L"brand", L"XAVC");
                }
            }
        } else {
            if (d.frameLayout > 1) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Unknown Frame layout [%d] for XAVC", d.frameLayout);
                throwCode(__LINE__, L"Unknown Frame layout for XAVC", kStructure);
            }
            const std::int32_t f = d.frameLayout == 0 ? 1 : 2;
            s = xavcLongGop(d.frameLayout == 0 ? L"progressive" : L"interlace", dw, f * dh, sw, f * sh);
            fillH264Attributes(d, findAvcSubDescriptor(d), s);
        }
        m_frameProcessor = std::make_shared<tnAvcIntraFrameProcessor>(s, m_frameRate);
        m_attributes.m_FrameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(s, m_attributes.m_FrameRate);
    } else if (coding(ul::JFIFCoding)) {
        jfifSamplingFromCodingLabel(s, *codingRef);
    } else if (coding(ul::JPEG2000Coding) || coding(ul::JPEG2000CodingAvid)) {
        const J2KSubDescriptor* j2k = d.subDescriptors.empty()
                                          ? nullptr
                                          : dynamic_cast<const J2KSubDescriptor*>(mxfSetOf(d.subDescriptors.front()));
        const tnResult r = d.readJ2KSampling(j2k, s);
        if (r < 0) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to parse J2K descriptor [Error0x:%x]",
                        static_cast<std::uint32_t>(r));
            throwCode(__LINE__, L"Failed to parse J2K descriptor", r);
        }
        TL_WriteLog(6, tnLogModule().c_str(), L"Jpeg 2000 Video in MXF file");
    } else {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unrecognised Video type in MXF file");
        fail(kSource, __LINE__, L"Unrecognised Video Type in MXF file", kUnrecognised);
    }

    try {
        s = vs2::findPreset(s);
    } catch (const tnException&) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Unable to find matching preset for %s\n", s.toXmlText().c_str());
        throwCode(__LINE__, L"No matching preset", kStructure);
    }

    const std::int32_t width = s.getInt(L"stored width", s.getInt(L"display width", 0));
    const std::uint32_t aspectNumerator = mxfNumerator(d.aspectRatio);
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
            afd = static_cast<std::uint8_t>(((afd & 0x0F) << 3) + ((afd & 0x10) ? 4 : 0));
        }
        m_attributes.m_Afd = afd;
    } else {
        m_attributes.m_Afd = 255;
    }
    if (m_attributes.m_FrameBytes == 0) {
        m_attributes.m_FrameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(s, m_attributes.m_FrameRate);
    }
    newTrack.essenceAttr() = m_attributes;
    tnVS& own = newTrack.essenceAttr().m_Sampling;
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
