/*
 * Builds the template tree that binds a definition's elements and attributes to fields of the
 * loader, and moves finished elements into the model. During a parse, control, group and list
 * attributes land in working records that are reused from element to element; an end handler
 * copies the record to its parent and then resets it. Inner elements end before outer ones, so
 * controls are in the working group before the group is copied, and entries in the working list
 * before the list is. The tree holds raw pointers to these records, so reset them in place and
 * don't replace them.
 */
#include "CMetadataCaptureXMLLoader.h"

#include <algorithm>
#include <cwctype>
#include <initializer_list>
#include <limits>
#include <optional>
#include <variant>

namespace {

bool isBlank(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

// The definition's integers: leading blanks and a sign, then digits up to
// the first other character ("12px" is 12); an empty or blank text is 0, and
// a text that begins with no number is none.
std::optional<std::int32_t> readDefinitionInteger(const std::wstring& text) {
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at])) ++at;
    // An attribute present but empty therefore counts as 0 and overwrites a default: visible=""
    // hides a control, while leaving the attribute out keeps it visible.
    if (at == text.size()) return 0;
    bool negative = false;
    // Steps past either sign but remembers only the minus; a sign with no digit after it is no
    // number.
    if (text[at] == L'-' || text[at] == L'+') negative = text[at++] == L'-';
    if (at >= text.size() || text[at] < L'0' || text[at] > L'9') return std::nullopt;
    std::int64_t magnitude = 0;
    // One more than the largest 32-bit value, because the negative range reaches one further.
    // Capping at each digit keeps the 64-bit product from overflowing however long the text is:
    // "99999999999" ends as 2147483647 and "-99999999999" as -2147483648.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at)
        magnitude = std::min<std::int64_t>(magnitude * 10 + (text[at] - L'0'), kLimit);
    if (negative) return static_cast<std::int32_t>(-magnitude);
    return static_cast<std::int32_t>(std::min<std::int64_t>(magnitude, kLimit - 1));
}

// A choice entry's number: 0 where the text holds none.
std::int32_t entryNumber(const std::wstring& text) {
    const auto number = readDefinitionInteger(text);
    return number ? *number : 0;
}

// How an attribute is read follows from the type of where it goes.
tnXmlAttribute* newAttribute(const wchar_t* name, std::wstring* target) { return new tnXmlAttribute(name, target); }

tnXmlAttribute* newAttribute(const wchar_t* name, std::int32_t* target) {
    return new tnXmlAttribute(name, target,
                              [](void* to, const std::wstring& text) {
                                  // A text that is no number leaves the field as it was, so
                                  // width="wide" keeps the default width.
                                  if (const auto number = readDefinitionInteger(text))
                                      *static_cast<std::int32_t*>(to) = *number;
                              },
                              {});
}

// Read as an integer: any number but 0 is true; "true" is no number.
tnXmlAttribute* newAttribute(const wchar_t* name, bool* target) {
    return new tnXmlAttribute(name, target,
                              [](void* to, const std::wstring& text) {
                                  if (const auto number = readDefinitionInteger(text))
                                      *static_cast<bool*>(to) = *number != 0;
                              },
                              {});
}

// The target is a plain pointer that the attribute writes through during a later parse, so what it
// points to must live as long as the tree.
struct AttributeRule {
    const wchar_t* name;
    std::variant<std::wstring*, std::int32_t*, bool*> target;
};

void addAttributes(tnXmlContainer* element, std::initializer_list<AttributeRule> rules) {
    // The visit picks the newAttribute overload from the pointer type held in the rule, so
    // changing a field's type in the model also changes how its attribute is parsed.
    for (const AttributeRule& rule : rules)
        element->addAttribute(
            std::visit([&rule](auto* target) { return newAttribute(rule.name, target); }, rule.target));
}

}  // namespace

// The default member initializers have already created the working records, whose addresses
// defineElements takes. The qualified call names the version that runs, since a derived override
// is not reached from a constructor.
CMetadataCaptureXMLLoader::CMetadataCaptureXMLLoader() { CMetadataCaptureXMLLoader::defineElements(); }

CMetadataCaptureXMLLoader::~CMetadataCaptureXMLLoader() = default;

tnResult CMetadataCaptureXMLLoader::load() { return tnXmlFile::parse(onStartElement, onEndElement, onCharacterData); }

tnResult CMetadataCaptureXMLLoader::load(const void* bytes, std::size_t size) {
    return parseBytes(bytes, size, onStartElement, onEndElement, onCharacterData);
}

void CMetadataCaptureXMLLoader::endControl(CMDCControl& working) {
    if (auto copy = copyDescriptor(working)) {
        // A hidden group hides its controls, even one with visible="1"; a visible group leaves
        // each control's own setting alone. The group's attributes are in its start tag, so they
        // are known by the time a control ends.
        if (!m_workingGroup->m_visible) copy->m_visible = false;
        m_workingGroup->m_controls.push_back(std::move(copy));
    }
    // Runs even when no copy was made; otherwise attributes of this element would carry over to
    // the next one of the same class that leaves them out.
    working.reset();
}

tnXmlContainer* CMetadataCaptureXMLLoader::addControl(tnXmlContainer* group, const wchar_t* tag, CMDCControl& working) {
    auto* element = group->addChild(
        new tnXmlCollection(tag, &working, [this, &working](tnXmlFile&) { endControl(working); }, {}, {}));
    if (working.m_kind == CMDCControl::kNewLine) return element;
    // The constructor of CMDCImage sets this kind, which is what the downcast relies on. An image
    // takes none of the common attributes below except width, so it has no visible attribute of
    // its own and is hidden through its group.
    if (working.m_kind == CMDCControl::kImage) {
        auto& image = static_cast<CMDCImage&>(working);
        addAttributes(element, {{L"src", &image.m_src},
                                {L"width", &image.m_width},
                                {L"height", &image.m_height},
                                {L"left", &image.m_left},
                                {L"top", &image.m_top}});
        return element;
    }
    addAttributes(element, {{L"fieldID", &working.m_fieldID},
                            {L"label", &working.m_label},
                            {L"visible", &working.m_visible},
                            {L"required", &working.m_required},
                            {L"source", &working.m_source},
                            {L"read-only", &working.m_readOnly},
                            {L"remember", &working.m_remember},
                            {L"import-name", &working.m_importName},
                            {L"export-name", &working.m_exportName},
                            {L"width", &working.m_width},
                            {L"processed", &working.m_processed}});
    return element;
}

void CMetadataCaptureXMLLoader::addChoiceFields(tnXmlContainer* element, CMDCChoiceFields& fields) {
    addAttributes(element, {{L"data-set-name", &fields.m_dataSetName},
                            {L"control-group", &fields.m_controlGroup},
                            {L"link", &fields.m_link},
                            {L"default-value", &fields.m_defaultValue},
                            {L"no-selection", &fields.m_noSelection},
                            {L"trigger", &fields.m_trigger},
                            {L"editable", &fields.m_editable}});
}

// An entry of a single list: an integer entry for the value type "integer"
// alone; a text entry's caption and value fall back on each other.
void CMetadataCaptureXMLLoader::endData() {
    // The comparison is exact, so "Integer" makes a text entry. An integer entry keeps its label
    // as caption even when that is empty, and a value such as "abc" is stored as 0.
    if (m_dataValueType == L"integer") {
        m_single->addInteger(m_dataLabel, entryNumber(m_dataValue));
    } else if (!m_dataLabel.empty() && !m_dataValue.empty()) {
        m_single->addText(m_dataLabel, m_dataValue);
    } else {
        // With label "Red" and no value, the entry has "Red" as both caption and value; with
        // neither, it is still added, with both texts empty.
        const std::wstring& only = m_dataLabel.empty() ? m_dataValue : m_dataLabel;
        m_single->addText(only, only);
    }
    // The next data element may leave out an attribute and would otherwise inherit this one's
    // text.
    m_dataLabel.clear();
    m_dataValueType.clear();
    m_dataValue.clear();
}

// An entry of a tier: Tier2 entries are filed under the label of their Tier1
// as written, Tier3 entries under their Tier2's label alone.
void CMetadataCaptureXMLLoader::endTier(int tier) {
    // Tiers are nested, so the innermost ends first, while the labels around it are still set. For
    // Tier1 "Europe" holding Tier2 "France" holding a Tier3 with only the value "Paris", Paris is
    // filed under "France", then France under "Europe", and Europe joins the first tier last.
    const std::wstring& label = m_tierLabel[tier];
    const std::wstring& value = m_tierValue[tier];
    const std::wstring caption = label.empty() && !value.empty() ? value : label;
    // The type of the second argument selects the integer or the text constructor. A text entry
    // without a value takes its label instead.
    auto entry = m_tierValueType[tier] == L"integer"
                     ? std::make_unique<CMDCChoiceDataValue>(caption, entryNumber(value))
                     : std::make_unique<CMDCChoiceDataValue>(caption, value.empty() ? label : value);
    if (tier == 0) {
        m_tiered->m_tier1.push_back(std::move(entry));
    } else {
        (tier == 1 ? m_tiered->m_tier2 : m_tiered->m_tier3).emplace_back(m_tierLabel[tier - 1], std::move(entry));
    }
    // Clears this tier alone: the parent's label is still needed for the siblings that follow.
    m_tierLabel[tier].clear();
    m_tierValueType[tier].clear();
    m_tierValue[tier].clear();
}

// A list element: at its end a copy of the working list joins the choice
// data, and the working list's entries go (its fieldID stays until the next
// list element names one).
template <typename List>
tnXmlContainer* CMetadataCaptureXMLLoader::addChoiceList(tnXmlContainer* choiceData, const wchar_t* tag,
                                                         List& working) {
    auto* element =
        choiceData->addChild(new tnXmlCollection(tag, &working,
                                                 [this, &working](tnXmlFile&) {
                                                     // The copy must come before the reset, which empties
                                                     // the working list for the next element.
                                                     m_choiceData.m_lists.push_back(std::make_unique<List>(working));
                                                     working.reset();
                                                 },
                                                 {}, {}));
    addAttributes(element, {{L"fieldID", &working.m_fieldID}});
    return element;
}

void CMetadataCaptureXMLLoader::defineElements() {
    auto* root = setRootElement(new tnXmlContainer(L"TolvernMetadataCaptureDefinition", this, {}));
    addAttributes(root, {{L"version", &m_version}, {L"getmdcd", &m_getmdcd}});

    // A second Dialog element overwrites the texts and adds its groups.
    auto* dialog = root->addChild(new tnXmlContainer(L"Dialog", &m_dialog, {}));
    addAttributes(
        dialog, {{L"title", &m_dialog.m_title}, {L"width", &m_dialog.m_width}, {L"processor", &m_dialog.m_processor}});

    // The attributes below are written through m_group, while the handlers use m_workingGroup;
    // both point to the same record, and that must stay so.
    auto* group = dialog->addChild(new tnXmlCollection(L"Group", m_group.get(),
                                                       [this](tnXmlFile&) {
                                                           m_dialog.m_groups.push_back(
                                                               std::make_unique<CMDCGroup>(*m_workingGroup));
                                                           m_workingGroup->reset();
                                                       },
                                                       {}, {}));
    addAttributes(
        group, {{L"label", &m_group->m_label}, {L"drawbox", &m_group->m_drawbox}, {L"visible", &m_group->m_visible}});

    addControl(group, L"NewLine", *m_newLine);
    addControl(group, L"Image", *m_image);
    auto* text = addControl(group, L"TextControl", *m_text);
    // Unlisted attribute names are ignored without an error, so spelling matters: password_hide
    // has an underscore where the other names use hyphens.
    addAttributes(text, {{L"number", &m_text->m_number},
                         {L"length-limited", &m_text->m_lengthLimit},
                         {L"case-limited", &m_text->m_caseLimit},
                         {L"formatting", &m_text->m_formatting},
                         {L"trigger", &m_text->m_trigger},
                         {L"password_hide", &m_text->m_passwordHide}});
    auto* memo = addControl(group, L"MemoControl", *m_memo);
    addAttributes(memo, {{L"length-limited", &m_memo->m_lengthLimit},
                         {L"case-limited", &m_memo->m_caseLimit},
                         {L"formatting", &m_memo->m_formatting}});
    addChoiceFields(addControl(group, L"ChoiceControl", *m_choice), *m_choice);
    auto* list = addControl(group, L"ListControl", *m_list);
    addChoiceFields(list, *m_list);
    addAttributes(list, {{L"height", &m_list->m_height}});
    auto* dateTime = addControl(group, L"DateTimeControl", *m_dateTime);
    addAttributes(dateTime, {{L"date-only", &m_dateTime->m_dateOnly}, {L"time-only", &m_dateTime->m_timeOnly}});
    addControl(group, L"CheckControl", *m_check);
    addControl(group, L"TimecodeControl", *m_timecode);
    auto* button = addControl(group, L"ButtonControl", *m_button);
    // Here trigger is read as text, while the text, choice and list controls read an attribute of
    // that name as a number for a flag.
    addAttributes(button, {{L"trigger", &m_button->m_trigger}, {L"action", &m_button->m_action}});

    auto* choiceData = root->addChild(new tnXmlContainer(L"ChoiceData", &m_choiceData, {}));
    auto* single = addChoiceList(choiceData, L"SingleChoiceListData", *m_single);
    auto* data = single->addChild(new tnXmlCollection(L"data", this, [this](tnXmlFile&) { endData(); }, {}, {}));
    addAttributes(data, {{L"label", &m_dataLabel}, {L"value-type", &m_dataValueType}, {L"value", &m_dataValue}});

    auto* multi = addChoiceList(choiceData, L"MultiChoiceListData", *m_tiered);
    tnXmlContainer* parent = multi;
    static const wchar_t* const kTierTags[] = {L"Tier1", L"Tier2", L"Tier3"};
    // Each pass hangs its element under the previous one, giving Tier1 > Tier2 > Tier3. The
    // handler captures the index by value because it runs long after the loop has ended.
    for (int tier = 0; tier < 3; ++tier) {
        auto* element = parent->addChild(
            new tnXmlCollection(kTierTags[tier], this, [this, tier](tnXmlFile&) { endTier(tier); }, {}, {}));
        addAttributes(
            element,
            {{L"label", &m_tierLabel[tier]}, {L"value-type", &m_tierValueType[tier]}, {L"value", &m_tierValue[tier]}});
        parent = element;
    }

    auto* area = root->addChild(new tnXmlContainer(L"CustomDataArea", &m_customData, {}));
    auto* custom = area->addChild(new tnXmlLeaf(L"CustomData", this,
                                                [this](void*, const std::wstring& text) {
                                                    // An entry needs both a name and a text. A repeated
                                                    // name replaces the earlier text, and the name is
                                                    // cleared either way so that an unnamed element
                                                    // can't reuse it.
                                                    if (!m_customName.empty() && !text.empty())
                                                        m_customData[m_customName] = text;
                                                    m_customName.clear();
                                                },
                                                {}));
    addAttributes(custom, {{L"name", &m_customName}});
}
