#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ILongGOPFrameInformationSource.h"
#include "UtilValue.h"
#include "dmsSets.h"
#include "tnEssenceAttr.h"
#include "tnFrameRateHelper.h"
#include "tnKlvParser.h"
#include "tnMXFdescriptors.h"
#include "tnMXFsets.h"
#include "tnMxfIndex.h"
#include "tnResult.h"

class tnClip;
class tnComposition;
class tnDmsModule;
class tnFrameProcessor;
class tnMxf;
class tnTimecode;
class tnTrack;
class XAVCSubDescriptor;

// One partition of a file, by the byte offset of its pack.
struct tnMxfPartitionEntry {
    std::uint64_t partitionOffset = 0;
    std::uint64_t bodyOffset = 0;
    // File offset of the body's first essence byte minus bodyOffset.
    std::uint64_t essenceOrigin = 0;
    // The value length of a clip-wrapped OP-Atom body's essence element.
    std::uint64_t clipEssenceLength = 0;
    bool packRead = false;
    bool hasIndex = false;
};

// The MXF model of one file: its partitions, primer and header-metadata sets,
// read from a file (parse) or built by a writer. One parser belongs to one
// tnMxf wrapper, which owns it; the parser reaches the wrapper through a weak
// reference (for the labels of dynamic local tags).
//
// The parser owns every set it reads and the UIDs and UMIDs through which the
// sets refer to each other: a reference item holds the same tnUID object as
// the set it names, whose owner() is that set (mxfSetOf). Used by one thread
// at a time.
class tnMxfParser : public tnKlvParser,
                    public MPEGLib::ILongGOPFrameInformationSource,
                    public std::enable_shared_from_this<tnMxfParser> {
    struct Private {};

public:
    enum OpKind : std::int32_t { kOpUnknown = 0, kOpAtom = 1, kOp1a = 2, kOp1b = 3, kOpOther = 4 };

    static constexpr tnResult kStructureFailure = TN_E_MXF_PARSE;
    static constexpr tnResult kEssenceNotOpen = TN_E_SOURCE_OPEN;
    static constexpr tnResult kNoEssenceInBody = TN_E_MXF_MALFORMED;
    static constexpr tnResult kEndOfData = TN_S_RECORDING_FINISHED;
    static constexpr tnResult kKilled = TN_E_READ;
    static constexpr tnResult kDmsEntryMissing = TN_E_DMS_LIBRARY_INITIALISE;

    template <typename Set>
    using Keyed = std::map<std::uint32_t, Set*>;

    static std::shared_ptr<tnMxfParser> create(const std::weak_ptr<tnMxf>& wrapper);
    tnMxfParser(Private, std::shared_ptr<tnEssence> essence, std::weak_ptr<tnMxf> wrapper);
    ~tnMxfParser() override;

    // Reads the file into the model: header partition, the footer when the
    // header is not closed and complete. 0, or the failure's code (every
    // tnException is caught, logged and turned into a code).
    tnResult parse(tnComposition& composition, const std::wstring& name, std::int32_t flag);
    // The same pass without building the composition: the model alone.
    tnResult parseModel(tnComposition& composition);
    // One partition at the position: pack, header metadata, index segments.
    void readPartition();
    // 0, or 2 when the pack's fields could not be read.
    int readPartitionPack(std::uint8_t keyAndLengthSize, std::uint64_t length, MXFpackHeader& pack);
    int readPrimerPack(std::uint32_t length);
    // An empty set of the kind bound to the key, listed; null for kinds that
    // make none.
    KLVset* createSet(const tnUL& key, std::int16_t kind);
    void registerSet(KLVset* set, std::int16_t kind);
    // Asks the descriptive-metadata modules for a set of the key.
    bool createModuleSet(const tnUL& key, KLVset*& out);
    // Loads the "dms*" modules of the program's folder; false when none loads.
    // A scan that found none is not repeated.
    bool loadDmsModules();
    // The same over another folder (the tests' own).
    bool loadDmsModules(const std::filesystem::path& folder);
    std::shared_ptr<tnMxf> getWrapper() const { return m_wrapper.lock(); }
    bool isClipWrapped();
    void setReadSeeds(const tnUtils::UtilValue<std::uint64_t>& indexOffset,
                      const tnUtils::UtilValue<std::int32_t>& bitRate, EFrameRate rate);
    void setHeaderReserve(std::uint32_t bytes) { m_headerReserve = bytes; }

    // A file still being recorded.
    // True when the file holds bytes more bytes from the position.
    bool hasData(std::uint64_t bytes);
    // The next KLV of a growing file, waiting while the file grows: 0 with
    // the position at the next KLV, kEndOfData at the footer or when the file
    // stops growing, kKilled when the process is told to stop reading.
    tnResult readRecordingKlv(const tnUL*& key, tnUL& scratch, std::uint32_t& length, std::uint32_t& lengthSize,
                              std::unique_ptr<std::uint8_t[]>& value);

    // The random index pack: (BodySID, file position) pairs, the pack's
    // offsets moved by the run-in; none without one.
    std::optional<std::vector<std::pair<std::uint32_t, std::uint64_t>>> readRIP();
    // One index table segment of length bytes at the position.
    tnResult readIndexSegment(std::uint32_t length);

    // The index tables (tnMxfParserIndexes.cpp). Edit units count from 0.
    static constexpr tnResult kNotIndexed = TN_E_MXF_INDEX_READ;
    static constexpr tnResult kIndexMismatch = TN_E_MXF_INDEX_DURATION;
    static constexpr tnResult kBrokenPartitionChain = TN_E_MXF_INDEX_PARSE;
    // Finds the partitions (RIP, or a scan back from the end) and reads the
    // index of edit unit 0: 0, 2 when no partition could be found (the file is
    // then taken as being recorded), or a failure. The position is kept.
    tnResult locateIndex();
    // The index segments of the partition at offset; 2 at the end of the file.
    tnResult readPartitionIndex(std::uint64_t offset);
    // The index segments at the offset supplied by the opener.
    tnResult readIndexAt();
    // File offset of the edit unit's essence and, when size is given, its size.
    tnResult frameOffset(std::uint32_t editUnit, std::uint64_t& offset, std::uint32_t* size = nullptr);
    tnResult frameSize(std::uint32_t editUnit, std::uint64_t streamOffset, std::uint32_t& size);
    // Edit units back to the edit unit's key frame; 0 for a key frame or when unknown.
    std::int32_t keyFrameOffset(std::uint32_t editUnit, bool recursion);
    std::uint32_t commonEditUnitByteCount() const;
    // Start plus duration of the last segment; all ones without one.
    std::uint64_t indexedDuration();
    void buildFrameTable();
    void fillFrameSlots(std::uint32_t editUnit);
    std::pair<bool, std::uint32_t> nextIntraFrame(std::uint32_t editUnit);
    std::pair<bool, std::uint32_t> previousIntraFrame(std::uint32_t editUnit);
    bool isOpenGopFrame(std::uint32_t editUnit);
    bool isIntraFrame(std::uint32_t editUnit);
    // Edit units of the essence; 0xFFFFFFFF when unknown.
    std::uint32_t computeDuration();
    std::uint64_t duration() const { return m_duration; }
    tnMxfIndex& index() { return m_index; }
    const std::vector<MXFindexEntry*>& frameEntries() const { return m_frameEntries; }
    // Writing: the bytes the segments take with KAG alignment, and the segments
    // themselves, each followed by KAG fill.
    std::uint64_t indexByteCount(std::uint32_t kag);
    tnResult writeIndexSegments(std::uint32_t kag, tnEssence& out);
    std::vector<std::shared_ptr<MXFindexTableSegment>>& openIndexSegments() { return m_indexSegments; }

    // The writer's index tables (tnMxfParserIndexWrite.cpp). Entries go to the
    // last of the open segments; a full segment is continued by a new one.
    static constexpr tnResult kNoIndexSegment = TN_E_MXF_INDEX_SEGMENT;
    static constexpr tnResult kIndexCacheClash = TN_E_MXF_INDEX_WRITE;
    tnResult addIndexTableSegment(bool align, std::uint64_t editRate, std::uint64_t start, std::uint64_t duration,
                                  std::uint32_t editUnitByteCount, std::uint32_t indexSID, std::uint32_t bodySID,
                                  const tnMxfDeltaLayout* layout, std::shared_ptr<MXFindexTableSegment>* out = nullptr);
    // Caches the entry of a long-GOP picture until its GOP resolves; throws
    // tnException kIndexCacheClash for a GOP position already cached.
    tnResult addIndexEntry(std::uint64_t streamOffset, std::uint16_t gopPosition, std::int16_t temporalReference,
                           std::int8_t keyFrameOffset, std::uint8_t flags, std::uint32_t thirdSliceOffset,
                           std::uint8_t withSystemItem, std::uint32_t firstSliceOffset,
                           std::uint32_t secondSliceOffset);
    tnResult addIndexEntryUncached(std::uint64_t streamOffset, std::int8_t keyFrameOffset, std::uint8_t flags,
                                   std::uint32_t thirdSliceOffset, std::uint8_t withSystemItem,
                                   std::uint32_t firstSliceOffset, std::uint32_t secondSliceOffset);
    tnResult flushIndexEntryCache();
    void resolveTemporalOffsets();
    tnResult dischargeIndexSegments();
    void gatherIndexSegments();
    // The writer's header metadata, partitions and random index pack
    // (tnMxfParserWrite.cpp). Positions are the output's; ripEntries maps
    // each written partition's offset to its BodySID.
    tnResult setOperationalPattern(std::int32_t kind, std::uint32_t kag, tnULDictionary& labelTable, bool multiTrack);
    tnResult registerWriterSet(KLVset* set, bool owned);
    std::uint32_t headerMetadataSize(std::uint32_t kag);
    tnResult writeHeaderMetadata(std::uint32_t kag, tnEssence& out);
    tnResult writeBodyPartition(tnEssence& out, std::uint32_t indexSID, std::uint64_t indexByteCount,
                                std::uint32_t bodySID, std::uint64_t bodyOffset);
    tnResult writeFooterPartition(tnEssence& out, std::uint32_t indexSID, bool withHeaderMetadata,
                                  bool closePartitions);
    tnResult writeRandomIndexPack(tnEssence& out);
    // The writer's sets, each with a new InstanceUID, filed and listed. Sets
    // are passed on by their InstanceUID (whose owner is the set).
    void addIdentification();
    tnUID* addMaterialPackage(tnUMID* umid, const wchar_t* name);
    // The descriptor (and a multiple descriptor's sub-descriptors) stays the caller's.
    tnUID* addSourcePackage(tnUMID* umid, MXFfileDesc& descriptor, const wchar_t* name);
    tnUID* addStaticTrack(tnUID* package, std::uint32_t trackId, const wchar_t* name);
    // Kinds: 2 timecode, 3 picture, 4 sound, 5 data, 6 descriptive metadata.
    tnUID* addTrack(tnUID* package, std::uint32_t trackId, std::uint32_t trackNumber, std::uint32_t origin,
                    std::int32_t kind, std::uint64_t editRate, const wchar_t* name);
    tnResult addDMScheme(std::unique_ptr<tnULRef> label);
    tnResult addTimecodeSegment(tnUID* sequence, std::uint64_t duration, std::uint64_t start, std::uint16_t roundedBase,
                                std::uint8_t dropFrame);
    // A sound clip in samples converts length edit units of the rate to 48 kHz samples.
    tnResult addSourceClip(tnUID* sequence, std::int32_t kind, std::uint64_t length, std::uint64_t editRate,
                           tnUMID* umid, std::uint32_t trackId, bool inSamples);
    tnResult addEssenceContainerData(tnUMID* umid);
    void addEssenceContainerLabel(const tnUL& label);
    void addSet(std::unique_ptr<KLVset> set) { m_moduleSets.push_back(std::move(set)); }
    // A body partition holding only the index segments (IndexSID 2), after
    // the cached entries that can be resolved were resolved.
    tnResult writeIndexPartition(tnEssence& out, std::uint32_t bodySID, std::uint64_t bodyOffset);
    std::map<std::uint64_t, std::uint32_t>& ripEntries() { return m_ripEntries; }
    MXFpackHeader& writerPack() { return m_pack; }
    const std::vector<tnMxfIndexCacheEntry>& indexEntryCache() const { return m_indexEntryCache; }
    const std::vector<std::shared_ptr<MXFindexTableSegment>>& dischargedSegments() const {
        return m_dischargedSegments;
    }

    // The frame information of long-GOP essence, from the index tables.
    bool isKeyFrame(std::uint32_t frame) override { return isIntraFrame(frame); }
    bool isLastFrame(std::uint32_t frame) override { return frameCount() == std::uint64_t{frame} + 1; }
    std::optional<std::uint32_t> nextKeyFrame(std::uint32_t frame) override;
    std::optional<std::uint32_t> previousKeyFrame(std::uint32_t frame) override;
    std::optional<std::uint32_t> keyFrameDistance(std::uint32_t frame) override;
    bool isOpenGop(std::uint32_t keyFrame) override { return isOpenGopFrame(keyFrame); }
    std::uint32_t frameCount() override;
    std::uint32_t firstFrameOffset() override { return 0; }

    // The model.
    OpKind opKind() const { return m_opKind; }
    bool op1aMultiTrack() const { return m_op1aMultiTrack; }
    bool headerComplete() const { return m_headerComplete; }
    bool headerClosed() const { return m_headerClosed; }
    const MXFpackHeader& pack() const { return m_pack; }
    // The bytes before the header partition's pack; the offsets that packs
    // and the RIP give count from there.
    std::uint64_t runIn() const { return m_runIn; }
    MXFpreface* preface() const { return m_preface; }
    MXFcontentStorage& contentStorage() { return m_contentStorage; }
    const std::map<std::uint64_t, tnMxfPartitionEntry>& partitionTable() const { return m_partitionTable; }
    const std::vector<KLVset*>& allSets() const { return m_allSets; }
    const std::vector<std::unique_ptr<KLVset>>& moduleSets() const { return m_moduleSets; }
    const std::vector<std::shared_ptr<MXFindexTableSegment>>& indexSegments() const { return m_indexSegments; }
    std::size_t dmsModuleCount() const { return m_dmsModules.size(); }

    const std::set<MXFidentification*>& identifications() const { return m_identifications; }
    const std::set<MXFessenceContainerData*>& essenceContainerData() const { return m_essenceContainerData; }
    const Keyed<MXFmaterialPackage>& materialPackages() const { return m_materialPackages; }
    const Keyed<MXFsourcePackage>& sourcePackages() const { return m_sourcePackages; }
    const Keyed<MXFstaticTrack>& tracks() const { return m_tracks; }
    const Keyed<MXFsequence>& sequences() const { return m_sequences; }
    const Keyed<MXFsourceClip>& sourceClips() const { return m_sourceClips; }
    const Keyed<MXFtimecodeSegment>& timecodeSegments() const { return m_timecodeSegments; }
    const Keyed<MXFfileDesc>& fileDescriptors() const { return m_fileDescriptors; }
    const Keyed<MXFpictureEssenceDescriptor>& pictureDescriptors() const { return m_pictureDescriptors; }
    const Keyed<MXFsoundEssenceDescriptor>& soundDescriptors() const { return m_soundDescriptors; }
    const Keyed<MXFsoundEssenceDescriptor>& waveAesDescriptors() const { return m_waveAesDescriptors; }
    const std::set<MXFnetworkLocator*>& networkLocators() const { return m_networkLocators; }
    const std::set<dmsSegment*>& dmSegments() const { return m_dmSegments; }
    const std::set<KLVset*>& as11CoreSets() const { return m_as11CoreSets; }
    const std::set<KLVset*>& as11UkdppSets() const { return m_as11UkdppSets; }
    const std::set<dmsProdFramework*>& productionFrameworks() const { return m_productionFrameworks; }
    const std::set<dmsAnnotation*>& annotations() const { return m_annotations; }
    const std::set<dmsTitles*>& titles() const { return m_titles; }
    const std::set<dmsIdentification*>& dmsIdentifications() const { return m_dmsIdentifications; }

    // The composition of the model (tnMxfParserHelper.cpp, tnMxfParserVideo.cpp;
    // the picture families in tnMxfPictureFamilies.h).
    static constexpr tnResult kNoComposition = TN_E_COMPOSITION_PARSE;
    tnResult buildComposition(tnComposition& composition, const std::wstring& selector, std::int32_t mode);
    void BTSProcessTrack(tnComposition& composition, MXFtrack& track);
    tnResult BTSProcessSourceClip(tnComposition& composition, tnTrack& newTrack, MXFtrack& track, MXFsourceClip& clip);
    std::shared_ptr<tnClip> BTSProcessVideoTrack(MXFsourcePackage& package, MXFsourceClip& clip, tnTrack& newTrack);
    std::shared_ptr<tnClip> BTSProcessSoundTrack(MXFsourcePackage& package, MXFsourceClip& clip, tnTrack& newTrack,
                                                 MXFtrack& track);
    std::shared_ptr<tnClip> BTSProcessDataTrack(MXFsourcePackage& package, MXFsourceClip& clip, tnTrack& newTrack);
    // Converts source edit units to frames: frames = units * q / p.
    std::shared_ptr<tnClip> fillOutClipInfo(MXFsourcePackage& package, std::uint32_t sourceTrackId,
                                            MXFfileDesc& descriptor, std::int16_t elementIndex,
                                            std::uint64_t startPosition, std::uint32_t duration,
                                            std::uint32_t& timelinePosition, std::uint32_t p, std::uint32_t q);
    // The clip-length bound of editUnits edit units of the index, in frames.
    std::uint64_t frameBound(std::uint32_t editUnits, std::uint32_t p, std::uint32_t q);
    bool checkTrackFrameRate(tnComposition& composition, MXFtrack& track);
    tnResult readTimecodeTrack(tnComposition& composition, MXFtrack& track, MXFsequence& sequence);
    tnResult readTimecodeComponent(MXFsequence& sequence, tnTimecode& timecode, std::int64_t& duration);
    void readTrackOrigin(MXFsourcePackage& package);
    // 0 AVC-Intra 50, 1 AVC-Intra 100, 2 XAVC Intra.
    int avcIntraClass(const MXFcdciEssenceDescriptor& descriptor);
    XAVCSubDescriptor* findAvcSubDescriptor(const MXFpictureEssenceDescriptor& descriptor);
    // The leading bytes (at most `most`) of the first picture element, for a
    // descriptor that leaves the coding to the essence itself; empty when
    // they cannot be read. The essence's position is kept.
    std::vector<std::uint8_t> firstPictureBytes(std::size_t most);

    tnEssenceAttr& attributes() { return m_attributes; }
    EFrameRate frameRate() const { return m_frameRate; }
    // The bit rate the opener supplied for pictures whose descriptor has none.
    const tnUtils::UtilValue<std::int32_t>& seedBitRate() const { return m_seedBitRate; }
    EFrameRate timecodeFrameRate() const { return m_timecodeFrameRate; }
    const tnUtils::UtilValue<std::int32_t>& origin() const { return m_origin; }
    std::uint32_t originOrZero() const { return m_origin.isSet() ? static_cast<std::uint32_t>(m_origin.get()) : 0; }
    bool soundElementPrefix() const { return m_soundElementPrefix; }
    std::uint16_t videoTrackCount() const { return m_videoTrackCount; }
    std::uint16_t audioTrackCount() const { return m_audioTrackCount; }
    std::uint16_t dataTrackCount() const { return m_dataTrackCount; }
    const std::shared_ptr<tnFrameProcessor>& frameProcessor() const { return m_frameProcessor; }
    // The frame whose content package follows the last one read whole.
    std::uint32_t nextLinearFrame() const { return m_nextLinearFrame; }
    void setNextLinearFrame(std::uint32_t frame) { m_nextLinearFrame = frame; }
    void setStoppedGrowing() { m_stoppedGrowing = true; }
    // How deep external essence files may refer to further files.
    void setNestingDepth(int depth) { m_nestingDepth = depth; }

    // Growing-file state.
    bool stoppedGrowing() const { return m_stoppedGrowing; }
    bool footerReached() const { return m_footerReached; }
    void setFooterReached(bool reached) { m_footerReached = reached; }
    bool caughtUp() const { return m_caughtUp; }

private:
    tnResult readFile(tnComposition& composition, bool build);
    enum class Known { None, Preface, Primer, IndexSegment, PartitionPack, Fill, Other };

    // Header metadata of expected bytes after a pack.
    void readHeaderMetadata(std::uint64_t expected);
    // Where a body partition's essence starts; sets the essence's data start.
    void locateBodyEssence(const MXFpackHeader& pack, std::uint64_t packEnd, std::uint64_t& essenceStart,
                           std::uint64_t& clipLength);
    tnMxf& wrapperForSets();
    // One attempt of readRecordingKlv: 0, or false when it must wait.
    bool tryRecordingKlv(std::uint64_t start, const tnUL*& key, tnUL& scratch, std::uint32_t& length,
                         std::uint32_t& lengthSize, std::unique_ptr<std::uint8_t[]>& value);

    std::uint64_t m_duration = 0;
    MXFpackHeader m_pack;
    MXFpreface* m_preface = nullptr;
    MXFcontentStorage m_contentStorage;

    std::set<MXFidentification*> m_identifications;
    std::set<MXFessenceContainerData*> m_essenceContainerData;
    Keyed<MXFmaterialPackage> m_materialPackages;
    Keyed<MXFsourcePackage> m_sourcePackages;
    Keyed<MXFstaticTrack> m_tracks;
    Keyed<MXFsequence> m_sequences;
    Keyed<MXFsourceClip> m_sourceClips;
    // The descriptive-metadata sets of subsystem 9's classes.
    std::set<dmsSegment*> m_dmSegments;
    std::set<dmsProdFramework*> m_productionFrameworks;
    std::set<dmsAnnotation*> m_annotations;
    std::set<dmsTitles*> m_titles;
    std::set<dmsIdentification*> m_dmsIdentifications;
    std::set<KLVset*> m_as11CoreSets;
    std::set<KLVset*> m_as11UkdppSets;
    Keyed<MXFtimecodeSegment> m_timecodeSegments;
    Keyed<MXFfileDesc> m_fileDescriptors;
    Keyed<MXFpictureEssenceDescriptor> m_pictureDescriptors;
    Keyed<MXFsoundEssenceDescriptor> m_soundDescriptors;
    Keyed<MXFsoundEssenceDescriptor> m_waveAesDescriptors;
    std::set<MXFnetworkLocator*> m_networkLocators;

    OpKind m_opKind = kOpOther;
    bool m_op1aMultiTrack = false;
    std::vector<KLVset*> m_allSets;
    // Modules first: their sets go before them.
    std::vector<std::unique_ptr<tnDmsModule>> m_dmsModules;
    bool m_dmsScanned = false;
    std::vector<std::unique_ptr<KLVset>> m_moduleSets;
    std::vector<std::shared_ptr<KLVset>> m_ownedSets;
    bool m_headerComplete = false;
    bool m_headerClosed = false;
    bool m_soundElementPrefix = false;
    std::int32_t m_channelTotal = 0;
    std::weak_ptr<tnMxf> m_wrapper;
    EFrameRate m_frameRate{};
    std::vector<std::shared_ptr<MXFindexTableSegment>> m_indexSegments;
    std::map<std::uint64_t, tnMxfPartitionEntry> m_partitionTable;
    std::uint64_t m_runIn = 0;
    // Where the last partition read by readPartition starts in the file.
    std::uint64_t m_partitionAt = 0;
    std::uint32_t m_headerReserve = 0;
    tnUtils::UtilValue<std::uint64_t> m_seedIndexOffset;
    tnUtils::UtilValue<std::int32_t> m_seedBitRate;
    std::optional<bool> m_clipWrapped;

    bool m_stoppedGrowing = false;
    std::uint64_t m_knownFileSize = 0;
    bool m_footerReached = false;
    bool m_caughtUp = false;

    // The composition half.
    tnEssenceAttr m_attributes;
    EFrameRate m_timecodeFrameRate = TN_FR_UNDEF;
    tnUtils::UtilValue<std::int32_t> m_origin;
    std::uint32_t m_timelinePosition = 0;
    std::int32_t m_soundTrackIndex = 0;
    std::uint16_t m_videoTrackCount = 0;
    std::uint16_t m_audioTrackCount = 0;
    std::uint16_t m_dataTrackCount = 0;
    std::shared_ptr<tnFrameProcessor> m_frameProcessor;
    std::uint32_t m_nextLinearFrame = 0;
    int m_nestingDepth = 0;

    // The index half.
    // No key when fewer than 16 bytes are left or the key's head is zero.
    const tnUL* keyIfAny(tnUL& key);
    void loadRip(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& rip);
    tnResult scanPartitionsBackwards(bool& footerMet);
    std::uint64_t findLastPartitionPack();
    tnResult toFileOffset(std::uint64_t streamOffset, std::uint64_t& fileOffset);
    std::uint32_t lastEditUnitSize(std::uint64_t streamOffset);
    MXFindexEntry& frameEntry(std::uint32_t editUnit);

    tnMxfIndex m_index{m_partitionTable};
    // The writer's half.
    tnResult appendIndexEntry(std::uint64_t streamOffset, std::int8_t temporalOffset, std::int8_t keyFrameOffset,
                              std::uint8_t flags, std::uint32_t thirdSliceOffset, std::uint8_t withSystemItem,
                              std::uint32_t firstSliceOffset, std::uint32_t secondSliceOffset);
    void appendCachedEntries(bool defaultOffsets);
    std::shared_ptr<MXFindexTableSegment> continueSegment(const MXFindexTableSegment& last);
    std::vector<std::shared_ptr<MXFindexTableSegment>> m_dischargedSegments;
    std::vector<tnMxfIndexCacheEntry> m_indexEntryCache;
    std::map<std::uint64_t, std::uint32_t> m_ripEntries;
    tnULDictionary* m_writerLabels = nullptr;
    // Owns the preface the writer's model made.
    std::shared_ptr<MXFpreface> makePreface();
    MXFpreface& writerPreface();
    template <typename Set>
    Set& makeWriterSet(const tnUL& key);
    std::unique_ptr<tnUID> m_generationUid;
    std::unique_ptr<tnUID> m_productUid;
    std::vector<std::unique_ptr<tnUMID>> m_writerUmids;
    std::vector<MXFindexEntry*> m_frameEntries;
};

// The set a UID names (its InstanceUID's owner), or null.
KLVset* mxfSetOf(const tnUID* uid);
// The package a UMID names (the package that carries it as its PackageUID).
MXFgenericPackage* mxfPackageOf(const tnUMID* umid);
