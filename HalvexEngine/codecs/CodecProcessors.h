#pragma once

#include <cstdint>

// The processors one transfer's codecs may keep busy: the host's, shared out
// between the transfers the host runs at once where the machine's setting of
// concurrent transfers (tnUtils::Registry::GetMaximumConcurrentTransfers)
// names fewer than there are processors; otherwise all of them, as the host
// then has no share to keep to. At least 1.
std::uint32_t codecProcessors();
std::uint32_t codecProcessors(std::uint32_t processors, std::uint32_t concurrentTransfers);
