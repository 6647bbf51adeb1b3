#pragma once

#include <cstdint>
#include <string>

#include "MetaDataDlgDataItem.h"

// The values of the session a capture runs in, which a definition's
// import-name can name: the time, a counter of the process's captures, the
// computer and the user.
class CMetadataSessionData {
public:
    // Reads the computer's and the user's names once: "Unknown Machine" and
    // "Unknown User" when a name cannot be read.
    CMetadataSessionData();
    virtual ~CMetadataSessionData() = default;

    // SESSION-DATETIME (local time now), SESSION-DATE (today at 00:00:00),
    // SESSION-TIME (the time of day on the first day of file times),
    // SESSION-COUNTER (the process's counter after adding 1), SESSION-MACHINE
    // and SESSION-USER. Times are wall-clock times of the local zone.
    void getSessionValues(MetadataValues& values) const;

    const std::wstring& userName() const { return m_userName; }
    const std::wstring& computerName() const { return m_computerName; }

    // The next value of the process-wide counter; safe on any thread.
    static std::int64_t nextCounter();

private:
    std::wstring m_userName;
    std::wstring m_computerName;
};
