#pragma once

#include <cstdint>

#include "tnEssence.h"

// Scoped states of an essence that the MXF parser changes and must give
// back on every way out, exceptions included.

// Puts the essence's position back.
class tnEssencePositionGuard {
public:
    explicit tnEssencePositionGuard(tnEssence& essence) : m_essence(essence), m_position(essence.position()) {}
    ~tnEssencePositionGuard() { m_essence.seek(m_position); }
    tnEssencePositionGuard(const tnEssencePositionGuard&) = delete;
    tnEssencePositionGuard& operator=(const tnEssencePositionGuard&) = delete;

private:
    tnEssence& m_essence;
    std::uint64_t m_position;
};

// Sets a buffer mode and restores the one before.
class tnEssenceBufferModeGuard {
public:
    tnEssenceBufferModeGuard(tnEssence& essence, std::uint32_t mode)
        : m_essence(essence), m_previous(essence.setBufferMode(mode)) {}
    ~tnEssenceBufferModeGuard() { m_essence.setBufferMode(m_previous); }
    tnEssenceBufferModeGuard(const tnEssenceBufferModeGuard&) = delete;
    tnEssenceBufferModeGuard& operator=(const tnEssenceBufferModeGuard&) = delete;

private:
    tnEssence& m_essence;
    std::uint32_t m_previous;
};
