#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "compositionInfo.h"
#include "tnEssenceAttr.h"
#include "tnQtAtom.h"
#include "tnResult.h"

class tnMov;
class tnWriteComposition;

// The sample-description object of a written movie: it knows how to describe
// the movie's video (the 'stsd' entry with its extension atoms and the whole
// video 'stbl') and carries the audio values the audio tracks need. Made by
// create from the write composition's description, by the video "family",
// and shared by the writer output and its movie writer. Read-only once the
// audio file type is set.
class tnMovAttr : public tnEssenceAttr {
public:
    static constexpr tnResult kUnsupported = TN_E_INVALID_PARAMETERS;
    static constexpr tnResult kUnsupportedCodec = TN_E_CODEC_UNSUPPORTED;
    static constexpr tnResult kUnsupportedDvcProHd = TN_E_OUTPUT_TYPE_UNSUPPORTED;
    // The visual sample entry body.
    static constexpr std::uint32_t kVisualEntryBytes = 78;

    ~tnMovAttr() override = default;

    // Replaces what out held by a new object of the family's class, a copy of
    // the description's essence attributes; flavour 2 marks XDCAM output of
    // MPEG-2. Answers 0.
    static tnResult create(const compositionInfo& description, std::int32_t flavour, std::shared_ptr<tnMovAttr>& out);

    // The video 'stsd' entry; none when the sampling has no description. A
    // sampling the description cannot take throws tnException.
    virtual std::unique_ptr<tnQtAtom> sampleDescription(tnMov& movie) = 0;
    // The video 'stbl': offsets in 64 bits, samples, chunks and 'stsc' entries.
    virtual std::unique_ptr<tnQtAtom> sampleTable(bool use64BitOffsets, std::uint32_t frameCount,
                                                  std::uint32_t chunkCount, std::uint32_t stscEntryCount,
                                                  tnMov& movie) = 0;

    // 1 big-endian PCM, 2 little-endian PCM.
    std::uint32_t audioFileType() const { return m_AudioFileType; }
    void setAudioFileType(std::uint32_t type) { m_AudioFileType = type; }
    std::uint32_t audioChannels() const { return m_Channels; }
    std::uint32_t audioSampleRate() const { return m_SampleRate; }
    std::int32_t audioBits() const { return m_BitsPerSample; }
    std::int32_t flavour() const { return m_Flavour; }

    // The shared extension atoms, added to an entry.
    static void addColr(tnQtAtom& entry);
    static void addFiel(tnQtAtom& entry);
    static void addPasp(tnQtAtom& entry);
    static void addClap(tnQtAtom& entry);
    static void addPresetAtom(tnQtAtom& entry, std::uint32_t type);
    static void addTerminator(tnQtAtom& entry);
    // 'colr', 'fiel', 'pasp', 'clap' and, when asked, the terminator.
    static void addPictureAtoms(tnQtAtom& entry, bool terminate);

    // The 78-byte body: version, revision, vendor (four characters), temporal
    // and spatial quality, size, compressor name (at most 30 characters) and
    // depth; data reference 1, 72 dpi, frame count 1, colour table -1.
    struct VisualEntry {
        std::uint16_t version = 0;
        std::uint16_t revision = 0;
        const char* vendor = "tolv";
        std::uint32_t temporal = 0;
        std::uint32_t spatial = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::string name;
        std::uint16_t depth = 24;
        // The name's length byte counts the zero after the text.
        bool lengthCountsZero = false;
    };
    static void fillVisualEntry(std::uint8_t* payload, const VisualEntry& entry);

    // The table parts of a video 'stbl' that all families share.
    static std::unique_ptr<tnQtAtom> tableWithDescription(std::unique_ptr<tnQtAtom> description, tnMov& movie);
    static void addTimeAndChunkTables(tnQtAtom& stbl, tnMov& movie);
    static void addChunkOffsets(tnQtAtom& stbl, bool use64BitOffsets, std::uint32_t chunkCount, tnMov& movie);
    // 'stsz' of one size for every sample when the samples written all have
    // the same size, else of each sample's size.
    static void addSampleSizes(tnQtAtom& stbl, std::uint32_t frameCount, tnMov& movie, bool perSample);
    // The whole 'stbl' of an intra-frame family: description, one 'stts'
    // entry, the movie's chunks, sizes (constant or per sample) and offsets.
    std::unique_ptr<tnQtAtom> intraTable(bool use64BitOffsets, std::uint32_t frameCount, std::uint32_t chunkCount,
                                         tnMov& movie, bool perSample);
    // The composition's video sampling, as the fills read it at save time.
    static tnVS compositionSampling(const tnWriteComposition& composition);

protected:
    std::uint32_t m_AudioFileType = 1;
    std::int32_t m_Flavour = 0;
};

// No video: both operations answer no tree.
class tnMovAudAttr : public tnMovAttr {
public:
    std::unique_ptr<tnQtAtom> sampleDescription(tnMov&) override { return nullptr; }
    std::unique_ptr<tnQtAtom> sampleTable(bool, std::uint32_t, std::uint32_t, std::uint32_t, tnMov&) override {
        return nullptr;
    }
};

// MPEG-2 (IMX, XDCAM HD422, XDCAM 35, HDV, generic) and H.264/AVC-Intra.
class tnMovMpegAttr : public tnMovAttr {
public:
    explicit tnMovMpegAttr(std::int32_t flavour) { m_Flavour = flavour; }
    std::unique_ptr<tnQtAtom> sampleDescription(tnMov& movie) override;
    std::unique_ptr<tnQtAtom> sampleTable(bool use64BitOffsets, std::uint32_t frameCount, std::uint32_t chunkCount,
                                          std::uint32_t stscEntryCount, tnMov& movie) override;
    // The entry type of the sampling at the rate (throws when unsupported).
    static std::uint32_t entryType(const tnVS& sampling, EFrameRate rate);
};

class tnMovDNxHDAttr : public tnMovAttr {
public:
    std::unique_ptr<tnQtAtom> sampleDescription(tnMov& movie) override;
    std::unique_ptr<tnQtAtom> sampleTable(bool use64BitOffsets, std::uint32_t frameCount, std::uint32_t chunkCount,
                                          std::uint32_t stscEntryCount, tnMov& movie) override;
    // The resolution row of the sampling at the rate; false when none fits.
    struct Resolution {
        std::int32_t id = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool progressive = false;
    };
    static bool findResolution(const tnVS& sampling, EFrameRate rate, Resolution& row);
};

class tnMovProResAttr : public tnMovAttr {
public:
    std::unique_ptr<tnQtAtom> sampleDescription(tnMov& movie) override;
    std::unique_ptr<tnQtAtom> sampleTable(bool use64BitOffsets, std::uint32_t frameCount, std::uint32_t chunkCount,
                                          std::uint32_t stscEntryCount, tnMov& movie) override;
};

class tnMovDifAttr : public tnMovAttr {
public:
    std::unique_ptr<tnQtAtom> sampleDescription(tnMov& movie) override;
    std::unique_ptr<tnQtAtom> sampleTable(bool use64BitOffsets, std::uint32_t frameCount, std::uint32_t chunkCount,
                                          std::uint32_t stscEntryCount, tnMov& movie) override;
};

class tnMovYuvAttr : public tnMovAttr {
public:
    std::unique_ptr<tnQtAtom> sampleDescription(tnMov& movie) override;
    std::unique_ptr<tnQtAtom> sampleTable(bool use64BitOffsets, std::uint32_t frameCount, std::uint32_t chunkCount,
                                          std::uint32_t stscEntryCount, tnMov& movie) override;
};

// FFV1 and JPEG 2000 share the table of per-sample sizes.
class tnMovFFV1Attr : public tnMovAttr {
public:
    std::unique_ptr<tnQtAtom> sampleDescription(tnMov& movie) override;
    std::unique_ptr<tnQtAtom> sampleTable(bool use64BitOffsets, std::uint32_t frameCount, std::uint32_t chunkCount,
                                          std::uint32_t stscEntryCount, tnMov& movie) override;
};

class tnMovJ2KAttr : public tnMovFFV1Attr {
public:
    std::unique_ptr<tnQtAtom> sampleDescription(tnMov& movie) override;
};
