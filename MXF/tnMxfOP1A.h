#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "TransferBuffer.h"
#include "tnMXFdescriptors.h"
#include "tnMXFsets.h"
#include "tnMxf.h"
#include "tnUL.h"
#include "tnUMID.h"

class IReaderProgress;
class tnMxfAttr;
class tnMxfComposition;

// The OP1a writer that builds its own header metadata: one frame-wrapped file
// with the header partition holding the primer, every header metadata set and
// the whole index table, then one content package per frame (system item,
// picture, sound), then a footer partition. The caller creates the output
// file, then calls writeHeader, writeEssence and writeFooter once each, in
// that order, and closes the essence.
class tnMxfOP1A : public tnMxf {
public:
    // Bits of the flags word read here.
    static constexpr std::uint64_t kD10 = 0x400;
    static constexpr std::uint64_t kAes3Element = 1ull << 32;
    static constexpr std::uint64_t kMonoElements = 0x2000;
    static constexpr std::uint64_t kPairElements = 0x4000;
    static constexpr std::uint64_t kKagWithPairs = 1ull << 33;
    static constexpr std::uint64_t kSystemItems = 1ull << 48;

    static constexpr tnResult kVideoUnsupported = TN_E_MXF_VIDEO_TYPE_UNSUPPORTED;
    static constexpr tnResult kNothingMade = TN_E_FILE_CREATE;
    static constexpr tnResult kBadAudioDepth = TN_E_AUDIO_BIT_DEPTH;
    static constexpr tnResult kNoSoundKey = TN_E_ASSERTION;
    static constexpr tnResult kSoundFailed = TN_E_READ;
    static constexpr tnResult kCorrupted = TN_E_WRITE;
    // A source frame larger than the largest frame size every picture
    // element announces.
    static constexpr tnResult kFrameTooLarge = TN_E_WRITE_OMF_SEQUENCE_REFERENCE;

    tnMxfOP1A(std::uint64_t flags, std::shared_ptr<tnEssence> essence);
    ~tnMxfOP1A() override;
    static std::shared_ptr<tnMxfOP1A> create(std::uint64_t flags, std::shared_ptr<tnEssence> essence);

    virtual tnResult writeEssence(tnMxfComposition& composition, IReaderProgress* progress);
    virtual tnResult writeHeader(tnMxfComposition& composition, bool closed);
    virtual tnResult buildHeaderMetadata(tnMxfComposition& composition,
                                         std::shared_ptr<MXFpictureEssenceDescriptor> picture);
    virtual std::unique_ptr<MXFindexTableSegment> newIndexSegment();
    virtual void lastStep() {}
    // The footer partition; with patchHeader its position also goes into the
    // header partition pack's FooterPartition.
    tnResult writeFooter(bool patchHeader);
    // One write of a picture (kind 3) or sound (kind 4) KLV, checked against
    // corruption of the buffer while it was written.
    tnResult writeChecked(std::int32_t kind, const std::uint8_t* bytes, std::uint32_t size);

    std::uint64_t wrapFlags() const { return m_wrapFlags; }
    std::uint32_t kag() const { return m_kag; }
    std::uint64_t headerByteCount() const { return m_headerPack.headerByteCount; }
    std::uint64_t indexByteCount() const { return m_headerPack.indexByteCount; }
    const std::vector<std::unique_ptr<MXFindexTableSegment>>& indexSegments() const { return m_indexSegments; }

private:
    struct EssenceLayout;
    // A track with its sequence and its one component.
    struct TrackSets {
        std::unique_ptr<MXFtrack> track;
        std::unique_ptr<MXFsequence> sequence;
        std::unique_ptr<KLVset> component;
    };

    bool d10() const { return (m_wrapFlags & kD10) != 0; }
    bool aes3() const { return (m_wrapFlags & (kD10 | kAes3Element)) != 0; }
    bool systemItems() const { return (m_wrapFlags & kSystemItems) != 0; }
    bool monoElements() const { return (m_wrapFlags & kMonoElements) != 0; }
    bool pairElements() const { return !monoElements() && (m_wrapFlags & kPairElements) != 0; }
    std::uint64_t align(std::uint64_t bytes) const;
    std::uint32_t soundElementCount() const;
    std::uint32_t systemItemBytes() const;
    // Sound samples of every channel in the first frames, as the elements carry them.
    std::uint64_t soundSamplesUpTo(const tnMxfComposition& composition, std::uint64_t frames) const;

    tnResult choosePictureDescriptor(tnMxfComposition& composition,
                                     std::shared_ptr<MXFpictureEssenceDescriptor>& picture);
    tnResult makeLabels(tnMxfComposition& composition);
    TrackSets makeTrack(std::uint32_t trackId, std::uint32_t trackNumber, std::unique_ptr<KLVset> component,
                        std::unique_ptr<tnULRef> dataDefinition, tnUMID* source, std::uint32_t sourceTrack,
                        const tnUL* clipDefinition);
    TrackSets makeTimecodeTrack(tnMxfComposition& composition);
    void addTracks(MXFgenericPackage& package, bool filePackage, std::vector<TrackSets>& sounds,
                   tnMxfComposition& composition);
    tnResult buildIndexSegments(tnMxfComposition& composition);
    // Entries for the first frames, in segments that continue one another.
    void buildVariableIndex(tnMxfComposition& composition, std::uint32_t elements, std::uint32_t frames);
    tnResult writeIndexSegments();
    std::uint64_t indexSegmentBytes() const;
    std::vector<KLVset*> headerSets() const;
    // The primer and the sets, as the header holds them.
    std::uint64_t headerMetadataBytes();
    tnResult writePrimerAndSets(std::uint64_t metadataBytes);
    // Of a source of no known length (a transport stream), once its frames
    // are counted: the header's durations become the frames written, the
    // header's sets written again in their place.
    tnResult rewriteDurations(std::uint32_t frames);

    tnResult readGroupAudio(tnMxfComposition& composition, EssenceLayout& layout, std::uint32_t frame);
    tnResult writePicture(EssenceLayout& layout, const TransferBuffer* frame, std::uint32_t index);
    tnResult writeSound(EssenceLayout& layout, std::uint32_t frame);
    tnResult writeAes3(EssenceLayout& layout, std::uint32_t frame);
    void fillSystemItem(EssenceLayout& layout, std::uint32_t index);

    std::uint64_t m_wrapFlags;
    std::uint32_t m_kag = 0;
    std::shared_ptr<tnMxfAttr> m_attr;
    std::unique_ptr<tnUL> m_pictureContainer;
    std::unique_ptr<tnULRef> m_pictureCoding;
    std::unique_ptr<tnUL> m_pictureKey;
    std::unique_ptr<tnUL> m_soundContainer;
    std::unique_ptr<tnUL> m_soundKey;
    std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>> m_soundDescriptors;

    MXFpackHeader m_headerPack;
    std::vector<std::unique_ptr<MXFindexTableSegment>> m_indexSegments;
    std::unique_ptr<MXFpreface> m_preface;
    MXFidentification m_identification;
    MXFcontentStorage m_contentStorage;
    MXFessenceContainerData m_containerData;
    MXFsourcePackage m_filePackage;
    MXFmaterialPackage m_materialPackage;
    MXFmultiEssence m_multipleDescriptor;
    std::shared_ptr<MXFpictureEssenceDescriptor> m_pictureDescriptor;
    TrackSets m_fileTimecode;
    TrackSets m_filePicture;
    TrackSets m_materialTimecode;
    TrackSets m_materialPicture;
    std::vector<TrackSets> m_fileSounds;
    std::vector<TrackSets> m_materialSounds;

    std::unique_ptr<tnUL> m_op1a;
    std::unique_ptr<tnUL> m_timecodeDefinition;
    tnUID m_generationUid;
    tnUID m_productUid;
    tnUMID m_materialUmid;
    tnUMID m_fileUmid;
    tnUMID m_zeroUmid;
    std::int64_t m_duration = 0;
    // The source states no length: the durations are rewritten at the end.
    bool m_lengthUnknown = false;
    // Where the header's primer and sets begin, and their bytes.
    std::uint64_t m_metadataAt = 0;
    std::uint64_t m_metadataBytes = 0;
    // A variable-size index of a source of no known length: made from the
    // frames written, in the footer rather than the header.
    bool m_indexInFooter = false;
    std::uint64_t m_editRate = 0;
    std::vector<std::uint8_t> m_fillBuffer;
    std::array<std::uint8_t, 57> m_systemPack{};
    std::uint16_t m_continuityCount = 0;
    // From the composition's "ActiveFormatDescriptor" attribute.
    std::optional<std::uint8_t> m_activeFormat;
};
