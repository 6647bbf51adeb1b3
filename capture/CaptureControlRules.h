#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the capture dialog's runtime controls decide, apart from their
// windows: the window style bits the dialog hands them, text limits, the
// date picker's and the timecode's texts, the choice lookups and the
// colours by highlight and state.
namespace captureRules {

// Window style bits as the capture dialog composes them.
enum Style : std::uint32_t {
    kStyleUpperCase = 0x8,
    kStyleLowerCase = 0x10,
    kStylePassword = 0x20,
    // A date-time picker's application-can-parse bit (the same bit).
    kStyleCanParse = 0x20,
    kStyleClientEdge = 0x200,
    kStyleReadOnly = 0x800,
    // A choice box's drop-down list that takes no typing (the same bit).
    kStyleDropList = 0x800,
    kStyleDigits = 0x2000,
    // A string control that is a memo.
    kStyleMemo = 0x4000,
    // A control that still needs a value.
    kStyleHighlight = 0x8000,
    kStyleTabStop = 0x10000,
    kStyleVisible = 0x10000000,
    kStyleTypeMask = 0x3F,
    kStyleGroupBox = 0x7,
    kStyleDateOnlyFormat = 0xC,
    kStyleTimeFormat = 0x9,
};

constexpr int kStringLimit = 32;
constexpr int kMemoLimit = 255;

inline bool isHighlighted(std::uint32_t style) { return (style & kStyleHighlight) != 0; }

// A string control's set-up from its style: a memo takes 255 characters and
// loses its marker bit, anything else 32.
struct StringSetup {
    bool memo = false;
    int limit = kStringLimit;
    std::uint32_t style = 0;
};
StringSetup stringSetup(std::uint32_t style);

// The text a string control takes from its window: at most the limit's
// characters, trailing spaces removed.
std::wstring takenText(const std::wstring& windowText, int limit);

// The picker's text in its read format "yyyy/MM/dd HH:mm:ss" as a file time
// of that wall-clock time (no zone); none when the fields at 0, 5, 8, 11, 14
// and 17 make no calendar time.
std::optional<std::int64_t> pickerFileTime(const std::wstring& text);
// The picker's read format, in Qt's notation.
constexpr const char* kPickerReadFormat = "yyyy/MM/dd HH:mm:ss";

// A timecode control's text "%.2d:%.2d:%.2d%c%.2d": hours 0 unless 1 to 99,
// ';' before the frames at rate codes 3 and 8.
std::wstring timecodeText(int hours, int minutes, int seconds, int frames, std::int32_t rate);

// A check box is checked by an initial text of exactly "True" or "Yes".
bool checkedByInitialText(const std::wstring& text);

// The first item starting with the text, in any case, as a choice box
// searches; -1 for none.
int findItemStartingWith(const std::vector<std::wstring>& items, const std::wstring& text);

struct Colour {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const Colour&) const = default;
};

// A control's colours: none leaves the framework's.
struct ControlColours {
    Colour text;
    Colour background;
    // Whether the text is drawn on an opaque background of its own.
    bool opaqueText = false;
};

constexpr Colour kHighlightColour{255, 180, 140};

// By the window's style and the control's state: the highlight first; then,
// for tab-stop windows of controls the user may change, the state's colours
// (1 white on black, 2 red, 3 green, 4 blue, else black on white).
std::optional<ControlColours> controlColours(std::uint32_t style, std::int32_t state, bool readOnly);

}  // namespace captureRules
