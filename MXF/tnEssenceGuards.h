#pragma once

#include <cstdint>
#include <memory>

#include "IEssenceBuffer.h"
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

// Puts the read buffer of an essence file into small-block reads (scans that
// jump about the file read little at each place) and gives back the mode it
// had. Other essences have no such buffer and are left alone.
class tnMxfReadModeGuard {
public:
    explicit tnMxfReadModeGuard(const std::shared_ptr<tnEssence>& essence);
    ~tnMxfReadModeGuard();
    tnMxfReadModeGuard(const tnMxfReadModeGuard&) = delete;
    tnMxfReadModeGuard& operator=(const tnMxfReadModeGuard&) = delete;

    // The buffer switched; empty for an essence that is not a file.
    const std::shared_ptr<IEssenceBuffer>& buffer() const { return m_buffer; }

private:
    std::shared_ptr<IEssenceBuffer> m_buffer;
    std::uint32_t m_previous = 0;
};
using tnRandomAccessGuard = tnMxfReadModeGuard;
