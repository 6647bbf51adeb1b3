#pragma once

#include <cstdint>

#include "ServerTypes.h"
#include "SrvrParam.h"
#include "tnMasterCodecList.h"
#include "tnResult.h"
#include "tnXobjReader.h"

// Reads a job file, one transfer as XML under the element "Transform", into
// the arguments of the engine's transform: the movie type, the old and new
// movie ids, the source and destination server records and the allow-mixed
// flag (the clip selector is always -1). Element names match without regard
// to case, enumeration texts exactly.
//   tnTransformXMLReader job;
//   if (job.parseFile(path) == 0 && job.bind() == 0) ... job.source() ...
// The parse is the element tree's (0x80E0600E, 0x80E06026, 0x80E0607A); bind
// reads the tree and returns 0, or the failure's code after logging it: a
// required element missing (0x80E06026, naming it), no base element
// (0x80E0606F), a sampling named after no master-codec-list entry
// (0x80E06007). A failed bind leaves the values partly filled.
class tnTransformXMLReader : public tnXobjReader {
public:
    tnTransformXMLReader();

    tnResult bind();

    EMovieType movieType() const { return m_movieType; }
    std::int32_t oldMovieId() const { return m_oldMovieId; }
    std::int32_t clipSelector() const { return m_clipSelector; }
    std::int32_t newMovieId() const { return m_newMovieId; }
    const SrvrParam& source() const { return m_source; }
    const SrvrParam& destination() const { return m_destination; }
    bool allowMixed() const { return m_allowMixed; }

private:
    void bindTree();
    void readServerParams(const CXOBJ& element, SrvrParam& record) const;
    void readOutputSamplings(const CXOBJ& element, SrvrParam& record) const;
    // Replaces a named sampling by the master codec list's entry of its name,
    // keeping the job's default flag, bit rate, chroma sampling and preset.
    void readVideoSampling(const CXOBJ& element, tnVS& sampling) const;

    EMovieType m_movieType = MOVIE_TYPE_FLAT;
    std::int32_t m_oldMovieId = 0;
    std::int32_t m_newMovieId = 0;
    std::int32_t m_clipSelector = -1;
    SrvrParam m_source;
    SrvrParam m_destination;
    bool m_allowMixed = false;
    // Keeps the list for the named samplings of the job.
    tnMasterCodecList m_codecs;
};
