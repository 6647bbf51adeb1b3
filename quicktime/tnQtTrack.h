#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ILongGOPFrameInformationSource.h"
#include "MP4Descriptor.h"
#include "SPS_PPS_set.h"
#include "tnQtClip.h"
#include "tnQtReference.h"
#include "tnTrack.h"

// The track of one 'trak' atom of a parsed movie: its clips (one per section
// of samples sharing a sample description), the tables the parser hands over
// ('stts' runs, sync samples, composition offsets) and the operations that
// turn them into the clips' sample maps and lengths in frames. It answers the
// transcode calculator's questions about key frames from its sync samples.
//
// The parser calls, per track: addTimeToSample per 'stts' entry; while reading
// 'stsc' findClipForDescription, cloneClipForSection and the clips'
// addStscEntry; after 'stsz' setConstantSampleSize or applySampleSizes; after
// 'stco'/'co64' mapSamples; at the end of the parse mapAudioPackets (audio)
// and trimToDuration (video). A track is used by one thread at a time.
class tnQtTrack : public tnTrack, public MPEGLib::ILongGOPFrameInformationSource {
public:
    // Composition offsets as runs of samples sharing one offset.
    struct OffsetRun {
        std::uint32_t count = 0;
        std::int32_t offset = 0;
    };

    tnQtTrack() = default;
    ~tnQtTrack() override;

    // tnTrack. A long-GOP MPEG or H.264 clip gets its transcode counts from
    // the sync samples before reading starts.
    void startClip(ClipList::iterator clip) override;
    // Takes the other's aspect when the track has none.
    void adoptAspect(const tnEssenceAttr& attr) override;
    // Gives the track's aspect to the other when it has none.
    void shareAspect(tnEssenceAttr& other);

    // MPEGLib::ILongGOPFrameInformationSource, over the sync samples.
    bool isKeyFrame(std::uint32_t frame) override;
    bool isLastFrame(std::uint32_t frame) override;
    std::optional<std::uint32_t> nextKeyFrame(std::uint32_t frame) override;
    std::optional<std::uint32_t> previousKeyFrame(std::uint32_t frame) override;
    std::optional<std::uint32_t> keyFrameDistance(std::uint32_t frame) override;
    bool isOpenGop(std::uint32_t keyFrame) override;
    // The larger of the composition offsets' sample count and the length.
    std::uint32_t frameCount() override;
    std::uint32_t firstFrameOffset() override { return 0; }

    void addTimeToSample(std::uint32_t count, std::uint32_t duration);
    // The first clip of the description, else the last clip, else null.
    std::shared_ptr<tnQtClip> findClipForDescription(std::uint32_t index);
    // A clone of findClipForDescription's clip with an empty map, inserted
    // before the clip at position (0 first); null without a clip.
    std::shared_ptr<tnQtClip> cloneClipForSection(std::uint32_t index, std::uint32_t position);
    // The per-sample sizes of the whole track, handed to the clips in order;
    // the sizes beyond them are kept for a growing file's new chunks. Throws
    // tnException TN_E_QT_ATOM_CONTENT when a clip's entries hold more samples than the
    // table.
    void applySampleSizes(std::span<const std::uint32_t> sizes);
    void setConstantSampleSize(std::uint32_t size);
    // Places every clip's runs at the chunk offsets, sets the clips' lengths
    // and timeline positions; answers the frames the clips cover (the track's
    // own length is left for updateLength).
    std::uint32_t mapSamples(const std::vector<std::uint64_t>& chunkOffsets);
    // Audio tracks: the clips' lengths, in-points and positions in frames of
    // the rate. Throws tnException TN_E_QT_ATOM_CONTENT when the sample rate gives no
    // whole sample per frame.
    void mapAudioPackets(EFrameRate rate);
    // Video tracks: cuts the track to the duration (in time-scale units).
    void trimToDuration(std::uint64_t duration, std::uint32_t timescale);
    // The first video frame the edit list presents, counted back from the
    // composition offsets of an MP4 track (see the parser's 'trak').
    void adjustPresentationStart();

    // Finds, opens and checks the media file of each data reference of the
    // track's clips (consecutive clips of one reference once); the first
    // failure is answered.
    tnResult openReferences(const std::wstring& audioRoot, const std::wstring& videoRoot,
                            const tnQtReference::VolumeMap* map, EFrameRate rate);
    // Chooses the path by the media roots and validates the reference there.
    virtual tnResult openMedia(tnQtClip& clip, const std::wstring& readPath, const std::wstring& mapped,
                               const std::wstring& videoRoot, const std::wstring& audioRoot, EFrameRate rate);
    // Resolves and validates the first clip of the key; a video clip's
    // sampling is completed to its preset and reconciled with the movie's
    // (the movie's aspect wins). TN_E_SOURCE_VALIDATE when the media does not validate,
    // TN_E_MOV_PARSE when no preset matches.
    tnResult validateReference(std::int32_t key, EFrameRate rate, const std::wstring& path);
    // An index clip of AVC-Intra video reads through an AVC-Intra frame
    // processor of its own, preparing frames; other clips are left alone.
    void attachAvcIntraProcessor(tnQtClip& clip, const tnVS& sampling, EFrameRate rate);

    static constexpr tnResult kNotValidated = TN_E_SOURCE_VALIDATE;
    static constexpr tnResult kNoPreset = TN_E_MOV_PARSE;

    std::uint32_t mediaTimescale = 0;
    // Units of the media time scale per sample, the most common 'stts' delta.
    std::uint32_t sampleDuration = 0;
    std::list<std::pair<std::uint32_t, std::uint32_t>> timeToSample;
    std::vector<std::uint32_t> syncSamples;
    std::vector<OffsetRun> compositionOffsets;
    std::uint64_t compositionOffsetCount = 0;
    std::vector<std::uint32_t> pendingSampleSizes;
    // Media time of the first sample presented (a single edit's), 0 when none.
    std::uint32_t mediaStartOffset = 0;
    // 'tkhd' duration in movie time-scale units.
    std::uint64_t duration = 0;
    std::shared_ptr<MP4esdsDescriptor> descriptor;
    std::shared_ptr<SPS_PPS_set> parameterSets;
    std::optional<std::uint32_t> h264Preset;
    std::shared_ptr<const std::vector<std::uint8_t>> ffv1Private;
};
