/*
 * Declares the items of the MXF essence descriptors and their sub-descriptors. Each constructor
 * lets its base declare first and then adds its own items, tying a tag to a member and saying
 * whether the item is optional. Some tags are fixed numbers; the others come from the tnMxf
 * wrapper at run time, so the classes that use them need a wrapper to be built. A key given to a
 * constructor is passed down to KLVset, while some keyless constructors take theirs from the label
 * dictionary. Start values are assigned after the declarations.
 */
#include "tnMXFdescriptors.h"

#include <algorithm>

#include "KLVWriter.h"
#include "tnByteCursor.h"
#include "tnException.h"
#include "tnMXFsets.h"
#include "tnMxf.h"

namespace {

using Kind = KLVsetItem::ValueType;

// Label bytes 4 to 15 with one byte (nn) put in at index 9 (byte 13 of the
// label) or elsewhere, for the families of dynamic item labels.
std::array<std::uint8_t, 12> tailWith(std::array<std::uint8_t, 12> tail, std::size_t at, std::uint8_t nn) {
    // tail is a copy, so the shared constants stay as they are. With kMpeg2Tail, index 9 and 0x0B
    // the label ends in 04.01.06.02.01.0B.00.00.
    tail[at] = nn;
    return tail;
}

// 06.0E.2B.34.01.01.01.05.04.01.06.02.01.nn.00.00
constexpr std::array<std::uint8_t, 12> kMpeg2Tail = {0x01, 0x01, 0x01, 0x05, 0x04, 0x01,
                                                     0x06, 0x02, 0x01, 0x00, 0x00, 0x00};
// 06.0E.2B.34.01.01.01.0A.04.01.06.03.nn.00.00.00
constexpr std::array<std::uint8_t, 12> kJ2kTail = {0x01, 0x01, 0x01, 0x0A, 0x04, 0x01,
                                                   0x06, 0x03, 0x00, 0x00, 0x00, 0x00};
// 06.0E.2B.34.01.01.01.0E.04.01.06.06.01.nn.00.00
constexpr std::array<std::uint8_t, 12> kAvcTail = {0x01, 0x01, 0x01, 0x0E, 0x04, 0x01,
                                                   0x06, 0x06, 0x01, 0x00, 0x00, 0x00};

// Registers a label and declares an item under the tag the wrapper returns. The item's kind
// follows from the member's size: 1, 2 and 4 bytes pick the 8-, 16- and 32-bit kinds, so retyping
// a member changes its item too. Other sizes get kind 0, so use this only for members of those
// three sizes. The tag is returned for callers that address the item later.
template <typename T>
std::uint16_t addDynamic(KLVset& set, tnMxf& wrapper, const std::array<std::uint8_t, 12>& tail, const wchar_t* name,
                         T& member, bool optional, const std::array<std::uint8_t, 4>& head = {0x06, 0x0E, 0x2B, 0x34}) {
    static constexpr std::uint32_t kKinds[] = {0, Kind::k8BitValue, Kind::k16BitValue, 0, Kind::k32BitValue};
    const std::uint16_t tag = wrapper.registerNewLabel(tail, name, head);
    set.addBytesItem(tag, kKinds[sizeof(T) <= 4 ? sizeof(T) : 0], member, optional);
    return tag;
}

}  // namespace

// ---- file descriptor ---------------------------------------------------------------------------

MXFfileDesc::MXFfileDesc() { declare(); }
MXFfileDesc::MXFfileDesc(const tnUL& key) : KLVset(key) { declare(); }

void MXFfileDesc::declare() {
    addUidItem(0x3C09, generationUid, true);
    addBytesItem(0x3006, Kind::k32BitValue, linkedTrackId, true);
    addBytesItem(0x3001, Kind::kRationalValue, sampleRate, false);
    addBytesItem(0x3002, Kind::k64BitValue, containerDuration, true);
    addBaseUlItem(0x3004, essenceContainer, false);
    addBaseUlItem(0x3005, codec, true);
    addUidListItem(0x2F01, locators, true);
    // 0/1 is a rate of zero with a usable denominator. It is set after the declarations because
    // declaring an item may zero its member, as the time item does.
    sampleRate = mxfRational(0, 1);
}

// ---- picture descriptors -------------------------------------------------------------------------

const std::array<std::uint8_t, 12> MXFpictureEssenceDescriptor::kSubDescriptorsTail = {
    0x01, 0x01, 0x01, 0x09, 0x06, 0x01, 0x01, 0x04, 0x06, 0x10, 0x00, 0x00};

MXFpictureEssenceDescriptor::MXFpictureEssenceDescriptor(tnMxf& wrapper) { declare(wrapper); }
MXFpictureEssenceDescriptor::MXFpictureEssenceDescriptor(tnMxf& wrapper, const tnUL& key) : MXFfileDesc(key) {
    declare(wrapper);
}

// The wrapper is needed for one item only, the sub-descriptor list, whose tag is kept in
// subDescriptorsTag because it is not known beforehand. The other items here have fixed tags.
void MXFpictureEssenceDescriptor::declare(tnMxf& wrapper) {
    addBytesItem(0x3203, Kind::k32BitValue, storedWidth, false);
    addBytesItem(0x3202, Kind::k32BitValue, storedHeight, false);
    addBytesItem(0x3205, Kind::k32BitValue, sampledWidth, true);
    addBytesItem(0x3204, Kind::k32BitValue, sampledHeight, true);
    addBytesItem(0x3206, Kind::k32BitValue, sampledXOffset, false);
    addBytesItem(0x3207, Kind::k32BitValue, sampledYOffset, false);
    addBytesItem(0x3208, Kind::k32BitValue, displayHeight, true);
    addBytesItem(0x3209, Kind::k32BitValue, displayWidth, true);
    addBytesItem(0x320A, Kind::k32BitValue, displayXOffset, false);
    addBytesItem(0x320B, Kind::k32BitValue, displayYOffset, false);
    addBytesItem(0x320C, Kind::k8BitValue, frameLayout, false);
    addBytesItem(0x320E, Kind::kRationalValue, aspectRatio, false);
    addItem(std::make_unique<KLVintArrayItem>(0x320D, videoLineMap, false));
    addBytesItem(0x320F, Kind::k8BitValue, alphaTransparency, true);
    addUlItem(0x3210, transferCharacteristic, true);
    addBytesItem(0x3211, Kind::k32BitValue, imageAlignmentOffset, true);
    addBytesItem(0x3212, Kind::k8BitValue, fieldDominance, true);
    addBytesItem(0x3213, Kind::k32BitValue, imageStartOffset, true);
    addBytesItem(0x3214, Kind::k32BitValue, imageEndOffset, true);
    addBytesItem(0x3215, Kind::k8BitValue, signalStandard, true);
    addBytesItem(0x3216, Kind::k32BitValue, storedF2Offset, true);
    addBytesItem(0x3217, Kind::k32BitValue, displayF2Offset, true);
    addBytesItem(0x3218, Kind::k8BitValue, activeFormatDescriptor, true);
    addBytesItem(0x3307, Kind::k16BitValue, paddingBits, true);
    addBaseUlItem(0x3201, pictureEssenceCoding, false);
    subDescriptorsTag = wrapper.registerNewLabel(kSubDescriptorsTail, L"Sub Descriptors");
    addUidListItem(subDescriptorsTag, subDescriptors, true);
    imageAlignmentOffset = 0;
    // A member of 0 could also mean that no value was given, so the optional item is marked as set
    // to make this 0 count as one.
    markItemSet(0x3211, true);
}

bool MXFpictureEssenceDescriptor::hasActiveFormat() const {
    // A format of 0 can be a real value. A nonzero member is enough by itself, while for 0 the
    // item decides: set gives true, unset gives false. The item is there to ask because both
    // constructors call declare.
    return activeFormatDescriptor != 0 || !item(0x3218)->isUnset();
}

MXFcdciEssenceDescriptor::MXFcdciEssenceDescriptor(tnMxf& wrapper) : MXFpictureEssenceDescriptor(wrapper) {
    // The keyless base constructors set no key, so it comes from the dictionary here. The MPEG-2
    // descriptor replaces it again.
    setKey(tnULDictionary::entry(ul::CDCIEssenceDescriptor));
    declare();
}

MXFcdciEssenceDescriptor::MXFcdciEssenceDescriptor(tnMxf& wrapper, const tnUL& key)
    : MXFpictureEssenceDescriptor(wrapper, key) {
    declare();
    // A descriptor built with a key gets these items at once. The keyless constructor does not add
    // them, and avidItemsDeclared tells whether they are there.
    declareAvidItems(wrapper);
}

void MXFcdciEssenceDescriptor::declare() {
    addBytesItem(0x3301, Kind::k32BitValue, componentDepth, false);
    addBytesItem(0x3302, Kind::k32BitValue, horizontalSubsampling, false);
    addBytesItem(0x3308, Kind::k32BitValue, verticalSubsampling, true);
    addBytesItem(0x3303, Kind::k8BitValue, colorSiting, true);
    addBytesItem(0x330B, Kind::k8BitValue, reversedByteOrder, true);
    addBytesItem(0x3309, Kind::k32BitValue, alphaSampleDepth, true);
    addBytesItem(0x3304, Kind::k32BitValue, blackReferenceLevel, true);
    addBytesItem(0x3305, Kind::k32BitValue, whiteReferenceLevel, true);
    addBytesItem(0x3306, Kind::k32BitValue, colorRange, true);
}

void MXFcdciEssenceDescriptor::declareAvidItems(tnMxf& wrapper) {
    avidItemsDeclared = true;
    addDynamic(*this, wrapper, {0x94, 0xEB, 0x75, 0xCB, 0xCE, 0x2A, 0xCA, 0x4D, 0x51, 0xAB, 0x11, 0xD3},
               L"AvidResolutionID", avidResolutionId, true, {0xA0, 0x24, 0x00, 0x60});
    addDynamic(*this, wrapper, {0x14, 0xBA, 0x0C, 0xE0, 0x47, 0x3F, 0x46, 0xBF, 0x56, 0x2E, 0x49, 0xB6}, L"AvidBitRate",
               avidBitRate, true, {0x82, 0x14, 0x9F, 0x0B});
    addDynamic(*this, wrapper, {0x01, 0x01, 0x01, 0x01, 0x0E, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x10},
               L"AvidElementSizeMode", avidElementSizeMode, true);
}

MXFmpeg2EssenceDescriptor::MXFmpeg2EssenceDescriptor(tnMxf& wrapper) : MXFcdciEssenceDescriptor(wrapper) {
    // Replaces the key that the CDCI constructor has just set, so it has to run after the base.
    setKey(tnULDictionary::entry(ul::MPEG2EssenceDescriptor));
    declare(wrapper);
}

// Goes through the keyed base constructor and so also has the items of declareAvidItems, which the
// keyless one does not add.
MXFmpeg2EssenceDescriptor::MXFmpeg2EssenceDescriptor(tnMxf& wrapper, const tnUL& key)
    : MXFcdciEssenceDescriptor(wrapper, key) {
    declare(wrapper);
}

// These labels differ only in the byte given to tailWith. Five of the nine tags are kept in
// members, since a tag from the wrapper cannot be written as a number where the item is addressed
// again, as markItemSet does below.
void MXFmpeg2EssenceDescriptor::declare(tnMxf& wrapper) {
    addDynamic(*this, wrapper, tailWith(kMpeg2Tail, 9, 0x0B), L"MPEG2bitrate", bitRate, true);
    addDynamic(*this, wrapper, tailWith(kMpeg2Tail, 9, 0x09), L"MPEG2bPictCount", bPictureCount, true);
    addDynamic(*this, wrapper, tailWith(kMpeg2Tail, 9, 0x08), L"MPEG2maxGOP", maxGop, true);
    identicalGopTag = addDynamic(*this, wrapper, tailWith(kMpeg2Tail, 9, 0x07), L"MPEG2identGOP", identicalGop, true);
    closedGopTag = addDynamic(*this, wrapper, tailWith(kMpeg2Tail, 9, 0x06), L"MPEG2closedGOP", closedGop, true);
    addDynamic(*this, wrapper, tailWith(kMpeg2Tail, 9, 0x0A), L"MPEG2PAndL", profileAndLevel, true);
    lowDelayTag = addDynamic(*this, wrapper, tailWith(kMpeg2Tail, 9, 0x05), L"MPEG2lowDelay", lowDelay, true);
    constantBFramesTag =
        addDynamic(*this, wrapper, tailWith(kMpeg2Tail, 9, 0x03), L"ConstantBFrames", constantBFrames, true);
    codedContentTypeTag =
        addDynamic(*this, wrapper, tailWith(kMpeg2Tail, 9, 0x04), L"CodedContentType", codedContentType, true);
    // Closed GOP and low delay start as a definite 0, marked as set. Marking needs the tags, so it
    // can only follow the two registrations above. The other items of this table are not marked
    // here.
    closedGop = 0;
    markItemSet(closedGopTag, true);
    lowDelay = 0;
    markItemSet(lowDelayTag, true);
}

MXFrgbaEssenceDescriptor::MXFrgbaEssenceDescriptor(tnMxf& wrapper) : MXFpictureEssenceDescriptor(wrapper) { declare(); }
MXFrgbaEssenceDescriptor::MXFrgbaEssenceDescriptor(tnMxf& wrapper, const tnUL& key)
    : MXFpictureEssenceDescriptor(wrapper, key) {
    declare();
}

void MXFrgbaEssenceDescriptor::declare() {
    addDarkSetItem(0x3401, pixelLayout);
    // Until another value is assigned, the layout is 16 zero bytes and not an empty vector.
    pixelLayout.assign(16, 0);
}

// ---- sound descriptors ------------------------------------------------------------------------------

MXFsoundEssenceDescriptor::MXFsoundEssenceDescriptor() { declare(); }
MXFsoundEssenceDescriptor::MXFsoundEssenceDescriptor(const tnUL& key) : MXFfileDesc(key) { declare(); }

void MXFsoundEssenceDescriptor::declare() {
    addBytesItem(0x3D03, Kind::kRationalValue, audioSamplingRate, false);
    addBytesItem(0x3D02, Kind::k8BitValue, locked, false);
    addBytesItem(0x3D05, Kind::k8BitValue, electroSpatialFormulation, true);
    addBytesItem(0x3D01, Kind::k32BitValue, quantizationBits, false);
    addBytesItem(0x3D07, Kind::k32BitValue, channelCount, false);
    addBytesItem(0x3D04, Kind::k8BitValue, audioReferenceLevel, true);
    addBytesItem(0x3D0C, Kind::k8BitValue, dialNorm, true);
    audioSamplingRate = mxfRational(0, 1);
}

MXFwaveEssenceDescriptor::MXFwaveEssenceDescriptor() { declare(); }
MXFwaveEssenceDescriptor::MXFwaveEssenceDescriptor(const tnUL& key) : MXFsoundEssenceDescriptor(key) { declare(); }

void MXFwaveEssenceDescriptor::declare() {
    addBytesItem(0x3D09, Kind::k32BitValue, averageBytesPerSecond, true);
    addBytesItem(0x3D0A, Kind::k16BitValue, blockAlign, true);
    addBytesItem(0x3D0B, Kind::k8BitValue, sequenceOffset, true);
    addBaseUlItem(0x3D06, soundEssenceCompression, true);
}

MXFaesEssenceDescriptor::MXFaesEssenceDescriptor() { declare(); }
MXFaesEssenceDescriptor::MXFaesEssenceDescriptor(const tnUL& key) : MXFsoundEssenceDescriptor(key) { declare(); }

// This class derives from the sound descriptor and not from the wave one, so it declares 0x3D09,
// 0x3D0A and 0x3D06 itself without adding them twice. The first two are mandatory here but
// optional in a wave descriptor.
void MXFaesEssenceDescriptor::declare() {
    addBytesItem(0x3D09, Kind::k32BitValue, averageBytesPerSecond, false);
    addBytesItem(0x3D0A, Kind::k16BitValue, blockAlign, false);
    addItem(std::make_unique<KLVuint8ArrayItem>(0x3D10, channelStatusMode, true));
    addItem(std::make_unique<KLV24ByteArrayItem>(0x3D11, fixedChannelStatusData, true));
    addBaseUlItem(0x3D06, soundEssenceCompression, true);
}

// ---- data and multiple descriptors ----------------------------------------------------------------------

MXFdataEssenceDescriptor::MXFdataEssenceDescriptor() { declare(); }
MXFdataEssenceDescriptor::MXFdataEssenceDescriptor(const tnUL& key) : MXFfileDesc(key) { declare(); }

void MXFdataEssenceDescriptor::declare() { addBaseUlItem(0x3E01, dataEssenceCoding, true); }

MXFmultiEssence::MXFmultiEssence() { declare(); }
MXFmultiEssence::MXFmultiEssence(const tnUL& key) : MXFfileDesc(key) { declare(); }

// This list is mandatory and has a fixed tag, unlike the optional sub-descriptor list of a picture
// descriptor, so no wrapper is needed.
void MXFmultiEssence::declare() { addUidListItem(0x3F01, subDescriptors, false); }

// ---- JPEG 2000 sub-descriptor ------------------------------------------------------------------------------

KLVPicComponentEntry::KLVPicComponentEntry(std::uint16_t tag, std::vector<Component>& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 0, optional), m_member(member) {}

// Four bytes of count, four of element size, then 3 bytes per component: three components make 17.
// write sizes its buffer from this, so the two must change together.
std::uint32_t KLVPicComponentEntry::valueLength() const { return 8 + 3 * static_cast<std::uint32_t>(m_member.size()); }

tnResult KLVPicComponentEntry::write(KLVWriter& out) const {
    std::vector<std::uint8_t> bytes(valueLength());
    const auto count = static_cast<std::uint32_t>(m_member.size());
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
    // The vector starts as zeros, so this one byte completes a big-endian element size of 00 00 00
    // 03. With no components the value ends here, as an 8-byte header.
    bytes[7] = 3;
    for (std::size_t i = 0; i < m_member.size(); ++i)
        std::copy(m_member[i].begin(), m_member[i].end(), &bytes[8 + 3 * i]);
    return out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

tnResult KLVPicComponentEntry::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t&, KLVset&) {
    const std::uint32_t count = value.be32();
    value.be32();  // the element size, 3 by definition
    // Tested before the resize, so a damaged count cannot cause a huge allocation. Dividing avoids
    // overflow: 0x55555556 * 3 wraps to 2 in 32 bits and would pass a test by multiplication. With
    // 9 bytes left, a count of 3 passes and 4 throws.
    if (count > value.remaining() / 3) {
        TN_THROW(tnException, L"problem with item length", TN_E_ASSERTION);
    }
    m_member.resize(count);
    for (Component& component : m_member) {
        for (std::uint8_t& byte : component) byte = value.u8();
    }
    return TN_S_OK;
}

// None of these items has a fixed tag, so each label goes through the wrapper, even that of the
// generation UID, which the file descriptor has under 0x3C09. The picture labels are numbered 01
// to 0D in byte 12, which is index 8 of the tail.
J2KSubDescriptor::J2KSubDescriptor(tnMxf& wrapper) : KLVset(tnULDictionary::entry(ul::JPEG2000SubDescriptor)) {
    const std::uint16_t generationTag = wrapper.registerNewLabel(
        {0x01, 0x01, 0x01, 0x04, 0x05, 0x20, 0x07, 0x01, 0x08, 0x00, 0x00, 0x00}, L"Generation UID");
    addUidItem(generationTag, generationUid, true);
    addDynamic(*this, wrapper, tailWith(kJ2kTail, 8, 0x01), L"Rsiz", rsiz, false);
    addDynamic(*this, wrapper, tailWith(kJ2kTail, 8, 0x02), L"Xsiz", xsiz, false);
    addDynamic(*this, wrapper, tailWith(kJ2kTail, 8, 0x03), L"Ysiz", ysiz, false);
    addDynamic(*this, wrapper, tailWith(kJ2kTail, 8, 0x04), L"XOsiz", xOsiz, false);
    addDynamic(*this, wrapper, tailWith(kJ2kTail, 8, 0x05), L"YOsiz", yOsiz, false);
    addDynamic(*this, wrapper, tailWith(kJ2kTail, 8, 0x06), L"XTsiz", xTsiz, false);
    addDynamic(*this, wrapper, tailWith(kJ2kTail, 8, 0x07), L"YTsiz", yTsiz, false);
    addDynamic(*this, wrapper, tailWith(kJ2kTail, 8, 0x08), L"XTOsiz", xTOsiz, false);
    addDynamic(*this, wrapper, tailWith(kJ2kTail, 8, 0x09), L"YTOsiz", yTOsiz, false);
    addDynamic(*this, wrapper, tailWith(kJ2kTail, 8, 0x0A), L"Csiz", csiz, false);
    // A list of components does not fit the value sizes of addDynamic, so the label is registered
    // and the item added by hand. The item refers to pictureComponentSizing, which therefore has
    // to stay in place while the item is used.
    addItem(std::make_unique<KLVPicComponentEntry>(
        wrapper.registerNewLabel(tailWith(kJ2kTail, 8, 0x0B), L"Picture Component Sizing"), pictureComponentSizing,
        false));
    addDarkSetItem(wrapper.registerNewLabel(tailWith(kJ2kTail, 8, 0x0C), L"Coding Style Default"), codingStyleDefault);
    addDarkSetItem(wrapper.registerNewLabel(tailWith(kJ2kTail, 8, 0x0D), L"Quantization Default"), quantizationDefault);
}

// ---- AVC sub-descriptor -----------------------------------------------------------------------------------------

XAVCSubDescriptor::XAVCSubDescriptor(tnMxf& wrapper) : KLVset(tnULDictionary::entry(ul::XACVSubdescriptor)) {
    // The varying byte is index 9 of the tail, so the average bit rate gets
    // 06.0E.2B.34.01.01.01.0E.04.01.06.06.01.14.00.00. That item is the only optional one; the
    // rest are declared mandatory. The numbers do not run in order, so look through the whole list
    // before using a new one.
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x03), L"AVC Constant B Picture Flag", constantBPictureFlag,
               false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x04), L"AVC Coded Content Kind", codedContentKind, false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x06), L"AVC Closed GOP Indicator", closedGopIndicator, false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x07), L"AVC Identical GOP Indicator", identicalGopIndicator,
               false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x08), L"AVC Maximum GOP Size", maximumGopSize, false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x09), L"AVC Maximum B-Picture Count", maximumBPictureCount,
               false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x0B), L"AVC Maximum Bitrate", maximumBitrate, false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x14), L"AVC Average Bit Rate", averageBitRate, true);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x0A), L"AVC Profile", profile, false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x0C), L"AVC Profile Constraint", profileConstraint, false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x0D), L"AVC Level", level, false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x0E), L"AVC Decoding Delay", decodingDelay, false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x0F), L"AVC Maximum Ref Frames", maximumRefFrames, false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x10), L"AVC Sequence Parameter Set Flag",
               sequenceParameterSetFlag, false);
    addDynamic(*this, wrapper, tailWith(kAvcTail, 9, 0x11), L"AVC Picture Parameter Set Flag", pictureParameterSetFlag,
               false);
}
