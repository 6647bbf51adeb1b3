#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "CMDCModel.h"
#include "tnXmlFile.h"

// A metadata-capture definition file ("TolvernMetadataCaptureDefinition")
// read into its model on the XML binding toolkit. The file comes from a
// publish server: its bytes are outside input, read through the toolkit's
// bounded parse. Unknown elements are passed over with everything inside
// them, unknown attributes and values that are not numbers are ignored, and
// a parse fault keeps what ended before it.
//   CMetadataCaptureXMLLoader loader; loader.setPath(folder, name); loader.load();
class CMetadataCaptureXMLLoader : public tnXmlFile {
public:
    CMetadataCaptureXMLLoader();
    ~CMetadataCaptureXMLLoader() override;

    // The template tree; the constructor builds it, a second call rebuilds it.
    void defineElements() override;

    // tnXmlFile's codes: 0, kCannotOpen, kParseProblem, kNoElement.
    tnResult load();
    tnResult load(const void* bytes, std::size_t size);

    const std::wstring& version() const { return m_version; }
    const std::wstring& getmdcd() const { return m_getmdcd; }
    const CMDCDialogData& dialog() const { return m_dialog; }
    CMDCDialogData& dialog() { return m_dialog; }
    const CMDCChoiceData& choiceData() const { return m_choiceData; }
    CMDCChoiceData& choiceData() { return m_choiceData; }
    const std::map<std::wstring, std::wstring>& customData() const { return m_customData; }

private:
    // A control element: its attributes read into the working record, and
    // at its end a copy of it joins the working group.
    tnXmlContainer* addControl(tnXmlContainer* group, const wchar_t* tag, CMDCControl& working);
    void addChoiceFields(tnXmlContainer* element, CMDCChoiceFields& fields);
    template <typename List>
    tnXmlContainer* addChoiceList(tnXmlContainer* choiceData, const wchar_t* tag, List& working);
    void endControl(CMDCControl& working);
    void endData();
    void endTier(int tier);

    std::wstring m_version;
    std::wstring m_getmdcd;

    std::unique_ptr<CMDCGroup> m_group = std::make_unique<CMDCGroup>();
    std::unique_ptr<CMDCNewLine> m_newLine = std::make_unique<CMDCNewLine>();
    std::unique_ptr<CMDCImage> m_image = std::make_unique<CMDCImage>();
    std::unique_ptr<CMDCTextControl> m_text = std::make_unique<CMDCTextControl>();
    std::unique_ptr<CMDCMemoControl> m_memo = std::make_unique<CMDCMemoControl>();
    std::unique_ptr<CMDCChoiceControl> m_choice = std::make_unique<CMDCChoiceControl>();
    std::unique_ptr<CMDCListControl> m_list = std::make_unique<CMDCListControl>();
    std::unique_ptr<CMDCDatetimeControl> m_dateTime = std::make_unique<CMDCDatetimeControl>();
    std::unique_ptr<CMDCCheckControl> m_check = std::make_unique<CMDCCheckControl>();
    std::unique_ptr<CMDCTimecodeControl> m_timecode = std::make_unique<CMDCTimecodeControl>();
    std::unique_ptr<CMDCButtonControl> m_button = std::make_unique<CMDCButtonControl>();
    CMDCGroup* m_workingGroup = m_group.get();

    std::unique_ptr<CMDCSimpleChoiceListData> m_single = std::make_unique<CMDCSimpleChoiceListData>();
    std::wstring m_dataLabel;
    std::wstring m_dataValueType;
    std::wstring m_dataValue;

    std::unique_ptr<CMDCTieredChoiceListData> m_tiered = std::make_unique<CMDCTieredChoiceListData>();
    // Label, value type and value of Tier1, Tier2 and Tier3.
    std::wstring m_tierLabel[3];
    std::wstring m_tierValueType[3];
    std::wstring m_tierValue[3];

    std::map<std::wstring, std::wstring> m_customData;
    std::wstring m_customName;

    CMDCDialogData m_dialog;
    CMDCChoiceData m_choiceData;
};
