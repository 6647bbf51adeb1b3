#pragma once

#include <cstdint>
#include <string>

#include "tnClip.h"

// One shot of an edited sequence a source was cut from: a clip without media
// of its own that says which piece of which source it shows. A source reader
// plug-in that keeps the edit places these on the tracks of its genealogy
// timeline; the engine turns them into the destination's genealogy report
// (collectGenealogy, core/pluginkit). The clip's in-point is the shot's first
// source frame, its length the shot's frames, its position where it sits on
// the timeline.
class tnGenealogyShot : public tnDumbClip {
public:
    // What the shot is: a plain clip, a filler (black or silence), a clip
    // with an effect, a transition or a graphic.
    enum Kind : std::uint32_t { Clip = 0, Filler = 1, Effect = 2, Transition = 3, Graphic = 4 };

    tnGenealogyShot() = default;
    tnGenealogyShot(const tnGenealogyShot&) = default;

    std::wstring sourceUid;
    std::wstring effect;
    // Empty when the shot has no rendering of its own.
    std::wstring renderUid;
    std::uint32_t sourceTrack = 0;
    // Source frames of a speed-changed effect; 0 none.
    std::uint32_t offspeedDuration = 0;
    // A further number of the maker's, carried into the report's records but
    // not written.
    std::uint32_t carriedNumber = 0;
    // Not 0: an alternative take of the shot.
    std::uint32_t alternate = 0;
    Kind kind = Clip;
};
