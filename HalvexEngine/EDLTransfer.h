#pragma once

#include <cstdint>
#include <string>

#include "tnResult.h"

class SrvrParam;
class tnTransferServer;

// The EDL transfer: the source plug-in's EDL reader parses the list, the
// engine's CEDLReader parses its sub-clips beside the transfer, and each
// parsed sub-clip is added to the destination movie, checked for disk space
// and in-place use, handed to the destination's sequence writer (or its
// restore-from-archive writer) and written through the destination's writer
// (or copy writer), one per pass; the sequence writer then writes the
// composition reference file and the sequence is closed. 0, 0x00E08005 when
// the user cancelled, or a failure code. Runs on the request thread; its
// callbacks go to the server's callback client.
tnResult _transformEDL(tnTransferServer& server, std::int32_t sourceMovieId, std::int32_t destinationMovieId,
                       SrvrParam& source, SrvrParam& destination);

// The text with one backslash at its end (an empty text gets one).
std::wstring withTrailingBackslash(const std::wstring& text);
