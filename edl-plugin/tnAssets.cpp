// Opening an EDL asset item's sub-clip at transfer time: the source server's
// reader plug-in through the owner's plug-in library cache, the restore of the
// item's range, the parse and the cut, all through the engine's sub-clip
// reader of the job.
#include <chrono>
#include <memory>
#include <thread>

#include "Delays.h"
#include "IReaderClip.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnAssetItem.h"
#include "tnComposition.h"
#include "tnEDLParseSupport.h"
#include "tnEPIBase.h"
#include "tnEPICopy.h"
#include "tnEPIReader.h"
#include "tnErrorStringTable.h"
#include "tnException.h"
#include "tnGraphicAssetItem.h"
#include "tnLogModule.h"
#include "tnPluginLibraryCache.h"
#include "tnTimecode.h"

namespace {

// The pause between two steps of an archive's restore.
const tnUtils::Delays::Delay kRestorePoll{L"TolvernDll.RestorePoll", std::chrono::milliseconds(100)};

// Set as the duration when a whole clip is taken while its source is still recording; the cast to
// a signed count at the final cut turns it into -1.
constexpr std::uint32_t kOpenEnded = 0xFFFFFFFF;
// The bounds setting that waives the handle limit at the end of a clip; the cut is still shortened
// to the frames the source has.
constexpr int kIgnoreEndBound = 3;
constexpr int kAudioOnlyRefused = 0;
constexpr int kAudioOnlyAsked = 1;

// A rate's name for a log line; a rate outside the table is named by its
// number instead of failing the line.
std::wstring rateName(EFrameRate rate) {
    if (tnFrameRateHelper::framesPerSecond(rate) == 0) return std::to_wstring(static_cast<std::int32_t>(rate));
    return tnFrameRateHelper::toText(rate);
}

// The job keeps ownership, so the reference holds as long as the job keeps its reader.
IReaderSubClip& subClipReaderOf(const tnEDLSubClipParse& job) {
    if (!job.reader) TN_THROW(tnException, L"Failed to load sub clip reader.", TN_E_READ_PLUGIN_LOAD);
    return *job.reader;
}

// Asks the source's reader, step by step, to restore the range until it is
// there. Between the steps the transfer's cancellation is looked at: a
// reader that keeps answering "again" cannot hold a cancelled transfer.
void restoreRange(IReaderSubClip& reader, const SrvrParam& source, const SrvrParam& range, EFrameRate rate) {
    // A step has three outcomes: a failure code throws with that code, TN_S_OK ends the loop, and
    // other success codes mean asking again. Cancellation of the transfer is checked when the step
    // is not TN_S_OK, so a restore that has just completed is not thrown away by a late cancel.
    for (;;) {
        const tnResult step = reader.restoreStep(source, range, rate);
        if (tnFailed(step)) TN_THROW(tnException, L"Sub Clip restore failed", step);
        if (step == TN_S_CANCELLED || (step != TN_S_OK && reader.transferCancelled())) {
            TN_THROW(tnException, L"Sub Clip restore stopped or cancelled by user", TN_S_CANCELLED);
        }
        // The pause comes before the test for completion, so even a restore that is done at its
        // first step waits one interval.
        std::this_thread::sleep_for(kRestorePoll.get());
        if (step == TN_S_OK) return;
    }
}

// The item's files for source parameters that name none.
SrvrParam::FileList filesOf(const tnAssetItem& item) {
    SrvrParam::FileList files;
    for (const auto& file : item.mediaFiles()) files.push_back({file.path, file.frameOffset});
    return files;
}

// A sub-clip moved whole: the source's copy reader prepares the copy.
tnResult openCopy(const tnPrivateAssetItem& item, tnPluginLibraryCache& cache, const std::wstring& plugin,
                  std::int32_t subClipFlag, tnEDLSubClipParse& job) {
    // An item that is not to be copied whole succeeds here without loading a plug-in or touching
    // the job.
    if (!item.copyWhole) return TN_S_OK;
    IReaderSubClip& reader = subClipReaderOf(job);
    std::shared_ptr<tnEPICopyReader> copyReader(cache.copyReader(plugin));
    if (!copyReader) TN_THROW(tnException, L"Failed to load sub clip reader plugin.", TN_E_READ_PLUGIN_LOAD);
    std::shared_ptr<tnEPICapabilities> capabilities(cache.capabilities(plugin));
    if (!capabilities) TN_THROW(tnException, L"Failed to load sub clip capabilities plugin.", TN_E_READ_PLUGIN_LOAD);
    tnResult result = reader.installCopyReader(std::move(copyReader), std::move(capabilities));
    if (result == TN_S_OK) result = reader.prepareCopy(job.source, subClipFlag);
    return result;
}

// What the destination's server attributes let through of the description.
tnResult applyOutputChoices(const std::wstring& attributes, compositionInfo& info, tnResult result) {
    // Clearing the counts hides the tracks from the description; the composition itself is not
    // changed.
    if (ServerAttributes::GetBoolValue(attributes, L"OUTPUT_VIDEO_ONLY")) {
        info.audioTrackCount = 0;
        info.channelCount = 0;
    }
    // Three cases: 1 drops the video, 0 turns a description without video into TN_E_AUDIO_ONLY,
    // and other values let the description through as it is.
    const int audioOnly = ServerAttributes::GetOutputAudioOnly(attributes);
    if (audioOnly == kAudioOnlyAsked) {
        info.videoTrackCount = 0;
    } else if (audioOnly == kAudioOnlyRefused && info.videoTrackCount == 0) {
        edlLog(7, L"Audio only not allowed by server attribute");
        return TN_E_AUDIO_ONLY;
    }
    return result;
}

}  // namespace

// Runs restore, parse, cut and preparation in that order, each depending on the success of the one
// before. Missing plug-ins and failed or cancelled restores leave as exceptions, while parse and
// cut problems come back as the result. Private items branch off to the copy path and are not
// parsed or cut here.
tnResult tnAssetItem::openSubClip(tnPluginLibraryCache& cache, const std::wstring& plugin, std::int32_t subClipFlag,
                                  tnEDLSubClipParse& job, Buffers& buffers, const SrvrParam* source) {
    if (const auto* copied = dynamic_cast<const tnPrivateAssetItem*>(this))
        return openCopy(*copied, cache, plugin, subClipFlag, job);

    IReaderSubClip& subClipReader = subClipReaderOf(job);
    std::shared_ptr<tnEPIReader> reader(cache.reader(plugin));
    if (!reader) TN_THROW(tnException, L"Failed to load sub clip reader plugin.", TN_E_READ_PLUGIN_LOAD);
    std::shared_ptr<tnEPICapabilities> capabilities(cache.capabilities(plugin));
    if (!capabilities) TN_THROW(tnException, L"Failed to load sub clip capabilities plugin.", TN_E_READ_PLUGIN_LOAD);

    compositionInfo& info = job.info;
    // The reader is shared rather than moved, because the cut below still needs the composition
    // that the parse leaves in it.
    tnResult result = subClipReader.installReader(reader, std::move(capabilities));
    if (result == TN_S_OK) {
        if (job.source.file.empty() && job.source.fileList.empty())
            result = job.source.setFileList(filesOf(*this), false);
        // Without a source record there is no restore. The range is a copy of that record narrowed
        // to the item's start and duration, so the caller's record stays unchanged. This precedes
        // the parse, so the rate is the one the job's description already carries.
        if (tnSucceeded(result) && source) {
            SrvrParam range(*source);
            range.inPoint = static_cast<std::int32_t>(start);
            range.m_Duration = static_cast<std::int32_t>(duration());
            restoreRange(subClipReader, job.source, range, info.videoFrameRate);
        }
        if (tnSucceeded(result)) {
            job.source.m_assetItem = this;
            result = subClipReader.parseSubClip(job.source, info, buffers);
        }
    }

    // A parse that failed, or that a cancel ended, has nothing to cut.
    const bool parsed = tnSucceeded(result) && result != TN_S_CANCELLED;
    try {
        if (!parsed) {
            info.duration = duration();
            info.startTimecode = startTimecode;
        } else {
            // For items read whole this call empties the local reader pointer; the composition
            // below is then null and the description stays as the parse filled it.
            result = subClip(subClipFlag, reader, job);
            const std::shared_ptr<tnComposition> composition = reader ? reader->getComposition() : nullptr;
            if (tnSucceeded(result) && composition) {
                // Assigns just the marker part of the item to the composition, then refreshes the
                // description so that it shows the cut clip instead of the whole source.
                static_cast<tnMarkersImpl&>(*composition) = *this;
                composition->fillInfo(&info);
            }
        }
        info.title = title;
    } catch (const tnUnsetValueException&) {}
    info.fileName = parentId.empty() ? uid : parentId;
    info.uid = uid;

    // Comes after the refresh from the composition, which could otherwise put the cleared track
    // counts back.
    result = applyOutputChoices(job.source.serverAttributes.str(), info, result);
    if (parsed && tnSucceeded(result)) result = subClipReader.prepareSubClip(true);
    return result;
}

// Turns the item's start and duration into an offset and length within the parsed essence, then
// cuts the composition. It expects the parse to have filled the job's description, and it may
// rewrite the item's own start and duration to what the essence can deliver.
tnResult tnAssetItem::subClip(std::int32_t subClipFlag, std::shared_ptr<tnEPIReader>& reader, tnEDLSubClipParse& job) {
    // A graphic's picture and an alternative take are read whole.
    if (dynamic_cast<const tnGraphicAssetItem*>(this) || dynamic_cast<const tnAlternativeAssetItem*>(this)) {
        reader.reset();
        return TN_S_OK;
    }
    const std::shared_ptr<tnComposition> composition = reader ? reader->getComposition() : nullptr;
    if (!composition) return TN_E_MISSING_PARSER;
    const compositionInfo& info = job.info;
    // Handles are the spare frames that may be given up at either end; without an owner there are
    // none, so a start before the essence fails at once.
    const std::uint32_t handles = owner ? owner->handles : 0;

    const EFrameRate essenceRate = info.videoFrameRate;
    const EFrameRate subClipRate = job.source.eExpectedFrameRate;
    // 24 and 23.976 both count 24 frames to a timecode second, so frame numbers carry over
    // unconverted. Other mismatches would cut at the wrong place and are refused.
    if (essenceRate != subClipRate) {
        const bool filmRates = (essenceRate == TN_FR_24 && subClipRate == TN_FR_23_976) ||
                               (essenceRate == TN_FR_23_976 && subClipRate == TN_FR_24);
        edlLog(filmRates ? 4 : 3, L"Mismatch between frame rate of essence (%s) and frame rate used to sub-clip (%s)",
               rateName(essenceRate), rateName(subClipRate));
        if (!filmRates) return TN_E_EDL_FRAMERATE_MISMATCH;
    }

    std::uint32_t first = start;
    std::uint32_t essenceStart = 0;
    std::uint32_t offset = 0;
    // With the flag set, start is a timecode position and the essence's own start must be
    // subtracted; with zero it already is an offset into the essence.
    if (subClipFlag != 0) {
        const tnTimecode startTimecodeOfEssence = composition->getStartTimecode();
        // At 25 fps, an essence starting at 23:59:00:00 is at frame 2158500. An item start of
        // 00:00:10:00 is frame 250, becomes 2160250 with a day added, and gives the offset 1750,
        // or 70 seconds.
        essenceStart = startTimecodeOfEssence.toFrames();
        // An essence that runs past midnight: an earlier start is on the next day.
        if ((startTimecodeOfEssence + composition->getDuration()).hours() >= 24 && first < essenceStart)
            first += dayFrames(essenceRate);
        if (useWholeClip) {
            // Must read start before the next line zeroes it.
            if (overrideStartTc) composition->setStartTimecode(tnTimecode(start, essenceRate));
            start = 0;
        } else if (first < essenceStart) {
            edlLog(5,
                   L"EDL asset start point earlier than essence start point - attempt to compensate by reducing "
                   L"edit handle");
            // With the essence at 1000, a start of 990 and 25 handle frames, 10 frames are
            // missing: the duration drops from 100 to 90, start becomes 1000 and the offset stays
            // 0.
            if (essenceStart - first > handles) {
                edlLog(3,
                       L"Failed to create EDL subclip as requested parameters (start TC) out of bounds of parent "
                       L"clip - subclip(%d), source(%d)",
                       first, essenceStart);
                return TN_E_SUBCLIP_OUT_OF_BOUNDS;
            }
            durationFrames.set(duration() - (essenceStart - first));
            start = essenceStart;
            edlLog(5, L"Reduced edit handle at start of clip");
        } else {
            offset = first - essenceStart;
        }
    } else {
        offset = first;
    }
    // Moves the timecode along with the cut so that the first delivered frame keeps its own: a
    // source starting at 250 and cut at offset 50 starts at 300.
    if (!overrideStartTc) composition->setStartTimecode(composition->getStartTimecode() + offset);

    // Read after the start was handled, so it already lacks any frames trimmed there.
    const std::uint32_t length = duration();
    // While recording goes on, the end is not checked against the parsed duration.
    if (transferWhileRecord) {
        if (useWholeClip) durationFrames.set(kOpenEnded);
    } else if (useWholeClip) {
        durationFrames.set(info.duration);
    } else {
        // Both ends count from the essence's first frame. Offset 50 and length 100 end at 150; if
        // 140 frames are available and the handles cover 10, the length becomes 90.
        const std::uint32_t end = length + offset;
        const std::uint32_t available = info.duration;
        if (available < end) {
            edlLog(5,
                   L"EDL asset end point later than essence end point - attempt to compensate by reducing edit "
                   L"handle");
            if (end - available > handles &&
                ServerAttributes::GetIgnoreSubclipBounds(job.source.serverAttributes.str()) != kIgnoreEndBound) {
                edlLog(3,
                       L"Failed to create EDL subclip as end timecode out of bounds of parent clip - subclip end "
                       L"timecode %s, parent end timecode %s",
                       tnTimecode(essenceStart + end, info.timecodeRate).toText(),
                       tnTimecode(essenceStart + available, info.timecodeRate).toText());
                return TN_E_SUBCLIP_OUT_OF_BOUNDS;
            }
            durationFrames.set(length - (end - available));
        }
    }

    // Asks for the duration again, since the branches above may have changed it.
    const tnResult result = composition->subclip(offset, static_cast<std::int32_t>(duration()), transferWhileRecord);
    if (job.source.metadataOutputMode > 0) reader->writeResultMetadata(job.source);
    return result;
}
