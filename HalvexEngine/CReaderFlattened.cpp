// The flattened path of the engine's reader: the source plug-in's reader, its
// parse on the "Parser and Reader" thread, the destination clip with the
// search for earlier transfers, and the decision between a straight transfer
// and a transcode.
#include <exception>
#include <system_error>

#include "CReader.h"
#include "ServerAttributes.h"
#include "TolvernLog.h"
#include "TransferProgressMessenger.h"
#include "compositionInfo.h"
#include "tnEPIPluginCache.h"
#include "tnEPIReader.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSampling2Search.h"
#include "tnVideoSamplingHelper.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

constexpr const wchar_t* kFlatParseThreadName = L"Parser and Reader";
constexpr std::uint32_t kFlatUnsupportedRate = 44100;

template <typename... Args>
void flatReaderLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

[[noreturn]] void flatRefuse(const wchar_t* logFormat, const wchar_t* text, const std::wstring& sampling) {
    flatReaderLog(4, logFormat, sampling);
    throw tnException(__FILE__, __LINE__, text, TN_E_FAIL);
}

}  // namespace

tnResult CReader::initReadPlugin(const std::wstring& serverType) {
    m_sourceReader = m_pluginCache.createShared<tnEPIReader>(serverType, tnEPIBase::kReader);
    m_capabilities = m_pluginCache.createShared<tnEPICapabilities>(serverType, tnEPIBase::kCapabilities);
    return m_sourceReader ? TN_S_OK : kReadPluginMissing;
}

tnResult CReader::parse(const SrvrParam& source, compositionInfo& info, FileBuffers& fileBuffers,
                        const std::wstring& /*destFile*/, const std::wstring& destAttributes) {
    if (!m_sourceReader) return kMissingParser;
    m_source = source;
    m_source.fileList = source.fileList;
    m_info = &info;
    m_fileBuffers = fileBuffers;
    m_parseDoneEvent = std::make_unique<Event>(ResetMode::Auto);
    tnResult result = TN_S_OK;
    if (m_readThread.joinable()) {
        flatReaderLog(3, L"Error trying to start the Reader cache - already started.");
        result = kReaderCacheStart;
    } else {
        try {
            m_readThread = std::thread([this] { parseThreadEntry(); });
            result = waitForParse();
        } catch (const std::system_error&) {
            flatReaderLog(3, L"Error trying to start the Reader cache - ThreadProc failed.");
            result = kReaderCacheStart;
        }
    }
    m_destAttributes += destAttributes;
    return result;
}

void CReader::parseThreadEntry() {
    tnResult result = TN_E_FAIL;
    try {
        result = m_sourceReader->parse(m_source, *m_info, m_fileBuffers);
    } catch (const tnException& e) {
        flatReaderLog(3, L"%s failed unexpectedly", kFlatParseThreadName);
        flatReaderLog(3, L"%s", e.message());
        result = tnFailed(e.code()) ? e.code() : TN_E_FAIL;
    } catch (const std::exception&) {
        flatReaderLog(3, L"%s failed unexpectedly", kFlatParseThreadName);
    }
    m_parseResult = result;
    m_parseDoneEvent->set();
}

tnResult CReader::prepForTransfer(bool allowMixed) {
    if (!m_info) return kMissingParser;
    compositionInfo& info = *m_info;
    const bool hasVideo = info.videoTrackCount != 0;
    if (hasVideo && info.videoSamplings.empty()) info.videoSamplings.emplace_back();
    if (hasVideo) {
        const tnVS& sampling = info.videoSamplings.front();
        if (!tnVideoSampling2::hasPreset(sampling))
            flatRefuse(L"CReader::prepForTransfer expected source to be a preset:\n%s",
                       L"CReader::prepForTransfer expected source to be a preset", sampling.toXmlText());
        if (sampling.hasWildcards())
            flatRefuse(L"CReader::prepForTransfer expected source to be a fully formed preset (no wildcards):\n%s",
                       L"CReader::prepForTransfer expected source to be a fully formed preset (no wildcards)",
                       sampling.toXmlText());
    } else if (ServerAttributes::GetOutputAudioOnly(m_destAttributes) == 0) {
        flatReaderLog(4, L"Audio only not allowed by server attribute");
        throw tnException(__FILE__, __LINE__, L"Audio only not allowed by server attribute", kAudioOnlyNotAllowed);
    }

    const tnResult parsed = m_parseResult.load();
    if (tnFailed(parsed)) return parsed;
    if (parsed == TN_S_OK && !allowMixed && info.mixedSampling) return kMixedSampling;

    m_bytesPerFrame = hasVideo ? tnVideoSamplingHelper::frameBytes(info.videoSamplings.front(), info.videoFrameRate)
                               : info.audioBytesPerGroup;
    // A range asked for by the source record limits what is read.
    const std::uint32_t skipped = m_source.inPoint > 0 ? static_cast<std::uint32_t>(m_source.inPoint) : 0;
    if (m_source.m_Duration >= 0 &&
        info.duration >= static_cast<std::uint64_t>(m_source.m_Duration) + static_cast<std::uint64_t>(skipped))
        info.duration = static_cast<std::uint32_t>(m_source.m_Duration);
    m_length = info.duration;

    if (hasVideo) {
        const tnResult chosen = chooseOutputSampling(info.videoSamplings.front());
        if (chosen != TN_S_OK) return chosen;
        info.videoSamplings.assign(1, m_outputSampling);
    }
    if (info.audioTrackCount != 0 && info.sampleRate == kFlatUnsupportedRate) {
        flatReaderLog(3, L"Not supporting 44.1KHz audio in this version - convert to 48KHz");
        return kUnsupportedSampleRate;
    }
    return TN_S_OK;
}

tnResult CReader::chooseOutputSampling(const tnVS& sampling) {
    m_outputSampling = tnVS();
    flatReaderLog(7, L"Source is:\n%s", sampling.toXmlText());
    if (!m_info->mixedSampling && !ServerAttributes::GetBoolValue(m_destAttributes, L"FORCE_TRANSCODING") &&
        m_source.possibleOutputVideoTypes.findMatching(sampling) != nullptr) {
        m_outputSampling = sampling;
        m_videoType = tnVideoSamplingHelper::codecType(m_outputSampling);
        flatReaderLog(7, L"Will straight transfer");
        return TN_S_OK;
    }
    // Choosing a transcode sampling and running the codecs is not part of
    // this engine yet: such a source is refused before any frame is read.
    flatReaderLog(3, L"This engine cannot transcode; the destination does not take the source video type as it is");
    flatReaderLog(3, L"The destination server does not support the source video type, source attributes:\n%s",
                  sampling.toXmlText());
    return kVideoTypeMismatch;
}
