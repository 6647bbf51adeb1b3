#pragma once

#include <cstdint>
#include <utility>

struct TransferParams;

// The archive kind of a sequence from the transfer's source side: the archive
// source (1 a server whose type name holds "avid", else 2 one holding "fcp",
// else 0, without regard to case) and the archive type (2 when the source's
// attributes set SEQUENCE_FULL_COPY true, else 1).
std::pair<std::int32_t, std::int32_t> getSequenceArchiveKind(const TransferParams& transfer);
