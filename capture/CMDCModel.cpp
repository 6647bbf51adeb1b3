/*
 * Resets control descriptors to their defaults, copies them, and finds the choice lists of a
 * field. The reset of a derived control runs the base reset first and then sets its own fields.
 * Copies are deep: a group copies its controls through copyDescriptor(), and choice lists
 * duplicate their entries, so a copy shares no control or entry with its source. A simple list
 * also carries a cursor that first() and next() move, so reading through it changes its state.
 */
#include "CMDCModel.h"

// Leaves m_kind alone, so copyDescriptor() still picks the same type after a reset.
void CMDCControl::reset() {
    m_fieldID.clear();
    m_label.clear();
    m_visible = true;
    m_required = false;
    m_source.clear();
    m_readOnly = false;
    m_remember = false;
    m_importName.clear();
    m_exportName.clear();
    m_width = 0;
    m_processed = false;
}

void CMDCImage::reset() {
    CMDCControl::reset();
    m_src.clear();
    m_height = 20;
    m_left = -1;
    m_top = -1;
}

void CMDCTextControl::reset() {
    CMDCControl::reset();
    m_number = false;
    m_lengthLimit = 0;
    m_caseLimit.clear();
    m_formatting.clear();
    m_trigger = false;
    m_passwordHide = false;
}

void CMDCMemoControl::reset() {
    CMDCControl::reset();
    m_lengthLimit = 0;
    m_caseLimit.clear();
    m_formatting.clear();
}

void CMDCChoiceControl::reset() {
    CMDCControl::reset();
    // Assigning a fresh CMDCChoiceFields through the base reference restores just that part of the
    // object and leaves the CMDCControl part as reset above.
    static_cast<CMDCChoiceFields&>(*this) = CMDCChoiceFields();
}

void CMDCListControl::reset() {
    CMDCControl::reset();
    static_cast<CMDCChoiceFields&>(*this) = CMDCChoiceFields();
    m_height = 30;
}

void CMDCDatetimeControl::reset() {
    CMDCControl::reset();
    m_dateOnly = false;
    m_timeOnly = false;
}

void CMDCButtonControl::reset() {
    CMDCControl::reset();
    m_trigger.clear();
    m_action.clear();
}

namespace {

// The cast checks that the object really is the type its m_kind claims; on a mismatch the result
// is null rather than a bad copy.
template <typename Descriptor>
std::unique_ptr<CMDCControl> copyAs(const CMDCControl& source) {
    const auto* typed = dynamic_cast<const Descriptor*>(&source);
    return typed ? std::make_unique<Descriptor>(*typed) : nullptr;
}

}  // namespace

// Null means the kind is not listed here or does not fit the object's type. A new kind needs its
// own case, or groups will drop such controls when copied.
std::unique_ptr<CMDCControl> copyDescriptor(const CMDCControl& source) {
    switch (source.m_kind) {
        case CMDCControl::kNewLine:
            return copyAs<CMDCNewLine>(source);
        case CMDCControl::kText:
            return copyAs<CMDCTextControl>(source);
        case CMDCControl::kMemo:
            return copyAs<CMDCMemoControl>(source);
        case CMDCControl::kChoice:
            return copyAs<CMDCChoiceControl>(source);
        case CMDCControl::kDateTime:
            return copyAs<CMDCDatetimeControl>(source);
        case CMDCControl::kCheck:
            return copyAs<CMDCCheckControl>(source);
        case CMDCControl::kTimecode:
            return copyAs<CMDCTimecodeControl>(source);
        case CMDCControl::kButton:
            return copyAs<CMDCButtonControl>(source);
        case CMDCControl::kImage:
            return copyAs<CMDCImage>(source);
        case CMDCControl::kList:
            return copyAs<CMDCListControl>(source);
        default:
            return nullptr;
    }
}

// Controls that copyDescriptor() cannot copy are left out, so the copy may hold fewer than the
// source; the rest keep their order.
CMDCGroup::CMDCGroup(const CMDCGroup& other)
    : m_label(other.m_label), m_drawbox(other.m_drawbox), m_visible(other.m_visible) {
    for (const auto& control : other.m_controls) {
        if (auto copy = copyDescriptor(*control)) m_controls.push_back(std::move(copy));
    }
}

void CMDCGroup::reset() {
    m_label.clear();
    m_drawbox = true;
    m_visible = true;
    m_controls.clear();
}

// The one text serves as both caption and value.
CMDCChoiceDataValue::CMDCChoiceDataValue(const std::wstring& text)
    : m_caption(text), m_valueKind(kText), m_textValue(text) {}

CMDCChoiceDataValue::CMDCChoiceDataValue(const std::wstring& caption, std::int32_t value)
    : m_caption(caption), m_valueKind(kInteger), m_integerValue(value) {}

CMDCChoiceDataValue::CMDCChoiceDataValue(const std::wstring& caption, const std::wstring& value)
    : m_caption(caption), m_valueKind(kText), m_textValue(value) {}

namespace {

// Appends without clearing, so the target must start empty, as it does in the copy constructors.
// Entries are dereferenced unchecked and must not be null.
template <typename Entries>
void copyEntries(Entries& to, const Entries& from) {
    for (const auto& entry : from) to.push_back(std::make_unique<CMDCChoiceDataValue>(*entry));
}

void copyFiled(CMDCTieredChoiceListData::Filed& to, const CMDCTieredChoiceListData::Filed& from) {
    for (const auto& [parent, entry] : from) to.emplace_back(parent, std::make_unique<CMDCChoiceDataValue>(*entry));
}

}  // namespace

CMDCSimpleChoiceListData::CMDCSimpleChoiceListData(const CMDCSimpleChoiceListData& other) : CMDCChoiceListData(other) {
    copyEntries(m_entries, other.m_entries);
    // The cursor cannot be taken from the source, as it would point into the other list's entries.
    // At the end position, next() gives null until first() is called.
    m_cursor = m_entries.end();
}

void CMDCSimpleChoiceListData::reset() {
    m_entries.clear();
    // Clearing invalidates the old cursor, so it has to be set anew.
    m_cursor = m_entries.end();
}

void CMDCSimpleChoiceListData::addText(const std::wstring& caption, const std::wstring& value) {
    m_entries.push_back(std::make_unique<CMDCChoiceDataValue>(caption, value));
}

void CMDCSimpleChoiceListData::addInteger(const std::wstring& caption, std::int32_t value) {
    m_entries.push_back(std::make_unique<CMDCChoiceDataValue>(caption, value));
}

// With two entries, first() gives the first, next() the second, and next() again null; an empty
// list gives null at once. There is one cursor per list, so two walks over the same list disturb
// each other.
const CMDCChoiceDataValue* CMDCSimpleChoiceListData::first() {
    m_cursor = m_entries.begin();
    return next();
}

const CMDCChoiceDataValue* CMDCSimpleChoiceListData::next() {
    // The cursor stays at the end, so further calls keep giving null.
    if (m_cursor == m_entries.end()) return nullptr;
    return (m_cursor++)->get();
}

CMDCTieredChoiceListData::CMDCTieredChoiceListData(const CMDCTieredChoiceListData& other) : CMDCChoiceListData(other) {
    copyEntries(m_tier1, other.m_tier1);
    copyFiled(m_tier2, other.m_tier2);
    copyFiled(m_tier3, other.m_tier3);
}

void CMDCTieredChoiceListData::reset() {
    m_tier1.clear();
    m_tier2.clear();
    m_tier3.clear();
}

// The object's type and its m_listKind must both agree, so a tiered list with the same field ID is
// passed over. The first match wins among duplicates. The list still belongs to m_lists, and the
// caller can change it through the pointer although this method is const.
CMDCSimpleChoiceListData* CMDCChoiceData::findSingle(const std::wstring& fieldID) const {
    for (const auto& list : m_lists) {
        auto* single = dynamic_cast<CMDCSimpleChoiceListData*>(list.get());
        if (single && list->m_listKind == CMDCChoiceListData::kSingle && list->m_fieldID == fieldID) return single;
    }
    return nullptr;
}

CMDCTieredChoiceListData* CMDCChoiceData::findTiered(const std::wstring& fieldID) const {
    for (const auto& list : m_lists) {
        auto* tiered = dynamic_cast<CMDCTieredChoiceListData*>(list.get());
        if (tiered && list->m_listKind == CMDCChoiceListData::kTiered && list->m_fieldID == fieldID) return tiered;
    }
    return nullptr;
}
