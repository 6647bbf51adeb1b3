#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tnEssenceAttr.h"
#include "tnException.h"
#include "tnGXFPackets.h"
#include "tnGxfCache.h"
#include "tnTimecode.h"
#include "tnWrapper.h"

class tnComposition;
class tnGxfComposition;
class tnGxfAncRecordBuilder;

// The wrapper of one GXF file. The reader reads the stream strictly forward:
// parse reads up to the first media packet that is wanted and builds the
// composition's tracks and clips, then each frame read continues from there.
// Frames that arrive before they are asked for wait in caches (video whole,
// audio cut into cadences per channel); the field locator table is not used.
// Made only through create; used by one thread at a time.
class tnGxf : public tnWrapper {
public:
    static constexpr tnResult kNotValidated = TN_E_SOURCE_VALIDATE;
    static constexpr tnResult kNoFrameRate = TN_E_TV_STANDARD_UNDEFINED;
    static constexpr tnResult kAudioProblem = TN_E_AUDIO_PROCESSING;
    static constexpr tnResult kUndefinedTrack = TN_E_UNDEFINED_TRACK;
    static constexpr tnResult kNoAudioTrack = TN_E_COMPOSITION_PARSE;
    static constexpr tnResult kUnrecognisedVideo = TN_E_VIDEO_TYPE_UNRECOGNISED;
    static constexpr tnResult kStoppedByUser = TN_S_STOPPED;
    // The essence kind the wrapper opens its file as.
    static constexpr std::uint32_t kEssenceKind = 9;
    // The bytes of an MPEG-2 frame the writer reads (for its picture type)
    // even when the rest is copied from its source file.
    static constexpr std::uint32_t kMpegHeadBytes = 4096;
    // Windows of 16 bytes searched for a packet leader before giving up.
    static constexpr int kSniffWindows = 100;

    explicit tnGxf(std::shared_ptr<tnEssence> essence);
    ~tnGxf() override;

    static std::shared_ptr<tnGxf> create(std::shared_ptr<tnEssence> essence);

    // Reads the stream up to the first wanted media packet (in-point in
    // frames; below 1 the whole file), builds the composition's tracks, clips
    // and start timecode, and leaves the stream positioned for reading.
    tnResult parse(std::int64_t inPoint, tnComposition& composition);

    bool getVideoSampling(tnVS& sampling) override;
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    tnResult open() override;
    // Type 3 reads the video frame, type 4 the audio of the current channel
    // for the cadence that starts at the frame; length is the buffer size.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t frame, std::uint64_t byteOffset,
                       std::uint32_t frameSizeHint, std::uint32_t length, std::uint32_t cadenceBytes,
                       std::uint32_t cadence, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead) override;
    void setVideoSampling(const tnVS& sampling) override;
    void setEssenceAttr(const tnEssenceAttr& attr) override;

    // Writing: the map and UMF packets, then the media, the field locator
    // table and the end of stream. The essence must have its path.
    tnResult prepareWrite(tnGxfComposition& composition, const std::string& materialName, bool dolbyE);
    tnResult writeGxf(tnGxfComposition& composition, bool dolbyE);
    tnResult writeTimecodePacket(std::uint8_t trackNumber, std::uint8_t code, std::uint32_t frames,
                                 std::uint32_t firstFrame);

    // Reads the next packet header into the pending header, sniffing for a
    // leader when it is not where expected.
    tnResult readPacketHeader();

    // Set by an audio track whose read crosses from one clip into the next:
    // framesBefore frames of the audio unit lie in the clip that ends, whose
    // last frame in the file is lastFrameBefore (framesBefore is 0 when the
    // unit starts the next clip). Every channel's next reads of that unit go
    // through its spill buffer, which leaves out the audio of the pre-charge
    // video frames the file carries between the clips.
    void markClipTransition(std::uint32_t framesBefore, std::uint32_t lastFrameBefore);
    bool clipTransition() const { return m_clipTransition; }
    // One channel's audio bytes of count frames from frame index from of an audio unit.
    std::uint32_t audioBytesOfFrames(std::uint32_t from, std::uint32_t count) const {
        return static_cast<std::uint32_t>(samplesOfFrames(from, count) * bytesPerSample());
    }
    // Pre-charge video frames met in the file and not yet left out of the audio.
    std::uint32_t preChargeFrames() const { return m_preChargeFrames; }

    std::uint8_t channelCount() const { return m_channelCount; }
    std::uint8_t currentChannel() const { return m_currentChannel; }
    std::uint32_t cadence() const { return m_cadence; }
    std::uint32_t cadenceBytes() const { return m_cadenceBytes; }
    std::uint32_t startOffset() const { return m_startOffset; }
    std::uint32_t audioOffset() const { return m_audioOffset; }
    // The media packet parse stopped at (null once read).
    const mediaPacket* pendingMedia() const { return m_pendingMedia.get(); }
    int pendingKind() const { return m_pendingKind; }

private:
    tnResult findPacketLeader(std::array<std::uint8_t, 16>& window);
    // The essence's read, refused when the file holds fewer bytes.
    tnResult readExact(void* data, std::uint32_t length);
    tnResult skipBytes(std::uint64_t bytes);
    std::unique_ptr<tnGxfPacket> buildPacket(tnResult& result);
    // The pending media packet, or one made from the pending header with its
    // media header read.
    tnResult takeMediaPacket(std::unique_ptr<mediaPacket>& packet);

    tnResult applyMap(const mapPacket& map, tnTimecode& start);
    void parseMpegAux(std::uint8_t code, const std::string& text);
    void buildTracks(const tnGxfUmfView& view, tnComposition& composition);
    void computeCadence(const tnComposition& composition);
    std::uint32_t bytesPerSample() const;

    // The audio packets of all channels from the one in hand, cut into each
    // channel's cadences, or (toSpill) appended whole to its spill buffer.
    tnResult readAudioPackets(std::unique_ptr<mediaPacket> first, bool toSpill = false);
    // A video packet of a field before the in-point, met before any video was
    // taken: it is left out.
    bool beforeInPoint(const mediaPacket& packet) const;
    // Leaves out a video packet before the in-point, counting the samples of
    // the pre-charge frames among them: the file's audio holds them, the
    // timeline does not.
    tnResult passBeforeInPoint(const mediaPacket& packet);
    // With an in-point, the audio from the packets parse stopped at is held
    // uncut until the in-point's video has been met (only then are all the
    // pre-charge frames before it known) and the held samples reach the
    // in-point's cadence; then it is cut into cadences. atEnd cuts what there is.
    bool holdingAudio() const { return m_firstSample.has_value() && m_firstValidField != 0; }
    void releaseHeldAudio(bool atEnd);
    // Samples of one channel an audio packet holds.
    static std::uint32_t packetSamples(const mediaPacket& packet);
    tnResult cacheVideoPacket(const mediaPacket& packet, std::uint32_t frame);
    // The oldest placed frame taken out and read from its place (at most
    // length bytes, copied gets how many), with its result code.
    tnResult readPlacedFrame(std::uint8_t* data, std::uint32_t length, std::uint32_t& copied, tnResult& code);
    // Cuts bytes from at into the channel's cadences keyed from frame on; the
    // rest short of a cadence becomes its excess.
    void cacheCadences(std::uint8_t channel, std::span<const std::uint8_t> bytes, std::size_t at, std::uint32_t frame);
    // The channel's cached audio from the cadence at frame from on, with its
    // excess, taken out of its cache.
    std::vector<std::uint8_t> takeChannelAudio(std::uint8_t channel, std::uint32_t from);
    // The channel's cached audio from the cadence at entryFrame on, cut again
    // into cadences from offset frames into it (the frames before dropped).
    void realignAudio(std::uint8_t channel, std::uint32_t entryFrame, std::uint32_t offset);
    tnResult readTransitionAudio(std::uint32_t frame, std::uint32_t length, std::uint8_t* data, std::uint32_t& copied);
    tnResult gatherSpill(std::uint32_t unitFrame);
    void endTransition();
    // Samples of one channel in count frames from frame index from of a unit.
    std::uint64_t samplesOfFrames(std::uint32_t from, std::uint32_t count) const;
    tnResult readCachedAudio(std::uint32_t frame, std::uint32_t length, std::uint8_t* data, std::uint32_t& copied);
    tnResult readForward(std::uint32_t trackType, std::uint32_t frame, std::unique_ptr<mediaPacket>& stopped);

    struct WriteState;
    // Of a source of no known length (a transport stream), once its frames
    // are counted: the map and UMF at the file's start, every repeated map
    // and a first time code packet of fewer frames than a packet holds say
    // how many.
    tnResult rewriteLength(tnGxfComposition& composition, const WriteState& state);
    tnResult writePacket(const std::vector<std::uint8_t>& bytes, const wchar_t* failure);
    void writeVideoPacket(WriteState& state, std::uint32_t frame);
    void writeAudioPackets(WriteState& state, const wchar_t* failure);
    void writeAncPacket(WriteState& state, std::uint32_t fieldNumber);
    [[noreturn]] void fail(const std::wstring& text, tnResult code, const tn::ThrowSite& site = tn::ThrowSite::here());

    // Writer state.
    mapPacket m_map;
    umfPacket m_umf;
    std::uint32_t m_runningTimecode = 0;
    std::unique_ptr<tnGxfAncRecordBuilder> m_ancBuilder;
    std::uint8_t m_videoCode = 0;
    std::uint8_t m_timecodeTrack = 0;
    std::uint8_t m_ancTrack = 0;

    std::uint32_t m_firstValidField = 0;
    int m_pendingKind = gxf::kKindUnknown;
    tnGxfPacketHeader m_pendingHeader;
    std::unique_ptr<mediaPacket> m_pendingMedia;
    std::uint8_t m_channelCount = 0;
    std::uint8_t m_currentChannel = 0;
    std::uint32_t m_cadence = 1;
    std::uint32_t m_cadenceBytes = 0;
    std::vector<tnAudGxfCache> m_audioCaches;
    // A channel's excess and its next packet's samples, joined before they
    // are cut into cadences; kept between packets.
    std::vector<std::uint8_t> m_joinedAudio;
    // Per channel: the frame where the cadence after the last one cut starts.
    std::vector<std::optional<std::uint32_t>> m_nextAudioFrame;
    // Video met before it is asked for: where each frame lies when the
    // essence reads at any position, else the frames' bytes.
    struct PlacedFrame {
        std::uint64_t position;
        std::uint32_t length;
        tnResult code;
    };
    std::deque<PlacedFrame> m_placedVideo;
    // While frames are placed, the essence reads in small blocks: what is
    // read between them (packet headers, audio) is small, and a large block
    // would bring in the passed frames' bytes only to read them again later.
    // The former block size while so (0: not so).
    std::uint32_t m_readBlockBeforePassing = 0;
    // The block size before frames went as ranges (0: none has).
    std::uint32_t m_readBlockBeforeRanges = 0;
    // Gives the essence its former read block back, if passing took it.
    void endPassingReads();
    tnGxfVidCache m_videoCache;
    std::uint32_t m_lastVideoFrame = 0;
    bool m_videoDelivered = false;
    std::optional<std::array<std::uint8_t, gxf::kTimecodeDataBytes>> m_timecodeData;
    std::uint32_t m_timecodeIndex = 0;
    std::uint32_t m_startOffset = 0;
    std::uint32_t m_audioOffset = 0;
    // Parse: the samples of the first audio packet's field, the samples of
    // each track's packets passed, and the first sample of the packets
    // stopped at (taken by their read).
    std::optional<std::uint64_t> m_audioBase;
    std::vector<std::uint64_t> m_parsedSamples;
    std::optional<std::uint64_t> m_firstSample;
    // Per channel: the audio held uncut (see holdingAudio).
    std::vector<std::vector<std::uint8_t>> m_heldAudio;
    // Video left out before the in-point: the last frame number passed, the
    // pre-charge frames passed behind it, and all such frames' samples.
    std::optional<std::uint32_t> m_passedFrame;
    std::uint32_t m_passedPreCharge = 0;
    std::uint64_t m_passedPreChargeSamples = 0;
    tnEssenceAttr m_attr;
    tnVS m_sampling;

    // Clip transitions.
    struct Spill {
        std::vector<std::uint8_t> bytes;
        std::uint32_t given = 0;  // bytes of the unit given out before the clip ended
        bool partGiven = false;
        bool done = false;
    };
    std::vector<Spill> m_spills;
    bool m_clipTransition = false;
    bool m_spillGathered = false;
    std::uint32_t m_transitionFramesBefore = 0;
    std::uint32_t m_transitionLastFrame = 0;
    std::uint32_t m_transitionUnit = 0;
    std::uint32_t m_preChargeFrames = 0;
};
