// The MXF attribute classes of the picture kinds beyond MPEG-2 and DV: Avid
// motion JPEG, JPEG 2000, DNxHD / DNxHR, AVC-Intra and H.264 / XAVC, and the
// readers that turn a JFIF coding label or a JPEG 2000 descriptor back into a
// sampling.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <numeric>

#include "JfifType.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnFrameRateHelper.h"
#include "tnH264Attr.h"
#include "tnH264Presets.h"
#include "tnLogModule.h"
#include "tnMxf.h"
#include "tnMxfAttr.h"
#include "tnMxfFailure.h"
#include "tnVideoSampling2.h"
#include "tnVideoSampling2J2K.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// These tags go to markItemSet, which records whether an item counts as set apart from the value
// in its field. A descriptor can so hold 0 and still state the item, as the JFIF code does for the
// padding bits, or hold 0 and clear the mark, as the AVC-Intra code does.
constexpr std::uint16_t kImageAlignmentOffset = 0x3211;
constexpr std::uint16_t kDisplayF2Offset = 0x3217;
constexpr std::uint16_t kPaddingBits = 0x3307;
constexpr std::uint16_t kPixelLayout = 0x3401;

// Byte 14 of the copied key carries the wrapping, 5 for frame wrapping and 6 otherwise. JPEG 2000
// does not use this helper, because its key also changes bytes 13 and 15.
std::unique_ptr<tnUL> pictureElementKey(bool frameWrapped) {
    return mxfLabelCopy(ul::PictureGenericContainer, {{14, static_cast<std::uint8_t>(frameWrapped ? 5 : 6)}});
}

// A descriptor for writing under the dictionary's key, with its InstanceUID.
template <typename Descriptor>
std::shared_ptr<Descriptor> newDescriptor(tnMxf& wrapper, ul::Id key) {
    auto descriptor = std::make_shared<Descriptor>(wrapper);
    descriptor->setKey(tnULDictionary::entry(key));
    descriptor->newInstanceUid();
    return descriptor;
}

// Packs width to height in lowest terms: 3840x2160 has the divisor 240 and gives 16:9, while
// 4096x2160 has the divisor 16 and gives 256:135. The divisor is 0 only when both sizes are 0,
// which the callers pass when the sampling has no display size; returning 0 then avoids a division
// by zero.
std::uint64_t reducedAspect(std::int32_t width, std::int32_t height) {
    const std::int32_t divisor = std::gcd(width, height);
    if (divisor == 0) return 0;
    return mxfAspect(static_cast<std::uint32_t>(width / divisor), static_cast<std::uint32_t>(height / divisor));
}

}  // namespace

// ---- JFIF ----------------------------------------------------------------------------------------------------

void tnMxfJFIFAttr::fillDescriptor(MXFpictureEssenceDescriptor& descriptor) {
    // The depth, subsampling and siting fields belong to the CDCI class, so a descriptor of
    // another class is logged and left as it was. The method returns nothing, so the log entry is
    // the only sign of the mismatch.
    auto* cdci = dynamic_cast<MXFcdciEssenceDescriptor*>(&descriptor);
    if (!cdci) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to match MXF essence descriptor type for JFIF");
        return;
    }
    cdci->sampleRate = mxfEditRate(m_FrameRate);
    cdci->aspectRatio = mxfAspect(4, 3);
    // The same table row also supplies the coding bytes in essenceLabels and the resolution id in
    // avidParameters. The three agree only while m_Sampling stays the same between the calls.
    const JfifTableRow row = jfifTableRow(m_Sampling);
    cdci->storedWidth = static_cast<std::uint32_t>(row.storedWidth);
    cdci->storedHeight = static_cast<std::uint32_t>(row.storedHeight);
    cdci->storedF2Offset = 0;
    cdci->frameLayout = static_cast<std::uint8_t>(row.frameLayout);
    // The sampled area repeats the stored one with zero offsets, so any cropping is expressed by
    // the display size and displayYOffset alone.
    cdci->sampledWidth = static_cast<std::uint32_t>(row.storedWidth);
    cdci->sampledHeight = static_cast<std::uint32_t>(row.storedHeight);
    cdci->sampledXOffset = 0;
    cdci->sampledYOffset = 0;
    cdci->displayWidth = static_cast<std::uint32_t>(row.displayWidth);
    cdci->displayHeight = static_cast<std::uint32_t>(row.displayHeight);
    cdci->displayXOffset = 0;
    cdci->displayYOffset = static_cast<std::uint32_t>(row.displayYOffset);
    cdci->displayF2Offset = 0;
    cdci->videoLineMap = {row.videoLineMap[0], row.videoLineMap[1]};
    cdci->componentDepth = 8;
    cdci->horizontalSubsampling = 2;
    cdci->verticalSubsampling = 1;
    cdci->colorSiting = 4;
    mxfSetLevels(*cdci, 0, 0, 0);
    cdci->reversedByteOrder = 0;
    cdci->paddingBits = 0;
    // Zero padding is stated explicitly here by marking the item as set; the AVC-Intra descriptor
    // stores the same zero but clears the mark.
    cdci->markItemSet(kPaddingBits, true);
    cdci->imageAlignmentOffset = 1;
    cdci->markItemSet(kImageAlignmentOffset, true);
}

tnResult tnMxfJFIFAttr::essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container,
                                      std::unique_ptr<tnULRef>& coding, std::unique_ptr<tnUL>& elementKey) {
    // The codec is checked before any output is touched, so on kUnsupported the three pointers
    // still hold what the caller passed in.
    if (!isCodec(L"jfif")) return kUnsupported;
    const JfifTableRow row = jfifTableRow(m_Sampling);
    container = mxfLabelCopy(ul::JFIF, {{15, static_cast<std::uint8_t>(frameWrapped ? 1 : 2)}});
    coding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::JFIFCoding));
    // One dictionary label serves all JFIF kinds, and these two bytes of its tail tell them apart.
    // Going the other way, jfifSamplingFromCodingLabel recovers the sampling from a coding label,
    // so the bytes written here have to stay readable for JfifType.
    coding->tail()[2] = row.codingBytes[0];
    coding->tail()[3] = row.codingBytes[1];
    elementKey = pictureElementKey(frameWrapped);
    return TN_S_OK;
}

void tnMxfJFIFAttr::avidParameters(AvidParameters& out) {
    out.first = 0x60000;
    out.frameSizeBound = tnVideoSamplingHelper::maxFrameBytes(m_Sampling, m_FrameRate);
    out.codingEquations = nullptr;
    out.last = 0x20000;
    out.resolutionId = jfifTableRow(m_Sampling).avidResolutionId;
}

// Translates the label through JfifType and assigns the result last, so sampling keeps its old
// value when the label is not recognised.
void jfifSamplingFromCodingLabel(tnVS& sampling, const tnULRef& coding) {
    try {
        sampling = tnVideoSampling::JFIFForType(JfifType::fromCodingLabel(coding));
    } catch (const tnException& e) {
        // Callers of the MXF readers get the library's own exception type for an unknown label.
        // File, line and message come from the original exception, but the code becomes kJfifError
        // whatever the original one was.
        throw MXFLib::UL::UnrecognisedEssenceCodingULException(e.file().c_str(), e.line(), e.message(),
                                                               JfifType::kJfifError);
    }
}

// ---- JPEG 2000 -----------------------------------------------------------------------------------------------

std::shared_ptr<MXFpictureEssenceDescriptor> tnMxfJ2KAttr::createDescriptor(
    tnMxf& wrapper, std::vector<std::shared_ptr<KLVset>>& subDescriptors) {
    auto cdci = newDescriptor<MXFcdciEssenceDescriptor>(wrapper, ul::CDCIEssenceDescriptor);
    auto sub = std::make_shared<J2KSubDescriptor>(wrapper);
    // The sub-descriptor needs its UID before the link is made below, since the main descriptor
    // refers to it by that UID and not by pointer.
    sub->newInstanceUid();
    sub->rsiz = 0;
    // With the tile size equal to the image size and all offsets 0, the picture is one single
    // tile. The height is that of the whole frame even for interlaced material, where
    // fillDescriptor halves its own heights; readJ2KSampling relies on this and does not double
    // ysiz.
    sub->xsiz = sub->xTsiz = static_cast<std::uint32_t>(m_Sampling.get(keys::kDisplayWidth).asInt());
    sub->ysiz = sub->yTsiz = static_cast<std::uint32_t>(m_Sampling.get(keys::kDisplayHeight).asInt());
    sub->xOsiz = sub->yOsiz = sub->xTOsiz = sub->yTOsiz = 0;
    sub->csiz = 3;
    // Component depth is stored as bits minus one, so 10 bits becomes 9 and 8 bits becomes 7.
    // readJ2KSampling tests for exactly these two values. A sampling without a bit depth counts as
    // 10 bits.
    const auto depth = static_cast<std::uint8_t>(m_Sampling.getInt(keys::kBitDepth, 10) - 1);
    // Each entry is depth, horizontal step and vertical step. Steps of 2 and 1 on the second and
    // third component are what readJ2KSampling recognises as 422.
    sub->pictureComponentSizing = {{depth, 1, 1}, {depth, 2, 1}, {depth, 2, 1}};
    cdci->subDescriptors.push_back(sub->instanceUid());
    // The set itself goes to the caller through the list. The move leaves sub empty, so its UID
    // has to be read on the line before.
    subDescriptors.push_back(std::move(sub));
    return cdci;
}

void tnMxfJ2KAttr::fillDescriptor(MXFpictureEssenceDescriptor& descriptor) {
    auto* cdci = dynamic_cast<MXFcdciEssenceDescriptor*>(&descriptor);
    if (!cdci) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to match MXF essence descriptor type for J2K");
        return;
    }
    cdci->sampleRate = mxfEditRate(m_FrameRate);
    // Aspect values 1 and 2 are taken as given. Any other value is replaced by a guess from the
    // display shape, which is logged but is no failure: 1920x1080 gives about 1.78 and is written
    // as 16:9, while 720x576 gives 1.25 and is written as 4:3.
    if (m_Aspect == 1) {
        cdci->aspectRatio = mxfAspect(4, 3);
    } else if (m_Aspect == 2) {
        cdci->aspectRatio = mxfAspect(16, 9);
    } else {
        const double ratio = static_cast<double>(m_Sampling.get(keys::kDisplayWidth).asInt()) /
                             static_cast<double>(m_Sampling.get(keys::kDisplayHeight).asInt());
        // One step below 14/9, so that exactly 14:9 counts as wide.
        if (ratio > 1.5555555555555554) {
            TL_WriteLog(4, tnLogModule().c_str(), L"Unexpected Aspect ratio for J2K -- assuming 16:9");
            cdci->aspectRatio = mxfAspect(16, 9);
        } else {
            TL_WriteLog(4, tnLogModule().c_str(), L"Unexpected Aspect ratio for J2K -- assuming 4:3");
            cdci->aspectRatio = mxfAspect(4, 3);
        }
    }
    cdci->storedWidth = static_cast<std::uint32_t>(m_Sampling.get(keys::kStoredWidth).asInt());
    cdci->displayWidth = static_cast<std::uint32_t>(m_Sampling.get(keys::kDisplayWidth).asInt());
    const auto displayHeight = static_cast<std::uint32_t>(m_Sampling.get(keys::kDisplayHeight).asInt());
    const auto storedHeight = static_cast<std::uint32_t>(m_Sampling.get(keys::kStoredHeight).asInt());
    // With frame layout 1 the heights are those of one field, so 1080 lines are written as 540;
    // readJ2KSampling doubles them again. The line pair 21 and 584 applies to a field height of
    // exactly 540, and other heights, such as 288 from 576, get zeros.
    if (m_Sampling.isEqual(keys::kScan, keys::kScanInterlace)) {
        cdci->frameLayout = 1;
        cdci->displayHeight = displayHeight / 2;
        cdci->storedHeight = storedHeight / 2;
        cdci->videoLineMap =
            cdci->displayHeight == 540 ? std::vector<std::int32_t>{21, 584} : std::vector<std::int32_t>{0, 0};
    } else {
        cdci->frameLayout = 0;
        cdci->displayHeight = displayHeight;
        cdci->storedHeight = storedHeight;
        cdci->videoLineMap = {0, 0};
    }
    // The sampling's bit depth counts only for profile 2. With another profile, or none, the
    // descriptor says 10 bits whatever the sampling holds.
    const std::int32_t depth =
        m_Sampling.getInt(keys::kJ2kProfile, 0) == 2 ? m_Sampling.getInt(keys::kBitDepth, 10) : 10;
    cdci->componentDepth = static_cast<std::uint32_t>(depth);
    cdci->horizontalSubsampling = 2;
    cdci->verticalSubsampling = 1;
    cdci->colorSiting = 4;
    if (depth == 10) {
        mxfSetLevels(*cdci, 64, 1023, 960);
    } else {
        mxfSetLevels(*cdci, 16, 255, 240);
    }
}

tnResult tnMxfJ2KAttr::essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container,
                                     std::unique_ptr<tnULRef>& coding, std::unique_ptr<tnUL>& elementKey) {
    if (!isCodec(L"j2k")) return kUnsupported;
    container = mxfLabelCopy(ul::JPEG2000, {{14, static_cast<std::uint8_t>(frameWrapped ? 1 : 2)}});
    coding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::JPEG2000Coding));
    // Three bytes of the shared picture key change here: byte 14 gives the wrapping, 8 for frame
    // wrapping and 9 otherwise, and bytes 13 and 15 are fixed at 1 and 0.
    elementKey = mxfLabelCopy(ul::PictureGenericContainer,
                              {{13, 1}, {14, static_cast<std::uint8_t>(frameWrapped ? 8 : 9)}, {15, 0}});
    return TN_S_OK;
}

void tnMxfJ2KAttr::avidParameters(AvidParameters& out) {
    out.first = 0x60000;
    out.frameSizeBound = 0;
    out.codingEquations = nullptr;
    out.last = 0x20000;
    out.resolutionId = findJ2kAtomFormat(m_Sampling, m_FrameRate);
    // An id of 0 means that no format matched the sampling and frame rate. The rest of the method
    // only builds the message and throws, so a normal return implies a usable id.
    if (out.resolutionId != 0) return;
    wchar_t text[1024];
    // swprintf takes the buffer length in wide characters, which is what std::size gives; sizeof
    // would count bytes and allow writing past the end.
    std::swprintf(text, std::size(text), L"Unsupported J2K Atom resolution [%dx%d %ls %ls]",
                  m_Sampling.getInt(keys::kDisplayWidth, 0), m_Sampling.getInt(keys::kDisplayHeight, 0),
                  m_Sampling.isEqual(keys::kScan, keys::kScanInterlace) ? L"interlaced" : L"progressive",
                  tnFrameRateHelper::toText(m_FrameRate).c_str());
    throwMxfFailure(text, kUnsupported);
}

// The pair is fixed for JPEG 2000. AVC-Intra answers 1 and 1, and H.264 lets its preset decide the
// second value.
void tnMxfJ2KAttr::editUnitFlags(std::uint8_t& first, std::uint8_t& second) {
    first = 1;
    second = 0;
}

// Fills sampling from the J2K sub-descriptor when there is one and from the descriptor's own
// fields otherwise. The merge comes first, so sampling already has its sizes and scan when a later
// check returns an error; callers must look at the result before they trust the depth and chroma.
tnResult MXFpictureEssenceDescriptor::readJ2KSampling(const J2KSubDescriptor* sub, tnVS& sampling) const {
    const bool fields = frameLayout == 1;
    const std::wstring scan = fields ? keys::kScanInterlace : keys::kScanProgressive;
    // Interlaced descriptors hold field heights, so a stored 540 becomes 1080 in the sampling.
    // Progressive heights pass through unchanged.
    const auto doubled = [fields](std::uint32_t size) { return static_cast<std::int32_t>(fields ? size * 2 : size); };
    const std::wstring k422 = L"422";
    const std::wstring k420 = L"420";
    if (sub) {
        // Only the stored height is doubled here. The image size in the sub-descriptor already
        // describes the full frame, as tnMxfJ2KAttr::createDescriptor writes it.
        sampling.mergeNonWildcards(
            tnVideoSampling2::makeJ2K(scan, static_cast<std::int32_t>(sub->xsiz), static_cast<std::int32_t>(sub->ysiz),
                                      static_cast<std::int32_t>(storedWidth), doubled(storedHeight), 0, 200000000));
        tnResult result = TN_S_OK;
        const auto& components = sub->pictureComponentSizing;
        // Both the declared count and the actual list must be 3. Returning here also protects the
        // checks below, which index components 0 to 2 directly.
        if (sub->csiz != 3 || components.size() != 3) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Wrong number of components in J2K [%d]",
                        static_cast<int>(sub->csiz));
            TL_WriteLog(4, tnLogModule().c_str(), L"Unsupported J2K chroma sub-sampling");
            return TN_E_J2K_SAMPLE_SIZE;
        }
        // Uneven depths do not stop the reading. The error is kept in result while depth and
        // chroma are still filled in, the depth being taken from the first component.
        if (components[0][0] != components[1][0] || components[1][0] != components[2][0]) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Uneven J2K sample sizes [%d, %d, %d]", components[0][0] + 1,
                        components[1][0] + 1, components[2][0] + 1);
            result = TN_E_J2K_SAMPLE_SIZE;
        }
        // The stored value is the depth minus one, so 7 means 8 bits and 9 means 10. Any other
        // value is reported and leaves the sampling's bit depth unset by this method, but the
        // chroma check still runs.
        if (components[0][0] == 7) {
            sampling.set(keys::kBitDepth, 8);
        } else if (components[0][0] == 9) {
            sampling.set(keys::kBitDepth, 10);
        } else {
            TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported J2K sample size [%d]", components[0][0] + 1);
            result = TN_E_J2K_SAMPLE_SIZE;
        }
        // A layout matches only when the first component has steps of 1 and 1; the arguments give
        // the steps of the other two. Steps 2,1 on both mean 422, and 2,2 on both mean 420.
        const auto layout = [&](std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
            return components[0][1] == 1 && components[0][2] == 1 && components[1][1] == x1 && components[1][2] == y1 &&
                   components[2][1] == x2 && components[2][2] == y2;
        };
        if (layout(2, 1, 2, 1)) {
            sampling.set(keys::kChromaSampling, k422);
        } else if (layout(2, 2, 2, 2)) {
            sampling.set(keys::kChromaSampling, k420);
        } else {
            TL_WriteLog(4, tnLogModule().c_str(), L"Unsupported J2K chroma sub-sampling");
            return TN_E_J2K_SAMPLE_SIZE;
        }
        return result;
    }
    // Without a sub-descriptor the picture size comes from the display fields, and here the
    // display height is a field height too, so both heights are doubled for interlaced material.
    sampling.mergeNonWildcards(tnVideoSampling2::makeJ2K(scan, static_cast<std::int32_t>(displayWidth),
                                                         doubled(displayHeight), static_cast<std::int32_t>(storedWidth),
                                                         doubled(storedHeight), 0, 200000000));
    const auto* cdci = dynamic_cast<const MXFcdciEssenceDescriptor*>(this);
    // A descriptor that is not CDCI has no depth or subsampling to read. That counts as success,
    // with only the sizes and scan merged.
    if (!cdci) return TN_S_OK;
    // The depth is taken over as it stands, without the 8 or 10 bit check of the sub-descriptor
    // path.
    sampling.set(keys::kBitDepth, static_cast<std::int32_t>(cdci->componentDepth));
    if (cdci->horizontalSubsampling == 2 && cdci->verticalSubsampling == 1) {
        sampling.set(keys::kChromaSampling, k422);
    } else if (cdci->horizontalSubsampling == 2 && cdci->verticalSubsampling == 2) {
        sampling.set(keys::kChromaSampling, k420);
    } else {
        TL_WriteLog(4, tnLogModule().c_str(), L"Unsupported J2K chroma sub-sampling");
        return TN_E_J2K_SAMPLE_SIZE;
    }
    return TN_S_OK;
}

// ---- DNxHD ------------------------------------------------------------------------------------------------------

std::shared_ptr<MXFpictureEssenceDescriptor> tnMxfDNxHDGenericAttr::createDescriptor(
    tnMxf& wrapper, std::vector<std::shared_ptr<KLVset>>&) {
    // Resolution id 1270 is the one kind written with an RGBA descriptor; every other id gets a
    // CDCI one. fillDescriptor does not repeat this test but finds out by casting which class it
    // was given.
    if (tnVideoSamplingHelper::dnxhdResolutionId(m_Sampling) == 1270) {
        auto rgba = newDescriptor<MXFrgbaEssenceDescriptor>(wrapper, ul::RGBAEssenceDescriptor);
        // The layout starts as 16 zero bytes, and fillDescriptor later replaces it with another 16
        // and marks the item as set.
        rgba->pixelLayout.resize(16, 0);
        return rgba;
    }
    auto cdci = newDescriptor<MXFcdciEssenceDescriptor>(wrapper, ul::CDCIEssenceDescriptor);
    return cdci;
}

void tnMxfDNxHDGenericAttr::fillDescriptor(MXFpictureEssenceDescriptor& descriptor) {
    auto* cdci = dynamic_cast<MXFcdciEssenceDescriptor*>(&descriptor);
    auto* rgba = dynamic_cast<MXFrgbaEssenceDescriptor*>(&descriptor);
    // Either class will do, but at least one cast must succeed: the else branch below uses rgba
    // without a further check, relying on this return.
    if (!cdci && !rgba) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to match MXF essence descriptor type");
        return;
    }
    const std::int32_t id = tnVideoSamplingHelper::dnxhdResolutionId(m_Sampling);
    descriptor.sampleRate = mxfEditRate(m_FrameRate);
    // Frame layout 1 is written for the three ids 1241, 1242 and 1243 and layout 0 for all others.
    // The decision rests on the id and not on the sampling's scan attribute.
    descriptor.frameLayout = id == 1241 || id == 1242 || id == 1243 ? 1 : 0;
    if (cdci) {
        // Only an exact 10 selects ten bits. A missing depth reads as 0 and so falls to 8 bits
        // with the matching levels.
        const bool tenBits = m_Sampling.getInt(keys::kBitDepth, 0) == 10;
        cdci->componentDepth = tenBits ? 10 : 8;
        mxfSetLevels(*cdci, tenBits ? 64 : 16, tenBits ? 940 : 235, tenBits ? 897 : 225);
        cdci->horizontalSubsampling = 2;
        cdci->verticalSubsampling = 1;
        cdci->colorSiting = 255;
    } else {
        rgba->pixelLayout = {0x52, 0x0A, 0x47, 0x0A, 0x42, 0x0A, 0x46, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
        rgba->markItemSet(kPixelLayout, true);
    }
    // 4K rasters need not be 16:9, so their ratio is computed from the display size; 4096x2160
    // becomes 256:135. Below 4K the choice is between 16:9 for aspect value 2 and 4:3 for
    // everything else.
    if (m_Sampling.is4K()) {
        descriptor.aspectRatio =
            reducedAspect(m_Sampling.getInt(keys::kDisplayWidth, 0), m_Sampling.getInt(keys::kDisplayHeight, 0));
    } else {
        descriptor.aspectRatio = m_Aspect == 2 ? mxfAspect(16, 9) : mxfAspect(4, 3);
    }
    tnCdciDimensions geometry;
    // When no dimensions are found, the rate, layout, components and aspect set above stay in the
    // descriptor, and the sizes, offsets and line map are left untouched.
    if (!tnVideoSamplingHelper::dnxhdCdciDimensions(m_Sampling, geometry)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"tnMxfDNxHDAttr: Failed to determine appropriate CDCI dimensions");
        return;
    }
    descriptor.videoLineMap = {geometry.videoLineMap1, geometry.videoLineMap2};
    descriptor.storedWidth = static_cast<std::uint32_t>(geometry.storedWidth);
    descriptor.storedHeight = static_cast<std::uint32_t>(geometry.storedHeight);
    descriptor.sampledWidth = static_cast<std::uint32_t>(geometry.sampledWidth);
    descriptor.sampledHeight = static_cast<std::uint32_t>(geometry.sampledHeight);
    descriptor.sampledXOffset = static_cast<std::uint32_t>(geometry.sampledXOffset);
    descriptor.sampledYOffset = static_cast<std::uint32_t>(geometry.sampledYOffset);
    descriptor.displayWidth = static_cast<std::uint32_t>(geometry.displayWidth);
    descriptor.displayHeight = static_cast<std::uint32_t>(geometry.displayHeight);
    descriptor.displayXOffset = static_cast<std::uint32_t>(geometry.displayXOffset);
    descriptor.displayYOffset = static_cast<std::uint32_t>(geometry.displayYOffset);
    if (cdci) {
        cdci->displayF2Offset = static_cast<std::uint32_t>(geometry.displayF2Offset);
        // The field offset is marked as set only when it is not 0. The mark is never cleared here,
        // so the code relies on a fresh descriptor for the zero case.
        if (geometry.displayF2Offset != 0) cdci->markItemSet(kDisplayF2Offset, true);
        cdci->horizontalSubsampling = 2;
        cdci->verticalSubsampling = 1;
        cdci->colorSiting = 255;
        cdci->imageAlignmentOffset = 0;
        cdci->markItemSet(kImageAlignmentOffset, true);
    }
}

tnResult tnMxfDNxHDGenericAttr::essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container,
                                              std::unique_ptr<tnULRef>& coding, std::unique_ptr<tnUL>& elementKey) {
    // Unlike the other picture kinds, this method makes no codec check and has no kUnsupported
    // result; the resolution id alone shapes the label.
    const std::int32_t id = tnVideoSamplingHelper::dnxhdResolutionId(m_Sampling);
    container = mxfLabelCopy(ul::SMPTEVC3DNxHDContainer, {{14, static_cast<std::uint8_t>(frameWrapped ? 1 : 2)}});
    // DNxHR ids use a different dictionary entry from the other DNxHD ids, and the byte written
    // next goes into whichever entry was chosen.
    coding = std::make_unique<tnULRef>(
        tnULDictionary::entry(tnVideoSamplingHelper::isDNxHR(id) ? ul::SMPTEVC3DNxHDV14 : ul::SMPTEVC3DNxHDV10));
    // The id is folded into one byte: 1235 + 46 is 1281, which leaves 1, and 1270 + 46 is 1316,
    // which leaves 36. Neighbouring ids so get neighbouring values.
    coding->tail()[1] = static_cast<std::uint8_t>((id + 46) % 256);
    elementKey = pictureElementKey(frameWrapped);
    return TN_S_OK;
}

void tnMxfDNxHDGenericAttr::soundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>& descriptors,
                                             int unused, const tnUL* container) {
    // With the EVTR flag the list of descriptors is left as it came in and only a log entry is
    // made. Without it the base class does the work.
    if (m_flags & kEvtr) {
        TL_WriteLog(3, tnLogModule().c_str(), L"MXF EVTR not supported for DNxHD Essence");
        return;
    }
    tnMxfAttr::soundDescriptors(descriptors, unused, container);
}

void tnMxfDNxHDGenericAttr::avidParameters(AvidParameters& out) {
    out.first = 0x60000;
    out.frameSizeBound = tnVideoSamplingHelper::maxFrameBytes(m_Sampling, m_FrameRate);
    out.resolutionId = tnVideoSamplingHelper::dnxhdResolutionId(m_Sampling);
    // This is a pointer to the dictionary's own entry, so whoever uses the parameters must not
    // free it. The other picture kinds here pass a null pointer instead.
    out.codingEquations = &tnULDictionary::entry(ul::CodingITU709);
    out.last = 0x20000;
}

// ---- AVC-Intra -------------------------------------------------------------------------------------------------

namespace MXFLib::CDCI {

std::shared_ptr<MXFCDCIAttributes> createCdciAttributes(const std::wstring& codec) {
    // The names must match exactly. An unknown or empty codec name ends in the throw below, so
    // callers never get a null pointer and do not test for one.
    if (codec == L"avc intra 50") return std::make_shared<AVCIntra50Attributes>();
    if (codec == L"avc intra 100") return std::make_shared<AVCIntra100Attributes>();
    if (codec == L"h264") return std::make_shared<H264AVCAttributes>();
    throwMxfFailure(L"Unknown video codec type", TN_E_FAIL);
}

}  // namespace MXFLib::CDCI

namespace {

constexpr tnMxfGeometryRow avcRow(EFrameRate rate, std::int32_t key, std::uint8_t interlaced, std::int32_t map1,
                                  std::int32_t map2, std::int32_t storedWidth, std::int32_t storedHeight,
                                  std::int32_t sampledHeight, std::int32_t displayHeight) {
    // The values are positional and must follow the field order of tnMxfGeometryRow. One width
    // serves as stored, sampled and display width, and the offsets are all 0, so rows built here
    // differ only in the arguments above.
    return {rate,        key,           map1, map2, storedWidth, storedHeight, 0, storedWidth, sampledHeight, 0, 0,
            storedWidth, displayHeight, 0,    0,    0,           interlaced};
}

// The second column is the height of the whole picture, even where the sizes are per field:
// interlaced 1080 rows store 544 lines and show 540, while progressive ones store 1088 and show
// 1080. These stored heights are multiples of 16, the macroblock size. The anamorphic widths 1440
// and 960 have rows of their own.
const tnMxfGeometryRow kAvcIntraRows[] = {
    avcRow(TN_FR_25, 1080, 1, 21, 584, 1920, 544, 540, 540),
    avcRow(TN_FR_29_97, 1080, 1, 21, 584, 1920, 544, 540, 540),
    avcRow(TN_FR_25, 1080, 1, 21, 584, 1440, 544, 540, 540),
    avcRow(TN_FR_29_97, 1080, 1, 21, 584, 1440, 544, 540, 540),
    avcRow(TN_FR_25, 1080, 0, 42, 0, 1920, 1088, 1088, 1080),
    avcRow(TN_FR_29_97, 1080, 0, 42, 0, 1920, 1088, 1088, 1080),
    avcRow(TN_FR_23_976, 1080, 0, 42, 0, 1920, 1088, 1088, 1080),
    avcRow(TN_FR_50, 1080, 0, 42, 0, 1920, 1088, 1088, 1080),
    avcRow(TN_FR_59_94, 1080, 0, 42, 0, 1920, 1088, 1088, 1080),
    avcRow(TN_FR_25, 1080, 0, 42, 0, 1440, 1088, 1088, 1080),
    avcRow(TN_FR_29_97, 1080, 0, 42, 0, 1440, 1088, 1088, 1080),
    avcRow(TN_FR_23_976, 1080, 0, 42, 0, 1440, 1088, 1088, 1080),
    avcRow(TN_FR_50, 720, 0, 26, 0, 1280, 720, 720, 720),
    avcRow(TN_FR_59_94, 720, 0, 26, 0, 1280, 720, 720, 720),
    avcRow(TN_FR_23_976, 720, 0, 26, 0, 1280, 720, 720, 720),
    avcRow(TN_FR_50, 720, 0, 26, 0, 960, 720, 720, 720),
    avcRow(TN_FR_59_94, 720, 0, 26, 0, 960, 720, 720, 720),
    avcRow(TN_FR_23_976, 720, 0, 26, 0, 960, 720, 720, 720),
};

// All fields but id form the search key of avidParameters, and a row counts only when each of them
// is equal.
struct AvcIntraId {
    std::int32_t height;
    EFrameRate rate;
    std::int32_t bitRate;
    bool interlaced;
    bool xavc;
    std::int32_t id;
};

// The same picture can appear twice with a different xavc flag: 1080 interlaced at 25 frames and
// 100 Mbit/s is 3416 for AVC-Intra but 3425 for XAVC. The table is not a full grid; at 50 Mbit/s,
// for example, progressive 1080 exists only at 23.976.
const AvcIntraId kAvcIntraIds[] = {
    {720, TN_FR_50, 50000000, false, false, 3400},      {720, TN_FR_59_94, 50000000, false, false, 3404},
    {720, TN_FR_23_976, 50000000, false, false, 3403},  {1080, TN_FR_25, 50000000, true, false, 3406},
    {1080, TN_FR_29_97, 50000000, true, false, 3405},   {1080, TN_FR_23_976, 50000000, false, false, 3409},
    {720, TN_FR_50, 100000000, false, false, 3410},     {720, TN_FR_59_94, 100000000, false, false, 3414},
    {720, TN_FR_23_976, 100000000, false, false, 3413}, {1080, TN_FR_25, 100000000, true, false, 3416},
    {1080, TN_FR_29_97, 100000000, true, false, 3415},  {1080, TN_FR_25, 100000000, false, false, 3417},
    {1080, TN_FR_29_97, 100000000, false, false, 3418}, {1080, TN_FR_23_976, 100000000, false, false, 3419},
    {1080, TN_FR_25, 100000000, true, true, 3425},
};

void applyComponents(MXFcdciEssenceDescriptor& cdci, const tnVS& sampling) {
    // The codec name picks the component values. A sampling without a codec passes an empty name,
    // which makes createCdciAttributes throw, and that exception leaves fillDescriptor as well.
    const auto components = MXFLib::CDCI::createCdciAttributes(sampling.getString(keys::kCodec, L""));
    cdci.componentDepth = components->componentDepth();
    cdci.horizontalSubsampling = components->horizontalSubsampling();
    cdci.verticalSubsampling = components->verticalSubsampling();
}

}  // namespace

const tnMxfGeometryRow* tnMxfAvcIntraAttr::findPreset() const {
    return findRow(kAvcIntraRows, std::size(kAvcIntraRows), storedHeightOrDisplay(), true);
}

void tnMxfAvcIntraAttr::fillDescriptor(MXFpictureEssenceDescriptor& descriptor) {
    auto* cdci = dynamic_cast<MXFcdciEssenceDescriptor*>(&descriptor);
    if (!cdci) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to match MXF essence descriptor type for AVC Intra");
        return;
    }
    cdci->sampleRate = mxfEditRate(m_FrameRate);
    // Anything not marked progressive counts as interlaced here, including a sampling with no scan
    // attribute.
    cdci->frameLayout = m_Sampling.isEqual(keys::kScan, keys::kScanProgressive) ? 0 : 1;
    cdci->aspectRatio = mxfAspect(16, 9);
    const tnMxfGeometryRow* row = findPreset();
    // Without a matching row the method stops after the rate, layout and aspect, and the remaining
    // fields keep their earlier values.
    if (!row) {
        TL_WriteLog(3, tnLogModule().c_str(), L"tnMxfAvcIntraAttr: Failed to determine appropriate CDCI dimensions");
        return;
    }
    // Formats outside 2 to 6 leave signalStandard as it was.
    switch (tnVideoSamplingHelper::videoFormat(m_Sampling)) {
        case 2:
            cdci->signalStandard = 5;
            break;
        case 3:
        case 4:
            cdci->signalStandard = 4;
            break;
        case 5:
        case 6:
            cdci->signalStandard = 0;
            break;
        default:
            break;
    }
    cdci->imageAlignmentOffset = 0;
    cdci->markItemSet(kImageAlignmentOffset, false);
    cdci->videoLineMap = {row->lineMap1, row->lineMap2};
    cdci->storedWidth = static_cast<std::uint32_t>(row->storedWidth);
    cdci->storedF2Offset = static_cast<std::uint32_t>(row->storedF2Offset);
    // The MPEG-2 descriptor is also a CDCI descriptor, so the first cast accepts both and this one
    // tells them apart. MPEG-2 gets the full row through applyRow. A plain CDCI descriptor gets
    // the display height as its stored height, so progressive 1080 is written as 1080 and not as
    // the row's 1088.
    if (dynamic_cast<MXFmpeg2EssenceDescriptor*>(cdci)) {
        applyRow(*cdci, *row);
        cdci->displayF2Offset = static_cast<std::uint32_t>(row->displayF2Offset);
        if (row->displayF2Offset != 0) cdci->markItemSet(kDisplayF2Offset, true);
    } else {
        cdci->storedHeight = static_cast<std::uint32_t>(row->displayHeight);
        cdci->displayWidth = static_cast<std::uint32_t>(row->displayWidth);
        cdci->displayHeight = static_cast<std::uint32_t>(row->displayHeight);
    }
    applyComponents(*cdci, m_Sampling);
    cdci->colorSiting = 0;
    mxfSetLevels(*cdci, 0, 0, 0);
    cdci->reversedByteOrder = 0;
    cdci->paddingBits = 0;
    cdci->markItemSet(kPaddingBits, false);
}

tnResult tnMxfAvcIntraAttr::essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container,
                                          std::unique_ptr<tnULRef>& coding, std::unique_ptr<tnUL>& elementKey) {
    if (!isCodec(L"avc intra 50") && !isCodec(L"avc intra 100")) return kUnsupported;
    // The container is set before the class and rate are checked. On a later kUnsupported it has
    // already been replaced, while coding and elementKey are still untouched.
    container = mxfLabelCopy(ul::AVCIntra50100, {{15, static_cast<std::uint8_t>(frameWrapped ? 1 : 2)}});
    std::uint8_t kind = 0;
    if (m_Sampling.isAvcIntra50())
        kind = 0x21;
    else if (m_Sampling.isAvcIntra100())
        kind = 0x31;
    else
        return kUnsupported;
    // Zero stands for no match. Raster and rate together choose the value: format 3 gives 2 at 25
    // frames and 1 at 29.97, while format 4 gives 4 and 3. A rate missing from its case, such as
    // 24 in format 4, leaves 0 and is refused below.
    std::uint8_t variant = 0;
    const auto rate = m_FrameRate;
    switch (tnVideoSamplingHelper::videoFormat(m_Sampling)) {
        case 2:
            if (rate == TN_FR_24 || rate == TN_FR_50)
                variant = 9;
            else if (rate == TN_FR_23_976 || rate == TN_FR_59_94)
                variant = 8;
            break;
        case 3:
            if (rate == TN_FR_25 || rate == TN_FR_50)
                variant = 2;
            else if (rate == TN_FR_29_97 || rate == TN_FR_59_94)
                variant = 1;
            break;
        case 4:
            if (rate == TN_FR_25 || rate == TN_FR_50)
                variant = 4;
            else if (rate == TN_FR_29_97 || rate == TN_FR_23_976 || rate == TN_FR_59_94)
                variant = 3;
            break;
        default:
            break;
    }
    if (variant == 0) return kUnsupported;
    coding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::AVCIntraCoding));
    // These two bytes complete the shared AVC-Intra label: the first gives the class, 0x21 for 50
    // and 0x31 for 100, and the second the raster and rate found above.
    coding->tail()[2] = kind;
    coding->tail()[3] = variant;
    elementKey = pictureElementKey(frameWrapped);
    return TN_S_OK;
}

void tnMxfAvcIntraAttr::avidParameters(AvidParameters& out) {
    out.first = 0x60000;
    out.last = 0x20000;
    out.codingEquations = nullptr;
    // The brand matters twice: it decides whether the frame size bound is reduced by 512, and it
    // is part of the key when the resolution id is searched.
    const bool xavc = m_Sampling.isEqual(keys::kBrand, L"XAVC");
    const std::uint32_t worst = tnVideoSamplingHelper::maxFrameBytes(m_Sampling, m_FrameRate);
    out.frameSizeBound = xavc ? worst : worst - 512;
    const std::int32_t height = pictureHeight();
    for (const AvcIntraId& row : kAvcIntraIds) {
        // The bit rate must equal 50000000 or 100000000 exactly, since there is no tolerance for a
        // value close by.
        if (row.height == height && row.rate == m_FrameRate && row.bitRate == bitRate() &&
            row.interlaced == interlaced() && row.xavc == xavc) {
            out.resolutionId = row.id;
            return;
        }
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported Avid Video type (AVC Intra)");
    // Having no id is an error here, unlike for H.264, where a sampling that is not a proxy simply
    // reports 0.
    throwMxfFailure(L"Unsupported Avid Video type (AVC Intra) - no matching Resolution ID found", kNoAvidId);
}

void tnMxfAvcIntraAttr::editUnitFlags(std::uint8_t& first, std::uint8_t& second) {
    first = 1;
    second = 1;
}

// ---- H.264 and XAVC -------------------------------------------------------------------------------------------

std::int32_t h264ProfileNumber(const std::wstring& profile) {
    // Names are compared exactly, including case and hyphens. An unknown name gives 0, which
    // setCodingLabel turns into kUnsupported.
    static const std::pair<const wchar_t*, std::int32_t> kProfiles[] = {
        {L"Baseline", 66}, {L"Main", 77}, {L"Extended", 88}, {L"High", 100}, {L"High-10", 110}, {L"High-422", 122}};
    for (const auto& [name, number] : kProfiles) {
        if (profile == name) return number;
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported H.264 Video Type %s", profile.c_str());
    return 0;
}

tnMxfH264AvcAttr::tnMxfH264AvcAttr(std::uint64_t flags) : tnMxfAttr(flags) {}

tnMxfH264AvcAttr::~tnMxfH264AvcAttr() = default;

std::shared_ptr<MXFpictureEssenceDescriptor> tnMxfH264AvcAttr::createDescriptor(
    tnMxf& wrapper, std::vector<std::shared_ptr<KLVset>>& subDescriptors) {
    // A missing GOP length counts as 1 here. Intra material that is not XAVC needs no
    // sub-descriptor and gets a plain CDCI or an MPEG-2 descriptor; XAVC, or any GOP longer than
    // 1, goes on to the CDCI descriptor with an AVC sub-descriptor.
    if (m_Sampling.getInt(keys::kMpegMaxGopLength, 1) <= 1 && !m_Sampling.isXAVC()) {
        if (m_Sampling.isAvcIntra()) {
            auto cdci = newDescriptor<MXFcdciEssenceDescriptor>(wrapper, ul::CDCIEssenceDescriptor);
            return cdci;
        }
        auto mpeg2 = newDescriptor<MXFmpeg2EssenceDescriptor>(wrapper, ul::MPEG2EssenceDescriptor);
        return mpeg2;
    }
    auto cdci = newDescriptor<MXFcdciEssenceDescriptor>(wrapper, ul::CDCIEssenceDescriptor);
    auto sub = std::make_shared<XAVCSubDescriptor>(wrapper);
    sub->newInstanceUid();
    cdci->subDescriptors.push_back(sub->instanceUid());
    // The sub-descriptor is filled while sub still owns it. The move on the next line empties the
    // pointer, so these two steps cannot be swapped.
    fillAvcSubDescriptor(*sub);
    subDescriptors.push_back(std::move(sub));
    return cdci;
}

void tnMxfH264AvcAttr::fillAvcSubDescriptor(XAVCSubDescriptor& sub) {
    const std::int32_t gop = m_Sampling.getInt(keys::kMpegMaxGopLength, 15);
    const bool progressive = m_Sampling.isEqual(keys::kScan, keys::kScanProgressive);
    sub.maximumGopSize = static_cast<std::uint16_t>(gop);
    // Two fixed profiles of values, one for intra-only streams and one for long GOPs. In the long
    // form the B picture count and decoding delay also depend on the scan: 3 and 2 for
    // progressive, 6 and 4 for the rest.
    if (gop == 1) {
        sub.constantBPictureFlag = 1;
        sub.codedContentKind = progressive ? 1 : 3;
        sub.closedGopIndicator = 1;
        sub.identicalGopIndicator = 1;
        sub.maximumBPictureCount = 0;
        sub.profileConstraint = 0x10;
        sub.decodingDelay = 0;
        sub.maximumRefFrames = 0;
        sub.sequenceParameterSetFlag = tnVideoSamplingHelper::videoFormat(m_Sampling) == 6 ? 0x20 : 0xA0;
        sub.pictureParameterSetFlag = 0xA0;
    } else {
        sub.constantBPictureFlag = 0;
        sub.codedContentKind = progressive ? 1 : 2;
        sub.closedGopIndicator = 0;
        sub.identicalGopIndicator = 0;
        sub.maximumBPictureCount = progressive ? 3 : 6;
        sub.profileConstraint = 0;
        sub.decodingDelay = progressive ? 2 : 4;
        sub.maximumRefFrames = 2;
        sub.sequenceParameterSetFlag = 0x30;
        sub.pictureParameterSetFlag = 0x30;
    }
    // Zero remains when the sampling has no bit rate or when the frame rate yields no denominator,
    // which would otherwise divide by zero.
    sub.maximumBitrate = 0;
    if (m_Sampling.hasAttribute(keys::kBitRate)) {
        std::uint32_t numerator = 0;
        std::uint32_t denominator = 0;
        tnFrameRateHelper::toRational(m_FrameRate, numerator, denominator);
        if (denominator != 0) {
            // The bit rate is scaled by the frame rate relative to 30000/1001. At 29.97 it stays
            // the same; at 25 frames 100000000 becomes 83416666, with the fraction cut off. The
            // products exceed 32 bits, so both sides are widened to 64 bits before multiplying.
            const std::int64_t scaled =
                std::int64_t{bitRate()} * numerator * 1001 / (std::int64_t{denominator} * 30000);
            sub.maximumBitrate = static_cast<std::uint32_t>(scaled);
        }
    }
    sub.averageBitRate = 0;
    // A known preset takes precedence over the explicit attributes. Without one, profile and level
    // are used only when both are present; otherwise the two fields keep the values they had.
    if (const tnH264Preset* preset = tnH264Attr::findPreset(m_Sampling.getInt(keys::kH264Preset, -1))) {
        sub.profile = static_cast<std::uint8_t>(preset->profileIdc);
        sub.level = static_cast<std::uint8_t>(preset->levelIdc);
    } else if (m_Sampling.hasAttribute(keys::kH264Profile) && m_Sampling.hasAttribute(keys::kH264Level)) {
        sub.profile = static_cast<std::uint8_t>(h264ProfileNumber(m_Sampling.getString(keys::kH264Profile, L"")));
        sub.level = static_cast<std::uint8_t>(m_Sampling.getInt(keys::kH264Level, 0));
    }
}

// Writes the raster fields for the formats listed in the switch and returns false for the rest. By
// then the rate, layout and offsets have already been changed, so false does not mean an untouched
// descriptor.
bool tnMxfH264AvcAttr::fillGeometry(MXFcdciEssenceDescriptor& descriptor) {
    descriptor.sampleRate = mxfEditRate(m_FrameRate);
    // This first value holds only if the switch finds no format. Each supported case sets its own
    // layout, 1 for format 3 and 0 for 2, 4 and 6, whatever the scan attribute says.
    descriptor.frameLayout = m_Sampling.isEqual(keys::kScan, keys::kScanProgressive) ? 0 : 1;
    descriptor.displayYOffset = 0;
    descriptor.displayXOffset = 0;
    descriptor.storedF2Offset = 0;
    descriptor.sampledXOffset = 0;
    descriptor.displayF2Offset = 0;
    descriptor.markItemSet(kDisplayF2Offset, false);
    // The sampled and display sizes are always equal here; just the stored size can be larger, as
    // with 544 stored and 540 shown lines per field in format 3.
    const auto sizes = [&descriptor](std::uint32_t storedWidth, std::uint32_t storedHeight, std::uint32_t width,
                                     std::uint32_t height) {
        descriptor.storedWidth = storedWidth;
        descriptor.storedHeight = storedHeight;
        descriptor.sampledWidth = descriptor.displayWidth = width;
        descriptor.sampledHeight = descriptor.displayHeight = height;
    };
    switch (tnVideoSamplingHelper::videoFormat(m_Sampling)) {
        case 2:
            descriptor.signalStandard = 5;
            sizes(1280, 720, 1280, 720);
            descriptor.frameLayout = 0;
            descriptor.videoLineMap = {26, 0};
            descriptor.aspectRatio = mxfAspect(16, 9);
            return true;
        case 3:
            descriptor.signalStandard = 4;
            descriptor.frameLayout = 1;
            sizes(1920, 544, 1920, 540);
            descriptor.videoLineMap = {21, 584};
            descriptor.aspectRatio = mxfAspect(16, 9);
            return true;
        case 4:
            descriptor.signalStandard = 4;
            sizes(1920, 1080, 1920, 1080);
            descriptor.frameLayout = 0;
            descriptor.videoLineMap = {42, 0};
            descriptor.aspectRatio = mxfAspect(16, 9);
            return true;
        case 6: {
            descriptor.signalStandard = 0;
            descriptor.frameLayout = 0;
            descriptor.videoLineMap = {42, 0};
            // Intra material in this format keeps its own display size, while long GOP material is
            // written as 3840x2160 whatever the sampling says. A missing GOP length counts as
            // intra.
            if (m_Sampling.getInt(keys::kMpegMaxGopLength, 1) == 1) {
                const auto width = static_cast<std::uint32_t>(m_Sampling.getInt(keys::kDisplayWidth, 0));
                const auto height = static_cast<std::uint32_t>(m_Sampling.getInt(keys::kDisplayHeight, 0));
                // The stored size is rounded up to whole 16x16 macroblocks: 2160 is already a
                // multiple and stays, while 1080 would become 1088. The display size remains
                // unrounded.
                sizes((width + 15) / 16 * 16, (height + 15) / 16 * 16, width, height);
                descriptor.aspectRatio =
                    reducedAspect(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
            } else {
                sizes(3840, 2160, 3840, 2160);
                descriptor.aspectRatio = mxfAspect(16, 9);
            }
            return true;
        }
        default:
            TL_WriteLog(3, tnLogModule().c_str(), L"XAVC HD LognGOP not supported at resolution %dx%d",
                        m_Sampling.getInt(keys::kDisplayWidth, 0), m_Sampling.getInt(keys::kDisplayHeight, 0));
            return false;
    }
}

void tnMxfH264AvcAttr::fillDescriptor(MXFpictureEssenceDescriptor& descriptor) {
    auto* cdci = dynamic_cast<MXFcdciEssenceDescriptor*>(&descriptor);
    if (!cdci) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to match MXF essence descriptor type for H.264/AVC");
        return;
    }
    // The geometry has to come first, because the branches below overwrite parts of it. If the
    // raster is not supported, nothing more is written.
    if (!fillGeometry(*cdci)) return;
    const bool is420 = m_Sampling.isEqual(keys::kChromaSampling, L"420");
    if (m_Sampling.getInt(keys::kH264Proxy, 0) == 1) {
        // A proxy must match a known format by sampling and frame rate. If none fits, the
        // descriptor keeps the geometry from above but gets no components or levels.
        const tnH264ProxyFormat* proxy = tnH264Attr::GetProxyFormat(m_Sampling, m_FrameRate);
        if (!proxy) {
            TL_WriteLog(3, tnLogModule().c_str(), L"No matching Avid H.264 proxy format found");
            return;
        }
        // Proxies that are not progressive use layout 2, replacing the 1 or 0 set by fillGeometry.
        // The stored size and line map are replaced from the proxy table in the same way.
        cdci->frameLayout = m_Sampling.isEqual(keys::kScan, keys::kScanProgressive) ? 0 : 2;
        cdci->storedWidth = static_cast<std::uint32_t>(proxy->storedWidth);
        cdci->storedHeight = static_cast<std::uint32_t>(proxy->storedHeight);
        cdci->videoLineMap = {proxy->videoLineMap[0], proxy->videoLineMap[1]};
        // An aspect class other than 1 or 2 leaves the ratio that fillGeometry wrote.
        if (proxy->aspectClass == 1)
            cdci->aspectRatio = mxfAspect(4, 3);
        else if (proxy->aspectClass == 2)
            cdci->aspectRatio = mxfAspect(16, 9);
        // The table holds kilobits and the descriptor wants bits, so 800 would be written as
        // 800000.
        cdci->avidBitRate = static_cast<std::uint32_t>(proxy->kilobitsPerSecond) * 1000u;
        cdci->horizontalSubsampling = 2;
        cdci->verticalSubsampling = is420 ? 2 : 1;
        cdci->componentDepth = 8;
        mxfSetLevels(*cdci, 16, 235, 225);
    } else if (m_Sampling.isEqual(keys::kBrand, L"XAVC") && tnVideoSamplingHelper::videoFormat(m_Sampling) == 6 &&
               m_Sampling.getInt(keys::kMpegMaxGopLength, 1) > 1) {
        cdci->horizontalSubsampling = 2;
        cdci->verticalSubsampling = 2;
        cdci->componentDepth = 8;
        cdci->colorSiting = 0;
        mxfSetLevels(*cdci, 16, 235, 225);
        // This return keeps the colour siting at 0. Falling through would reach the last line of
        // the method, which sets 4 for the other two branches.
        return;
    } else {
        const std::int32_t depth = m_Sampling.getInt(keys::kBitDepth, 10);
        cdci->componentDepth = static_cast<std::uint32_t>(depth);
        if (depth == 8) {
            mxfSetLevels(*cdci, 16, 235, 225);
        } else {
            // An unusual depth is logged and still written to componentDepth, while the levels are
            // those for 10 bits.
            if (depth != 10) TL_WriteLog(4, tnLogModule().c_str(), L"Unexpected BitDepth %d", depth);
            mxfSetLevels(*cdci, 64, 940, 897);
        }
        cdci->horizontalSubsampling = 2;
        if (is420) {
            cdci->verticalSubsampling = 2;
        } else {
            // Everything but 420 is written with a vertical step of 1, the 422 form. A value that
            // is neither, or none at all, is logged but accepted.
            if (!m_Sampling.isEqual(keys::kChromaSampling, L"422")) {
                TL_WriteLog(4, tnLogModule().c_str(), L"Unexpected Chroma SubSampling %s",
                            m_Sampling.getString(keys::kChromaSampling, L"Undefined").c_str());
            }
            cdci->verticalSubsampling = 1;
        }
    }
    cdci->colorSiting = 4;
}

// Replaces the label with the one for the H.264 profile. When it fails, coding is not touched, so
// a default set beforehand by essenceLabels survives. The profile comes from the preset if there
// is one, then from the proxy format, then from the profile name.
tnResult tnMxfH264AvcAttr::setCodingLabel(std::unique_ptr<tnULRef>& coding) {
    std::int32_t profile = 0;
    if (const tnH264Preset* preset = tnH264Attr::findPreset(m_Sampling.getInt(keys::kH264Preset, -1))) {
        profile = preset->profileIdc;
    } else if (m_Sampling.getInt(keys::kH264Proxy, 0) == 1) {
        // Proxies carry their own label entry and skip the profile switch. If no proxy format
        // matches, coding stays as it was and the result is still TN_S_OK.
        if (const tnH264ProxyFormat* proxy = tnH264Attr::GetProxyFormat(m_Sampling, m_FrameRate)) {
            coding = std::make_unique<tnULRef>(proxy->codingLabelEntry());
        }
        return TN_S_OK;
    } else {
        profile = h264ProfileNumber(m_Sampling.getString(keys::kH264Profile, L"Unknown"));
    }
    ul::Id id = ul::UndefinedUL;
    switch (profile) {
        case 66:
            id = ul::AVCBaselineLongGOP;
            break;
        case 77:
            id = ul::AVCMainLongGOP;
            break;
        case 88:
            id = ul::AVCExtendedLongGOP;
            break;
        case 100:
            id = ul::XAVCHiLongGOP;
            break;
        case 110:
            id = ul::XAVCHi10LongGOP;
            break;
        case 122:
            id = ul::XAVCHi422LongGOP;
            break;
        default:
            // This also catches the 0 that h264ProfileNumber returns for an unknown or missing
            // profile name.
            return kUnsupported;
    }
    coding = std::make_unique<tnULRef>(tnULDictionary::entry(id));
    return TN_S_OK;
}

tnResult tnMxfH264AvcAttr::essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container,
                                         std::unique_ptr<tnULRef>& coding, std::unique_ptr<tnUL>& elementKey) {
    const int rasterClass = tnVideoSamplingHelper::videoFormat(m_Sampling);
    // Format 6 takes this branch even when it is not frame wrapped. Inside it, the absence of
    // frame wrapping therefore implies format 6, and both container variants below are needed.
    if (frameWrapped || rasterClass == 6) {
        tnResult result = TN_S_OK;
        if (m_Sampling.isXAVC() || rasterClass == 6) {
            container =
                frameWrapped ? mxfLabelCopy(ul::AVCIntra50100, {{15, 1}}) : mxfLabelCopy(ul::AVCByteStream, {{15, 2}});
            // A missing GOP length reads as 36 here and so counts as long GOP. Only an explicit 1
            // selects the intra label.
            if (m_Sampling.getInt(keys::kMpegMaxGopLength, 36) == 1) {
                coding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::XAVCHi422Intra));
            } else if (rasterClass == 1) {
                // No coding label for SD.
            } else if (rasterClass == 6) {
                // The label is set first as a default, and setCodingLabel then replaces it if it
                // finds a better one. Its result is passed on, so the caller can see kUnsupported
                // together with a filled label.
                coding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::XAVCHiLongGOP));
                result = setCodingLabel(coding);
            } else {
                coding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::XAVCHi422LongGOP));
            }
        } else {
            container = mxfLabelCopy(ul::AVCByteStream);
            result = setCodingLabel(coding);
        }
        elementKey = pictureElementKey(frameWrapped);
        return result;
    }
    // Only material that is neither frame wrapped nor format 6 gets here, and only on this path is
    // the codec name checked.
    if (!isCodec(L"h264")) return kUnsupported;
    container = mxfLabelCopy(ul::AVCByteStream, {{15, 2}});
    // The private Avid label stays in place when setCodingLabel finds no profile or no proxy
    // format.
    coding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::H264AVCAvidPrivate));
    elementKey = mxfLabelCopy(ul::CustomWrappedMPEGContainer);
    return setCodingLabel(coding);
}

void tnMxfH264AvcAttr::avidParameters(AvidParameters& out) {
    out.first = 0x60000;
    out.last = 0x20000;
    out.codingEquations = nullptr;
    out.frameSizeBound = 0;
    out.resolutionId = 0;
    // Only proxies have an Avid resolution id here. For all other H.264 material the method ends
    // normally with id and frame size bound at 0.
    if (m_Sampling.getInt(keys::kH264Proxy, 0) != 1) return;
    const tnH264ProxyFormat* proxy = tnH264Attr::GetProxyFormat(m_Sampling, m_FrameRate);
    // The throw must not return, since the next line reads the id through the pointer.
    if (!proxy) throwMxfFailure(L"Unsupported video format for Avid H.264/AVC", kUnsupported);
    out.resolutionId = proxy->identifier;
}

void tnMxfH264AvcAttr::editUnitFlags(std::uint8_t& first, std::uint8_t& second) {
    const std::int32_t preset = m_Sampling.getInt(keys::kH264Preset, 0);
    first = 1;
    // Presets 100 and 102 set the second flag. A missing preset reads as 0 and gives 0.
    second = preset == 100 || preset == 102 ? 1 : 0;
}

char tnMxfH264AvcAttr::frameParameterInfo(const std::shared_ptr<const std::vector<std::uint8_t>>& frame) {
    // Asking again for the same frame returns the stored answer without parsing. Frames are
    // compared by pointer, not by content, so a buffer changed in place would not be parsed again.
    if (frame == m_lastFrame) return m_lastPictureType;
    if (!m_h264) m_h264 = std::make_shared<tnH264Attr>();
    // Holding the shared pointer keeps the buffer alive. Without that, a new frame could be
    // allocated at the old address and be mistaken for the one already parsed.
    m_lastFrame = frame;
    std::int32_t order = 0;
    // A null frame is not parsed; it yields type 0 and, since order keeps its initial value,
    // picture order 0.
    m_lastPictureType =
        frame ? m_h264->parseNalUnits(std::span<const std::uint8_t>(frame->data(), frame->size()), order) : 0;
    // The order is cut to 16 bits, so values wrap at 65536 and a negative one such as -1 is stored
    // as 65535.
    m_lastPictureOrder = static_cast<std::uint16_t>(order);
    return m_lastPictureType;
}
