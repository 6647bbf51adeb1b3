#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tnByteCursor.h"
#include "tnEssence.h"
#include "tnEssenceAttr.h"
#include "tnFrameProcessor.h"
#include "tnQtReference.h"
#include "tnResult.h"
#include "tnVS.h"

class IEssenceBuffer;
class tnComposition;
class tnEssenceFile;
class tnMov;
class tnQtClip;
class tnQtTrack;

// Turns one QuickTime or MP4 file into a composition: video, audio and data
// tracks whose clips place every frame in the file. It reads only the header
// atoms ('moov' and what it holds); the media data is touched only to read a
// timecode track's start frame and to probe the first frame of AVC-Intra.
//
// The walk goes over the file's top-level atoms through the essence, skipping
// 'mdat' and atoms it does not know, and stops after the first atom it
// handles, in practice 'moov', which it reads into memory whole; everything in
// it is read through bounded cursors, so a count or a size that claims more
// than its atom holds fails the parse with TN_E_QT_ATOM_CONTENT.
//
// Owned by a movie wrapper (tnMov), which makes it on its first parse; used by
// the wrapper's thread only.
class tnQtParser {
public:
    static constexpr tnResult kNullAtom = TN_E_QT_NULL_ATOM;
    static constexpr tnResult kUnsupported = TN_E_CODEC_UNSUPPORTED;
    static constexpr tnResult kMalformed = TN_E_QT_ATOM_CONTENT;
    static constexpr tnResult kRateNotKnown = TN_E_FRAME_RATE;
    static constexpr tnResult kParseFailed = TN_E_MOV_PARSE;
    static constexpr tnResult kAudioMismatch = TN_E_MIXED_SAMPLING;
    static constexpr tnResult kNoBlackFill = TN_E_INVALID_BLACK_FILE;
    // The largest header atom read into memory.
    static constexpr std::uint64_t kMaxHeaderBytes = 256u << 20;

    // The movie is the owning wrapper (held weakly); the validation switch is
    // kept for the reading of external references.
    tnQtParser(const std::shared_ptr<tnMov>& movie, std::int32_t validationSwitch);
    tnQtParser(const tnQtParser&) = delete;
    tnQtParser& operator=(const tnQtParser&) = delete;
    virtual ~tnQtParser();

    // The sample size of a sound description, as the parser takes it.
    virtual std::uint32_t audioSampleSize(std::uint32_t sampleSize, std::uint32_t format);
    virtual std::shared_ptr<tnQtTrack> newTrack();
    // The clip of a reference to a movie or an MXF file: with validation
    // switch 1 a clip over a new, unopened movie that the reference
    // resolution opens; otherwise a clip over a reference movie whose buffer
    // is shared per path. Takes the next reference index from counter.
    virtual std::shared_ptr<tnQtClip> makeReferenceClip(const std::wstring& path, std::int32_t& counter);
    // A new essence file over the buffer kept for the path: every reference
    // to one path shares one buffer, each with its own position.
    std::shared_ptr<tnEssenceFile> essenceForReference(const std::wstring& path);
    std::shared_ptr<tnEssenceFile> newEssenceFile() const;

    // Fills the composition; the texts may be null. Answers 0 or throws
    // tnException with the failure's code (logged).
    tnResult parse(tnComposition* composition, const wchar_t* firstText, const wchar_t* secondText, void* output);
    // Opens the essence and parses; false when a tnException escapes.
    bool parseQuietly(tnComposition* composition);
    // The first audio track's audio fields into the attributes; false without
    // a composition with video.
    bool audioAttributes(tnEssenceAttr& attr) const;
    // The composition's video attributes while a parse runs.
    bool videoEssenceAttr(tnEssenceAttr& attr) const;
    void setVideoEssenceAttr(const tnEssenceAttr& attr);

    const std::shared_ptr<tnFrameProcessor>& frameProcessor() const { return m_frameProcessor; }
    // True for the parser of partial-restore index movies: every data
    // reference naming a file is a reference clip, and no frame is probed
    // (that read would start a restore).
    virtual bool readsIndex() const { return false; }
    bool isMp4() const { return m_mp4; }
    std::uint32_t movieTimescale() const { return m_movieTimescale; }
    std::uint64_t movieDuration() const { return m_movieDuration; }
    tnResult status() const { return m_status; }

protected:
    const std::shared_ptr<tnEssence>& essence() const { return m_essence; }
    std::int32_t threadSlot() const { return m_threadSlot; }

private:
    // An atom remembered for later: its payload inside the header bytes.
    struct Deferred {
        std::span<const std::uint8_t> payload;
        bool wide = false;  // 'co64'
    };

    // The walk.
    void walkFile();
    std::uint64_t parseContainer(tn::ByteCursor& in, int depth);
    void dispatch(std::uint32_t type, tn::ByteCursor& body, int depth);
    void readContainer(std::uint32_t type, tn::ByteCursor& body, int depth);
    void readChildren(tn::ByteCursor& body, int depth);
    void readTrack(tn::ByteCursor& body, int depth);
    void finishTrack();
    // The AVC-Intra first-frame probe and what the movie takes from the video.
    void probeFirstFrame();
    tnQtTrack& track(std::uint32_t type);
    tnComposition& composition();

    // Headers, frame rate and timecode.
    void readMovieHeader(tn::ByteCursor& body);
    void readTrackHeader(tn::ByteCursor& body);
    void readMediaHeader(tn::ByteCursor& body);
    void readHandler(tn::ByteCursor& body);
    void readEditList(tn::ByteCursor& body);
    void readTimeToSample(tn::ByteCursor& body, int depth);
    void readSampleDescriptions(int depth);
    void readTimecodeSampleEntry(tn::ByteCursor& entry);
    void readTimecodeSample(tn::ByteCursor& body, bool wide);
    void setTimecode();

    // Data references.
    void readDataReferences(tn::ByteCursor& body);
    // One 'dref' entry at the cursor; answers its size.
    std::uint32_t readDataReference(tn::ByteCursor& body, std::int32_t& counter);
    void readCodeAtom(tn::ByteCursor& body);
    // The caller's volume map, handed in as the parse's output pointer.
    const tnQtReference::VolumeMap* volumeMap() const { return static_cast<const tnQtReference::VolumeMap*>(m_output); }
    void attachClip(std::uint32_t dataRefIndex, std::uint32_t position, std::uint32_t format, bool video);
    void retypeVideoClips(const tnVS& sampling);
    tnResult assignBlackFillFile();

    // Video sample descriptions.
    void readVideoSampleEntry(tn::ByteCursor& entry, int depth, std::uint32_t& counter);
    tnVS buildVideoSampling(std::uint32_t format, std::uint16_t depthField, tn::ByteCursor& entry, int depth,
                            std::uint32_t counter);
    tnVS buildH264(std::uint32_t format, tn::ByteCursor& entry, int depth);
    tnVS buildMpeg4Video(tn::ByteCursor& entry, int depth);
    tnVS buildProRes(std::uint32_t format, tn::ByteCursor& entry, int depth);
    tnVS buildDV(std::uint32_t format, tn::ByteCursor& entry, int depth);
    tnVS buildMpeg2(std::uint32_t format, tn::ByteCursor& entry, int depth);
    tnVS buildMpeg2Generic(tn::ByteCursor& entry, int depth, std::int32_t gop);
    tnVS buildDNxHD(tn::ByteCursor& entry);
    tnVS buildUncompressed(std::uint32_t format, tn::ByteCursor& entry, int depth);
    void setAspect();
    std::int32_t readDnxhdResolution(tn::ByteCursor& entry);
    void readPixelAspect(tn::ByteCursor& body);
    void readFieldInfo(tn::ByteCursor& body);
    void readJ2kInfo(tn::ByteCursor& body);
    void readMpegInfo(tn::ByteCursor& body);
    void readAvcConfig(tn::ByteCursor& body);
    void readElementaryStreamDescriptor(tn::ByteCursor& body);

    // Audio sample descriptions.
    void readAudioSampleEntry(tn::ByteCursor& entry, int depth, std::uint32_t& counter);
    std::uint32_t readWaveAtom(tn::ByteCursor& body);

    // Sample tables and data tracks.
    void readSampleToChunk(tn::ByteCursor& body);
    void readChunkOffsets(tn::ByteCursor& body, bool wide);
    void readSampleSizes(tn::ByteCursor& body);
    void readVideoSampleSizes(std::uint32_t constantSize, std::uint32_t count, tn::ByteCursor& body);
    std::vector<std::uint32_t> readSampleSizeTable(tn::ByteCursor& body, std::uint32_t count, std::uint32_t* largest,
                                                   std::uint64_t* sum);
    void readSyncSamples(tn::ByteCursor& body);
    void readCompositionOffsets(tn::ByteCursor& body);
    void readAuxTrack(tn::ByteCursor& body, std::int32_t kind);
    void readAuxSampleInfo(tn::ByteCursor& body);

    // The current track's video sampling and frame rate.
    tnVS& trackSampling();
    EFrameRate trackRate();
    void requireTrackRate();

    std::shared_ptr<tnEssence> m_essence;
    std::int32_t m_threadSlot;
    std::shared_ptr<tnQtTrack> m_track;
    tnComposition* m_composition = nullptr;
    std::uint32_t m_movieTimescale = 0;
    std::uint64_t m_movieDuration = 0;
    bool m_timecodeSeen = false;
    std::uint32_t m_timecodeFlags = 0;
    bool m_startFrameKnown = false;
    std::uint32_t m_startFrame = 0;
    bool m_captionHandler = false;
    bool m_timecodeHandler = false;
    std::int32_t m_validationSwitch;
    std::wstring m_firstText;
    std::wstring m_secondText;
    void* m_output = nullptr;
    std::uint32_t m_firstVideoFourCC = 0;
    tnResult m_status = TN_S_OK;
    std::weak_ptr<tnMov> m_movie;
    std::vector<std::shared_ptr<tnQtClip>> m_dataRefClips;
    bool m_aliasAbsolutePath = false;
    bool m_codeReferences = false;
    std::map<std::wstring, std::shared_ptr<IEssenceBuffer>> m_referenceCache;
    std::shared_ptr<tnFrameProcessor> m_frameProcessor;
    // The header atom being read, and the atoms of the current track kept for
    // later: the sample descriptions until 'stts', the sizes and chunk
    // offsets until 'stsc'.
    std::vector<std::uint8_t> m_header;
    std::optional<Deferred> m_sampleDescriptions;
    int m_sampleDescriptionDepth = 0;
    bool m_stscRead = false;
    std::optional<Deferred> m_deferredChunkOffsets;
    std::optional<Deferred> m_deferredSampleSizes;
    // How the current track numbers its sync samples, once its first table said.
    std::optional<bool> m_syncOneBased;
    bool m_mp4 = false;
};
