#pragma once

#include <cstdint>
#include <string>

#include "tnResult.h"
#include "tnVS.h"

class IReaderClip;
class compositionInfo;
class SrvrParam;
namespace tnUtils::KeyValue {
class tnKeyValues;
}

// The interfaces a server plug-in's epiFactory hands out. The host owns what
// it gets, finds the interface it asked for with a dynamic_cast and deletes
// it through the virtual destructor. Each plug-in compiles its own copy.
class tnEPIBase {
public:
    // The interface numbers epiFactory takes.
    enum Interface : std::int32_t {
        kCapabilities = 0,
        kReader = 1,
        kCopyReader = 2,
        kEDLReader = 3,
        kWriter = 4,
        kCopyWriter = 5,
        kSequenceWriter = 6,
        kRestoreFromArchiveWriter = 7,
    };

    virtual ~tnEPIBase() = default;
};

// What a plug-in can do: a version word, a flag word per category, the video
// samplings it supports and the display name of its server kind.
class tnEPICapabilities : public tnEPIBase {
public:
    // Major version in bits 24 to 31, minor in 16 to 23, build in 8 to 15.
    virtual std::uint32_t version() const = 0;
    // Only the low byte of the category selects it.
    virtual std::uint32_t capabilities(std::uint32_t category) const = 0;
    virtual const tnVSList& videoSamplings() const = 0;
    virtual std::wstring displayName() const = 0;

protected:
    tnVSList m_videoSamplings;
};

// Writes a sequence (an edit) to a server that keeps sequences.
class tnEPISequenceWriter : public tnEPIBase {
public:
    // The destination record is borrowed for the writer's life.
    virtual tnResult initialise(compositionInfo& request, SrvrParam* destination,
                                const tnUtils::KeyValue::tnKeyValues& keyValues) = 0;
    virtual tnResult addSubClip() = 0;
    virtual tnResult setShotList() = 0;
    virtual tnResult transformSeq() = 0;
    virtual tnResult checkDiskSpace(std::uint64_t bytesNeeded) = 0;
    virtual tnResult query() = 0;
    virtual tnResult cleanUp() = 0;
};

// Writes a transfer's output to the plug-in's server, pulling the frames from
// the engine's reader (the host).
class tnEPIWriter : public tnEPIBase {
public:
    // Asks for material identifiers linked to the source; 0.
    virtual tnResult initMOBs() = 0;
    virtual tnResult transfer(compositionInfo& source, SrvrParam& destination, IReaderClip* host) = 0;
    // Not meaningful for every writer: TN_E_NOTIMPL by default.
    virtual tnResult query() { return TN_E_NOTIMPL; }
};

// Restores a sequence from an archive server's copy (interface 7); none of the
// system's own plug-ins offers one, the engine only asks for it.
class tnEPIRestoreFromArchiveWriter : public tnEPIBase {};
