/*
 * Turns style bits, window text and control state into plain results that a control can apply to
 * its window. The functions keep no state between calls, so their order is free. pickerFileTime
 * reads its fields through digitsAt and leaves the calendar check to captureTime.
 */
#include "CaptureControlRules.h"

#include <cwctype>

#include "CaptureTime.h"
#include "fmt/format.h"
#include "fmt/xchar.h"

namespace captureRules {

namespace {

// A field of decimal digits at a fixed place; none without one.
std::optional<int> digitsAt(const std::wstring& text, std::size_t at, std::size_t count) {
    // Checked before the loop so that text[i] stays in range; a short text gives none, not a
    // partial number.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
        value = value * 10 + (text[i] - L'0');
    }
    return value;
}

}  // namespace

StringSetup stringSetup(std::uint32_t style) {
    StringSetup setup;
    setup.memo = (style & kStyleMemo) != 0;
    setup.limit = setup.memo ? kMemoLimit : kStringLimit;
    // A style of 0x14000 gives a memo of 255 characters with style 0x10000.
    setup.style = style & ~std::uint32_t{kStyleMemo};
    return setup;
}

std::wstring takenText(const std::wstring& windowText, int limit) {
    // Cutting comes before trimming, so a space the cut leaves last goes too: "abc def" at limit 4
    // becomes "abc ", then "abc".
    std::wstring text = windowText.substr(0, limit < 0 ? 0 : static_cast<std::size_t>(limit));
    const std::size_t end = text.find_last_not_of(L' ');
    text.erase(end == std::wstring::npos ? 0 : end + 1);
    return text;
}

std::optional<std::int64_t> pickerFileTime(const std::wstring& text) {
    static constexpr std::size_t kPlaces[] = {0, 5, 8, 11, 14, 17};
    static constexpr std::size_t kWidths[] = {4, 2, 2, 2, 2, 2};
    int fields[6] = {};
    for (int i = 0; i < 6; ++i) {
        // The characters between the fields are not looked at, nor is anything from place 19 on.
        const auto field = digitsAt(text, kPlaces[i], kWidths[i]);
        if (!field) return std::nullopt;
        fields[i] = *field;
    }
    return captureTime::fileTimeFromCivil({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], 0});
}

std::wstring timecodeText(int hours, int minutes, int seconds, int frames, std::int32_t rate) {
    // 100 hours, 1 minute, 2 seconds and 3 frames at rate 3 give "00:01:02;03".
    const int shownHours = hours >= 1 && hours <= 99 ? hours : 0;
    const wchar_t separator = rate == 3 || rate == 8 ? L';' : L':';
    return fmt::format(L"{:02}:{:02}:{:02}{}{:02}", shownHours, minutes, seconds, separator, frames);
}

bool checkedByInitialText(const std::wstring& text) { return text == L"True" || text == L"Yes"; }

int findItemStartingWith(const std::vector<std::wstring>& items, const std::wstring& text) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::wstring& item = items[i];
        // An empty text matches the first item and returns 0; without items the result is -1.
        if (item.size() < text.size()) continue;
        bool same = true;
        for (std::size_t c = 0; same && c < text.size(); ++c)
            same = std::towlower(static_cast<wint_t>(item[c])) == std::towlower(static_cast<wint_t>(text[c]));
        if (same) return static_cast<int>(i);
    }
    return -1;
}

std::optional<ControlColours> controlColours(std::uint32_t style, std::int32_t state, bool readOnly) {
    // Tested first, so a highlighted control gets this colour even when it is read-only or no tab
    // stop.
    if (isHighlighted(style)) return ControlColours{{0, 0, 0}, kHighlightColour, false};
    if ((style & kStyleTabStop) == 0 || readOnly) return std::nullopt;
    switch (state) {
        case 1:
            return ControlColours{{255, 255, 255}, {0, 0, 0}, true};
        case 2:
            return ControlColours{{0, 0, 0}, {255, 100, 100}, true};
        case 3:
            return ControlColours{{0, 0, 0}, {100, 255, 100}, true};
        case 4:
            return ControlColours{{0, 0, 0}, {100, 100, 255}, true};
        default:
            return ControlColours{{0, 0, 0}, {255, 255, 255}, true};
    }
}

}  // namespace captureRules
