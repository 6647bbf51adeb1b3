/*
 * Turns the progress of single phases into one overall percentage; phases only move forward until
 * new weights are set.
 */
#include "PhaseProgress.h"

#include <algorithm>
#include <numeric>

bool PhaseProgress::SetPhaseWeights(const std::vector<std::uint32_t>& weights) {
    // Added up wide: 32-bit weights could wrap round to 100.
    const std::uint64_t total = std::accumulate(weights.begin(), weights.end(), std::uint64_t{0});
    if (weights.empty() || total != 100) return false;
    m_weights = weights;
    m_currentPhase = 0;
    m_values.assign(weights.size(), 0);
    return true;
}

void PhaseProgress::SetCurrentValue(std::uint32_t value) {
    m_values.at(m_currentPhase) = std::min<std::uint32_t>(value, 100);
    // The last phase stays current at 100, which keeps the index inside m_values.
    if (m_values[m_currentPhase] == 100 && m_currentPhase + 1 < m_values.size()) ++m_currentPhase;
}

std::uint32_t PhaseProgress::GetOverallProgress() const {
    const std::uint64_t weight = m_weights.at(m_currentPhase);
    const std::uint64_t value = m_values.at(m_currentPhase);
    const std::uint64_t done = std::accumulate(m_weights.begin(), m_weights.begin() + m_currentPhase, std::uint64_t{0});
    // With weights 20 and 80 and the second phase at 50, this gives 20 + 80 * 50 / 100 = 60.
    return static_cast<std::uint32_t>(done + weight * value / 100);
}
