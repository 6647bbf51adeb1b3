#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tnByteCursor.h"
#include "tnResult.h"
#include "tnTimecode.h"

class TransferBuffer;
class tnEssence;

// The packets of a GXF stream: a 16-byte header, then a payload whose layout
// depends on the packet type. Everything is big-endian except the UMF data and
// the field locator table, which are little-endian. Every packet built here is
// written with its length known beforehand; every payload read from a file is
// walked through a bounded cursor, so a length in the file can never take a
// read outside the bytes that were read.
namespace gxf {

constexpr tnResult kUnknownPacket = TN_E_GXF_UNKNOWN_PACKET;
constexpr tnResult kNoLeader = TN_E_GXF_NO_PACKET_LEADER;
constexpr tnResult kReadFailed = TN_E_GXF_READ;
constexpr tnResult kUnexpectedMediaType = TN_E_GXF_MEDIA_TYPE;
constexpr tnResult kBufferMismatch = TN_E_BUFFER_SIZE_MISMATCH;
constexpr tnResult kUninitialisedPacket = TN_E_GXF_PACKET_UNINITIALISED;
constexpr tnResult kCacheReadFailed = TN_E_CACHE_READ;

constexpr std::uint32_t kHeaderBytes = 16;
constexpr std::uint32_t kMediaHeaderBytes = 16;
constexpr std::uint32_t kFltPayloadBytes = 4008;
constexpr std::uint32_t kTimecodeDataBytes = 4096;
constexpr std::uint32_t kTimecodeFieldSlots = 504;
constexpr std::uint32_t kAudioPacketSamples = 32768;
constexpr std::uint32_t kDescriptionBytes = 160;
constexpr std::uint16_t kMapVersion = 0xE0FF;

// Packet type bytes.
constexpr std::uint8_t kTypeMap = 0xBC;
constexpr std::uint8_t kTypeEndOfStream = 0xFB;
constexpr std::uint8_t kTypeFlt = 0xFC;
constexpr std::uint8_t kTypeUmf = 0xFD;
constexpr std::uint8_t kTypeMedia = 0xBF;

// Packet kinds, as gxfPacketKind and packetType answer them.
enum PacketKind : int {
    kKindUnknown = 0,
    kKindMap = 1,
    kKindEndOfStream = 2,
    kKindFlt = 3,
    kKindUmf = 4,
    kKindMedia = 5
};

// Media type codes: the GXF media type with bit 7 set.
enum MediaCode : std::uint8_t {
    kCodeUnknown = 0,
    kCodeTc525 = 135,
    kCodeTc625 = 136,
    kCodePcm24 = 137,
    kCodePcm16 = 138,
    kCodeMpeg525 = 139,
    kCodeMpeg625 = 140,
    kCodeDv25_525 = 141,
    kCodeDv25_625 = 142,
    kCodeDv50_525 = 143,
    kCodeDv50_625 = 144,
    kCodeDolbyE = 146,
    kCodeMpegHd = 148,
    kCodeAnc = 149,
    kCodeTcHd = 152,
};

bool isAudioCode(std::uint8_t code);     // 137, 138, 146
bool isMpegCode(std::uint8_t code);      // 139, 140, 148
bool isDvCode(std::uint8_t code);        // 141 to 144
bool isVideoCode(std::uint8_t code);     // MPEG-2 or DV
bool isTimecodeCode(std::uint8_t code);  // 135, 136, 152

// The name text of a code ("MEDIA_UNKNOWN" for codes without one).
const char* mediaCodeName(std::uint8_t code);

// Timecode data of a time-code media packet: the frames' digits from the
// first timecode on, one frame more per frame, and the validity bitmap. At
// most 252 frames fit.
std::array<std::uint8_t, kTimecodeDataBytes> timecodeData(const tnTimecode& first, std::uint32_t frames);
// The digit-per-byte form of one field slot as a packed BCD timecode.
std::uint32_t digitsToBcd(std::span<const std::uint8_t, 8> digits);
// A timecode as the map's time-code item and the UMF hold it, least
// significant byte first: fields (two per frame), seconds, minutes, and the
// hours in five bits with the drop-frame flag 0x20 above them.
std::uint32_t binaryTimecode(const tnTimecode& tc);
// The start timecode held in a time-code track's 0x4D item. Three forms are
// met: the binary form above (ours, ffmpeg's and other writers', then four
// zero bytes); packed BCD bytes with bit 7 of the hours byte set (files of
// older writers, whose drop-frame flag 0x20 at 29.97 overlaid the hours'
// tens); and one decimal digit per byte. fieldsPerFrame (1 or 2) turns the binary form's field count into
// frames.
tnTimecode mapStartTimecode(std::span<const std::uint8_t, 8> item, EFrameRate rate, std::uint32_t fieldsPerFrame);

// Windows FILETIME of a Unix time in seconds.
std::uint64_t fileTimeFromUnix(std::int64_t seconds);

}  // namespace gxf

// The 16-byte packet header as a record. Serialising always writes the zero
// leader, the 0x01 and the zero reserved word, whatever the record holds.
struct tnGxfPacketHeader {
    static constexpr std::size_t kAfterLeader = 11;

    std::uint8_t leader = 1;
    std::uint8_t type = 0;
    std::uint32_t length = 0;
    std::uint32_t reserved = 0;
    std::uint8_t trailer1 = 0xE1;
    std::uint8_t trailer2 = 0xE2;

    // From the 11 bytes that follow the leader.
    static tnGxfPacketHeader fromBytes(std::span<const std::uint8_t, kAfterLeader> bytes);
    static tnGxfPacketHeader make(std::uint8_t type, std::uint32_t length = 0);
    void serialise(std::uint8_t* out) const;
};

// The packet kind of a type byte (0 for an unknown type).
int gxfPacketKind(std::uint8_t type);

struct gxfTrackType {
    std::uint8_t code = 0;
    std::uint8_t trackId = 0;
    const char* name = "MEDIA_UNKNOWN";
};
// Decodes a word whose high byte is a media type or a code and whose low byte
// a track id.
gxfTrackType gxfTrackTypeFromCode(std::uint16_t word);

// One item of a track description: tag, length byte and value.
class dataItem {
public:
    dataItem(std::uint8_t tag, std::uint8_t length) : m_tag(tag), m_length(length) {}
    virtual ~dataItem() = default;

    // Writes the item into out, which has `bytes` free; on success bytes is
    // set to what was used. TN_E_BUFFER_SIZE_MISMATCH when it does not fit.
    virtual tnResult serialise(std::uint8_t* out, std::uint32_t& bytes) const;

    std::uint8_t tag() const { return m_tag; }
    std::uint8_t length() const { return m_length; }

protected:
    bool fits(std::uint32_t freeBytes) const { return freeBytes > 3 && freeBytes - 2 >= m_length; }

    std::uint8_t m_tag;
    std::uint8_t m_length;
};

// A text and its NUL; the text is cut to 254 bytes so its length byte holds.
class strDataItem : public dataItem {
public:
    strDataItem(std::uint8_t tag, std::string text);
    tnResult serialise(std::uint8_t* out, std::uint32_t& bytes) const override;
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

class uint32DataItem : public dataItem {
public:
    uint32DataItem(std::uint8_t tag, std::uint32_t value) : dataItem(tag, 4), m_value(value) {}
    tnResult serialise(std::uint8_t* out, std::uint32_t& bytes) const override;
    std::uint32_t value() const { return m_value; }

private:
    std::uint32_t m_value;
};

class binaryDataItem : public dataItem {
public:
    binaryDataItem(std::uint8_t tag, std::span<const std::uint8_t> bytes);
    tnResult serialise(std::uint8_t* out, std::uint32_t& bytes) const override;
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// The material data section of a map.
class materialDataSection {
public:
    static constexpr std::size_t kMaxName = 254;

    // The name is cut to 254 bytes, so that its item's length byte holds it.
    void setName(const std::string& name);
    const std::string& name() const { return m_name; }

    // The section's length word m (the bytes after it).
    std::uint16_t sectionLength() const { return static_cast<std::uint16_t>(m_name.size() + 49); }
    // Reads the section at the cursor; consumed = m + 2.
    void parse(tn::ByteCursor& cursor, std::uint32_t& consumed);
    // bytes: in the free space, out m + 2.
    tnResult serialise(std::uint8_t* out, std::uint32_t& bytes) const;

    std::uint32_t firstField = 0;
    std::uint32_t lastField = 0;
    std::uint32_t size = 0;

private:
    std::string m_name;
};

// One track of the map's track description section.
class trackData {
public:
    trackData() = default;
    trackData(std::uint8_t code, std::uint8_t trackNumber, std::string name);

    // Reads one entry; consumed = L + 4.
    void parse(tn::ByteCursor& cursor, std::uint32_t& consumed);
    tnResult serialise(std::uint8_t* out, std::uint32_t& bytes) const;

    void addItem(std::unique_ptr<dataItem> item);
    // L: the bytes of the entry after its length word. The name is cut as
    // needed for L to stay within 255.
    std::uint16_t dataLength() const;
    const dataItem* item(std::uint8_t tag) const;

    std::uint8_t code = 0;
    std::uint8_t trackNumber = 0;
    const char* typeName = "MEDIA_UNKNOWN";
    std::string name;
    std::vector<std::unique_ptr<dataItem>> items;

private:
    std::size_t fittedNameLength() const;
};

class trackDescSection {
public:
    void parse(tn::ByteCursor& cursor, std::uint32_t& consumed);
    tnResult serialise(std::uint8_t* out, std::uint32_t& bytes) const;
    // t: the sum of the entries' L + 4.
    std::uint32_t sectionLength() const;

    std::vector<std::unique_ptr<trackData>> tracks;
};

// The base of the packet classes.
class tnGxfPacket {
public:
    explicit tnGxfPacket(const tnGxfPacketHeader& header) : m_header(header) {}
    virtual ~tnGxfPacket() = default;
    tnGxfPacket(const tnGxfPacket&) = delete;
    tnGxfPacket& operator=(const tnGxfPacket&) = delete;
    tnGxfPacket(tnGxfPacket&&) = default;
    tnGxfPacket& operator=(tnGxfPacket&&) = default;

    virtual int packetType() const = 0;
    // Consumes the payload at the essence's position (the header has been
    // read). A payload longer than what is left of the file is refused with
    // TN_E_GXF_READ before anything is allocated.
    virtual tnResult readPayload(tnEssence& essence);
    // Parses a payload already in memory; malformed bytes give TN_E_GXF_READ.
    tnResult parsePayload(std::span<const std::uint8_t> payload);
    // Exactly the packet length's bytes: the header and the payload.
    virtual tnResult serialise(std::vector<std::uint8_t>& bytes) const;
    virtual std::uint32_t payloadSize() const = 0;

    tnGxfPacketHeader& header() { return m_header; }
    const tnGxfPacketHeader& header() const { return m_header; }
    // Stores payloadSize + 16 as the packet length.
    void updateLength() { m_header.length = payloadSize() + gxf::kHeaderBytes; }

protected:
    // Whether readPayload reads the payload into memory for parsing (else it
    // is skipped).
    virtual bool parsesPayload() const { return false; }
    virtual void parse(tn::ByteCursor& /*payload*/) {}
    // Writes the payload into out (packet length - 16 bytes, zero-filled).
    virtual tnResult writePayload(std::uint8_t* /*out*/, std::uint32_t /*length*/) const { return TN_S_OK; }

    tnGxfPacketHeader m_header;
};

class mapPacket : public tnGxfPacket {
public:
    explicit mapPacket(const tnGxfPacketHeader& header = tnGxfPacketHeader::make(gxf::kTypeMap))
        : tnGxfPacket(header) {}
    int packetType() const override { return gxf::kKindMap; }
    tnResult serialise(std::vector<std::uint8_t>& bytes) const override;
    // m + t + 6, rounded up to a multiple of 16.
    std::uint32_t payloadSize() const override;

    std::uint16_t version = gxf::kMapVersion;
    materialDataSection material;
    trackDescSection tracks;

protected:
    bool parsesPayload() const override { return true; }
    void parse(tn::ByteCursor& payload) override;
    tnResult writePayload(std::uint8_t* out, std::uint32_t length) const override;
};

class endOfStreamPacket : public tnGxfPacket {
public:
    explicit endOfStreamPacket(const tnGxfPacketHeader& header = tnGxfPacketHeader::make(gxf::kTypeEndOfStream))
        : tnGxfPacket(header) {}
    int packetType() const override { return gxf::kKindEndOfStream; }
    std::uint32_t payloadSize() const override { return 0; }
};

// The field locator table: the file offsets of the frames' video packets.
class fltPacket : public tnGxfPacket {
public:
    explicit fltPacket(const tnGxfPacketHeader& header = tnGxfPacketHeader::make(gxf::kTypeFlt))
        : tnGxfPacket(header) {}
    int packetType() const override { return gxf::kKindFlt; }
    std::uint32_t payloadSize() const override { return gxf::kFltPayloadBytes; }

    std::vector<std::uint64_t> offsets;
    // What a parsed table held.
    std::uint32_t fieldsPerEntry = 0;
    std::uint32_t entryCount = 0;

protected:
    bool parsesPayload() const override { return true; }
    void parse(tn::ByteCursor& payload) override;
    tnResult writePayload(std::uint8_t* out, std::uint32_t length) const override;
};

// One media description of the UMF data (160 bytes).
struct tnGxfMediaDescription {
    std::uint8_t code = 0;
    std::uint8_t trackNumber = 0;
    std::string name;  // at most 87 bytes are kept, NUL-padded to 88
    std::uint32_t rate = 0;
    std::uint32_t sampleSize = 0;
    std::array<std::uint8_t, 32> typeSpecific{};

    // Writes into out with freeBytes free: TN_E_BUFFER_SIZE_MISMATCH when fewer than 160,
    // TN_E_GXF_MEDIA_TYPE for a code without a type letter.
    tnResult serialise(std::uint8_t* out, std::uint32_t freeBytes, std::uint32_t fieldCount) const;
    // Type-specific area as eight LE 32-bit words, or two LE doubles.
    void setTypeWords(std::span<const std::uint32_t> words);
    void setTypeDoubles(double first, double second);
};

// The type letter of a code in the UMF ('A', 'M', 'H', 'D', 'T', 'N'); 0 for
// a code without one.
char gxfTypeLetter(std::uint8_t code);

// One clip as the reader sees it in the UMF data, in frames.
struct tnGxfUmfClip {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

// The UMF data as the reader uses it: the clips of each audio track and of
// each video track.
struct tnGxfUmfView {
    std::vector<std::vector<tnGxfUmfClip>> audioTracks;
    std::uint32_t timecodeTracks = 0;
    std::vector<std::vector<tnGxfUmfClip>> videoTracks;

    // Reads the view from the UMF data; throws tnException TN_E_GXF_READ when a
    // count or offset points outside the data.
    static tnGxfUmfView parse(std::span<const std::uint8_t> data);
};

class umfPacket : public tnGxfPacket {
public:
    explicit umfPacket(const tnGxfPacketHeader& header = tnGxfPacketHeader::make(gxf::kTypeUmf))
        : tnGxfPacket(header) {}
    int packetType() const override { return gxf::kKindUmf; }
    std::uint32_t payloadSize() const override { return umfDataSize(true); }
    // 113 + 164 N, plus the padding that makes the payload and the map packet
    // together a multiple of 8 when pad is set.
    std::uint32_t umfDataSize(bool pad) const;

    std::vector<tnGxfMediaDescription> descriptions;
    std::uint32_t materialFlags = 0;
    std::uint32_t fieldCount = 0;
    tnTimecode startTimecode;
    std::uint32_t mapLength = 0;
    // The audio track count the reader takes from the UMF data: N - 2 unless
    // set (the writer's descriptions include one for ancillary data).
    std::optional<std::uint16_t> audioTracks;
    // The modification and creation time; the clock's when unset.
    std::optional<std::uint64_t> fileTime;
    // What the reader received.
    std::vector<std::uint8_t> umfData;

protected:
    bool parsesPayload() const override { return true; }
    void parse(tn::ByteCursor& payload) override;
    tnResult writePayload(std::uint8_t* out, std::uint32_t length) const override;
};

// A media packet: media header and data. The reader reads the data itself.
class mediaPacket : public tnGxfPacket {
public:
    explicit mediaPacket(const tnGxfPacketHeader& header = tnGxfPacketHeader::make(gxf::kTypeMedia))
        : tnGxfPacket(header) {}
    int packetType() const override { return gxf::kKindMedia; }
    // The writer's payload: 16 + the data size of the code.
    std::uint32_t payloadSize() const override;
    // Skips the payload.
    tnResult readPayload(tnEssence& essence) override;
    // Reads the 16-byte media header at the essence's position.
    tnResult readMediaHeader(tnEssence& essence);
    void parseMediaHeader(tn::ByteCursor& cursor);
    void writeMediaHeader(std::uint8_t* out) const;
    // The data size the writer gives a packet of this code.
    std::uint32_t dataSize() const;
    // The data length of a read packet (packet length - 32).
    std::uint32_t readDataLength() const { return m_header.length > 32 ? m_header.length - 32 : 0; }
    // Header, media header, data and zero padding up to the packet length.
    tnResult serialiseWith(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& bytes) const;
    // The same bytes written at the essence's position: the 32 header bytes,
    // the data straight from the caller's memory, then zeros for the padding
    // only, so a frame is copied once on its way to the file. TN_E_BUFFER_SIZE_MISMATCH
    // (nothing written) when the data is longer than the packet holds.
    tnResult writeWith(std::span<const std::uint8_t> data, tnEssence& essence) const;
    // The same with a frame's bytes as data, its source range copied file to
    // file where it has one (tnEssence::writeFrameBytes).
    tnResult writeWith(const TransferBuffer& frame, tnEssence& essence) const;

    std::uint8_t code = 0;
    std::uint8_t trackNumber = 0;
    const char* typeName = "MEDIA_UNKNOWN";
    std::uint32_t fieldNumber = 0;
    std::uint32_t fieldInformation = 0;
    std::uint32_t timelineField = 0;
    std::uint32_t frameNumber = 0;

protected:
    tnResult writePayload(std::uint8_t* out, std::uint32_t length) const override;

private:
    // The headers, the data (writeData, dataLength bytes) and the padding.
    tnResult writeAround(std::uint64_t dataLength, tnEssence& essence,
                         const std::function<tnResult()>& writeData) const;
};

// A packet of the kind of a header read from a file; null (and TN_E_GXF_UNKNOWN_PACKET)
// for an unknown kind.
std::unique_ptr<tnGxfPacket> gxfMakePacket(const tnGxfPacketHeader& header, tnResult& result);
