/*
 * Drives a read from source to release: it works out the kind of source, makes a matching
 * composition, lets the parser for that kind fill it, cuts it to the requested sub-clip and
 * describes the result to the caller. The composition is the shared state, written by the parsers
 * and then read by the frame, audio and data calls. A thread slot is taken before parsing, since
 * the parsers pass its index on. Reads belong between a successful parse and release, which drops
 * the composition and frees the slot.
 */
#include "tnGFSReaderPlugin.h"

#include "FileFunctions.h"
#include "ServerAttributes.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnComposition.h"
#include "tnException.h"
#include "tnFileTypeDiscovery.h"
#include "tnGraphicComposition.h"
#include "tnLogModule.h"
#include "tnReaderThreadSlot.h"
#include "tnTrack.h"
#include "tnVersion.h"
#include "tnVideoSampling2Search.h"

namespace {

bool hasAttribute(const SrvrParam& source, const wchar_t* key) {
    std::wstring value;
    return ServerAttributes(source.serverAttributes.str()).GetValue(key, value);
}

// Growing sources may be cut past their present end. The last clip is asked
// afresh: a state nobody has tested yet reads as unknown, which would let
// every request through.
bool accepts(const std::shared_ptr<tnTrack>& track) {
    // With no clip to ask, the request is let through; otherwise only the states 1 and -1 allow
    // it.
    if (track->clips().empty()) return true;
    const std::int32_t state = track->clips().back()->testRecordState();
    return state == 1 || state == -1;
}

}  // namespace

tnGFSReaderPlugin::tnGFSReaderPlugin() = default;

tnGFSReaderPlugin::~tnGFSReaderPlugin() = default;

// The type must match the kind, because parseGraphic casts to tnGraphicComposition and throws on
// any other. For the other kinds the mere presence of DISABLE_RECORD_TEST turns the record test
// off.
void tnGFSReaderPlugin::createComposition(std::int32_t kind, const SrvrParam& source) {
    if (kind == tnFileTypeDiscovery::kGraphic) {
        m_composition = std::make_shared<tnGraphicComposition>();
    } else {
        m_recordTest = !hasAttribute(source, L"DISABLE_RECORD_TEST");
        m_composition = std::make_shared<tnComposition>(m_recordTest);
    }
    m_composition->setBlackFillFolder(pluginModuleFolder());
}

tnResult tnGFSReaderPlugin::parse(SrvrParam& source, compositionInfo& info, const Buffers& buffers) {
    TL_WriteLog(5, tnLogModule().c_str(), L"DLL version %s", tnVersion::kWideText);
    if (!m_threadSlot.allocate()) return kNoThreadSlot;

    const std::int32_t kind = tnFileTypeDiscovery::sourceKind(source, buffers);
    createComposition(kind, source);
    // Read before dispatch, so release knows the wish even if parsing fails.
    m_deleteOnCompletion = hasAttribute(source, L"DELETE_ON_COMPLETION");
    tnResult result = dispatch(kind, source, buffers);
    // A failed parse returns before info is filled or metadata written. The thread slot stays
    // taken until release.
    if (tnFailed(result)) return result;

    const SrvrParam::FileList files = source.sourceFiles();
    if (!files.empty()) {
        m_composition->setName(files.front().path.components().baseName());
        m_composition->setSourcePath(m_composition->getSourcePath() + files.front().path.str());
    }
    // The cut comes before fillInfo, so info describes the sub-clip and not the whole source. A
    // refused cut does not return at once: info and the metadata file are still written, and the
    // failure is returned at the end.
    result = applySubclip(source);
    m_composition->fillInfo(&info);
    writeResultMetadata(source);
    if (!tnFailed(result) && info.videoTrackCount > 0 && !info.videoSamplings.empty() &&
        !tnVideoSampling2::hasPreset(info.videoSamplings.front())) {
        TL_WriteLog(4, tnLogModule().c_str(), L"End of parse, expected to have a preset:\n%s",
                    info.videoSamplings.front().toXmlText());
        TN_THROW(tnException, L"Unrecognised video in parse", kUnrecognisedVideo);
    }
    return result;
}

// Only essence files use all the buffers; the other buffered kinds get the first one, or null if
// there is none. The number given to parseMpeg decides how a missing duration is handled: 1 is
// measured, 2 is treated as unknown.
tnResult tnGFSReaderPlugin::dispatch(std::int32_t kind, SrvrParam& source, const Buffers& buffers) {
    const std::shared_ptr<IEssenceBuffer> first = buffers.empty() ? nullptr : buffers.front();
    switch (kind) {
        case tnFileTypeDiscovery::kMxf:
            return parseMxf(source, first);
        case tnFileTypeDiscovery::kQuickTime:
            return parseQuickTime(source, first);
        case tnFileTypeDiscovery::kTransportStream:
            return parseMpeg(source, 2, first);
        case tnFileTypeDiscovery::kProgramStream:
            return parseMpeg(source, 1, first);
        case tnFileTypeDiscovery::kEssenceFiles:
            return parseEssenceFiles(source, buffers);
        case tnFileTypeDiscovery::kGxf:
            return parseGxf(source, first);
        case tnFileTypeDiscovery::kGraphic:
            return parseGraphic(source);
        default:
            TL_WriteLog(4, tnLogModule().c_str(), L"Problem Parsing - unsupported file type? (\"%s\")",
                        source.firstFile().str());
            return kUnsupportedFile;
    }
}

// Does nothing unless both in point and duration are given. With in point 100, duration 50 and a
// parent of 120 frames, the end is 150, so the request passes only if the track's last clip
// accepts it. With a parent of 150 it fits exactly and no clip is asked.
tnResult tnGFSReaderPlugin::applySubclip(const SrvrParam& source) {
    if (source.inPoint == -1 || source.m_Duration == -1) return TN_S_OK;
    const std::uint32_t duration = m_composition->getDuration();
    const std::uint32_t end =
        static_cast<std::uint32_t>(source.inPoint) + static_cast<std::uint32_t>(source.m_Duration);
    bool accepted = end <= duration;
    if (!accepted) {
        // Video decides when there is any; audio is asked only without it. With neither, the
        // request is refused.
        if (auto video = m_composition->getVideoTrack(0)) {
            accepted = accepts(video);
        } else if (auto audio = m_composition->audioTrack(0)) {
            accepted = accepts(audio);
        }
    }
    if (!accepted) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Subclip request out of  bounds of parent (sub duration= %d, parent duration= %d)",
                    static_cast<std::int32_t>(end), static_cast<std::int32_t>(duration));
        return kSubclipOutOfBounds;
    }
    // Past the present end the cut is open-ended: the last clip stretches over
    // frames still to be recorded. A cut that fails would leave the whole
    // source to be transferred as if it were the sub-clip.
    const tnResult cut =
        m_composition->subclip(static_cast<std::uint32_t>(source.inPoint), source.m_Duration, end > duration);
    return tnFailed(cut) ? cut : TN_S_OK;
}

// The local pointer keeps the composition alive until the read returns, even if release drops the
// member meanwhile. readAudio and readData do the same.
tnResult tnGFSReaderPlugin::readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length,
                                           std::uint32_t* clipLength, tnFrameInfo* info) {
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition->readVideoFrame(n, buffer, length, clipLength, info);
}

tnResult tnGFSReaderPlugin::readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                                      std::vector<tnAudioTimeline>& timelines) {
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition->readAudio(n, frames, buffer, bytes, timelines);
}

tnResult tnGFSReaderPlugin::readData(std::uint32_t n, void* buffer, std::uint32_t* length) {
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition->readData(n, buffer, length);
}

// Drops the composition before the slot is freed and the file deleted. Deletion needs the caller's
// wish, the DELETE_ON_COMPLETION attribute and a stored path; QuickTime, essence file and graphic
// parses store none, so they leave nothing to delete.
tnResult tnGFSReaderPlugin::release(bool deleteSource) {
    m_composition.reset();
    m_threadSlot.free();
    if (deleteSource && m_deleteOnCompletion && !m_sourcePath.str().empty()) {
        tnUtils::Files::DeleteFileIfExists(m_sourcePath);
    }
    return TN_S_OK;
}
