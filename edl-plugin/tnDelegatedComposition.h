#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compositionInfo.h"
#include "tnAudioTimeline.h"
#include "tnEPIReader.h"
#include "tnResult.h"

class SrvrParam;
class tnClip;
class tnComposition;
class tnDelegatedEPIReader;
class tnTrack;
class tnWriteComposition;
struct tnFrameInfo;

class tnDelegatedClip;

// The clips of a conformed EDL that were given a reader of their own, so that
// every later clip over the same range of the same media shares it. It holds
// them weakly: the clips hold the registry, and a composition let go frees
// every clip, every reader and every file they opened.
class tnDelegatedPluginsManager {
public:
    // The first registered clip still alive whose source is the clip's
    // (tnDelegatedClip::sameSource); null when there is none.
    std::shared_ptr<tnDelegatedClip> findSameSource(const tnDelegatedClip& clip) const;
    void add(const std::shared_ptr<tnDelegatedClip>& clip) { m_clips.push_back(clip); }
    // The registered clips still alive.
    std::size_t liveCount() const;

private:
    std::vector<std::weak_ptr<tnDelegatedClip>> m_clips;
};

// One clip of a delegated track: a clip of the EDL read through its own
// delegated reader, cut to the clip's range, or a filler of a gap that reads
// black or silence through the reader of its track's first real clip.
class tnDelegatedClip : public std::enable_shared_from_this<tnDelegatedClip> {
public:
    using Buffers = tnEPIReader::Buffers;

    tnDelegatedClip(std::shared_ptr<tnDelegatedPluginsManager> registry, std::shared_ptr<tnClip> clip,
                    bool filler = false);
    tnDelegatedClip(const tnDelegatedClip&) = default;
    tnDelegatedClip& operator=(const tnDelegatedClip&) = delete;
    virtual ~tnDelegatedClip();

    // Locates the clip's media with the record's copy (its essence handler
    // kept as given), then takes the reader of a registered clip of the same
    // source (its composition describing the clip into info) or opens a new
    // one, cut to the clip's range, and registers the clip. The open's or the
    // cut's failure; the locator's exception passes on.
    virtual tnResult open(const SrvrParam& params, compositionInfo& info);
    // Frame position of the clip (a filler: a black frame of the first real
    // clip's format).
    virtual tnResult readVideo(std::uint32_t position, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                               tnFrameInfo* info);
    // The clip's channel of frames position to position + frames - 1 as mono
    // samples into destination, written the bytes, timeline describing them
    // (a filler: silence by the cadence from timeline frame cadenceFrame).
    // The source's failure, nothing written; TN_E_INVALID_TRACK_NUMBER for a
    // channel the source does not have; TN_E_READ when the source wrote more
    // than it was given room for.
    virtual tnResult readAudio(std::uint32_t position, std::uint32_t cadenceFrame, std::uint32_t frames,
                               void* destination, std::uint32_t& written, tnAudioTimeline& timeline);
    virtual tnResult readData(std::uint32_t position, void* buffer, std::uint32_t* length);

    // Silence of the frames from timeline frame cadenceFrame, by the cadence
    // of the first real clip's source; TN_E_NO_AUDIO_TRACKS when that source
    // has no audio.
    tnResult readSilence(std::uint32_t cadenceFrame, std::uint32_t frames, void* destination, std::uint32_t& written,
                         tnAudioTimeline& timeline) const;
    // The channel out of one read of the source's audio (source, bytes of it,
    // its chunks as the source described them) into destination as mono
    // samples, described by out's one entry. PCM chunks are walked by their
    // channel counts; AES3 channel c is word c mod 8 of chunk c / 8. Another
    // layout writes nothing and leaves out empty.
    static tnResult extractChannel(const std::uint8_t* source, std::uint32_t bytes,
                                   const tnAudioChunkInformation& chunks, std::uint32_t channel, void* destination,
                                   std::uint32_t& written, tnAudioChunkInformation& out);

    // The same media (asset item UIDs equal, exactly), in point and length.
    bool sameSource(const tnDelegatedClip& other) const;
    // The first frame of the source used (frames of its timecode).
    std::uint32_t inPoint() const;
    // The frames the clip plays.
    std::uint32_t length() const;
    std::uint32_t timelinePosition() const;
    bool isFiller() const { return m_filler; }
    bool isLongGop() const { return m_longGop; }
    void setLongGop(bool longGop) { m_longGop = longGop; }
    // The source channel an audio clip plays, over all the source's tracks.
    std::uint8_t channel() const;
    const std::shared_ptr<tnClip>& edlClip() const { return m_clip; }
    const std::shared_ptr<tnDelegatedEPIReader>& reader() const { return m_reader; }
    // A filler's reader and the description of its source, from its track's
    // first real clip.
    void useReaderOf(const tnDelegatedClip& real, const compositionInfo& description);
    std::size_t audioBufferBytes() const { return m_audio ? m_audio->buffer.size() : 0; }

private:
    // The last read of the source's audio, shared by the clips that share the
    // reader: the audio tracks of one range ask for the same frames one after
    // another, and a source reader gives a frame's audio once (its readers
    // read forward).
    struct SourceAudio {
        std::vector<std::uint8_t> buffer;
        std::uint32_t bytes = 0;
        tnAudioChunkInformation chunks;
        bool held = false;
        std::uint32_t position = 0;
        std::uint32_t frames = 0;
    };

    tnResult acquireReader(SrvrParam& params, compositionInfo& info);
    // The source's audio of the frames, read once for every clip of the reader.
    tnResult readSource(std::uint32_t position, std::uint32_t frames, SourceAudio*& audio);

    std::shared_ptr<tnDelegatedPluginsManager> m_registry;
    std::shared_ptr<tnClip> m_clip;
    std::shared_ptr<tnDelegatedEPIReader> m_reader;
    bool m_filler = false;
    bool m_longGop = false;
    Buffers m_buffers;
    std::shared_ptr<SourceAudio> m_audio;
    // The source's description, which a filler's silence follows.
    std::shared_ptr<const tnWriteComposition> m_description;
};

// One track of a delegated composition: the EDL track's clips in timeline
// order with a filler in every gap (none after the last clip), read strictly
// forward by a cursor. Read by one thread at a time.
class tnDelegatedTrack {
public:
    using Clips = std::vector<std::shared_ptr<tnDelegatedClip>>;

    // After its last clip a long-GOP clip is read again at its end until
    // its reader has given this many post-charge results, or this many more
    // reads than that gave none.
    static constexpr std::uint32_t kPostChargeResults = 7;
    static constexpr std::uint32_t kEndReadsBound = 2 * kPostChargeResults;

    tnDelegatedTrack(std::shared_ptr<tnDelegatedPluginsManager> registry, std::shared_ptr<tnTrack> track);
    tnDelegatedTrack(const tnDelegatedTrack&) = delete;
    tnDelegatedTrack& operator=(const tnDelegatedTrack&) = delete;
    virtual ~tnDelegatedTrack();

    virtual const Clips& clips() const { return m_clips; }
    // Opens the real clips in order (the first failure returned, later clips
    // left unopened) and gives the fillers the first real clip's reader; the
    // track's descriptions go into the caller's info (tnDelegatedComposition).
    tnResult open(const SrvrParam& params, compositionInfo& info);
    // The current clip's frame at the cursor; throws TN_E_INVALID_TRACK_NUMBER
    // on a track that is not video.
    virtual tnResult readVideo(void* buffer, std::uint32_t* length, std::uint32_t* clipLength, tnFrameInfo* info);
    // The frames' mono audio from the cursor on, across clip ends; written
    // adds the bytes. Throws on a track that is not audio. The last piece's
    // result.
    virtual tnResult readAudio(std::uint32_t frames, void* destination, std::uint32_t& written,
                               tnAudioTimeline& timeline);
    virtual tnResult readData(void* buffer, std::uint32_t* length);
    // Moves the cursor on after a read of frames that gave the result.
    tnResult advance(tnResult result, std::uint32_t frames = 1);

    std::shared_ptr<tnDelegatedClip> currentClip() const;
    std::shared_ptr<tnDelegatedClip> clipAt(std::size_t index) const;
    std::uint8_t firstClipChannel() const;
    void addFiller(std::uint32_t position, std::uint32_t length);

    std::uint32_t type() const { return m_type; }
    void setType(std::uint32_t type) { m_type = type; }
    std::uint32_t clipIndex() const { return m_index; }
    std::uint32_t position() const { return m_position; }

private:
    void checkType(std::uint32_t wanted, const wchar_t* refusal) const;
    void describeVideo(tnDelegatedClip& clip, const compositionInfo& local, bool first, compositionInfo& info);

    std::shared_ptr<tnDelegatedPluginsManager> m_registry;
    std::uint32_t m_type = 0;
    std::shared_ptr<tnTrack> m_track;
    Clips m_clips;
    std::uint32_t m_index = 0;
    std::uint32_t m_position = 0;
    std::uint32_t m_postCharges = 0;
    std::uint32_t m_endReads = 0;
};

// An EDL read as one movie: its tracks mirrored by delegated tracks, each
// clip's media read through the reader of its own server's plug-in, gaps
// read as black and silence, every audio track one channel. Only the first
// video track is read; there are no data tracks.
class tnDelegatedComposition {
public:
    using Tracks = std::vector<std::shared_ptr<tnDelegatedTrack>>;

    tnDelegatedComposition(std::shared_ptr<tnDelegatedPluginsManager> registry,
                           std::shared_ptr<tnComposition> composition);
    tnDelegatedComposition(const tnDelegatedComposition&) = delete;
    tnDelegatedComposition& operator=(const tnDelegatedComposition&) = delete;
    virtual ~tnDelegatedComposition();

    // The list of a kind (0 video, 1 audio, 2 data); null for another.
    virtual const Tracks* tracks(int kind) const;
    virtual std::uint32_t audioTrackCount() const { return static_cast<std::uint32_t>(m_audio.size()); }
    virtual std::uint32_t videoTrackCount() const { return static_cast<std::uint32_t>(m_video.size()); }
    virtual std::uint32_t dataTrackCount() const { return 0; }
    // TN_E_VIDEO_READ without video or for the black frame; otherwise the
    // first video track's next frame (the frame number is not used).
    virtual tnResult readVideo(std::uint32_t frame, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                               tnFrameInfo* info);
    // Every audio track's next frames one after another, one timeline each
    // appended; bytes is added to. TN_E_NO_AUDIO_TRACKS without audio; else
    // the last track's result.
    virtual tnResult readAudio(std::uint32_t frame, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                               std::vector<tnAudioTimeline>& timelines);
    // TN_E_VIDEO_READ: there are no data tracks.
    virtual tnResult readData(std::uint32_t frame, void* buffer, std::uint32_t* length);

    // Asks every source for the EDL's rate, opens the video tracks, then,
    // when they all opened, the audio tracks; the last result. The info
    // then describes the conformed movie: the video of the first real video
    // clip, one channel per audio track in the first real audio clip's
    // sampling.
    tnResult open(SrvrParam& params, compositionInfo& info);
    std::shared_ptr<tnDelegatedTrack> videoTrack(std::size_t index) const;
    std::shared_ptr<tnDelegatedTrack> audioTrack(std::size_t index) const;
    const std::shared_ptr<tnComposition>& sourceComposition() const { return m_composition; }
    const std::shared_ptr<tnDelegatedPluginsManager>& registry() const { return m_registry; }

private:
    std::shared_ptr<tnComposition> m_composition;
    std::shared_ptr<tnDelegatedPluginsManager> m_registry;
    Tracks m_video;
    Tracks m_audio;
    Tracks m_data;
};
