/*
 * Carries one transfer's frames from a reader to an output plug-in and settles how it ends.
 * transfer runs a Loop, which prepares folders and plug-in, tells the host the buffer sizes and
 * then handles video, ancillary data and audio for each frame index. Failures inside the loop
 * travel as exceptions, and transfer turns them into a result code. It then calls finish with true
 * to complete the output or false to discard it, and reports a failure or cancel to the host.
 */
#include "tnWritePlugin.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "FileFunctions.h"
#include "IReaderClip.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "compositionInfo.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameStatusInterpreter.h"
#include "tnLogModule.h"

namespace {

constexpr std::uint32_t kAncFrameBytes = 10240;
constexpr const wchar_t* kOutputVideoOnly = L"OUTPUT_VIDEO_ONLY";

// The name is kept in a static string so that the returned pointer stays valid for every later log
// call.
const wchar_t* writeLoopModule() {
    static const std::wstring name = tnLogModule();
    return name.c_str();
}

}  // namespace

// One transfer's pass over the frames; every failure is thrown.
class tnWritePlugin::Loop {
public:
    Loop(tnWritePlugin& plugin, compositionInfo& source, SrvrParam& destination, IReaderClip& host)
        : m_plugin(plugin),
          m_source(source),
          m_destination(destination),
          m_host(host),
          m_frames(source.openEnded, source.duration) {}

    void run() {
        // Must come first: it decides whether audio and ancillary data are on, and the buffer
        // sizes below depend on that.
        prepare();
        BufferSizes sizes;
        m_plugin.bufferSizes(sizes);
        // At least 1, because writeFrame takes the frame index modulo this number.
        m_chunkFrames = std::max<std::uint32_t>(sizes.audioChunkFrames, 1);
        m_audio.assign(m_audioOn ? sizes.audioChunkBytes : 0, 0);
        m_host.configureOutput(static_cast<std::int32_t>(sizes.audioChunkBytes), m_chunkFrames,
                               m_ancOn ? static_cast<std::int32_t>(kAncFrameBytes) : 0,
                               static_cast<std::int32_t>(sizes.cacheDepth), sizes.byteOrder, sizes.audioLayout);
        m_frameCount = m_source.duration;
        for (std::uint32_t frame = 0;; ++frame) {
            if (!writeFrame(frame)) return;
            // With a duration of 3, frames 0, 1 and 2 are written and the test 2 + 1 >= 3 ends the
            // loop. Adding to the index instead of subtracting from the duration keeps a duration
            // of 0 from wrapping.
            if (!m_source.openEnded && frame + 1 >= m_source.duration) return;
        }
    }

private:
    void prepare() {
        const tn::Path folder = m_destination.transferFolder();
        // Only negative codes count as failure here and for initialise; a positive information
        // code lets the transfer go on.
        if (const tnResult made = createIntermediateFolders(folder.str().c_str()); made < 0) {
            TN_THROW(tnException, L"Failed to access / create folders", made);
        }
        // Set before initialise, so the plug-in can already use its file name there.
        m_plugin.m_name = m_destination.file.str();
        if (const tnResult ready = m_plugin.initialise(m_source, m_destination); ready < 0) {
            TN_THROW(tnException, L"Failed to initialise for transfer", ready);
        }
        m_videoOn = m_source.videoTrackCount != 0;
        const bool audioWanted = m_source.audioTrackCount != 0;

        const std::wstring outputName = m_destination.dynamicPath.str() + m_plugin.name();
        m_host.progressMessage(IReaderProgress::kMovieInternalName, outputName, 0, false);
        m_host.progressMessage(IReaderProgress::kClipName, outputName, 0, false);

        const std::wstring attributes = m_destination.serverAttributes;
        m_audioOn = audioWanted && !ServerAttributes::GetBoolValue(attributes, kOutputVideoOnly);
        // Value 0 forbids a transfer without video, 1 drops the video, and any other value leaves
        // the choice to the source's tracks.
        switch (ServerAttributes::GetOutputAudioOnly(attributes)) {
            case 0:
                if (!m_videoOn) {
                    TL_WriteLog(3, writeLoopModule(), L"Audio only not allowed by server attribute");
                    TN_THROW(tnException, L"Audio only not allowed by server attribute", kAudioOnlyNotAllowed);
                }
                break;
            case 1:
                m_videoOn = false;
                break;
            default:
                break;
        }
        // Comes after the audio-only test, so a source with video passes that test even when the
        // plug-in writes none of it. The track count is changed in the caller's source
        // description, not in a copy.
        if (!m_plugin.writesVideo()) {
            m_videoOn = false;
            m_source.videoTrackCount = 0;
        }
        // Ancillary data needs video, so this has to follow the last change to m_videoOn.
        m_ancOn = !m_source.dataSamplings.empty() && m_videoOn;
    }

    // False when the transfer ends with this frame (a stop or the end of a recording).
    bool writeFrame(std::uint32_t frame) {
        // Video goes first: when it ends the transfer, no ancillary data or audio is written for
        // that index.
        if (m_videoOn && !writeVideo(frame)) return false;
        tnResult frameResult = TN_S_OK;
        if (m_ancOn) frameResult = writeAnc(frame);
        if (m_audioOn) {
            // Audio is read a chunk at a time: with 4 frames to a chunk, reads fall on frames 0,
            // 4, 8 and so on, and the frames between are served from what is left in the buffer.
            if (frameResult == TN_S_OK && frame % m_chunkFrames == 0 && !readAudio(frame)) return false;
            if (m_consumed < m_bytesRead) {
                std::uint32_t took = 0;
                const tnResult written =
                    m_plugin.writeAudio(frame, m_audio.data() + m_consumed, m_bytesRead - m_consumed, took);
                if (written != TN_S_OK) throwStep(L"Writing audio samples", written);
                // The plug-in decides how much it takes per frame. If 8000 bytes were read and it
                // takes 2000 each time, the offset runs 2000, 4000, 6000, 8000. The limit keeps
                // the offset from passing the end, where the unsigned subtraction above would
                // wrap.
                m_consumed += std::min(took, m_bytesRead - m_consumed);
            }
        }
        return true;
    }

    bool writeVideo(std::uint32_t frame) {
        // The loop reads once even a source of no frames, which then ends it.
        m_frames.setBeyondEnd(frame >= m_source.duration);
        // Repeats for the same index as long as pre-charge frames arrive; every other verdict
        // leaves the loop.
        for (;;) {
            std::shared_ptr<TransferBuffer> buffer;
            tnResult code = TN_S_OK;
            try {
                buffer = m_host.getVideoFrame(frame, m_frameCount);
            } catch (const tnException& e) {
                // The code of a thrown exception is judged like a returned answer. If it is 0,
                // there is still no buffer, and the interpreter makes that a failure for lack of a
                // frame.
                code = static_cast<tnResult>(e.code());
            }
            const tnFrameStatusInterpreter::Verdict verdict = m_frames.video(code, buffer.get(), frame);
            if (verdict.failed()) tnFrameStatusInterpreter::raise(verdict);
            if (!verdict.goesOn()) return false;
            // None of these outputs can mark a lead-in frame: it is passed over.
            if (verdict.action == tnFrameStatusInterpreter::Action::PreCharge) continue;
            // A post-charge frame without essence only flushes a decoder.
            if (!buffer) return true;
            // The plug-in gets a bare pointer, and this loop gives up its hold on the buffer after
            // the call, so bytes needed later must be copied.
            if (const tnResult written = m_plugin.writeVideo(frame, buffer->data(), buffer->length());
                written != TN_S_OK) {
                throwStep(L"Writing video frame", written);
            }
            return true;
        }
    }

    // A failed read does not end the transfer here: its code goes back to writeFrame, and the
    // plug-in is still called for the frame, with a null buffer.
    tnResult writeAnc(std::uint32_t frame) {
        std::shared_ptr<TransferBuffer> buffer;
        tnResult result = TN_S_OK;
        try {
            buffer = m_host.getAuxData(frame);
            if (!buffer) {
                // Two zero bytes stand for a frame without ancillary data, so a null buffer tells
                // the plug-in that the read threw.
                buffer = std::make_shared<TransferBuffer>(2, 2);
                std::memset(buffer->data(), 0, 2);
            }
        } catch (const tnException& e) {
            result = static_cast<tnResult>(e.code());
        }
        if (const tnResult written = m_plugin.writeAnc(frame, buffer); written != TN_S_OK) {
            throwStep(L"Writing ANC frame", written);
        }
        return result;
    }

    bool readAudio(std::uint32_t frame) {
        // Goes in as the room in the buffer and is read back as the number of bytes delivered.
        std::uint32_t length = static_cast<std::uint32_t>(m_audio.size());
        const tnResult code = m_host.copyAudio(frame, m_audio.data(), length);
        const tnFrameStatusInterpreter::Verdict verdict = m_frames.audio(code, frame, m_videoOn);
        if (verdict.failed()) tnFrameStatusInterpreter::raise(verdict);
        if (!verdict.goesOn()) return false;
        // Limited to the buffer's size so that the fill below starts inside it. With 8000 bytes of
        // room and 6000 delivered, bytes 6000 to 7999 become zero.
        m_bytesRead = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(m_audio.size()));
        // The plug-ins that write more channels than the source has read the
        // silence after the samples.
        std::fill(m_audio.begin() + m_bytesRead, m_audio.end(), 0);
        // Each new chunk is consumed from its start; whatever the plug-in had not taken of the
        // previous one has been overwritten.
        m_consumed = 0;
        return true;
    }

    // The four references belong to the caller of transfer and must outlive the loop, which is a
    // temporary there.
    tnWritePlugin& m_plugin;
    compositionInfo& m_source;
    SrvrParam& m_destination;
    IReaderClip& m_host;
    tnFrameStatusInterpreter m_frames;
    bool m_videoOn = false;
    bool m_audioOn = false;
    bool m_ancOn = false;
    std::uint32_t m_chunkFrames = 1;
    std::uint32_t m_frameCount = 0;
    std::vector<std::uint8_t> m_audio;
    // Bytes of the current chunk that hold delivered samples; m_consumed counts from 0 up to this
    // number, and this never exceeds the size of m_audio.
    std::uint32_t m_bytesRead = 0;
    std::uint32_t m_consumed = 0;
};

tnWritePlugin::~tnWritePlugin() = default;

// The base version drops the data and reports success, so a plug-in without ancillary output does
// not have to provide its own.
tnResult tnWritePlugin::writeAnc(std::uint32_t, std::shared_ptr<TransferBuffer>) { return TN_S_OK; }

tnResult tnWritePlugin::transfer(tnWritePlugin& plugin, compositionInfo& source, SrvrParam& destination,
                                 IReaderClip* host, std::int32_t mobFlag) {
    plugin.m_mobFlag = mobFlag;
    plugin.m_host = host;
    tnResult result = TN_S_OK;
    try {
        // Thrown inside the try block so that a missing reader takes the same discarding path as
        // any other failure; the host is therefore tested again before each message below.
        if (!host) TN_THROW(tnException, L"No reader for the transfer", kTransferError);
        Loop(plugin, source, destination, *host).run();
    } catch (const tnException& e) {
        result = static_cast<tnResult>(e.code());
        // A throw without a code must not read as success.
        if (result == TN_S_OK) result = kTransferError;
        TL_WriteLog(3, writeLoopModule(), L"%s (0x%08x); deleting output files", e.message(),
                    static_cast<std::uint32_t>(result));
    } catch (...) {
        TL_WriteLog(3, writeLoopModule(), L"Error during transfer ... exception thrown");
        result = kTransferError;
    }

    if (result == TN_S_OK) {
        // A trailer that cannot be written leaves no finished file behind: the
        // plug-in deletes its output and the failure becomes the result.
        try {
            // A failure code that finish returns is only reported to the host; the discarding call
            // follows only when it throws. A plug-in that returns a failure must therefore have
            // dealt with its own output.
            result = plugin.finish(true);
        } catch (const tnException& e) {
            result = e.code() != 0 ? static_cast<tnResult>(e.code()) : kTransferError;
            TL_WriteLog(3, writeLoopModule(), L"%s (0x%08x); deleting output files", e.message(),
                        static_cast<std::uint32_t>(result));
            // Anything thrown while discarding is swallowed, so the result stays the failure that
            // came first.
            try {
                plugin.finish(false);
            } catch (...) {}
        }
        if (result != TN_S_OK && host) host->progressMessage(IReaderProgress::kReportError, L"", result, false);
    } else {
        try {
            // The return value is ignored, because the code that ended the transfer is the one to
            // report.
            plugin.finish(false);
        } catch (const tnException& e) {
            TL_WriteLog(3, writeLoopModule(), L"%s (0x%08x) while discarding the output", e.message(),
                        static_cast<std::uint32_t>(e.code()));
        }
        if (host) {
            // A cancel is announced to the host as such and not as an error, but the caller still
            // gets the cancel code as the result.
            if (result == IReaderClip::kCancelled) {
                host->progressMessage(IReaderProgress::kMovieCancelled, L"", 0, false);
            } else {
                host->progressMessage(IReaderProgress::kReportError, L"", result, false);
            }
        }
    }
    // Cleared only after finish, which may still need the host; the pointer is borrowed for this
    // one transfer.
    plugin.m_host = nullptr;
    return result;
}

// The default way for a write step to fail: the site is passed on so that the exception names the
// caller's line and not this one.
void tnWritePlugin::throwStep(const wchar_t* text, tnResult code, const tn::ThrowSite& site) {
    TL_WriteLog(4, writeLoopModule(), L"Throwing an exception (%s) Error 0x%08x", text,
                static_cast<std::uint32_t>(code));
    TN_THROW_FROM(site, tnException, text, code);
}

std::uint32_t tnWritePlugin::writeBufferKB(const SrvrParam& destination) {
    const auto kb = ServerAttributes::GetWriteBufferSize(destination.serverAttributes);
    // An attribute that is missing, zero or negative gives the default, and the test for a
    // positive value makes the cast to unsigned keep the number.
    return kb.isSet() && kb.get() > 0 ? static_cast<std::uint32_t>(kb.get()) : kDefaultWriteBufferKB;
}

// Throws when the file exists and the attribute is set. It has to run before the output is
// created, or it would find the transfer's own file.
void tnWritePlugin::checkOverwrite(const SrvrParam& destination, const tn::Path& folder, const std::wstring& fileName) {
    if (!ServerAttributes::GetBoolValue(destination.serverAttributes, ServerAttributes::Keys::PREVENT_OVERWRITE)) {
        return;
    }
    const tn::Path full = folder + tn::Path::file(fileName);
    TL_WriteLog(7, writeLoopModule(), L"Overwrite prevention is on, checking for existence of file %s", full.str());
    if (!tnUtils::Files::FileExists(full)) return;
    const std::wstring message = L"Cannot overwrite file " + full.str();
    TL_WriteLog(3, writeLoopModule(), L"%s", message);
    TN_THROW(tnException, message, kCannotOverwrite);
}
