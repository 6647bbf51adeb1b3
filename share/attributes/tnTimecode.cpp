/*
 * Converts timecodes between hour, minute, second and frame fields, running frame counts, packed
 * BCD words and text. toFrames and fromFrames are the core: arithmetic and inclusiveLength go
 * through counts, and both functions account for the labels that drop-frame rates skip. Fields are
 * stored before isValid checks them, so a failed conversion can leave invalid values in the
 * object, which toText then shows as dashes. The text readers differ in strictness: parse wants an
 * exact layout, fromText also takes a plain frame number, and setFromText checks only the length.
 */
#include "tnTimecode.h"

#include <cstdlib>
#include <cwchar>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnFormat.h"
#include "tnLogModule.h"

namespace {

constexpr char kLogLevel = 3;
constexpr const wchar_t* kColonFormatLine = L"Invalid timecode \"%s\" format, expected hh:mm:ss:ff";
constexpr const wchar_t* kSemicolonFormatLine = L"Invalid timecode \"%s\" format, expected hh:mm:ss;ff";
constexpr const wchar_t* kInvalidLine = L"Invalid timecode \"%s\" and/or rate \"%s\"";
constexpr const wchar_t* kContradictionLine = L"\"%s\" contradicts dropframe state of \"%s\"";

// Frame numbers skipped at the start of each minute not divisible by ten:
// 2 at 29.97, 4 at 59.94, none at the other rates.
std::uint32_t droppedPerMinute(EFrameRate rate) {
    return tnFrameRateHelper::isDropFrameRate(rate) ? tnFrameRateHelper::framesPerSecond(rate) / 15 : 0;
}

void logLine(const wchar_t* format, const std::wstring& text) {
    TL_WriteLog(kLogLevel, tnLogModule().c_str(), format, text);
}

void logLine(const wchar_t* format, const std::wstring& text, EFrameRate rate) {
    // The rate's text throws for a rate outside the known eight, as intended:
    // such a rate is a caller's fault, not a bad text.
    TL_WriteLog(kLogLevel, tnLogModule().c_str(), format, text, tnFrameRateHelper::toText(rate));
}

// 59 becomes 0x59; the mask keeps a value above 99 from spilling into the neighbouring field.
std::uint32_t bcdByte(std::uint32_t value) { return (((value / 10) << 4) | (value % 10)) & 0xFF; }

}  // namespace

tnTimecode::tnTimecode(std::uint32_t frameCount, EFrameRate rate) { fromFrames(frameCount, rate); }

tnTimecode::tnTimecode(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames,
                       EFrameRate rate)
    : m_hours(hours), m_minutes(minutes), m_seconds(seconds), m_frames(frames), m_rate(rate) {}

bool tnTimecode::set(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames,
                     EFrameRate rate) {
    *this = tnTimecode(hours, minutes, seconds, frames, rate);
    return isValid();
}

bool tnTimecode::isValid() const {
    const std::uint32_t fps = tnFrameRateHelper::framesPerSecond(m_rate);
    if (fps == 0 || m_hours > 99 || m_minutes > 59 || m_seconds > 59 || m_frames >= fps) return false;
    const std::uint32_t dropped = droppedPerMinute(m_rate);
    // At 29.97 the labels 00:01:00;00 and 00:01:00;01 do not exist, while 00:10:00;00 does, since
    // every tenth minute keeps its labels.
    return !(m_minutes % 10 != 0 && m_seconds == 0 && m_frames < dropped);
}

std::uint32_t tnTimecode::toFrames() const {
    const std::uint32_t fps = tnFrameRateHelper::framesPerSecond(m_rate);
    if (fps == 0) return m_frames;
    // Unsigned arithmetic: an out-of-range value wraps rather than failing.
    const std::uint32_t count = fps * (m_hours * 3600 + m_minutes * 60 + m_seconds) + m_frames;
    // Nine minutes in ten skip labels, hence 54 an hour. At 29.97, 00:10:00;00 gives 18000 - 2 * 9
    // = 17982.
    const std::uint32_t droppedMinutes = 54 * m_hours + 9 * (m_minutes / 10) + m_minutes % 10;
    return count - droppedPerMinute(m_rate) * droppedMinutes;
}

bool tnTimecode::fromFrames(std::uint32_t count, EFrameRate rate) {
    m_rate = rate;
    const std::uint32_t fps = tnFrameRateHelper::framesPerSecond(rate);
    if (fps == 0) {
        m_hours = m_minutes = m_seconds = m_frames = 0;
        return false;
    }
    const std::uint32_t dropped = droppedPerMinute(rate);
    if (dropped == 0) {
        m_frames = count % fps;
        m_seconds = (count / fps) % 60;
        m_minutes = (count / fps / 60) % 60;
        // Hours are not wrapped at 24; a count of 100 hours or more is stored but makes isValid
        // fail.
        m_hours = count / fps / 3600;
        return isValid();
    }
    // At 29.97 these are 107892 frames an hour, 17982 in ten minutes, 1800 in a minute that keeps
    // its labels and 1798 in one that skips two.
    const std::uint32_t perHour = 3600 * fps - 54 * dropped;
    const std::uint32_t perTenMinutes = 600 * fps - 9 * dropped;
    const std::uint32_t fullMinute = 60 * fps;
    const std::uint32_t droppedMinute = fullMinute - dropped;
    m_hours = count / perHour;
    std::uint32_t rest = count % perHour;
    const std::uint32_t tens = rest / perTenMinutes;
    rest %= perTenMinutes;
    std::uint32_t units = 0;
    std::uint32_t label = rest;  // frame number within the minute
    // The first minute of each ten has full length, the other nine are shorter. Count 1800 at
    // 29.97 leaves rest 0, so units is 1 and label is 0 + 2, which gives 00:01:00;02.
    if (rest >= fullMinute) {
        rest -= fullMinute;
        units = 1 + rest / droppedMinute;
        label = rest % droppedMinute + dropped;
    }
    m_minutes = tens * 10 + units;
    m_seconds = label / fps;
    m_frames = label % fps;
    return isValid();
}

std::uint32_t tnTimecode::inclusiveLength(const tnTimecode& out, EFrameRate rate) const {
    const std::uint32_t in = toFrames();
    std::uint32_t last = out.toFrames();
    // An out point before the in point is taken as lying past midnight, so one day is added. At
    // 25, in 23:59:59:24 (2159999) and out 00:00:00:00 give 2160000 - 2159999 + 1 = 2.
    if (last < in) last += tnTimecode(24, 0, 0, 0, rate).toFrames();
    return last - in + 1;
}

tnTimecode tnTimecode::operator+(std::uint32_t n) const { return tnTimecode(toFrames() + n, m_rate); }

// The count is unsigned: taking 1 from 0 at 25 wraps to 4294967295, whose hours exceed 99, so the
// result is invalid.
tnTimecode tnTimecode::operator-(std::uint32_t n) const { return tnTimecode(toFrames() - n, m_rate); }

// The other timecode is counted at its own rate; the sum is labelled at this one's.
tnTimecode tnTimecode::operator+(const tnTimecode& other) const { return *this + other.toFrames(); }

tnTimecode tnTimecode::operator-(const tnTimecode& other) const { return *this - other.toFrames(); }

bool tnTimecode::fromSmpteBcd(std::uint32_t packed, EFrameRate rate) {
    const auto byte = [packed](int index) { return (packed >> (8 * index)) & 0xFF; };
    const auto decode = [](std::uint32_t value, std::uint32_t tensMask) {
        return (value & 0x0F) + 10 * ((value >> 4) & tensMask);
    };
    // Above 30 frames per second the frame tens take three bits; below, the
    // third bit is the drop-frame flag.
    const std::uint32_t frameTensMask = tnFrameRateHelper::framesPerSecond(rate) > 30 ? 0x07 : 0x03;
    // Byte 0 holds the frames and byte 3 the hours, so 0x10203015 at 25 reads as 10:20:30:15. A
    // frames byte of 0x42 means 2 plus the flag at 29.97, but 42 at 59.94.
    m_frames = decode(byte(0), frameTensMask);
    m_seconds = decode(byte(1), 0x07);
    m_minutes = decode(byte(2), 0x07);
    m_hours = decode(byte(3), 0x03);
    m_rate = rate;
    return isValid();
}

std::uint32_t tnTimecode::toSmpteBcd() const {
    std::uint32_t frames = bcdByte(m_frames);
    // At 59.94 this bit belongs to the frame tens, so only 29.97 sets the flag; 00:01:00;02 packs
    // to 0x00010042.
    if (m_rate == TN_FR_29_97) frames |= 0x40;
    return frames | bcdByte(m_seconds) << 8 | bcdByte(m_minutes) << 16 | bcdByte(m_hours) << 24;
}

bool tnTimecode::parse(const std::wstring& text, EFrameRate rate) {
    // With exactly 11 characters the indices used below, up to 10, stay in range.
    if (text.size() != 11) return false;
    const auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    const auto isSeparator = [](wchar_t c) { return c == L':' || c == L';'; };
    std::uint32_t fields[4];
    for (int i = 0; i < 4; ++i) {
        const wchar_t tens = text[3 * i];
        const wchar_t units = text[3 * i + 1];
        if (!isDigit(tens) || !isDigit(units)) return false;
        // Either separator passes at any rate; it is not compared with the drop-frame state as in
        // fromText.
        if (i < 3 && !isSeparator(text[3 * i + 2])) return false;
        fields[i] = static_cast<std::uint32_t>((tens - L'0') * 10 + (units - L'0'));
    }
    return set(fields[0], fields[1], fields[2], fields[3], rate);
}

tnResult tnTimecode::fromText(const std::wstring& text, EFrameRate rate) {
    const bool semicolon = text.find(L';') != std::wstring::npos;
    // Text without a colon is a frame count: "1500" at 25 becomes 00:01:00:00. With a semicolon
    // but no colon it counts as a malformed timecode.
    if (text.find(L':') == std::wstring::npos) {
        if (semicolon) {
            logLine(kSemicolonFormatLine, text);
            return kInvalidTimecode;
        }
        if (fromFrames(static_cast<std::uint32_t>(tnUtils::Strings::LeadingInt(text)), rate)) return TN_S_OK;
        logLine(kInvalidLine, text, rate);
        return kInvalidTimecode;
    }
    int fields[4] = {};
    const wchar_t* format = semicolon ? L"%02d:%02d:%02d;%02d" : L"%02d:%02d:%02d:%02d";
    if (std::swscanf(text.c_str(), format, &fields[0], &fields[1], &fields[2], &fields[3]) != 4) {
        logLine(semicolon ? kSemicolonFormatLine : kColonFormatLine, text);
        return kInvalidTimecode;
    }
    // A field such as -1 passes the scan but becomes a huge unsigned number here, which isValid
    // rejects.
    if (!set(static_cast<std::uint32_t>(fields[0]), static_cast<std::uint32_t>(fields[1]),
             static_cast<std::uint32_t>(fields[2]), static_cast<std::uint32_t>(fields[3]), rate)) {
        logLine(kInvalidLine, text, rate);
        return kInvalidTimecode;
    }
    // The parsed fields stay set in this case, and the separate result code tells the caller that
    // only the separator disagrees with the rate.
    if (semicolon != tnFrameRateHelper::isDropFrameRate(rate)) {
        logLine(kContradictionLine, text, rate);
        return kDropFrameContradiction;
    }
    return TN_S_OK;
}

tnResult tnTimecode::setFromText(const std::wstring& text, EFrameRate rate) {
    if (text.size() < 11) {
        logLine(kColonFormatLine, text);
        return kInvalidTimecode;
    }
    // The separators at 2, 5 and 8 are not looked at, and atoi turns a field without digits into
    // 0. TN_S_OK from here means only that the text was long enough; isValid is left to the
    // caller.
    const auto field = [&text](std::size_t position) {
        return static_cast<std::uint32_t>(std::atoi(tnUtils::Strings::ToNarrow(text.substr(position, 2)).c_str()));
    };
    *this = tnTimecode(field(0), field(3), field(6), field(9), rate);
    return TN_S_OK;
}

std::wstring tnTimecode::toText() const {
    if (!isValid()) return L"--:--:--:--";
    const wchar_t separator = tnFrameRateHelper::isDropFrameRate(m_rate) ? L';' : L':';
    return tn::wformat(L"%02u:%02u:%02u%c%02u", m_hours, m_minutes, m_seconds, separator, m_frames);
}

std::wstring tnTimecode::toShortText() const {
    if (!isValid()) return L"--:--:--:--";
    const auto twoDigits = [](std::uint32_t value) { return tn::wformat(L"%02u", value); };
    std::wstring text;
    if (m_hours != 0) text += twoDigits(m_hours) + L":";
    if (m_hours != 0 || m_minutes != 0) text += twoDigits(m_minutes) + L":";
    // Leading zero fields are left out: at 25, 00:00:05:12 gives "05:12" and 00:00:00:12 gives
    // "12". Once the hours show, zero minutes and seconds show too.
    if (m_hours != 0 || m_minutes != 0 || m_seconds != 0) {
        text += twoDigits(m_seconds) + (tnFrameRateHelper::isDropFrameRate(m_rate) ? L";" : L":");
    }
    return text + twoDigits(m_frames);
}
