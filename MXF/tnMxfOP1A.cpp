// The OP1a writer with its own header metadata: the header partition with
// primer, sets and index table, then the content packages, then the footer.
#include "tnMxfOP1A.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "KLVWriter.h"
#include "KLVtimeStamp.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameRateHelper.h"
#include "tnFrameStatusInterpreter.h"
#include "tnKlvCoding.h"
#include "tnLogModule.h"
#include "tnMxfAes3.h"
#include "tnMxfAttr.h"
#include "tnMxfComposition.h"
#include "tnMxfStaticTags.h"
#include "tnVersion.h"

namespace keys = tnAttributeKeys;

namespace {

// This writer's own product identifier in its Identification set.
constexpr tnUID::Value kProductUid{0x3e, 0x86, 0x1b, 0xd2, 0x5f, 0x07, 0x4c, 0x19,
                                   0xa4, 0x6b, 0x90, 0x2c, 0x71, 0xe8, 0x0d, 0x33};
// The bytes of the system item's value. With its key and length that is 77 bytes, which a grid of
// 512 rounds up to one block of 512.
constexpr std::uint32_t kSystemPackBytes = 57;
// A 16-byte key and a 4-byte length. The size sums for the header, the index and the edit units
// all rest on this head, so a length of another width would put them out of step with the bytes
// written.
constexpr std::uint32_t kKlvHead = 20;
// Room kept after the sets as a fill item's value, before it is rounded to the grid.
constexpr std::uint64_t kHeaderReserve = 8192;
// The primer's key, its length, then the count and entry size that precede its entries.
constexpr std::uint32_t kPrimerHead = 16 + 4 + 8;
// A 2-byte local tag and the 16-byte label it stands for.
constexpr std::uint32_t kPrimerEntry = 18;
// The largest index entry array of one segment: a 16-bit item length less
// the array's count and entry-size words.
constexpr std::uint32_t kEntryArrayBytes = 65527;
// Where the footer's offset lies in a partition pack: key 16, length 4, two version words 4, grid
// size 4, this partition 8 and previous partition 8 make 44. It holds for packs with a 4-byte
// length.
constexpr std::uint8_t kFooterPartitionAt = 44;
// The local tag under which buildHeaderMetadata marks the active format item as set.
constexpr std::uint16_t kActiveFormatTag = 0x3218;

struct RateCode {
    EFrameRate rate;
    std::uint8_t code;
};
// The content package rate byte of the system item.
constexpr RateCode kPackageRates[] = {{TN_FR_25, 4},     {TN_FR_30, 6},  {TN_FR_29_97, 7}, {TN_FR_24, 2},
                                      {TN_FR_23_976, 3}, {TN_FR_50, 10}, {TN_FR_60, 12},   {TN_FR_59_94, 13}};

// Besides the drop-frame flags, this decides the audio cadence: at these rates a frame holds no
// whole number of samples, so the code works in groups of five frames. At 29.97 and 48000 samples
// a second a frame has 1601.6 samples, and five have 8008.
bool dropFrameRate(EFrameRate rate) { return rate == TN_FR_29_97 || rate == TN_FR_59_94; }

// Packs two decimal digits into one byte, tens in the high half: 29 gives 0x29. Hundreds are
// dropped.
std::uint8_t bcd(std::uint32_t value) { return static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10); }

// Writes the low Width bytes of the value, highest first: with Width 2, 0x1234 gives 0x12 then
// 0x34. Higher bits are cut off without notice, and the target needs room for Width bytes.
template <unsigned Width>
void putBigEndian(std::uint8_t* at, std::uint64_t value) {
    for (unsigned i = 0; i < Width; ++i) at[i] = static_cast<std::uint8_t>(value >> 8 * (Width - 1 - i));
}

// A key and a 4-byte BER length at the start of a buffer; answers the bytes.
std::uint32_t putKlvHead(std::uint8_t* at, const tnUL::Bytes& key, std::uint64_t length) {
    // The buffer needs room for 20 bytes. The value's length is stated as given and does not
    // include this head.
    std::memcpy(at, key.data(), 16);
    tnKlv::encodeBer(length, 4, at + 16);
    return kKlvHead;
}

// A fill item of total bytes (0, or at least a key and a length) in memory.
void putFill(std::uint8_t* at, std::uint64_t total) {
    // Fewer than 20 bytes cannot hold a fill item, so such a total leaves the buffer as it was.
    if (total < kKlvHead) return;
    std::memcpy(at, tnKlv::fillKey(), 16);
    // The length counts what follows the head: a gap of 435 bytes is announced as 415.
    tnKlv::encodeBer(total - kKlvHead, 4, at + 16);
    std::memset(at + kKlvHead, 0, total - kKlvHead);
}

// An attribute value read as a C number: 0x hexadecimal, a leading 0 octal,
// else decimal; 0 when it holds no number.
std::int64_t numberOf(const std::wstring& text) {
    try {
        // Base 0 picks the radix from the prefix, so "0x1A" gives 26 and "010" gives 8. Text after
        // the digits is ignored, and a number too large for the type throws and ends as 0 like
        // text without a number.
        return std::stoll(text, nullptr, 0);
    } catch (const std::exception&) {
        return 0;
    }
}

bool sameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

}  // namespace

// The state of one writeEssence run.
struct tnMxfOP1A::EssenceLayout {
    tnMxfComposition* composition = nullptr;
    EFrameRate rate = TN_FR_UNDEF;
    // Frames whose audio is read at once: 5 at the drop-frame rates, else 1.
    std::uint32_t group = 1;
    // Channels the source has, which is also the stride of the interleaved samples in audio. 0
    // means silence is written.
    std::uint32_t sourceChannels = 0;
    // Channels the file gets. It may exceed the source's, in which case the extra ones stay
    // silent.
    std::uint32_t outputChannels = 0;
    std::uint32_t bytesPerSample = 0;
    // The largest frame of the composition. Every picture element is given a value of this length.
    std::uint32_t largest = 0;
    // The system item with its fill, or 0 when the file has none; the picture element starts at
    // this offset in the picture buffer.
    std::uint32_t systemBytes = 0;
    // The picture element with its head and fill, equal to the V that buildIndexSegments puts into
    // the edit unit size.
    std::uint32_t pictureBytes = 0;
    const tnMxfOP1A* writer = nullptr;
    // One package's system item and picture element in a row, reused from frame to frame.
    std::vector<std::uint8_t> picture;
    // The interleaved source samples of the current group. It stays zero when there are no source
    // channels.
    std::vector<std::uint8_t> audio;
    // The sound element being put together, cleared and resized for each one.
    std::vector<std::uint8_t> element;
    std::uint32_t audioLength = 0;
    // Samples before the group's first frame, counted from the start of the file. samplesBefore
    // subtracts it to get positions within the audio buffer.
    std::uint64_t groupStartSamples = 0;
    std::uint32_t groupStart = 0;

    // Samples of the group's audio before position p of the group.
    std::uint64_t samplesBefore(std::uint32_t p) const {
        // The count runs from the start of the file and the group's start is then taken off. The
        // difference between p + 1 and p is therefore the same frame size that buildVariableIndex
        // works out from file positions.
        return writer->soundSamplesUpTo(*composition, std::uint64_t{groupStart} + p) - groupStartSamples;
    }
};

// The sets held by value get their keys here. The picture descriptor has to wait for writeHeader,
// as its class depends on the composition's video, and the preface is made in buildHeaderMetadata.
tnMxfOP1A::tnMxfOP1A(std::uint64_t flags, std::shared_ptr<tnEssence> essence)
    : tnMxf(std::move(essence)),
      m_wrapFlags(flags),
      m_identification(tnULDictionary::entry(ul::Identification)),
      m_contentStorage(tnULDictionary::entry(ul::ContentStorage)),
      m_containerData(tnULDictionary::entry(ul::EssenceContainerData)),
      m_filePackage(tnULDictionary::entry(ul::SourcePackage)),
      m_materialPackage(tnULDictionary::entry(ul::MaterialPackage)),
      m_multipleDescriptor(tnULDictionary::entry(ul::MultiEssenceDescriptor)),
      m_productUid(kProductUid) {}

tnMxfOP1A::~tnMxfOP1A() = default;

std::shared_ptr<tnMxfOP1A> tnMxfOP1A::create(std::uint64_t flags, std::shared_ptr<tnEssence> essence) {
    return std::make_shared<tnMxfOP1A>(flags, std::move(essence));
}

// Rounds to the grid in m_kag, which writeHeader may raise to 512 as its first step. A size taken
// before that step can differ from the bytes written later.
std::uint64_t tnMxfOP1A::align(std::uint64_t bytes) const { return kagAlignedSize(m_kag, bytes); }

std::uint32_t tnMxfOP1A::systemItemBytes() const {
    // With a grid of 512 this is 512: 20 bytes of head, 57 of value and 435 of fill.
    return systemItems() ? static_cast<std::uint32_t>(align(kKlvHead + kSystemPackBytes)) : 0;
}

std::uint32_t tnMxfOP1A::soundElementCount() const {
    // The file package's sound tracks are made in buildHeaderMetadata, so before that the answer
    // is 0 whatever the composition holds.
    if (m_fileSounds.empty()) return 0;
    // AES3 carries its eight channels in a single element; otherwise there is one track for each
    // element.
    return aes3() ? 1 : static_cast<std::uint32_t>(m_fileSounds.size());
}

std::uint64_t tnMxfOP1A::soundSamplesUpTo(const tnMxfComposition& composition, std::uint64_t frames) const {
    // The composition counts the samples, except for AES3 without source channels, where the
    // silence to be written is counted here.
    if (!aes3() || composition.channelCount() != 0) return composition.samplesUpTo64(frames);
    // Silent AES3 audio: a fixed count a group, spread over its frames.
    const bool cadenced = dropFrameRate(composition.videoFrameRate());
    const std::uint64_t group = cadenced ? 5 : 1;
    const std::uint64_t perGroup = cadenced ? 8008 : 1920;
    // Whole groups are counted exactly and the rest is rounded down, so rounding does not add up
    // over the file. With 8008 samples in 5 frames the running counts are 1601, 3203, 4804, 6406
    // and 8008, which makes frames of 1601, 1602, 1601, 1602 and 1602 samples.
    return frames / group * perGroup + frames % group * perGroup / group;
}

// ---- the header ---------------------------------------------------------------------------------------

tnResult tnMxfOP1A::choosePictureDescriptor(tnMxfComposition& composition,
                                            std::shared_ptr<MXFpictureEssenceDescriptor>& picture) {
    const tnVS sampling = composition.videoSampling();
    // D-10 is kept out of the MPEG-2 branch even when the family says mpeg2, because it is
    // described by the CDCI descriptor below. Testing d10() second only would give it the wrong
    // class.
    const bool mpeg2 = sampling.isEqual(keys::kFamily, L"mpeg2") && !d10();
    if (mpeg2 || sampling.isAvcIntra50() || sampling.isAvcIntra100()) {
        picture = std::make_shared<MXFmpeg2EssenceDescriptor>(*this);
        picture->setKey(tnULDictionary::entry(ul::MPEG2EssenceDescriptor));
    } else if (d10() || sampling.isEqual(keys::kFamily, L"dv") || sampling.isEqual(keys::kFamily, L"dnxhd") ||
               sampling.isEqual(keys::kFamily, L"jfif")) {
        picture = std::make_shared<MXFcdciEssenceDescriptor>(*this);
        picture->setKey(tnULDictionary::entry(ul::CDCIEssenceDescriptor));
    } else {
        TL_WriteLog(3, tnLogModule().c_str(), L"Video type unsupported in MXF");
        return kVideoUnsupported;
    }
    picture->newInstanceUid();
    // The name is matched without regard to case, and the last match wins. The low 8 bits are
    // kept, and text that is no number counts as a set value of 0, which then replaces the codec's
    // default in buildHeaderMetadata.
    for (const auto& [name, value] : composition.metadataAttributes()) {
        if (sameTextIgnoringCase(name, L"ActiveFormatDescriptor"))
            m_activeFormat = static_cast<std::uint8_t>(numberOf(value));
    }
    return TN_S_OK;
}

tnResult tnMxfOP1A::makeLabels(tnMxfComposition& composition) {
    const compositionInfo& info = composition.info();
    const bool picture = composition.videoTrackCount() != 0;
    const tnResult made = picture ? makeVideoAttr(info, m_wrapFlags, m_attr) : makeSoundAttr(info, m_wrapFlags, m_attr);
    // An attribute object that was not made counts as a failure too, even when the call reported
    // none; the lines below use it unchecked.
    if (tnFailed(made) || !m_attr) return 1;
    // The sound descriptors are later made from m_attr, so the channel count must be final here.
    // That is why writeHeader sets the eight AES3 channels before it calls makeLabels.
    m_attr->m_Channels = composition.outputChannelCount();
    if (const tnResult r = m_attr->essenceLabels(true, m_pictureContainer, m_pictureCoding, m_pictureKey); tnFailed(r))
        return r;
    if (const tnResult r = m_attr->soundLabels(true, m_soundContainer, m_soundKey); tnFailed(r)) return r;
    // The output is created after the labels have been found, so an unsupported combination
    // returns before a file is made here. An output that is already open is used as it is.
    const auto out = essence();
    return out->isOpen() ? TN_S_OK : out->create();
}

tnResult tnMxfOP1A::writeHeader(tnMxfComposition& composition, bool closed) {
    // The grid is settled first, since each size below is rounded by it. Pairs are tested before
    // the next step may turn them into mono, so a one-channel file that asked for the pair grid
    // still gets 512.
    if (systemItems() || ((m_wrapFlags & kKagWithPairs) && (m_wrapFlags & kPairElements))) m_kag = 512;
    // One channel makes no pair, so the file is written as mono. The flags must change before
    // makeLabels, which picks the attribute object by them.
    if (!d10() && (m_wrapFlags & kPairElements) && composition.outputChannelCount() == 1)
        m_wrapFlags = (m_wrapFlags & ~kPairElements) | kMonoElements;

    std::shared_ptr<MXFpictureEssenceDescriptor> picture;
    if (const tnResult chosen = choosePictureDescriptor(composition, picture); tnFailed(chosen)) return chosen;
    // One byte more than the grid, so that the buffer is not empty when the grid is 0.
    m_fillBuffer.assign(m_kag + 1, 0);

    if (aes3()) {
        const std::uint32_t bits = composition.bitsPerSample();
        // A D-10 file without source audio carries silent AES3 words.
        const bool depthFits = bits == 16 || bits == 24 || composition.channelCount() == 0;
        if (!d10() || !depthFits) {
            TN_THROW(tnException,
                     L"Audio bit depth value invalid for MXF EVTR format (sample depth=" + std::to_wstring(bits) + L")",
                     kBadAudioDepth);
        }
        // The file gets eight channels however many the source has.
        composition.setOutputChannelCount(8);
    }
    // Compared with TN_S_OK instead of being tested for failure, so that the plain 1 from
    // makeLabels also stops the header.
    if (const tnResult labelled = makeLabels(composition); labelled != TN_S_OK) return labelled;

    m_op1a = std::make_unique<tnUL>(tnULDictionary::entry(ul::Op1a));
    // The label is changed in place in this writer's own copy. refreshHash follows so that the
    // hash matches the new bytes before the pack and the preface take copies of it.
    m_op1a->bytes()[14] = 0x09;
    m_op1a->refreshHash();
    m_timecodeDefinition = std::make_unique<tnUL>(tnULDictionary::entry(ul::Timecode));
    m_timecodeDefinition->bytes()[12] = 0x01;
    m_timecodeDefinition->refreshHash();
    m_generationUid.generate(nullptr);

    if (const tnResult built = buildHeaderMetadata(composition, picture); built < 0) return built;

    // The header's size is known before anything is written: the primer,
    // the sets and a fill with room for later metadata.
    const std::uint64_t metadataBytes = headerMetadataBytes();
    // With a grid of 512 and 5000 bytes of primer and sets, 5000 + 20 + 8192 = 13212 is rounded up
    // to 13312. writePrimerAndSets then writes a fill value of 13312 - 5000 - 20 = 8292 bytes, so
    // the partition's metadata ends exactly where the pack says.
    m_headerPack.headerByteCount = align(metadataBytes + kKlvHead + align(kHeaderReserve));

    // The index comes after the metadata because it needs the edit rate and the sound tracks made
    // there, and before the pack because the pack states the index's byte count.
    if (const tnResult indexed = buildIndexSegments(composition); tnFailed(indexed)) return indexed;
    // No segments is an error unless they were put off to the footer.
    if (m_indexSegments.empty() && !m_indexInFooter) return kNothingMade;
    m_headerPack.indexByteCount = indexSegmentBytes();

    tnEssence& out = *essence();
    m_headerPack.kagSize = m_kag;
    // Kept in m_headerPack because writeFooter finds the field to patch from it.
    m_headerPack.thisPartition = out.position();
    // 0 states that this partition holds no index; the footer then carries the 1.
    m_headerPack.indexSID = m_indexInFooter ? 0 : 1;
    m_headerPack.bodySID = 2;
    m_headerPack.operationalPattern = std::make_unique<tnULRef>(*m_op1a);
    m_headerPack.essenceContainers.clear();
    for (const auto& label : m_preface->essenceContainers)
        m_headerPack.essenceContainers.push_back(std::make_unique<tnULRef>(label->label(), label->tail()));
    if (const tnResult r = m_headerPack.write(out, tnULDictionary::entry(ul::PartitionPackHeader), closed, true);
        tnFailed(r))
        return r;
    if (const tnResult r = out.writeKagFillFrom(m_kag, m_fillBuffer); tnFailed(r)) return r;
    // Taken after the pack and its fill: rewriteDurations seeks back to this place and writes the
    // primer again from here.
    m_metadataAt = out.position();
    m_metadataBytes = metadataBytes;
    if (const tnResult r = writePrimerAndSets(metadataBytes); tnFailed(r)) return r;
    // Kept while the sets are to be written again.
    if (!m_lengthUnknown) m_pictureDescriptor.reset();
    // The index segments follow the sets.
    return writeIndexSegments();
}

// Writes whatever m_indexSegments holds at the output's position. The header, the rewrite of the
// header and the footer share it, so the moment at which the segments are built decides where they
// end up.
tnResult tnMxfOP1A::writeIndexSegments() {
    tnEssence& out = *essence();
    for (const auto& segment : m_indexSegments) {
        if (const tnResult r = segment->write(out); tnFailed(r)) return r;
        if (const tnResult r = out.writeKagFillFrom(m_kag, m_fillBuffer); tnFailed(r)) return r;
    }
    return TN_S_OK;
}

std::uint64_t tnMxfOP1A::indexSegmentBytes() const {
    std::uint64_t bytes = 0;
    // size() leaves out the head, which is added before rounding. The sum goes into a partition
    // pack before the segments are written, so it has to match what writeIndexSegments puts out,
    // fill included.
    for (const auto& segment : m_indexSegments) bytes += align(std::uint64_t{segment->size()} + kKlvHead);
    return bytes;
}

// Sizing and writing both walk this list, which keeps the computed byte count true to the bytes
// written. It needs the tracks and the preface made by buildHeaderMetadata, as their pointers are
// handed on unchecked.
std::vector<KLVset*> tnMxfOP1A::headerSets() const {
    std::vector<KLVset*> sets = {m_preface.get(),
                                 const_cast<MXFidentification*>(&m_identification),
                                 const_cast<MXFcontentStorage*>(&m_contentStorage),
                                 const_cast<MXFessenceContainerData*>(&m_containerData),
                                 const_cast<MXFsourcePackage*>(&m_filePackage),
                                 const_cast<MXFmultiEssence*>(&m_multipleDescriptor)};
    // Once the picture descriptor has been released the list is one set shorter. A later rewrite
    // would then no longer match the header's size, so it is held until the lengths are final.
    if (m_pictureDescriptor) sets.push_back(m_pictureDescriptor.get());
    for (const auto& sound : m_soundDescriptors) sets.push_back(sound.get());
    const auto addTrack = [&sets](const TrackSets& t) {
        sets.push_back(t.track.get());
        sets.push_back(t.sequence.get());
        sets.push_back(t.component.get());
    };
    addTrack(m_fileTimecode);
    addTrack(m_filePicture);
    for (const auto& sound : m_fileSounds) addTrack(sound);
    sets.push_back(const_cast<MXFmaterialPackage*>(&m_materialPackage));
    addTrack(m_materialTimecode);
    addTrack(m_materialPicture);
    for (const auto& sound : m_materialSounds) addTrack(sound);
    return sets;
}

tnResult tnMxfOP1A::writePrimerAndSets(std::uint64_t metadataBytes) {
    tnEssence& out = *essence();
    if (const tnResult r = mxfWritePrimerPack(out, labelTable()); tnFailed(r)) return r;
    for (KLVset* set : headerSets())
        if (const tnResult r = set->write(out); tnFailed(r)) return r;
    // Fills up to the announced byte count; the 20 taken off are the fill's own head.
    // metadataBytes must be what headerMetadataBytes gave when headerByteCount was worked out.
    return out.writeFill(m_headerPack.headerByteCount - metadataBytes - kKlvHead);
}

tnResult tnMxfOP1A::rewriteDurations(std::uint32_t frames) {
    m_duration = frames;
    const auto retime = [frames](TrackSets& sets) {
        // A track has the duration in two places, in its sequence and in the clip or timecode
        // segment under it. The cast lets a set without a changeable duration pass untouched.
        for (KLVset* set : {static_cast<KLVset*>(sets.sequence.get()), sets.component.get()}) {
            if (auto* timed = dynamic_cast<HasPatchableDuration*>(set)) timed->patchDuration(frames);
        }
    };
    for (TrackSets* sets : {&m_fileTimecode, &m_filePicture, &m_materialTimecode, &m_materialPicture}) retime(*sets);
    for (TrackSets& sets : m_fileSounds) retime(sets);
    for (TrackSets& sets : m_materialSounds) retime(sets);
    // A constant-size segment of the header that counted the stated length
    // (D-10's) counts the frames written.
    const std::uint64_t indexBytes = indexSegmentBytes();
    for (const auto& segment : m_indexSegments) {
        // A segment whose duration was written as 0 does not match and keeps it.
        if (segment->indexDuration == tnBaseComposition::kUnknownDuration) segment->indexDuration = frames;
    }
    // Durations are of fixed size: the sets take the bytes they took.
    if (const std::uint64_t bytes = headerMetadataBytes();
        bytes != m_metadataBytes || indexSegmentBytes() != indexBytes) {
        // Reached before the first seek, so on a mismatch the header in the file keeps its old
        // durations and the essence after it is not overwritten.
        TL_WriteLog(3, tnLogModule().c_str(), L"MXF header sets changed size (%I64u bytes, were %I64u)", bytes,
                    m_metadataBytes);
        return TN_E_WRITE;
    }
    tnEssence& out = *essence();
    // The end of the essence, where the footer belongs.
    const std::uint64_t end = out.position();
    if (const tnResult r = out.seek(m_metadataAt); tnFailed(r)) return r;
    tnResult written = writePrimerAndSets(m_metadataBytes);
    // Released after the sets are written, since headerSets leaves out a descriptor that is gone.
    m_pictureDescriptor.reset();
    // The header's index segments (none when they go into the footer).
    if (tnSucceeded(written)) written = writeIndexSegments();
    // The position is restored even when the rewrite failed. The write error is the one reported;
    // an error of this seek shows up only when the writing succeeded.
    const tnResult back = out.seek(end);
    return tnFailed(written) ? written : back;
}

std::uint64_t tnMxfOP1A::headerMetadataBytes() {
    // For example, 100 labels take 28 + 18 * 100 = 1828 bytes of primer, and each set then adds
    // its size and 20. The primer lists the static tags and the labels in labelTable, so both are
    // counted.
    std::uint64_t bytes = kPrimerHead + std::uint64_t{kPrimerEntry} * (tnMxfStaticTags().size() + labelTable().size());
    for (KLVset* set : headerSets()) bytes += std::uint64_t{set->size()} + kKlvHead;
    return bytes;
}

tnMxfOP1A::TrackSets tnMxfOP1A::makeTrack(std::uint32_t trackId, std::uint32_t trackNumber,
                                          std::unique_ptr<KLVset> component, std::unique_ptr<tnULRef> dataDefinition,
                                          tnUMID* source, std::uint32_t sourceTrack, const tnUL* clipDefinition) {
    TrackSets sets;
    sets.track = std::make_unique<MXFtrack>(tnULDictionary::entry(ul::Track));
    sets.sequence = std::make_unique<MXFsequence>(tnULDictionary::entry(ul::Sequence));
    sets.track->newInstanceUid();
    sets.track->trackId = trackId;
    sets.track->trackNumber = trackNumber;
    sets.track->editRate = m_editRate;
    sets.track->origin = 0;
    // The track refers to its sequence by this identifier, and the sequence to its component in
    // the same way below. Giving one of these sets a new identifier afterwards would break the
    // chain.
    sets.track->sequence = sets.sequence->newInstanceUid();
    sets.sequence->dataDefinition = std::move(dataDefinition);
    sets.sequence->duration = m_duration;
    // Without a component the track gets a source clip, and source, sourceTrack and clipDefinition
    // are used for it alone.
    if (!component) {
        auto clip = std::make_unique<MXFsourceClip>(tnULDictionary::entry(ul::SourceClip));
        clip->dataDefinition = clipDefinition;
        clip->duration = m_duration;
        clip->startPosition = 0;
        clip->sourcePackageId = source;
        clip->sourceTrackId = sourceTrack;
        component = std::move(clip);
    }
    sets.sequence->structuralComponents = {component->newInstanceUid()};
    sets.component = std::move(component);
    return sets;
}

tnMxfOP1A::TrackSets tnMxfOP1A::makeTimecodeTrack(tnMxfComposition& composition) {
    const EFrameRate rate = composition.videoFrameRate();
    auto segment = std::make_unique<MXFtimecodeSegment>(tnULDictionary::entry(ul::TimecodeSegment));
    segment->dataDefinition = std::make_unique<tnULRef>(*m_timecodeDefinition);
    segment->duration = m_duration;
    segment->startTimecode = composition.startTimecode().toFrames();
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    // A fractional rate comes as 30000 over 1001 and gives 30; a whole one such as 25 over 1 stays
    // 25.
    segment->roundedTimecodeBase = static_cast<std::uint16_t>(numerator > 1000 ? numerator / 1000 : numerator);
    segment->dropFrame = dropFrameRate(rate) ? 1 : 0;
    // The timecode track is number 1 in both packages. It has no essence element, hence the track
    // number 0.
    return makeTrack(1, 0, std::move(segment), std::make_unique<tnULRef>(*m_timecodeDefinition), nullptr, 0, nullptr);
}

void tnMxfOP1A::addTracks(MXFgenericPackage& package, bool filePackage, std::vector<TrackSets>& sounds,
                          tnMxfComposition& composition) {
    TrackSets& timecode = filePackage ? m_fileTimecode : m_materialTimecode;
    TrackSets& picture = filePackage ? m_filePicture : m_materialPicture;
    timecode = makeTimecodeTrack(composition);
    // Reads the last four bytes of an element key as one number, highest byte first: 15 01 05 00
    // gives 0x15010500. This number ties a file package track to the elements carrying that key.
    const auto trackNumberOf = [](const tnUL& key) {
        const auto& b = key.bytes();
        return std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 | b[15];
    };
    // The material package's clips point to the file package and to the track with the same number
    // there. The file package's clips name the zero identifier and track 0, which ends the chain
    // of sources.
    tnUMID* source = filePackage ? &m_zeroUmid : &m_fileUmid;
    picture = makeTrack(2, filePackage && m_pictureKey ? trackNumberOf(*m_pictureKey) : 0, nullptr,
                        std::make_unique<tnULRef>(tnULDictionary::entry(ul::Picture)), source, filePackage ? 0 : 2,
                        &tnULDictionary::entry(ul::Picture));
    package.tracks = {timecode.track->instanceUid(), picture.track->instanceUid()};
    for (std::uint32_t i = 0; i < m_soundDescriptors.size(); ++i) {
        // Only the file package's tracks take their number from the sound key; the material
        // package's are 0 and do without it.
        if (filePackage && !m_soundKey) {
            TN_THROW_AT(tnParseException, essence()->getPath().str(), 0, L"newSrcAudioClip needs SoundCP assigned",
                        kNoSoundKey);
        }
        // The index lands in the lowest byte of the number, just as writeSound puts the element's
        // index into byte 15 of the key. The two must count alike for a track to find its element.
        const std::uint32_t number = filePackage ? trackNumberOf(*m_soundKey) + i : 0;
        sounds.push_back(makeTrack(i + 3, number, nullptr, std::make_unique<tnULRef>(tnULDictionary::entry(ul::Sound)),
                                   source, filePackage ? 0 : i + 3, &tnULDictionary::entry(ul::Sound)));
        package.tracks.push_back(sounds.back().track->instanceUid());
    }
}

tnResult tnMxfOP1A::buildHeaderMetadata(tnMxfComposition& composition,
                                        std::shared_ptr<MXFpictureEssenceDescriptor> picture) {
    // An open-ended composition has the duration -1. One that merely does not know its length yet
    // keeps the stated count until rewriteDurations replaces it.
    m_duration = composition.isOpenEnded() ? -1 : static_cast<std::int64_t>(composition.frameCount());
    m_lengthUnknown = !composition.isOpenEnded() && composition.frameCount() == tnBaseComposition::kUnknownDuration;
    m_materialUmid.setValue(composition.materialPackageUmid().value());
    m_fileUmid.setValue(composition.filePackageUmid().value());
    m_zeroUmid.setValue(composition.noSourceUmid().value());
    std::uint64_t now = 0;
    makeTimeStamp(now);

    // The picture.
    m_pictureDescriptor = std::move(picture);
    m_attr->fillDescriptor(*m_pictureDescriptor);
    // The composition's own value wins over the codec's default.
    if (m_activeFormat) {
        m_pictureDescriptor->activeFormatDescriptor = *m_activeFormat;
        m_pictureDescriptor->markItemSet(kActiveFormatTag, true);
    }
    if (m_pictureDescriptor->sampleRate == 0)
        m_pictureDescriptor->sampleRate = mxfEditRate(composition.videoFrameRate());
    // Every track and index segment takes its rate from here, so this has to be settled before
    // addTracks and buildIndexSegments run.
    m_editRate = m_pictureDescriptor->sampleRate;
    m_pictureDescriptor->essenceContainer = std::make_unique<tnULRef>(*m_pictureContainer);
    if (m_pictureCoding)
        m_pictureDescriptor->pictureEssenceCoding =
            std::make_unique<tnULRef>(m_pictureCoding->label(), m_pictureCoding->tail());
    // The number addTracks gives the picture track.
    m_pictureDescriptor->linkedTrackId = 2;

    // The sound: one track per element, channels or pairs of channels.
    const std::uint32_t channels = composition.outputChannelCount();
    // D-10 counts as having sound even with no channels.
    const bool withSound = channels != 0 || d10();
    if (withSound) {
        // Interleaved and AES3 sound is one element. Mono makes one for each channel, and pairs
        // round up: five channels make (5 + 1) / 2 = 3 elements, the last with a silent second
        // channel.
        std::uint32_t elements = 1;
        if (!aes3() && monoElements())
            elements = channels;
        else if (!aes3() && pairElements())
            elements = (channels + 1) / 2;
        if (m_soundKey) {
            // The key states how many sound elements a package has. It is set before addTracks
            // derives the track numbers from the key and before the elements are written with it.
            m_soundKey->bytes()[13] = static_cast<std::uint8_t>(elements);
            m_soundKey->refreshHash();
        }
        m_attr->soundDescriptors(m_soundDescriptors, 0,
                                 m_soundContainer ? m_soundContainer.get() : m_pictureContainer.get());
        if (m_soundDescriptors.empty()) return kNothingMade;
        // Sound tracks are numbered from 3, after timecode and picture. addTracks counts the same
        // way, in the same order of descriptors.
        std::uint32_t linked = 3;
        for (const auto& sound : m_soundDescriptors) {
            sound->newInstanceUid();
            sound->linkedTrackId = linked++;
        }
    }

    // The file package and its descriptor.
    m_multipleDescriptor.newInstanceUid();
    // Picture and sound in separate elements use the label for several wrappings. D-10 and files
    // without sound keep the picture's own container.
    const tnUL& container = withSound && !d10() ? tnULDictionary::entry(ul::MultipleWrappings) : *m_pictureContainer;
    m_multipleDescriptor.essenceContainer = std::make_unique<tnULRef>(container);
    m_multipleDescriptor.sampleRate = m_editRate;
    m_multipleDescriptor.subDescriptors = {m_pictureDescriptor->instanceUid()};
    for (const auto& sound : m_soundDescriptors) m_multipleDescriptor.subDescriptors.push_back(sound->instanceUid());
    m_filePackage.newInstanceUid();
    m_filePackage.packageUid = &m_fileUmid;
    m_filePackage.packageCreationDate = now;
    m_filePackage.packageModifiedDate = now;
    m_filePackage.descriptor = m_multipleDescriptor.instanceUid();
    addTracks(m_filePackage, true, m_fileSounds, composition);

    m_materialPackage.newInstanceUid();
    m_materialPackage.packageUid = &m_materialUmid;
    m_materialPackage.packageName =
        composition.firstFixedText().empty() ? composition.thirdFixedText() : composition.firstFixedText();
    m_materialPackage.packageCreationDate = now;
    m_materialPackage.packageModifiedDate = now;
    addTracks(m_materialPackage, false, m_materialSounds, composition);

    m_containerData.newInstanceUid();
    m_containerData.linkedPackageUid = &m_fileUmid;
    // The same pair of stream numbers stands in newIndexSegment and in the partition packs. A
    // reader matches index and essence by them, so they must change together.
    m_containerData.indexSID = 1;
    m_containerData.bodySID = 2;

    m_contentStorage.newInstanceUid();
    insertUid(m_contentStorage.packages, m_materialPackage.instanceUid());
    insertUid(m_contentStorage.packages, m_filePackage.instanceUid());
    m_contentStorage.essenceContainerData = {m_containerData.instanceUid()};

    m_identification.newInstanceUid();
    m_identification.thisGenerationUid = &m_generationUid;
    m_identification.companyName = L"Tolvern";
    m_identification.productName = L"Halvex";
    m_identification.versionString = tnVersion::kCommaText;
    m_identification.productUid = &m_productUid;
    m_identification.modificationDate = now;

    if (!m_preface) m_preface = std::make_unique<MXFpreface>(*this);
    m_preface->setKey(tnULDictionary::entry(ul::Preface));
    m_preface->newInstanceUid();
    m_preface->lastModifiedDate = now;
    m_preface->version = 0x0102;
    m_preface->objectModelVersion = 1;
    m_preface->identifications = {m_identification.instanceUid()};
    m_preface->contentStorage = m_contentStorage.instanceUid();
    m_preface->operationalPattern = std::make_unique<tnULRef>(*m_op1a);
    // Cleared first so that a preface already present does not keep old labels. The header pack
    // copies this list from the preface, and the footer copies it from the header pack.
    m_preface->essenceContainers.clear();
    m_preface->essenceContainers.push_back(std::make_unique<tnULRef>(*m_pictureContainer));
    if (withSound && m_soundContainer)
        m_preface->essenceContainers.push_back(std::make_unique<tnULRef>(*m_soundContainer));
    if (withSound && !d10())
        m_preface->essenceContainers.push_back(std::make_unique<tnULRef>(tnULDictionary::entry(ul::MultipleWrappings)));
    return TN_S_OK;
}

// ---- the index ----------------------------------------------------------------------------------------

std::unique_ptr<MXFindexTableSegment> tnMxfOP1A::newIndexSegment() {
    auto segment = std::make_unique<MXFindexTableSegment>(tnULDictionary::entry(ul::IndexTableSegment));
    segment->newInstanceUid();
    segment->indexEditRate = m_editRate;
    segment->indexSID = 1;
    segment->bodySID = 2;
    segment->indexStartPosition = 0;
    return segment;
}

tnResult tnMxfOP1A::buildIndexSegments(tnMxfComposition& composition) {
    const EFrameRate rate = composition.videoFrameRate();
    const std::uint32_t S = systemItemBytes();
    // Every frame is padded to the largest size, so the picture element has one fixed size and can
    // enter a constant edit unit.
    const auto V = static_cast<std::uint32_t>(align(std::uint64_t{composition.maxVideoFrameBytes()} + kKlvHead));
    const std::uint32_t elements = soundElementCount();
    const bool cadenced = dropFrameRate(rate);
    // At these rates the sample count changes from frame to frame, and without a grid no fill
    // evens out the elements' sizes. Frames then need entries of their own.
    if (cadenced && m_kag == 0) {
        // The entries follow the frames: of a source of no known length they
        // are made once its frames are counted, and go into the footer.
        if (m_lengthUnknown)
            m_indexInFooter = true;
        else
            buildVariableIndex(composition, elements, composition.frameCount());
        return TN_S_OK;
    }
    auto segment = newIndexSegment();
    if (d10()) {
        // Without source channels the frame is sized for 1602 samples, the larger of the two
        // counts in the cadence.
        std::uint32_t samples = rate == TN_FR_25 ? 1920 : 1602;
        if (composition.channelCount() != 0) samples = composition.samplesInFrame(1);
        segment->indexDuration = composition.frameCount();
        // Eight channels of 4 bytes make 32 a sample; 24 is the head and the 4 bytes that open an
        // AES3 value. On a grid of 512, 1602 samples take 51288 bytes and 1601 take 51256. Both
        // round up to 51712, so one size holds for every frame.
        segment->editUnitByteCount = static_cast<std::uint32_t>(align(32ull * samples + 24) + S + V);
        m_indexSegments.push_back(std::move(segment));
        return TN_S_OK;
    }
    const std::uint32_t channels = composition.outputChannelCount();
    // One channel's bytes in a frame. With 1920 samples of 2 bytes this is 3840; a pair has 7680,
    // and with its head and a grid of 512 it takes 8192.
    const std::uint64_t c = std::uint64_t{composition.samplesInFrame(1)} * composition.bytesPerSample();
    std::uint64_t elementBytes = c * channels;
    if (monoElements())
        elementBytes = c;
    else if (pairElements())
        elementBytes = 2 * c;
    const auto F = static_cast<std::uint32_t>(align(elementBytes + kKlvHead));
    // The deltas follow the order in which a package is written: system item if there is one,
    // picture, then the sound elements F bytes apart. Without a system item the entry at 0 is the
    // picture's.
    segment->addDeltaEntry(0, 0, 0);
    if (S != 0) segment->addDeltaEntry(0, 0, S);
    for (std::uint32_t k = 0; k < elements; ++k) segment->addDeltaEntry(0, 0, S + V + k * F);
    // This must equal what writePicture and writeSound put out for one frame. A single byte of
    // difference would shift each later frame further from its indexed place.
    segment->editUnitByteCount = S + elements * F + V;
    segment->indexDuration = 0;
    m_indexSegments.push_back(std::move(segment));
    return TN_S_OK;
}

void tnMxfOP1A::buildVariableIndex(tnMxfComposition& composition, std::uint32_t elements, std::uint32_t frames) {
    // An entry has 11 fixed bytes and 4 for each slice offset. Eight sound elements make 43 bytes,
    // and 65527 / 43 leaves 1523 entries to a segment.
    const std::uint32_t perSegment = kEntryArrayBytes / (4 * elements + 11);
    // Not rounded, because this index is used where the grid is 0.
    const auto V = static_cast<std::uint32_t>(std::uint64_t{composition.maxVideoFrameBytes()} + kKlvHead);
    const std::uint32_t channels = composition.outputChannelCount();
    std::uint32_t perElement = channels;
    if (monoElements())
        perElement = 1;
    else if (pairElements())
        perElement = 2;
    std::uint64_t offset = 0;
    std::uint32_t frame = 0;
    std::vector<std::uint32_t> slices(elements);
    // The body runs once even for no frames, so a file without frames still gets a segment. With
    // 1523 entries to a segment, 4000 frames are split into 1523, 1523 and 954.
    do {
        auto segment = newIndexSegment();
        segment->indexStartPosition = frame;
        segment->addDeltaEntry(0, 0, 0);
        // Each sound element is a slice of its own with delta 0, so its place comes from the slice
        // offset in the frame's entry.
        for (std::uint32_t k = 1; k <= elements; ++k) segment->addDeltaEntry(0, static_cast<std::uint8_t>(k), 0);
        const std::uint32_t count = std::min(perSegment, frames - frame);
        for (std::uint32_t n = 0; n < count; ++n, ++frame) {
            // The same difference of running counts that the sound writers use, so the entry has
            // the size of the element written.
            const std::uint64_t samples =
                soundSamplesUpTo(composition, frame + 1) - soundSamplesUpTo(composition, frame);
            const std::uint64_t elementBytes = aes3() ? tnMxfAes3::valueBytes(samples) + kKlvHead
                                                      : samples * composition.bytesPerSample() * perElement + kKlvHead;
            // The picture comes first, so the first slice starts after it. With V at 100020 and
            // two elements of 6424 bytes the slices are 100020 and 106444, and the next frame
            // starts 112868 bytes on.
            std::uint64_t at = V;
            for (std::uint32_t k = 0; k < elements; ++k) {
                slices[k] = static_cast<std::uint32_t>(at);
                at += elementBytes;
            }
            segment->addIndexEntry(offset, slices.data(), static_cast<int>(elements), 0, 0, 0, 0);
            offset += at;
        }
        m_indexSegments.push_back(std::move(segment));
    } while (frame < frames);
}

// ---- the footer ---------------------------------------------------------------------------------------

tnResult tnMxfOP1A::writeFooter(bool patchHeader) {
    // Needs writeHeader before it for the labels and the operational pattern, and writeEssence
    // when the index goes into the footer, since its segments are made there at the end.
    tnEssence& out = *essence();
    const std::uint64_t at = out.position();
    MXFpackHeader footer;
    footer.kagSize = m_kag;
    footer.thisPartition = at;
    footer.previousPartition = 0;
    footer.footerPartition = at;
    footer.operationalPattern = std::make_unique<tnULRef>(*m_op1a);
    for (const auto& label : m_headerPack.essenceContainers)
        footer.essenceContainers.push_back(std::make_unique<tnULRef>(label->label(), label->tail()));
    if (m_indexInFooter) {
        footer.indexSID = 1;
        footer.indexByteCount = indexSegmentBytes();
    }
    if (const tnResult r = footer.write(out, tnULDictionary::entry(ul::PartitionPackFooter), true, true); tnFailed(r))
        return r;
    if (const tnResult r = out.writeKagFillFrom(m_kag, m_fillBuffer); tnFailed(r)) return r;
    if (m_indexInFooter) {
        if (const tnResult r = writeIndexSegments(); tnFailed(r)) return r;
    }
    // The header was written before the footer's place was known. The 8 bytes are put into its
    // pack in place, highest byte first, and nothing else of the header changes.
    if (patchHeader) {
        std::uint8_t position[8];
        putBigEndian<8>(position, at);
        if (const tnResult r = out.writeAt(m_headerPack.thisPartition + kFooterPartitionAt, 8, position); tnFailed(r))
            return r;
    }
    out.flush();
    return TN_S_OK;
}

// ---- the essence --------------------------------------------------------------------------------------

tnResult tnMxfOP1A::writeChecked(std::int32_t kind, const std::uint8_t* bytes, std::uint32_t size) {
    // The buffer's first and last bytes are noted to tell whether it changed while it was being
    // written. size must be at least 1, since the last byte is read at size - 1.
    const std::uint8_t firstBefore = bytes[0];
    const std::uint8_t lastBefore = bytes[size - 1];
    const tnResult written = essence()->write(bytes, size);
    // A changed buffer is reported even if the write itself succeeded, because the bytes in the
    // file can then not be relied on. Changes between the first and last byte go unnoticed.
    if (bytes[0] != firstBefore || bytes[size - 1] != lastBefore) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Data Corruption writing %d bytes MXF KLV %s Data.", size,
                    kind == 3 ? L"Picture" : L"Sound");
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"(First and last bytes before : (0x%02X,0x%02X) and after : (0x%02X,0x%02X))", firstBefore,
                    lastBefore, bytes[0], bytes[size - 1]);
        return kCorrupted;
    }
    return written;
}

void tnMxfOP1A::fillSystemItem(EssenceLayout& layout, std::uint32_t index) {
    std::uint8_t* item = layout.picture.data();
    std::array<std::uint8_t, kSystemPackBytes>& pack = m_systemPack;
    // The pack is a member and still holds the last frame's values.
    pack.fill(0);
    pack[0] = 0x5C;
    // A rate that is not in the table leaves the byte 0.
    for (const RateCode& row : kPackageRates)
        if (row.rate == layout.rate) pack[1] = row.code;
    // The low 16 bits are written, so the count starts again at 0 after 65535.
    putBigEndian<2>(&pack[5], m_continuityCount);
    std::memcpy(&pack[7], tnULDictionary::entry(ul::MultipleWrappings).bytes().data(), 16);
    const tnTimecode start = layout.composition->startTimecode();
    // The start timecode's own rate is used if it has one, otherwise the video's. The drop flag
    // below goes by the same rate, so digits and flag agree.
    const EFrameRate tcRate = start.rate() != TN_FR_UNDEF ? start.rate() : layout.rate;
    const tnTimecode now(start.toFrames() + index, tcRate);
    pack[40] = 0x81;
    // The drop flag shares the byte with the tens of frames: frame 29 at 29.97 gives 0x29 with
    // 0x40 set, that is 0x69.
    pack[41] = static_cast<std::uint8_t>(bcd(now.frames()) | (dropFrameRate(tcRate) ? 0x40 : 0));
    pack[42] = bcd(now.seconds());
    pack[43] = bcd(now.minutes());
    pack[44] = bcd(now.hours());
    const std::uint32_t head = putKlvHead(item, tnULDictionary::entry(ul::CPsystemMetadata).bytes(), kSystemPackBytes);
    std::memcpy(item + head, pack.data(), kSystemPackBytes);
    putFill(item + head + kSystemPackBytes, layout.systemBytes - head - kSystemPackBytes);
    ++m_continuityCount;
}

tnResult tnMxfOP1A::writePicture(EssenceLayout& layout, const TransferBuffer* frame, std::uint32_t index) {
    // No frame is written as a picture of zeros, so the edit unit keeps its place in the file.
    const std::uint32_t length = frame ? frame->length() : 0;
    // Checked before the system item is filled and before a byte is written, as the frame would
    // overrun the buffer and its indexed size.
    if (length > layout.largest) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Frame %d of %u bytes is larger than the largest frame size %u", index,
                    length, layout.largest);
        return kFrameTooLarge;
    }
    if (systemItems()) fillSystemItem(layout, index);
    std::uint8_t* at = layout.picture.data() + layout.systemBytes;
    const std::uint32_t head = putKlvHead(at, m_pictureKey->bytes(), layout.largest);
    // The data of such a frame is not in memory, so it must not be copied from here.
    const bool ranged = frame && frame->sourceRange();
    if (length && !ranged) std::memcpy(at + head, frame->data(), length);
    // A shorter frame is padded with zeros: the element always announces
    // the largest size, so that every edit unit keeps its indexed size.
    std::memset(at + head + length, 0, layout.largest - length);
    putFill(at + head + layout.largest, layout.pictureBytes - head - layout.largest);
    const auto package = static_cast<std::uint32_t>(layout.picture.size());
    if (!ranged) return writeChecked(3, layout.picture.data(), package);
    // A frame still in its source file goes between the package's bytes
    // before and after it, copied file to file.
    const std::uint32_t before = layout.systemBytes + head;
    if (const tnResult r = writeChecked(3, layout.picture.data(), before); tnFailed(r)) return r;
    if (const tnResult r = essence()->writeFrameBytes(*frame); tnFailed(r)) return r;
    // The padding and the fill. With a largest size of 1000, a frame of 900 and neither system
    // item nor fill, the package is 1020 bytes: 20 go before the frame and 100 after it. For 0
    // nothing is written, since writeChecked needs at least one byte.
    const std::uint32_t after = package - before - length;
    return after == 0 ? TN_S_OK : writeChecked(3, layout.picture.data() + before + length, after);
}

tnResult tnMxfOP1A::readGroupAudio(tnMxfComposition& composition, EssenceLayout& layout, std::uint32_t frame) {
    // The group's start is set before the return for silent sources, because samplesBefore needs
    // it for them as well.
    layout.groupStart = frame;
    layout.groupStartSamples = soundSamplesUpTo(composition, frame);
    if (layout.sourceChannels == 0) return TN_S_OK;
    // Goes in as the buffer's size and comes back as the bytes read.
    std::uint32_t length = static_cast<std::uint32_t>(layout.audio.size());
    const tnResult read = composition.readAudio(frame, layout.audio.data(), length);
    if (tnFailed(read)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to read audio frame <%d>", frame);
        return kSoundFailed;
    }
    // Audio that ends early leaves silence after it.
    std::fill(layout.audio.begin() + std::min<std::size_t>(length, layout.audio.size()), layout.audio.end(), 0);
    layout.audioLength = length;
    return TN_S_OK;
}

tnResult tnMxfOP1A::writeAes3(EssenceLayout& layout, std::uint32_t frame) {
    // The position in the group selects the frame's share of samples and the sequence byte.
    const std::uint32_t p = frame - layout.groupStart;
    const std::uint64_t first = layout.samplesBefore(p);
    const auto samples = static_cast<std::uint32_t>(layout.samplesBefore(p + 1) - first);
    const std::uint64_t value = tnMxfAes3::valueBytes(samples);
    // Sized for this frame's samples and cleared, so padding and fill start out as zeros.
    layout.element.assign(align(value + kKlvHead), 0);
    std::uint8_t* at = layout.element.data();
    at += putKlvHead(at, m_soundKey->bytes(), value);
    const tnMxfAes3::PcmSource source{layout.audio, layout.sourceChannels, layout.bytesPerSample};
    tnMxfAes3::pack(at, tnMxfAes3::sequenceByte(layout.rate, p), source, first, samples, 0);
    putFill(layout.element.data() + kKlvHead + value, layout.element.size() - kKlvHead - value);
    return writeChecked(4, layout.element.data(), static_cast<std::uint32_t>(layout.element.size()));
}

tnResult tnMxfOP1A::writeSound(EssenceLayout& layout, std::uint32_t frame) {
    const std::uint32_t p = frame - layout.groupStart;
    const std::uint64_t first = layout.samplesBefore(p);
    const auto samples = static_cast<std::uint32_t>(layout.samplesBefore(p + 1) - first);
    const std::uint32_t channels = layout.outputChannels;
    std::uint32_t perElement = channels;
    if (monoElements())
        perElement = 1;
    else if (pairElements())
        perElement = 2;
    const std::uint32_t elements = soundElementCount();
    const std::uint32_t bytes = layout.bytesPerSample;
    for (std::uint32_t e = 0; e < elements; ++e) {
        const std::uint64_t value = std::uint64_t{samples} * bytes * perElement;
        layout.element.assign(align(value + kKlvHead), 0);
        // Changed in a copy: m_soundKey stays as the base for the next element.
        tnUL::Bytes key = m_soundKey->bytes();
        key[15] = static_cast<std::uint8_t>(e);
        std::uint8_t* at = layout.element.data() + putKlvHead(layout.element.data(), key, value);
        for (std::uint32_t s = 0; s < samples; ++s) {
            for (std::uint32_t k = 0; k < perElement; ++k, at += bytes) {
                const std::uint32_t ch = e * perElement + k;
                // Samples are interleaved over the source's channels: in a stereo source of 16
                // bits, sample 3 of channel 1 is at (3 * 2 + 1) * 2 = 14.
                const std::uint64_t from = ((first + s) * layout.sourceChannels + ch) * bytes;
                // A channel the source lacks, or a sample beyond the buffer, stays zero and so is
                // silent. The output position still moves on, since the loop header advances it.
                if (ch >= layout.sourceChannels || from + bytes > layout.audio.size()) continue;
                std::memcpy(at, layout.audio.data() + from, bytes);
            }
        }
        putFill(layout.element.data() + kKlvHead + value, layout.element.size() - kKlvHead - value);
        if (tnFailed(writeChecked(4, layout.element.data(), static_cast<std::uint32_t>(layout.element.size())))) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to write audio frame <%d>", frame);
            return kSoundFailed;
        }
    }
    return TN_S_OK;
}

tnResult tnMxfOP1A::writeEssence(tnMxfComposition& composition, IReaderProgress*) {
    EssenceLayout layout;
    layout.composition = &composition;
    layout.rate = composition.videoFrameRate();
    layout.group = dropFrameRate(layout.rate) ? 5 : 1;
    layout.sourceChannels = composition.channelCount();
    layout.outputChannels = composition.outputChannelCount();
    layout.bytesPerSample = composition.bytesPerSample();
    layout.largest = composition.maxVideoFrameBytes();
    layout.systemBytes = systemItemBytes();
    layout.pictureBytes = static_cast<std::uint32_t>(align(std::uint64_t{layout.largest} + kKlvHead));
    layout.picture.assign(layout.systemBytes + layout.pictureBytes, 0);
    layout.writer = this;
    const bool withSound = !m_fileSounds.empty();
    // One spare sample for each frame of the group: 8008 samples for five frames become 8013.
    const std::uint64_t groupSamples = soundSamplesUpTo(composition, layout.group) + layout.group;
    // Counted for at least one channel, so that the buffer is not empty when the source is silent.
    layout.audio.assign(groupSamples * layout.bytesPerSample * std::max<std::uint32_t>(layout.sourceChannels, 1), 0);
    // Frames go into the packages unchanged: those of a local source can be
    // copied file to file.
    if (dynamic_cast<tnEssenceFile*>(essence().get())) composition.acceptFrameRanges(0);
    composition.startReading(static_cast<std::uint32_t>(layout.audio.size()), layout.group,
                             composition.maxDataFrameSize(), 2, IReaderClip::kLayoutInterleaved);

    const bool growing = composition.isOpenEnded();
    std::uint32_t frameCount = composition.frameCount();
    tnFrameStatusInterpreter frames(growing, frameCount);
    tnResult result = TN_S_OK;
    std::uint32_t frame = 0;
    // An open-ended source has no count to stop at; its loop ends by the verdict on a frame or by
    // an error.
    while (growing || frame < frameCount) {
        std::shared_ptr<TransferBuffer> picture;
        tnFrameStatusInterpreter::Verdict verdict;
        // The file's edit units are the clip's frames: a pre-charge frame has
        // no place among them and is passed over.
        do {
            picture.reset();
            const tnResult read = composition.readVideoFrame(frame, picture, frameCount);
            verdict = frames.video(read, picture.get(), frame);
        } while (verdict.action == tnFrameStatusInterpreter::Action::PreCharge);
        // The code stays in result when the loop ends here. If the verdict goes on all the same,
        // the answer of writePicture takes its place.
        if (verdict.failed()) result = verdict.code;
        if (!verdict.goesOn()) break;
        // Picture before sound, the order on which the index offsets are built.
        result = writePicture(layout, picture.get(), frame);
        if (!tnFailed(result) && withSound) {
            // Frames count up from 0 without gaps, so each group's audio is read at its first
            // frame and kept for the rest of the group.
            if ((frame % layout.group) == 0) result = readGroupAudio(composition, layout, frame);
            if (!tnFailed(result)) result = aes3() ? writeAes3(layout, frame) : writeSound(layout, frame);
        }
        if (tnFailed(result)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Error 0x%08X writing MXF OP1A at frame %d", result, frame);
            break;
        }
        // Raised after a complete package, so at the end it is the number of frames in the file.
        // The durations and the footer's index are made from it.
        ++frame;
    }
    // A cancel is no failure code, but no success either.
    if (result == TN_S_OK) {
        // Comes before the durations are rewritten, since that step returns to the position it
        // finds here.
        const tnResult filled = essence()->writeKagFillFrom(m_kag, m_fillBuffer);
        if (tnFailed(filled)) result = filled;
    }
    if (result == TN_S_OK && m_lengthUnknown) result = rewriteDurations(frame);
    // Must follow rewriteDurations: that writes the segments it finds behind the header's sets,
    // and these belong in the footer, where writeFooter puts them.
    if (result == TN_S_OK && m_indexInFooter) buildVariableIndex(composition, soundElementCount(), frame);
    if (result != TN_S_OK)
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to write MXF file [0x%08x]", result);
    else
        TL_WriteLog(6, tnLogModule().c_str(), L"Successfully Wrote MXF file");
    return result;
}
