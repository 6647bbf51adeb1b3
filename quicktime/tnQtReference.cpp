/*
 * Turns the media names stored in a QuickTime reference movie into paths to open. Text comes out
 * of an alias record or a 'code' atom through one of the two readers, which advance the cursor
 * they are given. mapVolumePath then brings a name to a local, backslashed form, and mediaPathFor
 * and serverCandidates both expect a path in that form. None of these steps calls the next, so the
 * caller joins them in that order.
 */
#include "tnQtReference.h"

#include <algorithm>

#include "StringUtilities.h"
#include "tnException.h"
#include "tnPath.h"
#include "tnTrack.h"

namespace tnQtReference {
namespace {

// The length test comes first so a shorter text never matches on a part of the prefix. An empty
// prefix matches every text.
bool startsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size()) return false;
    return tnUtils::Strings::ToLower(text.substr(0, prefix.size())) == tnUtils::Strings::ToLower(prefix);
}

// The characters after the last backslash; nothing when there is none.
std::wstring fileNameOf(const std::wstring& path) {
    const auto slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
}

// Packs the letters with the first in the highest byte, to compare equal to a value read with
// be32: "sean" gives 0x7365616E.
constexpr std::uint32_t kFourCC(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// Both readers cut their text to this many bytes.
constexpr std::size_t kMaxReferenceText = 299;

}  // namespace

std::wstring mapVolumePath(const VolumeMap* map, const std::wstring& path) {
    std::wstring result = path;
    // The system's own object-store names are kept whole: their colon is
    // part of the scheme, not a Macintosh folder separator.
    if (result.rfind(L"tns3:", 0) == 0) return result;
    bool matched = false;
    for (const VolumeEntry& entry : map ? *map : VolumeMap{}) {
        for (const std::wstring& prefix : entry.prefixes) {
            if (!startsWithNoCase(result, prefix)) continue;
            tn::PathCreator joined(entry.root);
            joined.append(result.substr(prefix.size()));
            result = joined.get();
            matched = true;
            break;
        }
        // Only one replacement is made; without this break a later entry could match the path
        // already rebuilt on a root.
        if (matched) break;
    }
    if (tn::PathSplitter(result, true).drv().empty()) std::replace(result.begin(), result.end(), L':', L'\\');
    if (!result.empty() && result.front() == L'/') result.erase(0, 1);
    return result;
}

std::wstring mediaPathFor(std::uint32_t trackType, const std::wstring& mapped, const std::wstring& videoRoot,
                          const std::wstring& audioRoot) {
    const bool video = trackType == tnTrack::kVideo;
    const bool audioWithRoot = trackType == tnTrack::kAudio && !audioRoot.empty();
    // Audio with its own root keeps nothing of the mapped path but the file name, and the video
    // root is not consulted.
    if (audioWithRoot) return audioRoot + fileNameOf(mapped);
    if (videoRoot.empty()) return mapped;
    // For a network path the server name is replaced and the share kept: \\srv\share\a.mov becomes
    // the video root followed by \share\a.mov. The search starts at 2 to pass the two leading
    // backslashes.
    if (video && mapped.rfind(L"\\\\", 0) == 0) {
        const auto share = mapped.find(L'\\', 2);
        return videoRoot + (share == std::wstring::npos ? std::wstring() : mapped.substr(share));
    }
    static const std::wstring kVolume = L":\\Volumes\\HalvexMedia";
    if (video && startsWithNoCase(mapped, kVolume)) return videoRoot + L"\\" + mapped.substr(kVolume.size());
    // This test is not limited to video, so audio without a root of its own also has the volume
    // name replaced by the video root.
    if (startsWithNoCase(mapped, L"NONAME")) {
        const auto slash = mapped.find(L'\\', 2);
        return videoRoot + (slash == std::wstring::npos ? std::wstring() : mapped.substr(slash));
    }
    if (video) return videoRoot + L"\\" + mapped;
    return mapped;
}

std::vector<std::wstring> serverCandidates(const std::wstring& root, const std::wstring& mapped) {
    std::vector<std::wstring> candidates;
    const tn::PathSplitter media(mapped, true);
    const std::wstring rootFolder = tn::PathSplitter(root, true).folder();
    if (!media.fileName().empty()) {
        candidates.push_back(rootFolder + media.fileName());
        if (!media.folders().empty()) {
            candidates.push_back(rootFolder + media.folders().back() + L"\\" + media.fileName());
        }
    }
    if (!media.fullPath().empty()) candidates.push_back(media.fullPath());
    return candidates;
}

std::uint32_t readAliasRecord(tn::ByteCursor& entry, std::string& target, bool& absolutePath) {
    absolutePath = false;
    const std::size_t start = entry.position();
    const tn::ByteCursor fixed = entry.sub(150);
    const std::uint32_t length = fixed.at(4).be16();
    // The record states its total length at byte 4, and that length includes the 150 fixed bytes.
    if (length < 150) {
        TN_THROW(tnException, L"Alias record shorter than its fixed part", entry.failure());
    }
    // Every field lies within the record's own length.
    tn::ByteCursor record = entry.at(start).sub(length);
    record.skip(150);
    std::uint16_t type = record.be16();
    while (type != 0xFFFF) {
        // The whole 16-bit length: a path of 256 bytes or more keeps its
        // high byte, and the fields after it stay in step.
        const std::uint16_t size = record.be16();
        const auto data = record.bytes(size);
        // Field data is padded to an even length: a size of 5 is followed by one filler byte, so
        // the next type is 6 bytes after the data began.
        if (size & 1) record.skip(1);
        if (type == 2) {
            std::string text;
            for (const std::uint8_t byte : data) {
                if (byte != 0) text.push_back(static_cast<char>(byte));
            }
            target = text.substr(0, kMaxReferenceText);
            absolutePath = true;
            break;
        }
        type = record.be16();
    }
    // The loop may stop at the path field with others unread, so the caller's cursor is set from
    // the stated length and not from where reading ended.
    entry.seek(start + length);
    return length;
}

std::vector<std::string> readCodeAtom(tn::ByteCursor& payload, bool& container) {
    container = false;
    std::vector<std::string> texts;
    payload.skip(16);
    // The container type sits at byte 16, and the first child begins at byte 32. Any other type
    // returns with container still false.
    if (payload.be32() != kFourCC("sean")) return texts;
    payload.skip(4);
    const std::uint32_t children = payload.be32();
    payload.skip(4);
    container = true;
    for (std::uint32_t i = 0; i < children && !payload.atEnd(); ++i) {
        const std::uint32_t size = payload.be32();
        const std::uint32_t type = payload.be32();
        if (type != kFourCC("RU*A")) break;
        if (size < 20)
            TN_THROW(tnException, L"'code' reference of " + std::to_wstring(size) + L" bytes", payload.failure());
        // The size counts the 8 bytes already read and 12 more that are skipped, so a child of 32
        // bytes holds 12 of text and one of 20 gives an empty text.
        tn::ByteCursor child = payload.sub(size - 8);
        child.skip(12);
        const auto data = child.bytes(child.remaining());
        std::string text(data.begin(), data.end());
        text = text.substr(0, std::min(text.find('\0'), kMaxReferenceText));
        texts.push_back(std::move(text));
    }
    return texts;
}

const wchar_t* aspectName(std::int32_t aspect) { return tnTrack::aspectName(aspect); }

}  // namespace tnQtReference
