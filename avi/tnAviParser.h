#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tnAviLayout.h"
#include "tnEssenceAttr.h"
#include "tnException.h"
#include "tnFrameRateHelper.h"
#include "tnResult.h"

class tnAvi;
class tnComposition;
struct AviBrowseInfo;

// A jump to a frame needs a super index the file lacks.
TN_DECLARE_EXCEPTION_KIND(tnAVIMissingIndexException);

// One OpenDML super index: the standard index chunks of a stream in file order.
struct tnAviSuperIndex {
    struct Entry {
        std::uint64_t qwOffset = 0;
        std::uint32_t dwSize = 0;
        std::uint32_t dwDuration = 0;
    };
    std::uint32_t type = 0;  // 3 video, 4 audio; 0 when the file has none
    std::vector<Entry> entries;
};

// The first standard index chunk of a stream that holds a frame (video) or a
// sample (audio).
struct tnAviIndexChunk {
    std::uint64_t position = 0;  // of the chunk's header
    std::uint64_t first = 0;     // the frame or sample its first entry holds
};

// The rate of a main header's frame period in microseconds: the first of the
// known rates within 0.01 frames per second; TN_FR_UNDEF otherwise.
EFrameRate aviFrameRate(std::uint32_t microSecPerFrame);

// Walks the chunk tree of one AVI file for its tnAvi. A browse walk stops once
// the video format is known; a composition walk also reads the audio format,
// the super indexes and the first video frame, and adds the tracks to the
// composition. What it learned serves the tnAvi until its next parse or
// browse. Every field is read through the bounded cursor, and no chunk is
// read past its list or the end of the file.
class tnAviParser {
public:
    static constexpr std::uint32_t kVideo = 3;
    static constexpr std::uint32_t kAudio = 4;

    explicit tnAviParser(std::weak_ptr<tnAvi> avi);

    // 0, or the walk's failure when it did not yield exactly one video track.
    // A malformed super index and an unknown rate with audio are thrown.
    tnResult parseComposition(tnComposition& composition);
    // Fills the record from a browse walk; kNotOpened without the file.
    tnResult browseInfo(AviBrowseInfo& info);
    // Builds the video description from the video code and the first frame;
    // true when it holds the file's frame rate.
    bool describeVideo();
    // Throws tnAVIMissingIndexException without the stream's super index, and
    // tnException kIndexMissing when no entry holds the frame (for audio:
    // the sample the frame starts at).
    tnAviIndexChunk findIndexChunk(std::uint32_t streamType, std::uint32_t frame) const;

    tnResult error() const { return m_error; }
    EFrameRate frameRate() const { return m_frameRate; }
    std::uint32_t frames() const { return m_frames; }
    std::uint32_t aspect() const { return m_aspect; }
    std::uint32_t videoFourCC() const { return m_videoFourCC; }
    std::uint32_t videoFrameSize() const { return m_videoFrameSize; }
    std::uint32_t audioBufferSize() const { return m_audioBufferSize; }
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::uint64_t firstMediaPos() const { return m_firstMediaPos; }
    std::uint32_t videoChunks() const { return m_videoChunks; }
    bool hasAudioStream() const { return m_audioStream; }
    const tnEssenceAttr& videoAttr() const { return m_videoAttr; }
    const tnEssenceAttr& audioAttr() const { return m_audioAttr; }
    const tnAviSuperIndex& videoSuperIndex() const { return m_videoSuperIndex; }
    const tnAviSuperIndex& audioSuperIndex() const { return m_audioSuperIndex; }

    // The first video frame, which later frames of the same length replace:
    // an empty video chunk repeats it.
    std::span<const std::uint8_t> firstFrame() const { return m_firstFrame; }
    void replaceFirstFrame(std::span<const std::uint8_t> frame);

private:
    enum class Stream { kNone, kVideo, kAudio };

    void walk(std::uint64_t containerSize, tnComposition* composition);
    // One chunk of a level ending at levelEnd: false when the level ends
    // with it.
    bool readChunk(const tnAviLayout::ChunkHeader& header, std::uint64_t levelEnd, tnComposition* composition);
    void readMainHeader(std::uint32_t size);
    void readStreamHeader(std::uint32_t size);
    void readVideoFormat(std::uint32_t size);
    void readAudioFormat(std::uint32_t size, tnComposition* composition);
    void readVideoProperties(std::uint32_t size);
    void readSuperIndex(std::uint32_t size);
    void readStandardIndex(std::uint32_t size);
    void readOldIndex(std::uint32_t size);
    void readFirstFrame(std::uint32_t size, tnComposition* composition);
    void addVideoTrack(tnComposition& composition);
    void addAudioTrack(tnComposition& composition, const tnEssenceAttr& audio);
    std::shared_ptr<tnAvi> avi() const;

    std::weak_ptr<tnAvi> m_avi;
    tnResult m_error = TN_S_OK;
    std::vector<std::uint8_t> m_firstFrame;
    bool m_haveFirstFrame = false;
    tnEssenceAttr m_videoAttr;
    tnEssenceAttr m_audioAttr;
    EFrameRate m_frameRate = TN_FR_UNDEF;
    std::uint32_t m_aspect = 0;
    std::uint32_t m_frames = 0;
    std::uint32_t m_videoFourCC;
    std::uint32_t m_videoFrameSize = 0;
    std::uint32_t m_audioBufferSize = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    tnAviSuperIndex m_videoSuperIndex;
    tnAviSuperIndex m_audioSuperIndex;
    std::uint64_t m_firstMediaPos = 0;
    std::uint32_t m_videoChunks = 0;
    bool m_stop = false;
    int m_depth = 0;
    bool m_browse = false;
    bool m_audioStream = false;
    Stream m_stream = Stream::kNone;
};
