#pragma once

#include <cstdint>
#include <vector>

// A progress bar over phases of weighted length: an optional stage before
// the transfer, the transfer, an optional stage after it. Each phase has a
// value of 0 to 100; the overall progress is the weights of the phases done
// plus the current phase's share of its weight. It lives on the desktop
// client's side only and never travels.
struct PhaseProgress {
    // Percentages that add up to 100.
    std::vector<std::uint32_t> m_weights{100};
    std::uint64_t m_currentPhase = 0;
    std::vector<std::uint32_t> m_values{0};

    // False, and nothing changed, unless the weights add up to exactly 100;
    // else back at the first phase with every value 0.
    bool SetPhaseWeights(const std::vector<std::uint32_t>& weights);
    // The current phase's value, at most 100; 100 moves on to the next phase
    // unless this is the last one. Throws std::out_of_range when the current
    // phase is outside the phases.
    void SetCurrentValue(std::uint32_t value);
    // Throws std::out_of_range when the current phase is outside the phases.
    std::uint32_t GetOverallProgress() const;

    bool operator==(const PhaseProgress&) const = default;
};
