#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tnAviParser.h"
#include "tnPath.h"
#include "tnWrapper.h"

class ServerAttributes;
class tnComposition;
class tnWriteComposition;

// What a browse tells the AVI browser of a file.
struct AviBrowseInfo {
    std::uint32_t frames = 0;
    std::uint32_t reserved = 0;
    std::uint32_t frameRate = 0;  // EFrameRate, from the main header's frame period
    std::uint32_t videoKind = 0;  // 2 DV, 3 MPEG-2 I-frame, 13 uncompressed, 0 other
    std::uint32_t dvKind = 0;     // 2 DV25, 3 DV50; left as set for other codes
    std::uint32_t frameSize = 0;  // left as set when unknown
};

// The name root of an AVI's movie and of its WAV files: the base name cut to
// its first nameRoot - 1 characters (AVI_WAV_NAME_ROOT); 0 or a negative
// value keeps the whole base name.
std::wstring aviNameRoot(const std::wstring& baseName, int nameRoot);

// The key of a WAV file among an AVI's WAV files: the length characters of
// the file name from the 1-based position (WAV_CHAN_NUM_POS), no further than
// the name's end; "0" unless both numbers are set.
std::wstring wavChannelKey(const std::wstring& fileName, int position, int length);

// The video stream of a file the writer makes, from the composition's video
// sampling: the codec code (0 for an uncompressed depth other than 8 or 10,
// and without a sampling), the frame size of the headers and the picture.
// A family the writer cannot put in an AVI gives TN_E_VIDEO_TYPE_UNSUPPORTED.
struct AviVideoFormat {
    tnResult result = TN_S_OK;
    std::uint32_t code = 0;
    std::uint32_t frameSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
AviVideoFormat aviVideoFormat(const tnVS* sampling, EFrameRate rate, std::uint32_t compositionFrameSize);

// One AVI file, the container wrapper its clips read through. parse turns the
// file into a composition (a video track, and an audio track for interleaved
// audio or one per external WAV file), browse describes it for the catalogue,
// and readFrame delivers its frames and audio. The chunk walking is the
// parser's, made anew for every parse and browse.
//
// Reading goes forward through the movie data: frames met while reading
// another track type wait in the essence's frame caches, audio enters the
// cache in whole cadences, and a frame ahead is reached through the OpenDML
// indexes (the nearest multiple of 5 before it) or, without them, by crawling
// the chunks. Used by one thread at a time.
class tnAvi : public tnWrapper {
public:
    // The destination's video wrapper codes: an AVI with separate WAV files,
    // an OpenDML file with interleaved audio.
    static constexpr std::uint32_t kAviWithWav = 8;
    static constexpr std::uint32_t kOpenDml = 4096;

    using ChunkHeader = tnAviLayout::ChunkHeader;

    static std::shared_ptr<tnAvi> createInstance(std::shared_ptr<tnEssence> essence,
                                                 std::unique_ptr<tnCodec> codec = nullptr);
    // The factory tnSimpleSourceClip asks its wrapper type for.
    static std::shared_ptr<tnAvi> create(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec) {
        return createInstance(std::move(essence), std::move(codec));
    }
    ~tnAvi() override;

    // Opens the essence for reading as an AVI.
    tnResult open() override;
    using tnWrapper::setPath;
    tnResult setPath(const tn::Path& path);
    void setAVItype(std::uint32_t type) { m_aviType = type; }
    std::uint32_t aviType() const { return m_aviType; }

    // The composition of the file: a failure of the open or the parser's
    // result. The server attributes (which may be null) name the external
    // WAV files.
    tnResult parse(tnComposition& composition, const ServerAttributes* serverAttributes);
    tnResult browse(AviBrowseInfo& info);
    tnResult browseClose();

    bool getEssenceAttr(tnEssenceAttr& attr) override;
    bool getVideoSampling(tnVS& sampling) override;
    // The parser's video description; the arguments are not used.
    bool validate(EFrameRate rate, tnCodec* codec, std::uint64_t startOffset) override;
    // One unit of a track type (3 video, 4 audio, 5 data) into data: the
    // video frame, or length bytes of audio from byteOffset of the cached
    // cadence that starts at the frame, the divisor frames per unit. A video
    // frame larger than length is refused with kParseProblem.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t frame, std::uint64_t byteOffset, std::uint32_t unitSize,
                       std::uint32_t length, std::uint32_t secondUnitSize, std::uint32_t divisor, void* data,
                       std::uint32_t* unitCount, std::uint32_t* lengthRead) override;

    std::uint64_t getFilePos() { return getPosition(); }
    // Refreshes and answers the essence's size.
    std::uint64_t getFileSize();
    std::shared_ptr<tnAviParser> getParser() const { return m_parser; }
    void SetFFV1HeaderSet(std::shared_ptr<std::vector<std::uint8_t>> header) { m_ffv1Header = std::move(header); }
    std::shared_ptr<std::vector<std::uint8_t>> GetFFV1HeaderSet() const { return m_ffv1Header; }
    void summary(std::wstring&) {}

    // Bounded reads for the parser and the frame reads. readChunkHeader is
    // false when fewer than 8 bytes remain in the file; readBytes and seekTo
    // throw tnException kParseProblem past the end or on a failed read.
    bool readChunkHeader(ChunkHeader& header);
    std::vector<std::uint8_t> readBytes(std::uint32_t count);
    void readInto(std::uint8_t* data, std::uint32_t count);
    void seekTo(std::uint64_t position);
    std::uint64_t knownFileSize() const { return m_fileSize; }

    // Where sequential reading stands.
    std::uint32_t nextVideoFrame() const { return m_nextVideoFrame; }
    std::uint32_t nextAudioFrame() const { return m_nextAudioFrame; }
    std::uint32_t audioCadenceBytes() const { return m_audioCadenceBytes; }

    // Writing an OpenDML file over the essence (whose path is set): the
    // headers up to the first movie list for the composition's frames, then
    // one frame at a time (audio may be null; a buffer of length 0 still gets
    // an index entry), then close, which ends the last index chunk and
    // segment, writes the super indexes and puts the frame counts of the
    // headers right when fewer or more frames were written than planned.
    // Every skipped byte is written as zero. A failed write or seek gives
    // TN_E_WRITE, from then on.
    tnResult createOpenDML(std::shared_ptr<tnWriteComposition> composition, bool hasAudio);
    tnResult writeFrame(const void* video, std::uint32_t videoLength, const void* audio, std::uint32_t audioLength);
    // Ends a file being written, then closes the essence.
    tnResult close() override;
    // The frames written since createOpenDML.
    std::uint32_t framesWritten() const;

protected:
    tnAvi(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec);

private:
    struct WriteState;
    // The writing steps; each gives false once a write or seek failed.
    bool writeBytes(const void* data, std::size_t length);
    bool writeZeros(std::uint64_t length);
    bool patch32(std::uint64_t position, std::uint32_t value);
    bool startChunk();
    bool endChunk(bool lastOfFile);
    bool _patchSuperIndex();
    bool _patchFrameCounts();
    tnResult _patchFFV1Header(const std::uint8_t*& data, std::uint32_t& length);
    tnResult finishWriting();

    // A standard index chunk as the jumps read it.
    struct StandardIndex {
        std::uint64_t baseOffset = 0;
        std::vector<std::uint64_t> positions;  // of each entry's chunk header
        std::vector<std::uint32_t> sizes;
    };

    void resetReading();
    // External WAV audio: the files by key, then their tracks.
    std::map<std::wstring, std::wstring> _getAudioFileList(const ServerAttributes* serverAttributes);
    void _externAudio(tnComposition& composition, const ServerAttributes* serverAttributes);

    tnResult readVideo(std::uint32_t frame, std::uint32_t capacity, std::uint8_t* out, std::uint32_t& outLength);
    tnResult readAudio(std::uint32_t frame, std::uint64_t byteOffset, std::uint32_t wanted, std::uint32_t step,
                       std::uint8_t* out, std::uint32_t& outLength);
    // Reads chunks until the video frame is in out (reading video) or the
    // audio reaches frame + step; false at the end of the file.
    bool readSequential(std::uint32_t trackType, std::uint32_t frame, std::uint32_t step, std::uint8_t* out,
                        std::uint32_t capacity, std::uint32_t& outLength);
    // The bytes of a video chunk (a copy of the saved frame when empty) into
    // out, or into a new cache entry when out is null.
    std::uint32_t readVideoChunk(const ChunkHeader& header, std::uint8_t* out, std::uint32_t capacity);
    void readAudioChunk(const ChunkHeader& header, std::uint32_t discardBefore);
    void skipChunk(const ChunkHeader& header);
    bool isAudioChunk(std::uint32_t code) const;
    // Audio bytes into cadences from m_nextAudioFrame; cadences that end at or
    // before discardBefore are counted, not kept.
    void _addToAudioCache(const std::uint8_t* data, std::uint32_t bytes, std::uint32_t discardBefore = 0);
    // The audio stream ended: the kept part of a cadence is completed with
    // silence.
    void endAudio();
    tnResult _skipFrames(std::uint32_t trackType, std::uint32_t target);
    tnResult _jumpToFrame(std::uint32_t target);
    StandardIndex readStandardIndex(std::uint64_t position);
    // The number of the first video frame whose chunk lies at or after the
    // position, counting back from frame, which lies at or after it.
    std::uint32_t firstVideoFrameFrom(std::uint64_t position, std::uint32_t frame);

    std::shared_ptr<tnAviParser> m_parser;
    std::uint32_t m_aviType = kAviWithWav;
    std::uint8_t m_audioCadence = 0;
    std::uint32_t m_audioCadenceBytes = 0;
    std::uint32_t m_bitsPerSample = 0;
    std::vector<std::uint8_t> m_audioPartial;
    std::uint32_t m_audioPartialLen = 0;
    // The current cadence is counted, not kept.
    bool m_discardCadence = false;
    // Bytes to drop from the next audio chunk, and audio chunks before this
    // position left alone: a jump's audio starts there.
    std::uint32_t m_audioSkipBytes = 0;
    std::uint64_t m_audioResumePos = 0;
    bool m_audioEnded = false;
    std::uint32_t m_nextVideoFrame = 0;
    std::uint32_t m_nextAudioFrame = 0;
    std::shared_ptr<std::vector<std::uint8_t>> m_ffv1Header;
    bool m_ffv1HeaderPending = true;
    std::uint64_t m_fileSize = 0;
    std::unique_ptr<WriteState> m_write;
};
