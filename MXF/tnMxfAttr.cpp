// The MXF attribute family's base (labels and sound descriptors shared by
// every class), the sound and data classes, MPEG-2 (I-frame, IMX / D-10 and
// Long GOP) and DV.
#include "tnMxfAttr.h"

#include <algorithm>
#include <iterator>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnFrameRateHelper.h"
#include "tnLogModule.h"
#include "tnMxfFailure.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// Tags of the picture and CDCI descriptor items that are marked present or absent.
constexpr std::uint16_t kImageAlignmentOffset = 0x3211;
// These tags are handed to markItemSet, which records whether the item is present. That is
// separate from the value: an item may hold 0 and count as present, or hold a value and be marked
// absent.
constexpr std::uint16_t kImageStartOffset = 0x3213;
constexpr std::uint16_t kImageEndOffset = 0x3214;
constexpr std::uint16_t kDisplayF2Offset = 0x3217;
constexpr std::uint16_t kPaddingBits = 0x3307;
constexpr std::uint16_t kColorSiting = 0x3303;
constexpr std::uint16_t kSequenceOffset = 0x3D0B;

const tnMxfGeometryRow kMpegRows[] = {
    {TN_FR_25, 608, 7, 320, 720, 304, 0, 720, 304, 0, 0, 720, 288, 0, 16, 0, 1},
    {TN_FR_25, 576, 7, 320, 720, 288, 0, 720, 288, 0, 0, 720, 288, 0, 16, 0, 1},
    {TN_FR_29_97, 512, 7, 270, 720, 256, 0, 720, 256, 0, 0, 720, 243, 0, 13, 0, 1},
    {TN_FR_29_97, 480, 7, 270, 720, 240, 0, 720, 240, 0, 0, 720, 240, 0, 13, 0, 1},
    {TN_FR_29_97, 486, 7, 270, 720, 243, 0, 720, 243, 0, 0, 720, 243, 0, 13, 0, 1},
    // SD MPEG-2 coded as frames, from a progressive source: whole frames from
    // the first active line of 625- and 525-line progressive video.
    {TN_FR_25, 576, 45, 0, 720, 576, 0, 720, 576, 0, 0, 720, 576, 0, 0, 0, 0},
    {TN_FR_29_97, 480, 43, 0, 720, 480, 0, 720, 480, 0, 0, 720, 480, 0, 0, 0, 0},
    {TN_FR_25, 1080, 21, 584, 1920, 544, 0, 1920, 540, 0, 0, 1920, 540, 0, 0, 0, 1},
    {TN_FR_29_97, 1080, 21, 584, 1920, 544, 0, 1920, 540, 0, 0, 1920, 540, 0, 0, 0, 1},
    {TN_FR_25, 1080, 21, 584, 1440, 544, 0, 1440, 540, 0, 0, 1440, 540, 0, 0, 0, 1},
    {TN_FR_29_97, 1080, 21, 584, 1440, 544, 0, 1440, 540, 0, 0, 1440, 540, 0, 0, 0, 1},
    {TN_FR_25, 1080, 42, 0, 1920, 1088, 0, 1920, 1080, 0, 0, 1920, 1080, 0, 0, 0, 0},
    {TN_FR_29_97, 1080, 42, 0, 1920, 1088, 0, 1920, 1080, 0, 0, 1920, 1080, 0, 0, 0, 0},
    {TN_FR_25, 1080, 42, 0, 1440, 1088, 0, 1440, 1080, 0, 0, 1440, 1080, 0, 0, 0, 0},
    {TN_FR_29_97, 1080, 42, 0, 1440, 1088, 0, 1440, 1080, 0, 0, 1440, 1080, 0, 0, 0, 0},
    {TN_FR_23_976, 1080, 42, 0, 1920, 1088, 0, 1920, 1080, 0, 0, 1920, 1080, 0, 0, 0, 0},
    {TN_FR_23_976, 1080, 42, 0, 1440, 1088, 0, 1440, 1080, 0, 0, 1440, 1080, 0, 0, 0, 0},
    {TN_FR_50, 720, 26, 0, 1280, 720, 0, 1280, 720, 0, 0, 1280, 720, 0, 0, 0, 0},
    {TN_FR_59_94, 720, 26, 0, 1280, 720, 0, 1280, 720, 0, 0, 1280, 720, 0, 0, 0, 0},
    {TN_FR_23_976, 720, 26, 0, 1280, 720, 0, 1280, 720, 0, 0, 1280, 720, 0, 0, 0, 0},
};

// DV: sampled and display sizes equal the stored size, offsets are 0.
constexpr tnMxfGeometryRow dvRow(EFrameRate rate, std::int32_t key, std::uint8_t interlaced, std::int32_t map1,
                                 std::int32_t map2, std::int32_t width, std::int32_t height) {
    // The interlaced argument comes third in the call but lands in the last field of the row. Both
    // second-field offsets become 0.
    return {rate, key, map1, map2, width, height, 0, width, height, 0, 0, width, height, 0, 0, 0, interlaced};
}

// These rows are looked up without the width, so at most one row may exist for a rate, height and
// scan. A narrower 1080-line picture therefore still gets the 1920 stored width. At 1080 lines and
// 25, 29.97 or 23.976 fps the scan alone picks between 540-line fields and 1088-line frames.
const tnMxfGeometryRow kDvRows[] = {
    dvRow(TN_FR_25, 576, 1, 23, 335, 720, 288),      dvRow(TN_FR_24, 576, 0, 23, 335, 720, 288),
    dvRow(TN_FR_23_976, 480, 0, 23, 285, 720, 240),  dvRow(TN_FR_29_97, 480, 1, 23, 285, 720, 240),
    dvRow(TN_FR_29_97, 486, 1, 23, 285, 720, 240),   dvRow(TN_FR_25, 1080, 1, 21, 584, 1920, 540),
    dvRow(TN_FR_29_97, 1080, 1, 21, 584, 1920, 540), dvRow(TN_FR_23_976, 1080, 1, 21, 584, 1920, 540),
    dvRow(TN_FR_25, 1080, 0, 42, 0, 1920, 1088),     dvRow(TN_FR_29_97, 1080, 0, 42, 0, 1920, 1088),
    dvRow(TN_FR_23_976, 1080, 0, 42, 0, 1920, 1088), dvRow(TN_FR_50, 720, 0, 26, 0, 1280, 720),
    dvRow(TN_FR_59_94, 720, 0, 26, 0, 1280, 720),    dvRow(TN_FR_23_976, 720, 0, 26, 0, 1280, 720),
};

// One Avid resolution id and the five values that must all match for it. The bit rate is in bits
// per second.
struct LongGopId {
    std::int32_t height;
    std::int32_t width;
    EFrameRate rate;
    std::int32_t bitRate;
    bool interlaced;
    std::int32_t id;
};

// Matching is exact and the first hit wins, so a new row must differ from the others in at least
// one key value. For example 1920x1080 at 25 fps, 50000000 b/s gives 4074 when interlaced and 4076
// when progressive.
const LongGopId kLongGopIds[] = {
    {720, 1280, TN_FR_50, 35000000, false, 4086},      {720, 1280, TN_FR_59_94, 35000000, false, 4085},
    {720, 1280, TN_FR_23_976, 35000000, false, 4087},  {1080, 1920, TN_FR_25, 35000000, true, 4081},
    {1080, 1920, TN_FR_29_97, 35000000, true, 4080},   {1080, 1920, TN_FR_25, 35000000, false, 4083},
    {1080, 1920, TN_FR_29_97, 35000000, false, 4082},  {1080, 1920, TN_FR_23_976, 35000000, false, 4084},
    {1080, 1440, TN_FR_25, 35000000, true, 4043},      {1080, 1440, TN_FR_29_97, 35000000, true, 4044},
    {720, 1280, TN_FR_23_976, 25000000, false, 4028},  {720, 1280, TN_FR_50, 25000000, false, 4061},
    {720, 1280, TN_FR_59_94, 25000000, false, 4029},   {1080, 1440, TN_FR_23_976, 25000000, false, 4027},
    {1080, 1440, TN_FR_25, 25000000, true, 4003},      {1080, 1440, TN_FR_29_97, 25000000, true, 4004},
    {1080, 1440, TN_FR_23_976, 35000000, false, 4045}, {720, 1280, TN_FR_50, 50000000, false, 4079},
    {720, 1280, TN_FR_59_94, 50000000, false, 4078},   {1080, 1920, TN_FR_25, 50000000, true, 4074},
    {1080, 1920, TN_FR_29_97, 50000000, true, 4073},   {1080, 1920, TN_FR_25, 50000000, false, 4076},
    {1080, 1920, TN_FR_29_97, 50000000, false, 4075},  {1080, 1920, TN_FR_23_976, 50000000, false, 4077},
};

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------------------

std::unique_ptr<tnUL> mxfLabelCopy(ul::Id id, std::initializer_list<std::pair<int, std::uint8_t>> bytes) {
    // The dictionary entry is copied first, so setting bytes here leaves the shared label
    // unchanged. Byte numbers are not checked; a label has 16 bytes, so they must lie in 0 to 15.
    auto label = std::make_unique<tnUL>(tnULDictionary::entry(id));
    for (const auto& [at, value] : bytes) label->bytes()[at] = value;
    // The bytes were written directly, so the hash is renewed once after the last write. Code that
    // changes bytes of a finished label has to do the same, as tnMxfDifAttr::essenceLabels does.
    label->refreshHash();
    return label;
}

std::uint64_t mxfEditRate(EFrameRate rate) {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    return mxfRational(numerator, denominator);
}

void mxfSetLevels(MXFcdciEssenceDescriptor& descriptor, std::uint32_t black, std::uint32_t white, std::uint32_t range) {
    descriptor.blackReferenceLevel = black;
    descriptor.whiteReferenceLevel = white;
    descriptor.colorRange = range;
}

// From 720 lines up only the height counts: 1080 and more give 4, 720 to 1079 give 5. Below that
// the rate decides. A numerator above 1000 is first scaled down, so 30000/1001 becomes 30 and
// gives 1, while 24000/1001 becomes 24 and gives 2. 25/1 is left as it is and gives 1. A zero
// denominator gives 2.
std::uint8_t mxfSignalStandard(std::int32_t height, EFrameRate rate) {
    if (height >= 720) return height >= 1080 ? 4 : 5;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    if (numerator > 1000) numerator /= 1000;
    return denominator == 0 || numerator < 25 ? 2 : 1;
}

std::uint64_t mxfAspect(std::uint32_t numerator, std::uint32_t denominator) {
    return mxfRational(numerator, denominator);
}

// Differs from storedHeightOrDisplay when the coded picture has extra lines: with 608 stored and
// 576 display lines this gives 576 and the other gives 608. Label choices and the DV table use
// this one, the MPEG table the stored height, so the two cannot be swapped.
std::int32_t tnMxfAttr::pictureHeight() const {
    return m_Sampling.getInt(keys::kDisplayHeight, m_Sampling.getInt(keys::kStoredHeight, 0));
}

std::int32_t tnMxfAttr::storedHeightOrDisplay() const {
    return m_Sampling.getInt(keys::kStoredHeight, m_Sampling.getInt(keys::kDisplayHeight, 0));
}

std::int32_t tnMxfAttr::storedWidthOrDisplay() const {
    return m_Sampling.getInt(keys::kStoredWidth, m_Sampling.getInt(keys::kDisplayWidth, 0));
}

bool tnMxfAttr::isCodec(const wchar_t* codec) const { return m_Sampling.isEqual(keys::kCodec, codec); }

// Every scan value that does not compare equal to progressive counts as interlaced, so the
// geometry and Avid id lookups have only two cases.
bool tnMxfAttr::interlaced() const { return !m_Sampling.isEqual(keys::kScan, keys::kScanProgressive); }

// Bits per second, 0 when the sampling has no bit rate. tnMxfMpegAttr::essenceLabels may replace
// the stored value, so the answer can differ before and after that call.
std::int32_t tnMxfAttr::bitRate() const { return m_Sampling.getInt(keys::kBitRate, 0); }

// A linear search in which rate, key height and scan must all be equal. The row's own stored
// height is not compared, since for fields it is half the picture or so. Null means no row fits,
// and each caller decides whether that is an error: the MPEG class logs and stops filling, the DV
// class throws.
const tnMxfGeometryRow* tnMxfAttr::findRow(const tnMxfGeometryRow* rows, std::size_t count, std::int32_t keyHeight,
                                           bool checkWidth) const {
    const std::int32_t width = storedWidthOrDisplay();
    const std::uint8_t fields = interlaced() ? 1 : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const tnMxfGeometryRow& row = rows[i];
        if (row.frameRate == m_FrameRate && row.keyHeight == keyHeight && row.interlaced == fields &&
            (!checkWidth || row.storedWidth == width)) {
            return &row;
        }
    }
    return nullptr;
}

// The row's second-field offsets and its interlaced flag are not copied here; callers that need
// them set them on the CDCI descriptor themselves. The casts to unsigned rely on the table values
// not being negative.
void tnMxfAttr::applyRow(MXFpictureEssenceDescriptor& descriptor, const tnMxfGeometryRow& row) {
    descriptor.videoLineMap = {row.lineMap1, row.lineMap2};
    descriptor.storedWidth = static_cast<std::uint32_t>(row.storedWidth);
    descriptor.storedHeight = static_cast<std::uint32_t>(row.storedHeight);
    descriptor.sampledWidth = static_cast<std::uint32_t>(row.sampledWidth);
    descriptor.sampledHeight = static_cast<std::uint32_t>(row.sampledHeight);
    descriptor.sampledXOffset = static_cast<std::uint32_t>(row.sampledXOffset);
    descriptor.sampledYOffset = static_cast<std::uint32_t>(row.sampledYOffset);
    descriptor.displayWidth = static_cast<std::uint32_t>(row.displayWidth);
    descriptor.displayHeight = static_cast<std::uint32_t>(row.displayHeight);
    descriptor.displayXOffset = static_cast<std::uint32_t>(row.displayXOffset);
    descriptor.displayYOffset = static_cast<std::uint32_t>(row.displayYOffset);
}

// ---- the base --------------------------------------------------------------------------------------------

std::shared_ptr<MXFpictureEssenceDescriptor> tnMxfAttr::createDescriptor(tnMxf&,
                                                                         std::vector<std::shared_ptr<KLVset>>&) {
    return nullptr;
}

// The flags are tested in a fixed order, so with several set the first match wins: eVTR or generic
// sound, AES3, BWF, AIFF, then wrapping style 1. When none applies the result is still TN_S_OK and
// both labels stay as the caller passed them, so a caller has to be ready for null labels.
tnResult tnMxfAttr::soundLabels(bool frameWrapped, std::unique_ptr<tnUL>& container,
                                std::unique_ptr<tnUL>& elementKey) {
    const std::uint8_t wrapping = frameWrapped ? 1 : 2;
    if ((m_flags & kEvtr) || (m_flags & kGenericSound)) {
        // Generic sound has no container label of its own. fillSoundDescriptor accepts a null
        // container and then leaves the descriptor's essence container alone.
        container.reset();
        elementKey = mxfLabelCopy(ul::CPsoundItem, {{13, 1}, {14, 0x10}});
    } else if (m_flags & kAes3) {
        // AES3 and BWF share one container label and differ in byte 14: BWF uses 1 for frame and 2
        // for clip wrapping, AES3 uses 3 and 4.
        const std::uint8_t kind = frameWrapped ? 3 : 4;
        container = mxfLabelCopy(ul::AESBWF, {{14, kind}});
        elementKey = mxfLabelCopy(ul::CPaesBwfItem, {{14, kind}});
    } else if (m_flags & kBwf) {
        container = mxfLabelCopy(ul::AESBWF, {{14, wrapping}});
        elementKey = mxfLabelCopy(ul::CPaesBwfItem, {{13, 1}, {14, wrapping}});
    } else if (m_flags & kAiff) {
        container = mxfLabelCopy(ul::AIFFAIFCContainer, {{14, wrapping}});
        elementKey = mxfLabelCopy(ul::CPaesBwfItem, {{13, 1}, {14, wrapping}});
    } else if (wrappingStyle1()) {
        container = mxfLabelCopy(ul::AESBWF, {{14, wrapping}});
        elementKey = mxfLabelCopy(ul::CPaesBwfItem, {{13, 1}, {14, 1}});
    }
    return TN_S_OK;
}

// Both labels are plain copies of the dictionary entries with no bytes changed, so frame or clip
// wrapping plays no part for data tracks.
tnResult tnMxfAttr::dataLabels(bool vbi, std::unique_ptr<tnUL>& container, std::unique_ptr<tnUL>& elementKey) {
    container = mxfLabelCopy(vbi ? ul::VBIContainer : ul::ANCContainer);
    elementKey = mxfLabelCopy(vbi ? ul::CPvbiDataItem : ul::CPauxDataItem);
    return TN_S_OK;
}

// The values common to all sound descriptors. appendSoundDescriptors calls this before the wave or
// AES3 filler, which then overwrites the channel count, sample size and, for some kinds, the
// reference level. In the opposite order a per-channel descriptor would end up with the track's
// full channel count.
void tnMxfAttr::fillSoundDescriptor(MXFsoundEssenceDescriptor& descriptor, const tnUL* container) {
    if (container) descriptor.essenceContainer = std::make_unique<tnULRef>(*container);
    descriptor.audioSamplingRate = mxfRational(48000, 1);
    descriptor.sampleRate = mxfRational(48000, 1);
    descriptor.channelCount = m_Channels;
    descriptor.quantizationBits = static_cast<std::uint32_t>(m_BitsPerSample);
    descriptor.locked = 1;
    descriptor.audioReferenceLevel = 0;
}

// Fills for the given number of channels, which may be fewer than the track has. Only 16-bit sound
// is described as 16 bits; every other size is described as 24 bits in 3 bytes. Two 24-bit
// channels give a block of 3 * 2 = 6 bytes and 6 * 48000 = 288000 bytes per second.
void tnMxfAttr::fillWaveDescriptor(MXFwaveEssenceDescriptor& descriptor, std::uint32_t channels) {
    descriptor.audioSamplingRate = mxfRational(48000, 1);
    descriptor.sampleRate = mxfRational(48000, 1);
    descriptor.channelCount = channels;
    const bool sixteen = m_BitsPerSample == 16;
    descriptor.quantizationBits = sixteen ? 16 : 24;
    descriptor.blockAlign = static_cast<std::uint16_t>((sixteen ? 2 : 3) * channels);
    descriptor.locked = 1;
    descriptor.averageBytesPerSecond = descriptor.blockAlign * 48000u;
    if (wrappingStyle1()) {
        descriptor.audioReferenceLevel = 0xEC;
        descriptor.dialNorm = 0x1B;
        descriptor.sequenceOffset = 0;
        // The offset is given a value but marked absent.
        descriptor.markItemSet(kSequenceOffset, false);
        descriptor.electroSpatialFormulation = 2;
    }
    if (m_flags & kAiff)
        descriptor.soundEssenceCompression = std::make_unique<tnULRef>(tnULDictionary::entry(ul::UncompressedAIFF));
}

// The wave filler's counterpart for AES3, with the track's real sample size instead of a choice of
// 16 or 24 bits. The division by 8 drops a remainder, so the block size presumes whole bytes per
// sample: 24 bits and 2 channels give 3 * 2 = 6.
void tnMxfAttr::fillAesDescriptor(MXFaesEssenceDescriptor& descriptor, std::uint32_t channels) {
    descriptor.audioSamplingRate = mxfRational(48000, 1);
    descriptor.sampleRate = mxfRational(48000, 1);
    descriptor.channelCount = channels;
    descriptor.quantizationBits = static_cast<std::uint32_t>(m_BitsPerSample);
    descriptor.locked = 1;
    descriptor.audioReferenceLevel = 0xEC;
    descriptor.blockAlign = static_cast<std::uint16_t>(m_BitsPerSample / 8 * static_cast<std::int32_t>(channels));
    descriptor.averageBytesPerSecond = descriptor.blockAlign * 48000u;
    // The mode list and the status data list both have one entry per channel and must keep the
    // same length.
    descriptor.channelStatusMode.assign(channels, 1);
    // An AES3 channel status block is 192 bits, hence 24 bytes. Bytes after the first stay zero,
    // and each channel gets its own copy.
    std::array<std::uint8_t, 24> status{};
    status[0] = 0x85;
    descriptor.fixedChannelStatusData.assign(channels, status);
    descriptor.soundEssenceCompression = std::make_unique<tnULRef>(tnULDictionary::entry(ul::Uncompressed));
}

// The three switches carry the differences between the classes: evtrStep allows the single generic
// descriptor, waveOnly ignores the AES3 flag, and emptyMakesOne keeps one descriptor for a track
// with no channels. New descriptors are appended, so entries already in the list stay.
void tnMxfAttr::appendSoundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>& descriptors,
                                       const tnUL* container, bool evtrStep, bool waveOnly, bool emptyMakesOne) {
    if (evtrStep && ((m_flags & kEvtr) || (m_flags & kGenericSound))) {
        auto generic = std::make_shared<MXFsoundEssenceDescriptor>(tnULDictionary::entry(ul::SoundEssenceDescriptor));
        fillSoundDescriptor(*generic, container);
        descriptors.push_back(std::move(generic));
        return;
    }
    // Setting both split flags cancels them, and one descriptor then covers all channels.
    const bool perChannel = (m_flags & kDescriptorPerChannel) && !(m_flags & kDescriptorPerPair);
    const bool perPair = (m_flags & kDescriptorPerPair) && !(m_flags & kDescriptorPerChannel);
    std::uint32_t count = 1;
    std::uint32_t channelsEach = m_Channels;
    if (perChannel) {
        count = m_Channels;
        channelsEach = 1;
    } else if (perPair) {
        // Rounded up so that a last single channel is still covered: 5 channels give (5 + 1) / 2 =
        // 3 descriptors of 2 channels each. With no channels the count is 0, as it is in the
        // per-channel case, whatever emptyMakesOne says.
        count = (m_Channels + 1) / 2;
        channelsEach = 2;
    } else if (m_Channels == 0 && !emptyMakesOne) {
        count = 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!waveOnly && (m_flags & kAes3)) {
            auto aes = std::make_shared<MXFaesEssenceDescriptor>(tnULDictionary::entry(ul::AesEssenceDescriptor));
            // The common filler has to run first, because the next call replaces its total channel
            // count with channelsEach.
            fillSoundDescriptor(*aes, container);
            fillAesDescriptor(*aes, channelsEach);
            descriptors.push_back(std::move(aes));
        } else {
            auto wave = std::make_shared<MXFwaveEssenceDescriptor>(tnULDictionary::entry(ul::WaveEssenceDescriptor));
            fillSoundDescriptor(*wave, container);
            fillWaveDescriptor(*wave, channelsEach);
            descriptors.push_back(std::move(wave));
        }
    }
}

// The generic descriptor and AES3 are both allowed here, and an unsplit track without channels
// adds nothing.
void tnMxfAttr::soundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>& descriptors, int,
                                 const tnUL* container) {
    appendSoundDescriptors(descriptors, container, true, false, false);
}

// Defaults for the derived classes, which either call this and replace the resolution id or fill
// all five values themselves.
void tnMxfAttr::avidParameters(AvidParameters& out) {
    out.first = 0x60000;
    const std::uint32_t worst = tnVideoSamplingHelper::maxFrameBytes(m_Sampling, m_FrameRate);
    // Rounds the largest frame up to a whole number of 4096-byte blocks: 250000 becomes 62 * 4096
    // = 253952, while an exact multiple stays as it is.
    out.frameSizeBound = (worst + 4095) / 4096 * 4096;
    out.resolutionId = 160;
    out.codingEquations = nullptr;
    out.last = 0x20000;
}

void tnMxfAttr::editUnitFlags(std::uint8_t& first, std::uint8_t& second) {
    first = 0;
    second = 0;
}

// Sound-only tracks are described with wave descriptors whatever the eVTR, generic or AES3 flags
// say. An unsplit track with no channels still gets one descriptor.
void tnMxfSoundAttr::soundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>& descriptors, int,
                                      const tnUL* container) {
    appendSoundDescriptors(descriptors, container, false, true, true);
}

// ---- MPEG-2 ------------------------------------------------------------------------------------------------

std::uint8_t tnMxfMpegAttr::signalStandard() const { return mxfSignalStandard(pictureHeight(), m_FrameRate); }

// Looks up by stored height, with the width checked. The method is virtual, so a derived class can
// bring its own table while fillCdciDescriptor stays the same.
const tnMxfGeometryRow* tnMxfMpegAttr::findPreset() const {
    return findRow(kMpegRows, std::size(kMpegRows), storedHeightOrDisplay(), true);
}

// An MPEG-2 descriptor is also a CDCI descriptor, so it has to be tested first; the other way
// round its GOP and profile values would never be filled. A descriptor of another type is logged
// and left untouched, without an error to the caller.
void tnMxfMpegAttr::fillDescriptor(MXFpictureEssenceDescriptor& descriptor) {
    if (auto* mpeg2 = dynamic_cast<MXFmpeg2EssenceDescriptor*>(&descriptor)) {
        fillCdciDescriptor(*mpeg2);
        fillMpeg2Descriptor(*mpeg2);
    } else if (auto* cdci = dynamic_cast<MXFcdciEssenceDescriptor*>(&descriptor)) {
        fillCdciDescriptor(*cdci);
    } else {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to match MXF essence descriptor type");
    }
}

void tnMxfMpegAttr::fillCdciDescriptor(MXFcdciEssenceDescriptor& descriptor) {
    descriptor.sampleRate = mxfEditRate(m_FrameRate);
    descriptor.signalStandard = signalStandard();
    if (m_Aspect == 2) {
        descriptor.aspectRatio = mxfAspect(16, 9);
        // 255 stands for a format descriptor that was not set. The default depends on the aspect
        // and is stored in the object, so a later call no longer sees 255 and keeps the first
        // choice even if the aspect has changed.
        if (m_Afd == 255) m_Afd = 0x44;
    } else {
        descriptor.aspectRatio = mxfAspect(4, 3);
        if (m_Afd == 255) m_Afd = 0x40;
    }
    const tnMxfGeometryRow* row = findPreset();
    if (!row) {
        TL_WriteLog(3, tnLogModule().c_str(), L"tnMxfMpegAttr: Failed to determine appropriate CDCI dimensions");
        // Rate, signal standard and aspect ratio are already written at this point, while sizes,
        // levels and the format descriptor are not. fillDescriptor still goes on to the MPEG-2
        // values.
        return;
    }
    // 1 for rows that hold separate fields, 0 for whole frames, so the layout agrees with the
    // stored height taken from the same row.
    descriptor.frameLayout = row->interlaced;
    applyRow(descriptor, *row);
    descriptor.componentDepth = 8;
    descriptor.horizontalSubsampling = 2;
    descriptor.verticalSubsampling = m_Sampling.isEqual(keys::kChromaSampling, L"420") ? 2 : 1;
    descriptor.colorSiting = 0;
    descriptor.markItemSet(kColorSiting, true);
    // Nominal 8-bit video levels: black at 16, white at 235, and 225 colour-difference steps,
    // counting 16 to 240 inclusive.
    mxfSetLevels(descriptor, 16, 235, 225);
    descriptor.reversedByteOrder = 0;
    descriptor.paddingBits = 0;
    descriptor.markItemSet(kPaddingBits, true);
    // Needs the scan to be stated as interlaced, whereas findRow takes every value other than
    // progressive as interlaced.
    if (m_Sampling.isEqual(keys::kScan, keys::kScanInterlace)) {
        descriptor.fieldDominance = 1;
        descriptor.displayF2Offset = 0;
        descriptor.markItemSet(kDisplayF2Offset, true);
    }
    descriptor.imageEndOffset = 0;
    descriptor.imageStartOffset = 0;
    descriptor.markItemSet(kImageEndOffset, true);
    descriptor.markItemSet(kImageStartOffset, true);
    descriptor.activeFormatDescriptor = m_Afd;
}

// The bit rate is written for every codec, the rest only for mpeg2. essenceLabels may promote an
// IMX rate in the sampling, so the value here depends on whether it ran before.
void tnMxfMpegAttr::fillMpeg2Descriptor(MXFmpeg2EssenceDescriptor& descriptor) {
    descriptor.bitRate = static_cast<std::uint32_t>(bitRate());
    if (!isCodec(L"mpeg2")) return;
    const std::int32_t gop = m_Sampling.getInt(keys::kMpegMaxGopLength, 12);
    // The two lookups use different defaults on purpose of the test: a missing GOP length reads as
    // 0 here, which is not I-frame only, and the maximum GOP then becomes 12. A length of 1 is the
    // only value treated as I-frame only.
    if (m_Sampling.getInt(keys::kMpegMaxGopLength, 0) == 1) {
        descriptor.maxGop = 1;
        descriptor.bPictureCount = 0;
        descriptor.identicalGop = 1;
        descriptor.closedGop = 1;
    } else {
        descriptor.bPictureCount = 2;
        descriptor.maxGop = static_cast<std::uint16_t>(gop);
        descriptor.identicalGop = 0;
        static const std::wstring kOpenGop = keys::lowered(L"OpenGOP");
        // The stored setting says open while the descriptor item says closed, so the value is
        // inverted. A missing setting means a closed GOP.
        descriptor.closedGop = m_Sampling.getInt(kOpenGop, 0) != 0 ? 0 : 1;
        descriptor.constantBFrames = 0;
        descriptor.markItemSet(descriptor.constantBFramesTag, true);
    }
    descriptor.markItemSet(descriptor.identicalGopTag, true);
    descriptor.markItemSet(descriptor.closedGopTag, true);
    descriptor.codedContentType = m_Sampling.isEqual(keys::kScan, keys::kScanProgressive) ? 1 : 2;
    descriptor.markItemSet(descriptor.codedContentTypeTag, true);
    // The split at 720 lines and the 420 and high1440 tests also steer the coding label in
    // essenceLabels, so a change here usually needs one there to keep descriptor and label in
    // agreement.
    if (pictureHeight() < 720)
        descriptor.profileAndLevel = 0x85;
    else if (m_Sampling.isEqual(keys::kChromaSampling, L"420")) {
        descriptor.profileAndLevel = m_Sampling.isEqual(keys::kMpeg2Level, L"high1440") ? 0x46 : 0x44;
    } else {
        descriptor.profileAndLevel = 0x82;
    }
}

// Works in two stages: an IMX bit rate is first moved to a nominal one, then either the D-10
// labels or the general MPEG labels are made. D-10 labels are used for IMX with wrapping style 1
// and for everything under the eVTR flag. IMX in another wrapping style goes on to the general
// branch.
tnResult tnMxfMpegAttr::essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container,
                                      std::unique_ptr<tnULRef>& coding, std::unique_ptr<tnUL>& elementKey) {
    const std::uint8_t wrapping = frameWrapped ? 1 : 2;
    const bool imx = m_Sampling.isEqual(keys::kBrand, L"imx");
    if (imx) {
        const std::int32_t rate = bitRate();
        // Moves a near rate to 30, 40 or 50 Mb/s: 38000000 becomes 40000000. A missing rate reads
        // as 0 and becomes 30000000. Exactly 35 or 45 Mb/s, and 55 Mb/s or more, stay as they are.
        if (rate != 30000000 && rate != 40000000 && rate != 50000000) {
            std::int32_t promoted = rate;
            if (rate < 35000000)
                promoted = 30000000;
            else if (rate > 35000000 && rate < 45000000)
                promoted = 40000000;
            else if (rate > 45000000 && rate < 55000000)
                promoted = 50000000;
            TL_WriteLog(5, tnLogModule().c_str(), L"Found IMX at %d b/s - promoting to %d b/s", rate, promoted);
            // The promoted rate is stored in the sampling, so every later bitRate() call sees it,
            // including those in the switch below, fillMpeg2Descriptor and avidParameters.
            m_Sampling.set(keys::kBitRate, promoted);
        }
    }
    if ((imx && wrappingStyle1()) || (m_flags & kEvtr)) {
        tnResult result = TN_S_OK;
        std::uint8_t d = 0;
        switch (bitRate()) {
            case 30000000:
                d = 6;
                break;
            case 40000000:
                d = 4;
                break;
            case 50000000:
                d = 2;
                break;
            default:
                TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported Video BitRate bitrate=%d", bitRate());
                result = kUnsupported;
        }
        // The even numbers above apply to rates other than 25 fps; 25 fps uses the number just
        // below. 50 Mb/s gives 2, or 1 at 25 fps. The test for d > 0 keeps an unsupported bit rate
        // at 0 instead of wrapping to 255.
        if (m_FrameRate == TN_FR_25 && d > 0) --d;
        container = mxfLabelCopy(ul::D10, {{14, d}, {15, wrapping}});
        coding = std::make_unique<tnULRef>(tnULDictionary::entry(ul::D10422PML));
        // The reference holds its own copy of label bytes 12 to 15, so index 3 is byte 15. The
        // container label carries the same number in byte 14.
        coding->tail()[3] = d;
        elementKey = mxfLabelCopy(ul::CPpictureItem, {{13, 1}, {14, wrapping}});
        // With an unsupported bit rate the three labels have been made all the same, so the caller
        // must go by the result and not by whether they are null.
        return result;
    }
    if (!isCodec(L"mpeg2")) return kUnsupported;
    const bool intra = m_Sampling.getInt(keys::kMpegMaxGopLength, 0) == 1;
    // The starting value serves pictures below 720 lines with a long GOP; the other cases replace
    // it. At 720 lines and above the I-frame test comes before the chroma test, so I-frame
    // material gets the same label whatever its chroma sampling.
    ul::Id codingId = ul::MPEG2422PMLLongGOP;
    if (pictureHeight() >= 720) {
        if (intra)
            codingId = ul::MPEG2422PHLIFrame;
        else if (!m_Sampling.isEqual(keys::kChromaSampling, L"420"))
            codingId = ul::MPEG2422PHLLongGOP;
        else if (m_Sampling.isEqual(keys::kMpeg2Level, L"high1440"))
            codingId = ul::MPEG2420PMLHP14LongGOP;
        else
            codingId = ul::MPEG2AnyHLLongGOP;
    } else if (intra) {
        codingId = ul::MPEG2422PMLIFrame;
    }
    coding = std::make_unique<tnULRef>(tnULDictionary::entry(codingId));
    container = mxfLabelCopy(ul::MPEGES, {{14, 0x60}, {15, wrapping}});
    elementKey = mxfLabelCopy(ul::PictureGenericContainer, {{14, static_cast<std::uint8_t>(frameWrapped ? 5 : 6)}});
    return TN_S_OK;
}

// Keeps the base class's rounded frame size and replaces the id. Only the three nominal IMX rates
// match, so a nearby rate depends on essenceLabels having promoted it first. No match is logged
// and gives id 0 without throwing.
void tnMxfMpegAttr::avidParameters(AvidParameters& out) {
    tnMxfAttr::avidParameters(out);
    switch (bitRate()) {
        case 30000000:
            out.resolutionId = 162;
            break;
        case 40000000:
            out.resolutionId = 161;
            break;
        case 50000000:
            out.resolutionId = 160;
            break;
        default:
            TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported Avid Video type (IMX)");
            out.resolutionId = 0;
    }
}

// Adds the bit rate to what the base class fills, for every CDCI descriptor and so for MPEG-2 ones
// too.
void tnMxfLongGopMpegAttr::fillDescriptor(MXFpictureEssenceDescriptor& descriptor) {
    tnMxfMpegAttr::fillDescriptor(descriptor);
    if (auto* cdci = dynamic_cast<MXFcdciEssenceDescriptor*>(&descriptor)) {
        cdci->avidBitRate = static_cast<std::uint32_t>(bitRate());
    }
}

// Sets all values itself and leaves the frame size bound at 0. The height compared is the display
// height where there is one, so 1088 stored lines with 1080 displayed still match the 1080 rows.
// When nothing matches, the id is left unchanged and the call throws.
void tnMxfLongGopMpegAttr::avidParameters(AvidParameters& out) {
    out.first = 0x60000;
    out.frameSizeBound = 0;
    out.codingEquations = nullptr;
    out.last = 0x20000;
    const std::int32_t height = pictureHeight();
    const std::int32_t width = storedWidthOrDisplay();
    for (const LongGopId& row : kLongGopIds) {
        if (row.height == height && row.width == width && row.rate == m_FrameRate && row.bitRate == bitRate() &&
            row.interlaced == interlaced()) {
            out.resolutionId = row.id;
            return;
        }
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported Avid Video type (Long Gop)");
    throwMxfFailure(L"Unsupported Avid Video type (Long Gop) - no matching Resolution ID found", kNoAvidId);
}

// ---- DV ---------------------------------------------------------------------------------------------------------

namespace {
// The site is a default argument, so it is formed anew for each call of throwDif and passed on to
// the exception. Because the function never returns, the callers may use the pointer they have
// just tested without another branch.
[[noreturn]] void throwDif(const wchar_t* message, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TL_WriteLog(3, tnLogModule().c_str(), L"%s", message);
    throwMxfFailure(message, tnMxfAttr::kWrongDescriptor, site);
}
}  // namespace

// Stricter than the MPEG class: a wrong descriptor type or an unknown raster throws. The raster is
// looked up only after some values are written, so a descriptor is partly filled when the second
// throw happens.
void tnMxfDifAttr::fillDescriptor(MXFpictureEssenceDescriptor& descriptor) {
    auto* cdci = dynamic_cast<MXFcdciEssenceDescriptor*>(&descriptor);
    if (!cdci) throwDif(L"Failed to match MXF essence descriptor type");
    cdci->sampleRate = mxfEditRate(m_FrameRate);
    // Stores the address of the dictionary entry, not a copy, so the entry has to outlive the
    // descriptor. Only exactly 25 fps selects the PAL entry.
    cdci->transferCharacteristic = &tnULDictionary::entry(m_FrameRate == TN_FR_25 ? ul::PALGamma : ul::NTSCGamma);
    const std::int32_t height = pictureHeight();
    cdci->signalStandard = mxfSignalStandard(height, m_FrameRate);
    cdci->frameLayout = height == 720 ? 0 : 1;
    cdci->aspectRatio = m_Aspect == 2 ? mxfAspect(16, 9) : mxfAspect(4, 3);
    const tnMxfGeometryRow* row = findRow(kDvRows, std::size(kDvRows), height, false);
    if (!row) throwDif(L"tnMxfDifAttr: Failed to determine appropriate CDCI dimensions");
    applyRow(*cdci, *row);
    cdci->storedF2Offset = static_cast<std::uint32_t>(row->storedF2Offset);
    cdci->displayF2Offset = static_cast<std::uint32_t>(row->displayF2Offset);
    if (row->displayF2Offset != 0) cdci->markItemSet(kDisplayF2Offset, true);
    cdci->fieldDominance = 1;
    cdci->imageAlignmentOffset = 0;
    cdci->markItemSet(kImageAlignmentOffset, true);
    cdci->imageStartOffset = 0;
    cdci->imageEndOffset = 0;
    // The start and end offsets, and the padding bits further down, are marked absent here, while
    // the MPEG class marks the same items present with value 0.
    cdci->markItemSet(kImageStartOffset, false);
    cdci->markItemSet(kImageEndOffset, false);
    if (isCodec(L"dvcprohd")) {
        cdci->componentDepth = 10;
        cdci->horizontalSubsampling = 2;
        cdci->verticalSubsampling = 1;
    } else if (isCodec(L"dv25") && m_Sampling.isEqual(keys::kChromaSampling, L"420")) {
        cdci->componentDepth = 8;
        cdci->horizontalSubsampling = 2;
        cdci->verticalSubsampling = 2;
    } else {
        cdci->componentDepth = 8;
        cdci->horizontalSubsampling = 4;
        cdci->verticalSubsampling = 1;
    }
    cdci->colorSiting = 4;
    mxfSetLevels(*cdci, 16, 235, 225);
    cdci->reversedByteOrder = 0;
    cdci->paddingBits = 0;
    cdci->markItemSet(kPaddingBits, false);
}

// The codec gives one number for the coding label and one for the container label, which the frame
// rate may then lower. For an unknown codec the container and element key are already set when the
// error is returned, and the coding label is left untouched.
tnResult tnMxfDifAttr::essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container,
                                     std::unique_ptr<tnULRef>& coding, std::unique_ptr<tnUL>& elementKey) {
    container = mxfLabelCopy(ul::DV, {{15, static_cast<std::uint8_t>(frameWrapped ? 1 : 2)}});
    elementKey = mxfLabelCopy(ul::CPdvDifItem, {{13, 1}, {14, 1}, {15, 0}});
    std::uint8_t c = 0;
    std::uint8_t v = 0;
    ul::Id codingId = ul::DVCPRO;
    if (isCodec(L"dv25")) {
        codingId = ul::DVIEC61834;
        c = 2;
        v = 2;
    } else if (isCodec(L"dvcpro25")) {
        c = 2;
        v = 0x41;
    } else if (isCodec(L"dvcpro50")) {
        c = 4;
        v = 0x51;
    } else if (isCodec(L"dvcprohd")) {
        const bool lines1080 = pictureHeight() == 1080;
        c = lines1080 ? 6 : 8;
        v = lines1080 ? 0x61 : 0x63;
    } else {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported Video BitRate");
        return kUnsupported;
    }
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(m_FrameRate, numerator, denominator);
    // Rates over 1001 use the number one below in both labels. dvcprohd with 1080 lines goes from
    // 6 and 0x61 to 5 and 0x60. The smallest starting value is 2, so neither can wrap.
    if (denominator == 1001) {
        --c;
        --v;
    }
    coding = std::make_unique<tnULRef>(tnULDictionary::entry(codingId));
    coding->tail()[2] = c;
    // Byte 14 is known only after the codec and rate were examined, so it is set after the label
    // was built and the hash has to be renewed again.
    container->bytes()[14] = v;
    container->refreshHash();
    return TN_S_OK;
}

// With the eVTR flag nothing is appended and the refusal is only logged, so the caller sees an
// unchanged list.
void tnMxfDifAttr::soundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>& descriptors, int unused,
                                    const tnUL* container) {
    if (m_flags & kEvtr) {
        TL_WriteLog(3, tnLogModule().c_str(), L"MXF EVTR not supported for DV Essence");
        return;
    }
    tnMxfAttr::soundDescriptors(descriptors, unused, container);
}

// Unlike the base class this passes the largest frame size on without rounding it to 4096-byte
// blocks.
void tnMxfDifAttr::avidParameters(AvidParameters& out) {
    out.first = 0x60000;
    out.last = 0x20000;
    out.codingEquations = nullptr;
    out.frameSizeBound = tnVideoSamplingHelper::maxFrameBytes(m_Sampling, m_FrameRate);
    // dvcpro50 and dvcprohd are settled by codec alone; for the others the chroma sampling
    // decides, 140 for 411 and 141 for 420. Another sampling is only logged and leaves the id as
    // the caller passed it, which is 0 in a fresh AvidParameters.
    if (isCodec(L"dvcpro50"))
        out.resolutionId = 142;
    else if (isCodec(L"dvcprohd"))
        out.resolutionId = 0;
    else if (m_Sampling.isEqual(keys::kChromaSampling, L"411"))
        out.resolutionId = 140;
    else if (m_Sampling.isEqual(keys::kChromaSampling, L"420"))
        out.resolutionId = 141;
    else
        TL_WriteLog(3, tnLogModule().c_str(), L"Unsupported Avid Video type (DV)");
}
