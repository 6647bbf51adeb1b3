#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

class CTNDataControl;

// The model of one metadata-capture definition: the dialog record with its
// groups of control descriptors, and the choice data with its single and
// tiered lists. Plain data with deep copies; every parent owns its children.
// The loader (CMetadataCaptureXMLLoader.h) fills it; the capture dialog reads
// it, and sets only the descriptors' window links and states while it runs.

// A control descriptor. Defaults are the definition format's.
class CMDCControl {
public:
    enum Kind : std::int32_t {
        kNone = -2,
        kNewLine = -1,
        kText = 0,
        kMemo = 1,
        kChoice = 2,
        kDateTime = 3,
        kCheck = 4,
        kTimecode = 5,
        kButton = 6,
        kImage = 7,
        kList = 8,
    };

    CMDCControl() = default;
    CMDCControl(const CMDCControl&) = default;
    CMDCControl& operator=(const CMDCControl&) = delete;
    virtual ~CMDCControl() { m_window = nullptr; }
    // Every attribute of the class back to its default; the window link and
    // the state stay.
    virtual void reset();

    std::int32_t m_kind = kNone;
    std::wstring m_fieldID;
    std::wstring m_label;
    bool m_visible = true;
    bool m_required = false;
    std::wstring m_source;
    bool m_readOnly = false;
    bool m_remember = false;
    std::wstring m_importName;
    std::wstring m_exportName;
    std::int32_t m_width = 0;
    bool m_processed = false;
    // The dialog's control for this descriptor; not owned.
    CTNDataControl* m_window = nullptr;
    std::int32_t m_state = 0;

protected:
    explicit CMDCControl(std::int32_t kind) : m_kind(kind) {}
};

class CMDCNewLine : public CMDCControl {
public:
    CMDCNewLine() : CMDCControl(kNewLine) {}
    CMDCNewLine(const CMDCNewLine&) = default;
};

class CMDCImage : public CMDCControl {
public:
    CMDCImage() : CMDCControl(kImage) {}
    CMDCImage(const CMDCImage&) = default;
    void reset() override;

    std::wstring m_src;
    std::int32_t m_height = 20;
    std::int32_t m_left = -1;
    std::int32_t m_top = -1;
};

class CMDCTextControl : public CMDCControl {
public:
    CMDCTextControl() : CMDCControl(kText) {}
    CMDCTextControl(const CMDCTextControl&) = default;
    void reset() override;

    bool m_number = false;
    std::int32_t m_lengthLimit = 0;
    std::wstring m_caseLimit;
    std::wstring m_formatting;
    bool m_trigger = false;
    bool m_passwordHide = false;
};

class CMDCMemoControl : public CMDCControl {
public:
    CMDCMemoControl() : CMDCControl(kMemo) {}
    CMDCMemoControl(const CMDCMemoControl&) = default;
    void reset() override;

    std::int32_t m_lengthLimit = 0;
    std::wstring m_caseLimit;
    std::wstring m_formatting;
};

// The fields a choice and a list share; each class holds its own copy.
struct CMDCChoiceFields {
    std::wstring m_dataSetName;
    std::wstring m_controlGroup;
    std::wstring m_defaultValue;
    bool m_noSelection = false;
    std::wstring m_link;
    bool m_trigger = false;
    bool m_editable = true;
};

class CMDCChoiceControl : public CMDCControl, public CMDCChoiceFields {
public:
    CMDCChoiceControl() : CMDCControl(kChoice) {}
    CMDCChoiceControl(const CMDCChoiceControl&) = default;
    void reset() override;
};

// A list is a control of its own, not a kind of choice.
class CMDCListControl : public CMDCControl, public CMDCChoiceFields {
public:
    CMDCListControl() : CMDCControl(kList) {}
    CMDCListControl(const CMDCListControl&) = default;
    void reset() override;

    std::int32_t m_height = 30;
};

class CMDCDatetimeControl : public CMDCControl {
public:
    CMDCDatetimeControl() : CMDCControl(kDateTime) {}
    CMDCDatetimeControl(const CMDCDatetimeControl&) = default;
    void reset() override;

    bool m_dateOnly = false;
    bool m_timeOnly = false;
};

class CMDCCheckControl : public CMDCControl {
public:
    CMDCCheckControl() : CMDCControl(kCheck) {}
    CMDCCheckControl(const CMDCCheckControl&) = default;
};

class CMDCTimecodeControl : public CMDCControl {
public:
    CMDCTimecodeControl() : CMDCControl(kTimecode) {}
    CMDCTimecodeControl(const CMDCTimecodeControl&) = default;
};

class CMDCButtonControl : public CMDCControl {
public:
    CMDCButtonControl() : CMDCControl(kButton) {}
    CMDCButtonControl(const CMDCButtonControl&) = default;
    void reset() override;

    // The fieldID a "Process" click hands on as its trigger.
    std::wstring m_trigger;
    std::wstring m_action;
};

// A new descriptor of the class the source's kind names, copied from it;
// null for a kind without a class or a descriptor of another class.
std::unique_ptr<CMDCControl> copyDescriptor(const CMDCControl& source);

using CMDCControlList = std::list<std::unique_ptr<CMDCControl>>;

class CMDCGroup {
public:
    CMDCGroup() = default;
    // Copies each control by its kind; controls of no known kind are left out.
    CMDCGroup(const CMDCGroup& other);
    CMDCGroup& operator=(const CMDCGroup&) = delete;
    virtual ~CMDCGroup() = default;
    void reset();

    std::wstring m_label;
    bool m_drawbox = true;
    bool m_visible = true;
    CMDCControlList m_controls;
};

class CMDCDialogData {
public:
    CMDCDialogData() = default;
    CMDCDialogData(const CMDCDialogData&) = delete;
    CMDCDialogData& operator=(const CMDCDialogData&) = delete;
    virtual ~CMDCDialogData() = default;

    std::wstring m_title;
    std::int32_t m_width = 800;
    std::wstring m_processor;
    std::list<std::unique_ptr<CMDCGroup>> m_groups;
};

// One entry of a choice list: a caption and a text or integer value.
class CMDCChoiceDataValue {
public:
    enum ValueKind : std::int32_t { kNotSet = -1, kInteger = 0, kText = 1 };

    // Caption and text value both the text.
    explicit CMDCChoiceDataValue(const std::wstring& text);
    CMDCChoiceDataValue(const std::wstring& caption, std::int32_t value);
    CMDCChoiceDataValue(const std::wstring& caption, const std::wstring& value);
    CMDCChoiceDataValue(const CMDCChoiceDataValue&) = default;
    virtual ~CMDCChoiceDataValue() = default;

    std::wstring m_caption;
    std::int32_t m_valueKind = kNotSet;
    std::wstring m_textValue;
    std::int32_t m_integerValue = 0;
};

class CMDCChoiceListData {
public:
    enum ListKind : std::int32_t { kBase = -1, kSingle = 0, kTiered = 1 };

    CMDCChoiceListData& operator=(const CMDCChoiceListData&) = delete;
    virtual ~CMDCChoiceListData() = default;
    // Deletes the list's entries.
    virtual void reset() {}

    std::int32_t m_listKind = kBase;
    std::wstring m_fieldID;

protected:
    explicit CMDCChoiceListData(std::int32_t kind) : m_listKind(kind) {}
    CMDCChoiceListData(const CMDCChoiceListData&) = default;
};

class CMDCSimpleChoiceListData : public CMDCChoiceListData {
public:
    using Entries = std::list<std::unique_ptr<CMDCChoiceDataValue>>;

    CMDCSimpleChoiceListData() : CMDCChoiceListData(kSingle) {}
    CMDCSimpleChoiceListData(const CMDCSimpleChoiceListData& other);
    void reset() override;

    void addText(const std::wstring& caption, const std::wstring& value);
    void addInteger(const std::wstring& caption, std::int32_t value);
    // The first entry (null for an empty list), the cursor behind it; then
    // each next entry, null at the end.
    const CMDCChoiceDataValue* first();
    const CMDCChoiceDataValue* next();

    Entries m_entries;

private:
    Entries::const_iterator m_cursor = m_entries.end();
};

class CMDCTieredChoiceListData : public CMDCChoiceListData {
public:
    using Entries = std::list<std::unique_ptr<CMDCChoiceDataValue>>;
    // An entry filed under the label of its enclosing tier's element.
    using Filed = std::list<std::pair<std::wstring, std::unique_ptr<CMDCChoiceDataValue>>>;

    CMDCTieredChoiceListData() : CMDCChoiceListData(kTiered) {}
    CMDCTieredChoiceListData(const CMDCTieredChoiceListData& other);
    void reset() override;

    Entries m_tier1;
    Filed m_tier2;
    Filed m_tier3;
};

class CMDCChoiceData {
public:
    CMDCChoiceData() = default;
    CMDCChoiceData(const CMDCChoiceData&) = delete;
    CMDCChoiceData& operator=(const CMDCChoiceData&) = delete;
    virtual ~CMDCChoiceData() = default;
    virtual void reset() { m_lists.clear(); }

    // The first list of the kind whose fieldID is exactly the text; null
    // when there is none. A single and a tiered list may share a fieldID.
    CMDCSimpleChoiceListData* findSingle(const std::wstring& fieldID) const;
    CMDCTieredChoiceListData* findTiered(const std::wstring& fieldID) const;

    std::list<std::unique_ptr<CMDCChoiceListData>> m_lists;
};
