/*
 * Maps a clip onto the samples of a QuickTime track and finds the media file it refers to. The
 * base class holds the untrimmed in point and length; the accessors here apply the head and tail
 * trims, clamping to 32 bits. Each run added by addStscEntry() extends the sample map and renews
 * the length, and lookupSample() reads offsets from that map. For the file, setAliasPath() comes
 * first, as resolveReference() uses the host name it leaves behind.
 */
#include "tnQtClip.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "FileFunctions.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnHostAliasMap.h"
#include "tnLogModule.h"

namespace {

// The coding of AES3 words ('aese'): each chunk begins with a 4-byte header.
constexpr std::uint32_t kAes3Coding = 3;
constexpr std::uint64_t kAes3HeaderBytes = 4;

}  // namespace

// The unread bytes are the last ones of the buffer: with a capacity of 100 and 40 unread, copying
// starts at byte 60. A request for all of them or more empties the packet and frees its buffer, so
// the answer can be smaller than wanted, and 0 once nothing is left.
std::uint32_t tnQtAudioPacket::copyOut(std::uint8_t* destination, std::uint32_t wanted) {
    if (wanted < unread) {
        std::memcpy(destination, data.get() + (capacity - unread), wanted);
        unread -= wanted;
        return wanted;
    }
    if (unread == 0 || !data) return 0;
    const std::uint32_t copied = unread;
    std::memcpy(destination, data.get() + (capacity - unread), copied);
    unread = 0;
    data.reset();
    return copied;
}

tnQtClip::tnQtClip(std::int32_t dataRefIndex) : m_dataRefIndex(dataRefIndex) {}

tnQtClip::tnQtClip(const tnQtClip& other)
    : tnClip(other),
      m_dataRefIndex(other.m_dataRefIndex),
      m_sampleDescIndex(other.m_sampleDescIndex),
      m_blackFill(other.m_blackFill),
      m_selfContained(other.m_selfContained),
      m_referencePath(other.m_referencePath),
      m_aliasHostName(other.m_aliasHostName),
      m_sampleMap(other.m_sampleMap) {
    // The other clip's getLength() already has the trims taken off. The base setter stores it as
    // it is, where the setter of this class could add trims again.
    tnClip::setLength(other.getLength());
}

tnQtClip::~tnQtClip() = default;

std::uint32_t tnQtClip::getInPoint() const {
    const std::uint64_t in = std::uint64_t{tnClip::getInPoint()} + m_headTrim;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(in, std::numeric_limits<std::uint32_t>::max()));
}

// A length below the base length is taken as the trimmed one, so the trims are added back: with a
// base of 100 and trims of 10 and 5, 80 is stored as 95 and getLength() answers 80. Other lengths
// become the new base unchanged.
void tnQtClip::setLength(std::uint32_t length) {
    std::uint64_t base = length;
    if (length < tnClip::getLength()) base += std::uint64_t{m_headTrim} + m_tailTrim;
    tnClip::setLength(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(base, std::numeric_limits<std::uint32_t>::max())));
}

std::uint32_t tnQtClip::getLength() const {
    const std::uint64_t trims = std::uint64_t{m_headTrim} + m_tailTrim;
    const std::uint32_t base = tnClip::getLength();
    // Trims beyond the samples leave nothing, never a wrapped length.
    return base > trims ? static_cast<std::uint32_t>(base - trims) : 0;
}

// The chunk header shifts every sample of its chunk, so 4 is added whichever sample is asked for:
// 1000 becomes 1004. An offset of 0 is passed on as 0.
std::uint64_t tnQtClip::lookupSample(std::uint64_t n, std::uint32_t* remaining, std::uint32_t* size) {
    std::uint64_t offset = m_sampleMap.lookup(n, remaining, size);
    if (offset != 0 && m_trackAttributes && m_trackAttributes->m_AudioLayout == kAes3Coding) offset += kAes3HeaderBytes;
    return offset;
}

void tnQtClip::addStscEntry(std::uint32_t firstChunk, std::uint32_t samplesPerChunk) {
    if (!m_sampleMap.entries.empty()) {
        const std::uint32_t lastChunk = m_sampleMap.entries.back().lastChunk;
        // Only an entry still ending at its own first chunk is closed here; the
        // caller guarantees first chunks grow.
        if (m_sampleMap.entries.back().lastChunk == m_sampleMap.entries.back().firstChunk && firstChunk > lastChunk) {
            // A run reaches up to the chunk before the next run. After an entry at chunk 1, a new
            // one at 5 extends the old by 5 - 1 - 1 = 3 chunks, 2 to 4. The test above keeps this
            // subtraction from wrapping.
            m_sampleMap.extendLastEntry(firstChunk - lastChunk - 1);
        }
    }
    m_sampleMap.appendEntry(firstChunk, samplesPerChunk);
    lengthFromMap();
}

void tnQtClip::lengthFromMap() {
    setLength(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(m_sampleMap.totalSamples, std::numeric_limits<std::uint32_t>::max())));
}

// For "*:srv:vol" the host name is "srv", the text between the first two colons, and the leading
// star becomes a backslash. Each call replaces the host name, or clears it, but appends to the
// reference path.
void tnQtClip::setAliasPath(const std::string& text, bool secondTextGiven) {
    std::wstring wide = tnUtils::Strings::ToWide(text);
    m_aliasHostName.clear();
    if (text.rfind("*:", 0) == 0) {
        wide[0] = L'\\';
        if (!secondTextGiven) {
            const auto end = text.find(':', 2);
            m_aliasHostName = text.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        }
    }
    m_referencePath += wide;
}

// Fails once a source is set. A "tns3:" path is only split into folder and name, with no look at
// the disk. In other network paths the alias host replaces the server: with host "srv",
// \\old\media\a.mov becomes \\srv\media\a.mov.
tnResult tnQtClip::resolveReference(const std::wstring& path) {
    if (!getSource().empty()) return TN_E_FAIL;
    const auto split = [](const std::wstring& text) {
        const auto slash = text.rfind(L'\\');
        if (slash == std::wstring::npos) return std::pair<std::wstring, std::wstring>{std::wstring(), text};
        return std::pair<std::wstring, std::wstring>{text.substr(0, slash), text.substr(slash + 1)};
    };
    if (path.rfind(L"tns3:", 0) == 0) {
        const auto [folder, name] = split(path.substr(5));
        setPath(folder, name);
        return TN_S_OK;
    }
    std::wstring chosen = path;
    const std::wstring host = tnUtils::Strings::ToWide(m_aliasHostName.substr(0, 512));
    if (!m_aliasHostName.empty() && chosen.rfind(L"\\\\", 0) == 0) {
        const auto end = chosen.find(L'\\', 2);
        chosen.replace(2, (end == std::wstring::npos ? chosen.size() : end) - 2, host);
        TL_WriteLog(6, tnLogModule().c_str(), L"substituting ALIS hostname %s", host);
    }
    auto [folder, name] = split(chosen);
    // A missing file sends only the folder through the alias map; the source set below keeps the
    // path before that step. The answer is TN_S_OK either way, so it does not tell that the file
    // exists.
    if (!tnUtils::Files::FileExists(tn::Path::file(chosen))) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Failed to find %s, attempting alias substitution", chosen);
        std::string narrow = tnUtils::Strings::ToNarrow(folder).substr(0, 260);
        tnHostAliasMap::instance().substitute(narrow);
        folder = tnUtils::Strings::ToWide(narrow);
    }
    setPath(folder, name);
    TL_WriteLog(7, tnLogModule().c_str(), L"Assigning file path to %s %s", folder, name);
    setSource(chosen);
    TL_WriteLog(7, tnLogModule().c_str(), L"Setting sourceFile to %s", chosen);
    return TN_S_OK;
}
