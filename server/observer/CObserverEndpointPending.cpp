#include "CObserverEndpoint.h"

// The rows of the requests whose handlers are still to come.

tnResult CObserverEndpoint::relocateEssenceFiles(const std::wstring&, std::int32_t, std::int32_t, std::int32_t) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::relocateMovieEssenceFiles(const std::wstring&, std::int32_t, std::int32_t) {
    return TN_E_NOTIMPL;
}
