// The composition of a parsed file: material packages become tracks, their
// source clips become clips that read the essence through an MXF wrapper (or
// a PCM wrapper for plain audio), with lengths, starts, the frame rate and the
// start timecode taken from the header metadata. The picture path is in
// tnMxfParserVideo.cpp, its essence families in tnMxfPictureFamilies.cpp.
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>

#include "NativePath.h"
#include "TolvernLog.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMxf.h"
#include "tnMxfClipHelpers.h"
#include "tnMxfFailure.h"
#include "tnMxfParser.h"
#include "tnPcm.h"
#include "tnSimpleSourceClip.h"
#include "tnTimecode.h"
#include "tnTrack.h"

namespace {

// External essence files may name further files; a chain deeper than this is
// taken as a loop.
constexpr int kMaxNesting = 4;

// A null definition counts as no timecode, so a sequence without a data definition is handled as
// an ordinary track.
bool isTimecode(const tnULRef* definition) {
    return definition && (mxfIs(definition->label(), ul::Timecode) || mxfIs(definition->label(), ul::LegacyTimecode));
}

// Resolves a reference and narrows it to T in one step. The result is null when the set is missing
// or of another type, so callers test the pointer instead of the set's kind.
template <typename T>
T* setOf(const tnUID* uid) {
    return dynamic_cast<T*>(mxfSetOf(uid));
}

// Seconds since 1970 of a set's time stamp read as local time, as mktime does;
// 0 (no date: a writer then stamps its own time) for a stamp without a day,
// as some writers leave it, or one outside the 32-bit range.
std::uint32_t localSeconds(std::uint64_t stamp) {
    // The stamp is packed from the top: 16 bits of year, then one byte each for month, day, hour,
    // minute and second, with the lowest byte ignored. 0x07E8030F0C1E0000 reads as 2024, month 3,
    // day 15, 12:30:00. A zero year, month or day means there is no usable date.
    if ((stamp >> 48) == 0 || (stamp >> 40 & 0xFF) == 0 || (stamp >> 32 & 0xFF) == 0) return 0;
    std::tm parts{};
    parts.tm_year = static_cast<int>(stamp >> 48) - 1900;
    parts.tm_mon = static_cast<int>(stamp >> 40 & 0xFF) - 1;
    parts.tm_mday = static_cast<int>(stamp >> 32 & 0xFF);
    parts.tm_hour = static_cast<int>(stamp >> 24 & 0xFF);
    parts.tm_min = static_cast<int>(stamp >> 16 & 0xFF);
    parts.tm_sec = static_cast<int>(stamp >> 8 & 0xFF);
    // Zero makes mktime read the stamp as standard time, even for a day on which the local zone
    // keeps summer time.
    parts.tm_isdst = 0;
    const std::time_t seconds = std::mktime(&parts);
    // mktime reports failure as -1, which this test catches together with dates before 1970.
    if (seconds <= 0 || seconds > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(seconds);
}

// floor(q * units / p + 0.01), brought into the 64-bit range first.
std::uint64_t scaleUnits(std::uint64_t units, std::uint32_t p, std::uint32_t q) {
    // A zero p comes from an edit rate with a zero numerator; 0 is returned instead of dividing by
    // it.
    if (p == 0) return 0;
    // The 0.01 keeps a quotient that rounding left just under a whole number from losing a unit.
    // With p = 48000 and q = 25, 96000 sample units give 50.01, cut to 50 frames.
    double value = static_cast<double>(q) * static_cast<double>(units) / p + 0.01;
    // Converting a double of 2^64 or more to a 64-bit integer is undefined in C++, so the value is
    // wrapped into range before the cast.
    if (value >= 18446744073709551616.0) value = std::fmod(value, 18446744073709551616.0);
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// A name inside the file's own folder: relative, no drive, no parent steps.
bool isPlainRelativeName(const std::wstring& url) {
    // The colon rules out drive letters and scheme prefixes, and the percent sign rules out
    // escaped characters that could stand for a separator or a dot.
    if (url.empty() || url.find(L':') != std::wstring::npos || url.find(L'%') != std::wstring::npos) return false;
    if (url.front() == L'/' || url.front() == L'\\') return false;
    std::wstring part;
    for (std::size_t i = 0; i <= url.size(); ++i) {
        // The index runs one past the end, so the last part is checked by the same branch as those
        // before a separator. "sub/a.mxf" passes; "a//b", "a/" and "../a" fail on an empty or
        // dotted part.
        if (i == url.size() || url[i] == L'/' || url[i] == L'\\') {
            if (part.empty() || part == L"." || part == L"..") return false;
            part.clear();
        } else if (url[i] == 0) {
            // An embedded null would end the name early for code that takes it as a C string, so
            // that a different path from the checked one would be opened.
            return false;
        } else {
            part += url[i];
        }
    }
    return true;
}

}  // namespace

// Compares addresses, not bytes: the label must be the dictionary's own entry. A copy with equal
// bytes gives false, so labels have to be held as references into the dictionary for this to work.
bool mxfIs(const tnUL& label, ul::Id id) { return &label == &tnULDictionary::entry(id); }
bool mxfIs(const tnULRef* ref, ul::Id id) { return ref && mxfIs(ref->label(), id); }

// Gives the byte order code handed to tnPcm and the track attributes: 1 for uncompressed AIFF,
// otherwise 2. A descriptor with no compression label also gets 2, because mxfIs is false for a
// null reference.
std::int32_t waveByteOrder(const MXFwaveEssenceDescriptor& descriptor) {
    return mxfIs(descriptor.soundEssenceCompression.get(), ul::UncompressedAIFF) ? 1 : 2;
}

// ---- the walk ------------------------------------------------------------------------------------

tnResult tnMxfParser::buildComposition(tnComposition& composition, const std::wstring&, std::int32_t) {
    // readTrackOrigin reads the origin once and then keeps it, so it has to be cleared before a
    // new walk or the previous one would carry over.
    m_origin = {};
    if (!m_preface) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Bad MXF file - contains no MXF Preface!");
        throwMxfFailure(L"Error parsing MXF file - contains no Preface ", TN_E_MXF_MALFORMED);
    }
    if (!dynamic_cast<MXFcontentStorage*>(mxfSetOf(m_preface->contentStorage))) return kNoComposition;
    bool processed = false;
    for (const auto& entry : m_contentStorage.packages) {
        auto* package = dynamic_cast<MXFmaterialPackage*>(mxfSetOf(entry.second));
        // Source packages are skipped here; they are reached later through the clips that refer to
        // them. A material package without tracks does not count as processed, and if no other one
        // is found the result is kNoComposition.
        if (!package || package->tracks.empty()) continue;
        processed = true;
        composition.setCreationTime(localSeconds(package->packageCreationDate));
        // Sound elements are numbered from 0 within a material package, in the order in which
        // their clips are met.
        m_soundTrackIndex = 0;
        // The timecode track is read before the others, wherever it stands in the list.
        // checkTrackFrameRate may need its rate for a sound track and may rescale the start
        // timecode, so both must be in place by then. The first timecode track found ends the
        // search.
        for (tnUID* uid : package->tracks) {
            auto* track = setOf<MXFtrack>(uid);
            auto* sequence = track ? setOf<MXFsequence>(track->sequence) : nullptr;
            if (sequence && isTimecode(sequence->dataDefinition.get())) {
                readTimecodeTrack(composition, *track, *sequence);
                break;
            }
        }
        for (tnUID* uid : package->tracks) {
            if (auto* track = setOf<MXFtrack>(uid)) BTSProcessTrack(composition, *track);
        }
        // This has to follow the track walk, which fills the composition with the tracks it judges
        // by.
        if (!composition.determineFrameRate()) {
            throwMxfFailure(L"Error parsing MXF file (in calculateBytesPerFrame)", kNoComposition);
        }
        // Files with a single identification from this one maker do not use m_duration, even when
        // it is set; their duration comes from the composition itself.
        const bool pinnacle =
            m_identifications.size() == 1 && (*m_identifications.begin())->companyName == L"Pinnacle Systems";
        if (m_duration == 0 || pinnacle)
            composition.updateDuration();
        else
            composition.setDuration(static_cast<std::uint32_t>(m_duration));
        // A composition without frames is treated as a parse failure, whichever way its duration
        // was obtained.
        if (composition.getDuration() == 0) {
            throwMxfFailure(L"Error parsing MXF file - unable to calculate number of frames in file ", kNoComposition);
        }
    }
    if (!processed) return kNoComposition;
    m_videoTrackCount = static_cast<std::uint16_t>(composition.getVideoTrackCount());
    m_audioTrackCount = static_cast<std::uint16_t>(composition.getAudioTrackCount());
    m_dataTrackCount = static_cast<std::uint16_t>(composition.getDataTrackCount());
    // Set only after the packages were processed without an exception, so the attributes are not
    // marked valid for a walk that broke off.
    m_attributes.m_Valid = true;
    return TN_S_OK;
}

// Settles m_frameRate from a track's edit rate. The result is true on each normal return; failure
// leaves by exception.
bool tnMxfParser::checkTrackFrameRate(tnComposition& composition, MXFtrack& track) {
    const std::uint32_t numerator = mxfNumerator(track.editRate);
    const std::uint32_t denominator = mxfDenominator(track.editRate);
    // A zero denominator becomes infinity, which sends the track down the same path as one counted
    // in samples.
    const double rate =
        denominator == 0 ? std::numeric_limits<double>::infinity() : static_cast<double>(numerator) / denominator;
    // Rates below 100 are taken as frame rates. Higher ones, such as 48000/1, are sample rates and
    // say nothing about the picture rate.
    if (rate < 100) {
        EFrameRate code = TN_FR_UNDEF;
        toEFrameRate(static_cast<float>(rate), code);
        if (m_frameRate == TN_FR_UNDEF) {
            m_frameRate = code;
        } else if (code != m_frameRate) {
            // The track runs at twice the rate known so far, as when a 25 timecode base goes with
            // a 50 picture track.
            const bool doubled = (m_frameRate == TN_FR_25 && code == TN_FR_50) ||
                                 (m_frameRate == TN_FR_29_97 && code == TN_FR_59_94) ||
                                 (m_frameRate == TN_FR_30 && code == TN_FR_60);
            if (doubled) {
                tnTimecode start = composition.getStartTimecode();
                const std::uint32_t frames = start.toFrames();
                // The start is counted in frames, so the count doubles with the rate to keep the
                // same time of day. 100 frames at 25 are 4 seconds, and so are 200 frames at 50.
                start.fromFrames(frames * 2, code);
                composition.setStartTimecode(start);
            }
            // A later track's rate replaces the earlier one even when it is not its double; only
            // the start timecode is left alone in that case.
            m_frameRate = code;
        }
    } else if (m_frameRate == TN_FR_UNDEF) {
        // A sound track in sample units can only borrow the timecode track's rate. With neither
        // known, its samples cannot be turned into frames, so parsing stops.
        if (m_timecodeFrameRate == TN_FR_UNDEF) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to determine frame rate for Audio track");
            throwMxfFailure(L"Failed to determine frame rate for Audio track", TN_E_FRAME_RATE);
        }
        TL_WriteLog(7, tnLogModule().c_str(),
                    L"Failed to determine frame rate for Audio track, using TC track rate [%s]",
                    tnFrameRateHelper::toHzText(m_timecodeFrameRate).c_str());
        m_frameRate = m_timecodeFrameRate;
    }
    return true;
}

tnResult tnMxfParser::readTimecodeTrack(tnComposition& composition, MXFtrack& track, MXFsequence& sequence) {
    const std::uint32_t numerator = mxfNumerator(track.editRate);
    const std::uint32_t denominator = mxfDenominator(track.editRate);
    // The division is in integers, so 60000/1001 counts as 59 and 60/1 as 60; both pass, while a
    // sample rate does not.
    if (denominator != 0 && numerator / denominator < 61) {
        toEFrameRate(static_cast<float>(numerator) / static_cast<float>(denominator), m_timecodeFrameRate);
        // The timecode rate serves as the frame rate until a track brings its own. It must be set
        // before readTimecodeComponent, which falls back on m_frameRate when the segment's base is
        // not a known one.
        if (m_frameRate == TN_FR_UNDEF) m_frameRate = m_timecodeFrameRate;
    }
    if (sequence.structuralComponents.size() != 1) fail(L"more than one timecode segment");
    tnTimecode timecode;
    std::int64_t duration = -1;
    const tnResult result = readTimecodeComponent(sequence, timecode, duration);
    // On failure the composition keeps the start it had. The caller ignores the result, so a file
    // whose timecode cannot be read still gets its tracks.
    if (!tnFailed(result)) composition.setStartTimecode(timecode);
    return result;
}

// Reads the sequence's one timecode segment into a start and a duration. A component of another
// kind gives TN_E_TIMECODE and leaves both outputs untouched.
tnResult tnMxfParser::readTimecodeComponent(MXFsequence& sequence, tnTimecode& timecode, std::int64_t& duration) {
    if (sequence.structuralComponents.size() != 1) fail(L"more than one timecode segment");
    auto* segment = setOf<MXFtimecodeSegment>(sequence.structuralComponents.front());
    if (!segment) return TN_E_TIMECODE;
    // The unsigned cast makes a negative start very large, so this one test also refuses it. What
    // passes fits the 32-bit cast below.
    if (static_cast<std::uint64_t>(segment->startTimecode) >= (std::uint64_t{1} << 32)) {
        fail(L"base timecode > uint32");
    }
    const bool drop = segment->dropFrame != 0;
    EFrameRate rate = TN_FR_UNDEF;
    // The rounded base cannot tell 30 from 29.97, so the drop-frame flag decides: base 30 with the
    // flag gives 29.97, without it 30. Bases 24 and 60 work the same way, while 25 and 50 have no
    // such variant and ignore the flag.
    switch (segment->roundedTimecodeBase) {
        case 24:
            rate = drop ? TN_FR_23_976 : TN_FR_24;
            break;
        case 25:
            rate = TN_FR_25;
            break;
        case 30:
            rate = drop ? TN_FR_29_97 : TN_FR_30;
            break;
        case 50:
            rate = TN_FR_50;
            break;
        case 60:
            rate = drop ? TN_FR_59_94 : TN_FR_60;
            break;
        default:
            // An unknown base is tolerated as long as a frame rate is already known, normally the
            // timecode track's own edit rate.
            if (m_frameRate == TN_FR_UNDEF) {
                throwMxfFailure(L"Rounded timecode in Timecode element is invalid", TN_E_MXF_MALFORMED);
            }
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"Rounded framerate in Timecode track is invalid, using the  track framerate instead (%s)",
                        tnFrameRateHelper::toHzText(m_frameRate).c_str());
            rate = m_frameRate;
    }
    timecode.fromFrames(static_cast<std::uint32_t>(segment->startTimecode), rate);
    duration = segment->duration;
    return TN_S_OK;
}

void tnMxfParser::readTrackOrigin(MXFsourcePackage& package) {
    // The first source package to get here decides the origin for the whole walk; later ones leave
    // it alone.
    if (m_origin.isSet()) return;
    // Marks the origin as read even when the package has no picture or sound track, in which case
    // it stays 0.
    m_origin.set(0);
    for (tnUID* uid : package.tracks) {
        auto* track = setOf<MXFtrack>(uid);
        auto* sequence = track ? setOf<MXFsequence>(track->sequence) : nullptr;
        if (!sequence) continue;
        const auto origin = static_cast<std::int32_t>(track->origin);
        if (mxfIs(sequence->dataDefinition.get(), ul::Picture)) {
            m_origin.set(origin);
            // Through the unsigned cast a negative origin also exceeds 30: -1 becomes 4294967295.
            // Picture origins from 0 to 30 are kept, and others are logged and replaced by 0.
            if (static_cast<std::uint32_t>(origin) > 30) {
                TL_WriteLog(4, tnLogModule().c_str(), L"Ignoring suspected invalid Track Origin (%d).", origin);
                m_origin.set(0);
            }
            return;
        }
        if (mxfIs(sequence->dataDefinition.get(), ul::Sound)) {
            // The first picture or sound track in the list decides. A sound origin is stored as it
            // is, without the picture's range check.
            m_origin.set(origin);
            return;
        }
    }
}

// Turns one material track into a tnTrack. The track may refer to a sequence of clips or directly
// to a single clip, and timecode is passed over in both forms because buildComposition has already
// dealt with it.
void tnMxfParser::BTSProcessTrack(tnComposition& composition, MXFtrack& track) {
    auto newTrack = std::make_shared<tnTrack>();
    // Clip positions are counted from the start of their own track; fillOutClipInfo advances this
    // as it places clips.
    m_timelinePosition = 0;
    KLVset* component = mxfSetOf(track.sequence);
    if (auto* sequence = dynamic_cast<MXFsequence*>(component)) {
        if (!isTimecode(sequence->dataDefinition.get())) {
            bool anyClip = false;
            for (tnUID* uid : sequence->structuralComponents) {
                auto* clip = setOf<MXFsourceClip>(uid);
                // Components that are not source clips are skipped and do not move the timeline
                // position.
                if (!clip) continue;
                anyClip = true;
                // While the header is incomplete the stored length cannot be final. -1 reaches
                // fillOutClipInfo as 0xFFFFFFFF, its mark for unknown, and makes it look for the
                // length elsewhere.
                if (!m_headerComplete && (m_opKind == kOpAtom || m_opKind == kOp1a)) clip->duration = -1;
                BTSProcessSourceClip(composition, *newTrack, track, *clip);
            }
            if (!anyClip) {
                const tnULRef* definition = sequence->dataDefinition.get();
                // The bytes are compared here, unlike in mxfIs, so a label that merely equals the
                // dictionary entry matches too. Such a track has no clips by nature and is dropped
                // instead of failing the parse.
                if (definition && definition->bytes() == tnULDictionary::entry(ul::DescriptiveMetadata).bytes()) {
                    TL_WriteLog(7, tnLogModule().c_str(), L"BTSProcessTrack Ignoring descriptive metadata event track");
                    return;
                }
                throwMxfFailure(L"Failed to find valid source clip on timeline track", TN_E_MXF_CLIP_CREATE);
            }
        }
    } else if (auto* clip = dynamic_cast<MXFsourceClip*>(component)) {
        const tnUL* definition = clip->dataDefinition;
        if (!definition || (!mxfIs(*definition, ul::Timecode) && !mxfIs(*definition, ul::LegacyTimecode))) {
            BTSProcessSourceClip(composition, *newTrack, track, *clip);
        }
    }
    // A track whose clips were all refused has length 0 and is left out of the composition.
    if (newTrack->getLength() != 0) composition.addTrack(newTrack, newTrack->getType());
}

tnResult tnMxfParser::BTSProcessSourceClip(tnComposition& composition, tnTrack& newTrack, MXFtrack& track,
                                           MXFsourceClip& clip) {
    // A clip whose source package is not found counts as success and adds nothing, so one
    // unresolved reference does not stop the walk.
    auto* package = dynamic_cast<MXFsourcePackage*>(mxfPackageOf(clip.sourcePackageId));
    if (!package) return TN_S_OK;
    if (package->tracks.empty()) fail(L"source package is empty");
    // Comes before the clip is made, since the sound path needs m_frameRate to convert its edit
    // units into frames.
    checkTrackFrameRate(composition, track);
    const tnUL* definition = clip.dataDefinition;
    const auto defined = [definition](ul::Id id) { return definition && mxfIs(*definition, id); };
    std::shared_ptr<tnClip> made;
    // A sound descriptor on the package outweighs the clip's own data definition, so a clip with a
    // missing or unfamiliar label is still taken as sound.
    if (defined(ul::Sound) || defined(ul::LegacyAudio) ||
        dynamic_cast<MXFsoundEssenceDescriptor*>(mxfSetOf(package->descriptor))) {
        made = BTSProcessSoundTrack(*package, clip, newTrack, track);
    } else if (defined(ul::Picture) || defined(ul::LegacyPicture)) {
        made = BTSProcessVideoTrack(*package, clip, newTrack);
    } else if (defined(ul::DataTrack) || defined(ul::AuxillaryData)) {
        made = BTSProcessDataTrack(*package, clip, newTrack);
    }
    // A null clip means that its essence could not be used. The track then keeps its length, and
    // BTSProcessTrack drops it if that stays 0.
    if (made) {
        newTrack.addClip(made);
        newTrack.updateLength();
    }
    return TN_S_OK;
}

std::shared_ptr<tnClip> tnMxfParser::BTSProcessSoundTrack(MXFsourcePackage& package, MXFsourceClip& clip,
                                                          tnTrack& newTrack, MXFtrack& track) {
    // fillOutClipInfo uses the origin as the frame offset of external PCM, so it has to be read
    // first.
    readTrackOrigin(package);
    KLVset* set = mxfSetOf(package.descriptor);
    if (!set) fail(L"no Audio Essence Descriptor");
    auto* descriptor = dynamic_cast<MXFsoundEssenceDescriptor*>(set);
    if (!descriptor) {
        if (auto* multi = dynamic_cast<MXFmultiEssence*>(set)) {
            for (tnUID* uid : multi->subDescriptors) {
                auto* sub = setOf<MXFsoundEssenceDescriptor>(uid);
                // With several descriptors in the package, the one linked to the clip's source
                // track is the right one.
                if (sub && sub->linkedTrackId == clip.sourceTrackId) {
                    descriptor = sub;
                    break;
                }
            }
            // Without a linked match the last descriptor is tried; if that is not a sound
            // descriptor either, the parse fails below.
            if (!descriptor && !multi->subDescriptors.empty()) {
                descriptor = setOf<MXFsoundEssenceDescriptor>(multi->subDescriptors.back());
            }
        }
        if (!descriptor) fail(L"can't find sound Essence Descriptor");
    }
    newTrack.setType(tnTrack::kAudio);
    tnEssenceAttr& attr = newTrack.essenceAttr();
    const std::uint32_t rateDenominator = mxfDenominator(descriptor->audioSamplingRate);
    attr.m_SampleRate = rateDenominator == 0 ? 0 : mxfNumerator(descriptor->audioSamplingRate) / rateDenominator;
    attr.m_BitsPerSample = static_cast<std::int32_t>(descriptor->quantizationBits);
    attr.m_Channels = descriptor->channelCount;
    // The total runs on across tracks and is not reset here, so the layout depends on what came
    // before. Of two mono tracks the first sees a total of 1 and gets layout 1, the second sees 2
    // and gets layout 2.
    m_channelTotal += static_cast<std::int32_t>(descriptor->channelCount);
    const std::uint32_t layout = m_channelTotal <= 1 ? 1 : 2;
    // The AES test comes first, so a descriptor that also passes as wave keeps byte order 2
    // whatever its compression label says.
    if (auto* aes = dynamic_cast<MXFaesEssenceDescriptor*>(descriptor)) {
        attr.m_BlockAlign = aes->blockAlign;
        attr.m_AudioLayout = layout;
        attr.m_ByteOrder = 2;
        m_soundElementPrefix = false;
    } else if (auto* wave = dynamic_cast<MXFwaveEssenceDescriptor*>(descriptor)) {
        attr.m_BlockAlign = wave->blockAlign;
        attr.m_AudioLayout = layout;
        attr.m_ByteOrder = static_cast<std::uint32_t>(waveByteOrder(*wave));
        m_soundElementPrefix = false;
    } else {
        attr.m_BlockAlign = 32;
        attr.m_AudioLayout = 3;
        attr.m_ByteOrder = 2;
        m_soundElementPrefix = true;
    }
    attr.m_FrameRate = m_frameRate;
    // Sound described as lying in a DV container gets no clip of its own. Returning here also
    // leaves m_soundTrackIndex alone, so the next sound element is not numbered one too high.
    if (mxfIs(descriptor->essenceContainer.get(), ul::DV)) return nullptr;
    if (m_frameRate == TN_FR_UNDEF) {
        throwMxfFailure(L"Error parsing MXF file (in BTSProcessSoundTrack) - edit rate unknown", kNoComposition);
    }
    std::uint32_t rateNumerator = 0;
    std::uint32_t rateDenominatorFr = 0;
    tnFrameRateHelper::toRational(m_frameRate, rateNumerator, rateDenominatorFr);
    // q / p is the number of frames in one edit unit. At 48000/1 and 30000/1001, p is 48000 * 1001
    // = 48048000 and q is 30000, so 48048 samples make 30 frames.
    const std::uint32_t p = mxfNumerator(track.editRate) * rateDenominatorFr;
    const std::uint32_t q = mxfDenominator(track.editRate) * rateNumerator;
    // Counts clips, not tracks: a track with two sound clips uses two element numbers.
    const auto element = static_cast<std::int16_t>(m_soundTrackIndex++);
    return fillOutClipInfo(package, clip.sourceTrackId, *descriptor, element,
                           static_cast<std::uint64_t>(clip.startPosition), static_cast<std::uint32_t>(clip.duration),
                           m_timelinePosition, p, q);
}

std::shared_ptr<tnClip> tnMxfParser::BTSProcessDataTrack(MXFsourcePackage& package, MXFsourceClip& clip,
                                                         tnTrack& newTrack) {
    KLVset* set = mxfSetOf(package.descriptor);
    if (!set) fail(L"no Data Essence Descriptor");
    auto* descriptor = dynamic_cast<MXFdataEssenceDescriptor*>(set);
    if (!descriptor) {
        if (auto* multi = dynamic_cast<MXFmultiEssence*>(set)) {
            for (tnUID* uid : multi->subDescriptors) {
                // The first data descriptor is taken; the linked track is not compared, as it is
                // for sound.
                if ((descriptor = setOf<MXFdataEssenceDescriptor>(uid))) break;
            }
        }
        if (!descriptor) return nullptr;
    }
    newTrack.setType(tnTrack::kData);
    // With p and q both 1, start and duration are taken as frames and pass through unscaled.
    auto made =
        fillOutClipInfo(package, clip.sourceTrackId, *descriptor, 0, static_cast<std::uint64_t>(clip.startPosition),
                        static_cast<std::uint32_t>(clip.duration), m_timelinePosition, 1, 1);
    tnAuxDataSampling sampling;
    // Set to 1 for a VBI descriptor and 2 for other data.
    sampling.set(L"auxtracktype", dynamic_cast<MXFvbiEssenceDescriptor*>(descriptor) ? 1 : 2);
    newTrack.essenceAttr().m_AuxSamplings.push_back(sampling);
    return made;
}

// ---- clips ---------------------------------------------------------------------------------------

std::uint64_t tnMxfParser::frameBound(std::uint32_t editUnits, std::uint32_t p, std::uint32_t q) {
    // Without a ratio the bound stays in its own units; scaleUnits would turn it into 0 and so cut
    // the clip to nothing.
    if (p == 0) return editUnits;
    // The edit units are the index's. Where it counts pictures, a sound
    // track at the sample rate must not scale them as samples: the bound
    // would come out 0 and the track be lost.
    if (p != q && !m_index.empty()) {
        const std::uint64_t rate = (*m_index.segments().begin())->indexEditRate;
        const std::uint32_t denominator = mxfDenominator(rate);
        // An index at 25/1 with 250 edit units gives a bound of 250. Scaled by 25/48000 the same
        // count would end as 0.
        if (denominator != 0 && mxfNumerator(rate) / denominator < 100) return editUnits;
    }
    return scaleUnits(editUnits, p, q);
}

// Makes the clip in two stages: first the wrapper that reads the essence, from another file or
// from this one, then length, position and in point from the source package's track. A null result
// means the essence cannot be used. timelinePosition is both read and advanced.
std::shared_ptr<tnClip> tnMxfParser::fillOutClipInfo(MXFsourcePackage& package, std::uint32_t sourceTrackId,
                                                     MXFfileDesc& descriptor, std::int16_t elementIndex,
                                                     std::uint64_t startPosition, std::uint32_t duration,
                                                     std::uint32_t& timelinePosition, std::uint32_t p,
                                                     std::uint32_t q) {
    std::shared_ptr<tnClip> made;
    std::shared_ptr<tnMxf> clipWrapper;  // the MXF wrapper of the clip, when it has one
    const auto originOr0 = static_cast<std::uint32_t>(m_origin.isSet() ? m_origin.get() : 0);
    const std::size_t locators = descriptor.locators.size();
    std::wstring url;
    if (locators > 0) {
        if (auto* network = setOf<MXFnetworkLocator>(descriptor.locators.front())) url = network->urlString;
    }
    // The essence is in this file when there is no locator, when the only locator has no name, or
    // when the file is of the atom kind, whose locators are not followed.
    const bool external = !(locators == 0 || (locators == 1 && url.empty()) || m_opKind == kOpAtom);
    if (external) {
        // Several locators leave it open which file is meant, so the clip is given up instead of
        // guessing.
        if (locators > 1) {
            TL_WriteLog(3, tnLogModule().c_str(),
                        L"Found multiple Network Locators against a single Essence Descriptor");
            return nullptr;
        }
        // Outside input names the file: only a plain name in this file's
        // folder is followed, and only so deep.
        if (!isPlainRelativeName(url) || m_nestingDepth >= kMaxNesting) {
            TL_WriteLog(4, tnLogModule().c_str(), L"Failed to parse essence [%s]", url.c_str());
            return nullptr;
        }
        // The name is resolved against the folder of the file being parsed, not the working
        // directory.
        const tn::PathSplitter own(openEssence().getPath().get(), true);
        tn::PathCreator path(own.folder());
        path.append(url);
        auto file = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
        file->setPath(tn::Path::file(path.get()));
        auto wrapper = tnMxf::create(file);
        // Receives the nested file's tracks and is dropped on return; only the attributes of its
        // first audio track are used.
        tnComposition local;
        std::error_code error;
        const auto native = halvex::platform::nativePath(tn::Path::file(path.get()), error);
        bool multiTrack = false;
        // A missing file does not end the attempt: parsing is skipped and the clip is still built
        // around the unparsed wrapper. The error_code overload keeps a file system error from
        // throwing.
        if (!error && std::filesystem::is_regular_file(native, error)) {
            auto parser = wrapper->parser();
            // The depth grows by one with each nested file, so a parser at depth 4 refuses to go
            // further and files that name each other come to an end.
            parser->setNestingDepth(m_nestingDepth + 1);
            parser->setReadSeeds({}, {}, m_frameRate);
            if (tnFailed(wrapper->parse(local))) {
                TL_WriteLog(4, tnLogModule().c_str(), L"Failed to parse essence [%s]", path.get().c_str());
                return nullptr;
            }
            // A nested file with several tracks has to be read through its MXF wrapper, even for
            // sound; the choice below depends on this.
            multiTrack = parser->op1aMultiTrack();
        }
        if (multiTrack) {
            made = std::make_shared<tnSimpleSourceClip<tnMxf>>(wrapper);
            clipWrapper = wrapper;
        } else if (dynamic_cast<MXFsoundEssenceDescriptor*>(&descriptor)) {
            // If the nested file was not parsed or has no audio track, the attributes keep their
            // default values.
            tnEssenceAttr attr;
            if (auto track = local.audioTrack(0)) attr = track->essenceAttr();
            auto pcm = std::make_unique<tnPcm>(static_cast<std::int32_t>(attr.m_SampleRate),
                                               static_cast<std::int32_t>(attr.m_Channels), attr.m_BitsPerSample,
                                               static_cast<std::int32_t>(attr.m_ByteOrder));
            auto pcmWrapper = tnPcmWrapper::create(file, std::move(pcm));
            pcmWrapper->setFrameOffset(originOr0);
            made = std::make_shared<tnSimpleSourceClip<tnPcmWrapper>>(pcmWrapper);
        } else if (dynamic_cast<MXFcdciEssenceDescriptor*>(&descriptor) ||
                   dynamic_cast<MXFdataEssenceDescriptor*>(&descriptor)) {
            made = std::make_shared<tnSimpleSourceClip<tnMxf>>(wrapper);
            clipWrapper = wrapper;
        } else {
            TL_WriteLog(3, tnLogModule().c_str(), L"Didn't find essence descriptor in fillOutClipInfo");
            return nullptr;
        }
    } else {
        MXFsoundEssenceDescriptor* sound = nullptr;
        auto* multi = dynamic_cast<MXFmultiEssence*>(mxfSetOf(package.descriptor));
        // The first descriptor linked to the source track ends the search even when it is not
        // sound. sound then stays null, and the clip is read through the MXF wrapper below.
        if (m_op1aMultiTrack && multi) {
            for (tnUID* uid : multi->subDescriptors) {
                auto* sub = setOf<MXFfileDesc>(uid);
                if (sub && sub->linkedTrackId == sourceTrackId) {
                    sound = dynamic_cast<MXFsoundEssenceDescriptor*>(sub);
                    break;
                }
            }
        } else {
            sound = dynamic_cast<MXFsoundEssenceDescriptor*>(mxfSetOf(package.descriptor));
        }
        const auto essence = getEssence();
        if (sound) {
            auto* wave = dynamic_cast<MXFwaveEssenceDescriptor*>(sound);
            const std::int32_t byteOrder = wave ? waveByteOrder(*wave) : 2;
            if (m_op1aMultiTrack) {
                auto wrapper = tnMxf::create(essence);
                // The wrapper shares this parser instead of parsing the file again.
                // shared_from_this needs the parser to be owned by a shared_ptr already.
                wrapper->attachParser(shared_from_this());
                // Tells the wrapper which of the file's sound elements belongs to this clip.
                wrapper->setSoundElementIndex(elementIndex);
                made = std::make_shared<tnSimpleSourceClip<tnMxf>>(wrapper);
                clipWrapper = wrapper;
                // These attributes belong to the parser, not the clip, so with several sound
                // tracks the last one processed remains.
                m_attributes.m_Channels = sound->channelCount;
                m_attributes.m_BitsPerSample = static_cast<std::int32_t>(sound->quantizationBits);
                m_attributes.m_ByteOrder = static_cast<std::uint32_t>(byteOrder);
                // The descriptor's own rate, as the track's attributes carry it.
                const std::uint32_t denominator = mxfDenominator(sound->audioSamplingRate);
                m_attributes.m_SampleRate =
                    denominator == 0 ? 48000 : mxfNumerator(sound->audioSamplingRate) / denominator;
            } else {
                auto pcm = std::make_unique<tnPcm>(48000, static_cast<std::int32_t>(sound->channelCount),
                                                   static_cast<std::int32_t>(sound->quantizationBits), byteOrder);
                pcm->getEssenceAttr(m_attributes);
                // At 29.97 a frame holds 1601.6 samples of 48000 Hz sound, and only five frames
                // make a whole number, 8008. At 59.94 five frames hold 4004. Other rates use
                // groups of one.
                m_attributes.m_GroupLength = (m_frameRate == TN_FR_29_97 || m_frameRate == TN_FR_59_94) ? 5 : 1;
                made =
                    std::make_shared<tnSimpleSourceClip<tnPcmWrapper>>(tnPcmWrapper::create(essence, std::move(pcm)));
            }
        } else {
            auto wrapper = tnMxf::create(essence);
            wrapper->attachParser(shared_from_this());
            made = std::make_shared<tnSimpleSourceClip<tnMxf>>(wrapper);
            clipWrapper = wrapper;
        }
    }

    if (package.tracks.empty()) return made;
    MXFtrack* sourceTrack = nullptr;
    for (tnUID* uid : package.tracks) {
        auto* track = setOf<MXFtrack>(uid);
        if (track && track->trackId == sourceTrackId) {
            sourceTrack = track;
            break;
        }
    }
    // The clip names a track that its own package does not have, so no length or in point can be
    // derived.
    if (!sourceTrack) throwMxfFailure(L"couldn't find requested track ID in Source Package", kParseFailure);
    auto* sequence = setOf<MXFsequence>(sourceTrack->sequence);
    if (!sequence) return made;
    for (tnUID* uid : sequence->structuralComponents) {
        auto* component = setOf<MXFsourceClip>(uid);
        if (!component) continue;
        // 0xFFFFFFFF means that the number of frames is not known, 0 that none were counted.
        std::uint32_t frames = computeDuration();
        // Only a nested file's parser is asked in turn. For essence in this file the wrapper holds
        // this same parser, which has just answered.
        if (frames == 0xFFFFFFFF && clipWrapper && clipWrapper->currentParser() &&
            clipWrapper->currentParser().get() != this) {
            frames = clipWrapper->currentParser()->computeDuration();
        }
        // The stored duration counts only once the header is complete.
        if (duration != 0xFFFFFFFF && m_headerComplete) {
            std::uint64_t length = scaleUnits(duration, p, q);
            // The clip may not run past what the file holds: 480000 samples at 48000 Hz and 25
            // frames ask for 250 frames, but with an index of 240 pictures the clip gets 240.
            if (frames != 0xFFFFFFFF) length = std::min(length, frameBound(frames, p, q));
            made->setLength(static_cast<std::uint32_t>(length));
            made->setPosition(timelinePosition);
            // Moves the caller's position on, so the next clip on the track starts where this one
            // ends.
            timelinePosition += made->getLength();
        } else if (frames != 0 && frames != 0xFFFFFFFF) {
            const std::int64_t own = component->duration;
            // A stored duration up to 5 frames short of the counted one is kept; a longer or much
            // shorter one is replaced, in the set as well. With 100 frames counted, 96 stays,
            // while 94 and 101 become 100.
            if (own > std::int64_t{frames} || own + 5 < std::int64_t{frames}) component->duration = frames;
            made->setLength(static_cast<std::uint32_t>(component->duration));
        } else if (sequence->duration == -1) {
            // A sequence duration of -1 marks a file still being written. The length must not be
            // 0, or BTSProcessTrack would drop the track.
            made->setLength(5);
            made->setRecordState(tnEssence::kInRecord);
        } else if (sequence->duration == 0) {
            throwMxfFailure(L"couldn't work out clip duration", kParseFailure);
        } else {
            made->setLength(static_cast<std::uint32_t>(sequence->duration));
        }
        // The in point uses the same ratio as the length, so a start of 96000 samples at 48000 Hz
        // and 25 frames becomes frame 50.
        made->setInPoint(static_cast<std::uint32_t>(scaleUnits(startPosition, p, q)));
    }
    return made;
}
