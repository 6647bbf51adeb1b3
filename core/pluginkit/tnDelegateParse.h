#pragma once

#include <cstdint>

#include "tnEPIReader.h"
#include "tnResult.h"

class SrvrParam;
class compositionInfo;

// A source parsed through another plug-in's reader on behalf of the reader
// that holds it (the archive's reader, the EDL plug-in's delegated clips):
// the connection to the source's share, then the parse with the essence
// buffers in parse mode, set back to transfer mode whatever the parse gave.
namespace tnDelegateParse {

// The explicit file count of the source, else 1 for a named file, else 0.
std::uint32_t sourceFileCount(const SrvrParam& source);

// The caller's buffers when there is one per source file; otherwise new
// plain buffers, one per file, whose read size READ_BUFFER_SIZE sets when it
// is 1024 to 32768 KiB (the caller's list is left as it was).
tnEPIReader::Buffers buffersFor(const SrvrParam& source, const tnEPIReader::Buffers& given);

// Connects (a negative result is logged and returned), then parses with
// buffersFor's list. The parse's result; its exception passes on after the
// buffers are back in transfer mode.
tnResult connectAndParse(tnEPIReader& reader, SrvrParam& source, compositionInfo& info,
                         const tnEPIReader::Buffers& buffers);

}  // namespace tnDelegateParse
