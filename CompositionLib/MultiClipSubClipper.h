#pragma once

#include <cstdint>
#include <iterator>

#include "tnException.h"

// Cuts a track's clip list to a range of its timeline: clips wholly before the
// in-point go, the first clip left starts at the in-point, clips are placed
// end to end from timeline position 0, and the list ends after `length`
// frames. An open-ended cut of length -1 keeps everything from the in-point
// on; an open-ended cut longer than the clips stretches the last one (its
// source is still growing).
//
// Works on any list of (smart) pointers to clips that answer
// getEffectiveLength, setEffectiveLength, getInPoint, setInPoint and
// setPosition, where the effective length is the timeline frames a clip fills
// (the repeat count of a repeated clip, else its length).
class MultiClipSubClipper {
public:
    // The length that means "to the end".
    static constexpr std::int32_t kToEnd = -1;

    MultiClipSubClipper(std::uint32_t inPoint, std::int32_t length, bool openEnded)
        : m_inPoint(inPoint), m_length(length), m_openEnded(openEnded) {}

    // Throws tnException 0x80E06051 when the range runs past the clips (and
    // the cut is not open-ended) or leaves no clip. The list may then be cut
    // part-way.
    template <class ClipList>
    void apply(ClipList& clips) const;

private:
    [[noreturn]] static void throwPastEnd(const tn::ThrowSite& site = tn::ThrowSite::here());
    [[noreturn]] static void throwEmpty(const tn::ThrowSite& site = tn::ThrowSite::here());

    std::uint32_t m_inPoint;
    std::int32_t m_length;
    bool m_openEnded;
};

template <class ClipList>
void MultiClipSubClipper::apply(ClipList& clips) const {
    const bool toEnd = m_length == kToEnd && m_openEnded;
    std::uint32_t in = m_inPoint;
    while (!clips.empty() && clips.front()->getEffectiveLength() <= in) {
        in -= clips.front()->getEffectiveLength();
        clips.erase(clips.begin());
    }
    // A length of -1 that is not open-ended asks for more than any timeline
    // holds, so it runs past the end.
    std::uint32_t remainder = toEnd ? 0 : static_cast<std::uint32_t>(m_length);
    if (!clips.empty()) {
        auto& first = *clips.front();
        first.setInPoint(first.getInPoint() + in);
        first.setEffectiveLength(first.getEffectiveLength() - in);
        std::uint32_t total = 0;
        auto it = clips.begin();
        if (toEnd) {
            for (; it != clips.end(); ++it) {
                (*it)->setPosition(total);
                total += (*it)->getEffectiveLength();
            }
        } else {
            for (; it != clips.end() && (*it)->getEffectiveLength() < remainder; ++it) {
                remainder -= (*it)->getEffectiveLength();
                (*it)->setPosition(total);
                total += (*it)->getEffectiveLength();
            }
            if (it != clips.end()) {
                // The clip the range ends in keeps what is left of the range; one
                // reached with nothing left is outside it.
                if (remainder != 0) {
                    (*it)->setEffectiveLength(remainder);
                    (*it)->setPosition(total);
                    ++it;
                }
                clips.erase(it, clips.end());
                remainder = 0;
            } else if (remainder != 0 && m_openEnded && !clips.empty()) {
                auto& last = *clips.back();
                last.setEffectiveLength(last.getEffectiveLength() + remainder);
                remainder = 0;
            }
        }
    }
    if (remainder != 0) throwPastEnd();
    if (clips.empty()) throwEmpty();
}
