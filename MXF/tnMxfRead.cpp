// The MXF wrapper's frame access. Clip-wrapped essence is read straight from
// the positions the index gives; interleaved essence is read one content
// package per frame: the element asked for goes from the file straight into
// the caller's buffer, and every other element into the essence's frame
// caches, so that the other tracks of the same frame cost no file read.
#include <algorithm>
#include <cstring>

#include "ClipTranscodeCalculator.h"
#include "IEssenceBuffer.h"
#include "TolvernLog.h"
#include "tnClip.h"
#include "tnComposition.h"
#include "tnEssenceGuards.h"
#include "tnException.h"
#include "tnFrameProcessor.h"
#include "tnFrameSourceRange.h"
#include "tnLogModule.h"
#include "tnMxf.h"
#include "tnMxfParser.h"

namespace {

// Callers name the kind of track by these numbers; readFrameData refuses any other value.
constexpr std::uint32_t kVideo = 3;
constexpr std::uint32_t kAudio = 4;
constexpr std::uint32_t kData = 5;

// Gives 0 when the sampling has no such entry. The callers take a value above 1 to mean long GOP,
// and readInterleaved raises anything lower to 1.
std::int32_t maxGop(const tnEssenceAttr& attr) { return attr.m_Sampling.getInt(L"mpeg max gop length", 0); }

// None stands for a KLV that is no track's element: it is skipped and does not count towards a
// content package.
enum class Element { None, Picture, Sound, Data };

// The first twelve bytes must be those of the dictionary's entry, and bytes 12 to 14 are then
// tested one by one. Byte 15 is left out, so elements that differ only in their number all match.
bool isDataElementKey(const tnUL::Bytes& key) {
    const auto& aux = tnULDictionary::entry(ul::CPauxDataItem).bytes();
    return std::equal(aux.begin(), aux.begin() + 12, key.begin()) && key[12] == 0x17 && key[13] == 0x01 &&
           (key[14] == 0x02 || key[14] == 0x01);
}

// Picture and sound are told by the address of the dictionary's entry, not by comparing bytes:
// label has to be the pointer the parser handed out, and a copy of the same label would not match.
// A null label matches none of them, which leaves only the data test on the key's own bytes.
Element classify(const tnUL* label, const tnUL& key) {
    const auto is = [label](ul::Id id) { return label == &tnULDictionary::entry(id); };
    if (is(ul::CPpictureItem) || is(ul::CPdvDifItem) || is(ul::PictureGenericContainer) || is(ul::CPAvidXDCamCP)) {
        return Element::Picture;
    }
    if (is(ul::CPsoundItem) || is(ul::CPaesBwfItem)) return Element::Sound;
    if (isDataElementKey(key.bytes())) return Element::Data;
    return Element::None;
}

}  // namespace

tnResult tnMxf::parse(tnComposition& composition) {
    if (const tnResult opened = open(); opened != TN_S_OK) return opened;
    return parser()->parse(composition, L"", 0);
}

bool tnMxf::getVideoSampling(tnVS& sampling) {
    if (!m_parser) return false;
    // The caller may pass the parser's own sampling, which then needs no copy.
    if (&sampling != &m_parser->attributes().m_Sampling) sampling = m_parser->attributes().m_Sampling;
    return true;
}

bool tnMxf::getEssenceAttr(tnEssenceAttr& attr) {
    if (!m_parser) return false;
    attr = m_parser->attributes();
    return true;
}

// An essence already open is left as it is. Whatever reason the essence gives for not opening, the
// caller sees kEssenceNotOpen.
tnResult tnMxf::open() {
    if (!m_essence) return tnMxfParser::kEssenceNotOpen;
    if (m_essence->isOpen()) return TN_S_OK;
    return m_essence->open(8) == TN_S_OK ? TN_S_OK : tnMxfParser::kEssenceNotOpen;
}

// The codec has to be the very object getCodec returns. A parser whose attributes are already
// valid answers without another parse; otherwise the file is parsed into a composition that is
// thrown away, and only the status counts.
bool tnMxf::validate(EFrameRate rate, tnCodec* codec, std::uint64_t) {
    if (codec != getCodec()) return false;
    if (m_parser && m_parser->attributes().m_Valid) return true;
    if (open() != TN_S_OK) return false;
    auto own = parser();
    // The seeds have to be in place before the parse, since the picture families fall back on the
    // seeded bit rate while describing the picture.
    own->setReadSeeds(m_seedIndexOffset, m_seedBitRate, rate);
    tnComposition scratch;
    // The parse takes the buffer lock and random-access buffering itself.
    return own->parse(scratch, L"", 0) == TN_S_OK;
}

// Only values that are set replace a seed, so an unset argument keeps the one given earlier. In
// this class's reading code the seeds reach the parser through validate, just before it parses.
void tnMxf::setSeeds(const tnUtils::UtilValue<std::uint64_t>& indexOffset,
                     const tnUtils::UtilValue<std::int32_t>& bitRate) {
    if (indexOffset.isSet()) m_seedIndexOffset.set(indexOffset.get());
    if (bitRate.isSet()) m_seedBitRate.set(bitRate.get());
}

void tnMxf::planLongGopTranscode(tnClip& clip) {
    if (!m_parser) return;
    // Without index entries or a last indexed segment there is nothing to plan from, and the clip
    // stays as it is.
    if (m_parser->index().empty() && !m_parser->index().lastIndexedSegment()) return;
    if (maxGop(m_parser->attributes()) > 1 && clip.getRepeatCount() == 0) {
        ClipTranscodeCalculator(clip, *m_parser).calculate();
    }
}

// ---- reading -------------------------------------------------------------------------------------

tnResult tnMxf::readFrame(std::uint32_t trackType, std::uint32_t frame, std::uint64_t skip, std::uint32_t,
                          std::uint32_t wanted, std::uint32_t capacity, std::uint32_t, void* buffer,
                          std::uint32_t* counter, std::uint32_t* delivered) {
    // The caller may pass no counter, while the functions below take it by reference.
    std::uint32_t spareCounter = 0;
    std::uint32_t got = 0;
    if (!m_parser || !buffer) return TN_E_FAIL;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // The caller counts frames from the origin; from here on, frame numbers are the file's own,
    // including those handed to the caches and the frame processor.
    const tnResult result = readFrameData(trackType, frame + m_parser->originOrZero(), skip, wanted, capacity, out,
                                          counter ? *counter : spareCounter, got);
    // Set before the status is looked at, so that a failed read still reports the bytes it got.
    if (delivered) *delivered = got;
    if (tnFailed(result)) return result;
    // A sound read short by 1 to 63 bytes is filled up with zeros and reported as complete: with
    // 5760 wanted and 5720 read, 40 bytes are cleared and 5760 delivered. A gap of 64 bytes or
    // more is left for the caller to see in the delivered count.
    if (trackType == kAudio && got < wanted && wanted - got < 64) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Audio frame read came up short - pad with %d bytes of silence",
                    wanted - got);
        std::memset(out + got, 0, wanted - got);
        if (delivered) *delivered = wanted;
        return TN_S_OK;
    }
    return result;
}

tnResult tnMxf::readFrameData(std::uint32_t trackType, std::uint32_t frame, std::uint64_t skip, std::uint32_t wanted,
                              std::uint32_t capacity, std::uint8_t* buffer, std::uint32_t& counter,
                              std::uint32_t& delivered) {
    // readInterleaved adds to this count and uses it as its place in the buffer, so it has to
    // start from zero.
    delivered = 0;
    if (!m_parser) return TN_E_FAIL;
    if (trackType != kVideo && trackType != kAudio && trackType != kData) return TN_E_FAIL;
    const tnResult result = m_parser->isClipWrapped()
                                ? readClipWrapped(trackType, frame, buffer, wanted, counter, delivered)
                                : readInterleaved(trackType, frame, skip, wanted, buffer, counter, delivered);
    // The processor runs after the read, on the caller's buffer. The frame caches therefore hold
    // pictures as the file has them, and a picture taken from a cache is processed again each
    // time.
    if (!tnFailed(result) && result != TN_S_RECORDING_FINISHED && trackType == kVideo && m_parser->frameProcessor()) {
        // The processor may grow the frame, but never past the caller's buffer.
        std::uint32_t length = delivered;
        m_parser->frameProcessor()->process(frame, buffer, delivered, std::min(capacity, wanted), length);
        delivered = std::min(length, wanted);
    }
    return result;
}

bool tnMxf::inRecord() {
    const std::int32_t state = m_essence->recordState();
    // An unknown state counts as recording, so the read waits for data instead of taking the
    // present size as final.
    return state == tnEssence::kInRecord || state == tnEssence::kRecordStateUnknown;
}

// Leaves the essence at the start of the frame. With random access the index gives the place;
// without it, the only frame that can be read is the one the file already stands at.
tnResult tnMxf::seekFrame(std::uint32_t frame, std::uint64_t& position, std::uint32_t* size) {
    tnEssence& essence = *m_essence;
    if (essence.isRandomAccess()) {
        const tnResult located = m_parser->frameOffset(frame, position, size);
        if (!tnFailed(located)) {
            const tnResult seeked = essence.seek(position);
            if (seeked != TN_S_OK) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Failed to set offset 0x%I64X for frame %u (0x%X)", position,
                            frame, static_cast<std::uint32_t>(seeked));
            }
            return seeked;
        }
        // The index may not know this frame yet, but after the previous package the file already
        // stands at it.
        if (frame == m_parser->nextLinearFrame()) {
            position = essence.position();
            return TN_S_OK;
        }
        TL_WriteLog(6, tnLogModule().c_str(), L"Unable to retrieve frame offset for frame %u.", frame);
        return located;
    }
    if (frame == m_parser->nextLinearFrame()) {
        position = essence.position();
        return TN_S_OK;
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Linear MXF Read not aligned to correct frame (expected %d, requested %d).",
                m_parser->nextLinearFrame(), frame);
    return kNotAligned;
}

// Sound and data of clip-wrapped essence have no offset per frame: they lie as blocks of equal
// size from the offset of frame 0. With blocks of 5760 bytes, frame 12 starts 69120 bytes in. With
// no block size, the index is asked for the frame itself and nothing is added.
tnResult tnMxf::seekBlock(std::uint32_t frame, std::uint32_t blockBytes, std::uint64_t& position) {
    tnEssence& essence = *m_essence;
    if (!essence.isRandomAccess()) return kNotAligned;
    std::uint32_t unit = frame;
    std::uint64_t block = frame;
    if (blockBytes != 0) {
        unit = 0;
        // With a group length of 5, five frames in a row share a block number: frames 10 to 14 all
        // give block 2.
        block = m_parser->attributes().m_GroupLength == 5 ? frame / 5 : frame;
    }
    std::uint32_t size = 0;
    const tnResult located = m_parser->frameOffset(unit, position, &size);
    if (tnFailed(located)) return located;
    // The block number is 64 bits wide, so the product does not wrap beyond 4 GiB.
    position += block * blockBytes;
    const tnResult seeked = essence.seek(position);
    if (seeked != TN_S_OK) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to set offset 0x%I64X for frame %u (0x%X)", position, frame,
                    static_cast<std::uint32_t>(seeked));
    }
    return seeked;
}

tnResult tnMxf::waitForFrameData(std::uint64_t position, std::uint32_t& counter) {
    tnEssence& essence = *m_essence;
    if (!essence.isRandomAccess()) return TN_S_OK;
    tnResult result = TN_S_OK;
    // Taken before the wait, so that the call during which the recording ends still moves the
    // counter.
    const bool recording = inRecord();
    if (recording) {
        if (!m_parser->stoppedGrowing()) {
            result = essence.waitForData(position, essence.waitBytes(), essence.waitPolls());
            // The end of the recording is remembered in the parser and is no error here; the check
            // below then decides whether this position can be had.
            if (result == TN_S_RECORDING_FINISHED) {
                m_parser->setStoppedGrowing();
                result = TN_S_OK;
            }
        }
        // Also runs right after the wait above has found the end. Its result replaces the TN_S_OK
        // set there.
        if (m_parser->stoppedGrowing()) result = essence.waitForData(position, 1000, 1);
    }
    if (recording || m_parser->stoppedGrowing()) ++counter;
    return result;
}

// A picture comes from the frame cache or from the offset and size the index gives; sound and data
// are taken as blocks of the wanted size, which makes that size part of the position.
tnResult tnMxf::readClipWrapped(std::uint32_t trackType, std::uint32_t frame, std::uint8_t* buffer,
                                std::uint32_t wanted, std::uint32_t& counter, std::uint32_t& delivered) {
    std::uint64_t position = 0;
    std::uint32_t size = 0;
    if (trackType == kVideo) {
        if (const auto cached = m_frameCache.find(frame); cached != m_frameCache.end()) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(wanted, cached->second->size()));
            std::memcpy(buffer, cached->second->data(), n);
            delivered = n;
            return TN_S_OK;
        }
        if (const tnResult located = seekFrame(frame, position, &size); tnFailed(located)) return located;
    } else {
        if (const tnResult located = seekBlock(frame, wanted, position); tnFailed(located)) return located;
        size = wanted;
    }
    if (const tnResult waited = waitForFrameData(position, counter); tnFailed(waited)) return waited;
    const std::uint32_t n = std::min(wanted, size);
    delivered = n;
    ++m_fileReads;
    // Held until the function returns, so it covers the read and the copy into the cache.
    const tnEssence::BuffLock lock = m_essence->lockBuffer();
    const tnResult result = m_essence->read(buffer, n);
    if (trackType == kVideo) {
        const std::int32_t gop = maxGop(m_parser->attributes());
        // Only long GOP pictures are kept, at most two GOPs of them: 30 frames for a GOP of 15.
        if (gop > 1) {
            m_frameCache[frame] = std::make_shared<std::vector<std::uint8_t>>(buffer, buffer + n);
            while (m_frameCache.size() > static_cast<std::size_t>(2 * gop)) m_frameCache.erase(m_frameCache.begin());
        }
    }
    return result;
}

tnResult tnMxf::readContentPackage(std::uint32_t frame, std::uint32_t& counter, DirectRead& direct) {
    tnMxfParser& parser = *m_parser;
    tnResult result = TN_S_OK;
    // When the package is the next in line the file already stands at it, and no seek is made.
    if (frame != parser.nextLinearFrame()) {
        std::uint64_t position = 0;
        result = seekFrame(frame, position, nullptr);
    }
    if (!tnFailed(result) && (inRecord() || parser.stoppedGrowing())) ++counter;
    // Once the footer has been met this answer replaces whatever the seek gave.
    if (parser.footerReached()) result = TN_S_RECORDING_FINISHED;
    if (result != TN_S_OK) return result;
    ++m_fileReads;
    // One lock of the read block for the whole package, not one per KLV,
    // kept for the packages that follow.
    if (!m_packageReading || m_packageReading->essence() != m_essence.get()) {
        // The old lock and buffer mode have to be given back before the new essence's are taken;
        // assigning alone would build the new object first.
        m_packageReading.reset();
        m_packageReading = std::make_unique<PackageReading>(m_essence);
    }
    const tnResult read = readPackageElements(frame, direct);
    // Whatever cut the package short, the lock is released and the buffer mode restored; the next
    // package takes them anew.
    if (read != TN_S_OK) m_packageReading.reset();
    return read;
}

tnMxf::PackageReading::PackageReading(std::shared_ptr<tnEssence> essence)
    : m_essence(std::move(essence)), m_previousMode(m_essence->setBufferMode(IEssenceBuffer::kModeSmallReads)) {
    // The destructor does not run for an object whose constructor throws, so the buffer mode set
    // above has to be put back here.
    try {
        m_lock.emplace(m_essence->lockBuffer());
    } catch (...) {
        m_essence->setBufferMode(m_previousMode);
        throw;
    }
}

tnMxf::PackageReading::~PackageReading() {
    // The lock goes first and the mode after it, the reverse of the constructor's order.
    m_lock.reset();
    m_essence->setBufferMode(m_previousMode);
}

// For an element already in memory: the skip comes off first, then as much as there is room for is
// copied. Of 100 bytes with a skip of 30 and room for 50, bytes 30 to 79 are delivered. A skip
// past the end copies nothing but still marks the element as met.
void tnMxf::DirectRead::deliver(const std::uint8_t* value, std::uint32_t length) {
    const auto drop = static_cast<std::uint32_t>(std::min<std::uint64_t>(skip, length));
    const std::uint32_t n = std::min(length - drop, room);
    std::memcpy(out, value + drop, n);
    dropped = drop;
    copied = n;
    met = true;
}

// Does the same for an element still in the file, and always moves past all of it on success, so
// that the next key follows. For a length of 1004 with prefix 4, skip 100 and room 500, it skips
// 104, reads 500 and skips the last 400.
tnResult tnMxf::deliverFromFile(DirectRead& direct, std::uint32_t length, std::uint32_t prefix) {
    tnEssence& essence = *m_essence;
    const std::uint32_t element = length - prefix;
    const auto dropped = static_cast<std::uint32_t>(std::min<std::uint64_t>(direct.skip, element));
    const std::uint32_t n = std::min(element - dropped, direct.room);
    if (prefix + dropped != 0) {
        if (const tnResult skipped = essence.skip(prefix + dropped); skipped != TN_S_OK) return skipped;
    }
    if (n != 0) {
        // A picture no frame processor changes is the file's bytes as they
        // lie: a writer may copy them from the file.
        std::optional<tnFrameRangeRequest::Permit> permit;
        if (direct.trackType == kVideo && !m_parser->frameProcessor()) permit.emplace();
        if (const tnResult read = essence.read(direct.out, n); read != TN_S_OK) return read;
    }
    if (const std::uint32_t rest = element - dropped - n; rest != 0) {
        if (const tnResult skipped = essence.skip(rest); skipped != TN_S_OK) return skipped;
    }
    direct.dropped = dropped;
    direct.copied = n;
    direct.met = true;
    return TN_S_OK;
}

// Reads KLVs until every track the parser counted has had its element. The element asked for goes
// to the caller's buffer, the others to the caches, tagged by their order within their kind: the
// second sound element gets tag 1.
tnResult tnMxf::readPackageElements(std::uint32_t frame, DirectRead& direct) {
    tnEssence& essence = *m_essence;
    tnMxfParser& parser = *m_parser;

    std::uint32_t pictures = 0;
    std::uint32_t sounds = 0;
    std::uint32_t data = 0;
    const bool recording = inRecord() && essence.isRandomAccess();
    while (pictures < parser.videoTrackCount() || sounds < parser.audioTrackCount() || data < parser.dataTrackCount()) {
        tnUL scratch;
        const tnUL* label = nullptr;
        std::uint32_t length = 0;
        std::unique_ptr<std::uint8_t[]> value;
        try {
            // In a growing file the parser may hand over the value along with the key. The file is
            // then already past it, which is why the skips and reads below are made only when
            // value is null.
            if (recording) {
                std::uint32_t lengthSize = 0;
                const tnResult got = parser.readRecordingKlv(label, scratch, length, lengthSize, value);
                if (got != TN_S_OK) return got;
            } else {
                if (essence.position() + 16 > essence.lastKnownSize()) {
                    return parser.footerReached() ? TN_S_RECORDING_FINISHED : kPrematureEnd;
                }
                label = parser.readKey(scratch);
                length = parser.readBerLength();
            }
        } catch (const tnParseException&) {
            return kBadlyFormed;
        }
        const auto& bytes = scratch.bytes();
        // Four zero bytes are no key: nothing has been written here.
        if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) {
            return parser.footerReached() ? TN_S_RECORDING_FINISHED : kPrematureEnd;
        }
        const Element kind = classify(label, scratch);
        if (kind == Element::None) {
            if (!value) essence.skip(length);
            // The footer ends the reading even in the middle of a package, and the flag makes
            // later calls of readContentPackage answer the same.
            if (label == &tnULDictionary::entry(ul::PartitionPackFooter)) {
                parser.setFooterReached(true);
                return TN_S_RECORDING_FINISHED;
            }
            continue;
        }
        std::uint32_t trackType = kVideo;
        std::uint16_t tag = 0;
        if (kind == Element::Picture) {
            ++pictures;
        } else if (kind == Element::Sound) {
            trackType = kAudio;
            tag = static_cast<std::uint16_t>(sounds++);
        } else {
            trackType = kData;
            tag = static_cast<std::uint16_t>(data++);
        }
        // The inner minimum keeps the subtraction from wrapping when the position lies past the
        // last known size; it gives 0 then.
        const std::uint32_t available = essence.lastKnownSize() - std::min(essence.lastKnownSize(), essence.position());
        if (!value && length > available) return kPrematureEnd;
        std::uint32_t prefix = 0;
        // Where the parser says sound elements have a prefix, it is taken as present only if the
        // length is no multiple of 32: 5764 bytes lose their first 4, while 5760 are kept whole.
        // The test for at least 4 keeps the later subtraction from wrapping.
        if (kind == Element::Sound && parser.soundElementPrefix() && length % 32 != 0 && length >= 4) prefix = 4;
        const bool asked = trackType == direct.trackType && tag == direct.tag;
        const std::uint8_t* cached = nullptr;
        // The first element of its kind and tag is the one reads see: a later
        // one of the same, or one the caches hold already, is passed over.
        if ((asked && direct.met) || (!asked && essence.getCachedFrame(trackType, frame, cached, nullptr, tag) > 0)) {
            if (!value) essence.skip(length);
            continue;
        }
        // An empty data element becomes two zero bytes, because a cached frame counts as held only
        // when its length is above 0.
        if (kind == Element::Data && length == 0) {
            value = std::make_unique<std::uint8_t[]>(2);
            length = 2;
        }
        if (asked) {
            if (value) {
                direct.deliver(value.get() + prefix, length - prefix);
            } else if (const tnResult read = deliverFromFile(direct, length, prefix); read != TN_S_OK) {
                return read;
            }
            continue;
        }
        if (!value) {
            value = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::uint32_t>(length, 1));
            if (const tnResult read = essence.read(value.get(), length); read != TN_S_OK) return read;
        }
        // The cached copy loses the prefix too, so a track gets the same bytes from the cache as
        // straight from the file.
        if (prefix != 0) {
            auto trimmed = std::make_unique<std::uint8_t[]>(length - prefix);
            std::memcpy(trimmed.get(), value.get() + prefix, length - prefix);
            value = std::move(trimmed);
            length -= prefix;
        }
        essence.addCachedFrame(trackType, frame, std::move(value), length, 1, tag);
    }
    // Reached only when all tracks have had their element; an early return leaves the number as it
    // was.
    parser.setNextLinearFrame(frame + 1);
    return TN_S_OK;
}

tnResult tnMxf::readInterleaved(std::uint32_t trackType, std::uint32_t frame, std::uint64_t skip, std::uint32_t wanted,
                                std::uint8_t* buffer, std::uint32_t& counter, std::uint32_t& delivered) {
    tnEssence& essence = *m_essence;
    const std::uint32_t tag = trackType == kVideo ? 0 : static_cast<std::uint16_t>(m_soundElementIndex);
    const std::uint32_t gop = static_cast<std::uint32_t>(std::max(1, maxGop(m_parser->attributes())));
    // Two GOPs are kept, but at least 9 frames: with a GOP of 15, reading frame 100 trims the
    // caches at frame 70. The comparison below keeps the unsigned difference from wrapping at the
    // start of the file.
    const std::uint32_t keep = std::max<std::uint32_t>(9, 2 * gop);
    if (frame > keep) essence.trimCaches(frame - keep);
    std::uint64_t toSkip = skip;
    // A picture or data read takes one pass, while sound runs on into the following frames until
    // the wanted bytes are there. For 8000 bytes after a skip of 1000 from elements of 5760, the
    // first gives 4760 and the second 3240.
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::uint32_t offset = 0;
        const tnResult length = essence.getCachedFrame(trackType, frame, data, &offset, tag);
        std::uint32_t dropped = 0;
        std::uint32_t copied = 0;
        if (length > 0) {
            // Skipped bytes come off the element first, so that a buffer too
            // small for the rest still gets the bytes right after the skip.
            const auto elementLength = static_cast<std::uint32_t>(length);
            dropped = static_cast<std::uint32_t>(std::min<std::uint64_t>(toSkip, elementLength));
            copied = std::min(elementLength - dropped, wanted - delivered);
            std::memcpy(buffer + delivered, data + dropped, copied);
        } else {
            DirectRead direct;
            direct.trackType = trackType;
            direct.tag = static_cast<std::uint16_t>(tag);
            direct.out = buffer + delivered;
            direct.room = wanted - delivered;
            direct.skip = toSkip;
            const tnResult read = readContentPackage(frame, counter, direct);
            // What earlier passes copied stays counted in delivered, so a sound read that runs
            // into the end still reports it.
            if (read != TN_S_OK) return read;
            // The package was read whole and holds no such element.
            if (!direct.met) return kNoSuchElement;
            dropped = static_cast<std::uint32_t>(direct.dropped);
            copied = direct.copied;
        }
        // For pictures this replaces the increment made in readContentPackage, so a frame found in
        // the cache moves the counter as well.
        if (trackType == kVideo && (inRecord() || m_parser->stoppedGrowing())) counter = frame + 1;
        toSkip -= dropped;
        delivered += copied;
        if (trackType != kAudio || delivered >= wanted) return TN_S_OK;
        ++frame;
    }
}
