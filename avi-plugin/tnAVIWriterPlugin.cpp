/*
 * Writes one transfer out as an AVI, with the audio inside it or in a WAV file beside it. transfer
 * first refuses what it cannot write or has no room for, then settles the file name, opens the
 * outputs and hands the frame loop to writeFrames. It stores the composition in m_composition
 * before that, because writeFrames takes its frame count, rate and audio layout from there.
 * initMOBs must run before transfer if existing files are to be avoided, as it sets the flag that
 * turns on the search for a free name. Once the outputs exist, failures travel in one result code,
 * so closing and reporting happen in a single place.
 */
#include "tnAVIWriterPlugin.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "IReaderClip.h"
#include "NativePath.h"
#include "NetworkShareConnection.h"
#include "SrvrParam.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "compositionInfo.h"
#include "tnAvi.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameStatusInterpreter.h"
#include "tnLogModule.h"
#include "tnVersion.h"
#include "tnVideoSamplingHelper.h"
#include "tnWav.h"
#include "tnWriteComposition.h"
#include "tnWritePlugin.h"

namespace {

// An error while converting or looking up the path counts as "does not exist", so false does not
// prove that the folder could be read.
bool pathExists(const tn::Path& path) {
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(path, error);
    return !error && std::filesystem::exists(native, error);
}

// Cuts at the last dot, but only when it lies in the last path component: "shot.v2.avi" gives
// "shot.v2", while "a.b\clip" comes back whole.
std::wstring stemOf(const std::wstring& name) {
    const std::size_t dot = name.rfind(L'.');
    const std::size_t slash = name.find_last_of(L"\\/");
    return dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) ? name : name.substr(0, dot);
}

// Audio reads that say the source's audio ended inside the block.
bool audioEnded(tnResult read) { return read >= TN_S_END_OF_AUDIO_1 && read <= TN_S_END_OF_AUDIO_4; }

}  // namespace

tnAVIWriterPlugin::tnAVIWriterPlugin() = default;
tnAVIWriterPlugin::~tnAVIWriterPlugin() = default;

// Uses none of its arguments. Nothing here clears the flag again, so it holds for every later
// transfer of the same object.
tnResult tnAVIWriterPlugin::initMOBs(SrvrParam&, compositionInfo&, std::shared_ptr<MobList>, IReaderClip*) {
    m_uniqueNames = true;
    return TN_S_OK;
}

std::optional<std::wstring> tnAVIWriterPlugin::uniqueFileName(const tn::Path& folder, const std::wstring& name) {
    std::wstring folderText = folder.str();
    // An empty folder gets no separator, which keeps the name relative instead of pointing it at
    // the root.
    if (!folderText.empty() && folderText.back() != L'\\') folderText += L'\\';
    if (!pathExists(tn::Path::file(folderText + name))) return name;
    const std::wstring stem = stemOf(name);
    // The extension keeps its dot, so the number lands before it: "clip.avi" with n = 12 becomes
    // "clip_0012.avi". A name without a dot has an empty extension.
    const std::wstring extension = name.substr(stem.size());
    for (int n = 1; n <= 999; ++n) {
        const std::wstring candidate = stem + fmt::format(L"_{:04d}", n) + extension;
        if (!pathExists(tn::Path::file(folderText + candidate))) return candidate;
    }
    return std::nullopt;
}

tnResult tnAVIWriterPlugin::transfer(compositionInfo& source, SrvrParam& destination, IReaderClip* host) {
    TL_WriteLog(5, tnLogModule().c_str(), L"DLL version %s", tnVersion::kWideText);
    m_composition = std::make_shared<tnWriteComposition>(source);
    const tnWriteComposition& c = *m_composition;
    const std::uint32_t wrapper = destination.videoWrapper;
    if (wrapper != kInterleaved && wrapper != kWithWav) {
        TL_WriteLog(3, tnLogModule().c_str(), L"AVI servers write video wrapper 4096 or 8, not %u", wrapper);
        return tnWritePlugin::kUnsupportedOutput;
    }
    // A codec an AVI cannot carry is refused as such, before its frames are
    // sized.
    const std::vector<tnVS>& samplings = c.info().videoSamplings;
    // Only the result of the format lookup matters here. A composition without video samplings
    // passes null and leaves the answer to that function.
    if (aviVideoFormat(samplings.empty() ? nullptr : &samplings.front(), c.videoFrameRate(), 0).result ==
        TN_E_VIDEO_TYPE_UNSUPPORTED) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Unsupported video type");
        host->progressMessage(IReaderProgress::kReportError, L"",
                              static_cast<std::uint32_t>(TN_E_VIDEO_TYPE_UNSUPPORTED), false);
        return TN_E_VIDEO_TYPE_UNSUPPORTED;
    }
    // Held in 64 bits so that the size products below are not cut to 32.
    const std::uint64_t frames = c.frameCount();
    // A cadence of 0 is taken as 1, as it is a divisor below.
    const std::uint32_t cadence = std::max(c.cadenceLength(), 1u);
    std::uint32_t averageFrame = 0;
    try {
        averageFrame = tnVideoSamplingHelper::frameBytes(c.videoSampling(), c.videoFrameRate());
    } catch (const tnException&) {
        // Left 0: the check below refuses the transfer.
    }
    if (averageFrame == 0) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Could not determine available disk-space on destination, don't know avg frame size");
        return TN_E_FAIL;
    }
    // Audio bytes per frame can vary within a cadence, so whole cadences are counted first and the
    // rest added. With a cadence of 5 and 12 frames this is two times the bytes of 5 frames plus
    // the bytes of 2.
    const std::uint64_t audioTotal = cadence == 1 ? frames * c.getAudioBytes(1)
                                                  : std::uint64_t{c.getAudioBytes(cadence)} * (frames / cadence) +
                                                        c.getAudioBytes(static_cast<std::uint32_t>(frames % cadence));
    // Only a negative code refuses the transfer. The estimate covers frame and audio data, not
    // headers or indexes.
    if (const tnResult space = tnUtils::Storage::CheckForDiskSpace(&destination, frames * averageFrame + audioTotal);
        space < 0) {
        return space;
    }

    const tn::Path folder = destination.transferFolder();
    std::wstring name = destination.file.str() + L".avi";
    tnResult result = TN_S_OK;
    if (m_uniqueNames) {
        const std::optional<std::wstring> unique = uniqueFileName(folder, name);
        if (unique) {
            name = *unique;
        } else {
            TL_WriteLog(3, tnLogModule().c_str(), L"No free name for \"%s\" in \"%s\"", name, folder.str());
            // Kept in result instead of returned, so the host still gets the error message at the
            // end.
            result = TN_E_FILE_EXISTS;
        }
    }
    const std::uint32_t bufferKB = tnWritePlugin::writeBufferKB(destination);
    const auto avi = tnAvi::createInstance(std::make_shared<tnEssenceFile>(bufferKB, tnEssence::kNoFileManager));
    std::shared_ptr<tnWavWrapper> wav;
    if (result == TN_S_OK) {
        avi->setAVItype(wrapper);
        avi->tnWrapper::setPath(folder.str().c_str(), name.c_str());
        // The flag is true for the same wrapper that makes writeFrames pass audio to the AVI. The
        // two tests must stay in step.
        result = avi->createOpenDML(m_composition, wrapper == kInterleaved);
    }
    if (result == TN_S_OK && wrapper == kWithWav) {
        wav = tnWavWrapper::create(std::make_shared<tnEssenceFile>(bufferKB, tnEssence::kNoFileManager));
        // Built from the final name, so a numbered AVI keeps its partner: clip_0001.avi goes with
        // clip_0001.wav.
        wav->setPath(folder.str().c_str(), (stemOf(name) + L".wav").c_str());
        result = wav->writeHeader(c, 0);
    }
    if (result == TN_S_OK) result = writeFrames(*host, avi, wav, wrapper);
    // What was written stays: a stopped or cancelled file holds its frames.
    const tnResult closed = avi->close();
    tnResult wavClosed = TN_S_OK;
    if (wav) {
        // The header states the samples that were written (a stop, a last
        // block filled with silence).
        wavClosed = wav->writeSizes();
        const tnResult wavClose = wav->close();
        // The first error wins: a failure to write the sizes is not replaced by the result of the
        // close.
        if (wavClosed == TN_S_OK) wavClosed = wavClose;
    }
    // An error from the transfer itself outranks one from closing, and the AVI's close outranks
    // the WAV's.
    if (result == TN_S_OK) result = tnFailed(closed) ? closed : wavClosed;
    if (result == TN_S_OK) {
        // The host is told the name really used, which may carry a number it did not ask for.
        host->progressMessage(IReaderProgress::kClipName, name, 0, false);
        host->progressMessage(IReaderProgress::kMovieInternalName, name, 0, false);
        return TN_S_OK;
    }
    host->progressMessage(IReaderProgress::kReportError, L"", static_cast<std::uint32_t>(result), false);
    return result;
}

// Pulls the frames in order, writes each one and fetches audio only on the frames that start a
// cadence. TN_S_OK also covers an early end, so the caller cannot take it to mean that all frames
// were written.
tnResult tnAVIWriterPlugin::writeFrames(IReaderClip& host, const std::shared_ptr<tnAvi>& avi,
                                        const std::shared_ptr<tnWavWrapper>& wav, std::uint32_t wrapper) {
    const tnWriteComposition& c = *m_composition;
    const std::uint32_t frames = c.frameCount();
    const bool hasAudio = c.audioChannels() != 0;
    const std::uint32_t cadence = std::max(c.cadenceLength(), 1u);
    const EFrameRate rate = c.videoFrameRate();
    // At 48 kHz a 29.97 frame lasts 1601.6 samples, and five frames make a whole 8008; at 59.94
    // five make 4004. The buffer is sized by this block while reads are spaced by the cadence, so
    // the two have to agree.
    const std::uint32_t block = rate == TN_FR_29_97 || rate == TN_FR_59_94 ? 5 : 1;
    // At least one byte, so the buffer is never empty when there is no audio.
    std::vector<std::uint8_t> audio(std::max(c.getAudioBytes(block), 1u));
    const auto blockBytes = static_cast<std::uint32_t>(audio.size());
    // Has to come before the first read, since it tells the host the audio block size.
    // hardware_concurrency may return 0, hence the minimum of 1.
    host.configureOutput(static_cast<std::int32_t>(blockBytes), block, 0,
                         static_cast<std::int32_t>(std::max(std::thread::hardware_concurrency(), 1u)), 2,
                         IReaderClip::kLayoutInterleaved);
    tnFrameStatusInterpreter statuses(false);
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::shared_ptr<TransferBuffer> frame;
        std::uint32_t frameTotal = frames;
        tnResult read = TN_S_OK;
        // A thrown error becomes a status code, so it passes through the same checks as a returned
        // one.
        try {
            read = host.readVideoFrame(i, frame, frameTotal);
        } catch (const tnException& e) {
            read = e.code();
        }
        if (read == IReaderClip::kCancelled) {
            TL_WriteLog(6, tnLogModule().c_str(), L"Transfer cancelled at user request - rolling back");
            return read;
        }
        // A stop still hands over its frame, the last one written.
        const bool stopHere = read == IReaderClip::kStopped && frame;
        // A stop that brings no frame is judged here like any other status.
        if (!stopHere) {
            const tnFrameStatusInterpreter::Verdict verdict = statuses.video(read, frame.get(), i);
            if (verdict.failed()) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Failed to read video frame <%d>", i);
                return verdict.code;
            }
            // The source ended early without an error, and the frames already written count as a
            // success.
            if (!verdict.goesOn()) return TN_S_OK;
            if (verdict.action == tnFrameStatusInterpreter::Action::PreCharge) {
                // Asks for the same frame again. At frame 0 the unsigned index wraps to its
                // maximum and the loop's increment brings it back to 0.
                --i;
                continue;
            }
        }
        std::uint32_t audioLength = 0;
        // With a cadence of 5, audio is read at frames 0, 5 and 10. The frames between are written
        // with an audio length of 0.
        if (hasAudio && (cadence == 1 || i % cadence == 0)) {
            audioLength = blockBytes;
            // audioLength goes in as the room in the buffer and comes back as the bytes delivered,
            // which the fill below relies on.
            const tnResult got = host.copyAudio(i, audio.data(), audioLength);
            if (got != TN_S_OK && !audioEnded(got)) return got;
            // A short block is silence after the source's audio.
            std::fill(audio.begin() + std::min<std::size_t>(audioLength, audio.size()), audio.end(), 0);
            // Back to the full length, so the silence is written too and all blocks have equal
            // size.
            audioLength = blockBytes;
            if (wrapper == kWithWav) {
                if (const tnResult w = wav->writeBlock(audio.data(), blockBytes); w != TN_S_OK) return w;
                audioLength = 0;
            }
        }
        // The frame is dereferenced without a test: a stop has checked it above, and otherwise the
        // verdict must have turned a missing frame away.
        const tnResult written = wrapper == kInterleaved
                                     ? avi->writeFrame(frame->data(), frame->length(), audio.data(), audioLength)
                                     : avi->writeFrame(frame->data(), frame->length(), nullptr, 0);
        if (written != TN_S_OK) return written;
        // Tested only after the write, so the frame that came with the stop is in the file and in
        // the count.
        if (stopHere) {
            TL_WriteLog(6, tnLogModule().c_str(), L"Transfer stopped after %d frames", i + 1);
            return TN_S_OK;
        }
    }
    return TN_S_OK;
}
