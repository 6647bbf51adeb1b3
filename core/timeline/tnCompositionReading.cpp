// Reading a composition: track iteration, video frames with black fill,
// audio of all tracks at once, data.
#include <cstring>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnAudioTimeline.h"
#include "tnBlackFill.h"
#include "tnBlackYUVClip.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnSimpleSourceClip.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;

namespace {

// The DNxHR resolution ids: no black files, black is generated.
bool isDnxhr(std::int32_t id) { return id >= 1270 && id <= 1274; }

// A missing attribute and one of another type both give 0, so callers need no check of their own:
// a bit depth of 0 leads to 8-bit black, and a resolution id of 0 lies outside the DNxHR range.
std::int32_t intOf(const tnVS& sampling, const std::wstring& key) {
    if (!sampling.hasAttribute(key)) return 0;
    const auto& value = sampling.get(key);
    return value.type() == tnAttributes::Value::Int ? value.asInt() : 0;
}

// The text counterpart of intOf. A family that is missing or not text matches no branch of
// makeBlackFill and ends there as kVideoReadError.
std::wstring textValueOf(const tnVS& sampling, const std::wstring& key) {
    if (!sampling.hasAttribute(key)) return {};
    const auto& value = sampling.get(key);
    return value.type() == tnAttributes::Value::String ? value.asString() : std::wstring();
}

}  // namespace

// ---------------------------------------------------------------- tracks

std::shared_ptr<tnTrack> tnComposition::trackAt(std::int32_t index) const {
    // currentTrack passes -1 before the first nextTrack; it must stop here, since the cast would
    // turn it into a huge index.
    if (index < 0) return nullptr;
    auto at = static_cast<std::size_t>(index);
    // The three lists count as one run, and each step takes off the length of the list passed.
    // With 1 video, 2 audio and 1 data track, index 3 becomes 2, then 0, and gives the first data
    // track. nextTrack derives its types from the same order, so the two must change together.
    for (const TrackList* list : {&m_videoTracks, &m_audioTracks, &m_dataTracks}) {
        if (at < list->size()) return (*list)[at];
        at -= list->size();
    }
    return nullptr;
}

std::uint32_t tnComposition::nextTrack() {
    const std::shared_ptr<tnTrack> track = trackAt(m_trackCursor);
    // The cursor moves only when there is a track, so further calls past the end keep answering 0
    // and currentTrack stays on the last one.
    if (!track) return 0;
    const auto index = static_cast<std::size_t>(m_trackCursor++);
    track->rewindClips();
    // The index is the place before the move: with 1 video and 2 audio tracks, 0 is video, 1 and 2
    // are audio, 3 onwards is data.
    if (index < m_videoTracks.size()) return tnTrack::kVideo;
    if (index < m_videoTracks.size() + m_audioTracks.size()) return tnTrack::kAudio;
    return tnTrack::kData;
}

std::shared_ptr<tnTrack> tnComposition::currentTrack() const { return trackAt(m_trackCursor - 1); }

// ---------------------------------------------------------------- video and black fill

tnResult tnComposition::readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                                       tnFrameInfo* info) {
    // An ordinary frame number without video tracks also passes this test, and leaves with
    // kVideoReadError just below.
    if (!m_videoTracks.empty() && n != kBlackFrame) {
        return m_videoTracks.front()->readVideoFrame(n, 0, buffer, length, clipLength, info);
    }
    // A black frame takes its size and format from the first video track.
    tnResult result = kVideoReadError;
    if (m_videoTracks.empty()) return result;
    const tnTrack& video = *m_videoTracks.front();
    // Black is made in two stages, the source and then one frame read from it, and each is kept
    // for later requests. A source given through setBlackFill skips the first stage.
    if (!m_blackFill) {
        const tnVS& sampling = video.essenceAttr().m_Sampling;
        TL_WriteLog(7, tnLogModule().c_str(), L"BLACK frame request, frame [%d], vidType [%s]",
                    static_cast<std::int32_t>(n), textValueOf(sampling, keys::kFamily));
        TL_WriteLog(6, tnLogModule().c_str(), L"BLACK frame request created black frame");
        result = makeBlackFill(sampling);
        if (tnFailed(result)) return result;
    }
    // A failed read leaves the cache empty but keeps the source, so its code goes to the caller
    // and the next black request reads again.
    if (m_blackFill && m_blackFrame.empty()) {
        result = cacheBlackFrame();
    }
    if (!m_blackFrame.empty()) {
        // At most the track's m_FrameBytes are copied, because cacheBlackFrame trims the frame to
        // that size.
        std::memcpy(buffer, m_blackFrame.data(), m_blackFrame.size());
        *length = static_cast<std::uint32_t>(m_blackFrame.size());
        if (info) {
            info->sampling = video.essenceAttr().m_Sampling;
            info->mode = 0;
        }
        result = TN_S_OK;
    }
    return result;
}

// Needs a fill source and a first video track; readVideoFrame checks both before the call.
tnResult tnComposition::cacheBlackFrame() {
    const std::uint32_t frameBytes = m_videoTracks.front()->essenceAttr().m_FrameBytes;
    std::vector<std::uint8_t> frame(frameBytes);
    TL_WriteLog(7, tnLogModule().c_str(), L"BLACK frame request assigned fill file");
    std::uint32_t clipLength = 1;
    std::uint32_t bytes = 0;
    tnResult result;
    // An exception becomes a result code, so thrown and returned failures share the logging and
    // exit below.
    try {
        // The frame size goes in as the size hint too: a wrapper that rewrites
        // the frame to the source's bit rate (IMX) works on that many bytes.
        result = m_blackFill->readFrame(tnTrack::kVideo, 0, 0, frameBytes, frameBytes, frameBytes, 1, frame.data(),
                                        &clipLength, &bytes);
    } catch (const tnException& e) {
        result = e.code();
    }
    // A short file, or no frame size to read with, leaves nothing to serve.
    if (tnSucceeded(result) && (bytes == 0 || frameBytes == 0)) result = kVideoReadError;
    if (tnFailed(result)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to assign black frame (0x%x)",
                    static_cast<std::uint32_t>(result));
        return result;
    }
    // The frame is what the read delivered, never the tail of a buffer it did
    // not fill.
    frame.resize(std::min(bytes, frameBytes));
    // Stored after the checks, so a cache that is not empty holds a frame that was read
    // successfully; readVideoFrame relies on this.
    m_blackFrame = std::move(frame);
    TL_WriteLog(7, tnLogModule().c_str(), L"BLACK frame cached");
    return result;
}

// The order of the tests matters: DNxHR and 4K mpeg4 must branch off to generated black before
// their families are accepted for a black file.
tnResult tnComposition::makeBlackFill(const tnVS& sampling) {
    const std::wstring family = textValueOf(sampling, keys::kFamily);
    if (family == L"uncompressed") return makeBlackYUV(sampling, false);
    if (family == L"dnxhd" && isDnxhr(intOf(sampling, keys::kDnxhdResolutionId))) {
        return makeBlackYUV(sampling, true);
    }
    if (family == L"mpeg4" && sampling.is4K()) return makeBlackYUV(sampling, true);
    if (family != L"dv" && family != L"mpeg2" && family != L"dnxhd" && family != L"mpeg4") return kVideoReadError;

    const auto source = tnBlackFill::fileSource(family);
    // A family accepted above may still have no file source here, and then gets the same code as
    // an unknown one.
    if (!source) {
        TL_WriteLog(3, tnLogModule().c_str(), L"No black fill reader for [%s] in this module", family);
        return kVideoReadError;
    }
    try {
        // The black file is only read: a write buffer size the reader never
        // set (-1) asks for none.
        const auto kilobytes = static_cast<std::uint32_t>(std::max(0, m_blackFillBufferSize));
        m_blackFill = source->makeClip(std::make_shared<tnEssenceFile>(kilobytes, tnEssence::kNoFileManager));
    } catch (const tnException& e) {
        return e.code();
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"Assigning black file in composition");
    // The source is already in m_blackFill at this point, because assignBlackFile works on the
    // member.
    const tnResult result = assignBlackFile(sampling, family);
    // A black file that does not fit is not read on the next request either.
    if (tnFailed(result)) m_blackFill.reset();
    return result;
}

tnResult tnComposition::makeBlackYUV(const tnVS& sampling, bool transcodeWholeClip) {
    try {
        tnVS yuv = sampling;
        if (transcodeWholeClip) {
            // Only a depth of exactly 10 gives 10-bit v210; 8, or 0 for a missing depth, gives
            // 8-bit uyvy. Scan and size come from the track's sampling, so the black has the same
            // raster.
            const bool tenBit = intOf(sampling, keys::kBitDepth) == 10;
            yuv = tnVideoSampling2::makeYUV(tenBit ? 10 : 8, tenBit ? L"v210" : L"uyvy",
                                            textValueOf(sampling, keys::kScan), intOf(sampling, keys::kStoredWidth),
                                            intOf(sampling, keys::kStoredHeight), intOf(sampling, keys::kDisplayWidth));
        }
        auto clip = std::make_shared<tnBlackYUVClip>(yuv);
        if (transcodeWholeClip) clip->setHeadTranscode(tnBlackYUVClip::kTranscodeWholeClip);
        // Assigned last, so an exception from the sampling or the clip leaves m_blackFill empty.
        m_blackFill = std::move(clip);
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unable to make black frame: %s", e.message());
        return e.code();
    }
    return TN_S_OK;
}

tnResult tnComposition::assignBlackFile(const tnVS& sampling, const std::wstring& family) {
    // A source that is not a tnSourceClip takes no path, so there is nothing to assign and it
    // counts as success.
    auto* clip = dynamic_cast<tnSourceClip*>(m_blackFill.get());
    if (!clip) return TN_S_OK;
    std::wstring name;
    if (!tnBlackFill::chooseFileName(sampling, getFrameRate(), name)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unable to determine appropriate Black Fill File");
        return kInvalidBlackFile;
    }
    TL_WriteLog(6, tnLogModule().c_str(), L"Assigning BLACK file path [%s] name [%s]", m_blackFillFolder, name);
    // The path must be set before validateMedia, which senses the file it names.
    clip->setPath(m_blackFillFolder, name);
    TL_WriteLog(7, tnLogModule().c_str(), L"validating BLACK file");
    bool valid = false;
    try {
        // A throw and a plain false both end as kInvalidBlackFile.
        valid = clip->validateMedia(getFrameRate());
    } catch (const tnException&) {
        valid = false;
    }
    if (!valid) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error validating BLACK file");
        return kInvalidBlackFile;
    }
    // An installed black file never grows: a read past its end is short at
    // once, not a wait for more bytes.
    clip->setRecordState(tnEssence::kNotInRecord);
    // Alignment comes last, on a clip that already has its file and has passed validation.
    if (const auto source = tnBlackFill::fileSource(family)) source->align(*clip, sampling, getFrameRate());
    return TN_S_OK;
}

// ---------------------------------------------------------------- audio and data

tnResult tnComposition::readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                                  std::vector<tnAudioTimeline>& timelines) {
    // The sample count is shared by the tracks; channels and layout then set each track's size.
    // For 1920 samples of 2 bytes, a stereo track asks for 7680 bytes and a layout 3 track for
    // 61440.
    const std::uint32_t samples = getAudioSamples(frames);
    const std::uint32_t bytesPerSample = getBytesPerSample();
    *bytes = 0;
    if (m_audioTracks.empty()) return kNoAudioTracks;
    auto* out = static_cast<std::uint8_t*>(buffer);
    tnResult result = TN_S_OK;
    for (const auto& track : m_audioTracks) {
        const tnEssenceAttr& attr = track->essenceAttr();
        // An AES3 element carries 32 bytes per sample whatever its channels.
        const std::uint32_t bufferSize =
            attr.m_AudioLayout == 3 ? samples * 32 : samples * attr.m_Channels * bytesPerSample;
        tnAudioTimeline timeline;
        std::uint32_t got = 0;
        // Each track is written after the bytes delivered so far, not after the size asked for, so
        // a short read leaves no gap before the next track.
        result = track->readAudio(n, bufferSize, out + *bytes, &got, nullptr, timeline);
        // One timeline is added per track in track order, even when its read failed.
        timelines.push_back(std::move(timeline));
        *bytes += got;
    }
    return result;
}

tnResult tnComposition::readData(std::uint32_t n, void* buffer, std::uint32_t* length) {
    // A composition without data tracks answers with the video read code.
    if (m_dataTracks.empty()) return kVideoReadError;
    tnTrack& data = *m_dataTracks.front();
    return data.readData(n, data.essenceAttr().m_FrameBytes, buffer, length, nullptr);
}
