#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "tnMov.h"

class IReaderClip;
class TransferBuffer;
class tnH264Attr;

// The writer of one self-contained QuickTime (.mov) or MP4 (.mp4) movie: a
// file type atom, one 'mdat' holding video frames and audio chunks in the
// order they arrive, and the 'moov' header at the end. Frames are pulled from
// the engine's reader; audio is gathered and written as chunks between runs
// of video frames. MPEG-2 and H.264 frames are typed (I, P, B) so that the
// sample description can write sync and composition-offset tables.
//
// Use: create, setPath, beginWrite, writeFrames, writeMovieHeader. One thread.
class tnSimpleMov : public tnMov {
public:
    static constexpr tnResult kAudioWriteFailed = TN_E_WRITE;
    static constexpr tnResult kVideoReadFailed = TN_E_READ;
    // The bytes of an MPEG-2 frame read even when the rest is copied from its
    // source file: its headers, which the writer reads and changes.
    static constexpr std::uint32_t kMpegHeadBytes = 4096;
    // A video sampling without a sample description, or PCM other than 16 or
    // 24 bits: refused before the file is made.
    static constexpr tnResult kUnsupported = TN_E_INVALID_PARAMETERS;
    // Chunks are meant to stay below this; longer ones are only logged.
    static constexpr std::uint32_t kDesiredChunkBytes = 0x480000;
    static constexpr std::uint32_t kRunFrames = 15;

    explicit tnSimpleMov(std::shared_ptr<tnEssence> essence);
    ~tnSimpleMov() override;

    static std::shared_ptr<tnSimpleMov> create(std::shared_ptr<tnEssence> essence);

    // Names the output; a name ending in ".mp4" (any case) makes an MP4 file.
    tnResult setPath(const wchar_t* folder, const wchar_t* name) override;
    // The 'mdat' header over the media really written, then the movie header.
    tnResult writeMovieHeader() override;
    // The estimate of the media size, from which the header space is planned.
    void planInterleave() override;
    tnMovFunction staticFunction(std::int32_t id) override;
    std::uint32_t audioSizeTableCount(std::int32_t trackId) override;
    std::uint32_t audioStscEntryCount() override;
    std::uint32_t audioChunkCount() override;
    std::uint32_t videoStscEntryCount() override;
    std::uint32_t videoChunkCount() override;
    std::uint32_t audioTrackCount() override { return m_audioTrackCount; }
    void addAudioTracks(tnQtAtom& moov, std::int32_t& trackCounter) override;
    std::unique_ptr<tnQtAtom> audioSampleEntry() override;

    // Pulls every frame from the reader and writes it: 0, also when the user
    // stopped the transfer or a recording ended (the movie holds the frames
    // read), or the failure (TN_S_CANCELLED for a cancel).
    virtual tnResult writeFrames(tnWriteComposition& composition, IReaderClip& reader);
    // Keeps the composition and sample description, types the frames, creates
    // the file and writes its file type, the reserved 'mdat' header and the
    // timecode sample. A sampling the description cannot take throws before
    // the file is created.
    virtual tnResult beginWrite(tnWriteComposition& composition, std::shared_ptr<tnMovAttr> attr, bool aac,
                                std::uint32_t aacBitRate);
    virtual tnResult reserveMdatHeader();

    // One audio chunk as written: where, how many bytes, and (AAC) packets.
    struct AudioChunk {
        std::uint64_t offset = 0;
        std::uint32_t bytes = 0;
        std::uint32_t packets = 0;
    };
    // A run of video samples lying one after the other in the file.
    struct VideoChunk {
        std::uint64_t offset = 0;
        std::uint32_t samples = 0;
    };

    const std::deque<AudioChunk>& audioChunks() const { return m_audioChunks; }
    std::vector<VideoChunk> videoChunks() const;
    // Track t's packet sizes (AAC).
    const std::vector<std::vector<std::uint32_t>>& aacPackets() const { return m_aacPackets; }
    bool aac() const { return m_aac; }
    std::uint32_t aacBitRate() const { return m_aacBitRate; }
    std::uint32_t chunkTrackDivisor() const { return m_chunkTrackDivisor; }
    std::uint64_t mdatStart() const { return m_mdatStart; }
    std::uint64_t mdatSize() const { return m_mdatSize; }
    std::uint64_t estimatedMediaSize() const { return m_estimate; }
    std::uint32_t frameSize() const { return m_frameSize; }
    // The audio track (0 upwards) whose tables an audio track node holds.
    std::int32_t audioTrackOf(const tnQtAtom& atom) const;

private:
    tnResult writeVideoFrame(std::uint32_t index, const std::shared_ptr<TransferBuffer>& frame);
    tnResult writeVideoSample(const TransferBuffer& frame, std::int32_t compositionOffset, std::uint8_t flags);
    tnResult writeAacChunks(const std::vector<std::uint8_t>& buffer, std::uint32_t tracks);
    tnResult flushAudio(std::vector<std::uint8_t>& buffer);

    std::uint32_t m_frameSize = 0;
    bool m_recordSizes = false;
    std::vector<std::uint32_t> m_sizes;
    std::uint16_t m_frameTypeCount = 0;
    std::uint32_t m_imxFrameSize = 0;
    std::deque<AudioChunk> m_audioChunks;
    std::uint32_t m_chunkTrackDivisor = 0;
    std::uint64_t m_mdatStart = 0;
    std::uint64_t m_mdatSize = 0;
    std::uint64_t m_estimate = 0;
    std::shared_ptr<TransferBuffer> m_heldFrame;
    std::int32_t m_heldOffset = 0;
    bool m_aac = false;
    std::uint32_t m_aacBitRate = 0;
    std::vector<std::vector<std::uint32_t>> m_aacPackets;
    std::int32_t m_h264Order = 0;
    char m_h264Type = 0;
    bool m_h264Processing = false;
    bool m_mpeg2 = false;
    std::unique_ptr<tnH264Attr> m_h264;
};
