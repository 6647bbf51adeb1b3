#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KLVitems.h"
#include "KLVset.h"
#include "tnMxfIndexWrite.h"
#include "tnResult.h"
#include "tnUL.h"
#include "tnUMID.h"

class tnMxf;
class tnKlvParser;

// The structural sets of MXF header metadata. Each class only declares its
// items, binding each local tag to a member; KLVset::read and KLVset::write do
// the rest, so the constructors are the file format. A class has a constructor
// for writing (the dictionary's key) and one for reading (the key as read).
//
// Members are the set's fields and public: the parser fills them from a file,
// the clip-information code reads them, the writers fill them. Rationals are
// held as one 64-bit number, the numerator in the high half.

// A rational as the items hold it.
constexpr std::uint64_t mxfRational(std::uint32_t numerator, std::uint32_t denominator) {
    return std::uint64_t{numerator} << 32 | denominator;
}
constexpr std::uint32_t mxfNumerator(std::uint64_t rational) { return static_cast<std::uint32_t>(rational >> 32); }
constexpr std::uint32_t mxfDenominator(std::uint64_t rational) { return static_cast<std::uint32_t>(rational); }

// A component whose duration a writer sets once the essence is written.
class HasPatchableDuration {
public:
    virtual ~HasPatchableDuration() = default;
    virtual void patchDuration(std::uint64_t duration) = 0;
};

class MXFpreface : public KLVset {
public:
    // The label of the dynamic "Is RIP Present" item.
    static const std::array<std::uint8_t, 12> kIsRipPresentTail;

    // For writing and for reading alike: the parser builds its preface with
    // this constructor and lets it read itself. The wrapper hands out the
    // local tag of "Is RIP Present".
    explicit MXFpreface(tnMxf& wrapper);

    tnUID* generationUid = nullptr;
    std::uint64_t lastModifiedDate = 0;
    tnUID* contentStorage = nullptr;
    std::uint16_t version = 0;
    std::vector<tnUID*> identifications;
    std::uint32_t objectModelVersion = 0;
    tnUID* primaryPackage = nullptr;
    std::unique_ptr<tnULRef> operationalPattern;
    std::vector<std::unique_ptr<tnULRef>> essenceContainers;
    std::vector<std::unique_ptr<tnULRef>> dmSchemes;
    std::uint8_t isRipPresent = 0;
    // The tag "Is RIP Present" was declared under, for markItemSet.
    std::uint16_t isRipPresentTag = 0;
};

class MXFidentification : public KLVset {
public:
    MXFidentification();
    explicit MXFidentification(const tnUL& key);

    tnUID* thisGenerationUid = nullptr;
    std::wstring companyName;
    std::wstring productName;
    std::wstring versionString;
    tnUID* productUid = nullptr;
    std::uint64_t modificationDate = 0;
    std::wstring platform;

private:
    void declare();
};

class MXFcontentStorage : public KLVset {
public:
    MXFcontentStorage();
    explicit MXFcontentStorage(const tnUL& key);

    KLVuidMap packages;
    std::vector<tnUID*> essenceContainerData;

private:
    void declare();
};

class MXFessenceContainerData : public KLVset {
public:
    MXFessenceContainerData();
    explicit MXFessenceContainerData(const tnUL& key);

    tnUMID* linkedPackageUid = nullptr;
    tnUMID* packageUid = nullptr;
    tnUID* generationUid = nullptr;
    std::uint32_t indexSID = 0;
    std::uint32_t bodySID = 0;

private:
    void declare();
};

class MXFgenericPackage : public KLVset {
public:
    tnUMID* packageUid = nullptr;
    tnUID* generationUid = nullptr;
    std::wstring packageName;
    std::uint64_t packageCreationDate = 0;
    std::vector<tnUID*> tracks;
    std::uint64_t packageModifiedDate = 0;
    std::vector<tnUID*> userComments;

protected:
    explicit MXFgenericPackage(const tnUL& key);
};

class MXFmaterialPackage : public MXFgenericPackage {
public:
    MXFmaterialPackage();
    explicit MXFmaterialPackage(const tnUL& key);
};

class MXFsourcePackage : public MXFgenericPackage {
public:
    MXFsourcePackage();
    explicit MXFsourcePackage(const tnUL& key);

    tnUID* descriptor = nullptr;
    const tnUL* essenceContainer = nullptr;
};

class MXFstaticTrack : public KLVset {
public:
    MXFstaticTrack();
    explicit MXFstaticTrack(const tnUL& key);

    tnUID* generationUid = nullptr;
    std::uint32_t trackId = 0;
    std::uint32_t trackNumber = 0;
    std::wstring trackName;
    tnUID* sequence = nullptr;

private:
    void declare();
};

class MXFtrack : public MXFstaticTrack {
public:
    MXFtrack();
    explicit MXFtrack(const tnUL& key);

    std::uint64_t editRate = 0;
    std::int64_t origin = 0;

private:
    void declare();
};

class MXFsequence : public KLVset, public HasPatchableDuration {
public:
    MXFsequence();
    explicit MXFsequence(const tnUL& key);
    void patchDuration(std::uint64_t duration) override;

    std::unique_ptr<tnULRef> dataDefinition;
    tnUID* generationUid = nullptr;
    std::int64_t duration = 0;
    std::vector<tnUID*> structuralComponents;

private:
    void declare();
};

class MXFsourceClip : public KLVset, public HasPatchableDuration {
public:
    MXFsourceClip();
    explicit MXFsourceClip(const tnUL& key);
    // With the 48 kHz flag set the duration given counts video frames of
    // videoEditRate and is stored as 48 kHz samples.
    void patchDuration(std::uint64_t duration) override;

    const tnUL* dataDefinition = nullptr;
    tnUID* generationUid = nullptr;
    std::int64_t startPosition = 0;
    std::int64_t duration = 0;
    tnUMID* sourcePackageId = nullptr;
    std::uint32_t sourceTrackId = 0;
    // Set by writers, never read from a file.
    bool audio48k = false;
    std::uint64_t videoEditRate = 0;

private:
    void declare();
};

class MXFtimecodeSegment : public KLVset, public HasPatchableDuration {
public:
    MXFtimecodeSegment();
    explicit MXFtimecodeSegment(const tnUL& key);
    void patchDuration(std::uint64_t duration) override;

    std::unique_ptr<tnULRef> dataDefinition;
    tnUID* generationUid = nullptr;
    std::int64_t startTimecode = 0;
    std::int64_t duration = 0;
    std::uint16_t roundedTimecodeBase = 0;
    std::uint8_t dropFrame = 0;

private:
    void declare();
};

class MXFnetworkLocator : public KLVset {
public:
    MXFnetworkLocator();
    explicit MXFnetworkLocator(const tnUL& key);

    tnUID* generationUid = nullptr;
    std::wstring urlString;

private:
    void declare();
};

// An index table segment. Written with its items in a fixed order (that of
// the standard), the items it does not know after them in tag order.
class MXFindexTableSegment : public KLVset {
public:
    MXFindexTableSegment();
    explicit MXFindexTableSegment(const tnUL& key);

    virtual std::uint64_t getEditRate() const { return indexEditRate; }
    virtual std::int64_t getStartPosition() const { return indexStartPosition; }
    virtual std::uint32_t getEditUnitByteCount() const { return editUnitByteCount; }
    virtual std::uint32_t getIndexSID() const { return indexSID; }
    virtual std::uint32_t getBodySID() const { return bodySID; }
    virtual std::uint8_t getSliceCount() const { return sliceCount; }
    virtual std::uint8_t getPosTableCount() const { return posTableCount; }
    virtual std::vector<MXFdeltaEntry>& getDeltaEntries() { return deltaEntries; }
    virtual std::int64_t getDuration() const { return indexDuration; }
    virtual std::uint32_t getEntryCount() const { return static_cast<std::uint32_t>(indexEntries.size()); }
    // tnException E_FAIL "Out of range in MXFindexTableSegment" past the entries.
    virtual MXFindexEntry& getEntry(std::uint32_t index);
    // Writing. Kind 0 or 1: one entry and one edit unit; 2: two equal entries
    // of doubled offsets for one edit unit (the form readers halve); 3: one
    // entry and no edit unit; any other kind adds nothing. At most ten slice
    // offsets are kept.
    void addIndexEntry(std::uint64_t streamOffset, const std::uint32_t* sliceOffsets, int sliceCount,
                       std::int8_t temporalOffset, std::int8_t keyFrameOffset, std::uint8_t flags, int kind);
    // Raises the slice count to the entry's slice when it is larger.
    void addDeltaEntry(std::int8_t posTableIndex, std::uint8_t slice, std::uint32_t elementDelta);
    // The delta entries of an edit unit of this layout.
    void setDeltaEntries(const tnMxfDeltaLayout& layout);
    // Appends copies of the other segment's delta entries.
    void copyDeltaEntries(const MXFindexTableSegment& from);
    // SingleIndexLocation, SingleEssenceLocation and ForwardIndexDirection
    // written, each 0.
    void writeLocationFlags();

    std::uint64_t indexEditRate = 0;
    std::int64_t indexStartPosition = 0;
    std::int64_t indexDuration = 0;
    std::uint32_t editUnitByteCount = 0;
    std::uint32_t indexSID = 0;
    std::uint32_t bodySID = 0;
    std::uint8_t sliceCount = 0;
    std::uint8_t posTableCount = 0;
    std::uint8_t singleIndexLocation = 0;
    std::uint8_t forwardIndexDirection = 0;
    std::uint8_t singleEssenceLocation = 0;
    std::vector<MXFdeltaEntry> deltaEntries;
    std::vector<MXFindexEntry> indexEntries;

protected:
    std::vector<KLVsetItem*> writeOrder() const override;

private:
    void declare();
};

// The partition pack: a fixed pack, not a local set. It keeps its key in the
// set base and reads and writes its own fields, all big-endian.
class MXFpackHeader : public KLVset {
public:
    static constexpr std::uint32_t kFixedSize = 88;
    static constexpr tnResult kUnknownPattern = TN_E_MXF_UNKNOWN_PATTERN;

    MXFpackHeader();
    explicit MXFpackHeader(const tnUL& key);

    // Reads a value of length bytes at the parser's position (the caller has
    // checked length >= 88). 0, kUnknownPattern (the label kept, the essence
    // containers left unread), or a read failure.
    tnResult read(tnKlvParser& parser, std::uint32_t length) override;
    // The whole pack under the given key with the status byte of the flags.
    tnResult write(tnEssence& out, const tnUL& key, bool closed, bool complete);
    tnResult write(tnEssence& out) override;
    std::uint32_t size() override;

    std::uint16_t majorVersion = 1;
    std::uint16_t minorVersion = 2;
    std::uint32_t kagSize = 1;
    std::uint64_t thisPartition = 0;
    std::uint64_t previousPartition = 0;
    std::uint64_t footerPartition = 0;
    std::uint64_t headerByteCount = 0;
    std::uint64_t indexByteCount = 0;
    std::uint32_t indexSID = 0;
    std::uint64_t bodyOffset = 0;
    std::uint32_t bodySID = 0;
    std::unique_ptr<tnULRef> operationalPattern;
    std::vector<std::unique_ptr<tnULRef>> essenceContainers;
};

// The status byte of a partition pack key (its byte 14) for the two flags:
// 1 open incomplete, 2 closed incomplete, 3 open complete, 4 closed complete.
std::uint8_t mxfPartitionStatus(bool closed, bool complete);
