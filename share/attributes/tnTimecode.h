#pragma once

#include <cstdint>
#include <string>

#include "tnFrameRateHelper.h"
#include "tnResult.h"

// An SMPTE timecode: hours, minutes, seconds and frames at one frame rate, with
// drop-frame counting at 29.97 and 59.94. Invalid values are kept as they were
// set or parsed; callers test isValid or the result of the operation.
class tnTimecode {
public:
    static constexpr tnResult kInvalidTimecode = TN_E_EDL_INVALID_TC;
    static constexpr tnResult kDropFrameContradiction = TN_E_EDL_DROPFRAME_MISMATCH;

    // All fields 0 at no rate.
    tnTimecode() = default;
    // The timecode of a frame count at a rate.
    tnTimecode(std::uint32_t frameCount, EFrameRate rate);
    // Stored as given, without any check.
    tnTimecode(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames,
               EFrameRate rate);

    std::uint32_t hours() const { return m_hours; }
    std::uint32_t minutes() const { return m_minutes; }
    std::uint32_t seconds() const { return m_seconds; }
    std::uint32_t frames() const { return m_frames; }
    EFrameRate rate() const { return m_rate; }

    // Stores the five values; returns isValid.
    bool set(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames, EFrameRate rate);

    bool isValid() const;
    // The frame count of the value at its rate (the frames field at no rate).
    std::uint32_t toFrames() const;
    // Sets the value from a frame count at a rate; returns isValid.
    bool fromFrames(std::uint32_t frameCount, EFrameRate rate);
    // The frames from this value through the out point, both included, so
    // equal points give 1. An out point below this one lies on the next day:
    // the frames of 24:00:00:00 at the rate are added to it first.
    std::uint32_t inclusiveLength(const tnTimecode& out, EFrameRate rate) const;

    // n frames later or earlier at the same rate; a count below 0 wraps and gives
    // an invalid value.
    tnTimecode operator+(std::uint32_t n) const;
    tnTimecode operator-(std::uint32_t n) const;
    // The sum or difference of the two frame counts, at this value's rate.
    tnTimecode operator+(const tnTimecode& other) const;
    tnTimecode operator-(const tnTimecode& other) const;

    // The 32-bit SMPTE 12M packed BCD form: frames in the low byte, then seconds,
    // minutes and hours. Decoding returns isValid.
    bool fromSmpteBcd(std::uint32_t packed, EFrameRate rate);
    std::uint32_t toSmpteBcd() const;

    // Strict: exactly "hh:mm:ss:ff" (any of ':' and ';' as separators); returns isValid.
    bool parse(const std::wstring& text, EFrameRate rate);
    // Lenient, for texts from users and files: "hh:mm:ss:ff", "hh:mm:ss;ff" (the
    // semicolon only at a drop-frame rate) or a plain frame count. Failures are
    // logged; returns 0, kInvalidTimecode or kDropFrameContradiction.
    tnResult fromText(const std::wstring& text, EFrameRate rate);
    // Reads the two-digit fields at their fixed places of "hh:mm:ss:ff" without
    // looking at the separators or validating; a text too short for the places is
    // refused with kInvalidTimecode and leaves the value unchanged.
    tnResult setFromText(const std::wstring& text, EFrameRate rate);

    // "hh:mm:ss:ff", ';' before the frames at a drop-frame rate; "--:--:--:--" when invalid.
    std::wstring toText() const;
    // As toText but without the leading fields that are 0 ("05:10", "00").
    std::wstring toShortText() const;

private:
    std::uint32_t m_hours = 0;
    std::uint32_t m_minutes = 0;
    std::uint32_t m_seconds = 0;
    std::uint32_t m_frames = 0;
    EFrameRate m_rate = TN_FR_UNDEF;
};
