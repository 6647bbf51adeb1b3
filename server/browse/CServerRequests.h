#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tnResult.h"

class CServer;
class CTNMovie;
struct TNURNEntry;

// The answers a configured server's plug-in gives outside the browse thread:
// whether a movie exists, deleting and validating a movie, the URNs of an MXF
// file, and connecting the server's share at start-up. Each call loads the
// server type's plug-in ("tnp" + type + ".so" from the program's folder,
// without regard to case; a type that is no plain name loads nothing), takes
// the volume's browser through Init, asks it, gives it back with UnInit and
// lets the library go. The browse thread's own hold on the library and its
// browsers is untouched. No exception leaves them; the callers are request
// threads. These are the server record's own operations; they live above the
// catalogue layer, which loads no plug-in.
struct CServerRequests {
    // "The Requested Operation is Not Supported by this Server Type".
    static constexpr tnResult kNotSupported = TN_E_NOT_SUPPORTED_BY_SERVER;

    // True when the browser reports the movie; needs browsing (capability
    // bit 0 or 1 of category 1).
    static bool MovieExists(const CServer& server, const std::wstring& movie, std::int32_t volumeId,
                            const std::vector<std::wstring>& names);
    // True when the browser deleted it, on the movie's volume; needs bit 0, 1
    // or 5 of category 1.
    static bool DeleteMovie(const CServer& server, CTNMovie& movie, std::int32_t deleteFiles,
                            const std::vector<std::wstring>& names);
    // The browser's answer; 0 when the movie could not be validated.
    static tnResult ValidateMovie(const CServer& server, const std::wstring& movie, const std::wstring& second,
                                  std::uint32_t flags, std::int32_t volumeId);
    // 0, or kNotSupported for a file that is no MXF file or a plug-in that
    // cannot browse.
    static tnResult GetURNList(const CServer& server, const std::wstring& path, std::deque<TNURNEntry>& entries,
                               std::int32_t volumeId);
    // Connects the first volume's share as the host login's user where the
    // server is reached by share (transport 4) and has a user; always true.
    static bool Connect(const CServer& server);
};
