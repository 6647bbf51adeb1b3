// The essence families of the picture path: which descriptors each one reads
// and the video sampling it makes of them, completed from the media core's
// presets by the caller (tnMxfParser::BTSProcessVideoTrack).
#include "tnMxfPictureFamilies.h"

#include <algorithm>
#include <initializer_list>

#include "TolvernLog.h"
#include "tnDNxHDAttr.h"
#include "tnDifSense.h"
#include "tnException.h"
#include "tnFrameProcessor.h"
#include "tnH264Attr.h"
#include "tnLogModule.h"
#include "tnMxfAttr.h"
#include "tnMxfClipHelpers.h"
#include "tnMxfParser.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2H264.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSamplingHelper.h"

namespace {

namespace vs2 = tnVideoSampling2;

// Unlike containerOfKind, this skips no byte, so a label that differs from the dictionary entry
// only in its version byte is not the same.
bool sameBytes(const tnULRef& ref, ul::Id id) { return ref.bytes() == tnULDictionary::entry(id).bytes(); }

// Byte n (12 to 15) of the coding label, as the file holds it.
std::uint8_t labelByte(const tnULRef& coding, int n) {
    // The tail starts at byte 12 of the label, so n = 13 reads tail()[1]. An n below 12 is
    // answered from label() instead.
    return n < 12 ? coding.label().bytes()[n] : coding.tail()[n - 12];
}

// A picture without a coding label matches none of the ids, because codingIs is false for it.
// Families that want to accept such pictures test the container separately.
bool anyOf(const tnMxfPictureInput& picture, std::initializer_list<ul::Id> ids) {
    return std::any_of(ids.begin(), ids.end(), [&](ul::Id id) { return picture.codingIs(id); });
}

// ---- VC-3 (DNxHD, DNxHR): tnMxfDNxHDAttr --------------------------------------------------------

class Vc3Family final : public tnMxfPictureFamily {
public:
    const wchar_t* name() const override { return L"VC-3"; }

    bool claims(const tnMxfPictureInput& picture) const override {
        // The container counts only when there is no coding label. A VC-3 container around some
        // other named coding is not claimed here and goes on to the later families.
        return anyOf(picture,
                     {ul::SMPTEVC3DNxHDCoding, ul::SMPTEVC3DNxHDV10, ul::SMPTEVC3DNxHDV14, ul::AvidDNxHDCoding}) ||
               (!picture.coding && picture.containerOfKind(ul::SMPTEVC3DNxHDContainer));
    }

    void describe(const tnMxfPictureInput& picture, tnVS& sampling, tnMxfPictureExtras&) const override {
        const MXFcdciEssenceDescriptor& d = picture.descriptor;
        // Avid's own resolution id wins over the label. Otherwise byte 13 of the label counts up
        // from 1234, so a byte of 1 gives compression id 1235. With neither source the sum is a
        // bare 1234, which the block below replaces.
        std::int32_t id =
            d.avidResolutionId != 0 ? static_cast<std::int32_t>(d.avidResolutionId) : 1234 + picture.codingByte(13);
        if (d.avidResolutionId == 0 && !picture.coding) {
            // Without a coding label the compression id is the frame header's.
            tnDNxHDAttr sensed;
            sensed.m_FrameRate = picture.rate;
            sensed.sense(picture.parser.firstPictureBytes(tnDNxHDAttr::kSenseBytes));
            // Zero stands for a header that was not identified. It replaces the placeholder 1234,
            // so that number is never looked up as if the file had named it.
            id = sensed.m_Identified ? sensed.m_Resolution.resolutionId : 0;
        }
        // DNxHR ids take their frame size from the picture and not from a table row, so they must
        // leave before the lookup by id and rate.
        if (tnVideoSamplingHelper::isDNxHR(id)) {
            sampling = vs2::makeDNxHDSized(id, picture.displayWidth, picture.displayHeight);
            return;
        }
        const auto rows = dnxhdResolutions();
        // A row fits when its id matches and its rate is either the picture's or TN_FR_UNDEF,
        // which accepts any rate. The first fit in table order is taken, so where an id has both
        // kinds of row their order decides.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const tnDNxHDResolution& r) {
            return r.resolutionId == id && (r.frameRate == picture.rate || r.frameRate == TN_FR_UNDEF);
        });
        // No fitting row leaves the sampling as the caller passed it in; the picture is logged but
        // not refused.
        if (row == rows.end()) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Unrecognised DNxHD resolution identified");
            return;
        }
        // The table counts in megabits and the preset takes bits per second: a row of 120 becomes
        // 120000000.
        sampling = vs2::makeDNxHDWithBitRate(row->megabitsPerSecond * 1000000, id);
    }
};

// ---- MPEG-2 I-frame and IMX / D-10: tnMxfMpegAttr -----------------------------------------------

class MpegIntraFamily final : public tnMxfPictureFamily {
public:
    const wchar_t* name() const override { return L"MPEG-2 intra"; }

    // Claiming and describing both go through variantOf, so a variant added there must also get a
    // case in describe, or its pictures would be claimed and left undescribed.
    bool claims(const tnMxfPictureInput& picture) const override { return variantOf(picture) != Variant::kNone; }

    void describe(const tnMxfPictureInput& picture, tnVS& sampling, tnMxfPictureExtras&) const override {
        switch (variantOf(picture)) {
            case Variant::kD10: {
                // The last byte of the label numbers the rate and line count.
                static constexpr std::int32_t kImx[][3] = {{50000000, 576, 608}, {50000000, 486, 512},
                                                           {40000000, 576, 608}, {40000000, 486, 512},
                                                           {30000000, 576, 608}, {30000000, 486, 512}};
                // A value of 1 selects 50 Mb/s with 576 displayed and 608 stored lines, and 6
                // selects 30 Mb/s with 486 and 512. The range test guards the table index: a D-10
                // container without a coding label yields 0 here, and the sampling then stays as
                // it was.
                const std::uint8_t which = picture.codingByte(15);
                if (which >= 1 && which <= 6)
                    sampling = vs2::makeMPEG2_IMX(kImx[which - 1][0], kImx[which - 1][1], kImx[which - 1][2]);
                return;
            }
            case Variant::kImxIFrame: {
                // Only a rate of exactly 25 gives the 625-line layout. The stored heights are two
                // fields with their VBI lines: 2 * 304 = 608 and 2 * 256 = 512, the same field
                // heights the tnMxfPictureInput constructor tests for.
                const bool pal = picture.rate == TN_FR_25;
                sampling = vs2::makeMPEG2_IMX(picture.imxRate, pal ? 576 : 486, pal ? 608 : 512);
                return;
            }
            case Variant::kIFrame:
                // An I-frame label can come with a descriptor that is not an MPEG-2 one, and then
                // there is no bit rate to read. With one, factor turns field heights into frame
                // heights: 540 stored lines at 25 frames a second become 1080.
                if (picture.mpeg) {
                    sampling = vs2::makeMPEG2_422_IFrame(picture.scan, static_cast<std::int32_t>(picture.mpeg->bitRate),
                                                         picture.factor * picture.displayHeight, picture.displayWidth,
                                                         picture.factor * picture.storedHeight, picture.storedWidth,
                                                         L"resolutiondefault");
                } else {
                    TL_WriteLog(4, tnLogModule().c_str(), L"Missing MPEG attributes - guessing");
                    sampling = vs2::makeMPEG2_422_IFrame(L"interlace", 100000000, 1080, 1920, 1080, 1920,
                                                         L"resolutiondefault");
                }
                return;
            case Variant::kNone:
                return;
        }
    }

private:
    enum class Variant { kNone, kD10, kImxIFrame, kIFrame };

    // A D-10 container makes any coding D-10.
    static Variant variantOf(const tnMxfPictureInput& picture) {
        // D-10 is tested first because its container overrides the coding. Were the I-frame labels
        // asked first, such a picture would be read as a plain I-frame or IMX one.
        if (picture.codingIs(ul::D10422PML) || picture.containerIs(ul::D10)) return Variant::kD10;
        // imxRate is filled only from an MPEG-2 descriptor with 304 or 256 stored lines and a rate
        // close to 30, 40 or 50 Mb/s. Any other picture with these labels is an ordinary I-frame
        // one.
        if (anyOf(picture, {ul::MPEG2422PMLIFrame, ul::MPEG2422PHLIFrame}))
            return picture.imxRate != 0 ? Variant::kImxIFrame : Variant::kIFrame;
        return Variant::kNone;
    }
};

// ---- MPEG-2 long GOP: tnMxfLongGopMpegAttr ------------------------------------------------------

class MpegLongGopFamily final : public tnMxfPictureFamily {
public:
    const wchar_t* name() const override { return L"MPEG-2 long GOP"; }

    bool claims(const tnMxfPictureInput& picture) const override { return variantOf(picture) != Variant::kNone; }

    void describe(const tnMxfPictureInput& picture, tnVS& sampling, tnMxfPictureExtras&) const override {
        switch (variantOf(picture)) {
            case Variant::kAvid:
                describeAvid(picture, sampling);
                return;
            case Variant::kXdcamHd:
                describeXdcamHd(picture, sampling);
                return;
            case Variant::kHighLevel:
                describeHighLevel(picture, sampling);
                return;
            case Variant::kProfile422: {
                // A nonzero count declares one fixed size for the edit units, which contradicts
                // long GOP coding, where I, P and B frames differ in size.
                if (picture.parser.commonEditUnitByteCount() != 0)
                    picture.parser.fail(L"Mpeg Long GOP with EditUnitByteCount?????");
                // The descriptor's rate comes first, then the parser's seeded rate, and 150 Mb/s
                // only when both are absent.
                const std::int32_t rate = picture.bitRateOr(150000000);
                sampling = vs2::makeMPEG2_422_LongGop(
                    picture.scan, rate, picture.gop, picture.factor * picture.displayHeight, picture.displayWidth,
                    picture.factor * picture.storedHeight, picture.storedWidth, L"resolutiondefault");
                return;
            }
            case Variant::kElementaryStream:
                describeElementaryStream(picture, sampling);
                return;
            case Variant::kNone:
                return;
        }
    }

private:
    enum class Variant { kNone, kAvid, kXdcamHd, kHighLevel, kProfile422, kElementaryStream };

    // The order matters where a test has a second condition. An Avid-labelled picture with neither
    // avidBitRate nor an MPEG-2 descriptor is not kAvid, as describeAvid would have no rate to
    // choose by, and it goes on to the tests below.
    static Variant variantOf(const tnMxfPictureInput& picture) {
        const MXFcdciEssenceDescriptor& d = picture.descriptor;
        if (picture.codingIs(ul::MPEG2420PMLLongGOPAVID) && (d.avidBitRate != 0 || picture.mpeg)) return Variant::kAvid;
        if (picture.coding && isXdcamHdCoding(*picture.coding)) return Variant::kXdcamHd;
        // Main-HL pictures of at most one frame to a GOP are not long GOP.
        if (picture.codingIs(ul::MPEG2AnyHLLongGOP) ||
            (picture.codingIs(ul::MPEG2MainHL) && picture.mpeg && picture.mpeg->maxGop != 1))
            return Variant::kHighLevel;
        if (anyOf(picture, {ul::MPEG2422PMLLongGOP, ul::MPEG2422PHLLongGOP, ul::MPEG2422PML}))
            return Variant::kProfile422;
        // The elementary stream container decides only in the absence of a coding label. This is
        // the one variant here that is recognised without a label.
        if (!picture.coding && picture.containerIs(ul::MPEGES)) return Variant::kElementaryStream;
        return Variant::kNone;
    }

    static void describeAvid(const tnMxfPictureInput& picture, tnVS& sampling) {
        const MXFcdciEssenceDescriptor& d = picture.descriptor;
        // The MPEG-2 descriptor's rate is used whenever that descriptor exists; avidBitRate serves
        // only without it. The rate then picks the chroma: exactly 35000000 means 4:2:0 and
        // exactly 50000000 means 4:2:2, with no tolerance around either.
        const std::uint32_t rate = picture.mpeg ? picture.mpeg->bitRate : d.avidBitRate;
        const std::int32_t displayHeight = picture.factor * picture.displayHeight;
        const std::int32_t storedHeight = picture.factor * picture.storedHeight;
        if (rate == 35000000) {
            sampling =
                vs2::makeMPEG2_420_LongGop(picture.scan, 35000000, picture.gop, displayHeight, picture.displayWidth,
                                           storedHeight, picture.storedWidth, L"resolutiondefault");
        } else if (rate == 50000000) {
            sampling =
                vs2::makeMPEG2_422_LongGop(picture.scan, 50000000, picture.gop, displayHeight, picture.displayWidth,
                                           storedHeight, picture.storedWidth, L"resolutiondefault");
        } else {
            picture.parser.fail(std::wstring(L"Unrecognised video bitrate for ") +
                                    (d.avidBitRate != 0 ? L"Avid Airspeed" : L"") + L"MXF XDCAM file",
                                TN_E_MXF_VIDEO_TYPE_UNRECOGNISED);
        }
    }

    static void describeXdcamHd(const tnMxfPictureInput& picture, tnVS& sampling) {
        const MXFcdciEssenceDescriptor& d = picture.descriptor;
        const std::int32_t rate = picture.bitRateOr(25000000);
        // An unexpected rate is only logged. It still goes into the sampling below unchanged.
        if (rate != 25000000 && rate != 35000000) {
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"Bitrate [%d] does not match any expected XDCAM bit rate (25000000 or 35000000)", rate);
        }
        // The frame layout, not the rate, tells the scan.
        if (d.frameLayout == 0) {
            // Full frames: the descriptor's heights are already frame heights. picture.factor is
            // left out on purpose in both branches, since it is inferred from rate and height and
            // could disagree with the layout.
            sampling = vs2::makeMPEG2_420_LongGop(L"progressive", rate, picture.gop, picture.displayHeight,
                                                  picture.displayWidth, picture.storedHeight, picture.storedWidth,
                                                  L"high1440");
        } else if (d.frameLayout == 1) {
            // Separate fields: the descriptor gives field heights, so 540 becomes 1080.
            sampling = vs2::makeMPEG2_420_LongGop(L"interlace", rate, picture.gop, 2 * picture.displayHeight,
                                                  picture.displayWidth, 2 * picture.storedHeight, picture.storedWidth,
                                                  L"high1440");
        } else {
            // With any other layout neither scan nor height can be settled, and the sampling is
            // left untouched.
            TL_WriteLog(4, tnLogModule().c_str(), L"XDCAM25 Unknown frame layout [%d]", d.frameLayout);
        }
    }

    static void describeHighLevel(const tnMxfPictureInput& picture, tnVS& sampling) {
        const MXFcdciEssenceDescriptor& d = picture.descriptor;
        const MXFmpeg2EssenceDescriptor* mpeg = picture.mpeg;
        std::int32_t rate = 0;
        // The sources are tried from most to least specific: the MPEG-2 descriptor, Avid's field,
        // then bitRateOr. Since a nonzero descriptor rate was handled here, bitRateOr can only
        // answer with the seeded rate or 35000000.
        if (mpeg && mpeg->bitRate != 0)
            rate = static_cast<std::int32_t>(mpeg->bitRate);
        else if (d.avidBitRate != 0)
            rate = static_cast<std::int32_t>(d.avidBitRate);
        else
            rate = picture.bitRateOr(35000000);
        sampling = vs2::makeMPEG2_420_LongGop(picture.scan, rate, picture.gop, picture.factor * picture.displayHeight,
                                              picture.displayWidth, picture.factor * picture.storedHeight,
                                              picture.storedWidth, L"resolutiondefault");
        // Without an MPEG-2 descriptor the profile and level that the preset chose for its
        // resolution remain.
        if (!mpeg) return;
        // The byte is an escape bit, three profile bits and four level bits. 0x48 gives profile 4
        // and level 8, which is main profile at main level; 0x82 gives profile 0 and level 2,
        // which is 4:2:2 profile at high level.
        const std::uint8_t profile = mpeg->profileAndLevel >> 4 & 0x07;
        const std::uint8_t level = mpeg->profileAndLevel & 0x0F;
        std::wstring levelText;
        if (profile != 0) {
            // Of the ordinary profiles only 4 (main) is accepted, and any other ends the parse
            // with an exception. An unfilled byte of 0 does not come this way: it takes the escape
            // branch and is refused there for its level.
            if (profile != 4) TN_THROW(tnException, L"Unsupported MPEG-2 Profile", TN_E_MXF_VIDEO_TYPE_UNSUPPORTED);
            sampling.set(L"mpeg2 profile", L"main");
            if (level == 4)
                levelText = L"high";
            else if (level == 6)
                levelText = L"high1440";
            else if (level == 8)
                levelText = L"main";
            else
                TN_THROW(tnException, L"Unsupported MPEG-2 Level", TN_E_MXF_VIDEO_TYPE_UNSUPPORTED);
        } else {
            // The escape form: the 4:2:2 profile.
            sampling.set(L"mpeg2 profile", L"422");
            // The escape form numbers its levels differently from the ordinary one: high is 2 here
            // and 4 above, main is 5 here and 8 above. The two lists must not be merged.
            if (level == 2)
                levelText = L"high";
            else if (level == 5)
                levelText = L"main";
            else
                TN_THROW(tnException, L"Unsupported MPEG-2 Level", TN_E_MXF_VIDEO_TYPE_UNSUPPORTED);
        }
        sampling.set(L"mpeg2 level", levelText);
    }

    // The stored heights are taken as they are: such descriptors count whole
    // frames.
    static void describeElementaryStream(const tnMxfPictureInput& picture, tnVS& sampling) {
        const MXFmpeg2EssenceDescriptor* mpeg = picture.mpeg;
        // Rate and GOP length both come from the MPEG-2 descriptor, so without it nothing is
        // described.
        if (!mpeg) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Missing MPEG attributes");
            return;
        }
        auto rate = static_cast<std::int32_t>(mpeg->bitRate);
        if (rate == 0) {
            // A width of 720 alone marks standard definition and selects 50 Mb/s; any other width
            // gets 100 Mb/s.
            const bool sd = picture.storedWidth == 720;
            rate = sd ? 50000000 : 100000000;
            TL_WriteLog(3, tnLogModule().c_str(),
                        sd ? L"Missing MPEG Bitrate. Assuming 50 Mb/s for SD essence."
                           : L"Missing MPEG Bitrate. Assuming 100 Mb/s for HD essence.");
        }
        // The GOP length is the descriptor's maxGop here, not the picture.gop that is derived from
        // the frame rate and used by the other variants. No factor is applied to the heights, as
        // it would double a frame of 576 lines to 1152.
        sampling =
            vs2::makeMPEG2_422_LongGop(picture.scan, rate, mpeg->maxGop, picture.displayHeight, picture.displayWidth,
                                       picture.storedHeight, picture.storedWidth, L"resolutiondefault");
    }
};

// ---- DV, DVCPRO, DVCPRO HD: tnMxfDifAttr --------------------------------------------------------

// ffmpeg stores the field height of a 1080-line DVCPRO HD frame rounded up to
// whole macroblocks (544).
bool isDvcproHdField(std::int32_t storedHeight) { return storedHeight == 540 || storedHeight == 544; }

// Sorts DV pictures by coding label, by the label's byte 14, or by the essence itself when there
// is no label. The recording systems differ by line count, so most choices also ask whether the
// rate is 25.
class DifFamily final : public tnMxfPictureFamily {
public:
    const wchar_t* name() const override { return L"DV"; }

    bool claims(const tnMxfPictureInput& picture) const override { return variantOf(picture) != Variant::kNone; }

    void describe(const tnMxfPictureInput& picture, tnVS& sampling, tnMxfPictureExtras&) const override {
        // wholeRate is the nominal rate, so only true 25 counts as the 625-line system. Everything
        // else, 29.97 included, is taken as 525-line.
        const bool at25 = picture.wholeRate == 25;
        switch (variantOf(picture)) {
            case Variant::kIec:
                sampling = at25 ? vs2::makeDV25_625(L"interlace", false) : vs2::makeDV25_525(L"interlace", false);
                return;
            case Variant::kDvcpro:
                describeDvcpro(picture, sampling);
                return;
            case Variant::kAvidLegacy:
                // Avid's older files name the container as the coding; its
                // tail bytes tell IEC DV from DVCPRO.
                if (picture.codingByte(14) == 2) {
                    TL_WriteLog(5, tnLogModule().c_str(),
                                L"Avid legacy DV picture container - using tail bytes to set as IEC-DV-25");
                    sampling = at25 ? vs2::makeDV25_625(L"interlace", false) : vs2::makeDV25_525(L"interlace", false);
                } else {
                    TL_WriteLog(5, tnLogModule().c_str(),
                                L"Avid legacy DV picture container - using tail bytes to set as DVCPro25");
                    sampling = vs2::makeDVCPRO25(L"interlace", false, at25 ? 576 : 480);
                }
                return;
            case Variant::kFromContainer: {
                // The DIF headers tell IEC DV from DVCPRO and their rates apart.
                tnEssenceAttr sensed;
                // The frame rate is handed over before sensing, through the same object that
                // receives the result.
                sensed.m_FrameRate = picture.rate;
                tnDifFlags flags;
                // TN_FR_UNDEF means the probe bytes were not recognised as DIF data. The sensed
                // sampling is then discarded and the caller's stays.
                if (senseDif(sensed, flags, picture.parser.firstPictureBytes(kDifProbeBytes)) != TN_FR_UNDEF)
                    sampling = sensed.m_Sampling;
                return;
            }
            case Variant::kNone:
                return;
        }
    }

private:
    enum class Variant { kNone, kIec, kDvcpro, kAvidLegacy, kFromContainer };

    static Variant variantOf(const tnMxfPictureInput& picture) {
        if (picture.codingIs(ul::DVIEC61834)) return Variant::kIec;
        if (picture.codingIs(ul::DVCPRO)) return Variant::kDvcpro;
        // The DV container's own id is compared with the coding label here, while the next test
        // compares it with the container. The two cannot both apply, since the second requires
        // that there is no coding label.
        if (picture.codingIs(ul::DV)) return Variant::kAvidLegacy;
        if (!picture.coding && picture.containerOfKind(ul::DV)) return Variant::kFromContainer;
        return Variant::kNone;
    }

    static void describeDvcpro(const tnMxfPictureInput& picture, tnVS& sampling) {
        const MXFcdciEssenceDescriptor& d = picture.descriptor;
        const bool at25 = picture.wholeRate == 25;
        // This is the height as the descriptor holds it, not multiplied by factor. isDvcproHdField
        // depends on that: it looks for 540 or 544, not 1080.
        const std::int32_t height = picture.storedHeight;
        const std::uint8_t type = picture.codingByte(14);
        if (type == 1 || type == 2) {
            // Subsampling by 2 both ways is 4:2:0, whereas 4:1:1 would be 4 across and 1 down. At
            // 25 frames a second the descriptor is believed over the label, and the result is DV25
            // instead of DVCPRO25.
            if (at25 && d.horizontalSubsampling == 2 && d.verticalSubsampling == 2) {
                TL_WriteLog(5, tnLogModule().c_str(),
                            L"Picture Essence Coding (4:1:1) conflicts with sub-sampling hints (4:2:0) - assuming "
                            L"really 4:2:0");
                sampling = vs2::makeDV25_625(L"interlace", false);
            } else {
                sampling = vs2::makeDVCPRO25(L"interlace", false, at25 ? 576 : 480);
            }
        } else if (type == 3 || type == 4) {
            sampling = vs2::makeDVCPRO50(L"interlace", false, at25 ? 576 : 480);
        } else if (type == 5 && isDvcproHdField(height)) {
            // Types 5 and 6 need the height to tell 1080 from 720 lines. Type 5 with 544 lines
            // gives 1280 by 1080 interlaced, while with 720 lines it falls through to the 960 by
            // 720 preset.
            sampling = vs2::makeDVCPROHD(L"interlace", 1280, 1080);
        } else if (type == 6 && isDvcproHdField(height)) {
            sampling = vs2::makeDVCPROHD(L"interlace", 1440, 1080);
        } else if (type == 7 || type == 8 || ((type == 5 || type == 6) && height == 720)) {
            // Types 7 and 8 are taken as 720-line whatever the height says, so the height test
            // applies only to 5 and 6.
            sampling = vs2::makeDVCPROHD(L"progressive", 960, 720);
        } else if (type >= 5 && type <= 8) {
            // Only types 5 and 6 with an unexpected height get here, because 7 and 8 were settled
            // above. Types outside 1 to 8 pass every branch and change nothing, without a log
            // line.
            TL_WriteLog(3, tnLogModule().c_str(), L"Unrecognised DVCProHD type");
        }
    }
};

// ---- H.264: tnMxfAvcIntraAttr and tnMxfH264AvcAttr ----------------------------------------------

// Byte 13 of an H.264 coding label: intra-only (AVC-Intra, XAVC Intra) or not.
constexpr std::uint8_t kH264Intra = 0x32;

// The null test must come first, as isH264Coding takes a reference. The families that build on
// this may then dereference picture.coding.
bool isH264(const tnMxfPictureInput& picture) { return picture.coding && isH264Coding(*picture.coding); }

// The frame layout's scan factor: 1 progressive, 2 interlaced; another
// layout refuses the picture.
std::int32_t avcLayoutFactor(const MXFcdciEssenceDescriptor& d) {
    // Layouts above 1 throw, unlike in describeXdcamHd, which logs them and leaves the sampling
    // alone.
    if (d.frameLayout > 1) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unknown Frame layout [%d] for XAVC", d.frameLayout);
        TN_THROW(tnException, L"Unknown Frame layout for XAVC", TN_E_MXF_PARSE);
    }
    // Separate fields carry field heights, so the families multiply by this to get frame heights:
    // 2 * 540 = 1080.
    return d.frameLayout == 0 ? 1 : 2;
}

// Every H.264 picture is read through the frame processor, which may grow a
// frame up to the most bytes the sampling allows.
void processH264Frames(const tnMxfPictureInput& picture, const tnVS& sampling, tnMxfPictureExtras& extras) {
    // Both the processor and the byte limit are made from the sampling, so the families call this
    // last, once the sampling is complete.
    extras.frameProcessor = std::make_shared<tnAvcIntraFrameProcessor>(sampling, picture.rate);
    extras.frameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(sampling, picture.rate);
}

// Handles the intra-only H.264 labels. The parser's class number separates the AVC-Intra 50 and
// 100 presets, which are fixed by height, from XAVC Intra, whose sampling is assembled from the
// descriptor and then matched to a preset.
class AvcIntraFamily final : public tnMxfPictureFamily {
public:
    const wchar_t* name() const override { return L"AVC-Intra"; }

    bool claims(const tnMxfPictureInput& picture) const override {
        // This and the test in H264LongGopFamily are exact opposites on byte 13, so an H.264 label
        // is claimed by one of the two and never by both.
        return isH264(picture) && picture.codingByte(13) == kH264Intra;
    }

    void describe(const tnMxfPictureInput& picture, tnVS& sampling, tnMxfPictureExtras& extras) const override {
        // Class 0 is AVC-Intra 50 and class 1 is AVC-Intra 100; every other value is treated as
        // XAVC.
        const int kind = picture.parser.avcIntraClass(picture.descriptor);
        if (kind == 0 || kind == 1)
            describeAvcIntra(picture, kind, sampling);
        else
            describeXavcIntra(picture, sampling);
        processH264Frames(picture, sampling, extras);
    }

private:
    static void describeAvcIntra(const tnMxfPictureInput& picture, int kind, tnVS& sampling) {
        const MXFcdciEssenceDescriptor& d = picture.descriptor;
        const auto make = kind == 0 ? vs2::makeMPEG4_AVCIntra50 : vs2::makeMPEG4_AVCIntra100;
        const std::int32_t height = picture.storedHeight;
        if (height == 720) {
            sampling = make(L"progressive", 720);
        } else if (picture.storedWidth == 1920 && height == 544 && d.frameLayout == 0) {
            // This branch must stay ahead of the next one, where a class 100 height of 544 would
            // be taken for a field. Here the full-frame layout and the width of 1920 outweigh the
            // height, and the result is 1088 progressive lines.
            TL_WriteLog(4, tnLogModule().c_str(), L"Assuming Progressive frame 1080p for media height 544");
            sampling = make(L"progressive", 1088);
        } else if (kind == 1 && (height == 540 || height == 544)) {
            // Field heights are doubled, so 540 gives 1080 and 544 gives 1088.
            sampling = make(L"interlace", 2 * height);
        } else if (height == 1080 || height == 1088) {
            sampling = make(L"progressive", height);
        } else if (kind == 0) {
            // Class 50 reads whatever height is left as a field, so 540 becomes 1080 interlaced.
            // Class 100 has no such fallback.
            sampling = make(L"interlace", 2 * height);
        }
    }

    static void describeXavcIntra(const tnMxfPictureInput& picture, tnVS& sampling) {
        const MXFcdciEssenceDescriptor& d = picture.descriptor;
        // An unknown layout throws here, before the sampling is touched.
        const std::int32_t factor = avcLayoutFactor(d);
        const XAVCSubDescriptor* sub = picture.parser.findAvcSubDescriptor(d);
        const std::uint32_t bitRate = normalisedAvcBitRate(d, sub);
        sampling = vs2::makeXAVC(d.frameLayout == 0 ? L"progressive" : L"interlace", static_cast<std::int32_t>(bitRate),
                                 1, factor * picture.displayHeight, picture.displayWidth, factor * picture.storedHeight,
                                 picture.storedWidth, d.verticalSubsampling == 1 ? L"422" : L"420");
        sampling.set(L"bit depth", static_cast<std::int32_t>(d.componentDepth));
        // A sub-descriptor with profile 0 counts as having none, and the label decides instead:
        // byte 13 of 0x32 with byte 14 of 0x30 gives 122. claims() has established that there is a
        // label.
        const std::int32_t profile = sub && sub->profile != 0 ? sub->profile : h264ProfileFromCoding(*picture.coding);
        const std::int32_t level = sub ? sub->level : 0;
        const tnH264Preset* row = tnH264Attr::matchPreset(tnVideoSamplingHelper::videoFormat(sampling), profile, level,
                                                          false, static_cast<std::int32_t>(bitRate));
        // Without a matching preset the sampling keeps the normalised bit rate and gets neither a
        // preset number nor a brand.
        if (!row) return;
        // Variable-size frames take the preset's variable-rate twin.
        std::int32_t preset = row->number;
        // Mode 2 declares variable sizes outright. Mode 0 leaves it to the index table, where edit
        // units that are not evenly spaced mean variable sizes. Any other mode counts as constant
        // without asking the index.
        const bool variable =
            d.avidElementSizeMode == 2 || (d.avidElementSizeMode == 0 && !picture.parser.index().isConstantSpacing());
        // Only presets 100 and 102 have a twin here, 103 and 104; other numbers stay. The bit rate
        // and brand below still come from the matched row, not from the twin.
        if (variable && preset == 100) preset = 103;
        if (variable && preset == 102) preset = 104;
        sampling.set(L"H.264 Preset", preset);
        // The preset's nominal rate replaces the normalised one that was used to find it.
        sampling.set(L"bit rate", row->bitRate);
        if (row->isXAVC()) sampling.set(L"brand", L"XAVC");
    }
};

// Builds the sampling attribute by attribute instead of from a preset, because these streams vary
// too much in rate and profile. fillH264Attributes then adds what depends on the profile and looks
// for a preset that fits the whole.
class H264LongGopFamily final : public tnMxfPictureFamily {
public:
    const wchar_t* name() const override { return L"H.264 long GOP"; }

    bool claims(const tnMxfPictureInput& picture) const override {
        return isH264(picture) && picture.codingByte(13) != kH264Intra;
    }

    void describe(const tnMxfPictureInput& picture, tnVS& sampling, tnMxfPictureExtras& extras) const override {
        const MXFcdciEssenceDescriptor& d = picture.descriptor;
        const std::int32_t factor = avcLayoutFactor(d);
        // Bit rate, profile, chroma and depth follow from the descriptor.
        sampling = tnVS(L"mpeg4", L"h264");
        sampling.set(L"mpeg max gop length", 20);
        sampling.set(L"display width", picture.displayWidth);
        sampling.set(L"display height", factor * picture.displayHeight);
        sampling.set(L"stored width", picture.storedWidth);
        const std::int32_t storedHeight = factor * picture.storedHeight;
        // H.264 codes whole macroblocks of 16 lines, so 1080 lines are stored as 68 * 16 = 1088.
        // The padding is taken off again here: two fields of 544 give 1088, which is set as 1080.
        sampling.set(L"stored height", storedHeight == 1088 ? 1080 : storedHeight);
        sampling.set(L"scan", d.frameLayout == 0 ? L"progressive" : L"interlace");
        // Size and scan must be set by now, since the preset match in fillH264Attributes works on
        // the video format of this sampling.
        fillH264Attributes(d, picture.parser.findAvcSubDescriptor(d), sampling);
        processH264Frames(picture, sampling, extras);
    }
};

// ---- JFIF: tnMxfJFIFAttr ------------------------------------------------------------------------

class JfifFamily final : public tnMxfPictureFamily {
public:
    const wchar_t* name() const override { return L"JFIF"; }

    bool claims(const tnMxfPictureInput& picture) const override { return picture.codingIs(ul::JFIFCoding); }

    // The label's last bytes carry the JFIF type.
    void describe(const tnMxfPictureInput& picture, tnVS& sampling, tnMxfPictureExtras&) const override {
        // The coding label is present whenever this runs, because claims() matches on it.
        jfifSamplingFromCodingLabel(sampling, *picture.coding);
    }
};

// ---- JPEG 2000: tnMxfJ2KAttr --------------------------------------------------------------------

class J2kFamily final : public tnMxfPictureFamily {
public:
    const wchar_t* name() const override { return L"JPEG 2000"; }

    bool claims(const tnMxfPictureInput& picture) const override {
        return anyOf(picture, {ul::JPEG2000Coding, ul::JPEG2000CodingAvid});
    }

    void describe(const tnMxfPictureInput& picture, tnVS& sampling, tnMxfPictureExtras&) const override {
        const MXFcdciEssenceDescriptor& d = picture.descriptor;
        // Only the first sub-descriptor is considered. If there is none, or it is of another type,
        // j2k is null and readJ2KSampling works with that.
        const J2KSubDescriptor* j2k = d.subDescriptors.empty()
                                          ? nullptr
                                          : dynamic_cast<const J2KSubDescriptor*>(mxfSetOf(d.subDescriptors.front()));
        const tnResult result = d.readJ2KSampling(j2k, sampling);
        // Negative results are failures, and the same code is passed on in the exception so that
        // the caller sees the original cause.
        if (result < 0) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to parse J2K descriptor [Error0x:%x]",
                        static_cast<std::uint32_t>(result));
            TN_THROW(tnException, L"Failed to parse J2K descriptor", result);
        }
        TL_WriteLog(6, tnLogModule().c_str(), L"Jpeg 2000 Video in MXF file");
    }
};

// The families have no data members, so one constant object of each serves every parser. What is
// particular to a picture travels in tnMxfPictureInput and the two output arguments.
const Vc3Family kVc3;
const MpegIntraFamily kMpegIntra;
const MpegLongGopFamily kMpegLongGop;
const DifFamily kDif;
const AvcIntraFamily kAvcIntra;
const H264LongGopFamily kH264LongGop;
const JfifFamily kJfif;
const J2kFamily kJ2k;

// Asked in this order, the first that claims a picture reads it. Only the
// D-10 container claims pictures of any coding; every other family claims
// labels no other family claims.
const tnMxfPictureFamily* const kFamilies[] = {
    &kVc3, &kMpegIntra, &kMpegLongGop, &kDif, &kAvcIntra, &kH264LongGop, &kJfif, &kJ2k,
};

}  // namespace

// Gathers once what the families ask about a picture. mpeg is null unless the descriptor is an
// MPEG-2 one, and coding is null when the descriptor names no coding; users of either must test
// for that. Scan, factor and GOP length are inferred from rate and height, not read from the file.
tnMxfPictureInput::tnMxfPictureInput(tnMxfParser& parser, const MXFcdciEssenceDescriptor& descriptor)
    : parser(parser),
      descriptor(descriptor),
      mpeg(dynamic_cast<const MXFmpeg2EssenceDescriptor*>(&descriptor)),
      coding(descriptor.pictureEssenceCoding.get()),
      rate(parser.frameRate()),
      storedWidth(static_cast<std::int32_t>(descriptor.storedWidth)),
      storedHeight(static_cast<std::int32_t>(descriptor.storedHeight)),
      displayWidth(static_cast<std::int32_t>(descriptor.displayWidth)),
      displayHeight(static_cast<std::int32_t>(descriptor.displayHeight)) {
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, wholeRate, denominator);
    // Fractional rates have numerators such as 30000 over 1001. Dividing by 1000 gives the nominal
    // 30, while 25 over 1 stays 25.
    if (wholeRate > 1000) wholeRate /= 1000;
    // A low rate with fewer than 720 stored lines is taken to be interlaced with field heights. At
    // 25 frames a second, 540 lines give factor 2 and so 1080, while 1080 lines give factor 1.
    // From 50 frames a second on, the height does not matter.
    progressive = wholeRate >= 50 || descriptor.storedHeight >= 720;
    scan = progressive ? L"progressive" : L"interlace";
    factor = progressive ? 1 : 2;
    // Both choices last about half a second at the nominal rates of 30 and 25. The rates not
    // listed, such as 24, 25 and 50, get 12.
    gop = (rate == TN_FR_30 || rate == TN_FR_29_97 || rate == TN_FR_23_976 || rate == TN_FR_60 || rate == TN_FR_59_94)
              ? 15
              : 12;
    // IMX pictures keep their VBI lines: 304 or 256 lines a field.
    if (mpeg && (descriptor.storedHeight == 304 || descriptor.storedHeight == 256)) {
        // Encoders state rates slightly off the nominal one, so each window is half a megabit
        // either way, bounds excluded: 49999840 becomes 50000000. A rate outside the windows sets
        // nothing, and the picture is not treated as IMX.
        const std::uint32_t bits = mpeg->bitRate;
        if (bits > 29500000 && bits < 30500000)
            imxRate = 30000000;
        else if (bits > 39500000 && bits < 40500000)
            imxRate = 40000000;
        else if (bits > 49500000 && bits < 50500000)
            imxRate = 50000000;
    }
}

// Only label() is compared. The tail bytes that tell variants of one coding apart are read through
// codingByte.
bool tnMxfPictureInput::codingIs(ul::Id id) const { return coding && mxfIs(coding->label(), id); }

// Zero also stands for a missing label, so callers must not give the value 0 a meaning of its own.
std::uint8_t tnMxfPictureInput::codingByte(int n) const { return coding ? labelByte(*coding, n) : 0; }

bool tnMxfPictureInput::containerIs(ul::Id id) const { return mxfIs(descriptor.essenceContainer.get(), id); }

// Bytes 0 to 13 decide; the version byte (7) does not, as writers stamp the
// registry version they were built against.
bool tnMxfPictureInput::containerOfKind(ul::Id id) const {
    const tnULRef* container = descriptor.essenceContainer.get();
    // A missing container is of no kind, so the families that fall back on it decline the picture.
    if (!container) return false;
    const tnUL::Bytes bytes = container->bytes();
    const tnUL::Bytes& entry = tnULDictionary::entry(id).bytes();
    for (int i = 0; i < 14; ++i) {
        if (i != 7 && bytes[i] != entry[i]) return false;
    }
    return true;
}

std::int32_t tnMxfPictureInput::bitRateOr(std::int32_t guess) const {
    // A rate of 0 in the descriptor counts as not given, and the seeded rate is asked next. The
    // guess is each caller's own, fitted to its variant.
    if (mpeg && mpeg->bitRate != 0) return static_cast<std::int32_t>(mpeg->bitRate);
    if (parser.seedBitRate().isSet()) {
        TL_WriteLog(7, tnLogModule().c_str(), L"MXF parsing using seeded bit-rate.");
        return parser.seedBitRate().get();
    }
    TL_WriteLog(4, tnLogModule().c_str(), L"Missing MPEG attributes - guessing");
    return guess;
}

// Null means that no family reads the picture, which the caller has to handle. Otherwise the
// pointer refers to one of the constant objects above and must not be deleted.
const tnMxfPictureFamily* mxfPictureFamilyOf(const tnMxfPictureInput& picture) {
    for (const tnMxfPictureFamily* family : kFamilies) {
        if (family->claims(picture)) return family;
    }
    return nullptr;
}

// ---- the coding tests and the H.264 helpers (tnMxfClipHelpers.h) ---------------------------------

bool isXdcamHdCoding(const tnULRef& coding) {
    return sameBytes(coding, ul::MPEG2420PMLHP14) || sameBytes(coding, ul::MPEG2420PMLHP14LongGOP);
}

bool isH264Coding(const tnULRef& coding) {
    // Bytes 12 and 13 are tested as the file holds them, before they are overwritten below: 0x31
    // and 0x32 are the two branches that h264ProfileFromCoding can read.
    if (labelByte(coding, 12) != 0x01) return false;
    const std::uint8_t kind = labelByte(coding, 13);
    if (kind != 0x31 && kind != 0x32) return false;
    tnUL::Bytes bytes = coding.label().bytes();
    // The file's tail goes in first and the variant bytes are cleared afterwards; the other way
    // round would bring them back. A tail of 01 32 21 03 ends as 01 30 00 00, the form shared by
    // all variants.
    for (int i = 12; i < 16; ++i) bytes[i] = coding.tail()[i - 12];
    bytes[13] = 0x30;
    bytes[14] = 0;
    bytes[15] = 0;
    // The version byte is set to one fixed value, so labels stamped with other registry versions
    // give the same probe.
    bytes[7] = 0x0A;
    const tnUL probe(bytes);
    // The lookup must return the very dictionary entry for H.264, hence the comparison of
    // addresses.
    return tnULDictionary::instance().lookup(&probe) == &tnULDictionary::entry(ul::AVCH264Coding);
}

// Turns byte 14 of the label into the H.264 profile_idc. The same byte value means different
// profiles under the two branches: 0x30 is 88 under 0x31 but 122 under 0x32, so byte 13 has to be
// tested first.
std::int32_t h264ProfileFromCoding(const tnULRef& coding) {
    const std::uint8_t kind = labelByte(coding, 13);
    const std::uint8_t variant = labelByte(coding, 14);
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
    // Zero is no profile. fillH264Attributes then falls back on the descriptor for chroma and
    // depth.
    return 0;
}

std::uint32_t normalisedAvcBitRate(const MXFcdciEssenceDescriptor& descriptor, const XAVCSubDescriptor* sub) {
    // Zero and all ones both mean that the rate was not filled in.
    const auto usable = [](std::uint32_t rate) { return rate != 0 && rate != 0xFFFFFFFF; };
    // The arithmetic needs 64 bits: 100000000 * 1001 * 30000 is about 3 * 10^15.
    std::uint64_t rate = 0;
    // The maximum rate is preferred to the average, and the general MPEG-2 descriptor is used only
    // when the sub-descriptor offers neither. With no source at all the rate stays 0, and the
    // steps below keep it 0.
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
    // Restates the rate as if the pictures ran at 30000/1001 a second, so one preset rate can
    // serve several frame rates. 100000000 at 25 becomes 119880119, while at 30000/1001 it stays
    // as it is. A zero in the sample rate skips the step, which would otherwise divide by zero.
    if (numerator != 0 && denominator != 0) rate = rate * denominator * 30000 / numerator / 1001;
    // Rounds up to the next 100000, so 119880119 becomes 119900000 and an exact multiple is
    // unchanged.
    rate = (rate + 99999) / 100000 * 100000;
    return static_cast<std::uint32_t>(rate);
}

// Expects size and scan to be in the sampling already, and a coding label in the descriptor
// whenever sub is null or has no profile.
void fillH264Attributes(const MXFcdciEssenceDescriptor& descriptor, const XAVCSubDescriptor* sub, tnVS& sampling) {
    const std::uint32_t bitRate = normalisedAvcBitRate(descriptor, sub);
    sampling.set(L"bit rate", static_cast<std::int32_t>(bitRate));
    std::int32_t profile = 0;
    // Level 4.0 is assumed unless a sub-descriptor states its profile. One with profile 0 is
    // passed over whole, its level included.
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
            // Profiles not listed, such as 0 for an unknown label, say nothing about chroma here,
            // so the descriptor's vertical subsampling decides: 2 is 4:2:0 and anything else is
            // 4:2:2.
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
            // Only a stated depth of 8 gives 8 bits. A missing depth of 0 becomes 10.
            sampling.set(L"bit depth", descriptor.componentDepth == 8 ? 8 : 10);
    }
    // This comes last because the match is made on the sampling's video format, which needs the
    // chroma and depth set above. If nothing matches, the explicit profile, level and normalised
    // bit rate stay and no brand is set.
    if (const tnH264Preset* row = tnH264Attr::matchPreset(tnVideoSamplingHelper::videoFormat(sampling), profile, level,
                                                          true, static_cast<std::int32_t>(bitRate))) {
        sampling.set(L"H.264 Preset", row->number);
        sampling.set(L"bit rate", row->bitRate);
        const bool xavc = row->isXAVC();
        sampling.set(L"brand", xavc ? L"XAVC" : L"avc");
        // The preset number now stands for profile and level, so the separate attributes are taken
        // out and cannot contradict it.
        sampling.remove(L"H.264 Profile");
        sampling.remove(L"H.264 Level");
    }
}
