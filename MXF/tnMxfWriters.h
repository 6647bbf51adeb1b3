#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tnMXFdescriptors.h"
#include "tnMxf.h"
#include "tnTimecode.h"
#include "tnUMID.h"

class ANCDataPostProcessor;
class IReaderProgress;
class MXFindexTableSegment;
class TransferBuffer;
class dmsAS_11_base;
class tnMxfAttr;
class tnMxfComposition;
class tnMxfParser;

// The OP1a and OP-Atom writers share this base: frame-wrapping choices, the
// ancillary-data processors the creating plug-in adds, and the parser that
// models the file being written.
class tnMxfOp1aSpineFile : public tnMxf {
public:
    tnMxfOp1aSpineFile(std::shared_ptr<tnEssence> essence, bool xdcamStyle);
    ~tnMxfOp1aSpineFile() override;

    // A fresh parser for this writer, told the pattern (1 OP-Atom, 2 OP1a,
    // 3 OP1b, 10 OP3c), the KAG size, the label table and the multi-track flag.
    tnResult startParser(std::int32_t pattern);
    // (index partition before the footer, header metadata in the footer).
    virtual std::pair<bool, bool> footerLayout() const { return {false, false}; }
    void addAncProcessor(std::shared_ptr<ANCDataPostProcessor> processor) {
        m_ancProcessors.push_back(std::move(processor));
    }
    std::size_t ancProcessorCount() const { return m_ancProcessors.size(); }

    std::uint32_t kagSize() const { return m_kagSize; }
    void setKagSize(std::uint32_t kag) { m_kagSize = kag; }
    bool xdcamStyle() const { return m_xdcamStyle; }

    bool videoFrameWrapping = true;
    bool audioFrameWrapping = true;
    bool multiTrack = false;
    bool closedHeader = false;
    bool constantSizeIndex = true;
    // Auxiliary data tracks are neither described nor written.
    bool noDataTracks = false;

    // Set-up (tnMxfOp1aSpineFile.cpp): layout, labels, descriptors, the
    // header model, the header partition and the opened essence partition.
    static constexpr tnResult kNoAttributes = TN_E_VIDEO_TYPE_UNSUPPORTED;
    static constexpr tnResult kUnknownVideo = TN_E_MXF_VIDEO_TYPE_UNSUPPORTED;
    virtual tnResult init(tnMxfComposition& composition, std::uint64_t wrapFlags);
    virtual tnResult buildHeaderModel(tnMxfComposition& composition);
    virtual tnResult writeIndexAfterHeader();
    // Footer, random index pack and the essence's close; a failed write
    // leaves the file without them.
    virtual tnResult closeFile(bool writeFailed);
    virtual tnResult finishFile(bool indexBeforeFooter, bool metadataInFooter);
    std::uint64_t editRate() const { return m_editRate; }
    // Eight channels to a sound element (flags bit 10 or 32): the elements
    // carry AES3 words rather than PCM samples.
    bool aes3Sound() const {
        return (writerFlags() & (kEightChannelTracks | kEightChannelTracksToo)) != 0 && channelsPerTrack() == 8;
    }
    const tnUL* pictureElementKey() const { return m_pictureKey.get(); }
    const tnUL* soundElementKey() const { return m_soundKey.get(); }

protected:
    // The duration the header model announces: the frame count, or -1 for
    // an open length.
    std::uint64_t modelDuration(const tnMxfComposition& composition) const;
    // The rate of the file's timecode: the composition's override, else its
    // start timecode's, else its picture rate.
    static EFrameRate timecodeRateOf(tnMxfComposition& composition);
    // A writer-owned copy of a composition UMID, so the model's references
    // outlive the composition.
    tnUMID* keepUmid(const tnUMID* umid);
    static std::uint32_t trackNumberOf(const tnUL& key);
    // Every duration of the header model set to the frames written (sound
    // clips counted in samples converted).
    void setModelDurations(std::uint64_t frames);
    // Of a source of no known length (a transport stream), once its
    // packages are written: the model's durations, the container durations
    // and a constant-size index that stated the unknown length become the
    // packages written, and the header's metadata and index are written
    // again in their place.
    tnResult restateLength(std::uint64_t packages);
    // The picture element key with the sound's element count set.
    void setSoundElementCount();

    std::uint32_t m_kagSize = 0;
    std::uint64_t m_editRate = 0;
    std::shared_ptr<tnMxfAttr> m_attr;
    std::unique_ptr<tnUL> m_pictureContainer;
    std::unique_ptr<tnULRef> m_pictureCoding;
    std::unique_ptr<tnUL> m_pictureKey;
    std::unique_ptr<tnUL> m_soundContainer;
    std::unique_ptr<tnUL> m_soundKey;
    std::shared_ptr<MXFpictureEssenceDescriptor> m_picture;
    std::vector<std::shared_ptr<KLVset>> m_pictureSubDescriptors;
    std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>> m_sounds;
    std::unique_ptr<MXFmultiEssence> m_multiple;
    std::vector<std::unique_ptr<tnUMID>> m_umids;
    // The composition's VBI and ANC data tracks, made by init unless
    // noDataTracks is set (tnMxfSpineData.cpp).
    struct DataTrack {
        std::shared_ptr<MXFdataEssenceDescriptor> descriptor;
        std::unique_ptr<tnUL> container;
        std::unique_ptr<tnUL> key;
    };
    std::vector<DataTrack> m_dataTracks;
    void makeDataDescriptors(const tnMxfComposition& composition);
    // The data tracks' descriptors linked from the given track id on, their
    // containers listed, and their material and file package tracks with
    // clips to the file package (one for all, or one per data track when
    // filePackage is null: the Legacy layout).
    void addDataTracks(tnUID* material, tnUID* filePackage, tnUMID* fileUmid, std::uint32_t firstTrackId,
                       std::uint64_t duration);
    // Where init put the header metadata and the essence partition.
    std::uint64_t m_headerMetadataAt = 0;
    std::uint64_t m_essencePartitionAt = 0;
    // The source states no length: restateLength says it at the end.
    bool m_lengthUnknown = false;

private:
    bool m_xdcamStyle;

protected:
    std::vector<std::shared_ptr<ANCDataPostProcessor>> m_ancProcessors;
};

class tnMxfOp1aFileEx : public tnMxfOp1aSpineFile {
public:
    // The bytes of an MPEG-2 frame of a source range held in memory: its
    // headers, for the picture's type and order and the GOP's time code.
    static constexpr std::uint32_t kMpegHeadBytes = 4096;

    using tnMxfOp1aSpineFile::tnMxfOp1aSpineFile;
    // KAG k (512 for -1), then the parser for OP1a with the multi-track qualifier.
    tnResult setKag(std::int64_t kag);

    // Content packages (tnMxfOp1aFileEx.cpp).
    static constexpr tnResult kNoFrameType = TN_E_MPEG_FRAME_TYPE;
    static constexpr tnResult kAudioFailed = TN_E_READ;
    tnResult writeEssence(tnMxfComposition& composition, IReaderProgress* progress);
    void setPostCharge(bool on) { m_postCharge = on; }
    // Sets up the index; true when per-frame entries carry frame types.
    bool chooseIndexMode(tnMxfComposition& composition, std::uint64_t editRate);
    std::uint64_t elementBytes(std::uint32_t system, std::uint32_t picture, std::uint32_t soundElements,
                               std::uint32_t soundSize, std::uint32_t dataElements, std::uint32_t data1,
                               std::uint32_t data2) const;
    virtual tnResult beforeContentPackage(std::uint32_t frame, char frameType, EFrameRate rate);
    bool frameTypesTracked() const { return m_frameTypes; }
    std::uint64_t bodyOffset() const { return m_bodyOffset; }
    std::uint32_t packagesWritten() const { return m_packagesWritten; }

protected:
    struct PackageState;
    std::uint64_t align(std::uint64_t bytes) const;
    tnResult writeSystemItem(const tnTimecode& timecode);
    // The frame's bytes through tnEssence::writeFrameBytes: a frame of a
    // source range is copied file to file.
    tnResult writePictureElement(const TransferBuffer* picture, char frameType);
    tnResult endContentPackage();
    tnResult writeSoundElements(PackageState& state, std::uint32_t position);
    // The value bytes of one sound element of a frame's samples.
    std::uint64_t soundElementBytes(std::uint64_t samples, std::uint32_t bytesPerSample) const;
    // Builds element j of the package's sound into the state's element buffer.
    void buildPcmElement(PackageState& state, std::uint32_t element, std::uint64_t first, std::uint64_t samples);
    // The data elements of a package, each run through the ANC processors
    // first (tnMxfSpineData.cpp); a held package's elements are empty.
    tnResult writeDataElements(tnMxfComposition& composition, std::uint32_t frame, const tnTimecode& timecode,
                               bool held);
    tnResult finishAncProcessors(tnResult result);
    std::uint32_t m_dataElementsWritten = 0;
    std::uint32_t m_dataBytes[2] = {0, 0};

    bool m_frameTypes = false;
    bool m_postCharge = false;
    std::uint64_t m_bodyOffset = 0;
    std::uint32_t m_packagesWritten = 0;
    std::uint32_t m_largestFrame = 0;
    // Per package.
    std::uint32_t m_systemBytes = 0;
    std::uint32_t m_pictureBytes = 0;
    std::uint32_t m_soundElementsWritten = 0;
    std::uint32_t m_soundBytes = 0;
    // Long-GOP frame-type state.
    std::uint8_t m_flags = 0;
    std::int32_t m_sinceAnchor = 0;
    std::int32_t m_temporalReference = 0;
    std::int32_t m_iTemporalReference = 0;
    bool m_closedGop = false;
    std::int32_t m_previousAnchors = 0;
    bool m_firstGop = true;
    char m_frameType = 0;
    // The display position of the current H.264 picture; -1 for MPEG-2.
    std::int32_t m_pictureOrder = -1;
    std::uint16_t m_continuity = 0;
};

class tnMxfOp1aFileExLegacy : public tnMxfOp1aFileEx {
public:
    explicit tnMxfOp1aFileExLegacy(std::shared_ptr<tnEssence> essence);
    static std::shared_ptr<tnMxfOp1aFileExLegacy> create(std::shared_ptr<tnEssence> essence);
    std::pair<bool, bool> footerLayout() const override { return {true, false}; }
    // "Audio " and the channels the sound track carries: "Audio 3" for the
    // third of mono tracks, "Audio 3-4" for the second of pairs.
    std::wstring soundTrackName(std::uint32_t index) const;
    tnResult buildHeaderModel(tnMxfComposition& composition) override;
};

class tnMxfOp1aFileExXDCamStyle : public tnMxfOp1aFileEx {
public:
    explicit tnMxfOp1aFileExXDCamStyle(std::shared_ptr<tnEssence> essence);
    static std::shared_ptr<tnMxfOp1aFileExXDCamStyle> create(std::shared_ptr<tnEssence> essence);
    std::pair<bool, bool> footerLayout() const override { return {false, !closedHeader}; }
    // 0 after construction; the creating plug-in sets 1 or 2.
    std::int32_t dppMode = 0;
    // Frames between body partitions; 0 by the frame rate.
    std::uint32_t partitionInterval = 0;
    bool suppressName = false;
    static constexpr tnResult kMissingAs11 = TN_E_METADATA_OUTPUT;
    tnResult buildHeaderModel(tnMxfComposition& composition) override;
    tnResult beforeContentPackage(std::uint32_t frame, char frameType, EFrameRate rate) override;
    // Fills the set from the composition's metadata attributes and, when any
    // was found, hangs it on a static DM track of the material package with
    // one DM segment and lists its scheme in the preface. The model takes the
    // set. False when the set found nothing.
    bool addDMTrack(tnMxfParser& model, std::unique_ptr<dmsAS_11_base> set, tnMxfComposition& composition,
                    tnUID* material, std::uint32_t trackId, const wchar_t* name, const tnUL& scheme);

private:
    // AS-11 mode 2 (tnMxfAS11Tracks.cpp): core, DPP and the segmentation
    // track of the programme parts; kMissingAs11 when any is missing.
    tnResult addAs11Metadata(tnMxfComposition& composition, tnUID* material, std::uint64_t timecodeEditRate,
                             std::uint64_t duration);
    std::uint32_t m_partitionCounter = 0;
};
