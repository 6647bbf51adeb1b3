#pragma once

#include <cstdint>
#include <string>

#include "tnMarshalHalvex.h"
#include "tnResult.h"

// The values of the client-sync conversation (interface 0x8000): a client asks
// a sync service for its interface version, the primary control server and
// the sync servers. Every request body is empty; each reply carries one value
// and the result.
class tnMarshalClientSync : public tnMarshalHalvex {
public:
    enum Method : std::uint16_t {
        MSHL_METHOD_GET_SYNC_SERVER_LOCATIONS = 102,
        MSHL_METHOD_GET_PRIMARY_SERVER = 104,
        MSHL_METHOD_GET_PRIMARY_SERVER_ADDRESSES = 118,
        MSHL_METHOD_GET_SYNC_VERSION = 122,
        MSHL_METHOD_GET_SYNC_SERVER_ADDRESSES = 124,
    };
    // The interface version a client requires.
    static constexpr std::int32_t kInterfaceVersion = 53;

    // Moves the values of the message with this id; for an id without a body
    // nothing is moved and the result stays as it is.
    void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) override;

    // The client's operations for requests 102 and 122.
    virtual tnResult getSyncServerLocations(std::wstring& locations) = 0;
    virtual tnResult getSyncVersion(std::int32_t& version) = 0;

    std::int32_t m_version = 0;
    // The sync server locations or addresses.
    std::wstring m_firstText;
    // The primary control server's host or addresses.
    std::wstring m_secondText;
    std::int32_t m_result = 0;
};
