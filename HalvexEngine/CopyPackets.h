#pragma once

#include <cstdint>
#include <deque>

#include "tnEPICopy.h"
#include "tnResult.h"

class TransferBuffer;
class tnEssence;

// The engine's own work on a copy reader's source list, on the reader's copy
// thread: the next copy message (tnCopyMessage.h) into the buffer, its bytes
// added to length. An open message per file first, then data (or, when
// ranges, range) messages from the file least far along, then the end message
// with 0x00E08006. No files: 0x81006001. A file that holds less than the copy
// counted on (it shrank or was cut since its open message) fails the copy
// with tnEssenceFile::kSourceShort.
tnResult nextCopyPacket(std::deque<tnEPICopyReader::CopySourceFile>& files, TransferBuffer& buffer,
                        std::uint32_t& length, bool ranges);

// True when every source file reads through a file buffer, so that a writer
// can have ranges of it copied inside the system.
bool copiesRanges(const std::deque<tnEPICopyReader::CopySourceFile>& files);

// Writes length bytes of source file index (in the order of the open
// messages), from the offset, at the destination's position: from the
// writer's thread while the copy thread goes on listing ranges.
tnResult copyFileRange(const std::deque<tnEPICopyReader::CopySourceFile>& files, std::uint32_t index,
                       std::uint64_t offset, std::uint32_t length, tnEssence& destination);
