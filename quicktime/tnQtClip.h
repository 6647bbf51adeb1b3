#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "tnClip.h"
#include "tnEssenceAttr.h"
#include "tnQtSampleMap.h"

// Audio bytes read ahead by one audio read and handed out by the next: the
// unread bytes are always the last ones of the buffer.
struct tnQtAudioPacket {
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t capacity = 0;
    std::uint32_t unread = 0;

    // Copies up to wanted bytes to the destination; the bytes copied. A
    // packet handed out whole frees its data.
    std::uint32_t copyOut(std::uint8_t* destination, std::uint32_t wanted);
};

// One section of a QuickTime track: the samples described by one sample
// description, with the sample map that places them in a media file. The
// source clips (tnQtSourceClip) derive from it and read through a wrapper.
//
// The clip's frames may be trimmed at either end (an edit list's start, a
// track duration shorter than its samples): the in-point then lies headTrim
// frames in and the length excludes both trims.
class tnQtClip : public tnClip {
public:
    // One sample of a data track: its file offset and size.
    struct DataSample {
        std::uint64_t offset = 0;
        std::uint16_t size = 0;
    };

    explicit tnQtClip(std::int32_t dataRefIndex);
    // Copies the identity, the flags, the paths and the sample map, and the
    // position, in-point, length and self-contained flag; a copy starts with
    // no buffered audio, no data samples, no trims and no track attributes.
    tnQtClip(const tnQtClip& other);
    ~tnQtClip() override;

    // The base in-point plus the head trim.
    std::uint32_t getInPoint() const override;
    // A length below the present one is a length without the trims: the trims
    // are added back to it.
    void setLength(std::uint32_t length) override;
    // The base length less both trims.
    std::uint32_t getLength() const override;
    std::uint32_t getHeadValue() const override { return m_headTrim; }
    std::uint32_t getTailValue() const override { return m_tailTrim; }

    // The map's lookup; a 4-byte element header is stepped over in AES3
    // ('aese') audio.
    std::uint64_t lookupSample(std::uint64_t n, std::uint32_t* remaining, std::uint32_t* size);
    // Closes the last entry before the new first chunk and appends the entry;
    // the length follows the map's sample total.
    void addStscEntry(std::uint32_t firstChunk, std::uint32_t samplesPerChunk);
    // The length becomes the map's sample total.
    void lengthFromMap();

    tnQtSampleMap& sampleMap() { return m_sampleMap; }
    const tnQtSampleMap& sampleMap() const { return m_sampleMap; }
    std::int32_t dataRefIndex() const { return m_dataRefIndex; }
    std::uint32_t sampleDescIndex() const { return m_sampleDescIndex; }
    void setSampleDescIndex(std::uint32_t index) { m_sampleDescIndex = index; }
    const tnEssenceAttr* trackAttributes() const { return m_trackAttributes; }
    void setTrackAttributes(const tnEssenceAttr* attributes) { m_trackAttributes = attributes; }
    std::uint32_t headTrim() const { return m_headTrim; }
    void setHeadTrim(std::uint32_t frames) { m_headTrim = frames; }
    std::uint32_t tailTrim() const { return m_tailTrim; }
    void setTailTrim(std::uint32_t frames) { m_tailTrim = frames; }
    bool isSelfContained() const { return m_selfContained; }
    void setSelfContained(bool selfContained) { m_selfContained = selfContained; }
    bool isBlackFill() const { return m_blackFill; }
    void setBlackFill(bool blackFill) { m_blackFill = blackFill; }
    bool isInRecord() const { return m_inRecord; }
    void setInRecord(bool inRecord) { m_inRecord = inRecord; }
    // The media data offset: the byte position of the section's first chunk.
    void setMediaDataOffset(std::uint64_t offset) { storeStartOffset(offset); }
    const std::wstring& referencePath() const { return m_referencePath; }
    void setReferencePath(const std::wstring& path) { m_referencePath = path; }
    const std::string& aliasHostName() const { return m_aliasHostName; }
    // The path text of a data reference naming another file. An alias text
    // "*:HOST:rest" keeps HOST as the alias host (unless the parse was given a
    // second reference text) and becomes a backslash path once mapped.
    void setAliasPath(const std::string& text, bool secondTextGiven);
    // -1 for a self-contained clip, else the data reference index: the clips
    // of one data reference share a key.
    std::int32_t key() const { return m_selfContained ? -1 : m_dataRefIndex; }
    // Points the clip at the file of a chosen path, once: a second call
    // answers 0x80004005 and keeps the first file. "tns3:" paths are taken as
    // they are; a \\host path takes the alias host, and a folder that does
    // not exist goes through the process-wide host alias table.
    virtual tnResult resolveReference(const std::wstring& path);
    // Samples of the first AAC packet a compressed-audio read skips (its
    // priming), set by the clip's first read.
    std::uint32_t firstPacketSkip() const { return m_firstPacketSkip; }
    void setFirstPacketSkip(std::uint32_t samples) { m_firstPacketSkip = samples; }

    std::deque<tnQtAudioPacket>& pendingPackets() { return m_pendingPackets; }
    std::deque<DataSample>& dataSamples() { return m_dataSamples; }
    const std::deque<DataSample>& dataSamples() const { return m_dataSamples; }

private:
    std::int32_t m_dataRefIndex;
    std::uint32_t m_sampleDescIndex = 0;
    const tnEssenceAttr* m_trackAttributes = nullptr;
    bool m_blackFill = false;
    bool m_selfContained = false;
    bool m_inRecord = false;
    std::wstring m_referencePath;
    std::string m_aliasHostName;
    tnQtSampleMap m_sampleMap;
    std::deque<tnQtAudioPacket> m_pendingPackets;
    std::deque<DataSample> m_dataSamples;
    std::uint32_t m_headTrim = 0;
    std::uint32_t m_tailTrim = 0;
    std::uint32_t m_firstPacketSkip = 0;
};
