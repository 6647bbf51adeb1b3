/*
 * Finds a media file's kind by running the byte test its extension suggests, then the remaining
 * tests in table order. Each file test reads a prefix through the one shared essence buffer,
 * opening and closing it every time, and hands the bytes to a matching test that works on a span
 * and knows nothing of files. A test that cannot read answers no, just as one that finds other
 * bytes does. For that reason discover first opens the file once by itself, to tell an unreadable
 * file from an unrecognised one.
 */
#include "tnFileTypeDiscovery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "SrvrParam.h"
#include "StringUtilities.h"
#include "tnAssetItem.h"
#include "tnByteCursor.h"
#include "tnGraphicAssetItem.h"

namespace {

using Test = bool (*)(const tn::Path&, const std::shared_ptr<IEssenceBuffer>&);

// The extensions are compared with a lower-cased one that includes its dot, so they must be
// written that way here. A null second entry means the row has only one.
struct ExtensionRow {
    const wchar_t* extensions[2];
    tnFileTypeDiscovery::SourceKind kind;
    Test test;
};

// Searched in this order; rows 1 to 5 share one test.
const std::array<ExtensionRow, 9> kRows{{
    {{L".mxf", nullptr}, tnFileTypeDiscovery::kMxf, &tnFileTypeDiscovery::isMxf},
    {{L".mov", nullptr}, tnFileTypeDiscovery::kQuickTime, &tnFileTypeDiscovery::isQuickTime},
    {{L".mp4", nullptr}, tnFileTypeDiscovery::kQuickTime, &tnFileTypeDiscovery::isQuickTime},
    {{L".m4v", nullptr}, tnFileTypeDiscovery::kQuickTime, &tnFileTypeDiscovery::isQuickTime},
    {{L".avc", nullptr}, tnFileTypeDiscovery::kQuickTime, &tnFileTypeDiscovery::isQuickTime},
    {{L".264", nullptr}, tnFileTypeDiscovery::kQuickTime, &tnFileTypeDiscovery::isQuickTime},
    {{L".m2t", nullptr}, tnFileTypeDiscovery::kTransportStream, &tnFileTypeDiscovery::isTransportStream},
    {{L".mpg", L".hr"}, tnFileTypeDiscovery::kProgramStream, &tnFileTypeDiscovery::isProgramStream},
    {{L".gxf", nullptr}, tnFileTypeDiscovery::kGxf, &tnFileTypeDiscovery::isGxf},
}};

// The SMPTE header partition pack key without its last two bytes.
constexpr std::array<std::uint8_t, 14> kPartitionKey{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                                     0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02};
constexpr std::size_t kMxfSearch = 65536;

// The size test comes first, so text that would run past the end is a plain no and memcmp stays
// inside the span.
bool bytesAre(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

std::optional<std::vector<std::uint8_t>> firstBytes(const tn::Path& path, std::uint32_t length,
                                                    const std::shared_ptr<IEssenceBuffer>& buffer) {
    if (!buffer) return std::nullopt;
    return tnFileTypeDiscovery::FileDataGetter(path, length, buffer).read();
}

}  // namespace

tnFileTypeDiscovery::FileDataGetter::FileDataGetter(const tn::Path& path, std::uint32_t length,
                                                    std::shared_ptr<IEssenceBuffer> buffer)
    : m_path(path), m_data(length), m_length(length), m_buffer(std::move(buffer)) {}

std::optional<std::vector<std::uint8_t>> tnFileTypeDiscovery::FileDataGetter::read() {
    if (!m_buffer || tnFailed(m_buffer->openRead(m_path))) return std::nullopt;
    std::uint32_t got = 0;
    const bool read = m_buffer->read(0, m_data.data(), m_length, &got);
    // Closed before the outcome is looked at, so a failed read does not leave the shared buffer
    // open for the next test.
    m_buffer->close();
    if (!read || got == 0) return std::nullopt;
    // A short file gives fewer bytes than asked for: 100 bytes against a request for 189 leaves a
    // vector of 100, which transportStreamBytes then turns down by its size.
    m_data.resize(std::min(got, m_length));
    return m_data;
}

bool tnFileTypeDiscovery::mxfBytes(std::span<const std::uint8_t> bytes) {
    // The key starts at offset 65521 at the latest.
    const auto within = bytes.first(std::min(bytes.size(), kMxfSearch - 1));
    // A search rather than a comparison at offset 0, so a file with other bytes ahead of the key
    // is still recognised. The window is 65535 bytes and the key 14, hence the last start at
    // 65521.
    return std::search(within.begin(), within.end(), kPartitionKey.begin(), kPartitionKey.end()) != within.end();
}

tnFileTypeDiscovery::QuickTimeAnswer tnFileTypeDiscovery::quickTimeHead(std::span<const std::uint8_t> first16,
                                                                        std::uint32_t& moreBytes) {
    moreBytes = 0;
    // Eight bytes hold an atom's four-byte size and its four-byte type, the least that can be
    // judged.
    if (first16.size() < 8) return QuickTimeAnswer::kNo;
    if (bytesAre(first16, 4, "ftypqt  ") || bytesAre(first16, 4, "ftypmp42")) return QuickTimeAnswer::kYes;
    // A movie need not begin with 'ftyp'; any of these as the first atom's type is enough.
    for (const char* type : {"skip", "free", "wide", "mdat", "moov"}) {
        if (bytesAre(first16, 4, type)) return QuickTimeAnswer::kYes;
    }
    if (!bytesAre(first16, 4, "ftyp")) return QuickTimeAnswer::kNo;
    tn::ByteCursor cursor(first16, TN_E_FAIL);
    // The size is big-endian, so its low half is in bytes 2 and 3: a size of 00 00 00 20 gives 32.
    cursor.skip(2);
    moreBytes = static_cast<std::uint32_t>(cursor.be<2>());
    return QuickTimeAnswer::kNeedAtom;
}

bool tnFileTypeDiscovery::quickTimeBrands(std::span<const std::uint8_t> atom) {
    // Size, type, major brand and minor version take four bytes each, which puts the first
    // compatible brand at 16. An atom of 24 bytes has two, at 16 and 20.
    for (std::size_t at = 16; at + 4 <= atom.size(); at += 4) {
        if (bytesAre(atom, at, "qt  ") || bytesAre(atom, at, "mp42") || bytesAre(atom, at, "avc1")) return true;
    }
    return false;
}

bool tnFileTypeDiscovery::transportStreamBytes(std::span<const std::uint8_t> bytes) {
    // Transport packets are 188 bytes long and start with 0x47, so the second sync byte sits at
    // offset 188 and 189 bytes are needed to see both.
    return bytes.size() >= 189 && bytes[0] == 0x47 && bytes[188] == 0x47;
}

bool tnFileTypeDiscovery::programStreamBytes(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kPack[] = {0x00, 0x00, 0x01, 0xBA};
    return bytes.size() >= 4 && std::equal(std::begin(kPack), std::end(kPack), bytes.begin());
}

bool tnFileTypeDiscovery::gxfBytes(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kLeader[] = {0x00, 0x00, 0x00, 0x00, 0x01, 0xBC};
    return bytes.size() >= 6 && std::equal(std::begin(kLeader), std::end(kLeader), bytes.begin());
}

bool tnFileTypeDiscovery::isMxf(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer) {
    const auto bytes = firstBytes(path, kMxfSearch, buffer);
    return bytes && mxfBytes(*bytes);
}

bool tnFileTypeDiscovery::isQuickTime(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer) {
    const auto head = firstBytes(path, 16, buffer);
    if (!head) return false;
    std::uint32_t atomBytes = 0;
    switch (quickTimeHead(*head, atomBytes)) {
        case QuickTimeAnswer::kYes:
            return true;
        case QuickTimeAnswer::kNo:
            return false;
        case QuickTimeAnswer::kNeedAtom:
            break;
    }
    // With the low 16 bits of the size all zero there is no length to read, and the answer is no.
    if (atomBytes == 0) return false;
    // Reads again from the start of the file, not from behind the first 16 bytes, so the offsets
    // in quickTimeBrands count from the atom's own beginning.
    const auto atom = firstBytes(path, atomBytes, buffer);
    return atom && quickTimeBrands(*atom);
}

bool tnFileTypeDiscovery::isTransportStream(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer) {
    const auto bytes = firstBytes(path, 189, buffer);
    return bytes && transportStreamBytes(*bytes);
}

bool tnFileTypeDiscovery::isProgramStream(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer) {
    const auto bytes = firstBytes(path, 16, buffer);
    return bytes && programStreamBytes(*bytes);
}

bool tnFileTypeDiscovery::isGxf(const tn::Path& path, const std::shared_ptr<IEssenceBuffer>& buffer) {
    const auto bytes = firstBytes(path, 6, buffer);
    return bytes && gxfBytes(*bytes);
}

tnFileTypeDiscovery::SourceKind tnFileTypeDiscovery::sourceKind(const SrvrParam& source, const Buffers& buffers) {
    // Decided from the record alone, without touching the file.
    if ((source.m_assetItem && source.m_assetItem->rawEssence) || source.videoWrapper == 0x10000) return kEssenceFiles;
    // dynamic_cast of a null pointer gives null, so a source without an asset item simply goes on
    // to discover.
    if (dynamic_cast<const tnGraphicAssetItem*>(source.m_assetItem)) return kGraphic;
    return discover(source.firstFile(), buffers);
}

tnFileTypeDiscovery::SourceKind tnFileTypeDiscovery::discover(const tn::Path& path, const Buffers& buffers) {
    if (buffers.empty() || !buffers.front()) return kUnreadable;
    const std::shared_ptr<IEssenceBuffer>& buffer = buffers.front();
    if (tnFailed(buffer->openRead(path))) return kUnreadable;
    buffer->close();
    const std::wstring extension = tnUtils::Strings::ToLower(path.components().ext());
    Test tried = nullptr;
    if (!extension.empty()) {
        for (const ExtensionRow& row : kRows) {
            const bool named = std::any_of(std::begin(row.extensions), std::end(row.extensions),
                                           [&](const wchar_t* e) { return e && extension == e; });
            if (!named) continue;
            // Remembered so that the second loop does not repeat it. Since rows share tests, a
            // ".mov" that fails isQuickTime skips all five QuickTime rows below; if it is really
            // MXF, the first row then answers kMxf.
            tried = row.test;
            if (row.test(path, buffer)) return row.kind;
            break;
        }
    }
    for (const ExtensionRow& row : kRows) {
        if (row.test != tried && row.test(path, buffer)) return row.kind;
    }
    return kEssenceFiles;
}
