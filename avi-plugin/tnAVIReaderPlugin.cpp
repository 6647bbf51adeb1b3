/*
 * Reads an AVI file for a transfer. parse opens the file, checks that its video is of a family the
 * plug-in takes, cuts a sub-clip if one is asked for and describes the result to the caller. The
 * composition it builds then serves the frame and audio reads, which fail while there is none.
 * release ends the work: it drops the composition, deletes the source if that was wanted, and
 * frees the thread slot.
 */
#include "tnAVIReaderPlugin.h"

#include "FileFunctions.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnAvi.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"
#include "tnReaderThreadSlot.h"

namespace {

// Compares only the family of the sampling. A file that parsed well is still refused when its
// family is not in this list.
bool aviFamily(const tnVS& sampling) {
    for (const wchar_t* family : {L"dv", L"mpeg2", L"uncompressed", L"ffmpeg"}) {
        if (sampling.isEqual(tnAttributeKeys::kFamily, family)) return true;
    }
    return false;
}

}  // namespace

tnAVIReaderPlugin::tnAVIReaderPlugin() = default;

tnAVIReaderPlugin::~tnAVIReaderPlugin() = default;

tnResult tnAVIReaderPlugin::parse(SrvrParam& source, compositionInfo& info, const Buffers& buffers) {
    m_composition = std::make_shared<tnComposition>(m_recordTest);
    m_deleteAfterTransfer = source.delMovie != 0;
    m_composition->setBlackFillFolder(pluginModuleFolder());
    // The slot comes before the essence file, which needs its index. A later failure in parse does
    // not give the slot back; release does, so it must be called after a failed parse as well.
    if (!m_threadSlot.allocate()) return kNoThreadSlot;

    // Only the first buffer is used. With no buffers, or a null first one, the essence file is
    // made without a buffer from the caller.
    const std::shared_ptr<IEssenceBuffer> first = buffers.empty() ? nullptr : buffers.front();
    auto essence = first ? std::make_shared<tnEssenceFile>(first, m_threadSlot.index())
                         : std::make_shared<tnEssenceFile>(0, m_threadSlot.index());
    const auto avi = tnAvi::createInstance(essence);
    avi->setAVItype(source.videoWrapper);
    const tn::Path path = source.firstFile();
    avi->setPath(path);
    const ServerAttributes attributes(source.serverAttributes.str());
    tnResult result = avi->parse(*m_composition, &attributes);
    if (result != TN_S_OK) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Parsing AVI \"%s\" - failed, err %x", path.str(),
                    static_cast<std::uint32_t>(result));
        return result;
    }
    // Set only once the file has parsed, so after a failed first parse release has no path to
    // delete.
    m_sourcePath = path;
    tnVS sampling;
    if (!m_composition->getVideoSampling(sampling) || !aviFamily(sampling)) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Unsupported video type");
        return kUnsupportedVideo;
    }
    std::wstring file = source.file.str();
    // Cuts at the last dot, so take.one.avi becomes take.one. The caller's record is changed too:
    // it must get its full name back before it is parsed again.
    if (const std::size_t dot = file.rfind(L'.'); dot != std::wstring::npos) {
        file.erase(dot);
        source.file = file;
        m_composition->setName(file);
    }
    // Both values are needed for a cut; if either is -1 the whole file is used.
    if (source.inPoint != -1 && source.m_Duration != -1) {
        const std::int32_t end = source.inPoint + source.m_Duration;
        const auto duration = static_cast<std::int32_t>(m_composition->getDuration());
        // A sub-clip may end exactly at the last frame. For 120 frames, 100 + 20 passes and 100 +
        // 50 = 150 is refused.
        if (end > duration) {
            TL_WriteLog(3, tnLogModule().c_str(),
                        L"Subclip request out of  bounds of parent (sub duration= %d, parent duration= %d)", end,
                        duration);
            // There is no return here, so the info below is still filled, with the length of the
            // uncut file.
            result = kSubclipOutOfBounds;
        } else {
            result = m_composition->subclip(static_cast<std::uint32_t>(source.inPoint), source.m_Duration, false);
        }
    }
    // Comes after the cut, so a sub-clip of 20 frames is described as 20 long.
    m_composition->fillInfo(&info);
    return result;
}

tnResult tnAVIReaderPlugin::readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length,
                                           std::uint32_t* clipLength, tnFrameInfo* info) {
    // The local copy keeps the composition alive until this read returns, even if the member is
    // reset in the meantime.
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition ? composition->readVideoFrame(n, buffer, length, clipLength, info) : TN_E_FAIL;
}

tnResult tnAVIReaderPlugin::readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                                      std::vector<tnAudioTimeline>& timelines) {
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition ? composition->readAudio(n, frames, buffer, bytes, timelines) : TN_E_FAIL;
}

tnResult tnAVIReaderPlugin::release(bool deleteSource) {
    // The clips hold the file open: they go first.
    m_composition.reset();
    // Three things must hold: delMovie was set when the file was parsed, the caller asks for the
    // deletion now, and a path was recorded.
    if (m_deleteAfterTransfer && deleteSource && !m_sourcePath.str().empty()) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Transfer complete .. deleting AVI file ... %s", m_sourcePath.str());
        tnUtils::Files::DeleteFileIfExists(m_sourcePath);
    }
    // Freed last, since the essence file was built on this slot's index and goes with the
    // composition above.
    m_threadSlot.free();
    return TN_S_OK;
}
