#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tnQtClip.h"
#include "tnWrapper.h"

// A QuickTime clip that delivers media: it reads frames, audio bytes and data
// samples through a wrapper over the media file of one data reference, at the
// byte positions its sample map gives. Every kind of wrapper shares this one
// body; tnQtSourceClip<W> only fixes the wrapper's type and the clone's class.
//
// Reads come from the composition's track reader, one frame or one audio unit
// at a time, on one thread. Audio read ahead by one request (the rest of a
// chunk run) is handed out first by the next, so audio must be read in order.
class tnQtSourceClipBase : public tnQtClip {
public:
    static constexpr tnResult kNoWrapper = TN_E_NO_WRAPPER;
    static constexpr tnResult kReadFailed = TN_E_READ;
    // A video sample of size 0: nothing to read.
    static constexpr tnResult kEmptySample = TN_S_KXR_EMPTY_FRAME;
    // A compressed-audio request that runs past the packet table.
    static constexpr tnResult kEndOfAudio = TN_S_END_OF_AUDIO_1;
    // Byte range an essence that fetches ranges is told to keep on either side
    // of the clip's media.
    static constexpr std::uint64_t kReadWindowMargin = 0x1200000;

    tnQtSourceClipBase(std::shared_ptr<tnWrapper> wrapper, std::int32_t dataRefIndex);
    // A copy of another clip's state over the given wrapper.
    tnQtSourceClipBase(std::shared_ptr<tnWrapper> wrapper, const tnQtClip& other);
    // Shares the other clip's wrapper; the copy reads as from the start.
    tnQtSourceClipBase(const tnQtSourceClipBase& other);

    // trackType 3 video, 4 audio, 5 data; startOffset is the byte position
    // within the frame's audio where an audio request starts; bufferSize is the
    // request's size and the room in the buffer; framesPerUnit the frames an
    // audio request covers. frameSizeHint and trackFrameBytes go to the wrapper
    // unchanged. clipLength receives the clip's length while the media grows.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t clipFrame, std::uint64_t startOffset,
                       std::uint32_t frameSizeHint, std::uint32_t bufferSize, std::uint32_t trackFrameBytes,
                       std::uint32_t framesPerUnit, void* buffer, std::uint32_t* clipLength,
                       std::uint32_t* bytesRead) override;
    // The wrapper's essence gets the folder, a backslash and the name;
    // kNoWrapper without a wrapper.
    tnResult setPath(const std::wstring& folder, const std::wstring& fileName) override;
    // Split at the last backslash into folder and name.
    tnResult setFilePath(const std::wstring& path) override;
    // Drops the wrapper; false.
    bool close() override;
    // The media data offset, also handed to the wrapper's essence.
    void setStartOffset(std::uint64_t offset) override;
    bool validateMedia(EFrameRate rate) override;
    bool getVideoSampling(tnAttributes& sampling) override;
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    // -1 without a wrapper; 1 marks the clip in record.
    std::int32_t getRecordState() override;
    std::int32_t testRecordState() override;
    void setRecordState(std::int32_t state) override;

    // The wrapper takes the codec; kNoWrapper without one.
    tnResult setCodec(std::unique_ptr<tnCodec> codec);
    tnCodec* codec() const;
    std::int32_t codecNumber() const;
    void setVideoSampling(const tnVS& sampling);
    void setEssenceAttr(const tnEssenceAttr& attr);
    void setEssence(std::shared_ptr<tnEssence> essence);
    const std::shared_ptr<tnWrapper>& wrapper() const { return m_wrapper; }

private:
    tnResult readVideo(std::uint32_t frame, std::uint32_t frameSizeHint, std::uint32_t bufferSize,
                       std::uint32_t trackFrameBytes, std::uint32_t framesPerUnit, std::uint8_t* buffer,
                       std::uint32_t* clipLength, std::uint32_t* bytesRead);
    // A frame the sample tables do not hold, at error level only when it
    // lies inside them.
    void logMissingFrame(std::uint32_t frame) const;
    tnResult readKlvFrame(std::uint32_t frame, std::uint32_t bufferSize, std::uint8_t* buffer,
                          std::uint32_t* bytesRead);
    tnResult readAudio(std::uint32_t frame, std::uint64_t startOffset, std::uint32_t bufferSize,
                       std::uint32_t framesPerUnit, std::uint8_t* buffer, std::uint32_t* bytesRead);
    tnResult readCompressedAudio(std::uint32_t frame, std::uint32_t bufferSize, std::uint32_t framesPerUnit,
                                 std::uint8_t* buffer, std::uint32_t position, std::uint32_t* bytesRead);
    tnResult readData(std::uint32_t frame, std::uint32_t frameSizeHint, std::uint32_t trackFrameBytes,
                      std::uint32_t framesPerUnit, std::uint8_t* buffer, std::uint32_t bufferSize,
                      std::uint32_t* clipLength, std::uint32_t* bytesRead);
    // Reads the bytes at the offset into the packet's whole buffer.
    void fillPacket(tnQtAudioPacket& packet, std::uint64_t offset);
    // Tells a fetching essence, once, the byte range the clip's reads need.
    void setReadWindow(std::uint32_t trackType, std::uint64_t startOffset);
    std::uint64_t byteOffsetOf(std::uint32_t trackType, std::uint64_t n, std::uint64_t startOffset);
    // The track sample under byte position startOffset of frame's audio.
    std::uint64_t audioSampleIndex(std::uint64_t frame, std::uint64_t startOffset) const;
    // The first AAC packet of the frame, rounded up.
    std::uint64_t packetIndex(std::uint64_t frame) const;

    std::shared_ptr<tnWrapper> m_wrapper;
    bool m_firstRead = true;
};

template <class W>
class tnQtSourceClip : public tnQtSourceClipBase {
public:
    tnQtSourceClip(std::shared_ptr<W> wrapper, std::int32_t dataRefIndex)
        : tnQtSourceClipBase(std::move(wrapper), dataRefIndex) {}
    tnQtSourceClip(std::shared_ptr<W> wrapper, const tnQtClip& other) : tnQtSourceClipBase(std::move(wrapper), other) {}
    tnQtSourceClip(const tnQtSourceClip& other) = default;

    std::shared_ptr<tnClip> clone() const override { return std::make_shared<tnQtSourceClip<W>>(*this); }

    std::shared_ptr<W> getWrapper() const { return std::static_pointer_cast<W>(wrapper()); }
};
