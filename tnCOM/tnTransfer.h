#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ServerTypes.h"
#include "SrvrParam.h"
#include "tnMarshalHalvex.h"
#include "tnResult.h"

// The engine request conversation (interface 0x3000): the control server
// initialises an engine with the destination plug-in's server type and the
// log level (300), asks its interface version (306), sends one transfer (302,
// or a job's XML in 304) and may ask for the error lines logged (308). Every
// reply carries the request's id plus one and the request's result.
//
// The request and reply bodies travel through the fields below, which the
// one marshal operation moves by the buffer's mode.
class tnTransfer : public tnMarshalHalvex {
public:
    enum Method : std::uint16_t {
        MSHL_METHOD_TRANSFER_INIT = 300,
        MSHL_METHOD_TRANSFORM = 302,
        MSHL_METHOD_TRANSFORM_XML = 304,
        MSHL_METHOD_GET_TRANSFER_VERSION = 306,
        MSHL_METHOD_GET_TRANSFER_REULTS = 308,
    };
    // The interface version getTransferVersion answers.
    static constexpr std::int32_t kTransferVersion = 62;
    using ResultLines = std::deque<std::wstring>;

    void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) override;

    virtual tnResult Init(const std::wstring& pluginName, std::uint8_t logLevel) = 0;
    virtual tnResult Transform(EMovieType movieType, std::int32_t sourceMovieId, std::int32_t clipSelector,
                               std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination,
                               bool allowMixed) = 0;
    virtual tnResult getTransferVersion(std::int32_t& version) = 0;
    virtual tnResult GetResults(ResultLines& lines) = 0;

protected:
    std::int32_t m_version = 0;
    EMovieType m_movieType = MOVIE_TYPE_FLAT;
    std::int32_t m_result = 0;
    std::wstring m_requestPluginName;
    std::int32_t m_sourceMovieId = 0;
    std::int32_t m_destinationMovieId = 0;
    std::int32_t m_clipSelector = -1;
    SrvrParam m_source;
    SrvrParam m_destination;
    std::uint8_t m_logLevel = 0;
    bool m_allowMixed = false;
    // The dispatcher's vector of the request being read; null outside it.
    std::vector<std::uint8_t>* m_jobXml = nullptr;
    ResultLines m_resultLines;
};
