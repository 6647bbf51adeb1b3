// The writing side of tnMov: the movie header tree, the 'mdat' header and the
// chunk counts of the half-second audio layout.
#include <algorithm>
#include <cstring>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnEssence.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMov.h"
#include "tnMovAttr.h"
#include "tnWriteComposition.h"

using tnQtBytes::put32;

namespace {

constexpr auto fcc = tnQtAtom::fourCC;

struct RateRow {
    EFrameRate rate;
    std::uint32_t numerator;
    std::uint32_t denominator;
};

// The 1001 rates carry extra factors of ten so that the integer division in scale() keeps their
// fraction: 24000000 / 1001 gives 23976, where 24000 / 1001 would give 23.
constexpr RateRow kRates[] = {
    {TN_FR_25, 25, 1},
    {TN_FR_30, 30, 1},
    {TN_FR_29_97, 3000000, 1001},
    {TN_FR_24, 24, 1},
    {TN_FR_23_976, 24000000, 1001},
    {TN_FR_50, 50, 1},
    {TN_FR_60, 60, 1},
    {TN_FR_59_94, 6000000, 1001},
};

// The frames and audio samples the counts are made of.
struct AudioLayout {
    std::uint64_t total = 0;       // T: samples of the frames written
    std::uint64_t halfSecond = 0;  // H
};

// Counts samples up to the last frame before the post charge, which is capped at the frame count
// so that the unsigned subtraction cannot wrap. If one second of frames holds 48000 samples,
// halfSecond is 24000. Without a composition both fields stay 0; the callers test halfSecond for 0
// before they divide by it.
AudioLayout audioLayout(tnMov& movie) {
    AudioLayout layout;
    tnWriteComposition* composition = movie.composition();
    if (!composition) return layout;
    const std::uint32_t fps = tnFrameRateHelper::framesPerSecond(composition->videoFrameRate());
    const std::uint32_t frames = composition->frameCount();
    const std::uint32_t post = std::min(movie.postChargeCount(), frames);
    layout.total = composition->samplesUpTo64(frames - post);
    layout.halfSecond = composition->samplesUpTo64(fps) / 2;
    return layout;
}

}  // namespace

tnMovRate::tnMovRate(EFrameRate frameRate) : rate(frameRate) {
    for (const RateRow& row : kRates) {
        if (row.rate == frameRate) {
            numerator = row.numerator;
            denominator = row.denominator;
            return;
        }
    }
    // The "?" stays when toHzText() throws a tnException, so a rate it cannot name is still
    // logged.
    std::wstring text = L"?";
    try {
        text = tnFrameRateHelper::toHzText(frameRate);
    } catch (const tnException&) {}
    TL_WriteLog(3, tnLogModule().c_str(), L"Quicktime does not support this frame rate (%s)", text);
}

// Multiplies before the single division, in 64 bits, so the result is rounded down only once. With
// toRational() giving 30000/1001 for 29.97, 5 frames are 3000000 * 1001 * 5 / (1001 * 30000) = 500
// units.
std::uint64_t tnMovRate::toUnits(std::uint64_t frames) const {
    std::uint32_t rateNum = 0;
    std::uint32_t rateDen = 0;
    tnFrameRateHelper::toRational(rate, rateNum, rateDen);
    if (denominator == 0 || rateNum == 0) return 0;
    return std::uint64_t{numerator} * rateDen * frames / (std::uint64_t{denominator} * rateNum);
}

// The lengths of the four chunks of one second in the interleaved layout, in playing order.
// Otherwise only a1 counts, and an a1 of 0 turns both video counts to 0.
void tnMov::setFramesPerChunk(std::uint8_t a1, std::uint8_t b1, std::uint8_t a2, std::uint8_t b2) {
    m_framesPerChunk[0] = a1;
    m_framesPerChunk[1] = b1;
    m_framesPerChunk[2] = a2;
    m_framesPerChunk[3] = b2;
}

// Samples are numbered in the order of the calls. Once one is recorded, writeMovieHeader() sizes
// the video sample table by their number instead of the composition's frame count.
void tnMov::addSample(std::uint64_t offset, std::uint32_t size, std::int32_t compositionOffset, std::uint8_t flags) {
    m_samples.push_back({offset, size, compositionOffset, flags});
}

bool tnMov::getSample(std::size_t n, std::uint64_t* offset, std::uint32_t* size, std::int32_t* compositionOffset,
                      std::uint8_t* flags) const {
    if (n >= m_samples.size()) return false;
    const tnMovSample& sample = m_samples[n];
    if (offset) *offset = sample.offset;
    if (size) *size = sample.size;
    if (compositionOffset) *compositionOffset = sample.compositionOffset;
    if (flags) *flags = sample.flags;
    return true;
}

// An ID without a fill function throws while the tree is being built, so before save() has written
// any of the header.
tnQtAtom::FillFunction tnMov::fillFunction(std::int32_t id) {
    const tnMovFunction function = staticFunction(id);
    if (!function.fill) TN_THROW(tnException, L"Unmatched static function in QT mov", TN_E_ASSERTION);
    return function.fill;
}

tnQtAtom::TableFunction tnMov::tableFunction(std::int32_t id) {
    const tnMovFunction function = staticFunction(id);
    if (!function.table) TN_THROW(tnException, L"Unmatched static function in QT mov", TN_E_ASSERTION);
    return function.table;
}

std::uint32_t tnMov::audioTrackCount() { return m_composition && m_composition->channelCount() != 0 ? 1 : 0; }

// Full half-second chunks share one entry and a shorter last chunk needs its own. T = 60000 with H
// = 24000 leaves 12000 samples over and gives 2 entries; T = 48000 gives 1 and T = 0 none.
std::uint32_t tnMov::audioStscEntryCount() {
    const AudioLayout layout = audioLayout(*this);
    if (layout.halfSecond == 0) return 0;
    return (layout.total % layout.halfSecond != 0 ? 1 : 0) + (layout.total >= layout.halfSecond ? 1 : 0);
}

// Rounds up so that a short last chunk counts: (60000 + 23999) / 24000 = 3. The result sizes the
// chunk offset table, and a 0 keeps the audio track out of the movie.
std::uint32_t tnMov::audioChunkCount() {
    const AudioLayout layout = audioLayout(*this);
    if (layout.halfSecond == 0) return 0;
    return static_cast<std::uint32_t>((layout.total + layout.halfSecond - 1) / layout.halfSecond);
}

// One entry for the chunks of a1 frames and one for a shorter rest: 100 frames at 12 are 8 full
// chunks and 4 frames over, so 2 entries.
std::uint32_t tnMov::videoStscEntryCount() {
    if (!m_composition || m_framesPerChunk[0] == 0) return 0;
    const std::uint32_t frames = m_composition->frameCount();
    const std::uint32_t a1 = m_framesPerChunk[0];
    return (frames % a1 != 0 ? 1 : 0) + (frames >= a1 ? 1 : 0);
}

std::uint32_t tnMov::videoChunkCount() {
    if (!m_composition || m_framesPerChunk[0] == 0) return 0;
    const std::uint32_t frames = m_composition->frameCount();
    const std::uint32_t a1 = m_framesPerChunk[0];
    if (!m_interleavedLayout) return (frames + a1 - 1) / a1;
    const std::uint32_t fps = tnFrameRateHelper::framesPerSecond(m_composition->videoFrameRate());
    if (fps == 0) return 0;
    const std::uint32_t rem = frames % fps;
    const std::uint32_t b1 = m_framesPerChunk[1];
    const std::uint32_t a2 = m_framesPerChunk[2];
    // The frames of an incomplete last second fill its chunks in order; 4 stands when they reach
    // into the fourth. With 25 frames a second cut into 6, 6, 6 and 7, 60 frames leave a rest of
    // 10, which is over 6 but within 12: 4 * 2 + 2 = 10 chunks.
    std::uint32_t extra = 4;
    if (rem == 0) {
        extra = 0;
    } else if (rem <= a1) {
        extra = 1;
    } else if (rem <= a1 + b1) {
        extra = 2;
    } else if (rem <= a1 + b1 + a2) {
        extra = 3;
    }
    return 4 * (frames / fps) + extra;
}

// Answers null without attributes or for a depth other than 16 or 24 bits, and addAudioTrack()
// then leaves 'stsd' without an entry. At 16 bits the type itself tells the byte order; at 24 bits
// the type is the same for both, so little endian is marked by a 'wave' child.
std::unique_ptr<tnQtAtom> tnMov::audioSampleEntry() {
    if (!m_movAttr) return nullptr;
    const std::int32_t bits = m_movAttr->audioBits();
    const bool littleEndian = m_movAttr->audioFileType() == 2;
    std::uint32_t type = 0;
    if (bits == 16) {
        type = littleEndian ? fcc("sowt") : fcc("twos");
    } else if (bits == 24) {
        type = fcc("in24");
    } else {
        return nullptr;
    }
    auto entry = std::make_unique<tnQtAtom>(type, m_mp4 ? 28 : 44, fillFunction(12));
    if (bits == 24 && littleEndian) {
        tnQtAtom* wave = entry->add(fcc("wave"));
        wave->add(fcc("frma"), 4, [](tnQtAtom&, std::uint8_t* payload, tnMov&, tnWriteComposition&, std::int32_t) {
            tnQtBytes::putText(payload, "in24");
        });
        wave->add(fcc("enda"), 2, [](tnQtAtom&, std::uint8_t* payload, tnMov&, tnWriteComposition&, std::int32_t) {
            tnQtBytes::put16(payload, 1);
        });
        // Type 0 is not kTerminator: this writes a bare 8-byte header, which ends the list inside
        // 'wave'.
        wave->add(0);
    }
    return entry;
}

// When a condition fails the counter stays where it is, and the timecode track takes the ID the
// audio track would have had.
void tnMov::addAudioTracks(tnQtAtom& moov, std::int32_t& trackCounter) {
    if (audioChunkCount() != 0 && m_movAttr && m_movAttr->audioChannels() != 0 && m_movAttr->audioSampleRate() != 0) {
        addAudioTrack(moov, trackCounter);
    }
}

void tnMov::addAudioTrack(tnQtAtom& moov, std::int32_t& trackCounter) {
    tnQtAtom* trak = nullptr;
    tnQtAtom* minf = addTrackStart(moov, tnQtAtom::kAudioTrack, trackCounter++, 5, 30, &trak);
    minf->add(fcc("smhd"), 8);
    minf->add(fcc("hdlr"), 49, fillFunction(9));
    minf->add(fcc("dinf"))
        ->add(fcc("dref"), 8, fillFunction(0))
        ->add(fcc("alis"), aliasPayloadSize(), fillFunction(11));
    tnQtAtom* stbl = minf->add(fcc("stbl"));
    tnQtAtom* stsd = stbl->add(fcc("stsd"), 8, fillFunction(0));
    if (auto entry = audioSampleEntry()) stsd->addChild(std::move(entry));
    // Entry size times entry count goes into the announced size, so each table function must write
    // exactly the number of entries given here, or save() ends in kSizeMismatch.
    stbl->add(fcc("stts"), 8, fillFunction(0), 8, 1, tableFunction(23));
    stbl->add(fcc("stsc"), 8, fillFunction(1), 12, audioStscEntryCount(), tableFunction(17));
    stbl->add(fcc("stsz"), 12, fillFunction(26), 4, audioSizeTableCount(trak->tag), tableFunction(27));
    stbl->add(m_use64BitOffsets ? fcc("co64") : fcc("stco"), 8, fillFunction(1), m_use64BitOffsets ? 8 : 4,
              audioChunkCount(), tableFunction(20));
    // The timecode track's ID is only known once every audio track is counted:
    // the reference is patched when the tree is complete.
    tnQtAtom* tref = trak->add(fcc("tref"));
    tref->add(fcc("tmcd"), 4, fillFunction(2));
}

// Kind and tag sit on the 'trak' node, where descendants find them through trackKind() and
// nearestTag(). The answer is 'minf', for the media-specific atoms; trak is for callers that add
// something beside 'mdia', such as 'tref'. Both pointers are borrowed, as the tree owns its nodes.
tnQtAtom* tnMov::addTrackStart(tnQtAtom& moov, std::int32_t kind, std::int32_t tag, std::int32_t editId,
                               std::int32_t mediaTimesId, tnQtAtom** trak) {
    tnQtAtom* track = moov.add(fcc("trak"));
    track->kind = kind;
    track->tag = tag;
    track->add(fcc("tkhd"), 84, fillFunction(4));
    track->add(fcc("edts"))->add(fcc("elst"), 8, fillFunction(0), 12, 1, tableFunction(editId));
    tnQtAtom* mdia = track->add(fcc("mdia"));
    mdia->add(fcc("mdhd"), 24, fillFunction(mediaTimesId));
    mdia->add(fcc("hdlr"), kind == tnQtAtom::kTimecodeTrack ? 48 : 50, fillFunction(7));
    if (trak) *trak = track;
    return mdia->add(fcc("minf"));
}

void tnMov::addTimecodeTrack(tnQtAtom& moov, std::int32_t tag) {
    tnQtAtom* minf = addTrackStart(moov, tnQtAtom::kTimecodeTrack, tag, 5, 31);
    tnQtAtom* gmhd = minf->add(fcc("gmhd"));
    gmhd->add(fcc("gmin"), 16, fillFunction(32));
    gmhd->add(fcc("tmcd"))->add(fcc("tcmi"), 39, fillFunction(33));
    minf->add(fcc("hdlr"), 49, fillFunction(9));
    minf->add(fcc("dinf"))->add(fcc("dref"), 8, fillFunction(0))->add(fcc("alis"), 4, fillFunction(11));
    tnQtAtom* stbl = minf->add(fcc("stbl"));
    stbl->add(fcc("stsd"), 8, fillFunction(0))->add(fcc("tmcd"), 26, fillFunction(34));
    stbl->add(fcc("stts"), 8, fillFunction(0), 8, 1, tableFunction(24));
    stbl->add(fcc("stsc"), 8, fillFunction(0), 12, 1, tableFunction(18));
    stbl->add(fcc("stsz"), 12, fillFunction(28));
    stbl->add(fcc("stco"), 8, fillFunction(0), 4, 1, tableFunction(21));
}

// Builds the whole tree in memory, then saves it in one pass at the essence's position. With a
// parser, or without a composition or essence, it writes nothing, closes the essence if there is
// one and answers TN_S_OK. The essence is closed on every path, and a failed save takes precedence
// over the result of closing.
tnResult tnMov::writeMovieHeader() {
    if (m_parser || !m_composition || !m_essence) {
        if (m_essence) m_essence->close();
        return TN_S_OK;
    }
    tnResult result = TN_S_OK;
    try {
        auto moov = std::make_unique<tnQtAtom>(fcc("moov"));
        moov->add(fcc("mvhd"), 100, fillFunction(3));
        std::int32_t counter = 1;
        const bool hasVideo = m_composition->videoTrackCount() != 0;
        if (hasVideo) {
            tnQtAtom* trak = nullptr;
            tnQtAtom* minf = addTrackStart(*moov, tnQtAtom::kVideoTrack, counter++, 6, 29, &trak);
            minf->add(fcc("vmhd"), 12, fillFunction(8));
            minf->add(fcc("hdlr"), 49, fillFunction(9));
            minf->add(fcc("dinf"))
                ->add(fcc("dref"), 8, fillFunction(0))
                ->add(fcc("alis"), aliasPayloadSize(), fillFunction(11));
            const std::uint32_t frames =
                m_samples.empty() ? m_composition->frameCount() : static_cast<std::uint32_t>(m_samples.size());
            if (m_movAttr) {
                if (auto stbl = m_movAttr->sampleTable(m_use64BitOffsets, frames, videoChunkCount(),
                                                       videoStscEntryCount(), *this)) {
                    minf->addChild(std::move(stbl));
                }
            }
            tnQtAtom* tmcd = trak->add(fcc("tref"))->add(fcc("tmcd"), 4, fillFunction(2));
            // The timecode track's ID is worked out ahead, as the audio is not added yet: with
            // video as 1 and one audio track, counter is 2 here and the ID is 1 + 2 = 3.
            // audioTrackCount() has to agree with what addAudioTracks() adds.
            tmcd->tag = static_cast<std::int32_t>(audioTrackCount()) + counter;
        }
        const std::int32_t firstAudio = counter;
        addAudioTracks(*moov, counter);
        const std::int32_t timecodeId = counter;
        // Every audio track refers to the timecode track.
        for (auto& child : moov->children) {
            if (child->kind == tnQtAtom::kAudioTrack && child->tag >= firstAudio) {
                for (auto& grand : child->children) {
                    // The front child is the 'tmcd' atom from addAudioTrack(), the only one in its
                    // 'tref'. save() hands its tag to the fill function, so changing it here is
                    // early enough.
                    if (grand->type == fcc("tref")) grand->children.front()->tag = timecodeId;
                }
            }
        }
        addTimecodeTrack(*moov, counter);
        // The timecode track takes counter itself, so the next free ID lies above it: video 1,
        // audio 2 and timecode 3 give 4, which is also the lowest value used.
        m_nextTrackId = counter >= 4 ? static_cast<std::uint32_t>(counter) + 1 : 4;

        tnQtAtom* meta = moov->add(fcc("meta"));
        meta->add(fcc("hdlr"), 24, fillFunction(36));
        meta->add(fcc("keys"), 8, fillFunction(0))
            ->add(fcc("mdta"), static_cast<std::uint32_t>(std::strlen(kSourceIdKey)), fillFunction(38));
        // Counts UTF-8 bytes, not characters, because the identifier is announced as a single
        // table entry of this size. tnMovSourceIdTable() has to write the same number of bytes.
        const std::uint32_t idBytes = static_cast<std::uint32_t>(sourceIdentifier(*m_composition).size());
        meta->add(fcc("ilst"), 8, fillFunction(37))
            ->add(fcc("data"), 8, fillFunction(39), idBytes, 1, tnMovSourceIdTable);
        // Has to run before save(), whose first step computes and caches the sizes; nodes added
        // later would be missing from them.
        finishTree(*moov);
        result = moov->save(*m_essence, *this, *m_composition, 0);
    } catch (...) {
        m_essence->close();
        throw;
    }
    const tnResult closed = m_essence->close();
    return tnFailed(result) ? result : closed;
}

std::string tnMov::sourceIdentifier(const tnWriteComposition& composition) {
    std::wstring text = composition.getFileName();
    if (text.empty()) text = composition.getName();
    return tnUtils::Strings::ToUtf8(text);
}

// Both forms take 16 bytes, so the media starts at the same place in either. mediaSize includes
// these 16 bytes. The 64-bit form stores it whole after a size field of 1; the 32-bit form puts an
// empty 8-byte 'wide' atom first, so 'mdat' begins 8 bytes later and is 8 smaller: 1016 gives
// 1008, for 8 header and 1000 media bytes. There it must be at least 8 and fit 32 bits.
tnResult tnMov::writeMdatHeader(std::uint64_t position, std::uint64_t mediaSize) {
    if (!m_essence) return TN_E_FAIL;
    std::uint8_t header[16] = {};
    if (m_use64BitOffsets) {
        put32(header, 1);
        put32(header + 4, fcc("mdat"));
        tnQtBytes::put64(header + 8, mediaSize);
    } else {
        put32(header, 8);
        put32(header + 4, fcc("wide"));
        put32(header + 8, static_cast<std::uint32_t>(mediaSize - 8));
        put32(header + 12, fcc("mdat"));
    }
    const bool wasOpen = m_essence->isOpen();
    // An essence that was already open stays open for its user; only one opened here is closed
    // again.
    if (!wasOpen) {
        if (const tnResult opened = m_essence->openReadWrite(); tnFailed(opened)) return opened;
    }
    const tnResult written = m_essence->writeAt(position, sizeof(header), header);
    if (!wasOpen) m_essence->close();
    return written;
}
