#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

// An SMPTE universal label: 16 bytes, byte 0 first as in a file. Labels of
// the process-wide dictionary carry a name and a kind (which class of set,
// coding, container ... they key) and are never deleted by anyone else; a
// writer's own label table keeps the local tag of each label in the kind.
class tnUL {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    tnUL() = default;
    explicit tnUL(const std::uint8_t* bytes);
    explicit tnUL(const Bytes& bytes) : tnUL(bytes.data()) {}
    // Name, kind and bytes; the copy is never a dictionary entry.
    tnUL(const tnUL& other);
    tnUL& operator=(const tnUL&) = delete;
    virtual ~tnUL() = default;

    // A dictionary entry: 06 0E 2B 34 followed by bytes 4 to 15.
    static std::unique_ptr<tnUL> entry(std::int16_t kind, const std::array<std::uint8_t, 12>& tail,
                                       const wchar_t* name);
    // A dictionary entry of all 16 bytes (the legacy identifiers).
    static std::unique_ptr<tnUL> entry(std::int16_t kind, const Bytes& bytes, const wchar_t* name);

    // The hash by which labels and 16-byte identifiers are ordered in memory:
    // sixteen steps of MD5's compression over the four little-endian words.
    static std::uint32_t hash(const std::uint8_t* bytes);

    const Bytes& bytes() const { return m_bytes; }
    // Writing new bytes leaves the stored hash as it was, until refreshHash.
    Bytes& bytes() { return m_bytes; }
    std::uint32_t storedHash() const { return m_hash; }
    void refreshHash() { m_hash = hash(m_bytes.data()); }
    const std::wstring& name() const { return m_name; }
    void setName(const std::wstring& name) { m_name = name; }
    bool isDictionaryEntry() const { return m_dictionaryEntry; }
    std::int16_t kind() const { return m_kind; }
    void setKind(std::int16_t kind) { m_kind = kind; }

    // One line "xxxxxxxx.xxxxxxxx.xxxxxxxxxxxxxxxx"; nothing without a file.
    void dump(std::FILE* file) const;
    // The four big-endian words as an initializer, the first commented out.
    void dumpWords(std::FILE* file) const;

private:
    Bytes m_bytes{};
    std::wstring m_name;
    bool m_dictionaryEntry = false;
    std::uint32_t m_hash = 0;
    std::int16_t m_kind = 0;
};

// The labels of the dictionary by their place in it; names repeat (two fill
// keys, codings and containers of one name), these do not.
namespace ul {
enum Id : std::uint16_t {
    UndefinedUL = 0,
    PartitionPackHeader,
    FillV2,
    FillV1,
    PartitionPackBody,
    PartitionPackFooter,
    RandomIndexPack,
    PrimerPack,
    IndexTableSegment,
    MetadataSet,
    CPsystemMetadata,
    CPpictureItem,
    CPdataItem,
    CPvbiDataItem,
    CPauxDataItem,
    CPsoundItem,
    PictureGenericContainer,
    AvidEWCAudioContainerCP,
    CustomWrappedMPEGContainer,
    CPaesBwfItem,
    CPdvDifItem,
    CPAvidDNxHD,
    CPAvidXDCamCP,
    CPJFIF,
    AvidDesc5,
    AvidContainers,
    AvidNullDescriptor,
    Preface,
    Dictionary,
    Identification,
    ContentStorage,
    EssenceContainerData,
    MaterialPackage,
    SourcePackage,
    EventTrack,
    StaticTrack,
    Track,
    Sequence,
    TimecodeSegment,
    SourceClip,
    DMsegment,
    FileDescriptor,
    CDCIEssenceDescriptor,
    MPEG2EssenceDescriptor,
    RGBAEssenceDescriptor,
    PictureEssenceDescriptor,
    SoundEssenceDescriptor,
    DataEssenceDescriptor,
    VBIDataDescriptor,
    ANCDataDescriptor,
    MultiEssenceDescriptor,
    NetworkLocator,
    TextLocator,
    AesEssenceDescriptor,
    WaveEssenceDescriptor,
    JPEG2000SubDescriptor,
    Atoms,
    Op1a,
    Op2a,
    Op3a,
    Op1b,
    Op2b,
    Op3b,
    Op1c,
    Op2c,
    Op3c,
    Timecode,
    LegacyTimecode,
    Picture,
    Sound,
    DescriptiveMetadata,
    DataTrack,
    AuxillaryData,
    LegacyPicture,
    LegacyAudio,
    PALGamma,
    NTSCGamma,
    L240MGamma,
    L274M276MGamma,
    CodingITU601,
    CodingITU709,
    CodingSMPTE240M,
    MPEG2422PML,
    D10422PML,
    MPEG2420PMLLongGOPAVID,
    MPEG2422PHLIFrame,
    MPEG2422PMLIFrame,
    MPEG2422PMLLongGOP,
    MPEG2422PHLLongGOP,
    MPEG2420PMLHP14,
    MPEG2420PMLHP14IFrame,
    MPEG2420PMLHP14LongGOP,
    MPEG2420PMLHP14NoIFrames,
    MPEG2AnyHLLongGOP,
    MPEG2MainHL,
    DVIEC61834,
    DVCPRO,
    SMPTEVC3DNxHDCoding,
    SMPTEVC3DNxHDV10,
    SMPTEVC3DNxHDV14,
    AvidDNxHDCoding,
    AVCIntraCoding,
    AVCH264Coding,
    H264AVCAvidPrivate,
    LegacyMpeg,
    LegacyDV,
    JFIFCoding,
    JPEG2000Coding,
    JPEG2000CodingAvid,
    Uncompressed,
    UncompressedAIFF,
    PCM,
    ASTCAC3,
    MPEG1Layer1,
    MPEG1Layer23,
    MPEG2Layer1,
    DolbyE,
    XAVCHi422LongGOP,
    XAVCHi422Intra,
    XAVCHiLongGOP,
    XAVCHi10LongGOP,
    AVCBaselineLongGOP,
    AVCMainLongGOP,
    AVCExtendedLongGOP,
    D10,
    DV,
    D11,
    MPEG,
    MPEGES,
    SDuncompressed,
    HDuncompressed,
    NonStd,
    AESBWF,
    AIFFAIFCContainer,
    MultipleWrappings,
    AvidDNxHDContainer,
    AvidLegacyIMX,
    SMPTEVC3DNxHDContainer,
    AVCIntra50100,
    AVCByteStream,
    JFIF,
    JPEG2000,
    EBUPublic,
    ProMpegPublic,
    BBCPublic,
    AvidPrivate,
    SonyPrivate,
    SnellAndWillcoxPrivate,
    OmneonPrivate,
    VBIContainer,
    ANCContainer,
    ANCContainerV9,
    DMS1,
    DMSProdFwk,
    DMSAnnotations,
    DMSTitles,
    DMSIdents,
    DMSPictFormat,
    AS11Core,
    AS11CoreSchema,
    AS11Segment,
    AS11SegmentSchema,
    AS11UKDPP,
    AS11UKDPPSchema,
    XACVSubdescriptor,
    Count
};
}  // namespace ul

// A table of labels ordered by hash, one label per hash, owning its labels.
// The process-wide dictionary of the 165 labels the MXF code knows by name is
// one; each MXF writer keeps its own table of the labels it writes.
class tnULDictionary {
public:
    tnULDictionary() = default;
    tnULDictionary(const tnULDictionary&) = delete;
    tnULDictionary& operator=(const tnULDictionary&) = delete;
    ~tnULDictionary() { clear(); }

    // Built completely on the first call, by one thread while others wait;
    // never changed afterwards, so lookups need no lock.
    static tnULDictionary& instance();
    // The process-wide dictionary's entry.
    static const tnUL& entry(ul::Id id);

    // The entry matching the key, trying the key and then the key with its
    // last non-zero byte among bytes 11 to 15 cleared, down to byte 11; the
    // key itself when none matches (bytes 0 to 10 must always match).
    const tnUL* lookup(const tnUL* key) const;
    // True when the lookup of label yields exactly this entry.
    bool resolvesTo(const tnUL& label, const tnUL& entry) const;
    // Adopts the label unless its hash is present (then the label stays the
    // caller's and the refusal is counted); returns the label either way.
    tnUL* insert(tnUL* label);
    // Every label once, in ascending hash order; one walk at a time.
    const tnUL* first();
    const tnUL* next();
    void clear();

    std::size_t size() const { return m_entries.size(); }
    std::uint32_t refusedCount() const { return m_refused; }
    // "%d hashes %d collisions" between two rules, the collisions being the
    // largest number of labels offered under one hash (0 when none shared).
    void dumpStatistics(std::FILE* file) const;

private:
    std::map<std::uint32_t, tnUL*> m_entries;
    std::map<std::uint32_t, tnUL*>::const_iterator m_cursor = m_entries.end();
    std::uint32_t m_refused = 0;
    // Refusals per hash, for the statistics.
    std::map<std::uint32_t, std::uint32_t> m_refusedByHash;
};

// A label as a set item holds it: the dictionary's entry (shared) or a label
// of its own, and the last four bytes exactly as read, so that a label the
// dictionary matched only with some of them cleared is written back as read.
class tnULRef {
public:
    explicit tnULRef(const tnUL& label) { assign(label); }
    // The label with other last four bytes: a dictionary entry that carries a
    // type in them (the JFIF picture codings).
    tnULRef(const tnUL& label, const std::array<std::uint8_t, 4>& tail) : tnULRef(label) { m_tail = tail; }
    tnULRef(const tnULRef&) = delete;
    tnULRef& operator=(const tnULRef&) = delete;
    ~tnULRef() { release(); }

    void assign(const tnUL& label);
    const tnUL& label() const { return *m_label; }
    const std::array<std::uint8_t, 4>& tail() const { return m_tail; }
    std::array<std::uint8_t, 4>& tail() { return m_tail; }
    // The 16 bytes a writer puts out: the label's first 12, then the tail.
    tnUL::Bytes bytes() const;
    // Bytes 0 to 11 of the label, then (when that worked) the tail, through
    // the output's write (an essence): the labels know nothing of essences.
    template <class Output>
    std::int32_t write(Output& out) const {
        std::int32_t result = out.write(m_label->bytes().data(), 12);
        if (result == 0) result = out.write(m_tail.data(), 4);
        return result;
    }

private:
    void release();

    const tnUL* m_label = nullptr;
    std::array<std::uint8_t, 4> m_tail{};
};
