/*
 * Checks the children of a track one at a time, comparing each shot's length with that of its
 * neighbour before it. validateShot picks a checker by the kind of the SourceUID, the checker
 * reads the length, and the shared state carries it to the next call. Shots must therefore come in
 * track order with the same state object.
 */
#include "tnShotValidator.h"

#include <memory>

#include "tnEDLValueReaders.h"

namespace {

// The check of one shot's length against what the shots before it left.
class ShotValidator {
public:
    ShotValidator(CXOBJ::Ptr shot, CXOBJ::Ptr frameRate) : m_shot(std::move(shot)), m_frameRate(std::move(frameRate)) {}
    virtual ~ShotValidator() = default;

    tnResult validate(tnShotValidationState& state) const {
        // The state is not touched here, so the next shot is compared with the one before this.
        if (!m_shot->findChild(L"SourceIn") || !m_shot->findChild(L"SourceOut")) return TN_S_OK;
        tnEDLShotRecord record;
        const tnResult result = readShotLength(*m_shot, m_frameRate.get(), record);
        if (tnFailed(result)) return result;
        return check(record.duration, state);
    }

protected:
    virtual tnResult check(std::uint32_t length, tnShotValidationState& state) const = 0;

private:
    CXOBJ::Ptr m_shot;
    CXOBJ::Ptr m_frameRate;
};

// The state takes the shot before the comparison: a failing shot still
// leaves its own length, and the caller stops at the first failure.
class StandardShotValidator : public ShotValidator {
public:
    using ShotValidator::ShotValidator;

protected:
    tnResult check(std::uint32_t length, tnShotValidationState& state) const override {
        // Read before it is cleared. After a transition of 20, a shot of 15 fails and one of 20
        // passes; with no transition before it the value is 0 and every length passes.
        const std::uint32_t transition = state.lastTransitionLength;
        state.lastTransitionLength = 0;
        state.lastShotLength = length;
        return length < transition ? TN_E_EDL_TRANSITION_MEDIA : TN_S_OK;
    }
};

class TransitionShotValidator : public ShotValidator {
public:
    using ShotValidator::ShotValidator;

protected:
    tnResult check(std::uint32_t length, tnShotValidationState& state) const override {
        // A transition that opens the track or follows another transition finds 0 here, so it
        // fails unless its own length is 0.
        const std::uint32_t shot = state.lastShotLength;
        state.lastShotLength = 0;
        state.lastTransitionLength = length;
        return shot < length ? TN_E_EDL_TRANSITION_MEDIA : TN_S_OK;
    }
};

}  // namespace

tnResult validateShot(const CXOBJ::Ptr& shot, const CXOBJ::Ptr& frameRate, tnShotValidationState& state) {
    if (shot->kind() == CXOBJ::Comment) return TN_S_OK;
    const CXOBJ::Ptr uid = shot->findChild(L"SourceUID");
    if (!uid) return TN_E_EDL_SHOT_NO_SOURCE_UID;
    std::unique_ptr<ShotValidator> validator;
    switch (shotKindOf(*uid)) {
        case kEdlShotClip:
        case kEdlShotBlack:
        case kEdlShotGraphic:
            validator = std::make_unique<StandardShotValidator>(shot, frameRate);
            break;
        case kEdlShotTransition:
            validator = std::make_unique<TransitionShotValidator>(shot, frameRate);
            break;
        default:
            return TN_S_OK;
    }
    return validator->validate(state);
}
