/*
 * Builds the AS-11 metadata sets of an MXF file and finds the programme parts marked in locator
 * items. Tables describe the items of the core and UK DPP sets; the base constructor registers a
 * label for each row and ties the resulting tag to a slot found by the item's name. The
 * constructors then store defaults, and populate overwrites them from the attributes, starting
 * with beginPopulate, which the lookups depend on. The segment set has just two fixed items and
 * needs no table. as11PartsOf stands apart from the sets and gathers its frame ranges from marker
 * XML.
 */
#include "dmsAS11.h"

#include <array>
#include <cwchar>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnLogModule.h"
#include "tnMxf.h"
#include "tnTimecode.h"
#include "tnXobjReader.h"

namespace {

using As11 = dmsAS11Item;

// The names serve as slot keys and as attribute names, and they are repeated as literals in the
// constructors and populate. Change them together: the setters ignore an unknown name without a
// message.
constexpr As11 kAs11CoreItems[] = {
    {0x01, L"AS_11_Series_Title", As11::Text, false},
    {0x02, L"AS_11_Programme_Title", As11::Text, false},
    {0x03, L"AS_11_Episode_Title_Number", As11::Text, false},
    {0x04, L"AS_11_Shim_Name", As11::Text, false},
    {0x0A, L"AS_11_Shim_Version", As11::Word, false},
    {0x05, L"AS_11_Audio_Track_Layout", As11::Byte, false},
    {0x06, L"AS_11_Primary_Audio_Language", As11::Text, false},
    {0x07, L"AS_11_Closed_Captions_Present", As11::Flag, false},
    {0x08, L"AS_11_Closed_Captions_Type", As11::Byte, true},
    {0x09, L"AS_11_Caption_Language", As11::Text, true},
};

// The kind picks the storage: Byte and Flag share the 8-bit field, Word has the 16-bit one, and
// Frames, Ratio and Date share the 64-bit one. Required items that are not texts are given 0 by
// the constructor, so a new row of that sort needs no default of its own.
constexpr As11 kAs11DppItems[] = {
    {0x01, L"UKDPP_Production_Number", As11::Text, false},
    {0x02, L"UKDPP_Synopsis", As11::Text, false},
    {0x03, L"UKDPP_Originator", As11::Text, false},
    {0x04, L"UKDPP_Copyright_Year", As11::Word, false},
    {0x05, L"UKDPP_Other_Identifier", As11::Text, true},
    {0x06, L"UKDPP_Other_Identifier_Type", As11::Text, true},
    {0x07, L"UKDPP_Genre", As11::Text, true},
    {0x08, L"UKDPP_Distributor", As11::Text, true},
    {0x09, L"UKDPP_Picture_Ratio", As11::Ratio, true},
    {0x0A, L"UKDPP_3D", As11::Flag, false},
    {0x0B, L"UKDPP_3D_Type", As11::Byte, true},
    {0x0C, L"UKDPP_Product_Placement", As11::Flag, false},
    {0x0D, L"UKDPP_PSE_Pass", As11::Byte, false},
    {0x0E, L"UKDPP_PSE_Manufacturer", As11::Text, true},
    {0x0F, L"UKDPP_PSE_Version", As11::Text, true},
    {0x10, L"UKDPP_Video_Comments", As11::Text, true},
    {0x11, L"UKDPP_Secondary_Audio_Language", As11::Text, false},
    {0x12, L"UKDPP_Tertiary_Audio_Language", As11::Text, false},
    {0x13, L"UKDPP_Audio_Loudness_Standard", As11::Byte, false},
    {0x14, L"UKDPP_Audio_Comments", As11::Text, true},
    {0x15, L"UKDPP_Line_Up_Start", As11::Frames, false},
    {0x16, L"UKDPP_Ident_Clock_Start", As11::Frames, false},
    {0x17, L"UKDPP_Total_Number_Of_Parts", As11::Word, false},
    {0x18, L"UKDPP_Total_Programme_Duration", As11::Frames, false},
    {0x19, L"UKDPP_Audio_Description_Present", As11::Flag, false},
    {0x1A, L"UKDPP_Audio_Description_Type", As11::Byte, true},
    {0x1B, L"UKDPP_Open_Captions_Present", As11::Flag, false},
    {0x1C, L"UKDPP_Open_Captions_Type", As11::Byte, true},
    {0x1D, L"UKDPP_Open_Captions_Language", As11::Text, true},
    {0x1E, L"UKDPP_Signing_Present", As11::Byte, false},
    {0x1F, L"UKDPP_Sign_Language", As11::Byte, true},
    {0x20, L"UKDPP_Completion_Date", As11::Date, false},
    {0x21, L"UKDPP_Textless_Elements_Exist", As11::Flag, false},
    {0x22, L"UKDPP_Programme_Has_Text", As11::Flag, false},
    {0x23, L"UKDPP_Programme_Text_Language", As11::Text, true},
    {0x24, L"UKDPP_Contact_Email", As11::Text, false},
    {0x25, L"UKDPP_Contact_Telephone_Number", As11::Text, false},
};

// Item labels after 06.0E.2B.34; the item's id replaces the byte at its place.
constexpr std::array<std::uint8_t, 12> kAs11CorePrefix = {0x01, 0x01, 0x01, 0x01, 0x0D, 0x01,
                                                          0x07, 0x01, 0x0B, 0x01, 0x01, 0x00};
// Here the id goes to index 10 and the last byte stays 0, whereas in the core labels it goes to
// index 11. UKDPP_Genre, id 0x07, therefore ends in 01 07 00.
constexpr std::array<std::uint8_t, 12> kAs11DppPrefix = {0x01, 0x01, 0x01, 0x01, 0x0D, 0x0C,
                                                         0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
// This label and the next are complete as they stand; no id is put into them.
constexpr std::array<std::uint8_t, 12> kAs11PartNumber = {0x01, 0x01, 0x01, 0x01, 0x0D, 0x01,
                                                          0x07, 0x01, 0x0B, 0x02, 0x01, 0x01};
constexpr std::array<std::uint8_t, 12> kAs11PartTotal = {0x01, 0x01, 0x01, 0x01, 0x0D, 0x01,
                                                         0x07, 0x01, 0x0B, 0x02, 0x01, 0x02};

struct As11Ratio {
    const wchar_t* text;
    std::uint32_t numerator;
    std::uint32_t denominator;
};
// The texts are compared exactly, so "16:9" matches but "16 : 9" or "1.78" does not.
constexpr As11Ratio kAs11PictureRatios[] = {{L"4:3", 4, 3},     {L"14:9", 14, 9}, {L"15:9", 15, 9}, {L"16:9", 16, 9},
                                            {L"37:20", 37, 20}, {L"21:9", 21, 9}, {L"12:5", 12, 5}};

// A decimal integer with an optional sign; 0 when the text holds none.
std::int64_t as11Integer(const std::wstring& text) {
    wchar_t* end = nullptr;
    // Leading blanks are skipped and reading stops at the first character that does not fit, so
    // "12 parts" gives 12. A number too large for the type gives the nearest limit.
    const long long value = std::wcstoll(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : value;
}

// The frame count of a timecode text at the rate; false when it is none.
bool as11TimecodeFrames(const std::wstring& text, EFrameRate rate, std::int64_t& frames) {
    tnTimecode timecode;
    // On failure the caller's frame count is left alone, which lets callers preset the value they
    // want for unreadable text.
    if (tnFailed(timecode.fromText(text, rate)) || !timecode.isValid()) return false;
    frames = timecode.toFrames();
    return true;
}

}  // namespace

// ---- the item table ---------------------------------------------------------------------------

dmsAS_11_base::dmsAS_11_base(tnMxf& wrapper, const tnUL& key, std::span<const dmsAS11Item> items,
                             const std::array<std::uint8_t, 12>& prefix, std::size_t idAt)
    : KLVset(key) {
    for (const dmsAS11Item& item : items) {
        // The prefix is copied for each item so that only the id byte differs from one label to
        // the next.
        std::array<std::uint8_t, 12> tail = prefix;
        tail[idAt] = item.id;
        const std::uint16_t tag = wrapper.registerNewLabel(tail, item.name);
        // A map keeps its nodes in place as more are added, so the address of a slot's value stays
        // good while the loop goes on. A vector could move the earlier slots.
        Slot& s = m_slots[item.name];
        s.item = item;
        s.tag = tag;
        using Kind = KLVsetItem::ValueType;
        switch (item.kind) {
            case dmsAS11Item::Text:
                addStringItem(tag, s.value.text, item.optional);
                break;
            case dmsAS11Item::Byte:
            case dmsAS11Item::Flag:
                addBytesItem(tag, Kind::k8BitValue, s.value.byte, item.optional);
                break;
            case dmsAS11Item::Word:
                addBytesItem(tag, Kind::k16BitValue, s.value.word, item.optional);
                break;
            case dmsAS11Item::Frames:
                addBytesItem(tag, Kind::k64BitValue, s.value.wide, item.optional);
                break;
            case dmsAS11Item::Ratio:
                addBytesItem(tag, Kind::kRationalValue, s.value.wide, item.optional);
                break;
            case dmsAS11Item::Date:
                // A date is added with no optional mark, so the table's flag has no effect for
                // this kind.
                addTimeItem(tag, s.value.wide);
                break;
        }
    }
}

dmsAS_11_base::Slot* dmsAS_11_base::slot(const std::wstring& name) {
    // Names are matched exactly. An unknown one gives null, which the getters turn into 0, an
    // empty text or false, and the setters into no action.
    const auto found = m_slots.find(name);
    return found == m_slots.end() ? nullptr : &found->second;
}

const dmsAS_11_base::Slot* dmsAS_11_base::slot(const std::wstring& name) const {
    const auto found = m_slots.find(name);
    return found == m_slots.end() ? nullptr : &found->second;
}

std::int64_t dmsAS_11_base::number(const std::wstring& name) const {
    const Slot* s = slot(name);
    if (!s) return 0;
    switch (s->item.kind) {
        case dmsAS11Item::Byte:
        case dmsAS11Item::Flag:
            return s->value.byte;
        case dmsAS11Item::Word:
            return s->value.word;
        case dmsAS11Item::Text:
            return 0;
        default:
            // Frames, ratios and dates come back as their raw 64 bits. A ratio of 16:9 reads as 16
            // * 2^32 + 9 = 68719476745, and a negative frame offset gets its sign back through the
            // cast.
            return static_cast<std::int64_t>(s->value.wide);
    }
}

std::wstring dmsAS_11_base::text(const std::wstring& name) const {
    const Slot* s = slot(name);
    return s ? s->value.text : std::wstring();
}

bool dmsAS_11_base::isPresent(const std::wstring& name) const {
    const Slot* s = slot(name);
    if (!s) return false;
    const KLVsetItem* declared = item(s->tag);
    // A required item counts as present even while it is empty; only an optional one can be
    // absent.
    return declared && !(declared->isOptional() && declared->isEmpty());
}

void dmsAS_11_base::setText(const std::wstring& name, const std::wstring& value) {
    if (Slot* s = slot(name)) {
        s->value.text = value;
        // An empty text marks the item as not set, which drops an optional item from the set.
        markItemSet(s->tag, !value.empty());
    }
}

void dmsAS_11_base::setNumber(const std::wstring& name, std::uint64_t value) {
    Slot* s = slot(name);
    if (!s) return;
    // The value is cut to the width of the item, so 300 stored in a Byte item becomes 44. A Text
    // item is refused before it can be marked.
    switch (s->item.kind) {
        case dmsAS11Item::Byte:
        case dmsAS11Item::Flag:
            s->value.byte = static_cast<std::uint8_t>(value);
            break;
        case dmsAS11Item::Word:
            s->value.word = static_cast<std::uint16_t>(value);
            break;
        case dmsAS11Item::Text:
            return;
        default:
            s->value.wide = value;
            break;
    }
    // Zero counts as a value here: the item is marked set, unlike one given an empty text. Use
    // clearItem to take an optional number out.
    markItemSet(s->tag, true);
}

void dmsAS_11_base::clearItem(const std::wstring& name) {
    Slot* s = slot(name);
    if (!s) return;
    // The value is reset as well as the mark, so number and text do not return the old content.
    s->value = Value{};
    markItemSet(s->tag, false);
}

void dmsAS_11_base::beginPopulate(const AttributeList& attributes) {
    // Only the address of the list is kept, so the list must outlive the lookups of this pass.
    // Until this has been called, attribute finds nothing.
    m_attributes = &attributes;
    m_found = false;
}

const std::wstring* dmsAS_11_base::attribute(const std::wstring& name) {
    if (!m_attributes) return nullptr;
    // The first entry with the name wins when there are duplicates. Finding it marks the pass even
    // if its value is empty or unreadable, so populate can return true without having changed an
    // item.
    for (const auto& [key, value] : *m_attributes) {
        if (key == name) {
            m_found = true;
            return &value;
        }
    }
    return nullptr;
}

void dmsAS_11_base::readText(const std::wstring& name) {
    // A missing attribute keeps the current value, defaults included, while an attribute that is
    // there but empty clears the text.
    if (const std::wstring* value = attribute(name)) setText(name, *value);
}

void dmsAS_11_base::readNumber(const std::wstring& name) {
    if (const std::wstring* value = attribute(name)) setNumber(name, static_cast<std::uint64_t>(as11Integer(*value)));
}

void dmsAS_11_base::readFlag(const std::wstring& name) {
    const std::wstring* value = attribute(name);
    if (!value || value->empty()) return;
    if (*value == L"True") return setNumber(name, 1);
    if (*value == L"False") return setNumber(name, 0);
    // Any non-zero integer becomes 1, so "2" gives 1; text that holds no number, such as "yes",
    // gives 0.
    setNumber(name, as11Integer(*value) != 0 ? 1 : 0);
}

bool dmsAS_11_base::readTypeAndFlag(const std::wstring& type, const std::wstring& flag) {
    // The flag is worked out from the type alone; an attribute bearing the flag's own name is not
    // looked up here. With no type attribute, both items keep what they had.
    const std::wstring* value = attribute(type);
    if (!value) return false;
    const std::int64_t number = as11Integer(*value);
    // -1 stands for "no such type": the type is taken out of the set and the flag becomes 0. Text
    // without a number reads as 0, which is a type like any other and sets the flag to 1.
    if (number == -1) {
        clearItem(type);
        setNumber(flag, 0);
        return false;
    }
    setNumber(type, static_cast<std::uint64_t>(number));
    setNumber(flag, 1);
    return true;
}

// ---- the core set -----------------------------------------------------------------------------

dmsAS_11_Core::dmsAS_11_Core(tnMxf& wrapper) : dmsAS_11_Core(wrapper, tnULDictionary::entry(ul::AS11Core)) {}

dmsAS_11_Core::dmsAS_11_Core(tnMxf& wrapper, const tnUL& key)
    : dmsAS_11_base(wrapper, key, kAs11CoreItems, kAs11CorePrefix, 11) {
    // These defaults hold until populate finds attributes with the same names, or a captions type
    // in the case of the last one.
    setText(L"AS_11_Shim_Name", L"UK DPP HD");
    setNumber(L"AS_11_Shim_Version", 0x0101);
    setNumber(L"AS_11_Closed_Captions_Present", 0);
}

bool dmsAS_11_Core::populate(const AttributeList& attributes, EFrameRate) {
    beginPopulate(attributes);
    for (const wchar_t* name : {L"AS_11_Series_Title", L"AS_11_Programme_Title", L"AS_11_Episode_Title_Number",
                                L"AS_11_Shim_Name", L"AS_11_Primary_Audio_Language"})
        readText(name);
    readNumber(L"AS_11_Shim_Version");
    readNumber(L"AS_11_Audio_Track_Layout");
    // The caption language is read only when a captions type was given, since it describes those
    // captions.
    if (readTypeAndFlag(L"AS_11_Closed_Captions_Type", L"AS_11_Closed_Captions_Present"))
        readText(L"AS_11_Caption_Language");
    return anyFound();
}

// ---- the UK DPP set ---------------------------------------------------------------------------

dmsAS_11_UKDPP::dmsAS_11_UKDPP(tnMxf& wrapper) : dmsAS_11_UKDPP(wrapper, tnULDictionary::entry(ul::AS11UKDPP)) {}

dmsAS_11_UKDPP::dmsAS_11_UKDPP(tnMxf& wrapper, const tnUL& key)
    : dmsAS_11_base(wrapper, key, kAs11DppItems, kAs11DppPrefix, 10) {
    // "zxx" is the ISO 639-2 code for no linguistic content, used for an audio language that does
    // not apply.
    setText(L"UKDPP_Secondary_Audio_Language", L"zxx");
    setText(L"UKDPP_Tertiary_Audio_Language", L"zxx");
    // Storing 0 also marks the required numbers, flags, frame counts and date as set. Optional
    // items stay out until populate finds a value for them.
    for (const dmsAS11Item& item : kAs11DppItems)
        if (!item.optional && item.kind != dmsAS11Item::Text) setNumber(item.name, 0);
}

bool dmsAS_11_UKDPP::populate(const AttributeList& attributes, EFrameRate timecodeRate) {
    beginPopulate(attributes);
    for (const wchar_t* name :
         {L"UKDPP_Production_Number", L"UKDPP_Synopsis", L"UKDPP_Originator", L"UKDPP_Other_Identifier",
          L"UKDPP_Other_Identifier_Type", L"UKDPP_Genre", L"UKDPP_Distributor", L"UKDPP_PSE_Manufacturer",
          L"UKDPP_PSE_Version", L"UKDPP_Video_Comments", L"UKDPP_Secondary_Audio_Language",
          L"UKDPP_Tertiary_Audio_Language", L"UKDPP_Audio_Comments", L"UKDPP_Programme_Text_Language",
          L"UKDPP_Contact_Email", L"UKDPP_Contact_Telephone_Number"})
        readText(name);
    for (const wchar_t* name : {L"UKDPP_Copyright_Year", L"UKDPP_PSE_Pass", L"UKDPP_Audio_Loudness_Standard",
                                L"UKDPP_Total_Number_Of_Parts", L"UKDPP_Signing_Present"})
        readNumber(name);
    for (const wchar_t* name :
         {L"UKDPP_Product_Placement", L"UKDPP_Textless_Elements_Exist", L"UKDPP_Programme_Has_Text"})
        readFlag(name);

    if (const std::wstring* ratio = attribute(L"UKDPP_Picture_Ratio")) {
        // The numerator goes into the high 32 bits, so "16:9" is stored as 0x0000001000000009. It
        // is widened first because shifting a 32-bit value by 32 is undefined. A text that is not
        // in the table leaves the item as it was.
        for (const As11Ratio& row : kAs11PictureRatios)
            if (*ratio == row.text)
                setNumber(L"UKDPP_Picture_Ratio", std::uint64_t{row.numerator} << 32 | row.denominator);
    }
    readTypeAndFlag(L"UKDPP_3D_Type", L"UKDPP_3D");
    readTypeAndFlag(L"UKDPP_Audio_Description_Type", L"UKDPP_Audio_Description_Present");
    if (readTypeAndFlag(L"UKDPP_Open_Captions_Type", L"UKDPP_Open_Captions_Present"))
        readText(L"UKDPP_Open_Captions_Language");
    // This depends on UKDPP_Signing_Present having been read above. Only the value 1 skips the
    // sign language; with the default 0 it is still looked up.
    if (number(L"UKDPP_Signing_Present") != 1) readNumber(L"UKDPP_Sign_Language");

    readTiming(timecodeRate);
    readCompletionDate();
    // An empty attribute will have wiped the constructor's default in readText, so the code is put
    // back for these two required items.
    for (const wchar_t* name : {L"UKDPP_Secondary_Audio_Language", L"UKDPP_Tertiary_Audio_Language"})
        if (text(name).empty()) setText(name, L"zxx");
    return anyFound();
}

void dmsAS_11_UKDPP::readTiming(EFrameRate timecodeRate) {
    const std::wstring* som = attribute(L"SourceSOM");
    std::int64_t somFrames = 0;
    // Without a readable SourceSOM nothing below is read, the total duration included, and the
    // timing items keep their values.
    if (!som || !as11TimecodeFrames(*som, timecodeRate, somFrames)) return;
    // A missing or unreadable mark stays 0 rather than counting back to
    // the start of the timecode.
    for (const wchar_t* name : {L"UKDPP_Line_Up_Start", L"UKDPP_Ident_Clock_Start"}) {
        std::int64_t frames = 0;
        // Marks are stored relative to the start of the source. At 25 frames a second, a start of
        // 10:00:00:00 and a mark of 10:00:20:00 give 500.
        if (const std::wstring* value = attribute(name); value && as11TimecodeFrames(*value, timecodeRate, frames))
            setNumber(name, static_cast<std::uint64_t>(frames - somFrames));
    }
    if (const std::wstring* value = attribute(L"UKDPP_Total_Programme_Duration")) {
        std::int64_t frames = 0;
        // A separator tells a timecode from a plain frame count: at 25 frames a second,
        // "00:30:00:00" and "45000" both give 45000. The start is not subtracted because this is a
        // length, and an unreadable timecode stores 0.
        if (value->find_first_of(L":;") != std::wstring::npos)
            as11TimecodeFrames(*value, timecodeRate, frames);
        else
            frames = as11Integer(*value);
        setNumber(L"UKDPP_Total_Programme_Duration", static_cast<std::uint64_t>(frames));
    }
}

void dmsAS_11_UKDPP::readCompletionDate() {
    const std::wstring* value = attribute(L"UKDPP_Completion_Date");
    int year = 0, month = 0, day = 0;
    // All three numbers are needed, and anything after the day, such as a time, is ignored.
    // Otherwise the item keeps its earlier value.
    if (!value || std::swscanf(value->c_str(), L"%04d-%02d-%02d", &year, &month, &day) != 3) return;
    // The limits keep each part inside its own field of the packed value: 16 bits of year, 8 of
    // month, 8 of day, then 32 zero bits for the time. 2014-03-09 becomes 0x07DE030900000000.
    if (year < 0 || year > 0xFFFF || month < 1 || month > 12 || day < 1 || day > 31) return;
    // The date as written, at midnight: a conversion from local time would
    // move it to the day before east of UTC.
    setNumber(L"UKDPP_Completion_Date",
              std::uint64_t(year) << 48 | std::uint64_t(month) << 40 | std::uint64_t(day) << 32);
}

// ---- the segment set --------------------------------------------------------------------------

dmsAS_11_Segment::dmsAS_11_Segment(tnMxf& wrapper) : KLVset(tnULDictionary::entry(ul::AS11Segment)) {
    declare(wrapper);
}

dmsAS_11_Segment::dmsAS_11_Segment(tnMxf& wrapper, const tnUL& key) : KLVset(key) { declare(wrapper); }

// Shared by both constructors, so a set made with a given key has the same items as one made with
// the dictionary's key. Both items are required 16-bit numbers held in the public fields.
void dmsAS_11_Segment::declare(tnMxf& wrapper) {
    using Kind = KLVsetItem::ValueType;
    addBytesItem(wrapper.registerNewLabel(kAs11PartNumber, L"AS_11_Part_Number"), Kind::k16BitValue, partNumber, false);
    addBytesItem(wrapper.registerNewLabel(kAs11PartTotal, L"AS_11_Part_Total"), Kind::k16BitValue, partTotal, false);
}

// ---- programme parts from locator items ---------------------------------------------------------

std::map<std::uint32_t, dmsAS11Part> as11PartsOf(const std::list<std::pair<std::wstring, std::wstring>>& locatorItems,
                                                 EFrameRate timecodeRate, std::uint32_t startFrames) {
    std::map<std::uint32_t, dmsAS11Part> parts;
    for (const auto& [name, text] : locatorItems) {
        // The item's text is UTF-16 on the wire: the byte-order mark tells
        // the XML reader its encoding once it is UTF-8 here.
        const std::string document = "\xEF\xBB\xBF" + tnUtils::Strings::ToUtf8(text);
        tnXobjReader reader(L"TVELocatorItems");
        // A locator item that cannot be parsed is passed over, and the parts found in the other
        // items are kept.
        if (reader.parse(document.data(), document.size()) != TN_S_OK || !reader.root()) continue;
        CXOBJ::List markers;
        reader.root()->findAllRecursive(L"Marker", markers);
        for (const CXOBJ::Ptr& marker : markers) {
            const std::wstring comment = marker->childTextOr(L"Comment");
            const std::wstring position = marker->childTextOr(L"Position");
            // Searching backwards from position 0 can only match at the very start, so this tests
            // for a prefix. A comment that merely mentions BOP further on is ignored.
            const bool begins = comment.rfind(L"BOP", 0) == 0;
            if (!begins && comment.rfind(L"EOP", 0) != 0) continue;
            std::int64_t frame = 0;
            // A timecode position is made relative to the start: at 25 frames a second,
            // 10:00:10:00 with startFrames 900000 gives 900250 - 900000 = 250. A plain number is
            // taken as already relative.
            if (position.find(L':') != std::wstring::npos) {
                if (!as11TimecodeFrames(position, timecodeRate, frame)) continue;
                frame -= startFrames;
            } else {
                frame = as11Integer(position);
            }
            // The prefix is three characters long, so the part number begins at index 3: "BOP2"
            // and "BOP 2" both give 2, and a bare "BOP" gives 0. The upper limit checked below
            // matches the 16-bit part number of the segment set.
            const std::int64_t number = as11Integer(comment.substr(3));
            // A mark before the start has no place on the timeline.
            if (frame < 0 || number < 0 || number > 0xFFFF) continue;
            // The first mark of a part creates its entry with both ends at -1, so a mark has to
            // pass the checks above before this line. A repeated mark of the same kind replaces
            // the earlier one.
            dmsAS11Part& part = parts[static_cast<std::uint32_t>(number)];
            (begins ? part.start : part.end) = frame;
        }
    }
    // Parts are checked only after every locator item has been read, because the two marks of a
    // part may come from different items.
    for (auto at = parts.begin(); at != parts.end();) {
        const dmsAS11Part& part = at->second;
        // The initial -1 exposes a missing mark: without a BOP the start is negative, and without
        // an EOP the end lies before the start. A part whose two marks share a frame is kept, as
        // the end frame is inclusive.
        if (part.start < 0 || part.end < part.start) {
            TL_WriteLog(4, tnLogModule().c_str(), L"AS-11 part %d has no complete BOP and EOP pair - left out",
                        static_cast<int>(at->first));
            // erase returns the next entry, so the iterator is advanced only in the other branch;
            // doing both would skip a part.
            at = parts.erase(at);
        } else {
            ++at;
        }
    }
    return parts;
}
