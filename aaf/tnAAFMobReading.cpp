// Reading the chosen composition or master mob into the browse result, and
// the picture descriptor of the media behind it.
#include <array>
#include <unordered_set>

#include "TolvernLog.h"
#include "tnAAFParserMobCrawler.h"
#include "tnAAFReader.h"
#include "tnLogModule.h"

namespace {

// Ties a private property to the words used for it in log lines and to the code returned when it
// cannot be read, so one reader serves them all.
struct DescriptorProperty {
    aaf::AUID id;
    const wchar_t* name;
    tnResult failure;
};
// The property that decides whether a descriptor is used: without it both callers leave the video
// type unset.
constexpr DescriptorProperty kFrameSize{{0xCE2ACA50, 0x51AB, 0x11D3, {0xA0, 0x24, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}},
                                        L"frame size",
                                        TN_E_AAF_READ_FRAME_SAMPLE_SIZE};
// An optional property: when it is absent, readResolutionId tries the compression label instead.
constexpr DescriptorProperty kResolutionId{
    {0xCE2ACA4D, 0x51AB, 0x11D3, {0xA0, 0x24, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}},
    L"resolution ID",
    TN_E_AAF_READ_RESOLUTION_ID};

// Must equal the last eight bytes of a label before readResolutionId derives a number from its
// data2.
constexpr std::array<std::uint8_t, 8> kVC3Data4{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D};
// Labels that readResolutionId answers with -1. Their data3 is not zero, so the numbered case
// tested before them cannot take them.
constexpr aaf::AUID kNoIdentifierLabels[] = {
    {0x04010202, 0x0131, 0x4001, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D}},
    {0x04010202, 0x0131, 0x6001, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D}},
};

// A chain of composition mobs longer than this is taken as a damaged file.
constexpr unsigned kMostChainedCompositions = 64;

// Keeps the value modulo 2^32, as the browse data holds positions in 32 bits: 0x100000005 becomes
// 5.
std::uint32_t low32(std::int64_t value) { return static_cast<std::uint32_t>(value); }

// A private 32-bit property of the descriptor: TN_S_OK with the value, or the
// property's failure code after a log line.
tnResult readDescriptorProperty(const tnAAFHandle& descriptor, const DescriptorProperty& property,
                                std::int32_t& value) {
    const std::wstring module = tnLogModule();
    // A missing property raises in getPropertyValue and a wrong type or size raises in
    // propertyInt32. Both happen before the assignment, so value is untouched on failure and the
    // caller's default stands.
    try {
        value = propertyInt32(descriptor.getPropertyValue(property.id));
        return TN_S_OK;
    } catch (const AxExHResult& e) {
        // The more specific exception is caught first because it alone has a result code to log.
        // The last handler takes whatever else is raised, so a failed read ends in a code and not
        // in an exception.
        TL_WriteLog(4, module.c_str(), L"Error (%08x) getting %s: %s", e.failedCode(), property.name, e.wideText());
    } catch (const AxEx& e) {
        TL_WriteLog(3, module.c_str(), L"Error getting %s: %s", property.name, e.wideText());
    } catch (...) {
        TL_WriteLog(3, module.c_str(), L"Unknown error getting %s", property.name);
    }
    return property.failure;
}

// The resolution identifier, from its property or else from the compression
// label; the value is left as it was when neither tells.
tnResult readResolutionId(const tnAAFHandle& descriptor, std::int32_t& value) {
    // The stored property wins; the label is looked at only when the property cannot be read.
    const tnResult code = readDescriptorProperty(descriptor, kResolutionId, value);
    if (tnSucceeded(code)) return code;
    aaf::AUID label;
    try {
        label = descriptor.getCompression();
    } catch (const AxEx&) {
        // The answer is the code of the failed property read, not that of the compression call,
        // since the label was only a second try.
        return code;
    }
    // The low byte of data2 is added to 1234: a matching label with data2 0x0103 gives 1234 + 3 =
    // 1237. The high byte of data2 is ignored.
    if (label.data1 == 0x04010202 && label.data3 == 0 && label.data4 == kVC3Data4) {
        value = 1234 + (label.data2 & 0xFF);
        return TN_S_OK;
    }
    for (const auto& known : kNoIdentifierLabels) {
        if (known == label) {
            // Reported as success, so -1 is a real answer and differs from the 0 that callers
            // start with.
            value = -1;
            return TN_S_OK;
        }
    }
    return code;
}

// Raises when the mob's descriptor is of another kind, so callers can ask for picture properties
// without testing again.
tnAAFHandle pictureDescriptorOf(const tnAAFHandle& sourceMob) {
    tnAAFHandle descriptor = sourceMob.getEssenceDescriptor();
    if (!descriptor.isA(aaf::ObjectKind::DigitalImageDescriptor))
        aaf::throwFailure(TN_E_NOINTERFACE, L"Taking an essence descriptor as a digital image descriptor");
    return descriptor;
}

// Hands back the handle it was given, which lets it wrap a lookup in one expression. Another kind
// of mob raises instead of giving an empty handle.
tnAAFHandle asSourceMob(tnAAFHandle mob) {
    if (!mob.isA(aaf::ObjectKind::SourceMob))
        aaf::throwFailure(TN_E_NOINTERFACE, L"Taking the referenced mob as a source mob");
    return mob;
}

// The first source clip of a sequence's components, by index.
tnAAFHandle firstClipOfSequence(const tnAAFHandle& sequence) {
    // Components that are not source clips are passed over. An empty handle means there was none,
    // and each caller has to test for it because it raises its own error.
    const std::uint32_t count = sequence.countComponents();
    for (std::uint32_t i = 0; i < count; ++i) {
        tnAAFHandle component = sequence.getComponentAt(i);
        if (component.isA(aaf::ObjectKind::SourceClip)) return component;
    }
    return {};
}

// A field rate of an interlaced picture as its frame rate.
EFrameRate frameRateOfFields(EFrameRate rate) {
    // Two fields make one frame, so the rate is halved: 59.94 becomes 29.97 and 50 becomes 25. A
    // rate outside these three, such as 24, is returned as it is.
    switch (rate) {
        case TN_FR_50:
            return TN_FR_25;
        case TN_FR_60:
            return TN_FR_30;
        case TN_FR_59_94:
            return TN_FR_29_97;
        default:
            return rate;
    }
}

}  // namespace

// Fills in the video type of the browse data. A descriptor without a frame size is not an error
// here: the method logs it, leaves the video type unset and still answers TN_S_OK. A descriptor
// that is not a digital image descriptor raises.
tnResult tnAAFReader::readPictureDescriptor(const tnAAFHandle& sourceMob, CAAFBrowseData& data) {
    const tnAAFHandle descriptor = pictureDescriptorOf(sourceMob);
    std::int32_t frameSize = 0;
    if (tnFailed(readDescriptorProperty(descriptor, kFrameSize, frameSize))) {
        const std::wstring module = tnLogModule();
        TL_WriteLog(5, module.c_str(), L"Failed to get frame size, assuming is not AVID generated file [%s]",
                    data.fileName());
        return TN_S_OK;
    }
    std::int32_t resolution = 0;
    // The result is not needed: if neither source tells, resolution stays 0 and is passed on as 0.
    readResolutionId(descriptor, resolution);
    data.setVideoType(resolution, frameSize, descriptor.getCompression());
    return TN_S_OK;
}

void tnAAFReader::readTimecodeSegment(const tnAAFHandle& timecode, CAAFBrowseData& data) {
    data.setDuration(static_cast<std::uint64_t>(timecode.getLength()));
    const aaf::TimecodeValue value = timecode.getTimecode();
    data.setStart(low32(value.startFrame));
    // The timecode's own rate and drop flag replace a rate taken earlier from a slot, except that
    // 23.976 is kept.
    if (data.frameRate() != TN_FR_23_976) data.setFrameRate(value.fps, value.drop != 0);
}

// Walks the slots once and sorts each by its kind and data definition. Start and duration come
// from the first timecode segment; for a sub clip without one they come from the picture clip.
// Finding neither timecode nor picture is returned as a code, with the name, comments and markers
// already in data.
tnResult tnAAFReader::readCompositionMob(const tnAAFHeaderHandle& header, const tnAAFMobHandle& mob,
                                         CAAFBrowseData& data) {
    data.setCompositionName(mob.getName());
    data.setCreationTime(mob.getCreateTime());
    data.readMobComments(mob);

    bool timecodeFound = false;
    bool pictureResolved = false;
    std::uint32_t subClipLength = 0;
    std::uint32_t subClipStart = 0;
    tnResult result = TN_S_OK;

    tnAAFHandleEnumerator slots = mob.getSlots();
    tnAAFHandle next;
    while (slots.nextOne(next)) {
        const tnAAFMobSlotHandle slot(next);
        if (slot.isA(aaf::ObjectKind::TimelineMobSlot)) {
            const aaf::Rational rate = slot.getEditRate();
            // Asked only while the rate is undefined, so a rate already known is not replaced by
            // that of a later slot.
            if (data.frameRate() == TN_FR_UNDEF) {
                EFrameRate slotRate;
                EFrameRateFromRational(rate.numerator, rate.denominator, slotRate);
                data.setFrameRate(slotRate);
            }
            const tnAAFHandle segment = slot.getSegment();
            const tnAAFHandle dataDef = segment.getDataDef();
            if (dataDef.isPictureKind()) {
                data.countVideoTrack();
                // Every picture slot is counted as a track, but the search for its media stops
                // after the first slot that leads to a descriptor.
                if (!pictureResolved) pictureResolved = resolvePicture(header, slot, data, subClipLength, subClipStart);
            } else if (dataDef.isSoundKind()) {
                AxComponent component(segment);
                if (isFillOnly(component))
                    data.countAudioChannel();
                else
                    data.closeAudioTrack();
            } else if (slot.getName() == L"Segmentation") {
                // The slot is recognised by its name alone, and only after picture and sound have
                // been ruled out.
                data.readSpannedMarkerTrack(slot, header.getDictionary());
            } else if (!timecodeFound && segment.isA(aaf::ObjectKind::Timecode)) {
                // Only the first timecode segment counts; the flag keeps later ones from
                // overwriting start, duration and rate.
                readTimecodeSegment(segment, data);
                timecodeFound = true;
            }
        } else if (slot.isA(aaf::ObjectKind::EventMobSlot)) {
            readEventSlot(header, slot, data);
        }
    }

    // Comes after the loop because a timecode slot may follow the picture slot. With a timecode
    // found, the sub clip's numbers are not used.
    if (!timecodeFound) {
        if (!pictureResolved) {
            const std::wstring module = tnLogModule();
            TL_WriteLog(3, module.c_str(), L"No picture or time code segment found");
            result = TN_E_AAF_NO_PICTURE_SEGMENT;
        }
        if (m_subClip) {
            data.setDuration(subClipLength);
            data.setStart(subClipStart);
        }
    }
    return result;
}

// Collects the comment markers of one event slot. The segment must be a sequence or the method
// raises; components of other kinds are passed over.
void tnAAFReader::readEventSlot(const tnAAFHeaderHandle& header, const tnAAFMobSlotHandle& slot, CAAFBrowseData& data) {
    const std::wstring module = tnLogModule();
    const tnAAFHandle sequence = slot.getSegment();
    if (!sequence.isA(aaf::ObjectKind::Sequence))
        aaf::throwFailure(TN_E_NOINTERFACE, L"Taking the segment of an event slot as a sequence");
    const tnAAFHandle dictionary = header.getDictionary();
    const std::uint32_t count = sequence.countComponents();
    for (std::uint32_t i = 0; i < count; ++i) {
        const tnAAFHandle component = sequence.getComponentAt(i);
        if (!component.isA(aaf::ObjectKind::CommentMarker)) continue;
        TL_WriteLog(7, module.c_str(), L"Found Comment Marker...");
        // Each marker has its own try, so one that cannot be read is logged and the loop goes on
        // with the next. addMarker comes last, so a half-read marker is not added.
        try {
            tnMarker marker;
            CAAFBrowseData::readCommentMarker(marker, component, dictionary);
            data.addMarker(marker);
        } catch (...) {
            TL_WriteLog(4, module.c_str(), L"Problem reading Comment Marker - skipping");
        }
    }
}

// Follows the source clips of a picture slot down to the source mob with the picture descriptor.
// The first clip that gets there ends the search with true; false means that no clip did. A failed
// lookup on the way raises and so ends the whole search, not just the current clip.
bool tnAAFReader::resolvePicture(const tnAAFHeaderHandle& header, const tnAAFMobSlotHandle& slot, CAAFBrowseData& data,
                                 std::uint32_t& subClipLength, std::uint32_t& subClipStart) {
    AxComponent segment(slot.getSegment());
    tnAAFSourceClipList clips;
    tnAAFParserGetSourceClipsFromComponent collector(clips);
    collector.processComponent(segment);

    for (const auto& clip : clips) {
        aaf::SourceRef reference = clip->getSourceReference();
        // Taken before the chain is followed, because reference is overwritten there. The length
        // is that of the clip in the chosen mob's own slot.
        if (m_subClip) {
            subClipLength = low32(clip->getLength());
            subClipStart = low32(reference.startTime);
        }
        tnAAFHandle referenced = header.lookupMob(reference.sourceID);
        tnAAFHandle referencedSlot = referenced.lookupSlot(reference.slotID);

        // A damaged file may chain composition mobs into a loop.
        std::unordered_set<const void*> chained;
        bool chainBroken = false;
        while (referenced.isA(aaf::ObjectKind::CompositionMob)) {
            // Raises on the second visit to the same mob, or when a 65th different one is reached;
            // 64 are allowed. The set is made anew for each clip, so two clips may pass through
            // the same composition.
            if (!chained.insert(referenced.object()->identity()).second || chained.size() > kMostChainedCompositions)
                aaf::throwText(L"A chain of composition mobs refers back to itself");
            AxComponent chainSegment(referencedSlot.getSegment());
            tnAAFSourceClipList chainClips;
            if (!collectSourceClips(chainSegment, chainClips)) {
                // A plain continue would only repeat the inner loop, so the flag carries the
                // decision out to the loop over the clips, which then tries the next clip.
                chainBroken = true;
                break;
            }
            // Only the first clip of each chained composition is followed. Mob and slot are then
            // replaced together, so referencedSlot always belongs to referenced.
            reference = chainClips.front()->getSourceReference();
            referenced = header.lookupMob(reference.sourceID);
            referencedSlot = referenced.lookupSlot(reference.slotID);
        }
        if (chainBroken) continue;

        const tnAAFHandle referencedSegment = referencedSlot.getSegment();
        tnAAFHandle found;
        if (referencedSegment.isA(aaf::ObjectKind::Sequence)) {
            found = firstClipOfSequence(referencedSegment);
            // A sequence without a source clip raises, while a segment that is neither a sequence
            // nor a source clip just moves on to the next clip.
            if (!found) aaf::throwFailure(TN_E_AAF_INDEX_RANGE, L"Getting a component of a sequence");
        } else if (referencedSegment.isA(aaf::ObjectKind::SourceClip)) {
            found = referencedSegment;
        } else {
            continue;
        }
        const aaf::SourceRef foundReference = found.getSourceReference();
        // Adds the start inside the referenced mob to that of the clip: a clip starting at 100
        // whose found source clip starts at 3600 gives 3700.
        if (m_subClip) subClipStart += low32(foundReference.startTime);
        const tnAAFHandle sourceMob = asSourceMob(header.lookupMob(foundReference.sourceID));
        readPictureDescriptor(sourceMob, data);
        // True also when the descriptor had no frame size, so the caller does not try further
        // picture slots.
        return true;
    }
    return false;
}

// Uses the first picture slot that yields a source clip and ignores the rest. Unlike
// readCompositionMob, it expects that clip to refer straight to a source mob, and it returns a
// missing frame size as a failure code.
tnResult tnAAFReader::readMasterMob(const tnAAFHeaderHandle& header, const tnAAFMobHandle& mob, CAAFBrowseData& data) {
    const std::wstring module = tnLogModule();
    data.setCompositionName(mob.getName());
    data.setCreationTime(mob.getCreateTime());
    data.readMobComments(mob);

    bool pictureDone = false;
    tnResult frameSizeResult = TN_S_OK;
    tnAAFHandleEnumerator slots = mob.getSlots();
    tnAAFHandle slot;
    // The flag is tested first, so no further slot is fetched once the picture is done.
    while (!pictureDone && slots.nextOne(slot)) {
        if (!slot.isA(aaf::ObjectKind::TimelineMobSlot)) continue;
        const aaf::Rational rate = slot.getEditRate();
        EFrameRate slotRate;
        EFrameRateFromRational(rate.numerator, rate.denominator, slotRate);
        const tnAAFHandle segment = slot.getSegment();
        if (!segment.getDataDef().isPictureKind()) continue;
        // Set before the clips are known: if this slot turns out to have none, a later picture
        // slot overwrites the duration.
        data.setDuration(static_cast<std::uint64_t>(segment.getLength()));

        AxComponent component(segment);
        tnAAFSourceClipList clips;
        tnAAFParserGetSourceClipsFromComponent collector(clips);
        collector.processComponent(component);
        if (clips.empty()) continue;

        const aaf::SourceRef reference = clips.front()->getSourceReference();
        const tnAAFHandle fileMob = asSourceMob(header.lookupMob(reference.sourceID));
        const tnAAFHandle fileSegment = fileMob.lookupSlot(reference.slotID).getSegment();
        tnAAFHandle found;
        if (fileSegment.isA(aaf::ObjectKind::Sequence)) {
            found = firstClipOfSequence(fileSegment);
            if (!found) aaf::throwText(L"Failed to find Source Clip in Sequence");
        } else if (fileSegment.isA(aaf::ObjectKind::SourceClip)) {
            found = fileSegment;
        } else {
            aaf::throwText(L"Failed to find Source Clip");
        }

        tnAAFHandle timecode;
        // The master mob is searched only when the source mob gives no timecode. If both fail, the
        // method goes on with an empty handle.
        if (tnFailed(findSourceMobTimecode(header, found, timecode)) && !searchMobForTimecode(mob, timecode)) {
            // Without a timecode the picture is taken as non-drop at the slot's rate.
            TL_WriteLog(7, module.c_str(), L"No time code segment found in Tape Mob or Master Mob");
        }

        const tnAAFHandle descriptor = pictureDescriptorOf(fileMob);
        std::int32_t frameSize = 0;
        frameSizeResult = readDescriptorProperty(descriptor, kFrameSize, frameSize);
        // Without a frame size, the start, the rate and the video type stay unset; the name,
        // comments and duration set above remain.
        if (tnSucceeded(frameSizeResult)) {
            std::int32_t resolution = 0;
            readResolutionId(descriptor, resolution);
            // Must come before framesPerSecond, which is given the frame rate: with a layout other
            // than 0, a slot rate of 59.94 is passed on as 29.97.
            if (descriptor.getFrameLayout() != 0) slotRate = frameRateOfFields(slotRate);
            data.setStart(low32(found.getSourceReference().startTime));
            // The handle is tested first because getTimecode on an empty one raises. No timecode
            // means non-drop.
            const bool drop = timecode && timecode.getTimecode().drop != 0;
            data.setFrameRate(tnFrameRateHelper::framesPerSecond(slotRate), drop);
            data.setVideoType(resolution, frameSize, descriptor.getCompression());
        }
        // Set even when the frame size failed, so that failure is returned at the end and later
        // slots are not tried.
        pictureDone = true;
    }
    if (!pictureDone) {
        TL_WriteLog(3, module.c_str(), L"No Picture segment found");
        return TN_E_AAF_NO_PICTURE_SEGMENT;
    }
    return frameSizeResult;
}
