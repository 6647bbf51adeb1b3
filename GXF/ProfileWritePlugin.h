#pragma once

#include "IReaderClip.h"
#include "SrvrParam.h"
#include "compositionInfo.h"
#include "tnResult.h"

// Writes one transfer's output as a GXF file on a file destination: the
// destination's file name with ".gxf" (unless its attributes hold
// SEACHANGE_NO_FILE_EXTENSION), pulled frame by frame from the host. A write
// that fails, by a code or a thrown failure, deletes its partial file.
class ProfileWritePlugin {
public:
    static constexpr tnResult kTransportNotSupported = TN_E_TRANSPORT_UNSUPPORTED;

    virtual ~ProfileWritePlugin() = default;
    virtual tnResult initMOBs() { return TN_E_NOTIMPL; }
    virtual tnResult transfer(const compositionInfo& source, const SrvrParam& destination, IReaderClip* host);
    virtual tnResult query() { return TN_S_OK; }
};
