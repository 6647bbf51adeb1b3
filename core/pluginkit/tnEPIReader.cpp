/*
 * Connects to a source's network share and answers frame, marker and DRM event queries from the
 * composition held in m_composition. Each query takes its own shared pointer first, so the
 * composition stays alive until the call returns even if the member is reset meanwhile. Without a
 * composition the counts are 0 and the lookups return an error code.
 */
#include "tnEPIReader.h"

#include "NetworkShareConnection.h"
#include "SrvrParam.h"
#include "tnComposition.h"
#include "tnTrack.h"

namespace {

// Any success of the composition's marker table reads as 0 to the host.
tnResult markerAnswer(tnResult result) { return tnFailed(result) ? result : TN_S_OK; }

}  // namespace

tnResult tnEPIReader::connectToSource(const SrvrParam& source) {
    const ServerLogin& login = source.TransferCredentials;
    // Without both a user and a password there is nothing to log in with, and FTP needs no share;
    // these cases count as success.
    if (source.transportType == TRANSPORT_FTP || login.strUser.empty() || login.strPass.empty()) return TN_S_OK;
    // The free space query serves as a probe: any answer but unknown means the path can already be
    // reached, and no login is made.
    if (tnUtils::Storage::CheckForDiskSpace(&source, 1) != TN_S_FREE_SPACE_UNKNOWN) return TN_S_OK;
    std::wstring share = tn::PathCreator(login.strHost, source.path.str()).get();
    // Adds the closing backslash only where it is missing, so the share never ends in two because
    // of this step.
    if (share.empty() || share.back() != L'\\') share += L'\\';
    return tnUtils::Storage::ConnectAsUser(tn::PathCreator(share), login.strUser.c_str(), login.strPass.c_str())
               ? TN_S_OK
               : kShareNotConnected;
}

// Either output pointer may be null, and neither target is written unless the track's query
// succeeds.
tnResult tnEPIReader::frameInfo(bool straight, std::int32_t* first, std::int32_t* second) {
    const std::shared_ptr<tnComposition> composition = m_composition;
    const tnComposition::TrackList* video = composition ? composition->trackList(0) : nullptr;
    // The answer is defined for exactly one video track: none and several both fail.
    if (!video || video->size() != 1) return TN_E_FAIL;
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    const tnResult result = video->front()->frameInfo(straight, &head, &tail);
    if (tnFailed(result)) return result;
    // The track fills unsigned locals, which are converted to the signed outputs only after its
    // result has been checked.
    if (first) *first = static_cast<std::int32_t>(head);
    if (second) *second = static_cast<std::int32_t>(tail);
    return TN_S_OK;
}

std::uint32_t tnEPIReader::getMarkerCount() const {
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition ? composition->getMarkerCount() : 0;
}

tnResult tnEPIReader::getMarker(std::uint32_t index, tnMarker& marker) const {
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition ? markerAnswer(composition->getMarker(index, marker)) : kNoMarker;
}

std::uint32_t tnEPIReader::getSpannedMarkerCount() const {
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition ? composition->getSpannedMarkerCount() : 0;
}

tnResult tnEPIReader::getSpannedMarker(std::uint32_t index, tnMarker& marker) const {
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition ? markerAnswer(composition->getSpannedMarker(index, marker)) : kNoMarker;
}

std::uint32_t tnEPIReader::getDRMEventCount() const {
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition ? composition->getDRMEventCount() : 0;
}

tnResult tnEPIReader::getDRMEvent(std::uint32_t index, tnMarker& marker) const {
    const std::shared_ptr<tnComposition> composition = m_composition;
    return composition ? markerAnswer(composition->getDRMEvent(index, marker)) : kNoDrmEvent;
}
