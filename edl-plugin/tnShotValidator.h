#pragma once

#include <cstdint>

#include "CXOBJ.h"
#include "tnResult.h"

// What the shots of one track before the one being checked left behind:
// made with both 0 before the track's first shot.
struct tnShotValidationState {
    // The last standard shot's length; 0 after a transition.
    std::uint32_t lastShotLength = 0;
    // The last transition's length; 0 after a standard shot.
    std::uint32_t lastTransitionLength = 0;
};

// One child of a sequence track checked for the media a transition needs on
// both sides of its cut: a transition may not be longer than the shot before
// it, nor the shot after it shorter than the transition
// (TN_E_EDL_TRANSITION_MEDIA). Clip, black and graphic shots are standard
// shots; shots of other kinds and comments pass and leave the state alone,
// as does a shot without SourceIn or SourceOut, which has no length to check
// (its track refuses it). A child without SourceUID fails with
// TN_E_EDL_SHOT_NO_SOURCE_UID, a timecode that does not read with its code.
tnResult validateShot(const CXOBJ::Ptr& shot, const CXOBJ::Ptr& frameRate, tnShotValidationState& state);
