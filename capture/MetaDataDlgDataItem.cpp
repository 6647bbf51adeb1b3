#include "MetaDataDlgDataItem.h"

#include <algorithm>
#include <cwctype>
#include <limits>

#include "CaptureTime.h"
#include "fmt/format.h"
#include "fmt/xchar.h"

namespace {

bool isDateKind(std::int32_t kind) {
    return kind == MetaDataDlgDataItem::kDateTime || kind == MetaDataDlgDataItem::kDate ||
           kind == MetaDataDlgDataItem::kTime;
}

// Leading blanks and a sign, then the digits up to the first other
// character; 0 without digits. A number too large keeps to the limit.
std::int64_t readInteger64(const std::wstring& text) {
    std::size_t at = 0;
    while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'-' || text[at] == L'+')) negative = text[at++] == L'-';
    constexpr std::uint64_t kLimit = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1;
    std::uint64_t magnitude = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at)
        magnitude = std::min<std::uint64_t>(magnitude * 10 + static_cast<std::uint64_t>(text[at] - L'0'), kLimit);
    if (negative) return magnitude == kLimit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
    return static_cast<std::int64_t>(std::min<std::uint64_t>(magnitude, kLimit - 1));
}

// "%d" fields separated by the given literals, as scanf reads them: blanks
// before a number are skipped; the count of numbers read.
int scanNumbers(const std::wstring& text, const wchar_t* separators, int* fields, int count) {
    std::size_t at = 0;
    for (int index = 0; index < count; ++index) {
        if (index > 0) {
            if (at >= text.size() || text[at] != separators[index - 1]) return index;
            ++at;
        }
        while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at]))) ++at;
        bool negative = false;
        if (at < text.size() && (text[at] == L'-' || text[at] == L'+')) negative = text[at++] == L'-';
        if (at >= text.size() || text[at] < L'0' || text[at] > L'9') return index;
        std::int64_t value = 0;
        for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at)
            value = std::min<std::int64_t>(value * 10 + (text[at] - L'0'), std::numeric_limits<int>::max());
        fields[index] = static_cast<int>(negative ? -value : value);
    }
    return count;
}

}  // namespace

void MetaDataDlgDataItem::setString(const std::wstring& text) {
    m_kind = kText;
    m_text = text;
}

void MetaDataDlgDataItem::setFileTime(std::int32_t kind, std::int64_t fileTime) {
    m_kind = kind;
    m_fileTime = fileTime;
}

void MetaDataDlgDataItem::setDateTime(std::int64_t fileTime) { setFileTime(kDateTime, fileTime); }

void MetaDataDlgDataItem::setDate(std::int64_t fileTime) { setFileTime(kDate, fileTime); }

void MetaDataDlgDataItem::setTime(std::int64_t fileTime) { setFileTime(kTime, fileTime); }

void MetaDataDlgDataItem::setInteger(std::int64_t number) {
    m_kind = kInteger;
    m_number = number;
}

void MetaDataDlgDataItem::setBoolean(bool value) {
    m_kind = kBoolean;
    m_number = value ? 1 : 0;
}

void MetaDataDlgDataItem::setTimecode(const tnTimecode& timecode) {
    m_kind = kTimecode;
    m_timecode = timecode;
}

void MetaDataDlgDataItem::setMarker(const tnMarker& marker) {
    m_kind = kMarker;
    m_marker = marker;
}

void MetaDataDlgDataItem::setSpannedMarker(const tnMarker& marker) {
    m_kind = kSpannedMarker;
    m_spannedMarker = marker;
}

std::wstring MetaDataDlgDataItem::fileTimeText(std::int32_t kind, std::int64_t fileTime) {
    // The file time holds the wall-clock time it was taken at: shown as it
    // stands, never moved through the local zone a second time.
    const auto t = captureTime::civilFromFileTime(fileTime);
    if (!t || !captureTime::isValidCalendar(*t)) return L"Invalid DateTime";
    switch (kind) {
        case kDate:
            return fmt::format(L"{:04}-{:02}-{:02}", t->year, t->month, t->day);
        case kTime:
            return fmt::format(L"{:02}:{:02}:{:02}", t->hour, t->minute, t->second);
        default:
            return fmt::format(L"{:04}-{:02}-{:02},{:02}:{:02}:{:02}", t->year, t->month, t->day, t->hour, t->minute,
                               t->second);
    }
}

std::wstring MetaDataDlgDataItem::toText() const {
    switch (m_kind) {
        case kText:
            return m_text;
        case kDateTime:
        case kDate:
        case kTime:
            return fileTimeText(m_kind, m_fileTime);
        case kInteger:
            return std::to_wstring(m_number);
        case kBoolean:
            return m_number == 1 ? L"True" : L"False";
        case kTimecode:
            return m_timecode.toText();
        default:
            return {};
    }
}

// A date or time text read by this item's kind. A time of day alone lies on
// the first day of file times, as the session's time does; a text that names
// no calendar time changes nothing.
void MetaDataDlgDataItem::assignFromText(const std::wstring& text) {
    captureTime::CivilTime t;
    int f[6] = {};
    if (m_kind == kDate) {
        if (scanNumbers(text, L"--", f, 3) < 3) return;
        t.year = f[0];
        t.month = f[1];
        t.day = f[2];
    } else if (m_kind == kTime) {
        if (scanNumbers(text, L"::", f, 3) < 3) return;
        t.hour = f[0];
        t.minute = f[1];
        t.second = f[2];
    } else {
        if (scanNumbers(text, L"--,::", f, 6) < 6) return;
        t = {f[0], f[1], f[2], f[3], f[4], f[5], 0};
    }
    const auto fileTime = captureTime::fileTimeFromCivil(t);
    if (!fileTime) return;
    m_fileTime = *fileTime;
    m_kind = kDateTime;
}

// Into       from
// any        the same kind, or into a value not set: a whole copy
// text       date and time kinds: their text; integer: decimal; timecode: its text
// dates      dates: file time and kind; text: read by this kind, then kind 1
// integer    text: its leading decimal number; boolean: 1 or 0
// boolean    integer: true when it is 1
// timecode   integer: a frame count at this rate; text: the fixed digit places
// Every other pair, and a source not set, changes nothing.
void MetaDataDlgDataItem::assignConverted(const MetaDataDlgDataItem& source) {
    if (source.m_kind == kNotSet) return;
    if (m_kind == source.m_kind || m_kind == kNotSet) {
        *this = source;
        return;
    }
    switch (m_kind) {
        case kText:
            if (isDateKind(source.m_kind) || source.m_kind == kInteger || source.m_kind == kTimecode)
                m_text = source.toText();
            break;
        case kDateTime:
        case kDate:
        case kTime:
            if (isDateKind(source.m_kind)) {
                m_fileTime = source.m_fileTime;
                m_kind = source.m_kind;
            } else if (source.m_kind == kText) {
                assignFromText(source.m_text);
            }
            break;
        case kInteger:
            if (source.m_kind == kText) {
                m_number = readInteger64(source.m_text);
            } else if (source.m_kind == kBoolean) {
                m_number = source.m_number == 1 ? 1 : 0;
            }
            break;
        case kBoolean:
            if (source.m_kind == kInteger) m_number = source.m_number == 1 ? 1 : 0;
            break;
        case kTimecode:
            if (source.m_kind == kInteger) {
                m_timecode.fromFrames(static_cast<std::uint32_t>(source.m_number), m_timecode.rate());
            } else if (source.m_kind == kText) {
                m_timecode.setFromText(source.m_text, m_timecode.rate());
            }
            break;
        default:
            break;
    }
}

MetaDataDlgDataItem MetadataValueList::getValue(const std::wstring& name) const {
    const auto found = std::find_if(m_pairs.begin(), m_pairs.end(), [&](const Pair& p) { return p.first == name; });
    return found != m_pairs.end() ? found->second : MetaDataDlgDataItem();
}

void MetadataValueList::setValue(const std::wstring& name, const MetaDataDlgDataItem& value) {
    const auto found = std::find_if(m_pairs.begin(), m_pairs.end(), [&](const Pair& p) { return p.first == name; });
    if (found != m_pairs.end()) {
        found->second = value;
    } else {
        m_pairs.emplace_back(name, value);
    }
}

MetaDataDlgDataItem MetadataValueList::takeValue(const std::wstring& name) {
    const auto found = std::find_if(m_pairs.begin(), m_pairs.end(), [&](const Pair& p) { return p.first == name; });
    if (found == m_pairs.end()) return MetaDataDlgDataItem();
    MetaDataDlgDataItem value = found->second;
    m_pairs.erase(found);
    return value;
}
