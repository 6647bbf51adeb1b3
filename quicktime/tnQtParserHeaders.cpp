// The movie, track and media headers, the handler, the edit list, the frame
// rate from 'stts' (with the sample descriptions read after it) and the start
// timecode.
#include <map>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnQtFourCC.h"
#include "tnQtParser.h"
#include "tnQtTrack.h"
#include "tnRateText.h"

namespace {

// Track type codes, given to setType and addTrack. They later decide how readTimeToSample uses its
// table and which reader gets the sample descriptions.
constexpr std::uint32_t kVideo = 3;
constexpr std::uint32_t kAudio = 4;
constexpr std::uint32_t kPcmCoding = 2;
constexpr std::uint32_t kBigEndian = 1;
// The lowest bit of the timecode flags. setTimecode tests it, and also sets it when it makes up a
// default.
constexpr std::uint32_t kDropFrameFlag = 1;

// The whole pixels of a 16.16 fixed-point size.
std::int32_t wholePixels(std::uint32_t fixed) { return static_cast<std::int32_t>(fixed >> 16); }

}  // namespace

// The version is the top byte of the first word, the rest being flags. Version 1 widens the two
// leading times from 4 to 8 bytes each, and the duration too, but not the timescale. An unknown
// version is logged and leaves both fields as they were, and the parse goes on.
void tnQtParser::readMovieHeader(tn::ByteCursor& body) {
    const std::uint32_t version = body.be32() >> 24;
    if (version == 0) {
        body.skip(8);
        m_movieTimescale = body.be32();
        m_movieDuration = body.be32();
    } else if (version == 1) {
        body.skip(16);
        m_movieTimescale = body.be32();
        m_movieDuration = body.be64();
    } else {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unknown Movie header 'mvhd' atom version %d", version);
    }
}

void tnQtParser::readTrackHeader(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("tkhd"));
    // Version 1 holds its times and duration in 64 bits.
    const bool wide = (body.be32() >> 24) == 1;
    body.skip(wide ? 16 : 8);  // creation and modification times
    body.skip(8);              // track id and reserved
    current.duration = wide ? body.be64() : body.be32();
    body.skip(8 + 2 + 2 + 2 + 2 + 36);  // reserved, layer, group, volume, reserved, matrix
    // A width of 1920 is stored as 0x07800000, and the shift drops the fraction.
    const std::int32_t width = wholePixels(body.be32());
    const std::int32_t height = wholePixels(body.be32());
    using namespace tnAttributeKeys;
    // The header gives one size, so stored and display size start out equal. The track's type is
    // not asked, so a sound track gets these values too.
    tnVS& sampling = current.essenceAttr().m_Sampling;
    sampling.set(kStoredWidth, width);
    sampling.set(kDisplayWidth, width);
    sampling.set(kStoredHeight, height);
    sampling.set(kDisplayHeight, height);
}

// Takes only the timescale. readTimeToSample divides it by the sample duration to get the frame
// rate, so this atom has to be read before 'stts'.
void tnQtParser::readMediaHeader(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("mdhd"));
    const std::uint32_t version = body.be32() >> 24;
    if (version == 0) {
        body.skip(8);
        current.mediaTimescale = body.be32();
    } else if (version == 1) {
        body.skip(16);
        current.mediaTimescale = body.be32();
    } else {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unknown version in 'mdhd' atom %d", version);
    }
}

// Settles what the track is, and with it how the later atoms are read: sound and video tracks get
// a type and join the composition, while timecode and caption tracks stay undefined and are known
// only by a flag.
void tnQtParser::readHandler(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("hdlr"));
    body.skip(8);
    const std::uint32_t subtype = body.be32();
    // A track joins the composition once, however many handlers say so.
    const bool typed = current.getType() != tnTrack::kUndefined;
    switch (subtype) {
        case fourCC("soun"):
            // The flags belong to the parser and not to the track. They are cleared even for a
            // track that already has its type, because a caption flag left over would make
            // readSampleDescriptions skip this track's descriptions.
            m_captionHandler = m_timecodeHandler = false;
            if (typed) return;
            current.setType(kAudio);
            composition().addTrack(m_track, kAudio);
            // Defaults that hold until readAudioSampleEntry has worked out the real coding and
            // byte order.
            current.essenceAttr().m_AudioLayout = kPcmCoding;
            current.essenceAttr().m_ByteOrder = kBigEndian;
            return;
        case fourCC("vide"):
            m_captionHandler = m_timecodeHandler = false;
            if (typed) return;
            current.setType(kVideo);
            composition().addTrack(m_track, kVideo);
            return;
        case fourCC("tmcd"):
            m_timecodeHandler = true;
            if (!typed) current.setType(tnTrack::kUndefined);
            return;
        case fourCC("clcp"):
            m_captionHandler = true;
            if (!typed) current.setType(tnTrack::kUndefined);
            return;
        // QuickTime media can carry a second, data handler with a subtype such as 'alis'. It must
        // not disturb what the media handler has set.
        default:
            return;
    }
}

void tnQtParser::readEditList(tn::ByteCursor& body) {
    tnQtTrack& current = track(fourCC("elst"));
    body.skip(4);
    const std::uint32_t count = body.be32();
    // An entry takes 12 bytes. Dividing the remaining bytes, rather than multiplying the count,
    // keeps a huge count from overflowing past the test.
    if (count > body.remaining() / 12) {
        TN_THROW(tnException, L"QuickTime edit list of " + std::to_wstring(count) + L" entries runs past its atom",
                 kMalformed);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        body.skip(4);
        // Read as signed because an empty edit has a media time of -1, stored as 0xFFFFFFFF.
        const auto mediaTime = static_cast<std::int32_t>(body.be32());
        body.skip(4);
        // Only a lone edit that starts inside the media gives an offset; a list of several edits
        // is walked without effect.
        if (count == 1 && mediaTime > 0) current.mediaStartOffset = static_cast<std::uint32_t>(mediaTime);
    }
}

// Reads the whole table, takes the most common delta as the track's sample duration, and derives
// from it the frame rate for video or the packet length for sound. Video tracks also receive the
// table itself. The sample descriptions kept back until now are read last, when type, duration and
// rate are known.
void tnQtParser::readTimeToSample(tn::ByteCursor& body, int) {
    tnQtTrack& current = track(fourCC("stts"));
    body.skip(4);
    const std::uint32_t count = body.be32();
    if (count > body.remaining() / 8) {
        TN_THROW(tnException,
                 L"QuickTime time-to-sample table of " + std::to_wstring(count) + L" entries runs past its atom",
                 kMalformed);
    }
    // Allocated only after the check above, so the atom's real size limits the memory a claimed
    // count can ask for.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries(count);
    std::map<std::uint32_t, std::uint64_t> countByDelta;
    std::uint64_t total = 0;
    for (auto& [samples, delta] : entries) {
        samples = body.be32();
        delta = body.be32();
        countByDelta[delta] += samples;
        total += samples;
    }
    const bool video = current.getType() == kVideo && m_composition;
    bool handedOver = false;
    // The table goes over as it stands unless it has several entries, the edit list gave a start
    // offset and there is exactly one data reference clip. That case waits for the common delta
    // and is flattened below.
    if (video && !(count > 1 && current.mediaStartOffset != 0 && m_dataRefClips.size() == 1)) {
        for (const auto& [samples, delta] : entries) current.addTimeToSample(samples, delta);
        handedOver = true;
    }
    // The most common delta; on a tie the smaller, which the map meets first.
    std::uint32_t sampleDuration = 0;
    std::uint64_t most = 0;
    bool first = true;
    for (const auto& [delta, samples] : countByDelta) {
        // The first flag lets a delta with no samples be chosen: a table of the single entry (0,
        // 1001) still yields 1001 instead of failing as if it had no duration.
        if (first || samples > most) {
            first = false;
            most = samples;
            sampleDuration = delta;
        }
    }
    // Applies to every track type. Past this point the duration can be divided by, and the table
    // has a last entry for the sound check to look at.
    if (countByDelta.empty() || sampleDuration == 0) {
        TN_THROW(tnException, L"Cannot calculate frame rate from stts", kMalformed);
    }
    if (video && !handedOver) {
        // The uneven table becomes one even run without an offset: entries (1, 2002) and (99,
        // 1001) turn into 100 samples of 1001. The sum is kept in 64 bits and capped, as the track
        // is handed a 32-bit count.
        current.mediaStartOffset = 0;
        current.addTimeToSample(static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX)), sampleDuration);
    }
    if (current.getType() == kVideo) {
        EFrameRate rate = TN_FR_UNDEF;
        // A timescale of 30000 and a duration of 1001 give about 29.97.
        toEFrameRate(static_cast<float>(current.mediaTimescale) / static_cast<float>(sampleDuration), rate);
        current.sampleDuration = sampleDuration;
        EFrameRate& trackRate = current.essenceAttr().m_FrameRate;
        // The first rate found is kept, and a rate already set must agree with the table.
        if (trackRate == TN_FR_UNDEF) {
            trackRate = rate;
        } else if (trackRate != rate) {
            TN_THROW(tnException,
                     L"Frame rate " + std::to_wstring(static_cast<int>(rate)) +
                         L" calculated from stts doesn't match current rate " +
                         std::to_wstring(static_cast<int>(trackRate)),
                     kMalformed);
        }
    } else if (current.getType() == kAudio) {
        current.essenceAttr().m_SamplesPerPacket = sampleDuration;
        current.sampleDuration = sampleDuration;
        // Compressed sound commonly ends on one shorter packet (the encoder's
        // last, cut to the sound's end); that is no second duration.
        const auto& [lastCount, lastDelta] = entries.back();
        // Entries (500, 1024) and (1, 512) pass. With (1, 512) at the start as well, the short
        // delta counts two packets and the table is refused. The lookup adds nothing to the map,
        // since each delta of the table is already in it.
        const bool shortLastPacket =
            countByDelta.size() == 2 && lastCount == 1 && lastDelta < sampleDuration && countByDelta[lastDelta] == 1;
        if (countByDelta.size() > 1 && !shortLastPacket) {
            TN_THROW(tnException, L"Not supported multiple audio sample durations", kMalformed);
        }
    }
    readSampleDescriptions(0);
}

// Goes through the kept 'stsd' entries and hands each to the reader for the track's type. Entries
// of a track that is neither video, sound nor timecode are stepped over.
void tnQtParser::readSampleDescriptions(int) {
    if (!m_sampleDescriptions) return;
    // Cleared before reading, so a second 'stts' cannot attach the same descriptions again. The
    // copy stays usable because its payload lies in the header bytes, not in the optional.
    const Deferred descriptions = *m_sampleDescriptions;
    m_sampleDescriptions.reset();
    tn::ByteCursor stsd(descriptions.payload, kMalformed);
    stsd.skip(4);
    const std::uint32_t count = stsd.be32();
    const int depth = m_sampleDescriptionDepth;
    std::uint32_t counter = 0;
    // The count is only an upper limit: a table that claims three entries and holds two ends
    // quietly at the end of its data.
    for (std::uint32_t i = 0; i < count && !tnFailed(m_status) && !stsd.atEnd(); ++i) {
        // Captions have nothing the system reads.
        if (m_captionHandler) break;
        // Peeks at the size without moving, because the entry handed on must still begin with it.
        // The smallest entry is 16 bytes: size, format, 6 reserved bytes and the data reference
        // index.
        const std::uint32_t size = stsd.at(stsd.position()).be32();
        if (size < 16) {
            TN_THROW(tnException, L"QuickTime sample description of " + std::to_wstring(size) + L" bytes", kMalformed);
        }
        // Each reader gets a cursor of its own, so it cannot run into the next description, and
        // bytes it leaves unread do not shift the following one.
        tn::ByteCursor entry = stsd.sub(size);
        if (m_track->getType() == kVideo) {
            readVideoSampleEntry(entry, depth, counter);
        } else if (m_track->getType() == kAudio) {
            readAudioSampleEntry(entry, depth, counter);
        } else if (m_timecodeHandler) {
            readTimecodeSampleEntry(entry);
        }
    }
}

// Supplies the flags, one half of what setTimecode needs; the start frame comes from
// readTimecodeSample. Another format is only logged and leaves m_timecodeSeen as it was.
void tnQtParser::readTimecodeSampleEntry(tn::ByteCursor& entry) {
    entry.skip(4);
    const std::uint32_t format = entry.be32();
    entry.skip(6 + 2);
    if (format == fourCC("tmcd")) {
        entry.skip(4);
        m_timecodeFlags = entry.be32();
        m_timecodeSeen = true;
        return;
    }
    const std::string code = fourCCText(format);
    TL_WriteLog(3, tnLogModule().c_str(), L"**** Unsupported timecode codec %c%c%c%c", static_cast<wchar_t>(code[0]),
                static_cast<wchar_t>(code[1]), static_cast<wchar_t>(code[2]), static_cast<wchar_t>(code[3]));
}

// Follows the track's first chunk offset into the media data, where the start frame is stored as a
// 4-byte big-endian number: 00 01 51 80 is frame 86400, one hour at 24 frames per second.
void tnQtParser::readTimecodeSample(tn::ByteCursor& body, bool wide) {
    body.skip(4);
    const std::uint32_t count = body.be32();
    if (count != 1) {
        TL_WriteLog(6, tnLogModule().c_str(),
                    L"More than 1 timecode entry found in mov file, only the first one is being used.");
    }
    if (count == 0) return;
    const std::uint64_t offset = wide ? body.be64() : body.be32();
    // The file walk shares this essence and its position, so the position is put back whether or
    // not the read works.
    const std::uint64_t back = m_essence->position();
    std::uint8_t frame[4] = {};
    // A failed seek or read is no parse error: the start frame stays unknown, and setTimecode
    // falls back to its default.
    if (m_essence->seek(offset) == TN_S_OK && m_essence->read(frame, sizeof frame) == TN_S_OK) {
        m_startFrame = tn::ByteCursor(frame, sizeof frame, kMalformed).be32();
        m_startFrameKnown = true;
    }
    m_essence->seek(back);
}

// Combines the timecode flags, the start frame and the video frame rate into the composition's
// start timecode, so it has to run after the tracks that supply them.
void tnQtParser::setTimecode() {
    tnComposition& target = composition();
    const EFrameRate videoRate = target.getFrameRate();
    // Both halves are needed. With only one of them present, it is discarded and the default
    // applies: frame 0, counted as drop-frame when the video runs at 29.97.
    if (!m_timecodeSeen || !m_startFrameKnown) {
        TL_WriteLog(4, tnLogModule().c_str(), L"No timecode track - setting default timecode");
        m_startFrame = 0;
        m_startFrameKnown = true;
        m_timecodeFlags = videoRate == TN_FR_29_97 ? kDropFrameFlag : 0;
        m_timecodeSeen = true;
    }
    const std::uint32_t nominal = tnFrameRateHelper::framesPerSecond(videoRate);
    const bool drop = (m_timecodeFlags & kDropFrameFlag) != 0;
    EFrameRate timecodeRate = TN_FR_UNDEF;
    // The nominal rate picks the family and the drop flag the member: 30 gives 29.97 with the flag
    // and 30 without. 25 and 50 have no fractional partner, so the flag is ignored there.
    switch (nominal) {
        case 24:
            timecodeRate = drop ? TN_FR_23_976 : TN_FR_24;
            break;
        case 25:
            timecodeRate = TN_FR_25;
            break;
        case 30:
            timecodeRate = drop ? TN_FR_29_97 : TN_FR_30;
            break;
        case 50:
            timecodeRate = TN_FR_50;
            break;
        case 60:
            timecodeRate = drop ? TN_FR_59_94 : TN_FR_60;
            break;
        default:
            break;
    }
    // A mismatch is only logged; the timecode keeps the rate chosen from its flags, not the
    // video's.
    if (timecodeRate != videoRate) {
        TL_WriteLog(6, tnLogModule().c_str(),
                    L"Mismatch in QT movie between track frame rate (%s) and timecode rate (%s)",
                    hzTextForLog(videoRate), hzTextForLog(timecodeRate));
    }
    target.setStartTimecode(tnTimecode(m_startFrame, timecodeRate));
}
