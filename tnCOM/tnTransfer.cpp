/*
 * Maps each method id to the fields of its body. Writing and reading run through the same case, so
 * the order of the calls in it is the wire format, and both ends must change together. In each
 * reply the result comes last.
 */
#include "tnTransfer.h"

#include "tnMarshalTags.h"

void tnTransfer::marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) {
    switch (methodId) {
        case MSHL_METHOD_TRANSFER_INIT:
            marshalString(m_requestPluginName, buffer);
            marshalUChar(m_logLevel, buffer);
            break;
        case MSHL_METHOD_TRANSFORM:
            marshalTaggedEnum(tnCom::Tag::kMovieType, m_movieType, buffer);
            marshalInt(m_sourceMovieId, buffer);
            // The destination goes before the clip selector, unlike in Transform's parameters; all
            // three are 32-bit integers, so a mix-up would not show in the body's length.
            marshalInt(m_destinationMovieId, buffer);
            marshalInt(m_clipSelector, buffer);
            marshalSrvrParam(m_source, buffer);
            marshalSrvrParam(m_destination, buffer);
            marshalBool(m_allowMixed, buffer);
            break;
        case MSHL_METHOD_TRANSFORM_XML: {
            // Stands in for a null m_jobXml: empty when writing, discarded after reading.
            std::vector<std::uint8_t> none;
            marshalBytes(m_jobXml ? *m_jobXml : none, buffer);
            break;
        }
        case MSHL_METHOD_GET_TRANSFER_VERSION + 1:
            marshalInt(m_version, buffer);
            marshalInt(m_result, buffer);
            break;
        case MSHL_METHOD_GET_TRANSFER_REULTS + 1:
            marshalStringList(m_resultLines, buffer);
            marshalInt(m_result, buffer);
            break;
        case MSHL_METHOD_TRANSFER_INIT + 1:
        case MSHL_METHOD_TRANSFORM + 1:
        case MSHL_METHOD_TRANSFORM_XML + 1:
            marshalInt(m_result, buffer);
            break;
        default:
            // 306 and 308 have empty bodies; other ids move nothing.
            break;
    }
}
