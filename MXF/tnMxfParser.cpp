/*
 * Reads the structure of an MXF file into metadata objects and offset tables, then builds a
 * composition from them if asked. readFile drives the work: the header partition comes first, a
 * footer is read over it when the header is open or incomplete, and index, duration and frame
 * table follow. Within a partition the pack is decoded before the KLV items behind it, which
 * createSet turns into objects and registerSet files for lookup. The current pack, operational
 * pattern and partition table are shared state that later steps read, so the order matters.
 * Exceptions thrown along the way become result codes in readFile.
 */
#include "tnMxfParser.h"

#include <algorithm>

#include "TolvernLog.h"
#include "dmsAS11.h"
#include "tnByteCursor.h"
#include "tnComposition.h"
#include "tnDmsModule.h"
#include "tnEssenceGuards.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMxf.h"
#include "tnMxfFailure.h"
#include "tnMxfStaticTags.h"

namespace {

// Compares addresses, not bytes. It works on the pointer that readKey or a dictionary lookup
// returns; a copy of the same label held elsewhere never matches.
bool is(const tnUL* label, ul::Id id) { return label == &tnULDictionary::entry(id); }

bool isPartitionPack(const tnUL* label) {
    return is(label, ul::PartitionPackHeader) || is(label, ul::PartitionPackBody) || is(label, ul::PartitionPackFooter);
}

bool isEssenceElement(const tnUL* label) {
    static constexpr ul::Id kElements[] = {ul::CPpictureItem,
                                           ul::CPdvDifItem,
                                           ul::PictureGenericContainer,
                                           ul::CPAvidXDCamCP,
                                           ul::CustomWrappedMPEGContainer,
                                           ul::CPsoundItem,
                                           ul::CPaesBwfItem,
                                           ul::CPauxDataItem,
                                           ul::CPvbiDataItem};
    if (std::any_of(std::begin(kElements), std::end(kElements), [label](ul::Id id) { return is(label, id); })) {
        return true;
    }
    // The last four bytes are left out of this comparison, so labels that differ from the Avid
    // container entry only there still count as essence.
    const auto& ewc = tnULDictionary::entry(ul::AvidEWCAudioContainerCP).bytes();
    return std::equal(ewc.begin(), ewc.begin() + 12, label->bytes().begin());
}

bool hasZeroHead(const tnUL& key) {
    return key.bytes()[0] == 0 && key.bytes()[1] == 0 && key.bytes()[2] == 0 && key.bytes()[3] == 0;
}

// The byte just past the KAG boundary at or after position; a padding too
// short for a fill item (under 20 bytes) moves one KAG further.
std::uint64_t nextKag(std::uint64_t position, std::uint32_t kag) {
    if (kag <= 1) return position;
    // With a KAG of 512, position 1000 gives 1024, since the gap of 24 bytes can hold a fill item.
    // Position 1010 leaves a gap of 14, so the result is 1536. A position already on a boundary is
    // returned as it is.
    std::uint64_t boundary = (position + kag - 1) / kag * kag;
    if (boundary != position && boundary - position < 20) boundary += kag;
    return boundary;
}

// The set's own InstanceUID hash, by which keyed collections file it.
std::uint32_t uidHash(const KLVset* set) { return set->instanceUid() ? set->instanceUid()->hash() : 0; }

// A set of another type fails the cast and is silently left out. Filing under a hash already in
// use replaces the earlier pointer, so a set repeated in the footer takes the place of the
// header's. Sets without an InstanceUID share key 0.
template <typename Set>
void file(tnMxfParser::Keyed<Set>& keyed, KLVset* set) {
    if (auto* typed = dynamic_cast<Set*>(set)) keyed[uidHash(set)] = typed;
}

// This collection is ordered by pointer, so a set that is read again as a new object is added
// beside the first one instead of replacing it.
template <typename Set>
void file(std::set<Set*>& collection, KLVset* set) {
    if (auto* typed = dynamic_cast<Set*>(set)) collection.insert(typed);
}

// The preface and the content storage are one object each, read again when a
// footer repeats them: their lists start afresh then, or the footer's entries
// would be added to the header's.
void forgetLists(MXFpreface& preface) {
    preface.identifications.clear();
    preface.essenceContainers.clear();
    preface.dmSchemes.clear();
}

void forgetLists(MXFcontentStorage& storage) {
    storage.packages.clear();
    storage.essenceContainerData.clear();
}

}  // namespace

// The owner travels as a void pointer, so it must have been stored as a KLVset pointer. Storing a
// derived pointer could give a wrong address here if the KLVset base does not sit at its start.
KLVset* mxfSetOf(const tnUID* uid) { return uid ? static_cast<KLVset*>(const_cast<void*>(uid->owner())) : nullptr; }

// The link has the same void pointer rule as mxfSetOf. The dynamic_cast then yields null when the
// linked set is not a package, so callers have to test the result.
MXFgenericPackage* mxfPackageOf(const tnUMID* umid) {
    if (!umid || !umid->link()) return nullptr;
    return dynamic_cast<MXFgenericPackage*>(static_cast<KLVset*>(const_cast<void*>(umid->link())));
}

// An expired wrapper does not fail here. The parser is made with a null essence, and readFile
// later answers kEssenceNotOpen.
std::shared_ptr<tnMxfParser> tnMxfParser::create(const std::weak_ptr<tnMxf>& wrapper) {
    const auto owner = wrapper.lock();
    return std::make_shared<tnMxfParser>(Private{}, owner ? owner->essence() : nullptr, wrapper);
}

tnMxfParser::tnMxfParser(Private, std::shared_ptr<tnEssence> essence, std::weak_ptr<tnMxf> wrapper)
    : tnKlvParser(std::move(essence)), m_wrapper(std::move(wrapper)) {}

tnMxfParser::~tnMxfParser() {
    // A module's sets are its code: they go while it is still loaded.
    m_moduleSets.clear();
    m_dmsModules.clear();
}

tnMxf& tnMxfParser::wrapperForSets() {
    const auto wrapper = getWrapper();
    if (!wrapper) throwMxfFailure(L"MXF wrapper gone while parsing", tnMxfParser::kStructureFailure);
    // The wrapper owns this parser, so it outlives the call.
    return *wrapper;
}

// ---- parse --------------------------------------------------------------------------------------

tnResult tnMxfParser::parse(tnComposition& composition, const std::wstring&, std::int32_t) {
    return readFile(composition, true);
}

// Runs the same reading steps as parse but stops before buildComposition. The composition is still
// touched, because readFile extends its source path in both cases.
tnResult tnMxfParser::parseModel(tnComposition& composition) { return readFile(composition, false); }

tnResult tnMxfParser::readFile(tnComposition& composition, bool build) {
    const auto essencePtr = getEssence();
    if (!essencePtr || !essencePtr->isOpen()) return kEssenceNotOpen;
    tnEssence& essence = *essencePtr;
    // The guard is declared before the lock, so on every way out, exceptions included, the lock is
    // released first and the buffer mode guard ends after it.
    tnEssenceBufferModeGuard randomAccess(essence, 1);
    const tnEssence::BuffLock lock = essence.lockBuffer();
    try {
        m_soundElementPrefix = false;
        m_channelTotal = 0;
        essence.seek(0);
        readPartition();
        // Partition offsets in packs and in the RIP count from the header's
        // pack, not from the start of a file with a run-in.
        m_runIn = m_partitionAt;
        // A footer is looked for unless the header is both closed and complete. The pack's own
        // footer offset is used only from a closed header: with a run-in of 100 bytes and an
        // offset of 5000 the footer is at 5100. Otherwise the last entry of the random index pack
        // is taken.
        if (!(m_headerComplete && m_headerClosed)) {
            std::uint64_t footer = 0;
            if (m_headerClosed && m_pack.footerPartition != 0) {
                footer = m_runIn + m_pack.footerPartition;
            } else if (const auto rip = readRIP(); rip && !rip->empty()) {
                footer = rip->back().second;
            }
            // Zero means that no footer was found, and an offset at the run-in would be the header
            // again. Reading the footer overwrites m_pack, m_partitionAt and the closed and
            // complete flags, so the tests further down see the footer's state, while m_runIn
            // keeps the header's position.
            if (footer > m_runIn) {
                const std::uint64_t here = essence.position();
                essence.seek(footer);
                readPartition();
                essence.seek(here);
            }
        }
        m_duration = 0;
        if (m_opKind == kOp1a || m_opKind == kOpAtom) {
            if (essence.isRandomAccess()) {
                const tnResult located = locateIndex();
                if (tnFailed(located)) throwMxfFailure(L"Failed to scan MXF file for index tables", located);
            }
            // The duration is worked out from the index only when the last partition read is still
            // marked incomplete and there are index entries or a last indexed segment to count
            // from.
            if (!m_headerComplete && (!m_index.empty() || m_index.lastIndexedSegment())) computeDuration();
        }
        buildFrameTable();
        composition.setSourcePath(composition.getSourcePath() + pathText());
        if (build) {
            if (const tnResult built = buildComposition(composition, L"", 0); built != TN_S_OK) return built;
        }
    } catch (const tnParseException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"MXF Parse Error (%s) at 0x%I64X with file %s", e.message(),
                    static_cast<std::uint64_t>(e.position()), e.context());
        // A plain parse failure is reported as a structure failure. More specific codes, such as
        // one set by a module's reader, reach the caller unchanged.
        return e.code() == kParseFailure ? kStructureFailure : e.code();
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s(%d) %s", e.file(), e.line(), e.message());
        return kStructureFailure;
    }
    return TN_S_OK;
}

// Reads the next header or footer pack from the current position, then the metadata behind it. It
// refills m_pack and the status flags, so whatever is needed from an earlier partition must be
// saved before calling it.
void tnMxfParser::readPartition() {
    tnUL key;
    const tnUL* label = findPackKey(key);
    if (!label) throwMxfFailure(L"Scanning file but failed to find Pack Header", tnMxfParser::kStructureFailure);
    // findPackKey leaves the position just past the 16-byte key, so stepping back 16 gives the
    // start of the pack.
    m_partitionAt = position() - 16;
    if (!is(label, ul::PartitionPackHeader) && !is(label, ul::PartitionPackFooter)) {
        throwMxfFailure(L"Failed to find Pack Header", tnMxfParser::kStructureFailure);
    }
    // Byte 14 of the pack key carries the status: 2 is closed but incomplete, 3 is open but
    // complete, 4 is both closed and complete. Other values leave both flags false.
    const std::uint8_t status = key.bytes()[14];
    m_headerClosed = status == 2 || status == 4;
    m_headerComplete = status == 3 || status == 4;
    std::uint32_t lengthSize = 0;
    const std::uint64_t length = readBerLength64(&lengthSize);
    readPartitionPack(static_cast<std::uint8_t>(16 + lengthSize), length, m_pack);
    // Index segments may follow the header metadata directly, so both byte counts are walked in
    // one pass.
    readHeaderMetadata(m_pack.headerByteCount + m_pack.indexByteCount);
}

// Walks KLV items until their sizes add up to the expected count. The sum has to match exactly: an
// item that runs past the end makes consumed too large and the check after the loop throws.
void tnMxfParser::readHeaderMetadata(std::uint64_t expected) {
    tnEssence& essence = openEssence();
    std::uint64_t consumed = 0;
    bool first = true;
    while (consumed < expected) {
        tnUL key;
        const tnUL* label = readKey(key);
        std::uint32_t lengthSize = 0;
        bool counted = true;
        std::uint32_t length = 0;
        // readKey returns the address of the caller's own key when the dictionary does not hold
        // it. Such a key is offered to the metadata modules before it is skipped as dark.
        if (label == &key) {
            length = readBerLength(&lengthSize);
            KLVset* set = nullptr;
            if (createModuleSet(key, set)) {
                m_moduleSets.emplace_back(set);
                const std::uint64_t start = essence.position();
                set->read(*this, length);
                essence.seek(start + length);
            } else if (hasZeroHead(key)) {
                break;
            } else {
                essence.skip(length);  // a dark set
            }
        } else {
            length = readBerLength(&lengthSize);
            const std::uint64_t start = essence.position();
            if (is(label, ul::Preface)) {
                // A preface met again is read into the same object, so pointers to it stay valid
                // and it appears once in m_allSets.
                if (m_preface) {
                    forgetLists(*m_preface);
                } else {
                    auto made = std::make_shared<MXFpreface>(wrapperForSets());
                    m_preface = made.get();
                    m_allSets.push_back(m_preface);
                    m_ownedSets.push_back(std::move(made));
                }
                m_preface->read(*this, length);
            } else if (is(label, ul::PrimerPack)) {
                readPrimerPack(length);
            } else if (is(label, ul::IndexTableSegment)) {
                readIndexSegment(length);
            } else if (isPartitionPack(label)) {
                // A pack inside the counted range is read into a temporary so that m_pack still
                // describes the current partition. readPartitionPack nevertheless updates the
                // operational pattern and the partition table.
                MXFpackHeader discarded(*label);
                readPartitionPack(static_cast<std::uint8_t>(16 + lengthSize), length, discarded);
            } else if (KLVset* set = createSet(key, label->kind())) {
                // A set whose read does not return TN_S_OK is not filed for lookup, yet it remains
                // owned and listed in m_allSets, where createSet put it.
                if (set->read(*this, length) == TN_S_OK) registerSet(set, label->kind());
            } else {
                // A fill item directly after the pack only pads up to the KAG and is not part of
                // the pack's byte counts, so it is passed over uncounted. Later fill items do
                // count.
                counted = !(first && (is(label, ul::FillV1) || is(label, ul::FillV2)));
            }
            // Moves to the end of the value however much the reader took, so a reader that stops
            // early or runs on cannot shift the next key.
            essence.seek(start + length);
        }
        // A 100-byte value with a 4-byte length field adds 16 + 4 + 100 = 120.
        if (counted) consumed += 16 + lengthSize + std::uint64_t{length};
        first = false;
    }
    if (consumed != expected) {
        throwMxfFailure(L"nHeaderMetadataSoFar (" + std::to_wstring(consumed) +
                            L") is not equal to nHeaderMetadataSize (" + std::to_wstring(expected) + L")",
                        tnMxfParser::kStructureFailure);
    }
}

// ---- partition packs ---------------------------------------------------------------------------------

int tnMxfParser::readPartitionPack(std::uint8_t keyAndLengthSize, std::uint64_t length, MXFpackHeader& pack) {
    tnEssence& essence = openEssence();
    const std::uint64_t valueStart = essence.position();
    const std::uint64_t end = valueStart + length;
    // Start of the pack's key, which is also its key in m_partitionTable. A value at 20 behind a
    // 16-byte key and a 4-byte length gives offset 0.
    const std::uint64_t offset = valueStart - keyAndLengthSize;
    m_op1aMultiTrack = false;
    if (length < MXFpackHeader::kFixedSize) fail(L"invalid Pack Header length");
    // The set reader takes a 32-bit length, so a larger one is capped instead of wrapping to a
    // small number. If the read fails, 2 is returned with no table entry made and m_opKind left as
    // it was.
    if (pack.read(*this, static_cast<std::uint32_t>(std::min<std::uint64_t>(length, UINT32_MAX))) != TN_S_OK) {
        essence.seek(end);
        return 2;
    }
    const tnUL& pattern = pack.operationalPattern->label();
    if (!pattern.isDictionaryEntry())
        m_opKind = kOpUnknown;
    else if (is(&pattern, ul::Atoms))
        m_opKind = kOpAtom;
    else if (is(&pattern, ul::Op1a))
        m_opKind = kOp1a;
    else if (is(&pattern, ul::Op1b))
        m_opKind = kOp1b;
    else
        m_opKind = kOpOther;
    // Byte 14 of the label, the qualifier: bit 3 says the file is multi-track.
    if (m_opKind == kOp1a && (pack.operationalPattern->tail()[2] & 0x08) != 0) m_op1aMultiTrack = true;
    essence.seek(end);

    // A BodySID of 0 means that the partition carries no essence, so its place is recorded without
    // any essence offsets.
    if (pack.bodySID == 0) {
        TL_WriteLog(7, tnLogModule().c_str(), L"Adding Partition: %I64u", offset);
        auto& entry = m_partitionTable[offset];
        entry.partitionOffset = offset;
        entry.packRead = true;
        return 0;
    }
    std::uint64_t essenceStart = 0;
    std::uint64_t clipLength = 0;
    locateBodyEssence(pack, end, essenceStart, clipLength);
    essence.setDataOffset(essenceStart);
    // locateBodyEssence may have moved on into the essence. The callers go on reading from the end
    // of the pack, so the position is put back.
    essence.seek(end);
    TL_WriteLog(7, tnLogModule().c_str(), L"Adding Body Offset: %I64u, %I64u", pack.bodyOffset,
                essenceStart - pack.bodyOffset);
    // Asked before operator[] below creates the entry. An entry that already existed keeps its
    // packRead flag.
    const bool known = m_partitionTable.count(offset) != 0;
    auto& entry = m_partitionTable[offset];
    entry.partitionOffset = offset;
    entry.bodyOffset = pack.bodyOffset;
    // Adding a stream offset to this origin gives the file position. If essence starts at 70000
    // and the body offset is 50000, the origin is 20000, and stream byte 50100 lies at 70100.
    entry.essenceOrigin = essenceStart - pack.bodyOffset;
    entry.clipEssenceLength = clipLength;
    if (!known) entry.packRead = true;
    return 0;
}

// Expects the position to be at packEnd. OP-Atom files are searched item by item; for the rest the
// start is calculated from the pack's counts. For clip wrapping essenceStart ends up at the first
// value byte, otherwise at the element's key. clipLength stays 0 except for clip-wrapped OP-Atom.
void tnMxfParser::locateBodyEssence(const MXFpackHeader& pack, std::uint64_t packEnd, std::uint64_t& essenceStart,
                                    std::uint64_t& clipLength) {
    tnEssence& essence = openEssence();
    clipLength = 0;
    if (m_opKind == kOpAtom) {
        std::uint64_t skipped = 0;
        tnUL key;
        const tnUL* label = readKey(key);
        // The search ends at the first essence element or at the first key the dictionary does not
        // know. The second case is treated as having no essence and throws.
        while (label != &key && !isEssenceElement(label)) {
            std::uint32_t lengthSize = 0;
            const std::uint64_t length = readBerLength64(&lengthSize);
            essence.skip(length);
            skipped += 16 + lengthSize + length;
            label = readKey(key);
        }
        if (label == &key) {
            throwMxfFailure(L"Failed to locate essence in a body partition", kNoEssenceInBody);
        }
        if (isClipWrapped()) {
            std::uint32_t lengthSize = 0;
            clipLength = readBerLength64(&lengthSize);
            // The element's own key and length are added so that the start falls on its value.
            // With packEnd 1000, 8000 bytes skipped and a 9-byte length field, the essence starts
            // at 9025.
            skipped += 16 + lengthSize;
        }
        essenceStart = packEnd + skipped;
        return;
    }
    // The counted metadata begins after the padding to the KAG. A pack ending at 144 with a KAG of
    // 512, 4096 header bytes and 1024 index bytes gives 512 + 4096 + 1024 = 5632.
    essenceStart = nextKag(packEnd, pack.kagSize) + pack.headerByteCount + pack.indexByteCount;
    // Finding the value means reading the clip's key and length ahead of time, which needs random
    // access. Without it the start stays at the key.
    if (essence.isRandomAccess() && isClipWrapped()) {
        essence.seek(essenceStart);
        tnUL key;
        readKey(key);
        std::uint32_t lengthSize = 0;
        readBerLength64(&lengthSize);
        essenceStart += 16 + lengthSize;
    }
}

// ---- primer ---------------------------------------------------------------------------------------------

int tnMxfParser::readPrimerPack(std::uint32_t length) {
    tnMxf& wrapper = wrapperForSets();
    // Local tags are defined by the primer in force, so the labels of an earlier partition are
    // dropped before the new ones go in.
    wrapper.clearLabels();
    const std::uint64_t start = position();
    const std::vector<std::uint8_t> value = readValue(length);
    tn::ByteCursor in(value.data(), value.size(), kParseFailure);
    // A pack too short for these fields yields zeros here and is rejected by the length check
    // below. For a valid one, 10 entries of 18 bytes need a length of 10 * 18 + 8 = 188. The
    // product is taken in 64 bits so that a huge count cannot wrap into a match.
    const std::uint32_t count = in.has(8) ? in.be32() : 0;
    const std::uint32_t itemLength = in.has(4) ? in.be32() : 0;
    // An entry is a tag and a label: a shorter item length cannot hold them,
    // and the entries must fill the pack exactly.
    if (length < 8 || std::uint64_t{count} * itemLength + 8 != length || (count != 0 && itemLength < 18)) {
        failAt(start, L"problem with primer pack length");
    }
    std::uint32_t largest = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t tag = in.be16();
        const tnUL label(in.bytes(16).data());
        // Entries may be longer than the 18 bytes used here; the rest is skipped to stay in step
        // with the next entry.
        in.skip(itemLength - 18);
        // Taken before static tags are passed over, so the highest tag covers all entries in the
        // pack.
        largest = std::max<std::uint32_t>(largest, tag);
        if (isStaticLocalTag(tag)) continue;
        // lookup returns its argument when the dictionary has no such label. Those labels are the
        // ones that need registering under their local tag.
        if (tnULDictionary::instance().lookup(&label) == &label) {
            wrapper.registerLabel(label, tag);
        } else {
            TL_WriteLog(4, tnLogModule().c_str(), L"Found a local tag that also appears in the main dictionary?");
        }
    }
    // Tags handed out later must not collide with those in the file. If the largest is 0x8005 and
    // the next dynamic tag is not above it, numbering continues at 0x8006.
    if (count != 0 && largest >= wrapper.nextDynamicTag()) {
        wrapper.setNextDynamicTag(static_cast<std::uint16_t>(largest + 1));
    }
    return 0;
}

// ---- sets -------------------------------------------------------------------------------------------------

KLVset* tnMxfParser::createSet(const tnUL& key, std::int16_t kind) {
    // The content storage is a member of the parser, so it is listed in m_allSets but not in
    // m_ownedSets.
    if (kind == 3) {
        forgetLists(m_contentStorage);
        m_allSets.push_back(&m_contentStorage);
        return &m_contentStorage;
    }
    std::shared_ptr<KLVset> made;
    // The number is the kind of the dictionary entry. A new kind needs a case here, and one in
    // registerSet as well if it is to be found through a collection.
    switch (kind) {
        case 4:
            made = std::make_shared<MXFidentification>(key);
            break;
        case 6:
            made = std::make_shared<MXFessenceContainerData>(key);
            break;
        case 7:
            made = std::make_shared<MXFmaterialPackage>(key);
            break;
        case 8:
            made = std::make_shared<MXFsourcePackage>(key);
            break;
        case 10:
            made = std::make_shared<MXFstaticTrack>(key);
            break;
        case 11:
            made = std::make_shared<MXFtrack>(key);
            break;
        case 12:
            made = std::make_shared<MXFsequence>(key);
            break;
        case 13:
            made = std::make_shared<MXFsourceClip>(key);
            break;
        case 21:
            made = std::make_shared<MXFtimecodeSegment>(key);
            break;
        case 22:
            made = std::make_shared<MXFfileDesc>(key);
            break;
        case 23:
            made = std::make_shared<MXFcdciEssenceDescriptor>(wrapperForSets(), key);
            break;
        case 24:
            made = std::make_shared<MXFmpeg2EssenceDescriptor>(wrapperForSets(), key);
            break;
        case 25:
            made = std::make_shared<MXFrgbaEssenceDescriptor>(wrapperForSets(), key);
            break;
        case 27:
            made = std::make_shared<MXFsoundEssenceDescriptor>(key);
            break;
        case 28:
            made = std::make_shared<MXFwaveEssenceDescriptor>(key);
            break;
        case 29:
            made = std::make_shared<MXFaesEssenceDescriptor>(key);
            break;
        case 30:
            made = std::make_shared<MXFdataEssenceDescriptor>(key);
            break;
        case 31:
            made = std::make_shared<MXFvbiEssenceDescriptor>(key);
            break;
        case 32:
            made = std::make_shared<MXFancEssenceDescriptor>(key);
            break;
        case 33:
            made = std::make_shared<MXFmultiEssence>(key);
            break;
        case 34:
            made = std::make_shared<MXFnetworkLocator>(key);
            break;
        case 48:
            made = std::make_shared<J2KSubDescriptor>(wrapperForSets());
            break;
        case 52:
            made = std::make_shared<XAVCSubDescriptor>(wrapperForSets());
            break;
        case 14:
            made = std::make_shared<dmsSegment>(key);
            break;
        case 15:
            made = std::make_shared<dmsProdFramework>(wrapperForSets(), key);
            break;
        case 16:
            made = std::make_shared<dmsAnnotation>(wrapperForSets(), key);
            break;
        case 17:
            made = std::make_shared<dmsTitles>(wrapperForSets(), key);
            break;
        case 18:
            made = std::make_shared<dmsIdentification>(wrapperForSets(), key);
            break;
        case 49:
            made = std::make_shared<dmsAS_11_Core>(wrapperForSets(), key);
            break;
        case 50:
            made = std::make_shared<dmsAS_11_Segment>(wrapperForSets(), key);
            break;
        case 51:
            made = std::make_shared<dmsAS_11_UKDPP>(wrapperForSets(), key);
            break;
        default:
            return nullptr;
    }
    // m_allSets holds plain pointers, while m_ownedSets keeps the objects alive. Dropping an owner
    // while its pointer is still listed would leave that pointer dangling.
    m_allSets.push_back(made.get());
    m_ownedSets.push_back(made);
    return made.get();
}

// Called after a successful read, because keyed collections need the InstanceUID that comes from
// the set's content. The kind picks the collection, and file checks the actual type.
void tnMxfParser::registerSet(KLVset* set, std::int16_t kind) {
    switch (kind) {
        case 4:
            file(m_identifications, set);
            break;
        case 6:
            file(m_essenceContainerData, set);
            break;
        case 7:
            file(m_materialPackages, set);
            break;
        case 8:
            file(m_sourcePackages, set);
            break;
        case 10:
        case 11:
            file(m_tracks, set);
            break;
        case 12:
            file(m_sequences, set);
            break;
        case 13:
            file(m_sourceClips, set);
            break;
        case 14:
            file(m_dmSegments, set);
            break;
        case 15:
            file(m_productionFrameworks, set);
            break;
        case 16:
            file(m_annotations, set);
            break;
        case 17:
            file(m_titles, set);
            break;
        case 18:
            file(m_dmsIdentifications, set);
            break;
        case 21:
            file(m_timecodeSegments, set);
            break;
        case 22:
        case 30:
        case 31:
        case 32:
        case 33:
            file(m_fileDescriptors, set);
            break;
        case 23:
        case 24:
        case 25:
            file(m_pictureDescriptors, set);
            break;
        case 27:
            file(m_soundDescriptors, set);
            break;
        case 28:
        case 29:
            file(m_waveAesDescriptors, set);
            break;
        case 34:
            file(m_networkLocators, set);
            break;
        case 49:
            file(m_as11CoreSets, set);
            break;
        case 51:
            file(m_as11UkdppSets, set);
            break;
        // Kinds 48, 50 and 52 are created but have no collection here; they can be reached through
        // m_allSets.
        default:
            break;
    }
}

// ---- clip wrapping and seeds -----------------------------------------------------------------------------

bool tnMxfParser::isClipWrapped() {
    // The first answer is kept and returned from then on. It depends on m_opKind, m_pack and the
    // file descriptors as they are at that first call.
    if (m_clipWrapped) return *m_clipWrapped;
    bool wrapped = false;
    const auto& containers = m_pack.essenceContainers;
    if (m_opKind == kOpAtom) {
        const bool ancDescriptor = !m_fileDescriptors.empty() &&
                                   dynamic_cast<MXFancEssenceDescriptor*>(m_fileDescriptors.begin()->second) != nullptr;
        const auto isAnc = [&](ul::Id id) {
            // Bytes are compared here because a label read from the file is not necessarily the
            // dictionary's own object.
            return !containers.empty() && containers.front()->bytes() == tnULDictionary::entry(id).bytes();
        };
        // OP-Atom counts as clip wrapped unless the first file descriptor or the first container
        // label marks ancillary data.
        wrapped = !ancDescriptor && !isAnc(ul::ANCContainer) && !isAnc(ul::ANCContainerV9);
    } else if (m_opKind == kOp1a && containers.size() == 1) {
        // A single container label decides for OP1a; with several the answer stays false. Byte 13
        // selects which byte is tested: 6, 2 in bytes 13 and 14 means clip wrapped and 6, 1 does
        // not, while for other values of byte 13 a 2 in byte 15 does.
        const tnUL::Bytes bytes = containers.front()->bytes();
        if (bytes[13] == 6)
            wrapped = bytes[14] == 2 || bytes[14] == 4;
        else
            wrapped = bytes[15] == 2;
    }
    m_clipWrapped = wrapped;
    return wrapped;
}

// Changes just the seeds that are given. Unset values, and a rate of 0, leave what an earlier call
// stored.
void tnMxfParser::setReadSeeds(const tnUtils::UtilValue<std::uint64_t>& indexOffset,
                               const tnUtils::UtilValue<std::int32_t>& bitRate, EFrameRate rate) {
    if (indexOffset.isSet()) m_seedIndexOffset.set(indexOffset.get());
    if (bitRate.isSet()) m_seedBitRate.set(bitRate.get());
    if (rate != 0) m_frameRate = rate;
}
