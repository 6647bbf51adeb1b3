#pragma once

#include <cstdint>
#include <optional>

namespace MPEGLib {

// Where the key (intra) frames of a long-GOP essence lie, so that a clip cut
// out of it can be decoded: the transcode calculator works out from it how
// many frames before and after a cut must be read only to feed the decoder.
// Implemented by every reader that knows the picture types of its frames (the
// MPEG stream index, the MXF index tables, the QuickTime sample tables).
//
// Frames are numbered in the essence, from 0 at its first indexed frame; the
// first frame of the programme may lie firstFrameOffset() frames in. A source
// is used by one thread at a time; its queries may load index data lazily,
// which is why they are not const. Asking about a frame beyond the index is a
// failure of the source (a tnException), not a false answer.
class ILongGOPFrameInformationSource {
public:
    virtual ~ILongGOPFrameInformationSource() = default;

    // The frame is a key frame: it decodes without any other frame.
    virtual bool isKeyFrame(std::uint32_t frame) = 0;
    // The frame is the last one of the essence: frame + 1 == frameCount().
    virtual bool isLastFrame(std::uint32_t frame) = 0;
    // The first key frame at or after the frame; empty when the index ends first.
    virtual std::optional<std::uint32_t> nextKeyFrame(std::uint32_t frame) = 0;
    // The last key frame before the frame (never the frame itself); empty when
    // there is none, as for frame 0.
    virtual std::optional<std::uint32_t> previousKeyFrame(std::uint32_t frame) = 0;
    // How many frames back the frame's key frame lies (0 for a key frame);
    // empty when the source cannot say without a search (QuickTime tracks).
    virtual std::optional<std::uint32_t> keyFrameDistance(std::uint32_t frame) = 0;
    // The GOP starting at this key frame is open: the pictures after it refer
    // back into the GOP before, so decoding them needs that GOP too.
    virtual bool isOpenGop(std::uint32_t keyFrame) = 0;
    // Frames of the essence.
    virtual std::uint32_t frameCount() = 0;
    // Frames between the start of the essence and the first frame of the
    // programme (an MXF origin); 0 when they coincide.
    virtual std::uint32_t firstFrameOffset() = 0;
};

}  // namespace MPEGLib
