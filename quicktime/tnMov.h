#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tnWrapper.h"

class tnComposition;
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
    static constexpr tnResult kBufferTooSmall = tnCode(0x80E06034);

    // Without a codec the movie makes and owns a pass-through codec.
    tnMov(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot, std::unique_ptr<tnCodec> codec = nullptr);
    ~tnMov() override;

    // A plain movie over the essence: no thread slot (-1) and the default codec.
    static std::shared_ptr<tnMov> create(std::shared_ptr<tnEssence> essence);

    // Fills the composition from the file: opens the essence when needed, makes
    // the parser (validation switch as tnQtParser's), reads with the essence
    // in its small-read mode (restored afterwards) and answers 0 or the code
    // of the failure. The index switch 1 (partial-restore index movies) is not
    // read here: E_NOTIMPL.
    virtual tnResult parse(tnComposition* composition, std::int32_t validationSwitch, std::int32_t indexSwitch,
                           const wchar_t* path, const wchar_t* folder, void* output);
    // Makes the parser once.
    virtual void createParser(std::int32_t validationSwitch);

    // Video (kind 3) frames of a KLV-wrapped movie are read with their 20-byte
    // prefix. After a successful video read the parser's frame processor (if
    // any) works on the frame in place, with capacity bytes of room; its
    // failure becomes the read's. The other arguments are tnEssence::readFrame's.
    tnResult readVideoFrame(std::uint32_t kind, std::uint32_t unitIndex, std::uint64_t byteOffset,
                            std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                            std::uint32_t divisor, void* data, std::uint32_t capacity, std::uint32_t* unitCount,
                            std::uint32_t* lengthRead);

    // tnWrapper. A frame read through the plain interface has no room beyond
    // the bytes asked for.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                       std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                       std::uint32_t divisor, void* data, std::uint32_t* unitCount,
                       std::uint32_t* lengthRead) override;
    // Opens the essence as a QuickTime file.
    tnResult open() override;
    // Positions the essence (past an IMX frame's prefix) and lets the codec
    // sense it; true when the codec answered 0.
    bool validate(EFrameRate rate, tnCodec* codec, std::uint64_t position) override;
    // The parser's composition's video attributes while it has them, else the
    // codec's.
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    void setEssenceAttr(const tnEssenceAttr& attr) override;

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

private:
    bool m_imxPrefix = false;
    std::int32_t m_threadSlot;
    std::shared_ptr<const std::vector<std::uint8_t>> m_codecPrivate;
    bool m_referencedMovie = false;
    std::shared_ptr<tnQtParser> m_parser;
};
