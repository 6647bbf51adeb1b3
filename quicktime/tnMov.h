#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tnMovWriting.h"
#include "tnWrapper.h"

class tnComposition;
class tnFrameProcessor;
class tnQtParser;

// The wrapper of one QuickTime (.mov) or MP4 file, reading side: it parses the
// file into a composition with a QuickTime parser (made on the first parse and
// kept) and reads frames through its essence, handing H.264 and AVC-Intra
// frames to the parser's frame processor. The self-contained clips of the
// composition hold the movie itself as their wrapper.
//
// Used by one thread at a time.
class tnMov : public tnWrapper {
public:
    // The bytes in front of each IMX frame of a KLV-wrapped movie: a 16-byte
    // key and a 4-byte length.
    static constexpr std::uint32_t kImxPrefixBytes = 20;
    static constexpr tnResult kBufferTooSmall = TN_E_READ;

    // Without a codec the movie makes and owns a pass-through codec.
    tnMov(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot, std::unique_ptr<tnCodec> codec = nullptr);
    ~tnMov() override;

    // A plain movie over the essence: no thread slot (-1) and the default codec.
    static std::shared_ptr<tnMov> create(std::shared_ptr<tnEssence> essence);

    // Fills the composition from the file: opens the essence when needed, makes
    // the parser (validation switch as tnQtParser's), reads with the essence
    // in its small-read mode (restored afterwards) and answers 0 or the code
    // of the failure. With the index switch 1 the file is a partial-restore
    // index movie and the parser a tnQtKXRParser (made in place of any other).
    virtual tnResult parse(tnComposition* composition, std::int32_t validationSwitch, std::int32_t indexSwitch,
                           const wchar_t* path, const wchar_t* folder, void* output);
    // Makes the parser once.
    virtual void createParser(std::int32_t validationSwitch);

    // Video (kind 3) frames of a KLV-wrapped movie are read with their 20-byte
    // prefix. After a successful video read the parser's frame processor (if
    // any) works on the frame in place, with capacity bytes of room; its
    // failure becomes the read's. The other arguments are tnEssence::readFrame's.
    virtual tnResult readVideoFrame(std::uint32_t kind, std::uint32_t unitIndex, std::uint64_t byteOffset,
                                    std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                                    std::uint32_t divisor, void* data, std::uint32_t capacity, std::uint32_t* unitCount,
                                    std::uint32_t* lengthRead);

    // tnWrapper. A frame read through the plain interface has no room beyond
    // the bytes asked for.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                       std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                       std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead) override;
    // Opens the essence as a QuickTime file.
    tnResult open() override;
    // Positions the essence (past an IMX frame's prefix) and lets the codec
    // sense it; true when the codec answered 0.
    bool validate(EFrameRate rate, tnCodec* codec, std::uint64_t position) override;
    // The parser's composition's video attributes while it has them, else the
    // codec's.
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    void setEssenceAttr(const tnEssenceAttr& attr) override;

    // A frame processor of the wrapper's own (an index clip's AVC-Intra
    // processor), run in place of the parser's.
    void setFrameProcessor(std::shared_ptr<tnFrameProcessor> processor) { m_frameProcessor = std::move(processor); }
    const std::shared_ptr<tnFrameProcessor>& frameProcessor() const { return m_frameProcessor; }

    // FFV1 codec-private bytes handed over by a parent movie's parser.
    void setCodecPrivate(std::shared_ptr<const std::vector<std::uint8_t>> bytes) { m_codecPrivate = std::move(bytes); }
    const std::shared_ptr<const std::vector<std::uint8_t>>& codecPrivate() const { return m_codecPrivate; }

    bool imxPrefix() const { return m_imxPrefix; }
    void setImxPrefix(bool prefix) { m_imxPrefix = prefix; }
    bool referencedMovie() const { return m_referencedMovie; }
    void setReferencedMovie(bool referenced) { m_referencedMovie = referenced; }
    std::int32_t threadSlot() const { return m_threadSlot; }
    const std::shared_ptr<tnQtParser>& parser() const { return m_parser; }
    // The wrapper flag a frame probe saves and restores with the record state.
    bool readFlag() const { return m_BufferFlag; }
    void setReadFlag(bool flag) { m_BufferFlag = flag; }

    // ---- Writing side (tnMovWrite.cpp, tnMovStatics.cpp) ----
    // After a writer has put the media data into the file: builds the movie
    // header tree from the composition and the sample description and saves
    // it at the essence's write position, then closes the essence. A movie
    // that reads, or has no composition, only closes. 0 or the save's failure.
    virtual tnResult writeMovieHeader();
    // Chunk planning of an interleaving writer; nothing here.
    virtual void planInterleave() {}
    // The 16 bytes at the position that head media data of mediaSize bytes:
    // a 64-bit 'mdat' header with use64BitOffsets, else a 'wide' atom and a
    // 32-bit 'mdat' header.
    virtual tnResult writeMdatHeader(std::uint64_t position, std::uint64_t mediaSize);
    // The payload or table function of a static function id; an unknown id
    // is logged and thrown (TN_E_ASSERTION).
    virtual tnMovFunction staticFunction(std::int32_t id);
    virtual std::uint32_t stscEntryCount() { return videoStscEntryCount(); }
    virtual std::uint32_t postChargeCount() const { return m_postChargeCount; }
    virtual std::uint32_t audioSizeTableCount(std::int32_t) { return 0; }
    virtual std::uint32_t audioStscEntryCount();
    virtual std::uint32_t audioChunkCount();
    virtual std::uint32_t videoStscEntryCount();
    virtual std::uint32_t videoChunkCount();
    // 1 when the composition has audio channels.
    virtual std::uint32_t audioTrackCount();
    virtual void addAudioTracks(tnQtAtom& moov, std::int32_t& trackCounter);
    virtual void finishTree(tnQtAtom&) {}
    // The PCM sound entry; none for sample sizes other than 16 and 24 bits.
    virtual std::unique_ptr<tnQtAtom> audioSampleEntry();
    virtual std::uint32_t aliasPayloadSize() { return 4; }

    // The fill or table function of an id, thrown when the id has the other kind.
    tnQtAtom::FillFunction fillFunction(std::int32_t id);
    tnQtAtom::TableFunction tableFunction(std::int32_t id);
    void addAudioTrack(tnQtAtom& moov, std::int32_t& trackCounter);
    // A 'trak' of the kind and tag with its 'tkhd', 'edts' (edit table
    // function editId) and 'mdia' with 'mdhd' (fill mediaTimesId) and 'hdlr';
    // answers the new 'minf' (and the 'trak' through trak).
    tnQtAtom* addTrackStart(tnQtAtom& moov, std::int32_t kind, std::int32_t tag, std::int32_t editId,
                            std::int32_t mediaTimesId, tnQtAtom** trak = nullptr);
    // The timecode track of the tag, whose one sample lies in the movie file.
    void addTimecodeTrack(tnQtAtom& moov, std::int32_t tag);

    // The video sample list.
    void addSample(std::uint64_t offset, std::uint32_t size, std::int32_t compositionOffset, std::uint8_t flags);
    bool getSample(std::size_t n, std::uint64_t* offset, std::uint32_t* size, std::int32_t* compositionOffset,
                   std::uint8_t* flags) const;
    const std::deque<tnMovSample>& samples() const { return m_samples; }

    tnWriteComposition* composition() const { return m_composition; }
    const std::shared_ptr<tnMovAttr>& movAttr() const { return m_movAttr; }
    bool mp4() const { return m_mp4; }
    bool use64BitOffsets() const { return m_use64BitOffsets; }
    bool typedSamples() const { return m_typedSamples; }
    std::uint32_t mediaStart() const { return m_mediaStart; }
    std::uint32_t preChargeCount() const { return m_preChargeCount; }
    std::uint32_t channelsPerTrack() const { return m_channelsPerTrack; }
    void setChannelsPerTrack(std::uint32_t channels) { m_channelsPerTrack = channels; }
    void setAudioTrackCount(std::uint32_t tracks) { m_audioTrackCount = tracks; }
    std::uint32_t audioTrackMember() const { return m_audioTrackCount; }
    // The H.264 parameter sets of the stream written; null until the first.
    const std::shared_ptr<SPS_PPS_set>& parameterSets() const { return m_parameterSets; }
    // The frames of the video chunks of one second: A1, B1, A2, B2.
    void setFramesPerChunk(std::uint8_t a1, std::uint8_t b1, std::uint8_t a2, std::uint8_t b2);
    // The reference-movie layout writes one chunk of A1 frames after another.
    void setInterleavedLayout(bool interleaved) { m_interleavedLayout = interleaved; }
    std::uint32_t nextTrackId() const { return m_nextTrackId; }
    // The metadata key of the source identifier.
    static constexpr const char* kSourceIdKey = "com.halvex.sourceid";
    // The composition's source identifier (its name when it has none), UTF-8.
    static std::string sourceIdentifier(const tnWriteComposition& composition);

protected:
    // For wrappers that make a parser of their own class.
    void setParser(std::shared_ptr<tnQtParser> parser) { m_parser = std::move(parser); }

    std::uint8_t m_framesPerChunk[4] = {};
    bool m_interleavedLayout = true;
    std::uint32_t m_mediaStart = 0;
    std::shared_ptr<tnMovAttr> m_movAttr;
    bool m_use64BitOffsets = false;
    tnWriteComposition* m_composition = nullptr;
    std::shared_ptr<SPS_PPS_set> m_parameterSets;
    bool m_typedSamples = false;
    std::uint32_t m_preChargeCount = 0;
    std::deque<tnMovSample> m_samples;
    std::uint32_t m_postChargeCount = 0;
    bool m_mp4 = false;
    std::uint32_t m_channelsPerTrack = 0;
    std::uint32_t m_audioTrackCount = 1;
    // The 'mvhd' next-track ID of the tree being saved.
    std::uint32_t m_nextTrackId = 4;

private:
    bool m_imxPrefix = false;
    std::int32_t m_threadSlot;
    std::shared_ptr<const std::vector<std::uint8_t>> m_codecPrivate;
    std::shared_ptr<tnFrameProcessor> m_frameProcessor;
    bool m_referencedMovie = false;
    std::shared_ptr<tnQtParser> m_parser;
};
