// The media files of an AAF file: each file mob's first locator, as a path.
#include <optional>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAAFFile.h"
#include "tnAAFReader.h"
#include "tnLogModule.h"

namespace {

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// The byte of a %XX escape at the position, when there is one.
std::optional<unsigned> escapedByte(const std::wstring& text, std::size_t at) {
    // Both digits must lie inside the text, so an escape cut off at the end, such as "%4", is no
    // escape; "%20" gives 2 * 16 + 0 = 32.
    if (at + 2 >= text.size() || text[at] != L'%') return std::nullopt;
    const int high = hexDigit(text[at + 1]);
    const int low = hexDigit(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<unsigned>(high * 16 + low);
}

// The character a run of escapes starting at the position spells as UTF-8,
// and how many escapes it takes; none for a byte that starts no valid
// sequence there (or a zero byte, which would cut the path short).
std::optional<std::pair<char32_t, std::size_t>> escapedCharacter(const std::wstring& text, std::size_t at) {
    const auto lead = escapedByte(text, at);
    if (!lead || *lead == 0) return std::nullopt;
    if (*lead < 0x80) return std::pair{char32_t(*lead), std::size_t(1)};
    std::size_t more;
    char32_t value;
    char32_t least;
    // The lead byte tells how many continuation bytes follow, its low bits start the value, and
    // least is the smallest value that needs that length.
    if ((*lead & 0xE0) == 0xC0) {
        more = 1, value = *lead & 0x1F, least = 0x80;
    } else if ((*lead & 0xF0) == 0xE0) {
        more = 2, value = *lead & 0x0F, least = 0x800;
    } else if ((*lead & 0xF8) == 0xF0) {
        more = 3, value = *lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i <= more; ++i) {
        const auto next = escapedByte(text, at + 3 * i);
        if (!next || (*next & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: %C3%A9 starts with 3, then (3 << 6) | 0x29 = 233,
        // returned with a count of 2.
        value = (value << 6) | (*next & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the end of Unicode: %C0%AF would give
    // 0x2F, below the least of 0x80, so its escapes stay in the path as written.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return std::pair{value, more + 1};
}

}  // namespace

void locatorUrlToPath(std::wstring& text) {
    std::size_t at = 0;
    if (const auto scheme = text.find(L"file:"); scheme != std::wstring::npos) at = scheme + 5;
    while (at < text.size() && text[at] == L'/') ++at;

    std::wstring decoded;
    while (at < text.size()) {
        if (const auto character = escapedCharacter(text, at)) {
            decoded += static_cast<wchar_t>(character->first);
            // An escape takes three characters of the URL, so a character spelled by two escapes
            // moves on by six.
            at += 3 * character->second;
        } else {
            decoded += text[at++];
        }
    }
    text = decoded.size() >= 2 && decoded[1] != L':' ? L"//" + decoded : decoded;
}

std::wstring tnAAFReader::getEssenceFilePath(const tnAAFHandle& descriptor) {
    try {
        const tnAAFHandle locator = descriptor.getLocatorAt(0);
        if (!locator.isA(aaf::ObjectKind::NetworkLocator))
            aaf::throwFailure(TN_E_NOINTERFACE, L"Taking a locator as a network locator");
        return locator.getPath();
    } catch (const AxEx& e) {
        aaf::throwText(L"Can't find Essence File Path\n" + e.wideText());
    } catch (...) {
        aaf::throwText(L"Can't find Essence File Path");
    }
}

tnResult tnAAFReader::buildSourceFileList(std::wstring path, std::list<std::wstring>& files) {
    const std::wstring module = tnLogModule();
    try {
        const auto file = tnAAFFile::openExistingRead(tnUtils::Strings::ToNarrow(path));
        tnAAFHandleEnumerator mobs = file->getHeader().getMobs(aaf::MobCriteria::fileMob());
        tnAAFHandle mob;
        while (mobs.nextOne(mob)) {
            if (!mob.isA(aaf::ObjectKind::SourceMob))
                aaf::throwFailure(TN_E_NOINTERFACE, L"Taking a file mob as a source mob");
            const tnAAFHandle descriptor = mob.getEssenceDescriptor();
            // A file mob without locators names no media file, and asking for its first locator
            // would fail the whole list, so it is passed over.
            if (descriptor.countLocators() == 0) continue;
            std::wstring found = getEssenceFilePath(descriptor);
            locatorUrlToPath(found);
            // Paths go straight into the caller's list: those found before a failure stay there,
            // and a path that two mobs share is listed twice.
            files.push_back(std::move(found));
        }
        file->close();
        return TN_S_OK;
    } catch (const AxExHResult& e) {
        TL_WriteLog(3, module.c_str(), L"Error (0x%08x) Building Source File list : %s", e.failedCode(), e.wideText());
    } catch (const AxEx& e) {
        TL_WriteLog(3, module.c_str(), L"Error Building Source File list : %s", e.wideText());
    } catch (...) {
        TL_WriteLog(3, module.c_str(), L"Error Building Source File list");
    }
    // Each handler falls through to here, so the caller gets this one code and the cause is told
    // only in the log.
    return TN_E_AAF_READ_ESSENCE_FILE_NAMES;
}
