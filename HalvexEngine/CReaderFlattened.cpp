// The flattened path of the engine's reader: the source plug-in's reader, its
// parse, and the decision between a straight transfer and a transcode, with
// the audio matrix, the length and the start timecode it settles.
#include <algorithm>
#include <chrono>
#include <thread>

#include "CReader.h"
#include "ServerAttributes.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnCacheProcessorAudioMatrix.h"
#include "tnEPIReader.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnPluginLibraryCache.h"
#include "tnStatCollector.h"
#include "tnVideoSampling2Search.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

constexpr std::uint32_t kFlatUnsupportedRate = 44100;
// Counted once for a successful transcode choice in chooseTranscodeSampling; a straight transfer
// or a refusal adds nothing to it.
constexpr std::uint32_t kStatTranscoded = 0x10003;
constexpr std::int32_t kWildcardInt = tnAttributes::kWildcardInt;
const wchar_t* const kWildcardText = tnAttributes::kWildcardText;
const std::wstring kMpeg2Profile = L"mpeg2 profile";
const std::wstring kMpeg2Level = L"mpeg2 level";

template <typename... Args>
void flatReaderLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

// Throws after logging, so callers need no return behind it. The exception carries the plain text
// alone; the XML of the refused sampling goes to the log.
[[noreturn]] void flatRefuse(const wchar_t* logFormat, const wchar_t* text, const std::wstring& sampling) {
    flatReaderLog(4, logFormat, sampling);
    TN_THROW(tnException, text, TN_E_FAIL);
}

// A sampling without the attribute counts as length 1, so the "> 1" tests below treat it like one
// without long GOPs.
std::int32_t gopLength(const tnVS& sampling) { return sampling.getInt(keys::kMpegMaxGopLength, 1); }

// MPEG-2 read out of a program or transport stream, whose sound is Layer II.
bool carriesCodedAudio(const tnVS& source) {
    // Both conditions are needed: an mpeg2 sampling with no stream type attribute is not taken to
    // bring coded sound.
    return source.isEqual(keys::kFamily, L"mpeg2") && source.hasAttribute(keys::kMpegStreamType);
}

// What the transfer offered as its outputs, for the line that says none
// takes the source: each output's config name, or its family.
std::wstring offeredOutputs(const tnVSList& types, const tnVS& source) {
    const std::wstring family = source.getString(keys::kFamily, L"");
    const std::wstring page = L"; the outputs and families are listed in HalvexEngine/job-files.md";
    if (types.size() == 0) {
        return L"No output video type offered (possibleOutputVideoTypes of the source record is missing or empty): a "
               L"rewrap names the source's family (" +
               family + L") there, a transcode an output's config name" + page;
    }
    std::wstring offered;
    for (const auto& type : types) {
        const std::wstring name = type->getString(keys::kConfigName, L"");
        // A type without a config name is listed by its family. Two types, one named A and one
        // unnamed of family mpeg2, give: config name "A", family "mpeg2".
        offered +=
            (offered.empty() ? L"" : L", ") + (name.empty() ? L"family \"" + type->getString(keys::kFamily, L"") + L"\""
                                                            : L"config name \"" + name + L"\"");
    }
    return L"None of the output video types offered (possibleOutputVideoTypes of the source record: " + offered +
           L") takes the source's " + family + L" video" + page;
}

}  // namespace

// The reader alone decides the result: a missing capabilities plug-in is not reported here. Must
// run before parse, which returns kMissingParser while m_sourceReader is empty.
tnResult CReader::initReadPlugin(const std::wstring& serverType) {
    m_sourceReader = m_pluginCache.createShared<tnEPIReader>(serverType, tnEPIBase::kReader);
    m_capabilities = m_pluginCache.createShared<tnEPICapabilities>(serverType, tnEPIBase::kCapabilities);
    return m_sourceReader ? TN_S_OK : kReadPluginMissing;
}

// Starts the parse thread and blocks until the parse is done. The destination attributes it stores
// are what prepForTransfer and its helpers read later, so this call has to come first.
tnResult CReader::parse(const SrvrParam& source, compositionInfo& info, FileBuffers& fileBuffers,
                        const std::wstring& destFile, const std::wstring& destAttributes) {
    if (!m_sourceReader) return kMissingParser;
    m_destFile = destFile;
    tnResult result = startParseAndRead(source, info, fileBuffers);
    if (result == TN_S_OK) result = waitForParse();
    if (result == kCancelled) return result;
    // Appended rather than assigned: text already held stays in front, and another call would add
    // its own behind it. A failed parse still gets this far; a cancelled one does not.
    m_destAttributes += destAttributes;
    if (result == TN_S_OK && !destFile.empty()) return loadMetadataSidecar(m_source, info, destFile);
    return result;
}

// Turns the parsed composition into the settings of the transfer. It edits *m_info in place
// (duration, start timecode, samplings, audio layout), so it is meant to run once per parse: a
// second run would start from the changed values and, for one, add the in point to the start
// timecode again.
tnResult CReader::prepForTransfer(bool allowMixed) {
    if (!m_info) return kMissingParser;
    compositionInfo& info = *m_info;
    const bool hasVideo = info.videoTrackCount != 0;
    // Guarantees that the front() calls below have an element; the checks that follow then judge
    // the empty sampling like any other.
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
        // A source without video tracks passes only when the audio-only attribute is non-zero.
        // This refusal is thrown, unlike the later ones in this method that return their code.
        flatReaderLog(4, L"Audio only not allowed by server attribute");
        TN_THROW(tnException, L"Audio only not allowed by server attribute", kAudioOnlyNotAllowed);
    }
    // Kept now because info.videoSamplings is overwritten with the output sampling further down;
    // the input frame size and the coded audio test still need the source's.
    m_inputSamplings = info.videoSamplings;

    // Loaded once so that both tests judge the same value. The mixed check applies to a plain
    // TN_S_OK; another success code goes on without it.
    const tnResult parsed = m_parseResult.load();
    if (tnFailed(parsed)) return parsed;
    if (parsed == TN_S_OK && !allowMixed && info.mixedSampling) return kMixedSampling;

    // These members must be filled before applyAudioMatrix runs: they keep the layout of the
    // source's audio, while the matrix rewrites the same fields of info to describe its output.
    m_audioBytesPerRead = info.audioBytesPerGroup;
    m_frameRate = info.videoFrameRate;
    m_hasVideo = hasVideo;
    m_srcAspect = static_cast<std::int32_t>(info.aspect);
    m_audioTracks = info.audioTrackCount;
    m_audioChannels = info.channelCount;
    m_audioBitDepth = info.bitsPerSample;
    m_samplesPerBlock = info.audioSamplesPerGroup;
    m_hasAuxData = !info.dataSamplings.empty();
    m_auxBytes = m_hasAuxData ? kAuxEntryBytes : 0;
    // Without video, one audio group takes the place of the frame. It too is the source's size,
    // before any matrix.
    m_bytesPerFrame = hasVideo ? tnVideoSamplingHelper::frameBytes(info.videoSamplings.front(), info.videoFrameRate)
                               : info.audioBytesPerGroup;

    // A failure is held back until the length and timecode are settled, and returned just before
    // the video decision.
    tnResult result = applyAudioMatrix();

    // The range the source record asks for limits what is read.
    const std::int64_t inPoint = m_source.inPoint;
    // -1 means no duration was asked for. The cut is made only if the source reaches the end of
    // the range: in point 100 and duration 500 need at least 600 frames, so 700 becomes 500 while
    // 550 stays 550. The sum is done in 64 bits so it cannot wrap, and an in point of -1 counts as
    // 0.
    const std::int64_t duration = m_source.m_Duration;
    if (duration != -1 && std::int64_t{info.duration} >= duration + std::max<std::int64_t>(inPoint, 0))
        info.duration = static_cast<std::uint32_t>(duration);
    m_length = info.duration;
    m_lastLength = info.duration;
    m_timecode = tnTimecode();
    m_timecode.fromSmpteBcd(info.startTimecode, info.timecodeRate);
    // An in point of 0 moves the timecode by nothing but still enters this block, so that a
    // duration given with it is taken as m_length. With no in point, a duration acts only through
    // the cut above and m_durationGiven is not set here.
    if (inPoint != -1) {
        m_timecode = m_timecode + static_cast<std::uint32_t>(inPoint);
        info.startTimecode = m_timecode.toSmpteBcd();
        if (duration != -1) {
            m_durationGiven = true;
            m_length = static_cast<std::uint32_t>(duration);
        }
    }
    // Read after the in point is applied, so a valid attribute replaces the result outright: the
    // in point is not added to it. Text that does not parse is logged and changes nothing.
    const std::wstring start = ServerAttributes::GetStringValue(m_source.serverAttributes.str(), L"SET_START_TIMECODE");
    if (!start.empty()) {
        tnTimecode given;
        if (given.parse(start, info.timecodeRate)) {
            m_timecode = given;
            info.startTimecode = m_timecode.toSmpteBcd();
        } else {
            flatReaderLog(4, L"SET_START_TIMECODE \"%s\" is no timecode; the source's start is kept", start);
        }
    }
    if (tnFailed(result)) return result;

    if (hasVideo) {
        // Has to be a copy, not a reference: info.videoSamplings is reassigned below, and the
        // audio decode test after that still asks about the source.
        const tnVS source = info.videoSamplings.front();
        result = chooseOutputSampling(source);
        if (tnFailed(result)) return result;
        if (!source.empty()) {
            std::uint32_t largest = 0;
            for (const tnVS& input : m_inputSamplings)
                largest = std::max(largest, tnVideoSamplingHelper::maxFrameBytesOrZero(input, m_frameRate));
            flatReaderLog(7, L"Max %d bytes per frame in input", largest);
        }
        if (!m_outputSampling.empty()) {
            flatReaderLog(7, L"Max %d bytes per frame in output",
                          tnVideoSamplingHelper::maxFrameBytesOrZero(m_outputSampling, m_frameRate));
        }
        m_videoType = tnVideoSamplingHelper::codecType(m_outputSampling);
        // Covers both outcomes: a straight transfer reuses the source sampling already checked
        // above, but a transcode sampling comes from the offered types and is checked here for the
        // first time.
        if (m_outputSampling.hasWildcards())
            flatRefuse(L"CReader::prepForTransfer expected fully formed preset (no wildcards):\n%s",
                       L"CReader::prepForTransfer expected fully formed preset (no wildcards)",
                       m_outputSampling.toXmlText());
        // Applies to widths above 720, so 1440 qualifies and 720 does not. An attribute value
        // outside 0 to 2 leaves the sampling as it is.
        if (m_outputSampling.isEqual(keys::kFamily, L"mpeg2") &&
            m_outputSampling.getInt(keys::kDisplayWidth, 0) > 720) {
            const int format = ServerAttributes::GetMpegSeqDispExtVidFormat(m_destAttributes);
            if (format >= 0 && format <= 2) m_outputSampling.set(keys::kSeqDispExtVidFormat, format);
        }
        // From here on info describes what is delivered: one sampling, however many the source
        // had.
        info.videoSamplings.assign(1, m_outputSampling);
        if (info.audioTrackCount != 0) {
            m_audioNeedsDecode = info.compressedAudio || carriesCodedAudio(source) ||
                                 (source.isEqual(keys::kFamily, L"mpeg4") && source.isEqual(keys::kBrand, L"MPEG4_i"));
        }
    } else if (info.audioTrackCount != 0) {
        // The sound of a program or transport stream is Layer II whether or
        // not its video goes too.
        m_audioNeedsDecode =
            info.compressedAudio || (!m_inputSamplings.empty() && carriesCodedAudio(m_inputSamplings.front()));
    }
    if (info.audioTrackCount != 0 && info.sampleRate == kFlatUnsupportedRate) {
        flatReaderLog(3, L"Not supporting 44.1KHz audio in this version - convert to 48KHz");
        return kUnsupportedSampleRate;
    }
    return TN_S_OK;
}

// Picks the matrix in order: the source record's file, else an identity matrix for Layer II
// output, else none. With a matrix, info is rewritten to the matrix's output; without one, or on a
// failed load, info is left untouched and m_audioMatrix stays empty.
tnResult CReader::applyAudioMatrix() {
    m_audioMatrix.reset();
    compositionInfo& info = *m_info;
    if (info.audioTrackCount == 0 || info.channelCount == 0) return TN_S_OK;
    const auto channels = static_cast<std::int32_t>(info.channelCount);
    const auto samples = static_cast<std::int32_t>(info.audioSamplesPerGroup);
    std::shared_ptr<tnCacheProcessorAudioMatrix> matrix;
    const std::wstring path = m_source.strAudioMatrixPath.str();
    // Starts as a value that is neither a failure nor TN_S_OK, so an empty path takes the same
    // fallback as a load that succeeds without giving TN_S_OK.
    tnResult loaded = 1;
    if (!path.empty()) {
        matrix = std::make_shared<tnCacheProcessorAudioMatrix>(channels, samples,
                                                               static_cast<std::int32_t>(info.bitsPerSample));
        loaded = matrix->loadFile(path);
        if (tnFailed(loaded)) return loaded;
    }
    if (loaded != TN_S_OK) {
        matrix.reset();
        if (info.channelCount <= 1) return TN_S_OK;
        const int layer2 = ServerAttributes::GetOutputMpegLayer2Audio(m_destAttributes);
        if (layer2 != 1 && layer2 != 2) return TN_S_OK;
        matrix = std::make_shared<tnCacheProcessorAudioMatrix>(channels, samples, 16);
        // With the attribute at 1 the identity is set up for 2 channels, with 2 for the source's
        // own count; other values returned above without a matrix.
        matrix->setIdentity(info.audioTrackCount, layer2 == 1 ? 2 : info.channelCount);
    }
    m_audioMatrix = matrix;
    flatReaderLog(6, L"Modifying composition via Audio Matrix configuration:");
    flatReaderLog(6, L"    Audio Sample Depth: %2d to %2d", info.bitsPerSample, matrix->outputDepth());
    flatReaderLog(6, L"    Num Audio Channels: %2d to %2d", info.channelCount, matrix->outputCount());
    // Depth and channel count must be replaced before the byte count below, which multiplies them:
    // 1600 samples at 16 bits in 2 channels give 1600 * 2 * 2 = 6400 bytes.
    info.bitsPerSample = static_cast<std::uint32_t>(matrix->outputDepth());
    info.channelCount = matrix->outputCount();
    info.outputChannelCount = matrix->outputCount();
    // The bytes of one cadence of the matrix's output: its samples, all of
    // them, at the output's depth.
    info.audioBytesPerGroup = info.audioSamplesPerGroup * (info.bitsPerSample / 8) * info.channelCount;
    return TN_S_OK;
}

// Gives the source's aspect unless the format is SD and the attribute holds one of the four known
// spellings; other text is ignored.
std::int32_t CReader::forcedSdAspect(const tnVS& sampling) {
    std::int32_t aspect = m_srcAspect;
    if (tnVideoSamplingHelper::videoFormat(sampling) != 1) return aspect;
    const std::wstring fixed = ServerAttributes::GetStringValue(m_destAttributes, L"FIXED_SD_ASPECT_RATIO");
    if (fixed == L"4:3" || fixed == L"4x3") {
        aspect = 1;
    } else if (fixed == L"16:9" || fixed == L"16x9") {
        aspect = 2;
    }
    if (aspect != m_srcAspect) flatReaderLog(6, L"Forcing %s aspect ratio for transcoded SD essence", fixed);
    return aspect;
}

// Tries a straight transfer first. An empty m_outputSampling is the signal throughout: whichever
// step rules the straight transfer out leaves or makes it empty, and the end of the method then
// turns to chooseTranscodeSampling.
tnResult CReader::chooseOutputSampling(const tnVS& sampling) {
    compositionInfo& info = *m_info;
    m_forceTranscode = ServerAttributes::GetForceTranscoding(m_destAttributes);
    // Settled before the choice between straight and transcode; an upscaling output can still
    // override it later.
    m_outAspect = forcedSdAspect(sampling);
    info.aspect = static_cast<std::uint32_t>(m_outAspect);
    if (sampling.isLongGopH264() && info.videoClipCount > 1) {
        flatReaderLog(6, L"Forcing transcode of H.264 LongGOP Sequence");
        m_forceTranscode = true;
    }
    m_outputSampling = tnVS();
    m_transcoding = false;
    if (!info.mixedSampling && !m_forceTranscode) {
        // Set before a match is known; chooseTranscodeSampling clears it if the straight transfer
        // falls through.
        if (sampling.isEqual(keys::kBrand, L"imx")) m_imxStraight = true;
        // The changes below go into this copy, which serves the search alone. On a match the
        // output takes the untouched source sampling, not the pattern and not the offered type.
        tnVS pattern = sampling;
        pattern.set(keys::kConfigDefault, kWildcardInt);
        pattern.set(keys::kConfigName, kWildcardText);
        if (sampling.hasAttribute(keys::kJ2kProfile)) {
            switch (ServerAttributes::GetTranscodeJ2k(m_destAttributes)) {
                case 1:
                    pattern.set(keys::kJ2kProfile, 0);
                    flatReaderLog(7, L"Ensuring J2K->J2K transcoded");
                    break;
                case 2:
                    pattern.set(keys::kJ2kProfile, kWildcardText);
                    pattern.set(keys::kBitRate, kWildcardInt);
                    flatReaderLog(7, L"Ensuring J2K->J2K copy transfer");
                    break;
                default:
                    break;
            }
        }
        // Lets a long GOP source match an offered type with a different GOP length, while a length
        // of 1 stays exact.
        if (gopLength(sampling) > 1) pattern.set(keys::kMpegMaxGopLength, kWildcardInt);
        if (sampling.isEqual(keys::kFamily, L"mpeg2") && !sampling.hasAttribute(keys::kBrand) && !sampling.isXDCAM()) {
            pattern.set(keys::kBrand, L"unknown");
            pattern.set(kMpeg2Profile, kWildcardText);
            pattern.set(kMpeg2Level, kWildcardText);
        }
        flatReaderLog(7, L"Source is:\n%s", pattern.toXmlText());
        if (m_source.possibleOutputVideoTypes.findMatching(pattern) != nullptr) m_outputSampling = sampling;
    }
    if (!m_outputSampling.empty() && gopLength(m_outputSampling) > 1) {
        // A partial transcode is ruled out by the attribute, by long GOP H.264, or by a reader
        // that is missing or whose query12 says no.
        const bool noPartialTranscode = ServerAttributes::GetNoPartTranscode(m_destAttributes) ||
                                        m_outputSampling.isLongGopH264() ||
                                        !(m_sourceReader && m_sourceReader->query12());
        info.headValue = 0;
        info.tailValue = 0;
        std::int32_t head = 0;
        std::int32_t tail = 0;
        const tnResult asked =
            m_sourceReader ? m_sourceReader->frameInfo(noPartialTranscode, &head, &tail) : TN_E_NOTIMPL;
        // If the reader gives no head and tail, the outcome depends on the flag: with partial
        // transcoding ruled out the output is emptied and the whole source is transcoded;
        // otherwise the straight transfer goes on with both values at 0.
        if (!tnFailed(asked)) {
            info.headValue = static_cast<std::uint32_t>(head);
            info.tailValue = static_cast<std::uint32_t>(tail);
        } else if (noPartialTranscode) {
            m_outputSampling = tnVS();
        }
    }
    if (m_outputSampling.empty()) return chooseTranscodeSampling(sampling);
    flatReaderLog(7, L"Will straight transfer");
    return TN_S_OK;
}

// Undoes what the straight attempt may have left behind, then looks for an output type twice,
// strictly and then widened. On failure m_outputSampling stays empty and prepForTransfer returns
// before replacing the source samplings in info.
tnResult CReader::chooseTranscodeSampling(const tnVS& sampling) {
    compositionInfo& info = *m_info;
    info.headValue = 0;
    info.tailValue = 0;
    m_imxStraight = false;
    // Turns an exception from the selection into an empty sampling, so a strict try that throws
    // still leads to the widened one.
    auto select = [&](const tnVS& source) {
        try {
            return tnVideoSamplingHelper::selectOutputSampling(source, m_frameRate, m_source.possibleOutputVideoTypes);
        } catch (const tnException& e) {
            flatReaderLog(6, L"getDefaultTranscodeSampling failed - \"%s\" 0x%08x at %s (%d)", e.message(),
                          static_cast<std::uint32_t>(e.code()), e.file(), e.line());
            return tnVS();
        }
    };
    m_outputSampling = select(sampling);
    if (m_outputSampling.empty()) {
        // Frees bit depth and stored width alone; the source's other attributes still take part in
        // the second try.
        tnVS widened = sampling;
        widened.set(keys::kBitDepth, kWildcardInt);
        widened.set(keys::kStoredWidth, kWildcardInt);
        flatReaderLog(7,
                      L"Couldn't choose an output video type based strictly on source essence type, try with "
                      L"wildcard width & depth:\n%s",
                      widened.toXmlText());
        m_outputSampling = select(widened);
    }
    if (!m_outputSampling.empty()) {
        m_transcoding = true;
        // An upscaled output gets aspect 2, the value forcedSdAspect uses for 16:9, whatever the
        // source or the fixed SD attribute said.
        if (m_outputSampling.hasAttribute(keys::kUpscaling)) {
            m_outAspect = 2;
            info.aspect = 2;
        }
        flatReaderLog(7, L"Will transcode to:\n%s", m_outputSampling.toXmlText());
        tnStatCollector::Singleton().AddStat(kStatTranscoded, std::uint32_t{1});
        return TN_S_OK;
    }
    const tnVSList& types = m_source.possibleOutputVideoTypes;
    flatReaderLog(7, L"------------------- Begin Possible %d Output Video Types -------------------", types.size());
    std::size_t index = 0;
    for (const auto& type : types) {
        flatReaderLog(7, L"Type %d (%s):\n%s", index++, type->getString(keys::kConfigName, L""), type->toXmlText());
        // The pause adds up on this failure path: 50 offered types hold the caller for at least a
        // second.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    flatReaderLog(7, L"------------------- End Possible %d Output Video Types -------------------", types.size());
    if (info.mixedSampling) flatReaderLog(3, L"Source describes a mixed essence source timeline");
    flatReaderLog(3, L"%s", offeredOutputs(types, sampling));
    flatReaderLog(3, L"The destination server does not support the source video type, source attributes:\n%s",
                  sampling.toXmlText());
    return kVideoTypeMismatch;
}
