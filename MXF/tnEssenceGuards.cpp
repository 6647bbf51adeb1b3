/*
 * Switches a file essence's buffer to small reads for a scope; with other essences m_buffer stays
 * empty and the destructor does nothing.
 */
#include "tnEssenceGuards.h"

#include "tnEssenceFile.h"

tnMxfReadModeGuard::tnMxfReadModeGuard(const std::shared_ptr<tnEssence>& essence) {
    if (const auto file = std::dynamic_pointer_cast<tnEssenceFile>(essence)) {
        m_buffer = file->getBuffer();
        if (m_buffer) m_previous = m_buffer->setMode(IEssenceBuffer::kModeSmallReads);
    }
}

tnMxfReadModeGuard::~tnMxfReadModeGuard() {
    if (m_buffer) m_buffer->setMode(m_previous);
}
