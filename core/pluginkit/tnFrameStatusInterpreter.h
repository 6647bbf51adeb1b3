#pragma once

#include <cstdint>

#include "tnBaseComposition.h"
#include "tnException.h"
#include "tnResult.h"

class TransferBuffer;

// What one answer of the engine's reader means to a writer's frame loop: go
// on with the frame, pass over a pre-charge frame, end cleanly, or fail with
// which code. Every writer asks this one object, so a stop, a cancel, the end
// of a recording or a lost frame end every output format alike; the log line
// of each decision is written here, once, at the moment it is taken.
class tnFrameStatusInterpreter {
public:
    // The control server went away: the engine free-runs to the end.
    static constexpr tnResult kLostServer = TN_E_COM_RECEIVE;
    static constexpr tnResult kLostServerToo = TN_E_COM_SEND;
    // A recording of fixed length that ends before its last frame.
    static constexpr tnResult kPrematureEnd = TN_E_PREMATURE_END_OF_FILE;
    // A read that answered success but handed over no frame.
    static constexpr tnResult kNoFrame = TN_E_TRANSFER;

    enum class Action {
        // A frame of the clip: write it and go on with the next index.
        Write,
        // A frame after a transcoded run, kept for the decoder: write it and
        // go on; how it lengthens the output is the writer's own.
        PostCharge,
        // A frame before the clip, read only to feed a decoder: none of the
        // clip's frames. The same index is read again, without audio; a
        // format that can mark lead-in frames writes it as one, the others
        // pass over it.
        PreCharge,
        // The transfer ends here, successfully; this read gives no frame.
        End,
        // The transfer fails with code (TN_S_CANCELLED for a cancel).
        Fail,
    };

    struct Verdict {
        Action action = Action::Write;
        tnResult code = TN_S_OK;
        // Of a failure: what failed, as an exception's text would say it.
        const wchar_t* text = L"";

        bool goesOn() const { return action != Action::End && action != Action::Fail; }
        bool failed() const { return action == Action::Fail; }
    };

    explicit tnFrameStatusInterpreter(bool openEnded) : m_openEnded(openEnded) {}
    // A source of no known length (a transport stream) ends where it ends,
    // as an open-ended one does; one that states its length and ends before
    // it is cut short.
    tnFrameStatusInterpreter(bool openEnded, std::uint32_t frameCount)
        : m_openEnded(openEnded || frameCount == tnBaseComposition::kUnknownDuration) {}

    // A writer that reads past its clip's last frame for post-charge frames
    // of its own accord says so: a recording that ends there ends cleanly.
    void setBeyondEnd(bool beyond) { m_beyondEnd = beyond; }

    // A video read: its answer (a thrown tnException's code counts as the
    // answer), the frame it handed over or null (whose own status counts when
    // the answer is 0), and the index of the clip frame asked for.
    Verdict video(tnResult read, const TransferBuffer* frame, std::uint32_t index);

    // An audio read of the write loop: its answer, the frame index, and
    // whether video frames drive the transfer (without them an open-ended
    // source ends with its audio).
    Verdict audio(tnResult read, std::uint32_t index, bool videoOn);

    // The post-charge frames seen so far.
    std::uint32_t postChargeFrames() const { return m_postChargeFrames; }

    // A failure as the exception that carries it (its line is already logged),
    // thrown from the writer's line that met it.
    [[noreturn]] static void raise(const Verdict& verdict, const tn::ThrowSite& site = tn::ThrowSite::here());

private:
    Verdict stopped(std::uint32_t index) const;
    static Verdict failure(const wchar_t* text, tnResult code);

    bool m_openEnded;
    bool m_beyondEnd = false;
    bool m_lostServerLogged = false;
    std::uint32_t m_postChargeFrames = 0;
};
