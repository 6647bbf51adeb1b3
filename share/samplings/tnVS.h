#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "tnAttributes.h"
#include "tnFrameRateHelper.h"

class tnXmlStreamWriter;

// A video sampling: an attribute set over the video vocabulary of
// tnAttributeKeys.h (family, codec, brand, rasters, bit depth and rate,
// chroma, scan, codec parameters). The frame rate is not part of it.
class tnVS : public tnAttributes {
public:
    tnVS() = default;
    tnVS(const tnVS&) = default;
    tnVS& operator=(const tnVS&) = default;
    tnVS(tnVS&&) noexcept = default;
    tnVS& operator=(tnVS&&) = default;
    ~tnVS() override = default;

    // Implicit on purpose: any attribute set can be taken as a sampling.
    tnVS(const tnAttributes& attributes) : tnAttributes(attributes) {}
    // Takes the set's whole map over; the set is left empty and usable.
    tnVS(tnAttributes&& attributes) noexcept : tnAttributes(std::move(attributes)) {}
    // Only "family" and "codec": where every preset starts.
    tnVS(const wchar_t* family, const wchar_t* codec);
    // Reads the archive written by toXml (root item "vs"). Any other text,
    // the empty one included, throws the archive library's exception.
    explicit tnVS(const std::wstring& archiveText);

    // The pattern of the keys a complete sampling holds, every value a wildcard.
    static tnVS wildcard();
    // The pattern of a named configuration: "config name", "family", "codec"
    // and "scan" any text, "stored width" any number.
    static tnVS configWildcard();
    // The sampling holds every key of configWildcard (of any value).
    bool isNamedConfig() const;
    // tnVS::wildcard with its wildcards filled from the sampling: the keys the
    // sampling lacks stay wildcards, and no other key is added.
    static tnVS projectBasicKeys(const tnVS& sampling);

    // Equal "family" and "codec" texts; a missing key throws the not-found
    // tnException of tnAttributes::get.
    bool isSameCodec(const tnVS& other) const;

    // The diagnostic dump: "<tnVS>", one line per entry in key order, "</tnVS>".
    std::wstring toXmlText() const;
    // The XML archive text with the root item "vs"; an empty sampling too.
    std::wstring toXml() const;
    // One "attr" element per text or integer entry, in key order, with the
    // attributes "key", "type" (0 text, 1 integer) and "valstr" or "valint".
    void writeXml(tnXmlStreamWriter& writer) const;

    // The value of a key; a missing key or another type throws tnException
    // 0x80004005 as tnAttributes::get and the value readers do.
    std::int32_t intValue(const std::wstring& key) const;
    const std::wstring& stringValue(const std::wstring& key) const;
    // A non-zero "config default"; false without one. A text there throws.
    bool isConfigDefault() const;
    // The key's value matches the given one (wildcards on either side match);
    // false when the key is missing.
    bool matchesValue(const std::wstring& key, const tnAttributes::Value& value) const;

    // Kinds of H.264. The AVC-Intra tests compare with the AVC-Intra preset of
    // the sampling's own scan and stored height, whatever its brand; a missing
    // key or a refused height answers false.
    bool isAvcIntra50() const;
    bool isAvcIntra100() const;
    bool isAvcIntra() const;
    bool isH264() const;
    bool isXAVC() const;
    bool isLongGopH264() const;
    // A display height of 720 lines or more; false when it is not an integer.
    bool isHD() const;
    // A display height below 720 lines; false when missing or not an integer.
    bool isSD() const;
    // Raster class 5 or 6; false when the class cannot be told.
    bool is4K() const;
    // "display width" and "display height" (required) in lowest terms: 16 and 9
    // for 1920 x 1080. Both sizes 0 give 0 and 0.
    void displayAspectRatio(std::int32_t& numerator, std::int32_t& denominator) const;

    // "mpeg max gop length" above 1; false without one.
    bool isLongGop() const;
    // The XDCAM formats: a Long-GOP sampling that covers the XDCAM preset built
    // from its own scan, height and GOP length. A preset that cannot be built
    // answers false; a GOP length or height that is not an integer throws.
    bool isXDCAM_HD422_50() const;
    bool isXDCAM_HD420_25() const;
    bool isXDCAM_HD420_35() const;
    bool isXDCAM_EX_35() const;
    bool isXDCAM() const;
    bool isJFIF() const;
    bool isXdcamAvcIntraOrJfif() const;

    // Bytes of one frame at the required "bit rate" (rounded down); 0 at an
    // undefined rate.
    std::uint32_t bitRateFrameBytes(EFrameRate rate) const;

    // Uncompressed pictures of the sampling, as decoders make them. Their rows:
    // the "stored height" of an SD, 720-line, 1080-line or progressive 4K
    // raster (tnVideoSamplingHelper::videoFormat); any other raster throws
    // tnException 0x80004005 "Unsupported codec res N for yuv".
    std::int32_t yuvStoredHeight() const;
    // Their packing: an uncompressed sampling's own "yuv type", else "v210" at
    // a "bit depth" of 10 and "uyvy" at any other.
    std::wstring uncompressedYuvType() const;
    // Their bytes: yuvStoredHeight rows of the stored width in that packing
    // (tnVideoSamplingHelper::yuvBytesPerRow). A missing key or a size beyond
    // 32 bits throws.
    std::uint32_t uncompressedFrameBytes() const;

    // The change mark a source reader sets on a frame's sampling (1 or 2 ask
    // the engine to reconsider transcoding at that frame); 0 elsewhere. It is
    // copied with the sampling, but neither compared nor archived.
    std::int32_t changeMark() const { return m_changeMark; }
    void setChangeMark(std::int32_t mark) { m_changeMark = mark; }

    // The complete preset this sampling describes at the rate, built by the
    // preset of its family and codec from its sizes, scan, bit rate and codec
    // keys. Throws tnException 0x80E06007 "No matching preset..." when there
    // is none, and lets the presets' refusals and the reads of required keys
    // through.
    tnVS matchPreset(EFrameRate rate) const;
    // The display and stored heights the matcher builds with: a missing height
    // stands in for the other; with neither, a 720-wide sampling takes the SD
    // height of the rate (576 at 25 frames/s, else 480).
    void presetHeights(EFrameRate rate, std::int32_t& displayHeight, std::int32_t& storedHeight) const;

private:
    std::int32_t m_changeMark = 0;
};

// The samplings a plug-in reports as its capabilities, in the order they were
// added. Each entry is the list's own copy, so copying a list copies them too.
class tnVSList {
public:
    using Entries = std::deque<std::shared_ptr<tnVS>>;
    using const_iterator = Entries::const_iterator;

    tnVSList() = default;
    tnVSList(const tnVSList& other);
    tnVSList& operator=(const tnVSList& other);
    virtual ~tnVSList() = default;
    // Reads the archive written by toXml (root item "vslist"). Any other text,
    // the empty one included, throws the archive library's exception.
    explicit tnVSList(const std::wstring& archiveText);

    // The XML archive text with the root item "vslist"; an empty list too.
    std::wstring toXml() const;

    // Appends a copy of the sampling.
    void add(const tnVS& sampling);

    std::size_t size() const { return m_List.size(); }
    bool empty() const { return m_List.empty(); }
    const_iterator begin() const { return m_List.begin(); }
    const_iterator end() const { return m_List.end(); }

    // Throws tnException 0x80004005 "deque subscript out of range" past the end.
    const std::shared_ptr<tnVS>& at(std::size_t index) const;
    std::shared_ptr<tnVS>& at(std::size_t index);

    // The first entry that matches the pattern (its keys all in the pattern)
    // or covers it (the pattern's keys all in the entry); null when none does.
    tnVS* findMatching(const tnVS& pattern) const;
    tnVS* findCovering(const tnVS& pattern) const;
    // The first configuration default of the raster class
    // (tnVideoSamplingHelper::videoFormat), so earlier entries take priority;
    // null when none. A "config default" given as text throws.
    tnVS* findConfigDefault(int rasterClass) const;
    // Copies of the list's configuration defaults, in order.
    static tnVSList configDefaults(const tnVSList& list);

    // Archive body: "count", then one "vs" item per entry in list order.
    template <class Archive>
    void serialize(Archive& archive, unsigned int version);

private:
    Entries m_List;
};
