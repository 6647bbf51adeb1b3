/*
 * Translates the outcome of each video or audio read into a verdict for a writer's frame loop. A
 * video answer passes through stages: a lost connection turns into success if a frame came with
 * it, a successful answer gives way to the frame's own status, and only the status left over is
 * matched. The post-charge count, the beyond-end mark and the warning flag last between calls and
 * change later verdicts, so one object belongs to one transfer and has to see its reads in order.
 */
#include "tnFrameStatusInterpreter.h"

#include "IReaderClip.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "tnException.h"
#include "tnFrameStatus.h"
#include "tnLogModule.h"

namespace {

constexpr const wchar_t* kVideoReadFailed = L"Failed to read video frame";

// The codes with which a recording's audio says it has ended.
bool isEndOfAudio(tnResult code) {
    // The second test takes in four consecutive codes, from kAudioEndsAfterOne up to and including
    // that value plus 3.
    return code == IReaderClip::kRecordingFinished ||
           (code >= IReaderClip::kAudioEndsAfterOne && code <= IReaderClip::kAudioEndsAfterOne + 3);
}

}  // namespace

tnFrameStatusInterpreter::Verdict tnFrameStatusInterpreter::video(tnResult read, const TransferBuffer* frame,
                                                                  std::uint32_t index) {
    tnResult status = read;
    if (status == kLostServer || status == kLostServerToo) {
        // The lost connection can come back with every later read, so the flag keeps the warning
        // to one line per object.
        if (!m_lostServerLogged) {
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"WARNING: Transfer Engine has lost connection to Halvex Server - free running to completion "
                        L"of transfer.");
            m_lostServerLogged = true;
        }
        // Only a frame that came all the same can be written.
        if (!frame) return failure(kVideoReadFailed, status);
        // Resetting to success lets the next step ask the frame for its own status, so a
        // pre-charge or post-charge frame is still recognised while free-running.
        status = TN_S_OK;
    }
    // A code other than success from the read itself wins; the frame is asked only when the read
    // reported nothing.
    if (status == TN_S_OK && frame) status = frame->frameStatus();

    // Success without a frame gets a code of its own, because a failure carrying 0 would look like
    // success to the caller.
    if (status == TN_S_OK) return frame ? Verdict{} : failure(kVideoReadFailed, kNoFrame);
    if (status == TN_S_PRECHARGE || status == TN_S_PRECHARGE_H264) {
        return {Action::PreCharge, status};
    }
    if (status == TN_S_POSTCHARGE || status == TN_S_POSTCHARGE_NOT_READ) {
        // The count also matters later: once it is above zero, a recording that finishes ends the
        // transfer cleanly instead of as a premature end.
        ++m_postChargeFrames;
        TL_WriteLog(6, tnLogModule().c_str(), L"Processing MPEG video postcharge");
        return {Action::PostCharge, status};
    }
    if (status == IReaderClip::kRecordingFinished) {
        if (m_openEnded) return {Action::End};
        if (m_beyondEnd || m_postChargeFrames != 0) {
            TL_WriteLog(6, tnLogModule().c_str(), L"Unable to post-charge MPEG as no more frames available");
            return {Action::End};
        }
        // A source of fixed length that runs out early is cut short: the code
        // must read as the failure it is, not as the information code.
        return failure(kVideoReadFailed, kPrematureEnd);
    }
    if (status == IReaderClip::kStopped) return stopped(index);
    if (status == IReaderClip::kCancelled) return failure(L"Transfer cancelled at User Request", status);
    return failure(kVideoReadFailed, status);
}

tnFrameStatusInterpreter::Verdict tnFrameStatusInterpreter::audio(tnResult read, std::uint32_t index, bool videoOn) {
    if (read == TN_S_OK) return {};
    // With video on, the same end-of-audio code falls through to the read failure at the bottom.
    if (isEndOfAudio(read) && m_openEnded && !videoOn) return {Action::End};
    if (read == IReaderClip::kStopped) return stopped(index);
    if (read == IReaderClip::kCancelled) return failure(L"Transfer cancelled at User Request", read);
    return failure(L"Failed to read audio frame", read);
}

void tnFrameStatusInterpreter::raise(const Verdict& verdict, const tn::ThrowSite& site) {
    TN_THROW_FROM(site, tnException, verdict.text, verdict.code);
}

tnFrameStatusInterpreter::Verdict tnFrameStatusInterpreter::stopped(std::uint32_t index) const {
    TL_WriteLog(6, tnLogModule().c_str(), L"Transfer stopped after %ld frames", static_cast<long>(index));
    return {Action::End};
}

// The verdict keeps the text as a bare pointer, so pass only literals or other strings that
// outlive it.
tnFrameStatusInterpreter::Verdict tnFrameStatusInterpreter::failure(const wchar_t* text, tnResult code) {
    TL_WriteLog(4, tnLogModule().c_str(), L"Throwing an exception (%s) Error 0x%08x", text,
                static_cast<std::uint32_t>(code));
    return {Action::Fail, code, text};
}
