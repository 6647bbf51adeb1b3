#include "CObserverEndpoint.h"

// The rows of the requests whose handlers are still to come.

tnResult CObserverEndpoint::relocateEssenceFiles(const std::wstring&, std::int32_t, std::int32_t, std::int32_t) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::relocateMovieEssenceFiles(const std::wstring&, std::int32_t, std::int32_t) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::startTransfer(const std::wstring&, std::int32_t, std::int32_t, const std::wstring&,
                                          std::int32_t, std::int32_t, std::int32_t&) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::cancelTransfer(std::int32_t, std::int32_t) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::stopMovieTransfer(std::int32_t) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::stopClipTransfer(std::int32_t, std::int32_t) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::prioritiseMovie(std::int32_t, std::uint8_t) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::rankMovies(std::int32_t, bool, std::int32_t) { return TN_E_NOTIMPL; }

tnResult CObserverEndpoint::startTransferEx(const std::wstring&, std::int32_t, std::int32_t, const std::wstring&,
                                            std::int32_t, std::int32_t, const std::wstring&, const std::wstring&,
                                            std::int32_t, std::int32_t&) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::startTransferAs02Clip(const std::wstring&, std::int32_t, std::int32_t, std::int32_t,
                                                  const std::wstring&, std::int32_t, std::int32_t, const std::wstring&,
                                                  const std::wstring&, std::int32_t, std::int32_t&) {
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::getTransferItemText(std::int32_t, std::int32_t, std::wstring&) { return TN_E_NOTIMPL; }
