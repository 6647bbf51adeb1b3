/*
 * Binds the members of the structural metadata sets to their local tags, and gives the index table
 * and the partition pack logic of their own. A constructor takes its key from the dictionary or
 * from the caller and then declares the items, over which KLVset reads and writes. Items refer to
 * members, so a duration patched later is what the next write puts out. The partition pack has no
 * tags: its read and write walk the same fixed run of big-endian fields by hand, and a change to
 * one needs the same change to the other.
 */
#include "tnMXFsets.h"

#include <algorithm>

#include "KLVWriter.h"
#include "TolvernLog.h"
#include "tnByteCursor.h"
#include "tnEssence.h"
#include "tnException.h"
#include "tnKlvParser.h"
#include "tnLogModule.h"
#include "tnMxf.h"

namespace {

using Kind = KLVsetItem::ValueType;

}  // namespace

// ---- preface ------------------------------------------------------------------------------

const std::array<std::uint8_t, 12> MXFpreface::kIsRipPresentTail = {0x01, 0x01, 0x01, 0x0E, 0x04, 0x04,
                                                                    0x05, 0x03, 0x00, 0x00, 0x00, 0x00};

MXFpreface::MXFpreface(tnMxf& wrapper) : KLVset(tnULDictionary::entry(ul::Preface)) {
    addUidItem(0x0102, generationUid, true);
    addTimeItem(0x3B02, lastModifiedDate);
    addUidItem(0x3B03, contentStorage, false);
    addBytesItem(0x3B05, Kind::k16BitValue, version, false);
    addUidListItem(0x3B06, identifications, false);
    addBytesItem(0x3B07, Kind::k32BitValue, objectModelVersion, false);
    addUidItem(0x3B08, primaryPackage, true);
    addBaseUlItem(0x3B09, operationalPattern, false);
    addItem(std::make_unique<KLVbaseCollectionItem>(0x3B0A, essenceContainers, false));
    addItem(std::make_unique<KLVbaseCollectionItem>(0x3B0B, dmSchemes, false));
    // Must come before the item is declared, since the item is filed under the tag the wrapper
    // returns. Keeping the tag in a member lets other code name the item later.
    isRipPresentTag = wrapper.registerNewLabel(kIsRipPresentTail, L"Is RIP Present");
    addBytesItem(isRipPresentTag, Kind::k8BitValue, isRipPresent, true);
}

// ---- identification, content storage, essence container data -------------------------------

MXFidentification::MXFidentification() : KLVset(tnULDictionary::entry(ul::Identification)) { declare(); }
MXFidentification::MXFidentification(const tnUL& key) : KLVset(key) { declare(); }

void MXFidentification::declare() {
    // No product version (0x3C03) and no toolkit version (0x3C07): a file's
    // are passed over as unknown tags.
    addUidItem(0x3C09, thisGenerationUid, true);
    addStringItem(0x3C01, companyName, false);
    addStringItem(0x3C02, productName, false);
    addStringItem(0x3C04, versionString, false);
    addUidItem(0x3C05, productUid, false);
    addTimeItem(0x3C06, modificationDate);
    addStringItem(0x3C08, platform, true);
}

MXFcontentStorage::MXFcontentStorage() : KLVset(tnULDictionary::entry(ul::ContentStorage)) { declare(); }
MXFcontentStorage::MXFcontentStorage(const tnUL& key) : KLVset(key) { declare(); }

void MXFcontentStorage::declare() {
    addItem(std::make_unique<KLVuidMapItem>(0x1901, packages, false));
    addUidListItem(0x1902, essenceContainerData, false);
}

MXFessenceContainerData::MXFessenceContainerData() : KLVset(tnULDictionary::entry(ul::EssenceContainerData)) {
    declare();
}
MXFessenceContainerData::MXFessenceContainerData(const tnUL& key) : KLVset(key) { declare(); }

// Ties a package to its streams: linkedPackageUid names the package by its UMID, bodySID the
// stream with its essence and indexSID the one with its index table.
void MXFessenceContainerData::declare() {
    addUmidItem(0x2701, linkedPackageUid, false);
    addUmidItem(0x4401, packageUid, true);
    addUidItem(0x3C09, generationUid, true);
    addBytesItem(0x3F06, Kind::k32BitValue, indexSID, true);
    addBytesItem(0x3F07, Kind::k32BitValue, bodySID, false);
}

// ---- packages -------------------------------------------------------------------------------

MXFgenericPackage::MXFgenericPackage(const tnUL& key) : KLVset(key) {
    addItem(std::make_unique<KLVinstanceUmidItem>(0x4401, packageUid));
    addUidItem(0x3C09, generationUid, true);
    addStringItem(0x4402, packageName, true);
    addTimeItem(0x4405, packageCreationDate);
    addUidListItem(0x4403, tracks, false);
    addTimeItem(0x4404, packageModifiedDate);
    addUidListItem(0x4406, userComments, true);
}

MXFmaterialPackage::MXFmaterialPackage() : MXFgenericPackage(tnULDictionary::entry(ul::MaterialPackage)) {}
MXFmaterialPackage::MXFmaterialPackage(const tnUL& key) : MXFgenericPackage(key) {}

// Delegates to the key constructor, so the two extra items are declared in one place, after those
// of the generic package.
MXFsourcePackage::MXFsourcePackage() : MXFsourcePackage(tnULDictionary::entry(ul::SourcePackage)) {}
MXFsourcePackage::MXFsourcePackage(const tnUL& key) : MXFgenericPackage(key) {
    addUidItem(0x4701, descriptor, false);
    addUlItem(0x3004, essenceContainer, true);
}

// ---- tracks -----------------------------------------------------------------------------------

MXFstaticTrack::MXFstaticTrack() : KLVset(tnULDictionary::entry(ul::StaticTrack)) { declare(); }
MXFstaticTrack::MXFstaticTrack(const tnUL& key) : KLVset(key) { declare(); }

void MXFstaticTrack::declare() {
    addUidItem(0x0102, generationUid, true);
    addBytesItem(0x4801, Kind::k32BitValue, trackId, false);
    addBytesItem(0x4804, Kind::k32BitValue, trackNumber, false);
    addStringItem(0x4802, trackName, true);
    addUidItem(0x4803, sequence, false);
}

// The static track's constructor has already run its own declare on this object, so the call here
// is to MXFtrack::declare and adds just the edit rate and the origin.
MXFtrack::MXFtrack() : MXFstaticTrack(tnULDictionary::entry(ul::Track)) { declare(); }
MXFtrack::MXFtrack(const tnUL& key) : MXFstaticTrack(key) { declare(); }

void MXFtrack::declare() {
    addBytesItem(0x4B01, Kind::kRationalValue, editRate, false);
    addBytesItem(0x4B02, Kind::k64BitValue, origin, false);
}

// ---- components --------------------------------------------------------------------------------

MXFsequence::MXFsequence() : KLVset(tnULDictionary::entry(ul::Sequence)) { declare(); }
MXFsequence::MXFsequence(const tnUL& key) : KLVset(key) { declare(); }

void MXFsequence::declare() {
    addBaseUlItem(0x0201, dataDefinition, false);
    addUidItem(0x0102, generationUid, true);
    addBytesItem(0x0202, Kind::k64BitValue, duration, true);
    addUidListItem(0x1001, structuralComponents, false);
}

void MXFsequence::patchDuration(std::uint64_t value) { duration = static_cast<std::int64_t>(value); }

MXFsourceClip::MXFsourceClip() : KLVset(tnULDictionary::entry(ul::SourceClip)) { declare(); }
MXFsourceClip::MXFsourceClip(const tnUL& key) : KLVset(key) { declare(); }

void MXFsourceClip::declare() {
    addUlItem(0x0201, dataDefinition, false);
    addUidItem(0x0102, generationUid, true);
    addBytesItem(0x1201, Kind::k64BitValue, startPosition, false);
    addBytesItem(0x0202, Kind::k64BitValue, duration, false);
    addUmidItem(0x1101, sourcePackageId, true);
    addBytesItem(0x1102, Kind::k32BitValue, sourceTrackId, false);
}

void MXFsourceClip::patchDuration(std::uint64_t value) {
    if (audio48k) {
        // Video frames to 48 kHz samples: the denominator widened as signed,
        // the numerator as unsigned, the product kept to 64 bits.
        const auto denominator = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(static_cast<std::int32_t>(mxfDenominator(videoEditRate))));
        const std::uint64_t numerator = mxfNumerator(videoEditRate);
        // A division by zero would be undefined, so the method logs and leaves, and duration keeps
        // what it held before.
        if (numerator == 0) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Source clip duration not converted: the video edit rate is zero");
            return;
        }
        // Multiplying first leaves a single rounding, downwards, at the end. At 25/1, 100 frames
        // give 100 * 1 * 48000 / 25 = 192000 samples. At 30000/1001, 100 frames give 160160, and a
        // single frame gives 1601, its 0.6 dropped.
        value = value * denominator * 48000u / numerator;
    }
    duration = static_cast<std::int64_t>(value);
}

MXFtimecodeSegment::MXFtimecodeSegment() : KLVset(tnULDictionary::entry(ul::TimecodeSegment)) { declare(); }
MXFtimecodeSegment::MXFtimecodeSegment(const tnUL& key) : KLVset(key) { declare(); }

void MXFtimecodeSegment::declare() {
    addBaseUlItem(0x0201, dataDefinition, false);
    addUidItem(0x0102, generationUid, true);
    addBytesItem(0x1501, Kind::k64BitValue, startTimecode, false);
    addBytesItem(0x0202, Kind::k64BitValue, duration, false);
    addBytesItem(0x1502, Kind::k16BitValue, roundedTimecodeBase, false);
    addBytesItem(0x1503, Kind::k8BitValue, dropFrame, false);
}

void MXFtimecodeSegment::patchDuration(std::uint64_t value) { duration = static_cast<std::int64_t>(value); }

MXFnetworkLocator::MXFnetworkLocator() : KLVset(tnULDictionary::entry(ul::NetworkLocator)) { declare(); }
MXFnetworkLocator::MXFnetworkLocator(const tnUL& key) : KLVset(key) { declare(); }

void MXFnetworkLocator::declare() {
    addUidItem(0x0102, generationUid, true);
    addStringItem(0x4001, urlString, false);
}

// ---- index table segment ------------------------------------------------------------------------

MXFindexTableSegment::MXFindexTableSegment() : KLVset(tnULDictionary::entry(ul::IndexTableSegment)) { declare(); }
MXFindexTableSegment::MXFindexTableSegment(const tnUL& key) : KLVset(key) { declare(); }

void MXFindexTableSegment::declare() {
    addBytesItem(0x3F0B, Kind::kRationalValue, indexEditRate, false);
    addBytesItem(0x3F0C, Kind::k64BitValue, indexStartPosition, false);
    addBytesItem(0x3F0D, Kind::k64BitValue, indexDuration, false);
    addBytesItem(0x3F05, Kind::k32BitValue, editUnitByteCount, false);
    addBytesItem(0x3F06, Kind::k32BitValue, indexSID, true);
    addBytesItem(0x3F07, Kind::k32BitValue, bodySID, true);
    addBytesItem(0x3F08, Kind::k8BitValue, sliceCount, false);
    addBytesItem(0x3F0E, Kind::k8BitValue, posTableCount, true);
    addBytesItem(0x3F11, Kind::k8BitValue, singleIndexLocation, true);
    addBytesItem(0x3F13, Kind::k8BitValue, forwardIndexDirection, true);
    addBytesItem(0x3F12, Kind::k8BitValue, singleEssenceLocation, true);
    addItem(std::make_unique<KLVdeltaEntry>(0x3F09, deltaEntries, true));
    addItem(std::make_unique<KLVindexEntry>(0x3F0A, indexEntries, true));
}

// Returns a reference into the vector, which holds good until the next addIndexEntry, as that may
// move the entries.
MXFindexEntry& MXFindexTableSegment::getEntry(std::uint32_t index) {
    if (index >= indexEntries.size()) TN_THROW(tnException, L"Out of range in MXFindexTableSegment", TN_E_FAIL);
    return indexEntries[index];
}

// Kinds 0 and 1 add one entry and count one edit unit. Kind 2 adds two equal entries but counts
// one unit, and kind 3 adds an entry without counting it, so indexEntries.size() and indexDuration
// may differ. Any other kind is dropped silently.
void MXFindexTableSegment::addIndexEntry(std::uint64_t streamOffset, const std::uint32_t* sliceOffsets, int sliceCount,
                                         std::int8_t temporalOffset, std::int8_t keyFrameOffset, std::uint8_t flags,
                                         int kind) {
    if (kind < 0 || kind > 3) return;
    MXFindexEntry entry;
    entry.streamOffset = streamOffset;
    entry.flags = flags;
    entry.temporalOffset = temporalOffset;
    entry.keyFrameOffset = keyFrameOffset;
    // The parameter hides the member of the same name, which addDeltaEntry keeps. The caller's
    // array must hold at least as many offsets as are copied; slots past them keep the initial
    // values of MXFindexEntry.
    if (sliceCount > 0 && sliceOffsets) {
        const auto kept = std::min<std::size_t>(static_cast<std::size_t>(sliceCount), entry.slots.size());
        std::copy(sliceOffsets, sliceOffsets + kept, entry.slots.begin());
    }
    if (kind == 2) {
        // A frame takes two entries here, so a distance in frames is doubled to count entries: -3
        // becomes -6. The result must fit eight signed bits, so inputs from -64 to 63 survive the
        // cast.
        entry.temporalOffset = static_cast<std::int8_t>(temporalOffset * 2);
        entry.keyFrameOffset = static_cast<std::int8_t>(keyFrameOffset * 2);
        indexEntries.push_back(entry);
    }
    indexEntries.push_back(entry);
    if (kind != 3) ++indexDuration;
}

void MXFindexTableSegment::addDeltaEntry(std::int8_t posTableIndex, std::uint8_t slice, std::uint32_t elementDelta) {
    deltaEntries.push_back(MXFdeltaEntry{posTableIndex, slice, elementDelta});
    // Keeps the highest slice number, not the number of slices: entries in slices 0, 0 and 1 give
    // 1. A later entry in a lower slice does not bring it down.
    sliceCount = std::max(sliceCount, slice);
}

// Lays out one edit unit as system item, leading elements, main element, trailing elements. With a
// system item of 512, no leading elements, a main element of 250000 and two trailing ones of 5760,
// the offsets are 0, 512, 250512 and 256272, all in slice 0. Entries are appended, so call it on a
// segment that has none.
void MXFindexTableSegment::setDeltaEntries(const tnMxfDeltaLayout& layout) {
    if (layout.systemItemSize == 0 && layout.mainElementSize == 0 && layout.trailingElementSize == 0 &&
        layout.leadingElementSize == 0) {
        addDeltaEntry(0, 0, 0);
        return;
    }
    std::uint8_t slice = 0;
    std::uint32_t delta = 0;
    if (layout.systemItemSize != 0) {
        addDeltaEntry(0, 0, 0);
        delta = layout.systemItemSize;
    }
    // An element of varying size ends its slice: what follows starts a new one.
    for (unsigned i = 0; i < layout.leadingElementCount; ++i) {
        addDeltaEntry(0, slice, delta);
        if (layout.leadingElementSize != 0) {
            delta += layout.leadingElementSize;
        } else {
            delta = 0;
            ++slice;
        }
    }
    addDeltaEntry(0, slice, delta);
    if (layout.mainElementSize != 0) {
        delta += layout.mainElementSize;
    } else {
        // With a system item of 512 and a main size of 0, the main element sits at 512 in slice 0,
        // and two trailing elements of 5760 at 0 and 5760 in slice 1. If nothing follows, the new
        // slice never reaches addDeltaEntry and sliceCount does not count it.
        ++slice;
        delta = 0;
    }
    for (unsigned i = 0; i < layout.trailingElementCount; ++i) {
        addDeltaEntry(0, slice, delta);
        delta += layout.trailingElementSize;
    }
}

// Goes through addDeltaEntry so that sliceCount follows the copied entries, which are added to
// those already here. The source must be another segment, since growing the vector being walked
// would invalidate the loop.
void MXFindexTableSegment::copyDeltaEntries(const MXFindexTableSegment& from) {
    for (const MXFdeltaEntry& entry : from.deltaEntries)
        addDeltaEntry(entry.posTableIndex, entry.slice, entry.elementDelta);
}

void MXFindexTableSegment::writeLocationFlags() {
    singleIndexLocation = 0;
    singleEssenceLocation = 0;
    forwardIndexDirection = 0;
    // The three items are optional and hold 0, so they are marked set to make the zeros count as
    // stated values.
    markItemSet(0x3F11, true);
    markItemSet(0x3F12, true);
    markItemSet(0x3F13, true);
}

// Puts the known tags in a fixed order, whatever order the base gives, and leaves the others
// behind them. A base order of 3F0A, 3F0B, 8001, 3C0A comes out as 3C0A, 3F0B, 3F0A, 8001. Both
// lists point at the same items; nothing is copied.
std::vector<KLVsetItem*> MXFindexTableSegment::writeOrder() const {
    static constexpr std::uint16_t kFixedOrder[] = {0x3C0A, 0x3F0B, 0x3F0C, 0x3F0D, 0x3F05, 0x3F06, 0x3F07,
                                                    0x3F08, 0x3F0E, 0x3F11, 0x3F12, 0x3F13, 0x3F09, 0x3F0A};
    std::vector<KLVsetItem*> rest = KLVset::writeOrder();
    std::vector<KLVsetItem*> order;
    order.reserve(rest.size());
    for (const std::uint16_t tag : kFixedOrder) {
        const auto it = std::find_if(rest.begin(), rest.end(), [tag](const KLVsetItem* i) { return i->tag() == tag; });
        if (it == rest.end()) continue;
        order.push_back(*it);
        rest.erase(it);
    }
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
}

// ---- partition pack -------------------------------------------------------------------------------

std::uint8_t mxfPartitionStatus(bool closed, bool complete) {
    // The four MXF states: 1 is open and incomplete, 2 closed and incomplete, 3 open and complete,
    // 4 closed and complete.
    if (closed && complete) return 4;
    if (complete) return 3;
    return closed ? 2 : 1;
}

MXFpackHeader::MXFpackHeader() = default;
MXFpackHeader::MXFpackHeader(const tnUL& key) : KLVset(key) {}

// Counts the value alone; write adds 20 bytes for the key and the length. The fields before the
// labels come to 88 bytes, which kFixedSize has to match.
std::uint32_t MXFpackHeader::size() { return kFixedSize + 16 * static_cast<std::uint32_t>(essenceContainers.size()); }

tnResult MXFpackHeader::read(tnKlvParser& parser, std::uint32_t length) {
    std::vector<std::uint8_t> fixed;
    try {
        fixed = parser.readValue(kFixedSize);
    } catch (const tnParseException& e) {
        // A failed read comes back as the parser's code, before any member has changed.
        return e.code();
    }
    tn::ByteCursor in(fixed.data(), fixed.size(), tnKlvParser::kParseFailure);
    majorVersion = in.be16();
    minorVersion = in.be16();
    kagSize = in.be32();
    thisPartition = in.be64();
    previousPartition = in.be64();
    footerPartition = in.be64();
    headerByteCount = in.be64();
    indexByteCount = in.be64();
    indexSID = in.be32();
    bodyOffset = in.be64();
    bodySID = in.be32();
    tnUL read(in.bytes(16).data());
    const tnUL* pattern = tnULDictionary::instance().lookup(&read);
    std::array<std::uint8_t, 4> tail;
    // The last four bytes are taken as the file has them and kept beside the dictionary entry, so
    // a variant of the pattern does not lose its own values.
    std::copy(read.bytes().begin() + 12, read.bytes().end(), tail.begin());
    operationalPattern = std::make_unique<tnULRef>(*pattern, tail);
    // The lookup hands back the pointer it was given when it knows no entry. By then the fixed
    // fields are stored, while the container labels stay unread and essenceContainers is
    // unchanged.
    if (pattern == &read) return kUnknownPattern;
    const std::uint32_t count = in.be32();
    in.be32();  // the element size, 16 in every file seen
    // Only the labels the pack holds: a count reaching past them is not believed.
    const std::uint32_t held = (length - kFixedSize) / 16;
    essenceContainers.clear();
    for (std::uint32_t i = 0; i < std::min(count, held); ++i) {
        tnUL key;
        const tnUL* label = parser.readKey(key);
        std::copy(key.bytes().begin() + 12, key.bytes().end(), tail.begin());
        essenceContainers.push_back(std::make_unique<tnULRef>(*label, tail));
    }
    return TN_S_OK;
}

tnResult MXFpackHeader::write(tnEssence& out) {
    // Without flags from the caller the pack goes out as open and incomplete, status 1, whatever
    // byte 14 of the stored key says. A pack with no key writes nothing and reports a missing
    // value.
    return key() ? write(out, *key(), false, false) : KLVsetItem::kMissingValue;
}

tnResult MXFpackHeader::write(tnEssence& out, const tnUL& packKey, bool closed, bool complete) {
    // The 20 is 16 bytes of key and 4 of length; writeBerLengthToBuffer has to fill exactly those
    // 4 for the total to come out right.
    std::vector<std::uint8_t> bytes(20 + size());
    std::uint8_t* cursor = bytes.data();
    KLVWriterBuffer buffer(cursor, bytes.size());
    tnUL::Bytes keyBytes = packKey.bytes();
    keyBytes[14] = mxfPartitionStatus(closed, complete);
    buffer.write(keyBytes.data(), 16);
    writeBerLengthToBuffer(buffer, size());
    const auto put = [&](std::uint64_t value, unsigned width) {
        std::uint8_t be[8];
        // High byte first: a kagSize of 512 at width 4 comes out as 00 00 02 00. The width must
        // not pass 8, the size of the array.
        for (unsigned i = 0; i < width; ++i) be[i] = static_cast<std::uint8_t>(value >> 8 * (width - 1 - i));
        buffer.write(be, width);
    };
    put(majorVersion, 2);
    put(minorVersion, 2);
    put(kagSize, 4);
    put(thisPartition, 8);
    put(previousPartition, 8);
    put(footerPartition, 8);
    put(headerByteCount, 8);
    put(indexByteCount, 8);
    put(indexSID, 4);
    put(bodyOffset, 8);
    put(bodySID, 4);
    // A missing pattern is written as 16 zero bytes, so the fields after it keep their places.
    const tnUL::Bytes pattern = operationalPattern ? operationalPattern->bytes() : tnUL::Bytes{};
    buffer.write(pattern.data(), 16);
    put(essenceContainers.size(), 4);
    put(16, 4);
    for (const auto& container : essenceContainers) buffer.write(container->bytes().data(), 16);
    return out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}
