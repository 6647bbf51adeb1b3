// The writer's half of the model: the operational pattern and preface of a
// new file, the primer pack and header metadata, body and footer partitions
// (with every partition closed at the end) and the random index pack. Every
// write's result is passed on: a file that could not be written whole must
// not be reported as written.
#include <algorithm>
#include <array>

#include "KLVWriter.h"
#include "KLVtimeStamp.h"
#include "tnMxf.h"
#include "tnMxfParser.h"
#include "tnMxfStaticTags.h"
#include "tnVersion.h"

namespace {

// Key, 4 byte length, batch header of count and entry size, then 115 entries of a 2 byte tag and a
// 16 byte label: 2098 bytes. headerMetadataSize counts with this while mxfWritePrimerPack writes
// whatever tnMxfStaticTags() holds, so a change to that table has to be matched here.
constexpr std::uint32_t kPrimerStaticBytes = 16 + 4 + 8 + 115 * 18;

// A fill item takes at least 20 bytes: a smaller reserve is raised to that.
std::uint32_t fillableReserve(std::uint32_t reserve) { return reserve != 0 && reserve < 20 ? 20 : reserve; }

template <unsigned Width>
std::array<std::uint8_t, Width> bigEndian(std::uint64_t value) {
    std::array<std::uint8_t, Width> bytes{};
    // The highest byte goes first, so bigEndian<4>(18) gives 00 00 00 12 in hex. Bits that do not
    // fit into Width bytes are dropped.
    for (unsigned i = 0; i < Width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> 8 * (Width - 1 - i));
    return bytes;
}

// Keeps the first failure of a run of writes.
struct FirstFailure {
    tnResult result = TN_S_OK;
    void note(tnResult r) {
        // Later writes still run after a failure, but they cannot replace the result that was
        // noted first.
        if (!tnFailed(result) && tnFailed(r)) result = r;
    }
    template <std::size_t N>
    void put(tnEssence& out, const std::array<std::uint8_t, N>& bytes) {
        note(out.write(bytes.data(), static_cast<std::uint32_t>(N)));
    }
};

}  // namespace

// Writes the fixed tags first and then the dynamic ones, without looking for a tag present in
// both. Writing goes on after an error and the first failure is returned.
tnResult mxfWritePrimerPack(tnEssence& out, const std::vector<std::pair<std::uint16_t, tnUL::Bytes>>& dynamic) {
    FirstFailure failure;
    const std::uint64_t count = tnMxfStaticTags().size() + dynamic.size();
    const tnUL::Bytes primerKey = tnULDictionary::entry(ul::PrimerPack).bytes();
    failure.note(out.write(primerKey.data(), 16));
    // The length covers 18 bytes for each entry plus the two 4 byte fields of the batch header.
    // With 117 entries that is 2106 + 8 = 2114.
    failure.note(out.writeBerLength(18 * count + 8));
    failure.put(out, bigEndian<4>(count));
    failure.put(out, bigEndian<4>(18));
    const auto entry = [&](std::uint16_t tag, const tnUL::Bytes& label) {
        failure.put(out, bigEndian<2>(tag));
        failure.note(out.write(label.data(), 16));
    };
    for (const tnMxfStaticTag& fixed : tnMxfStaticTags()) entry(fixed.tag, fixed.label());
    for (const auto& [tag, label] : dynamic) entry(tag, label);
    return failure.result;
}

tnResult mxfWritePrimerPack(tnEssence& out, tnULDictionary& labels) {
    std::vector<std::pair<std::uint16_t, tnUL::Bytes>> dynamic;
    // next() takes no argument, so the table itself keeps the place of the walk; nothing else may
    // walk the same table meanwhile. A label's kind() serves as its local tag and is cut to 16
    // bits.
    for (const tnUL* label = labels.first(); label; label = labels.next())
        dynamic.emplace_back(static_cast<std::uint16_t>(label->kind()), label->bytes());
    return mxfWritePrimerPack(out, dynamic);
}

// m_preface is a plain pointer to the object returned. The caller has to keep the shared pointer,
// as writerPreface does in m_ownedSets, or m_preface is left dangling.
std::shared_ptr<MXFpreface> tnMxfParser::makePreface() {
    auto made = std::make_shared<MXFpreface>(wrapperForSets());
    m_preface = made.get();
    return made;
}

tnResult tnMxfParser::registerWriterSet(KLVset* set, bool owned) {
    // The order of this list is the order in which writeHeaderMetadata puts the sets into the
    // file. Nothing is checked for duplicates, so a set listed twice is also counted and written
    // twice.
    m_allSets.push_back(set);
    if (owned) {
        // The sets a writer makes here are owned through ownedSets already;
        // a set handed over for ownership is taken by its own shared pointer.
        const bool held = std::any_of(m_ownedSets.begin(), m_ownedSets.end(),
                                      [&](const std::shared_ptr<KLVset>& s) { return s.get() == set; });
        if (!held) m_ownedSets.emplace_back(set);
    }
    const auto wrapper = getWrapper();
    return wrapper ? wrapper->writerSetListed(*set) : TN_S_OK;
}

// Keeps a pointer to labelTable, which must stay alive until the last header metadata has been
// written, since the table is read again for both size and content.
tnResult tnMxfParser::setOperationalPattern(std::int32_t kind, std::uint32_t kag, tnULDictionary& labelTable,
                                            bool multiTrack) {
    m_writerLabels = &labelTable;
    const auto pattern = [&](ul::Id id, std::uint8_t qualifier) {
        m_pack.operationalPattern = std::make_unique<tnULRef>(tnULDictionary::entry(id));
        // tail()[2] is byte 14 of the label. Several tracks add 8 to the qualifier: 1 becomes 9
        // and 7 becomes 15. A qualifier of 0 leaves the byte as the dictionary has it.
        if (qualifier) m_pack.operationalPattern->tail()[2] = qualifier;
    };
    switch (kind) {
        case kOpAtom:
            pattern(ul::Atoms, 0);
            break;
        case kOp1a:
            pattern(ul::Op1a, multiTrack ? 9 : 1);
            break;
        case kOp1b:
            pattern(ul::Op1b, multiTrack ? 15 : 7);
            break;
        case 10:
            pattern(ul::Op3c, multiTrack ? 15 : 7);
            break;
        // An unlisted kind leaves the pack's pattern untouched, possibly null, which is why it is
        // tested before it is copied to the preface.
        default:
            break;
    }
    m_pack.kagSize = kag;
    // This comes before the content storage is registered, so a preface created here stands ahead
    // of it in the list of sets.
    writerPreface();
    m_preface->newInstanceUid();
    m_preface->version = 0x0102;
    m_preface->objectModelVersion = 1;
    if (m_pack.operationalPattern) {
        const tnUL::Bytes bytes = m_pack.operationalPattern->bytes();
        // The preface gets a reference of its own, built from the same label and the four tail
        // bytes, because the pack's is held by a unique_ptr and cannot be shared.
        m_preface->operationalPattern =
            std::make_unique<tnULRef>(m_pack.operationalPattern->label(),
                                      std::array<std::uint8_t, 4>{bytes[12], bytes[13], bytes[14], bytes[15]});
    }
    m_preface->isRipPresent = 1;
    m_preface->markItemSet(m_preface->isRipPresentTag, true);
    m_preface->contentStorage = m_contentStorage.newInstanceUid();
    // The content storage is a member of the parser. Registering it as owned would put it under a
    // shared pointer that later tries to delete it.
    return registerWriterSet(&m_contentStorage, false);
}

// Adds up the aligned primer pack, the sets and the reserve. The total is not rounded to the KAG
// here; writeFooterPartition does that. Anything newly written in writeHeaderMetadata must be
// counted here as well.
std::uint32_t tnMxfParser::headerMetadataSize(std::uint32_t kag) {
    const std::uint64_t labels = m_writerLabels ? m_writerLabels->size() : 0;
    std::uint64_t total = kagAlignedSize(kag, kPrimerStaticBytes + 18 * labels);
    // The 20 bytes are a 16 byte key and a 4 byte length around the set, so a set of 80 bytes
    // counts as 100.
    for (KLVset* set : m_allSets) total += std::uint64_t{set->size()} + 20;
    for (const auto& set : m_moduleSets) total += std::uint64_t{set->size()} + 20;
    return static_cast<std::uint32_t>(total + fillableReserve(m_headerReserve));
}

// Writes the primer pack first, since the sets behind it use its local tags. Without a label table
// only the fixed tags are listed. The first failure is returned after the remaining writes have
// been tried.
tnResult tnMxfParser::writeHeaderMetadata(std::uint32_t kag, tnEssence& out) {
    FirstFailure failure;
    failure.note(m_writerLabels ? mxfWritePrimerPack(out, *m_writerLabels) : mxfWritePrimerPack(out, {}));
    failure.note(out.writeKagFill(kag));
    for (KLVset* set : m_allSets) failure.note(set->write(out));
    for (const auto& set : m_moduleSets) failure.note(set->write(out));
    std::uint64_t gap = 0;
    if (kag > 1 && out.position() % kag != 0) {
        gap = kag - out.position() % kag;
        // A gap too small for a fill item is stretched by one KAG. With a KAG of 512, position
        // 1000 leaves 24 bytes, which is enough, while position 1010 leaves 14 and gives 526.
        if (gap < 20) gap += kag;
    }
    const std::uint64_t fill = gap + fillableReserve(m_headerReserve);
    // One fill item covers both the alignment and the reserve. Its key and length take 20 bytes,
    // so a total of 24 is written as a fill with 4 bytes of value.
    if (fill != 0) failure.note(out.writeFill(fill - 20));
    return failure.result;
}

// m_pack is reused for partition after partition, so every field that differs is set again here.
// The essence or index bytes that belong to the partition are written by the caller afterwards.
tnResult tnMxfParser::writeBodyPartition(tnEssence& out, std::uint32_t indexSID, std::uint64_t indexByteCount,
                                         std::uint32_t bodySID, std::uint64_t bodyOffset) {
    const std::uint64_t at = out.position();
    m_ripEntries[at] = bodySID;
    // Must come before thisPartition is overwritten, or the link back to the partition before is
    // lost.
    m_pack.previousPartition = m_pack.thisPartition;
    m_pack.thisPartition = at;
    // The footer's place is not known yet. writeFooterPartition puts it in when it is told to
    // close the partitions.
    m_pack.footerPartition = 0;
    m_pack.headerByteCount = 0;
    m_pack.indexByteCount = indexByteCount;
    m_pack.indexSID = indexSID;
    m_pack.bodySID = bodySID;
    m_pack.bodyOffset = bodyOffset;
    if (const tnResult written = m_pack.write(out, tnULDictionary::entry(ul::PartitionPackBody), false, true);
        tnFailed(written))
        return written;
    return out.writeKagFill(m_pack.kagSize);
}

// Unlike the header writer this stops at the first failure, so partitions are not marked closed
// when the footer itself could not be written. With an indexSID the pack announces the index
// bytes, but the segments are not written here and have to follow from the caller.
tnResult tnMxfParser::writeFooterPartition(tnEssence& out, std::uint32_t indexSID, bool withHeaderMetadata,
                                           bool closePartitions) {
    const std::uint64_t at = out.position();
    const std::uint32_t kag = m_pack.kagSize;
    // Entered before the closing loop runs, so the footer is patched along with the others and
    // also appears in the random index pack. Its body SID is 0 because it holds no essence.
    m_ripEntries[at] = 0;
    m_pack.footerPartition = at;
    m_pack.previousPartition = m_pack.thisPartition;
    m_pack.thisPartition = at;
    // The size goes into the pack before the metadata is written, so sets must not be added or
    // changed between this line and writeHeaderMetadata.
    m_pack.headerByteCount = withHeaderMetadata ? kagAlignedSize(kag, headerMetadataSize(kag)) : 0;
    m_pack.indexByteCount = indexSID != 0 ? indexByteCount(kag) : 0;
    m_pack.indexSID = indexSID;
    m_pack.bodySID = 0;
    m_pack.bodyOffset = 0;
    tnResult result = m_pack.write(out, tnULDictionary::entry(ul::PartitionPackFooter), true, true);
    if (!tnFailed(result)) result = out.writeKagFill(kag);
    if (!tnFailed(result) && withHeaderMetadata) result = writeHeaderMetadata(kag, out);
    if (tnFailed(result) || !closePartitions) return result;
    const auto footer = bigEndian<8>(at);
    const std::uint8_t closedComplete = mxfPartitionStatus(true, true);
    for (const auto& entry : m_ripEntries) {
        // Byte 14 of a partition pack's key carries its open or closed and complete status, so
        // this single byte changes the state of the partition.
        if (const tnResult patched = out.writeAt(entry.first + 14, 1, &closedComplete); tnFailed(patched))
            return patched;
        // The footer offset lies at 44: key 16, length 4, two version fields of 2, KAG size 4,
        // then this and previous partition with 8 each. That holds only while the pack is written
        // with a 4 byte length.
        if (const tnResult patched = out.writeAt(entry.first + 44, 8, footer.data()); tnFailed(patched)) return patched;
    }
    return result;
}

// Lists the partitions noted in m_ripEntries, so it has to come after the last partition has been
// written. The map is keyed by file offset, and a second entry for an offset replaces the first.
tnResult tnMxfParser::writeRandomIndexPack(tnEssence& out) {
    FirstFailure failure;
    const std::uint64_t n = m_ripEntries.size();
    const tnUL::Bytes key = tnULDictionary::entry(ul::RandomIndexPack).bytes();
    failure.note(out.write(key.data(), 16));
    // Twelve bytes for each partition, 4 of body SID and 8 of offset, plus the closing length.
    // Three partitions give 40.
    failure.note(out.writeBerLength(12 * n + 4));
    for (const auto& [offset, bodySID] : m_ripEntries) {
        failure.put(out, bigEndian<4>(bodySID));
        failure.put(out, bigEndian<8>(offset));
    }
    // The last field is the size of the whole pack, key and length field included, so a reader can
    // find its start from the end of the file. For three partitions it is 16 + 4 + 36 + 4 = 60.
    failure.put(out, bigEndian<4>(12 * n + 24));
    return failure.result;
}

tnResult tnMxfParser::writeIndexPartition(tnEssence& out, std::uint32_t bodySID, std::uint64_t bodyOffset) {
    const std::uint32_t kag = m_pack.kagSize;
    // Has to run before the index is counted and written, so that the size in the partition pack
    // and the segments behind it come from the same resolved entries.
    resolveTemporalOffsets();
    // Index SID 2 is the value addEssenceContainerData gives; the two must agree for a reader to
    // connect the index with its essence.
    if (const tnResult written = writeBodyPartition(out, 2, indexByteCount(kag), bodySID, bodyOffset);
        tnFailed(written))
        return written;
    return writeIndexSegments(kag, out);
}

// ---- the writer's sets --------------------------------------------------------------------------

namespace {

// The product's identifier in every Identification set it writes.
constexpr tnUID::Value kProductUid{0x7a, 0x31, 0x5c, 0x0e, 0x48, 0x9d, 0x4b, 0x62,
                                   0x9f, 0x13, 0xd4, 0x27, 0x81, 0x6a, 0xe0, 0x55};

// Builds a separate reference for each caller, who owns it. A kind outside 2 to 6 gives null, and
// the set is then left without a data definition.
std::unique_ptr<tnULRef> dataDefinitionOf(std::int32_t kind) {
    switch (kind) {
        case 2: {
            // 06.0E.2B.34.04.01.01.01.01.03.02.01.01.00.00.00
            auto timecode = std::make_unique<tnULRef>(tnULDictionary::entry(ul::Timecode));
            // tail()[0] is byte 12 of the label. The change is made to the new reference, not to
            // the dictionary's entry.
            timecode->tail()[0] = 0x01;
            return timecode;
        }
        case 3:
            return std::make_unique<tnULRef>(tnULDictionary::entry(ul::Picture));
        case 4:
            return std::make_unique<tnULRef>(tnULDictionary::entry(ul::Sound));
        case 5:
            return std::make_unique<tnULRef>(tnULDictionary::entry(ul::DataTrack));
        case 6:
            return std::make_unique<tnULRef>(tnULDictionary::entry(ul::DescriptiveMetadata));
        default:
            return nullptr;
    }
}

}  // namespace

// Creates a set, gives it its instance UID and enters it in both lists: m_allSets for writing and
// m_ownedSets for its lifetime. The reference returned stays valid for as long as m_ownedSets
// keeps the set.
template <typename Set>
Set& tnMxfParser::makeWriterSet(const tnUL& key) {
    auto made = std::make_shared<Set>(key);
    made->newInstanceUid();
    Set& set = *made;
    // Passed as not owned because the shared pointer is stored on the next line. Passing true
    // would wrap the same raw pointer in a second, unrelated shared pointer and delete the set
    // twice.
    registerWriterSet(&set, false);
    m_ownedSets.push_back(std::move(made));
    return set;
}

// Creates the preface on first use, so the methods that add to it can be called before or after
// setOperationalPattern. An existing preface is returned unchanged.
MXFpreface& tnMxfParser::writerPreface() {
    if (!m_preface) {
        auto made = makePreface();
        made->newInstanceUid();
        registerWriterSet(m_preface, false);
        m_ownedSets.push_back(std::move(made));
    }
    return *m_preface;
}

void tnMxfParser::addIdentification() {
    MXFpreface& preface = writerPreface();
    makeTimeStamp(preface.lastModifiedDate);
    m_generationUid = std::make_unique<tnUID>();
    m_generationUid->generate(nullptr);
    auto& identification = makeWriterSet<MXFidentification>(tnULDictionary::entry(ul::Identification));
    identification.companyName = L"Tolvern Dirudaroz";
    identification.productName = L"Halvex";
    identification.versionString = tnVersion::kCommaText;
    identification.thisGenerationUid = m_generationUid.get();
    // The same time is used as the preface's last modification, so the two sets agree to the last
    // digit.
    identification.modificationDate = preface.lastModifiedDate;
    if (!m_productUid) m_productUid = std::make_unique<tnUID>(kProductUid);
    identification.productUid = m_productUid.get();
    m_identifications.insert(&identification);
    preface.identifications.push_back(identification.instanceUid());
}

// The UID returned identifies the new package and is what addTrack and addStaticTrack take as
// their package argument. An empty name is treated like a null one and leaves packageName alone.
tnUID* tnMxfParser::addMaterialPackage(tnUMID* umid, const wchar_t* name) {
    auto& package = makeWriterSet<MXFmaterialPackage>(tnULDictionary::entry(ul::MaterialPackage));
    package.packageUid = umid;
    if (name && *name) package.packageName = name;
    makeTimeStamp(package.packageCreationDate);
    package.packageModifiedDate = package.packageCreationDate;
    insertUid(m_contentStorage.packages, package.instanceUid());
    m_materialPackages[package.instanceUid()->hash()] = &package;
    return package.instanceUid();
}

// The descriptor stays the caller's: it is registered without ownership and must live until the
// last header metadata has been written. It gets a new instance UID here, so a reference taken to
// its earlier one no longer fits.
tnUID* tnMxfParser::addSourcePackage(tnUMID* umid, MXFfileDesc& descriptor, const wchar_t* name) {
    auto& package = makeWriterSet<MXFsourcePackage>(tnULDictionary::entry(ul::SourcePackage));
    package.packageUid = umid;
    if (name) package.packageName = name;
    makeTimeStamp(package.packageCreationDate);
    package.packageModifiedDate = package.packageCreationDate;
    insertUid(m_contentStorage.packages, package.instanceUid());
    m_sourcePackages[package.instanceUid()->hash()] = &package;
    package.descriptor = descriptor.newInstanceUid();
    m_fileDescriptors[package.descriptor->hash()] = &descriptor;
    registerWriterSet(&descriptor, false);
    if (auto* multiple = dynamic_cast<MXFmultiEssence*>(&descriptor)) {
        for (tnUID* uid : multiple->subDescriptors) {
            // Sub-descriptors are looked up by UID, so they must already be known to mxfSetOf. One
            // that is not found, or is not a file descriptor, is passed over without an error.
            auto* sub = dynamic_cast<MXFfileDesc*>(mxfSetOf(uid));
            if (!sub) continue;
            m_fileDescriptors[uid->hash()] = sub;
            registerWriterSet(sub, false);
        }
    }
    return package.instanceUid();
}

// Makes a track and its sequence together and returns the sequence's UID, not the track's. The
// sequence gets the descriptive metadata definition, and its duration is not set because a static
// track has no timeline.
tnUID* tnMxfParser::addStaticTrack(tnUID* package, std::uint32_t trackId, const wchar_t* name) {
    auto& track = makeWriterSet<MXFstaticTrack>(tnULDictionary::entry(ul::StaticTrack));
    track.trackId = trackId;
    if (name) track.trackName += name;
    // If the package is not found the track is still created and registered, but no package refers
    // to it.
    if (auto* owner = dynamic_cast<MXFgenericPackage*>(mxfSetOf(package))) owner->tracks.push_back(track.instanceUid());
    m_tracks[track.instanceUid()->hash()] = &track;
    auto& sequence = makeWriterSet<MXFsequence>(tnULDictionary::entry(ul::Sequence));
    sequence.dataDefinition = dataDefinitionOf(6);
    m_sequences[sequence.instanceUid()->hash()] = &sequence;
    track.sequence = sequence.instanceUid();
    return sequence.instanceUid();
}

// Returns the UID of the new sequence, which addTimecodeSegment and addSourceClip need as their
// first argument. The edit rate is packed, with the numerator in the upper 32 bits and the
// denominator in the lower.
tnUID* tnMxfParser::addTrack(tnUID* package, std::uint32_t trackId, std::uint32_t trackNumber, std::uint32_t origin,
                             std::int32_t kind, std::uint64_t editRate, const wchar_t* name) {
    auto& track = makeWriterSet<MXFtrack>(tnULDictionary::entry(ul::Track));
    track.trackId = trackId;
    track.trackNumber = trackNumber;
    track.editRate = editRate;
    track.origin = origin;
    if (name) track.trackName = name;
    if (auto* owner = dynamic_cast<MXFgenericPackage*>(mxfSetOf(package))) owner->tracks.push_back(track.instanceUid());
    m_tracks[track.instanceUid()->hash()] = &track;
    auto& sequence = makeWriterSet<MXFsequence>(tnULDictionary::entry(ul::Sequence));
    // Starts at zero because each segment or clip added later adds its own duration to it.
    sequence.duration = 0;
    sequence.dataDefinition = dataDefinitionOf(kind);
    m_sequences[sequence.instanceUid()->hash()] = &sequence;
    track.sequence = sequence.instanceUid();
    return sequence.instanceUid();
}

// Takes ownership of the label, which must not be null. One whose 16 bytes are already listed is
// dropped, and the call still reports success.
tnResult tnMxfParser::addDMScheme(std::unique_ptr<tnULRef> label) {
    MXFpreface& preface = writerPreface();
    const tnUL::Bytes bytes = label->bytes();
    const bool held = std::any_of(preface.dmSchemes.begin(), preface.dmSchemes.end(),
                                  [&](const std::unique_ptr<tnULRef>& scheme) { return scheme->bytes() == bytes; });
    if (!held) preface.dmSchemes.push_back(std::move(label));
    return TN_S_OK;
}

tnResult tnMxfParser::addTimecodeSegment(tnUID* sequence, std::uint64_t duration, std::uint64_t start,
                                         std::uint16_t roundedBase, std::uint8_t dropFrame) {
    auto& segment = makeWriterSet<MXFtimecodeSegment>(tnULDictionary::entry(ul::TimecodeSegment));
    segment.dataDefinition = dataDefinitionOf(2);
    segment.duration = static_cast<std::int64_t>(duration);
    segment.startTimecode = static_cast<std::int64_t>(start);
    segment.roundedTimecodeBase = roundedBase;
    segment.dropFrame = dropFrame;
    m_timecodeSegments[segment.instanceUid()->hash()] = &segment;
    if (auto* owner = dynamic_cast<MXFsequence*>(mxfSetOf(sequence))) {
        owner->structuralComponents.push_back(segment.instanceUid());
        // Added as unsigned, since overflow of signed numbers is undefined. The sequence grows by
        // the segment's length, so segments of 100 and 50 make it 150.
        owner->duration = static_cast<std::int64_t>(static_cast<std::uint64_t>(owner->duration) + duration);
    }
    return TN_S_OK;
}

// Adds a clip that refers to a track of another package and lengthens the sequence by it. Length
// is in edit units; for sound with inSamples set it is converted to samples at 48 kHz.
tnResult tnMxfParser::addSourceClip(tnUID* sequence, std::int32_t kind, std::uint64_t length, std::uint64_t editRate,
                                    tnUMID* umid, std::uint32_t trackId, bool inSamples) {
    auto& clip = makeWriterSet<MXFsourceClip>(tnULDictionary::entry(ul::SourceClip));
    if (!umid) {
        // The clip keeps the pointer, so a UMID made for it has to live as long as the parser.
        // Being held through a unique_ptr, it stays at its address when the list grows.
        m_writerUmids.push_back(std::make_unique<tnUMID>());
        umid = m_writerUmids.back().get();
    }
    clip.sourcePackageId = umid;
    clip.sourceTrackId = trackId;
    constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
    switch (kind) {
        case 3:
            // Points at the dictionary's shared entry, unlike the sequences, which own a
            // reference; it must not be changed through the clip.
            clip.dataDefinition = &tnULDictionary::entry(ul::Picture);
            break;
        case 5:
            clip.dataDefinition = &tnULDictionary::entry(ul::DataTrack);
            break;
        case 4:
            clip.dataDefinition = &tnULDictionary::entry(ul::Sound);
            break;
        default:
            break;
    }
    if (kind == 3 || kind == 4 || kind == 5) {
        clip.startPosition = 0;
        std::uint64_t duration = length;
        if (kind == 4 && inSamples && length != kUnknown) {
            const auto numerator = static_cast<std::uint32_t>(editRate >> 32);
            const auto denominator = static_cast<std::int32_t>(editRate & 0xFFFFFFFF);
            const auto perUnit = static_cast<std::uint64_t>(static_cast<std::int64_t>(denominator));
            // Multiplying before dividing keeps the fraction of rates such as 30000/1001: 30
            // frames give 30 * 1001 * 48000 / 30000 = 48048 samples, and 50 frames at 25/1 give
            // 96000. A numerator of 0 keeps the length as it is.
            duration = numerator ? length * perUnit * 48000 / numerator : length;
        }
        if (kind == 4 && inSamples) {
            // A later duration patch converts the same way.
            clip.audio48k = true;
            clip.videoEditRate = editRate;
        }
        // An unknown length, all bits set, is passed through unconverted and becomes -1 here.
        // Added to a new sequence's 0, it makes that sequence's duration -1 as well.
        clip.duration = static_cast<std::int64_t>(duration);
    }
    if (auto* owner = dynamic_cast<MXFsequence*>(mxfSetOf(sequence))) {
        owner->structuralComponents.push_back(clip.instanceUid());
        owner->duration = static_cast<std::int64_t>(static_cast<std::uint64_t>(owner->duration) +
                                                    static_cast<std::uint64_t>(clip.duration));
    }
    m_sourceClips.emplace(clip.instanceUid()->hash(), &clip);
    return TN_S_OK;
}

tnResult tnMxfParser::addEssenceContainerData(tnUMID* umid) {
    auto& data = makeWriterSet<MXFessenceContainerData>(tnULDictionary::entry(ul::EssenceContainerData));
    data.linkedPackageUid = umid;
    // These SIDs are fixed, so the partitions that carry this package's index and essence have to
    // use 2 and 1.
    data.indexSID = 2;
    data.bodySID = 1;
    m_contentStorage.essenceContainerData.push_back(data.instanceUid());
    return TN_S_OK;
}

// Keeps the lists of the partition pack and the preface in step. Only the pack's list is searched
// for a duplicate, so labels should be added to either list through this method. The two get
// separate references because each list owns its entries.
void tnMxfParser::addEssenceContainerLabel(const tnUL& label) {
    const tnUL::Bytes bytes = label.bytes();
    const bool held = std::any_of(m_pack.essenceContainers.begin(), m_pack.essenceContainers.end(),
                                  [&](const std::unique_ptr<tnULRef>& entry) { return entry->bytes() == bytes; });
    if (held) return;
    m_pack.essenceContainers.push_back(std::make_unique<tnULRef>(label));
    writerPreface().essenceContainers.push_back(std::make_unique<tnULRef>(label));
}
