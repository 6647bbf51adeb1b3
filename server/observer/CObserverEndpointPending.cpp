#include "CObserverEndpoint.h"

// The rows of the requests whose handlers are still to come.

tnResult CObserverEndpoint::getNewClipId(const TextList&, std::wstring&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::relocateEssenceFiles(const std::wstring&, std::int32_t, std::int32_t, std::int32_t) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::relocateMovieEssenceFiles(const std::wstring&, std::int32_t, std::int32_t) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::checkForSuperuser(const std::wstring&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::getFeatureLimitations(const std::wstring&, std::int32_t&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::validateCsConfigPassword(const std::wstring&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::getUrnList(std::int32_t, std::deque<TNURNEntry>&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::validateUrn(std::int32_t, std::int32_t, const std::wstring&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::registerClientType(std::int32_t) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::getMdcd(const std::wstring&, Bytes&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::getRefMovie(std::int32_t, Bytes&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::getAuxMdcd(const std::wstring&, Bytes&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::getServerAuxMdcd(const std::wstring&, Bytes&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::publishMovie(const std::wstring&, const std::wstring&, const std::wstring&, const Bytes&,
                                         const Bytes&, const Bytes&) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::registerForCustomEvents(const std::wstring&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::getClientDefaults(const std::wstring&, const std::wstring&, Bytes&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::register2(const std::wstring&, const std::wstring&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::getPreflightCheck(std::int32_t, Bytes&, Bytes&) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::getPreflightCheckReport(std::int32_t, std::int32_t, const std::wstring&, Bytes&) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::getRefMoviePaths(const std::vector<std::int32_t>&, std::vector<std::wstring>&) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::publishMovieEx(const std::wstring&, const std::wstring&, const std::wstring&,
                                           const NamedBlobs&) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::validateMxfMovie(std::int32_t, std::int32_t, const std::wstring&) { return TN_E_NOTIMPL; }
