/*
 * Supplies the session values a capture can import by name. The constructor reads the user and
 * computer names once, and getSessionValues combines them with the current time and a counter
 * shared by all instances.
 */
#include "CMetadataSessionData.h"

#include <mutex>

#include "CaptureTime.h"
#include "ExternalProcess.h"

CMetadataSessionData::CMetadataSessionData()
    : m_userName(tnUtils::Process::GetCurrentUserName()), m_computerName(tnUtils::Process::GetComputerNameW()) {
    if (m_userName.empty()) m_userName = L"Unknown User";
    if (m_computerName.empty()) m_computerName = L"Unknown Machine";
}

std::int64_t CMetadataSessionData::nextCounter() {
    static std::mutex lock;
    static std::int64_t counter = 0;
    const std::lock_guard<std::mutex> hold(lock);
    return ++counter;
}

void CMetadataSessionData::getSessionValues(MetadataValues& values) const {
    // One clock reading feeds all three time values, so they agree even when the call runs across
    // midnight. A time that can't be converted is stored as 0.
    captureTime::CivilTime now = captureTime::localNow();
    MetaDataDlgDataItem item;
    item.setDateTime(captureTime::fileTimeFromCivil(now).value_or(0));
    values[L"SESSION-DATETIME"] = item;

    captureTime::CivilTime day = now;
    day.hour = day.minute = day.second = day.millisecond = 0;
    item = MetaDataDlgDataItem();
    item.setDate(captureTime::fileTimeFromCivil(day).value_or(0));
    values[L"SESSION-DATE"] = item;

    captureTime::CivilTime time = now;
    time.year = 1601;
    time.month = time.day = 1;
    item = MetaDataDlgDataItem();
    item.setTime(captureTime::fileTimeFromCivil(time).value_or(0));
    values[L"SESSION-TIME"] = item;

    item = MetaDataDlgDataItem();
    // Each call uses up a number, starting at 1, so filling the values twice gives two different
    // counters.
    item.setInteger(nextCounter());
    values[L"SESSION-COUNTER"] = item;

    item = MetaDataDlgDataItem();
    item.setString(m_computerName);
    values[L"SESSION-MACHINE"] = item;
    item = MetaDataDlgDataItem();
    item.setString(m_userName);
    values[L"SESSION-USER"] = item;
}
