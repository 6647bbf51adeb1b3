#pragma once

#include <cstdint>

#include "ILongGOPFrameInformationSource.h"
#include "tnResult.h"

class tnClip;

// Works out, from where the source's key frames lie, which frames of a
// long-GOP clip are re-encoded (from the in-point to the next usable GOP
// start, and from the last GOP start to the out-point), which pass through
// compressed, and how many frames around each part must be read only to feed
// the decoder, and stores the counts in the clip for its frame manager.
//
// To decode a frame the decoder needs its GOP from the key frame on, and for
// an open GOP the GOP before that too; it also needs a few frames after the
// last one to flush its pipeline.
class ClipTranscodeCalculator {
public:
    static constexpr tnResult kCannotTranscode = TN_E_MPEG_TRANSCODE;
    // Frames read after a run only to flush the decoder.
    static constexpr std::uint32_t kPostChargeFrames = 6;

    // Neither is owned; both must outlive the calculator.
    ClipTranscodeCalculator(tnClip& clip, MPEGLib::ILongGOPFrameInformationSource& source);

    // Fills the clip's head, body and tail counts and its tail start. A frame
    // without a key frame at or before it throws tnException
    // kCannotTranscode.
    void calculate();

private:
    // Frames to read before frame f only for decoding it.
    std::uint32_t preCharge(std::uint32_t frame);
    // Frames of the source after a run ending before frame `from`, at most
    // kPostChargeFrames.
    std::uint32_t postCharge(std::uint64_t from);
    void calculateTail();

    tnClip& m_clip;
    MPEGLib::ILongGOPFrameInformationSource& m_source;
    // The clip's in-point in the source's numbering.
    std::uint32_t m_inPoint;
};
