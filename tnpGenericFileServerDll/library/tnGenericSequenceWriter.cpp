/*
 * Accepts a sequence job but acts only on its disk-space question; the editing calls are logged
 * and answered with success. initSequence has to run first, because it stores the destination that
 * checkDiskSpace passes on.
 */
#include "tnGenericSequenceWriter.h"

#include "NetworkShareConnection.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnLogModule.h"
#include "tnVersion.h"

tnResult tnGenericSequenceWriter::initSequence(compositionInfo& request, SrvrParam* destination,
                                               const tnUtils::KeyValue::tnKeyValues&) {
    TL_WriteLog(5, tnLogModule().c_str(), L"DLL version %s", tnVersion::kWideText);
    m_destination = destination;
    // An empty request gets a default sampling, which changes the caller's object and lets front
    // be called on the next line.
    if (request.videoSamplings.empty()) request.videoSamplings.emplace_back();
    m_videoSampling = request.videoSamplings.front();
    return TN_S_OK;
}

tnResult tnGenericSequenceWriter::addSubClip(std::int32_t, std::shared_ptr<MobList>) {
    TL_WriteLog(7, tnLogModule().c_str(), L"Ignoring addSubClip");
    return TN_S_OK;
}

tnResult tnGenericSequenceWriter::setShotList(bool) {
    TL_WriteLog(7, tnLogModule().c_str(), L"Ignoring setShotList");
    return TN_S_OK;
}

tnResult tnGenericSequenceWriter::transformSeq(IReaderEDL*) {
    TL_WriteLog(7, tnLogModule().c_str(), L"Ignoring transformSeq");
    return TN_S_OK;
}

tnResult tnGenericSequenceWriter::checkDiskSpace(std::uint64_t bytesNeeded) {
    // Before initialise there is no destination to ask about.
    if (!m_destination) return TN_S_FREE_SPACE_UNKNOWN;
    // The destination is a borrowed pointer, so the caller's object must still exist at this
    // point.
    return tnUtils::Storage::CheckForDiskSpace(m_destination, bytesNeeded);
}

tnResult tnGenericSequenceWriter::cleanUp(bool) {
    TL_WriteLog(7, tnLogModule().c_str(), L"Ignoring cleanUp");
    return TN_S_OK;
}
