#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "tnIMarkers.h"
#include "tnTimecode.h"

// The one value of a metadata capture: what a caller hands to the capture
// dialog, what a control shows and what the capture gives back, each filed
// under a name. Its kind says which field holds the value; the others keep
// whatever they held.
class MetaDataDlgDataItem {
public:
    enum Kind : std::int32_t {
        kNotSet = -1,
        kText = 0,
        kDateTime = 1,
        kInteger = 2,
        kBoolean = 3,
        kTimecode = 4,
        kMarker = 5,
        kDate = 6,
        kTime = 7,
        kSpannedMarker = 8,
    };

    MetaDataDlgDataItem() = default;
    // An item of a kind with every field empty: a target for assignConverted.
    explicit MetaDataDlgDataItem(std::int32_t kind) : m_kind(kind) {}
    virtual ~MetaDataDlgDataItem() = default;
    MetaDataDlgDataItem(const MetaDataDlgDataItem&) = default;
    MetaDataDlgDataItem& operator=(const MetaDataDlgDataItem&) = default;

    std::int32_t kind() const { return m_kind; }
    bool isSet() const { return m_kind != kNotSet; }

    // Each setter makes the item a value of its kind. File times hold a
    // wall-clock time without a zone (CaptureTime.h).
    void setString(const std::wstring& text);
    void setDateTime(std::int64_t fileTime);
    void setDate(std::int64_t fileTime);
    void setTime(std::int64_t fileTime);
    void setInteger(std::int64_t number);
    void setBoolean(bool value);
    void setTimecode(const tnTimecode& timecode);
    void setMarker(const tnMarker& marker);
    // A marker over a run of frames: its duration is the span.
    void setSpannedMarker(const tnMarker& marker);

    std::wstring getString() const { return m_text; }
    std::int64_t getFileTime() const { return m_fileTime; }
    std::int64_t getInteger() const { return m_number; }
    bool getBoolean() const { return m_number == 1; }
    const tnTimecode& getTimecode() const { return m_timecode; }
    const tnMarker& getMarker() const { return m_marker; }
    const tnMarker& getSpannedMarker() const { return m_spannedMarker; }

    // The state a control showing the value takes.
    std::int32_t state() const { return m_state; }
    void setState(std::int32_t state) { m_state = state; }
    std::int32_t extra() const { return m_extra; }
    void setExtra(std::int32_t extra) { m_extra = extra; }

    // The text form of the value by its kind: dates and times as stored
    // (they are wall-clock times already), "Invalid DateTime" for one that
    // is no calendar time; empty for markers and values not set.
    std::wstring toText() const;
    // The source's value in this item's kind, where a conversion exists;
    // see the table in MetaDataDlgDataItem.cpp.
    void assignConverted(const MetaDataDlgDataItem& source);

private:
    void setFileTime(std::int32_t kind, std::int64_t fileTime);
    static std::wstring fileTimeText(std::int32_t kind, std::int64_t fileTime);
    void assignFromText(const std::wstring& text);

    std::int32_t m_kind = kNotSet;
    std::wstring m_text;
    std::int64_t m_fileTime = 0;
    std::int64_t m_number = 0;
    tnTimecode m_timecode;
    std::int32_t m_state = 0;
    std::int32_t m_extra = 0;
    tnMarker m_marker;
    tnMarker m_spannedMarker;
};

// Values by name, ordered by name; indexing a missing name inserts a value
// that is not set.
using MetadataValues = std::map<std::wstring, MetaDataDlgDataItem>;

// Values in the order they were given; a name may occur more than once and
// the first pair of a name is the one found.
class MetadataValueList {
public:
    using Pair = std::pair<std::wstring, MetaDataDlgDataItem>;

    // A copy of the first value of the name, or a value that is not set.
    MetaDataDlgDataItem getValue(const std::wstring& name) const;
    // Replaces the first value of the name, or appends a pair.
    void setValue(const std::wstring& name, const MetaDataDlgDataItem& value);
    // The first value of the name, removed from the list; a value that is
    // not set when there is none.
    MetaDataDlgDataItem takeValue(const std::wstring& name);

    const std::list<Pair>& pairs() const { return m_pairs; }
    std::size_t size() const { return m_pairs.size(); }
    void append(const std::wstring& name, const MetaDataDlgDataItem& value) { m_pairs.emplace_back(name, value); }

private:
    std::list<Pair> m_pairs;
};
