/*
 * Declares the metadata sets that describe the essence of an MXF file, from a general file
 * descriptor down to picture, sound and data kinds, plus two sub-descriptors with codec details. A
 * descriptor is built either for writing or, with the key a file gave, for reading. Construction
 * runs from base to derived and a class's private declare covers its own members, so an object
 * ends up with the items of its whole chain. After that the members are plain data: the owner
 * fills them before a write, and a read fills them from the file.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "KLVitems.h"
#include "KLVset.h"
#include "tnUL.h"

class tnMxf;

// The essence descriptors of MXF header metadata, declared as the structural
// sets are (tnMXFsets.h). Items without a fixed local tag take theirs from the
// wrapper (tnMxf::registerNewLabel), so the classes that have such items are
// built on a wrapper. The generic file and picture descriptors, and the
// sound, data, multiple and RGBA descriptors built for writing, have no key
// until their creator sets one (KLVset::setKey).

class MXFfileDesc : public KLVset {
public:
    MXFfileDesc();
    explicit MXFfileDesc(const tnUL& key);

    tnUID* generationUid = nullptr;
    std::uint32_t linkedTrackId = 0;
    // MXF defines the sample rate as a rational, so these 64 bits hold two 32-bit halves. Treat
    // the field as a packed pair, not as a number to compare or divide.
    std::uint64_t sampleRate = 0;
    std::int64_t containerDuration = 0;
    // Owned here and null until set, unlike the raw tnUID pointers beside it, which the implicit
    // destructor does not free.
    std::unique_ptr<tnULRef> essenceContainer;
    std::unique_ptr<tnULRef> codec;
    std::vector<tnUID*> locators;

private:
    // Private, so a derived class cannot run it again and declare the same tags twice.
    void declare();
};

class MXFpictureEssenceDescriptor : public MXFfileDesc {
public:
    // The last 12 bytes of a 16-byte label, the form in which tnMxf::registerNewLabel is asked for
    // a tag.
    static const std::array<std::uint8_t, 12> kSubDescriptorsTail;

    // Writing needs the wrapper as well, because the tag for subDescriptors is not fixed and must
    // exist before the item is declared.
    explicit MXFpictureEssenceDescriptor(tnMxf& wrapper);
    MXFpictureEssenceDescriptor(tnMxf& wrapper, const tnUL& key);

    // An active format descriptor other than 0, or one read or marked set.
    bool hasActiveFormat() const;

    std::uint32_t storedWidth = 0;
    std::uint32_t storedHeight = 0;
    std::uint32_t sampledWidth = 0;
    std::uint32_t sampledHeight = 0;
    std::uint32_t sampledXOffset = 0;
    std::uint32_t sampledYOffset = 0;
    std::uint32_t displayHeight = 0;
    std::uint32_t displayWidth = 0;
    std::uint32_t displayXOffset = 0;
    std::uint32_t displayYOffset = 0;
    std::uint8_t frameLayout = 0;
    std::uint64_t aspectRatio = 0;
    std::vector<std::int32_t> videoLineMap;
    std::uint8_t alphaTransparency = 0;
    // A borrowed label: destroying the descriptor does not free it, so it must stay alive for as
    // long as the descriptor is used.
    const tnUL* transferCharacteristic = nullptr;
    std::uint32_t imageAlignmentOffset = 0;
    std::uint8_t fieldDominance = 0;
    std::uint32_t imageStartOffset = 0;
    std::uint32_t imageEndOffset = 0;
    std::uint8_t signalStandard = 0;
    std::uint32_t storedF2Offset = 0;
    std::uint32_t displayF2Offset = 0;
    std::uint8_t activeFormatDescriptor = 0;
    std::uint16_t paddingBits = 0;
    std::unique_ptr<tnULRef> pictureEssenceCoding;
    std::vector<tnUID*> subDescriptors;
    // Kept because the tag is known only at run time; 0 until the wrapper has handed one out.
    std::uint16_t subDescriptorsTag = 0;

private:
    void declare(tnMxf& wrapper);
};

class MXFcdciEssenceDescriptor : public MXFpictureEssenceDescriptor {
public:
    // Writing: never carries the Avid items.
    explicit MXFcdciEssenceDescriptor(tnMxf& wrapper);
    // Reading: also declares the Avid items of files made by Avid systems.
    MXFcdciEssenceDescriptor(tnMxf& wrapper, const tnUL& key);

    std::uint32_t componentDepth = 0;
    std::uint32_t horizontalSubsampling = 0;
    std::uint32_t verticalSubsampling = 0;
    std::uint8_t colorSiting = 0;
    std::uint8_t reversedByteOrder = 0;
    std::uint32_t alphaSampleDepth = 0;
    std::uint32_t blackReferenceLevel = 0;
    std::uint32_t whiteReferenceLevel = 0;
    std::uint32_t colorRange = 0;
    // Tells whether the three fields below have items behind them. From an avidResolutionId of 0
    // alone one could not tell a stated 0 from an item that was never declared.
    bool avidItemsDeclared = false;
    std::uint32_t avidResolutionId = 0;
    std::uint32_t avidBitRate = 0;
    std::uint8_t avidElementSizeMode = 0;

private:
    // Takes no wrapper, as the items it declares need no tag from one; the Avid items do, hence
    // their own method.
    void declare();
    void declareAvidItems(tnMxf& wrapper);
};

class MXFmpeg2EssenceDescriptor : public MXFcdciEssenceDescriptor {
public:
    explicit MXFmpeg2EssenceDescriptor(tnMxf& wrapper);
    MXFmpeg2EssenceDescriptor(tnMxf& wrapper, const tnUL& key);

    std::uint32_t bitRate = 0;
    std::uint16_t bPictureCount = 0;
    std::uint16_t maxGop = 0;
    std::uint8_t identicalGop = 0;
    std::uint8_t closedGop = 0;
    std::uint8_t profileAndLevel = 0;
    std::uint8_t lowDelay = 0;
    std::uint8_t constantBFrames = 0;
    std::uint8_t codedContentType = 0;
    // The tags handed out, for markItemSet.
    std::uint16_t identicalGopTag = 0;
    std::uint16_t closedGopTag = 0;
    std::uint16_t lowDelayTag = 0;
    std::uint16_t constantBFramesTag = 0;
    std::uint16_t codedContentTypeTag = 0;

private:
    void declare(tnMxf& wrapper);
};

class MXFrgbaEssenceDescriptor : public MXFpictureEssenceDescriptor {
public:
    explicit MXFrgbaEssenceDescriptor(tnMxf& wrapper);
    MXFrgbaEssenceDescriptor(tnMxf& wrapper, const tnUL& key);

    // 16 zero bytes until the owner or a file says otherwise.
    std::vector<std::uint8_t> pixelLayout;

private:
    void declare();
};

class MXFsoundEssenceDescriptor : public MXFfileDesc {
public:
    MXFsoundEssenceDescriptor();
    explicit MXFsoundEssenceDescriptor(const tnUL& key);

    std::uint64_t audioSamplingRate = 0;
    std::uint8_t locked = 0;
    std::uint8_t electroSpatialFormulation = 0;
    std::uint32_t quantizationBits = 0;
    std::uint32_t channelCount = 0;
    std::uint8_t audioReferenceLevel = 0;
    std::uint8_t dialNorm = 0;

private:
    void declare();
};

class MXFwaveEssenceDescriptor : public MXFsoundEssenceDescriptor {
public:
    MXFwaveEssenceDescriptor();
    explicit MXFwaveEssenceDescriptor(const tnUL& key);

    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint8_t sequenceOffset = 0;
    std::unique_ptr<tnULRef> soundEssenceCompression;

private:
    void declare();
};

class MXFaesEssenceDescriptor : public MXFsoundEssenceDescriptor {
public:
    MXFaesEssenceDescriptor();
    explicit MXFaesEssenceDescriptor(const tnUL& key);

    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::vector<std::uint8_t> channelStatusMode;
    // One 24-byte block per entry, so two entries carry 48 bytes of status data.
    std::vector<std::array<std::uint8_t, 24>> fixedChannelStatusData;
    std::unique_ptr<tnULRef> soundEssenceCompression;

private:
    void declare();
};

class MXFdataEssenceDescriptor : public MXFfileDesc {
public:
    MXFdataEssenceDescriptor();
    explicit MXFdataEssenceDescriptor(const tnUL& key);

    std::unique_ptr<tnULRef> dataEssenceCoding;

private:
    void declare();
};

// Adds no items; the separate type lets code tell the kinds of data descriptor apart. The using
// declaration brings in the key constructor, while the default constructor is still generated,
// since inherited constructors do not suppress it.
class MXFvbiEssenceDescriptor : public MXFdataEssenceDescriptor {
public:
    using MXFdataEssenceDescriptor::MXFdataEssenceDescriptor;
};

class MXFancEssenceDescriptor : public MXFdataEssenceDescriptor {
public:
    using MXFdataEssenceDescriptor::MXFdataEssenceDescriptor;
};

class MXFmultiEssence : public MXFfileDesc {
public:
    MXFmultiEssence();
    explicit MXFmultiEssence(const tnUL& key);

    std::vector<tnUID*> subDescriptors;

private:
    void declare();
};

// The JPEG 2000 picture component sizing: per component Ssiz, XRsiz, YRsiz.
class KLVPicComponentEntry : public KLVsetItem {
public:
    using Component = std::array<std::uint8_t, 3>;

    // Binds to the caller's vector instead of copying it, so that vector must stay in place while
    // the item is used.
    KLVPicComponentEntry(std::uint16_t tag, std::vector<Component>& member, bool optional);
    std::uint32_t valueLength() const override;
    tnResult write(KLVWriter& out) const override;
    // A count beyond the components the item holds is malformed.
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    std::vector<Component>& m_member;
};

// One constructor for reading and writing alike: the dictionary's key.
class J2KSubDescriptor : public KLVset {
public:
    explicit J2KSubDescriptor(tnMxf& wrapper);

    tnUID* generationUid = nullptr;
    std::uint16_t rsiz = 0;
    std::uint32_t xsiz = 0;
    std::uint32_t ysiz = 0;
    std::uint32_t xOsiz = 0;
    std::uint32_t yOsiz = 0;
    std::uint32_t xTsiz = 0;
    std::uint32_t yTsiz = 0;
    std::uint32_t xTOsiz = 0;
    std::uint32_t yTOsiz = 0;
    // In JPEG 2000 this is the number of components, so pictureComponentSizing needs as many
    // triples: 3 components take 3 entries, 9 bytes in all.
    std::uint16_t csiz = 0;
    std::vector<KLVPicComponentEntry::Component> pictureComponentSizing;
    std::vector<std::uint8_t> codingStyleDefault;
    std::vector<std::uint8_t> quantizationDefault;
};

class XAVCSubDescriptor : public KLVset {
public:
    explicit XAVCSubDescriptor(tnMxf& wrapper);
    // Passes straight through to the base, so a set of this type is written as a plain KLVset.
    tnResult write(tnEssence& out) override { return KLVset::write(out); }

    std::uint8_t constantBPictureFlag = 0;
    std::uint8_t codedContentKind = 0;
    std::uint8_t closedGopIndicator = 0;
    std::uint8_t identicalGopIndicator = 0;
    std::uint16_t maximumGopSize = 0;
    std::uint16_t maximumBPictureCount = 0;
    std::uint32_t maximumBitrate = 0;
    std::uint32_t averageBitRate = 0;
    std::uint8_t profile = 0;
    std::uint8_t profileConstraint = 0;
    std::uint8_t level = 0;
    std::uint8_t decodingDelay = 0;
    std::uint8_t maximumRefFrames = 0;
    std::uint8_t sequenceParameterSetFlag = 0;
    std::uint8_t pictureParameterSetFlag = 0;
};
