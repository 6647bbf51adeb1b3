#pragma once

#include <cstdint>
#include <memory>

#include "IReaderClip.h"
#include "TransferBuffer.h"
#include "tnWriteComposition.h"

// The write composition of a GXF output: the source's description, and the
// host the frames are pulled from (not owned).
class tnGxfComposition : public tnWriteComposition {
public:
    static constexpr tnResult kReadFailed = TN_E_READ;

    tnGxfComposition(const compositionInfo& info, IReaderClip* host) : tnWriteComposition(info), m_host(host) {}

    // The host's output set-up, with the engine cache depth in fourth place.
    virtual void setWriterGeometry(std::int32_t audioBytes, std::uint32_t audioFrames, std::int32_t auxData,
                                   std::int32_t byteOrder, std::int32_t layout);
    virtual tnResult readVideoFrameInto(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer,
                                        std::uint32_t& frameCount);
    virtual tnResult readAudioFrameInto(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length);
    // 0 when the host gave a buffer, else kReadFailed.
    virtual tnResult auxiliaryDataFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer);

    IReaderClip* host() const { return m_host; }

private:
    IReaderClip* m_host;
};
