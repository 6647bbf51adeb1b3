#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnVS.h"

// The system's fixed catalogue of the codec configurations a server can be
// set up to accept, in its own order (which the job reader and the control
// server walk): each entry a display name and the named configuration's
// sampling, whose "config name" identifies it. Display names repeat; config
// names do not.
//
// One list per module, made when the first hold is taken and freed when the
// last is given back; holds are counted under a lock. Reading the entries
// takes no lock: a holder relies on the list being complete.
//   tnMasterCodecList codecs;
//   if (const auto* entry = codecs.findByConfigName(L"DVCPRO25")) ... entry->sampling ...
class tnMasterCodecList {
public:
    struct Entry {
        // One bit of the older configurations' codec mask, or 0.
        std::uint64_t codecBit = 0;
        tnVS sampling;
        // 0, 1 or 2.
        std::int32_t codecClass = 0;
        std::wstring displayName;
        // Bits per second; 0 for an encoder without a choice of rate.
        std::int32_t minimumBitRate = 0;
        std::int32_t maximumBitRate = 0;
        // 1 to 5; 0 without a range.
        std::int32_t rateFamily = 0;
    };
    using Entries = std::vector<Entry>;

    // Takes a hold, making the list on the first; a failure to make it is
    // logged and thrown, and leaves no hold and no list.
    tnMasterCodecList();
    // Gives the hold back; the last frees the list.
    ~tnMasterCodecList();
    tnMasterCodecList(const tnMasterCodecList&) = delete;
    tnMasterCodecList& operator=(const tnMasterCodecList&) = delete;

    const Entries& entries() const;
    // The first entry whose sampling's "config name" text is exactly the
    // name; null when none is.
    const Entry* findByConfigName(const std::wstring& configName) const;
    // The first entry whose codec bit is exactly the value (a configuration
    // stored by the older codec mask); null when none is, and for 0, which
    // names no configuration.
    const Entry* findByChoiceMask(std::uint64_t choiceMask) const;
};
