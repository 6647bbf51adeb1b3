#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "IEssenceBuffer.h"
#include "tnPath.h"

class SrvrParam;

// Tells what kind of media a source file holds: from its extension first, then
// from a look at its first bytes, so a file with a wrong or no extension is
// still parsed by the right parser.
class tnFileTypeDiscovery {
public:
    enum SourceKind : std::int32_t {
        kUnreadable = 0,
        kMxf = 1,
        kQuickTime = 2,
        kTransportStream = 3,
        kProgramStream = 4,
        kGraphic = 5,
        kEssenceFiles = 6,  // elementary essence files
        kGxf = 7,
    };
    using Buffers = std::vector<std::shared_ptr<IEssenceBuffer>>;

    // Reads the first bytes of a file through an essence buffer.
    class FileDataGetter {
    public:
        FileDataGetter(const tn::Path& path, std::uint32_t length, std::shared_ptr<IEssenceBuffer> buffer);
        virtual ~FileDataGetter() = default;
        // The bytes from offset 0 (fewer at the end of a shorter file); nothing
        // when the file cannot be opened or read.
        std::optional<std::vector<std::uint8_t>> read();

    private:
        tn::Path m_path;
        std::vector<std::uint8_t> m_data;
        std::uint32_t m_length;
        std::shared_ptr<IEssenceBuffer> m_buffer;
    };

    // Elementary essence for raw-essence sources, a still for graphic ones,
    // otherwise what discover finds in the first source file.
    static SourceKind sourceKind(const SrvrParam& source, const Buffers& buffers);
    // Only the first buffer is used; kUnreadable when the file cannot be opened.
    static SourceKind discover(const tn::Path& path, const Buffers& buffers);

    static bool isMxf(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer);
    static bool isQuickTime(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer);
    static bool isTransportStream(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer);
    static bool isProgramStream(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer);
    static bool isGxf(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer);

    // The byte tests themselves, on what was read.
    static bool mxfBytes(std::span<const std::uint8_t> bytes);
    // The first 16 bytes decide, or ask for the first atom's bytes: the
    // length to read (the atom size's low 16 bits) is put in moreBytes.
    enum class QuickTimeAnswer { kYes, kNo, kNeedAtom };
    static QuickTimeAnswer quickTimeHead(std::span<const std::uint8_t> first16, std::uint32_t& moreBytes);
    // An 'ftyp' atom's compatible brands (from offset 16) name "qt  ", "mp42" or "avc1".
    static bool quickTimeBrands(std::span<const std::uint8_t> atom);
    static bool transportStreamBytes(std::span<const std::uint8_t> bytes);
    static bool programStreamBytes(std::span<const std::uint8_t> bytes);
    static bool gxfBytes(std::span<const std::uint8_t> bytes);
};
