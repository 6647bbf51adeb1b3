/*
 * Appends audio that arrives already interleaved to a single WAV file, with no rearranging of its
 * own. Wrapper and channel count are checked before a file is made; then the header is written and
 * chunks follow in call order. The reported buffer sizes ask for the interleaved layout that this
 * depends on. Closing corrects the header's sizes, or deletes the file when the transfer failed.
 */
#include "tnWritePluginWav.h"

#include "SrvrParam.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnEngineCacheDepth.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"
#include "tnWav.h"
#include "tnWriteComposition.h"
#include "tnWritePluginShared.h"

tnWritePluginWav::tnWritePluginWav() = default;
tnWritePluginWav::~tnWritePluginWav() = default;

tnResult tnWritePluginWav::initialise(compositionInfo& source, SrvrParam& destination) {
    m_composition = std::make_unique<tnWriteComposition>(source);
    if (destination.videoWrapper != kWrapper) {
        TL_WriteLog(3, tnLogModule().c_str(), L"WAV files can only support WAV essence %d",
                    static_cast<std::int32_t>(destination.videoWrapper));
        return kUnsupportedOutput;
    }
    const std::uint32_t channels = m_composition->getChannelCount();
    // No channels would make a file of no samples that still reads as written.
    if (channels % 2 != 0 || channels == 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Invalid number of audio channels (%d) - must be an even number.",
                    static_cast<std::int32_t>(channels));
        return kBadChannelCount;
    }
    m_name = destination.file.str() + L".wav";
    const tn::Path folder = destination.transferFolder();
    checkOverwrite(destination, folder, m_name);
    m_wav =
        tnWavWrapper::create(std::make_shared<tnEssenceFile>(writeBufferKB(destination), tnEssence::kNoFileManager));
    m_wav->setPath(folder.str().c_str(), m_name.c_str());
    // Unlike the refusals above, a failure here throws. m_wav is already set, so finish can still
    // remove the file.
    if (const tnResult made = m_wav->writeHeader(*m_composition, 0); made != TN_S_OK) {
        throwStep(L"failed to open WAV file", made);
    }
    return TN_S_OK;
}

void tnWritePluginWav::bufferSizes(BufferSizes& sizes) {
    gfsWrite::commonBufferSizes(*m_composition, sizes);
    // Must follow the common sizes, which set 1, one block per channel. writeAudio passes the
    // bytes on as they come.
    sizes.audioLayout = 2;
}

tnResult tnWritePluginWav::writeAudio(std::uint32_t, const std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t& consumed) {
    if (const tnResult written = m_wav->writeBlock(data, length); written != TN_S_OK) {
        throwStep(L"writing WAV audio data", written);
    }
    // Reported only once the whole chunk has been written.
    consumed = length;
    return TN_S_OK;
}

tnResult tnWritePluginWav::finish(bool success) {
    const tnResult result = gfsWrite::closeOutput(m_wav, success);
    m_wav.reset();
    m_composition.reset();
    return result;
}
