// Video sample descriptions: the codec's FourCC picks the preset of the video
// sampling, refined by the description's child atoms; the frame processor of
// H.264 and the clip of the description's data reference.
#include <cmath>

#include "AVCFrameProcessor.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnException.h"
#include "tnH264Attr.h"
#include "tnLogModule.h"
#include "tnQtFourCC.h"
#include "tnQtParser.h"
#include "tnQtTrack.h"
#include "tnVideoSampling2.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// Each group stands for one way to build the sampling; buildVideoSampling has a case for each.
enum class Group { kH264, kMpeg4, kProRes, kDV, kMpeg2, kDNxHD, kUncompressed, kBlackFill, kJ2K, kFFV1 };

// A FourCC not listed here is refused as unsupported. A row only chooses the builder, which may
// have a switch of its own: 'ap4h' is passed to buildProRes and refused there. A new code may
// therefore need a change in both places.
constexpr struct {
    std::uint32_t format;
    Group group;
} kGroups[] = {
    {fourCC("avc1"), Group::kH264},         {fourCC("ai12"), Group::kH264},         {fourCC("ai13"), Group::kH264},
    {fourCC("ai15"), Group::kH264},         {fourCC("ai16"), Group::kH264},         {fourCC("ai1p"), Group::kH264},
    {fourCC("ai1q"), Group::kH264},         {fourCC("ai52"), Group::kH264},         {fourCC("ai53"), Group::kH264},
    {fourCC("ai55"), Group::kH264},         {fourCC("ai56"), Group::kH264},         {fourCC("ai5p"), Group::kH264},
    {fourCC("ai5q"), Group::kH264},         {fourCC("mp4v"), Group::kMpeg4},        {fourCC("apcn"), Group::kProRes},
    {fourCC("apch"), Group::kProRes},       {fourCC("apco"), Group::kProRes},       {fourCC("apcs"), Group::kProRes},
    {fourCC("ap4h"), Group::kProRes},       {fourCC("AVdv"), Group::kDV},           {fourCC("dvcp"), Group::kDV},
    {fourCC("dvc "), Group::kDV},           {fourCC("dvpp"), Group::kDV},           {fourCC("dvpn"), Group::kDV},
    {fourCC("dv5p"), Group::kDV},           {fourCC("dv5n"), Group::kDV},           {fourCC("dvh2"), Group::kDV},
    {fourCC("dvh3"), Group::kDV},           {fourCC("dvh5"), Group::kDV},           {fourCC("dvh6"), Group::kDV},
    {fourCC("dvhq"), Group::kDV},           {fourCC("dvhp"), Group::kDV},           {fourCC("AVmp"), Group::kMpeg2},
    {fourCC("mpeg"), Group::kMpeg2},        {fourCC("mx3p"), Group::kMpeg2},        {fourCC("mx3n"), Group::kMpeg2},
    {fourCC("mx4p"), Group::kMpeg2},        {fourCC("mx4n"), Group::kMpeg2},        {fourCC("mx5p"), Group::kMpeg2},
    {fourCC("mx5n"), Group::kMpeg2},        {fourCC("xd59"), Group::kMpeg2},        {fourCC("xd5a"), Group::kMpeg2},
    {fourCC("xd5b"), Group::kMpeg2},        {fourCC("xd5c"), Group::kMpeg2},        {fourCC("xd5d"), Group::kMpeg2},
    {fourCC("xd5e"), Group::kMpeg2},        {fourCC("xd5f"), Group::kMpeg2},        {fourCC("xdv2"), Group::kMpeg2},
    {fourCC("xdv3"), Group::kMpeg2},        {fourCC("xdv6"), Group::kMpeg2},        {fourCC("xdv7"), Group::kMpeg2},
    {fourCC("xdv8"), Group::kMpeg2},        {fourCC("xdvb"), Group::kMpeg2},        {fourCC("xdvc"), Group::kMpeg2},
    {fourCC("hdv1"), Group::kMpeg2},        {fourCC("hdv2"), Group::kMpeg2},        {fourCC("hdv3"), Group::kMpeg2},
    {fourCC("hdv4"), Group::kMpeg2},        {fourCC("hdv5"), Group::kMpeg2},        {fourCC("hdv6"), Group::kMpeg2},
    {fourCC("hdv7"), Group::kMpeg2},        {fourCC("hdv8"), Group::kMpeg2},        {fourCC("hdv9"), Group::kMpeg2},
    {fourCC("hdva"), Group::kMpeg2},        {fourCC("dnxh"), Group::kDNxHD},        {fourCC("AVdn"), Group::kDNxHD},
    {fourCC("2vuy"), Group::kUncompressed}, {fourCC("v210"), Group::kUncompressed}, {fourCC("AVRn"), Group::kBlackFill},
    {fourCC("raw "), Group::kBlackFill},    {fourCC("_j2k"), Group::kJ2K},          {fourCC("ffv1"), Group::kFFV1},
};

// The XDCAM and HDV presets of MPEG-2 FourCCs, each taken only for its stored height.
enum class Xdcam {
    kHD422Progressive,
    kHD422Interlace,
    kHD420_35i,
    kHD420_35p,
    kEX35i,
    kHD420_25i,
    kHD420_25p,
    kHD420_25_720p
};

// A row counts only if its height is 0 or equals the stored height. A description of 'xdv2' with
// 720 lines fails that test and goes to buildMpeg2Generic.
constexpr struct {
    std::uint32_t format;
    Xdcam preset;
    std::int32_t storedHeight;  // 0: any
} kXdcam[] = {
    {fourCC("xd59"), Xdcam::kHD422Progressive, 0}, {fourCC("xd5a"), Xdcam::kHD422Progressive, 0},
    {fourCC("xd5d"), Xdcam::kHD422Progressive, 0}, {fourCC("xd5e"), Xdcam::kHD422Progressive, 0},
    {fourCC("xd5f"), Xdcam::kHD422Progressive, 0}, {fourCC("xd5b"), Xdcam::kHD422Interlace, 0},
    {fourCC("xd5c"), Xdcam::kHD422Interlace, 0},   {fourCC("xdv2"), Xdcam::kHD420_35i, 1080},
    {fourCC("xdv3"), Xdcam::kHD420_35i, 1080},     {fourCC("xdv6"), Xdcam::kHD420_35p, 1080},
    {fourCC("xdv7"), Xdcam::kHD420_35p, 1080},     {fourCC("xdv8"), Xdcam::kHD420_35p, 1080},
    {fourCC("xdvb"), Xdcam::kEX35i, 1080},         {fourCC("xdvc"), Xdcam::kEX35i, 1080},
    {fourCC("hdv2"), Xdcam::kHD420_25i, 1080},     {fourCC("hdv3"), Xdcam::kHD420_25i, 1080},
    {fourCC("hdv6"), Xdcam::kHD420_25p, 1080},     {fourCC("hdv7"), Xdcam::kHD420_25p, 1080},
    {fourCC("hdv8"), Xdcam::kHD420_25p, 1080},     {fourCC("hdv1"), Xdcam::kHD420_25_720p, 720},
    {fourCC("hdv4"), Xdcam::kHD420_25_720p, 720},  {fourCC("hdv5"), Xdcam::kHD420_25_720p, 720},
    {fourCC("hdv9"), Xdcam::kHD420_25_720p, 720},  {fourCC("hdva"), Xdcam::kHD420_25_720p, 720},
};

// The sizes of a description as the presets take them: each display size
// defaults to the stored one and each stored size to the display one.
struct Sizes {
    std::int32_t width, height, storedWidth, storedHeight;

    // With stored 1440 x 1080 and a display width of 1920, width is 1920 and storedWidth 1440.
    // Without the display width both are 1440. Sizes that appear nowhere come out as 0. The values
    // are a snapshot, so it matters whether one is taken before or after the child atoms are read.
    explicit Sizes(const tnVS& sampling) {
        const std::int32_t sw = sampling.getInt(keys::kStoredWidth, 0);
        const std::int32_t sh = sampling.getInt(keys::kStoredHeight, 0);
        width = sampling.getInt(keys::kDisplayWidth, sw);
        height = sampling.getInt(keys::kDisplayHeight, sh);
        storedWidth = sampling.getInt(keys::kStoredWidth, width);
        storedHeight = sampling.getInt(keys::kStoredHeight, height);
    }
};

bool isRate(EFrameRate rate, std::initializer_list<EFrameRate> rates) {
    for (const EFrameRate each : rates) {
        if (each == rate) return true;
    }
    return false;
}

// The default scan of ProRes, MPEG-2 and uncompressed descriptions: progressive,
// but interlaced for the 25 and 29.97 frame/s SD and 1080 rasters.
std::wstring defaultScan(const tnVS& sampling, EFrameRate rate) {
    // A scan already in the sampling, such as one from readFieldInfo, wins over the guess. The
    // callers therefore read the child atoms first.
    if (sampling.hasAttribute(keys::kScan)) return sampling.getString(keys::kScan, L"");
    const Sizes sizes(sampling);
    // The 1920 x 1080 test asks for the display attributes themselves, without the fallback to the
    // stored size that Sizes offers.
    const bool interlacedRaster = sizes.storedWidth == 720 || (sampling.getInt(keys::kDisplayWidth, 0) == 1920 &&
                                                               sampling.getInt(keys::kDisplayHeight, 0) == 1080);
    if (isRate(rate, {TN_FR_25, TN_FR_29_97}) && interlacedRaster) return keys::kScanInterlace;
    return keys::kScanProgressive;
}

// The GOP length for the MPEG-2 presets, in frames: 15 for the five rates listed and 12 for the
// others, such as 25 and 50.
std::int32_t longGopLength(EFrameRate rate) {
    return isRate(rate, {TN_FR_30, TN_FR_29_97, TN_FR_23_976, TN_FR_60, TN_FR_59_94}) ? 15 : 12;
}

}  // namespace

// Reads the fixed fields of a video description, has the codec's builder make the sampling and
// stores it, then attaches the clip. The steps depend on each other: the builders read the stored
// size and the rate from the track, and setAspect reads the sampling that retypeVideoClips puts
// there.
void tnQtParser::readVideoSampleEntry(tn::ByteCursor& entry, int depth, std::uint32_t& counter) {
    // The builders pick scan, GOP length and bit rate by the frame rate, so it has to be settled
    // before any of them runs.
    requireTrackRate();
    entry.skip(4);
    const std::uint32_t format = entry.be32();
    entry.skip(6);
    const std::uint16_t dataRefIndex = entry.be16();
    entry.skip(2 + 2 + 4 + 4 + 4);  // version, revision, vendor, temporal and spatial quality
    const std::int32_t width = entry.be16();
    const std::int32_t height = entry.be16();
    entry.skip(4 + 4 + 4 + 2 + 32);  // resolutions, data size, frame count, compressor name
    const std::uint16_t depthField = entry.be16();
    entry.skip(2);  // colour table id
    // Only the first description's code is kept. readVideoSampleSizes later compares it with 'raw
    // '.
    if (m_firstVideoFourCC == 0) m_firstVideoFourCC = format;
    // These go in before the sampling is built, because Sizes reads them from the track. Child
    // atoms and presets may replace them later.
    trackSampling().set(keys::kStoredWidth, width);
    trackSampling().set(keys::kStoredHeight, height);
    composition().setAspect(width == 720 ? 1 : 2);

    const tnVS built = buildVideoSampling(format, depthField, entry, depth, counter);
    // The builder was given the count before this description, which serves as an index from 0,
    // while attachClip below gets the count with this one included.
    ++counter;
    retypeVideoClips(built);
    setAspect();
    attachClip(dataRefIndex, counter, format, true);
}

// Looks the FourCC up in kGroups and leaves the rest to the builder of its group. JPEG 2000, FFV1
// and black fill are handled here directly. The caller stores the result on the track.
tnVS tnQtParser::buildVideoSampling(std::uint32_t format, std::uint16_t depthField, tn::ByteCursor& entry, int depth,
                                    std::uint32_t counter) {
    const auto found = std::ranges::find_if(kGroups, [format](const auto& row) { return row.format == format; });
    if (found == std::end(kGroups)) {
        TN_THROW(tnException, L"Unknown video codec \"" + tnUtils::Strings::FourCCToString(format) + L"\"",
                 kUnsupported);
    }
    switch (found->group) {
        case Group::kH264:
            return buildH264(format, entry, depth);
        case Group::kMpeg4:
            return buildMpeg4Video(entry, depth);
        case Group::kProRes:
            return buildProRes(format, entry, depth);
        case Group::kDV:
            return buildDV(format, entry, depth);
        case Group::kMpeg2:
            return buildMpeg2(format, entry, depth);
        case Group::kDNxHD:
            return buildDNxHD(entry);
        case Group::kUncompressed:
            return buildUncompressed(format, entry, depth);
        case Group::kBlackFill: {
            tnComposition& target = composition();
            // A fill clip that is already registered is kept. Otherwise the clip at this
            // description's index is marked and registered, provided the track has that many
            // clips.
            if (!target.getBlackFill()) {
                auto it = m_track->clips().begin();
                if (counter < m_track->clips().size()) {
                    std::advance(it, counter);
                    if (auto clip = std::dynamic_pointer_cast<tnQtClip>(*it)) {
                        clip->setBlackFill(true);
                        target.setBlackFill(clip);
                    }
                }
            }
            // Black fill has no sampling of its own, so the one stored on the track becomes an
            // empty one.
            return tnVS();
        }
        case Group::kJ2K: {
            // The child atoms come first, since they can supply scan, profile, chroma and bit
            // rate. The copy of the sampling is taken after them, and the defaults below apply
            // only to what they left unset.
            readChildren(entry, depth);
            const tnVS sampling = trackSampling();
            const Sizes sizes(sampling);
            tnVS built = tnVideoSampling2::makeJ2K(
                sampling.getString(keys::kScan, keys::kScanInterlace), sizes.width, sizes.height, sizes.storedWidth,
                sizes.storedHeight, sampling.getInt(keys::kJ2kProfile, 0), sampling.getInt(keys::kBitRate, 50000000));
            // The depth field of the description itself is used as the bit depth, whatever makeJ2K
            // chose.
            built.set(keys::kBitDepth, static_cast<std::int32_t>(depthField));
            built.set(keys::kChromaSampling, sampling.getString(keys::kChromaSampling, L"420"));
            return built;
        }
        case Group::kFFV1: {
            readChildren(entry, depth);
            const tnVS sampling = trackSampling();
            const Sizes sizes(sampling);
            return tnVideoSampling2::makeFFV1Sized(sizes.width, sizes.height,
                                                   sampling.getString(keys::kScan, keys::kScanInterlace));
        }
    }
    return tnVS();
}

// AVC-Intra codes get a fixed preset and need no parameter sets. Other H.264 starts from a generic
// or XAVC preset, which is then narrowed by the sequence parameter set and last by a known preset
// number. Both ways also set m_frameProcessor to suit.
tnVS tnQtParser::buildH264(std::uint32_t format, tn::ByteCursor& entry, int depth) {
    readChildren(entry, depth);
    // A null atom at the end of the children only marks their end here, so it must not stay behind
    // as a failure of the parse.
    if (m_status == kNullAtom) m_status = TN_S_OK;
    tnVS sampling = trackSampling();
    const EFrameRate rate = trackRate();
    const Sizes sizes(sampling);
    const std::shared_ptr<SPS_PPS_set>& sets = m_track->parameterSets;
    const bool haveSps = sets && !sets->sequenceSets().empty();
    std::wstring scan;
    // The scan is taken from the child atoms if they gave one, then from the first SPS. If neither
    // does, 720 lines or a rate of 23.976, 50, 59.94 or 60 mean progressive and the rest
    // interlaced: 1080 lines at 25 count as interlaced.
    if (sampling.hasAttribute(keys::kScan)) {
        scan = sampling.getString(keys::kScan, L"");
    } else if (haveSps) {
        scan = tnH264Attr::samplingFromSps(*sets->sequenceSets().begin()).getString(keys::kScan, L"");
    }
    if (scan.empty()) {
        scan = sizes.height == 720 || isRate(rate, {TN_FR_23_976, TN_FR_50, TN_FR_60, TN_FR_59_94})
                   ? keys::kScanProgressive
                   : keys::kScanInterlace;
    }
    const std::string code = fourCCText(format);
    // The third character tells the class: 'ai5q' takes the AVC-Intra 50 preset and 'ai1q' the 100
    // one.
    if (code.starts_with("ai5") || code.starts_with("ai1")) {
        tnVS built = code.starts_with("ai5") ? tnVideoSampling2::makeMPEG4_AVCIntra50(scan, sizes.storedHeight)
                                             : tnVideoSampling2::makeMPEG4_AVCIntra100(scan, sizes.storedHeight);
        // The processor is made from the preset and the rate alone, which is why this way returns
        // before the check for parameter sets.
        m_frameProcessor = std::make_shared<tnAvcIntraFrameProcessor>(built, rate);
        return built;
    }
    // Every frame is rewritten with start codes, so the sets are needed.
    if (!sets) TN_THROW(tnException, L"H.264 sample description without parameter sets", kUnsupported);
    // H.264 codes pictures in blocks of 16 lines, so 1080 lines are stored as 68 x 16 = 1088. Only
    // a picture higher than that takes the XAVC preset.
    tnVS built = sizes.height > 1088 ? tnVideoSampling2::makeXAVC(scan, 100000, 45, sizes.height, sizes.width,
                                                                  sizes.storedHeight, sizes.storedWidth, L"422")
                                     : tnVideoSampling2::makeH264Generic(scan, 100000, sizes.height, sizes.width,
                                                                         sizes.storedHeight, sizes.storedWidth);
    // Profile and level are left open at this point. The SPS merge below can give them definite
    // values, and a known preset removes them again.
    built.set(keys::kH264Profile, tnAttributes::kWildcardText);
    built.set(keys::kH264Level, tnAttributes::kWildcardInt);
    m_frameProcessor = std::make_shared<AVCFrameProcessor>(*sets);
    built.remove(keys::kH264Preset);
    if (haveSps) built.mergeNonWildcards(tnH264Attr::samplingFromSps(*sets->sequenceSets().begin()));
    // This must come after the SPS merge, which could otherwise bring back the profile and level
    // removed here or replace the bit rate. An unknown preset number changes nothing.
    if (m_track->h264Preset) {
        if (const tnH264Preset* preset = tnH264Attr::findPreset(static_cast<std::int32_t>(*m_track->h264Preset))) {
            built.set(keys::kH264Preset, preset->number);
            built.remove(keys::kH264Profile);
            built.remove(keys::kH264Level);
            if (preset->isXAVC()) built.set(keys::kBrand, L"XAVC");
            built.set(keys::kBitRate, preset->bitRate);
            // An intra-only preset has a GOP of one frame.
            if (!preset->longGop) built.set(keys::kMpegMaxGopLength, 1);
        }
    }
    return built;
}

// The kind of stream is not in the FourCC but in the 'esds' child, which
// readElementaryStreamDescriptor leaves on the track. The children must therefore be read first,
// and without a decoder configuration the description is refused.
tnVS tnQtParser::buildMpeg4Video(tn::ByteCursor& entry, int depth) {
    readChildren(entry, depth);
    const tnVS sampling = trackSampling();
    const Sizes sizes(sampling);
    const std::wstring scan = sampling.getString(keys::kScan, keys::kScanInterlace);
    const auto& descriptor = m_track->descriptor;
    if (!descriptor || !descriptor->decConfig)
        TN_THROW(tnException, L"MP4 video missing essence descriptor", kMalformed);
    const MP4decConfigDescr& config = *descriptor->decConfig;
    // The descriptor holds an unsigned 32-bit rate. It is cut to the largest signed value so that
    // a huge one cannot turn negative.
    const auto bitRate = static_cast<std::int32_t>(std::min<std::uint32_t>(config.maxBitrate, INT32_MAX));
    // 97 (hex 61) and 101 (hex 65) are the MPEG-2 main and 4:2:2 object types. Other types, MPEG-4
    // Visual itself among them, are refused here even though the group is named for it.
    switch (config.objectTypeIndication) {
        case 97:
            return tnVideoSampling2::makeMPEG2_420_LongGop(scan, bitRate, 15, sizes.height, sizes.width,
                                                           sizes.storedHeight, sizes.storedWidth, L"main");
        case 101:
            return tnVideoSampling2::makeMPEG2_422_LongGop(scan, bitRate, 15, sizes.height, sizes.width,
                                                           sizes.storedHeight, sizes.storedWidth, L"main");
        default:
            TN_THROW(tnException,
                     L"MP4 video essence type: " + mp4ObjectTypeName(config.objectTypeIndication) + L" not supported",
                     kMalformed);
    }
}

// The FourCC alone decides the quality. The bit rate is not read from the file but computed from
// the stored size, the quality and the frame rate.
tnVS tnQtParser::buildProRes(std::uint32_t format, tn::ByteCursor& entry, int depth) {
    readChildren(entry, depth);
    if (m_status == kNullAtom) m_status = TN_S_OK;
    const tnVS sampling = trackSampling();
    const EFrameRate rate = trackRate();
    std::wstring quality;
    switch (format) {
        case fourCC("apcn"):
            quality = keys::kProResNormal;
            break;
        case fourCC("apch"):
            quality = keys::kProResHq;
            break;
        case fourCC("apco"):
            quality = keys::kProResProxy;
            break;
        case fourCC("apcs"):
            quality = keys::kProResLt;
            break;
        default:
            // 'ap4h' is in the ProRes group and ends up here.
            TN_THROW(tnException, L"ProRes 4444 is not supported", kMalformed);
    }
    const std::wstring scan = defaultScan(sampling, rate);
    const Sizes sizes(sampling);
    const auto bitRate = static_cast<std::int32_t>(
        tnVideoSamplingHelper::proresBitRate(sizes.storedWidth, sizes.storedHeight, quality, rate));
    // This maker takes each height before its width, while makeYUV and makeDVCPROHD take the width
    // first. As the arguments are plain integers, the compiler would not notice a swap.
    return tnVideoSampling2::makeProResWithBitRate(quality, scan, sizes.storedHeight, sizes.storedWidth, sizes.height,
                                                   sizes.width, bitRate);
}

// Takes a preset by FourCC from the size in the description, stores it on the track, lets the
// child atoms change it there and reads the result back. For DV25 and DVCPRO25 the pixel aspect is
// finally turned into a display width.
tnVS tnQtParser::buildDV(std::uint32_t format, tn::ByteCursor& entry, int depth) {
    const Sizes sizes(trackSampling());
    const std::wstring& progressive = keys::kScanProgressive;
    const std::wstring& interlace = keys::kScanInterlace;
    tnVS built;
    switch (format) {
        case fourCC("dvh2"):
        case fourCC("dvh3"):
            built = tnVideoSampling2::makeDVCPROHD(progressive, sizes.storedWidth, sizes.storedHeight);
            break;
        case fourCC("dvhq"):
        case fourCC("dvhp"): {
            std::int32_t storedWidth = sizes.storedWidth;
            // DVCPRO HD stores 720-line pictures 960 pixels wide. A width of 1280 is that of the
            // displayed picture and is corrected before the preset is made.
            if (storedWidth == 1280) {
                TL_WriteLog(6, tnLogModule().c_str(),
                            L"DVCProHD (720p) generated with incorrect stored width (%d) - setting to 960 pixels",
                            storedWidth);
                storedWidth = 960;
            }
            built = tnVideoSampling2::makeDVCPROHD(progressive, storedWidth, sizes.storedHeight);
            break;
        }
        case fourCC("dvh5"):
        case fourCC("dvh6"): {
            std::int32_t storedWidth = sizes.storedWidth;
            // The same correction for 1080 lines, which are stored 1440 pixels wide in this form
            // and shown 1920 wide.
            if (storedWidth == 1920) {
                TL_WriteLog(6, tnLogModule().c_str(),
                            L"DVCProHD (1080i) generated with incorrect stored width (%d)  - setting to 1440 pixels",
                            storedWidth);
                storedWidth = 1440;
            }
            built = tnVideoSampling2::makeDVCPROHD(interlace, storedWidth, sizes.storedHeight);
            break;
        }
        case fourCC("dv5p"):
        case fourCC("dv5n"):
            built = tnVideoSampling2::makeDVCPRO50(interlace, false, sizes.storedHeight);
            break;
        case fourCC("dvpp"):
        case fourCC("dvpn"):
            built = tnVideoSampling2::makeDVCPRO25(interlace, false, sizes.storedHeight);
            break;
        // These two codes imply their line count, 625 here and 525 in the next case, so the stored
        // height is not consulted.
        case fourCC("dvcp"):
            built = tnVideoSampling2::makeDV25_625(interlace, false);
            break;
        case fourCC("dvc "):
            built = tnVideoSampling2::makeDV25_525(interlace, false);
            break;
        default:
            TN_THROW(tnException, tn::wformat(L"Unexpected fourcc \"%x\"", format), kMalformed);
    }
    // The preset has to be on the track before the children are read. The other way round, storing
    // it would wipe out the scan or pixel aspect they had set.
    retypeVideoClips(built);
    readChildren(entry, depth);
    if (m_status == kNullAtom) {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"Encountered NULL atom at end of video codec, will skip remaining %d bytes",
                    static_cast<std::uint32_t>(entry.remaining()));
        m_status = TN_S_OK;
    }
    // Picks up the preset together with whatever the child atoms changed in it.
    built = trackSampling();
    const std::wstring codec = built.getString(keys::kCodec, L"");
    const bool bothAspects = built.hasAttribute(keys::kPixelAspectH) && built.hasAttribute(keys::kPixelAspectV);
    // The pixel aspect moves into the display width: 40:33 gives 864, other pairs 1024. The pixels
    // are then declared square, because setAspect multiplies width by pixel aspect and would count
    // the stretch twice. At 576 lines, 1024 with square pixels comes to 1.78, which is 16:9.
    if ((codec == L"dv25" || codec == L"dvcpro25") && bothAspects) {
        const bool ntscNarrow =
            built.getInt(keys::kPixelAspectH, 0) == 40 && built.getInt(keys::kPixelAspectV, 0) == 33;
        built.set(keys::kDisplayWidth, ntscNarrow ? 864 : 1024);
        built.set(keys::kPixelAspectH, 1);
        built.set(keys::kPixelAspectV, 1);
    }
    return built;
}

// There are three ways to a sampling: IMX by its codes, XDCAM and HDV by the table if the height
// agrees, and for everything else the generic builder. The sizes are those of the description,
// taken before any child atom is read.
tnVS tnQtParser::buildMpeg2(std::uint32_t format, tn::ByteCursor& entry, int depth) {
    const EFrameRate rate = trackRate();
    const std::int32_t gop = longGopLength(rate);
    const Sizes sizes(trackSampling());
    switch (format) {
        case fourCC("AVmp"):
        case fourCC("mx3p"):
        case fourCC("mx3n"):
        case fourCC("mx4p"):
        case fourCC("mx4n"):
        case fourCC("mx5p"):
        case fourCC("mx5n"): {
            const std::string code = fourCCText(format);
            // The third character gives the bit rate: 'mx4n' has a 4 and so 40000000. 'AVmp' has a
            // letter there and gets 0, as its name tells no rate.
            const std::int32_t bitRate = code[2] == '3'   ? 30000000
                                         : code[2] == '4' ? 40000000
                                         : code[2] == '5' ? 50000000
                                                          : 0;
            // The stored IMX picture has extra lines above the visible ones: 512 for 480 or 486
            // lines and 608 for 576. Any other height gives 0.
            const std::int32_t stored = sizes.storedHeight == 480 || sizes.storedHeight == 486 ? 512
                                        : sizes.storedHeight == 576                            ? 608
                                                                                               : 0;
            // As in buildDV, the preset goes onto the track first so that the child atoms can
            // refine it, and the result is read back from there.
            retypeVideoClips(tnVideoSampling2::makeMPEG2_IMX(bitRate, sizes.height, stored));
            readChildren(entry, depth);
            return trackSampling();
        }
        default:
            break;
    }
    const auto xdcam = std::ranges::find_if(kXdcam, [format](const auto& row) { return row.format == format; });
    // A known code with the wrong height falls through to the generic builder below, so the
    // picture is not forced into a preset of another size.
    if (xdcam != std::end(kXdcam) && (xdcam->storedHeight == 0 || xdcam->storedHeight == sizes.storedHeight)) {
        const std::wstring& p = keys::kScanProgressive;
        const std::wstring& i = keys::kScanInterlace;
        // These cases return without reading the child atoms, so a pixel aspect or field atom does
        // not change the presets.
        switch (xdcam->preset) {
            case Xdcam::kHD422Progressive:
                return tnVideoSampling2::makeXDCAM_HD422_50(p, gop, sizes.storedHeight);
            case Xdcam::kHD422Interlace:
                return tnVideoSampling2::makeXDCAM_HD422_50(i, gop, sizes.storedHeight);
            case Xdcam::kHD420_35i:
                return tnVideoSampling2::makeXDCAM_HD420_35(i, gop);
            case Xdcam::kHD420_35p:
                return tnVideoSampling2::makeXDCAM_HD420_35(p, gop);
            case Xdcam::kEX35i:
                return tnVideoSampling2::makeXDCAM_EX_35(i, 1080, gop);
            case Xdcam::kHD420_25i:
                return tnVideoSampling2::makeXDCAM_HD420_25(i, 1080, gop);
            case Xdcam::kHD420_25p:
                return tnVideoSampling2::makeXDCAM_HD420_25(p, 1080, gop);
            case Xdcam::kHD420_25_720p:
                return tnVideoSampling2::makeXDCAM_HD420_25(p, 720, gop);
        }
    }
    return buildMpeg2Generic(entry, depth, gop);
}

// For MPEG-2 without a preset, all that the child atoms give is used, above all what readMpegInfo
// sets. The rest falls back to level "high", 300000000 bits per second and the default scan.
tnVS tnQtParser::buildMpeg2Generic(tn::ByteCursor& entry, int depth, std::int32_t gop) {
    readChildren(entry, depth);
    const tnVS sampling = trackSampling();
    const EFrameRate rate = trackRate();
    const Sizes sizes(sampling);
    const std::wstring scan = defaultScan(sampling, rate);
    const std::wstring profile = sampling.getString(keys::kMpeg2Profile, L"");
    const std::wstring level = sampling.getString(keys::kMpeg2Level, L"high");
    const std::int32_t bitRate = sampling.getInt(keys::kBitRate, 300000000);
    // Any profile other than "main", an absent one included, is built as 4:2:2.
    tnVS built = profile == L"main"
                     ? tnVideoSampling2::makeMPEG2_420_LongGop(scan, bitRate, gop, sizes.height, sizes.width,
                                                               sizes.storedHeight, sizes.storedWidth, level)
                     : tnVideoSampling2::makeMPEG2_422_LongGop(scan, bitRate, gop, sizes.height, sizes.width,
                                                               sizes.storedHeight, sizes.storedWidth, level);
    // The profile is written back only when the file gave one; otherwise the maker's own choice
    // stands.
    if (!profile.empty()) built.set(keys::kMpeg2Profile, profile);
    return built;
}

// The 'ARES' atom's number picks the preset, and no other child atom is used.
tnVS tnQtParser::buildDNxHD(tn::ByteCursor& entry) {
    const std::int32_t id = readDnxhdResolution(entry);
    tnVS built = tnVideoSampling2::makeDNxHD(id);
    // A wildcard width marks a preset that is not tied to one raster. Its sizes are then filled in
    // from the description.
    if (built.getInt(keys::kStoredWidth, 0) == tnAttributes::kWildcardInt) {
        const Sizes sizes(trackSampling());
        built.set(keys::kDisplayWidth, sizes.width);
        built.set(keys::kDisplayHeight, sizes.height);
        built.set(keys::kStoredWidth, sizes.storedWidth);
        built.set(keys::kStoredHeight, sizes.storedHeight);
    }
    // This has to follow the sizes, since the rate is computed from the finished sampling and the
    // frame rate.
    built.set(keys::kBitRate, tnVideoSamplingHelper::dnxhdBitRate(built, trackRate()));
    return built;
}

// The group holds only two codes: 'v210' is built with 10 bits and the other, '2vuy', with 8 bits
// as "uyvy". The bit rate is worked out from the finished sampling.
tnVS tnQtParser::buildUncompressed(std::uint32_t format, tn::ByteCursor& entry, int depth) {
    readChildren(entry, depth);
    const tnVS sampling = trackSampling();
    const EFrameRate rate = trackRate();
    const bool v210 = format == fourCC("v210");
    const Sizes sizes(sampling);
    tnVS built = tnVideoSampling2::makeYUV(v210 ? 10 : 8, v210 ? L"v210" : L"uyvy", defaultScan(sampling, rate),
                                           sizes.storedWidth, sizes.storedHeight, sizes.width);
    built.set(keys::kBitRate, uncompressedBitRate(built, rate));
    return built;
}

// Sets the track's aspect code from the shape of the picture as shown, pixel aspect times width
// over height: 1 for 4:3, 2 for 16:9 and 0 for unknown. 720 x 576 with 16:15 pixels is 11520 /
// 8640 = 1.33 and gives 1. It must run after the final sampling is on the track.
void tnQtParser::setAspect() {
    const tnVS& sampling = trackSampling();
    const Sizes sizes(sampling);
    // Without a size there is no ratio to compute, and the aspect the track already has is left
    // alone.
    if (sizes.width == 0 || sizes.height == 0) return;
    const std::int32_t h = sampling.getInt(keys::kPixelAspectH, 1);
    const std::int32_t v = sampling.getInt(keys::kPixelAspectV, 1);
    // A zero vertical aspect gives 0, which matches neither shape, in place of a division by zero.
    const double x = v == 0 ? 0.0 : (double(h) * sizes.width) / (double(v) * sizes.height);
    std::int32_t code = 0;
    if (std::fabs(x - 4.0 / 3.0) < 0.1) {
        code = 1;
    } else if (std::fabs(x - 16.0 / 9.0) < 0.1) {
        code = 2;
    } else if (const int format = tnVideoSamplingHelper::videoFormat(sampling); format == 5 || format == 6) {
        code = 2;
    } else {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"QuickTime pixel aspect says %dx%d but we don't recognise that with picture size %dx%d, "
                    L"proceeding with aspect \"unknown\"",
                    h, v, sizes.width, sizes.height);
    }
    m_track->essenceAttr().m_Aspect = code;
}

// ---------------------------------------------------------------- child atoms

std::int32_t tnQtParser::readDnxhdResolution(tn::ByteCursor& entry) {
    while (entry.remaining() > 8) {
        const std::uint32_t size = entry.be32();
        const std::uint32_t type = entry.be32();
        // An atom's size includes its 8 header bytes. A smaller one is caught first, because size
        // - 8 would wrap to a huge number in the second test.
        if (size < 8 || size - 8 > entry.remaining()) {
            TN_THROW(tnException,
                     L"QuickTime atom '" + tnUtils::Strings::FourCCToString(type) + L"' of " + std::to_wstring(size) +
                         L" bytes does not fit its description",
                     kMalformed);
        }
        tn::ByteCursor child = entry.sub(size - 8);
        if (type == fourCC("ARES")) {
            child.skip(8);
            return static_cast<std::int32_t>(child.be32());
        }
    }
    return 0;
}

// Stores the horizontal and then the vertical spacing. setAspect uses them for the picture shape,
// and buildDV turns them into a display width for DV25 and DVCPRO25.
void tnQtParser::readPixelAspect(tn::ByteCursor& body) {
    tnVS& sampling = track(fourCC("pasp")).essenceAttr().m_Sampling;
    sampling.set(keys::kPixelAspectH, static_cast<std::int32_t>(body.be32()));
    sampling.set(keys::kPixelAspectV, static_cast<std::int32_t>(body.be32()));
}

void tnQtParser::readFieldInfo(tn::ByteCursor& body) {
    tnVS& sampling = track(fourCC("fiel")).essenceAttr().m_Sampling;
    const std::uint8_t fields = body.u8();
    body.u8();  // ordering
    // One field per frame is progressive; any other number, 0 included, counts as interlaced. The
    // field order is read past and not kept. defaultScan and buildH264 prefer this value to their
    // own guesses.
    sampling.set(keys::kScan, fields == 1 ? keys::kScanProgressive : keys::kScanInterlace);
}

// Unknown profile and chroma codes are ignored, so the defaults in buildVideoSampling apply to
// them. The bit rate is stored even when it is 0; its default of 50000000 is used only where no
// bit rate was set at all.
void tnQtParser::readJ2kInfo(tn::ByteCursor& body) {
    tnVS& sampling = track(fourCC("tnJ2")).essenceAttr().m_Sampling;
    const std::uint16_t profile = body.be16();
    const std::uint16_t chroma = body.be16();
    const std::uint32_t bitRate = body.be32();
    if (profile <= 2) sampling.set(keys::kJ2kProfile, static_cast<std::int32_t>(profile));
    if (chroma == 1056) sampling.set(keys::kChromaSampling, L"420");
    if (chroma == 1058) sampling.set(keys::kChromaSampling, L"422");
    sampling.set(keys::kBitRate, static_cast<std::int32_t>(bitRate));
}

void tnQtParser::readMpegInfo(tn::ByteCursor& body) {
    tnVS& sampling = track(fourCC("tnM1")).essenceAttr().m_Sampling;
    body.skip(4);
    const std::uint32_t bitRate = body.be32();
    const std::uint16_t level = body.be16();
    const std::uint16_t profile = body.be16();
    // A zero means the rate is not known. Leaving the attribute unset lets the default of
    // buildMpeg2Generic take over.
    if (bitRate != 0) sampling.set(keys::kBitRate, static_cast<std::int32_t>(bitRate));
    static constexpr const wchar_t* kLevels[] = {nullptr, L"main", L"high", L"high1440"};
    static constexpr const wchar_t* kProfiles[] = {nullptr, L"main", L"422"};
    // Codes count from 1, which is why index 0 of both arrays is null. The range tests keep a code
    // outside the arrays from being used as an index, and such a code sets nothing.
    if (level >= 1 && level <= 3) sampling.set(keys::kMpeg2Level, kLevels[level]);
    if (profile >= 1 && profile <= 2) sampling.set(keys::kMpeg2Profile, kProfiles[profile]);
}

// Fills a new parameter set object from the 'avcC' record. buildH264 takes the scan and further
// attributes from its first SPS and gives the sets to the frame processor.
void tnQtParser::readAvcConfig(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("avcC"));
    auto sets = std::make_shared<SPS_PPS_set>();
    current.parameterSets = sets;
    body.skip(1);
    const std::uint8_t profile = body.u8();
    // Profiles 44 and 244 are the 4:4:4 ones, which are refused.
    if (profile == 44 || profile == 244) TN_THROW(tnException, L"Unsupported H.264 Profile", kUnsupported);
    // Profile 122 is High 4:2:2; the profiles that remain are taken as 4:2:0.
    current.essenceAttr().m_Sampling.set(keys::kChromaSampling, profile == 122 ? L"422" : L"420");
    body.skip(2);
    // The low two bits hold the size of the NAL length field minus one. Only 3, a field of four
    // bytes, is accepted.
    if ((body.u8() & 3) != 3) TN_THROW(tnException, L"Unsupported H.264 NAL Unit Length", kUnsupported);
    // Only the low five bits are the count, the upper three being reserved: a byte of E1 means one
    // sequence set. The picture count further down uses its whole byte.
    const std::uint32_t sequenceCount = body.u8() & 0x1F;
    for (std::uint32_t i = 0; i < sequenceCount; ++i) {
        // Each set is preceded by its length in 16 bits, so the inner read has to take place
        // before the bytes themselves are fetched.
        const auto unit = body.bytes(body.be16());
        sets->addSequenceSet(std::string_view(reinterpret_cast<const char*>(unit.data()), unit.size()));
    }
    const std::uint32_t pictureCount = body.u8();
    for (std::uint32_t i = 0; i < pictureCount; ++i) {
        const auto unit = body.bytes(body.be16());
        sets->addPictureSet(std::string_view(reinterpret_cast<const char*>(unit.data()), unit.size()));
    }
}

void tnQtParser::readElementaryStreamDescriptor(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("esds"));
    body.skip(4);
    // Tag 3 is the elementary stream descriptor. With any other tag the track gets no descriptor
    // from this atom, and buildMpeg4Video refuses a description that has none.
    if (body.u8() != 3) return;
    auto descriptor = std::make_shared<MP4esdsDescriptor>();
    std::uint32_t consumed = 0;
    MP4Descriptor::readDescriptor(*descriptor, body, consumed);
    // The track gets the descriptor only after it has been read in full, so an exception on the
    // way leaves the track as it was.
    current.descriptor = std::move(descriptor);
}
