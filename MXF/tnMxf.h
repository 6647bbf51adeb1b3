#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tnUL.h"
#include "tnWrapper.h"

class KLVset;
class compositionInfo;
class tnClip;
class tnComposition;
class tnMxfAttr;
class tnMxfParser;
class tnWriteComposition;

// The MXF wrapper: it owns the file's parser and the table of labels that the
// file uses under dynamic local tags. Header-metadata sets whose items have no
// fixed local tag ask the wrapper for one while they are built; the parser
// enters a file's own dynamic tags from its primer pack first, so the sets of
// a file being read are declared under the file's tags.
class tnMxf : public tnWrapper {
public:
    static constexpr std::uint16_t kFirstDynamicTag = 0x8000;

    explicit tnMxf(std::shared_ptr<tnEssence> essence);
    ~tnMxf() override;

    static std::shared_ptr<tnMxf> create(std::shared_ptr<tnEssence> essence);

    // The parser, made on first use.
    std::shared_ptr<tnMxfParser> parser();
    // The parser when one was made, else empty.
    const std::shared_ptr<tnMxfParser>& currentParser() const { return m_parser; }
    std::shared_ptr<tnMxfParser> getParser() const { return m_parser; }
    // A parser that has read the file already (the clips of a composition
    // share their file's parser).
    void attachParser(std::shared_ptr<tnMxfParser> parser) { m_parser = std::move(parser); }

    // Frame access (tnMxfRead.cpp). Track types: 3 video, 4 audio, 5 data.
    static constexpr tnResult kNotAligned = TN_E_MXF_FRAME_ALIGNMENT;
    static constexpr tnResult kPrematureEnd = TN_E_PREMATURE_END_OF_FILE;
    static constexpr tnResult kBadlyFormed = TN_E_MXF_MALFORMED;
    // A content package without the element asked for.
    static constexpr tnResult kNoSuchElement = TN_E_READ;

    // Opens the essence and parses the file into the composition.
    tnResult parse(tnComposition& composition);
    bool getVideoSampling(tnVS& sampling) override;
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    // Makes sure the file is parsed; false for a codec other than none.
    bool validate(EFrameRate rate, tnCodec* codec, std::uint64_t unused) override;
    tnResult open() override;
    // The arguments of tnWrapper::readFrame: type, frame (the parser's origin
    // is added), skip bytes, unused, wanted bytes (never more than the buffer
    // holds), capacity, unused, buffer, in-record frame counter, bytes read.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t frame, std::uint64_t skip, std::uint32_t unused,
                       std::uint32_t wanted, std::uint32_t capacity, std::uint32_t unused2, void* buffer,
                       std::uint32_t* counter, std::uint32_t* delivered) override;
    // The core of readFrame: edit units, no padding of short audio.
    tnResult readFrameData(std::uint32_t trackType, std::uint32_t frame, std::uint64_t skip, std::uint32_t wanted,
                           std::uint32_t capacity, std::uint8_t* buffer, std::uint32_t& counter,
                           std::uint32_t& delivered);
    void setSeeds(const tnUtils::UtilValue<std::uint64_t>& indexOffset,
                  const tnUtils::UtilValue<std::int32_t>& bitRate);
    void planLongGopTranscode(tnClip& clip);
    void clearFrameCache() { m_frameCache.clear(); }
    std::size_t frameCacheSize() const { return m_frameCache.size(); }
    std::int16_t soundElementIndex() const { return m_soundElementIndex; }
    void setSoundElementIndex(std::int16_t index) { m_soundElementIndex = index; }
    // Reads of the file's bytes made by this wrapper (content packages and
    // clip-wrapped frames), for callers that watch the cost of a read.
    std::uint64_t fileReads() const { return m_fileReads; }

    // The tag the table holds for the label; else the label enters the table
    // under tag, or under the next free dynamic tag when tag is 0.
    virtual std::uint16_t registerLabel(const tnUL& label, std::uint16_t tag);
    // The tag the table holds for the label 06.0E.2B.34 (head) + tail; else the
    // label enters the table under the next free dynamic tag.
    virtual std::uint16_t registerNewLabel(const std::array<std::uint8_t, 12>& tail, const std::wstring& name,
                                           const std::array<std::uint8_t, 4>& head = {0x06, 0x0E, 0x2B, 0x34});
    // Empties the table; the next new label still gets a fresh tag.
    virtual void clearLabels();
    // Hands the writer's extra header fill to the parser, when there is one.
    virtual void setHeaderReserve(std::uint32_t bytes);

    // The writer's flags word and audio layout from the write composition's
    // total audio channels, then the output file created: 0, or kCreateFailed.
    static constexpr tnResult kCreateFailed = TN_E_FILE_CREATE;
    static constexpr std::uint64_t kEightChannelTracks = 0x400;
    static constexpr std::uint64_t kEightChannelTracksToo = 0x100000000ull;
    static constexpr std::uint64_t kMonoTracks = 0x2000;
    static constexpr std::uint64_t kPairTracks = 0x4000;
    virtual tnResult setupWrite(const tnWriteComposition& composition, std::uint64_t flags);
    // The attribute object of a picture track, by the family of the first
    // output sampling: 0, or kVideoUnsupported (out untouched). An "mpeg2"
    // sampling without a whole "mpeg max gop length" throws tnException
    // E_FAIL. Its essence attributes are the description's, its flags word
    // the one given.
    static constexpr tnResult kVideoUnsupported = TN_E_VIDEO_TYPE_UNSUPPORTED;
    static tnResult makeVideoAttr(const compositionInfo& info, std::uint64_t flags, std::shared_ptr<tnMxfAttr>& out);
    // The same for a sound and a data track: always 0.
    static tnResult makeSoundAttr(const compositionInfo& info, std::uint64_t flags, std::shared_ptr<tnMxfAttr>& out);
    static tnResult makeDataAttr(const compositionInfo& info, std::uint64_t flags, std::shared_ptr<tnMxfAttr>& out);
    // Told of each set a writer lists in its file's model and of each index
    // segment it opens; what it answers is the listing's result. 0 here.
    virtual tnResult writerSetListed(KLVset& set);
    // The layout alone, from the total audio channel count.
    void setAudioLayout(std::uint32_t channels, std::uint64_t flags);
    std::uint64_t writerFlags() const { return m_flags; }
    std::uint32_t audioChannelTotal() const { return m_audioChannelTotal; }
    std::uint32_t audioTrackTotal() const { return m_audioTrackTotal; }
    std::uint32_t channelsPerTrack() const { return m_channelsPerTrack; }

    // The label the table holds with exactly these bytes, or null.
    const tnUL* findLabel(const tnUL::Bytes& bytes) const;
    // In the table's order (ascending hash); labels the table refused are not listed.
    tnULDictionary& labelTable() { return m_labelTable; }
    std::uint16_t nextDynamicTag() const { return m_nextDynamicTag; }
    void setNextDynamicTag(std::uint16_t tag) { m_nextDynamicTag = tag; }

private:
    tnResult seekFrame(std::uint32_t frame, std::uint64_t& position, std::uint32_t* size);
    tnResult seekBlock(std::uint32_t frame, std::uint32_t blockBytes, std::uint64_t& position);
    tnResult waitForFrameData(std::uint64_t position, std::uint32_t& counter);
    tnResult readClipWrapped(std::uint32_t trackType, std::uint32_t frame, std::uint8_t* buffer, std::uint32_t wanted,
                             std::uint32_t& counter, std::uint32_t& delivered);
    tnResult readInterleaved(std::uint32_t trackType, std::uint32_t frame, std::uint64_t skip, std::uint32_t wanted,
                             std::uint8_t* buffer, std::uint32_t& counter, std::uint32_t& delivered);
    // The element a read asks for, delivered from the file straight into the
    // caller's buffer when its package is read; the package's other elements
    // go to the caches, for the other tracks.
    struct DirectRead {
        std::uint32_t trackType = 0;
        std::uint16_t tag = 0;
        std::uint8_t* out = nullptr;
        std::uint32_t room = 0;
        std::uint64_t skip = 0;  // bytes to drop from the element's start
        bool met = false;
        std::uint64_t dropped = 0;
        std::uint32_t copied = 0;
        // Drops the bytes still to skip from the value's start and copies what
        // follows, as far as the buffer goes.
        void deliver(const std::uint8_t* value, std::uint32_t length);
    };
    tnResult readContentPackage(std::uint32_t frame, std::uint32_t& counter, DirectRead& direct);
    // The elements of the package at the essence's position: the one asked
    // for into the caller's buffer, the others into the caches.
    tnResult readPackageElements(std::uint32_t frame, DirectRead& direct);
    tnResult deliverFromFile(DirectRead& direct, std::uint32_t length, std::uint32_t prefix);
    bool inRecord();

    // Adopts a label carrying its tag in its kind; returns the tag.
    std::uint16_t adopt(std::unique_ptr<tnUL> label);

    std::shared_ptr<tnMxfParser> m_parser;
    tnULDictionary m_labelTable;
    // Labels whose hash another label of the table already has: kept here so
    // that they keep their tags.
    std::vector<std::unique_ptr<tnUL>> m_refusedLabels;
    std::uint16_t m_nextDynamicTag = kFirstDynamicTag;
    std::int16_t m_soundElementIndex = 0;
    tnUtils::UtilValue<std::uint64_t> m_seedIndexOffset;
    tnUtils::UtilValue<std::int32_t> m_seedBitRate;
    // Copies of the last clip-wrapped long-GOP video frames read.
    std::map<std::uint32_t, std::shared_ptr<std::vector<std::uint8_t>>> m_frameCache;
    std::uint64_t m_fileReads = 0;
    // While content packages are read one after the other, the essence reads
    // through its small read block, which stays locked from one package to
    // the next. Every first lock page-locks the block and every last unlock
    // releases it again, which cost more than the package's bytes; and a
    // small block lets a picture element go from the file straight into its
    // memory instead of through the block. Ends (the block unlocked, the
    // essence's former buffer mode back) when a package read stops short or
    // fails, and with the wrapper.
    class PackageReading {
    public:
        explicit PackageReading(std::shared_ptr<tnEssence> essence);
        ~PackageReading();
        PackageReading(const PackageReading&) = delete;
        PackageReading& operator=(const PackageReading&) = delete;
        const tnEssence* essence() const { return m_essence.get(); }

    private:
        std::shared_ptr<tnEssence> m_essence;
        std::uint32_t m_previousMode;
        std::optional<tnEssence::BuffLock> m_lock;
    };
    std::unique_ptr<PackageReading> m_packageReading;
    std::uint64_t m_flags = 0;
    std::uint32_t m_audioChannelTotal = 0;
    std::uint32_t m_audioTrackTotal = 0;
    std::uint32_t m_channelsPerTrack = 0;
};
