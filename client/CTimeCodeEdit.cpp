/*
 * Edits a timecode as fixed-width text and keeps three such edits consistent as In, Out and
 * Duration. Keys change only the text; losing the focus parses it, asks the group, and then either
 * commits the text or restores it from the committed numbers. The group validates a count before
 * the edit commits it, and may meanwhile set a second edit directly, without validating that one
 * in turn. Out is inclusive throughout, so Duration = Out - In + 1, and ranges may run past
 * midnight.
 */
#include "CTimeCodeEdit.h"

#include <cwctype>

#include "tnFrameRateHelper.h"
#include "tnTimecode.h"

namespace {

bool isSeparator(int at) { return at == 2 || at == 5 || at == 8; }

// Two characters read as a decimal number; a non-digit ends it, none is 0.
int twoDigits(const std::wstring& text, std::size_t at) {
    // "7:" gives 7, not 70, and text that is too short gives what digits it has.
    int value = 0;
    for (std::size_t n = at; n < at + 2 && n < text.size() && std::iswdigit(text[n]); ++n)
        value = value * 10 + (text[n] - L'0');
    return value;
}

wchar_t digitAt(const std::wstring& text, std::size_t at) { return at < text.size() ? text[at] : L'0'; }

void appendTwo(std::wstring& out, int value) {
    // A value that does not fit in two digits is written as 00, which keeps every later character
    // at its fixed index.
    if (value < 0 || value > 99) value = 0;
    out += static_cast<wchar_t>(L'0' + value / 10);
    out += static_cast<wchar_t>(L'0' + value % 10);
}

}  // namespace

std::int64_t CTimeCodeEdit::wholeFramesPerSecond(std::int32_t rate) {
    // The range is checked before the cast; callers take 0 as "no usable rate".
    if (rate < TN_FR_25 || rate > TN_FR_59_94) return 0;
    return tnFrameRateHelper::framesPerSecond(static_cast<EFrameRate>(rate));
}

void CTimeCodeEdit::OnCreate(bool readOnly, int maxHours) {
    m_readOnly = readOnly;
    if (maxHours != 0) m_maxHours = maxHours;
    m_hasWindow = true;
    setText(FormatText());
}

std::int64_t CTimeCodeEdit::SetFrames(std::int64_t frames, std::int32_t rate) {
    m_rate = rate;
    const std::int64_t fps = wholeFramesPerSecond(rate);
    if (rate != 0 && fps != 0) {
        // With 23 maximum hours and 25 frames a second the day is 24 x 25 x 3600 = 2160000 frames,
        // so -1 becomes 2159999, shown as 23:59:59:24. The reduction must come before the cast to
        // unsigned below.
        const std::int64_t day = (m_maxHours + 1) * fps * 3600;
        frames %= day;
        // A count before zero stands for the same time of the day before.
        if (frames < 0) frames += day;
        const tnTimecode timecode(static_cast<std::uint32_t>(frames), static_cast<EFrameRate>(rate));
        m_hours = static_cast<int>(timecode.hours());
        m_minutes = static_cast<int>(timecode.minutes());
        m_seconds = static_cast<int>(timecode.seconds());
        m_frames = static_cast<int>(timecode.frames());
    } else {
        m_hours = m_minutes = m_seconds = m_frames = 0;
    }
    if (m_hasWindow) setText(FormatText());
    return GetFrames();
}

std::int64_t CTimeCodeEdit::GetFrames() const {
    const std::int64_t fps = wholeFramesPerSecond(m_rate);
    std::int64_t frames = (m_hours * 3600LL + m_minutes * 60LL + m_seconds) * fps + m_frames;
    // Drop-frame codes skip 2 frame numbers (4 for code 8) at each minute except every tenth,
    // which is 54 minutes an hour. With code 3 at 30 frames a second, 00:01:00:02 is 1802 - 2 =
    // 1800.
    if (isDropFrameCode(m_rate) && fps >= 30) {
        const std::int64_t dropped = 54LL * m_hours + m_minutes - m_minutes / 10;
        frames -= (m_rate == 3 ? 2 : 4) * dropped;
    }
    return frames;
}

std::int64_t CTimeCodeEdit::ParseFrames(const std::wstring& text) const {
    if (m_rate == 0) return 0;
    const tnTimecode timecode(twoDigits(text, 0), twoDigits(text, 3), twoDigits(text, 6), twoDigits(text, 9),
                              static_cast<EFrameRate>(m_rate));
    return timecode.toFrames();
}

std::int64_t CTimeCodeEdit::ParseFrames() {
    // Without a rate the committed numbers stay as they were.
    if (m_rate == 0) return 0;
    commitNumbers(m_text);
    return GetFrames();
}

void CTimeCodeEdit::commitNumbers(const std::wstring& text) {
    m_hours = twoDigits(text, 0);
    m_minutes = twoDigits(text, 3);
    m_seconds = twoDigits(text, 6);
    m_frames = twoDigits(text, 9);
}

std::wstring CTimeCodeEdit::FormatText() const {
    std::wstring text;
    appendTwo(text, m_hours >= 1 && m_hours <= 99 ? m_hours : 0);
    text += L':';
    appendTwo(text, m_minutes);
    text += L':';
    appendTwo(text, m_seconds);
    // The semicolon marks a drop-frame code; parsing reads fixed positions and ignores the
    // separators.
    text += isDropFrameCode(m_rate) ? L';' : L':';
    appendTwo(text, m_frames);
    return text;
}

void CTimeCodeEdit::setText(std::wstring text) {
    if (text.size() > kTextLength) text.resize(kTextLength);
    m_text = std::move(text);
    // Called after the text is stored, so the listener can read the new one.
    if (m_listener) m_listener();
}

void CTimeCodeEdit::setCaret(int caret) {
    m_caret = caret;
    if (m_listener) m_listener();
}

void CTimeCodeEdit::OnSetFocus() { setCaret(0); }

void CTimeCodeEdit::OnKillFocus() {
    const std::int64_t typed = ParseFrames(m_text);
    // An unchanged count skips the group, so merely passing through a field does not recompute its
    // neighbours.
    if (typed == GetFrames()) return;
    // Validation runs while the old numbers are still committed. A group that was set to null
    // refuses every change; refusal rewrites the text from the committed value.
    if (!m_hasGroup || (m_group != nullptr && m_group->Validate(this, typed)))
        ParseFrames();
    else
        SetFrames(GetFrames());
}

void CTimeCodeEdit::OnLButtonDown(int charIndex) {
    if (m_readOnly) return;
    // Position 11 lies behind the last digit; a press on a separator moves on to the digit after
    // it.
    int caret = charIndex < 0 ? 0 : (charIndex > kLastCaret ? kLastCaret : charIndex);
    if (isSeparator(caret)) ++caret;
    setCaret(caret);
}

bool CTimeCodeEdit::digitRefused(int at, wchar_t digit) const {
    const bool at25 = wholeFramesPerSecond(m_rate) == 25;
    // The new digit is judged together with the other hour digit: with a maximum of 23, a 2 typed
    // over the 1 of "19" reads 29 and is refused.
    if (at == 0 || at == 1) {
        std::wstring hours = m_text.substr(0, 2);
        hours.resize(2, L'0');
        hours[static_cast<std::size_t>(at)] = digit;
        return twoDigits(hours, 0) > m_maxHours;
    }
    if (at == 3 || at == 6) return digit > L'5';
    // At 25 frames a second a 2 is taken only if the units digit is at most 4; the units position
    // has the matching check.
    if (at == 9) return digit > L'2' || (digit == L'2' && at25 && digitAt(m_text, 10) > L'4');
    if (at == 10) {
        if (at25 && digitAt(m_text, 9) == L'2' && digit > L'4') return true;
        // Frames 00 and 01 do not exist at the start of a minute not divisible by ten.
        if (isDropFrameCode(m_rate) && digitAt(m_text, 4) != L'0' && digitAt(m_text, 6) == L'0' &&
            digitAt(m_text, 7) == L'0' && digitAt(m_text, 9) == L'0' && (digit == L'0' || digit == L'1'))
            return true;
    }
    return false;
}

void CTimeCodeEdit::OnKeyDown(int key) {
    if (m_readOnly || key == kKeyDelete) return;
    const int a = m_caret;
    if (isSeparator(a)) return;
    // The digit is replaced by index further down, so a short text is first rebuilt to its full
    // length.
    if (m_text.size() < kTextLength) setText(FormatText());
    // With the caret behind the text, the last digit is the one edited.
    const int place = a >= kLastCaret ? kLastCaret - 1 : a;
    const wchar_t current = digitAt(m_text, static_cast<std::size_t>(place));
    // Zero means that no digit was produced; it differs from the character L'0'.
    wchar_t typed = 0;
    bool advance = true;
    int at = a;
    if (key == kKeyUp || key == kKeyDown) {
        // Up and Down stop at 9 and 0 without carrying into the next digit.
        if (key == kKeyUp && current >= L'9') return;
        if (key == kKeyDown && current <= L'0') return;
        typed = static_cast<wchar_t>(current + (key == kKeyUp ? 1 : -1));
        advance = false;
    } else if (key >= kKeyNumpad0 && key <= kKeyNumpad9) {
        typed = static_cast<wchar_t>(L'0' + (key - kKeyNumpad0));
    } else if (key >= L'0' && key <= L'9') {
        typed = static_cast<wchar_t>(key);
    }
    if (typed != 0) {
        if (digitRefused(a, typed)) return;
    } else if (key == kKeyLeft || key == kKeyRight) {
        int caret = key == kKeyLeft ? a - 1 : a + 1;
        // Right from 1 skips the separator at 2 and lands on 3; past either end the caret wraps
        // between 0 and 11.
        if (isSeparator(caret)) caret += key == kKeyLeft ? -1 : 1;
        if (caret < 0) caret = kLastCaret;
        if (caret > kLastCaret) caret = 0;
        setCaret(caret);
        return;
    } else if (key == kKeyBack) {
        // Backspace does not shift the text: it zeroes the digit before the caret and moves onto
        // it, from 3 to 1 across a separator.
        int b = a - 1;
        if (isSeparator(b)) --b;
        if (b < 0) return;
        at = b;
        typed = L'0';
        advance = false;
    } else {
        return;
    }
    std::wstring text = m_text;
    text[static_cast<std::size_t>(at >= kLastCaret ? kLastCaret - 1 : at)] = typed;
    setText(std::move(text));
    int caret = at;
    if (advance) {
        caret = a + 1;
        if (isSeparator(caret)) ++caret;
        if (caret > kLastCaret) caret = 0;
    }
    setCaret(caret);
}

// The group.

void CTimeCodeGroup::attach(CTimeCodeEdit*& field, std::int64_t& limit, CTimeCodeEdit* edit, std::int64_t frames,
                            std::int32_t rate) {
    limit = frames;
    field = edit;
    if (edit != nullptr) {
        edit->SetGroup(this);
        edit->SetFrames(frames, rate);
    }
    // Attaching any field forgets which edits were used last.
    m_last = m_previous = nullptr;
}

void CTimeCodeGroup::AttachIn(CTimeCodeEdit* edit, std::int64_t frames, std::int32_t rate) {
    attach(m_in, m_inLimit, edit, frames, rate);
}

void CTimeCodeGroup::AttachOut(CTimeCodeEdit* edit, std::int64_t frames, std::int32_t rate) {
    attach(m_out, m_outLimit, edit, frames, rate);
}

void CTimeCodeGroup::AttachDuration(CTimeCodeEdit* edit, std::int64_t frames, std::int32_t rate) {
    attach(m_duration, m_durationLimit, edit, frames, rate);
}

bool CTimeCodeGroup::set(CTimeCodeEdit* edit, std::int64_t frames) {
    // A field without an edit counts as set, so it does not block the others.
    if (edit != nullptr) edit->SetFrames(frames);
    return true;
}

bool CTimeCodeGroup::Validate(CTimeCodeEdit* edit, std::int64_t frames) {
    // Keeps the last two different edits. Editing one of them again leaves their order alone; the
    // order is recorded even if the value is then refused.
    if (edit != m_last && edit != m_previous) {
        m_previous = m_last;
        m_last = edit;
    }
    const std::int32_t rate = m_in != nullptr ? m_in->GetRate() : 0;
    if (rate == 0) return false;
    const std::int64_t fps = CTimeCodeEdit::wholeFramesPerSecond(rate);
    std::int64_t day = fps * 86400;
    // A drop-frame day is shorter by 24 x 54 x 2 = 2592 frame numbers, or 5184 at 4 a minute.
    if (fps >= 30 && rate == 3) day -= 2592;
    if (fps >= 30 && rate == 8) day -= 5184;
    if (day <= 0) return false;
    if (edit == m_in) return validateIn(frames, day);
    if (edit == m_out) return validateOut(frames, day);
    if (edit == m_duration) return validateDuration(frames, day);
    return true;
}

bool CTimeCodeGroup::validateIn(std::int64_t v, std::int64_t day) {
    // An In below its limit may belong to the next day: with a day of 2160000, limit 2159000 and
    // duration limit 5000, 100 passes but 4000 is refused.
    if (v < m_inLimit && v + day >= m_inLimit + m_durationLimit) return false;
    if (!m_linked) return v <= m_outLimit && (m_out == nullptr || v <= m_out->GetFrames());
    if (m_previous != nullptr && m_previous == m_duration) {
        // Duration was edited before In, so it is kept and Out moves: In 100 with 50 frames gives
        // Out 149. Past midnight the Out limit is not applied.
        std::int64_t e = valueOf(m_duration) + v - 1;
        if (e >= day) {
            while (e >= day) e -= day;
        } else if (e > m_outLimit) {
            return false;
        }
        return set(m_out, e);
    }
    // Otherwise Out stays and Duration follows; a negative result means Out lies on the next day.
    std::int64_t e = valueOf(m_out) + 1 - v;
    bool wrapped = false;
    while (e < 0) {
        e += day;
        wrapped = true;
    }
    if (e > m_durationLimit) return false;
    if (!wrapped && v > m_outLimit) return false;
    return set(m_duration, e);
}

bool CTimeCodeGroup::validateOut(std::int64_t v, std::int64_t day) {
    const std::int64_t in = valueOf(m_in);
    if (!m_linked) return v >= in && v <= m_outLimit;
    const bool afterDuration = m_previous != nullptr && m_previous == m_duration;
    // The field edited before Out is the one kept: Out 149 with Duration 50 gives In 100, while
    // with In 100 it gives Duration 50.
    std::int64_t e = afterDuration ? v - valueOf(m_duration) + 1 : v - in + 1;
    if (e < 0) {
        while (e < 0) e += day;
    } else if (v < in || v > m_outLimit) {
        return false;
    }
    if (afterDuration) {
        if (e < m_inLimit) return false;
        return set(m_in, e);
    }
    if (e > m_durationLimit) return false;
    return set(m_duration, e);
}

bool CTimeCodeGroup::validateDuration(std::int64_t v, std::int64_t day) {
    if (v > m_durationLimit) return false;
    if (m_previous != nullptr && m_previous == m_out) {
        // Out was edited before Duration, so Out stays and In moves.
        std::int64_t e = valueOf(m_out) + 1 - v;
        if (e < m_inLimit) return false;
        if (e < 0) {
            while (e < 0) e += day;
        } else if (e > m_outLimit) {
            return false;
        }
        return set(m_in, e);
    }
    // Otherwise In stays and Out moves. A duration of 0 would put Out one before In and is refused
    // below.
    std::int64_t e = valueOf(m_in) + v - 1;
    if (e >= day) {
        while (e >= day) e -= day;
    } else if (e > m_outLimit || e < valueOf(m_in)) {
        return false;
    }
    return set(m_out, e);
}
