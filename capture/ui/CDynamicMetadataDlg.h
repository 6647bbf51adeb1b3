#pragma once

#include <QFont>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "CMetadataCaptureXMLLoader.h"
#include "CTNDynamicDlg.h"
#include "MetadataCapture.h"
#include "Module.h"
#include "tnResult.h"

class CTNComboControl;

// The entry points of a definition's processing library, each optional.
extern "C" {
using ProcessingDllInitialiseFn = void (*)(const wchar_t* path);
using ProcessingDllGetMDCDFn = void (*)();
using MetadataPreProcessFn = std::int32_t (*)(MetadataValueList* session, MetadataValueList* imports,
                                              MetadataValueList* values, CMDCChoiceData* choices,
                                              const wchar_t* workingText);
using MetadataPostProcessFn = std::int32_t (*)(MetadataValueList* session, MetadataValueList* imports,
                                               MetadataValueList* values);
using MetadataProcessFn = std::int32_t (*)(MetadataValueList* session, MetadataValueList* imports,
                                           MetadataValueList* values, MetadataValueList* trigger,
                                           CMDCChoiceData* choices);
using MetadataValidateFn = std::int32_t (*)(MetadataValueList* session, MetadataValueList* imports,
                                            MetadataValueList* values, MetadataValueList* unused,
                                            CMDCChoiceData* choices, std::wstring* text);
using MetadataProcessAndSaveFn = std::int32_t (*)(const wchar_t* outputPath, const wchar_t* machineName,
                                                  MetadataValueList* session, MetadataValueList* imports,
                                                  MetadataValueList* values, std::wstring* baseName);
using ProcessingDllDeInitialiseFn = void (*)(MetadataValueList* values, CMDCChoiceData* choices);
}

// The operator's answer to a message box: true for OK.
using CapturePrompt = std::function<bool(const std::wstring& text, const std::wstring& caption, bool okCancel)>;

// The metadata capture dialog: its controls are laid out from a loaded
// definition, filled from the request's import and session values, and on OK
// checked for required values and exported next to the request's output path.
class CDynamicMetadataDlg : public CTNDynamicDlg {
public:
    // The definition outlives the dialog; so does the request.
    CDynamicMetadataDlg(std::wstring version, MetadataCaptureRequest& request, CMetadataCaptureXMLLoader& definition,
                        QWidget* parent = nullptr);
    ~CDynamicMetadataDlg() override;

    // Message boxes go here (none: a Qt message box).
    void setPrompt(CapturePrompt prompt) { m_prompt = std::move(prompt); }

    // The captured values from import, custom sources and formatting, then
    // the controls laid out and filled. What exec() runs first; false when
    // the dialog ended before it was shown (its processing library could
    // not be bound, or its pre-processing refused).
    bool initialise();
    // The OK handling: the required-field check, then the export; the dialog
    // ends with accept or reject, or stays open.
    void onOk();
    // Every control's value into the captured values, by export name.
    void collectAll();

    // The controls' events, connected to every control of the kinds that
    // have them; each returns at once while the dialog is busy (laying
    // itself out, or applying what the processing library answered).
    // An edit of a text, timecode or editable choice box.
    void onTextChange(CMDCControl& description);
    // The operator's choice in a choice box: its tiers follow, a marked
    // state clears, and a triggering choice runs the dynamic processing.
    void onSelectionChange(CMDCControl& description);
    // A button's action: "Process" with its trigger, or "ClearAll".
    void onButtonClick(CMDCControl& description);
    // A highlighted choice box without a choice takes its first item.
    void onComboFocus(CMDCControl& description);
    // Every control that is neither read-only nor a button emptied.
    void clearAll();
    // The library's dynamic processing with the trigger (none: an empty
    // trigger list); its values shown, and its TN_S_METADATA_OVERRIDE_OK
    // runs the OK handling.
    void process(const CMDCControl* trigger);
    bool isBusy() const { return m_busy; }
    // The user metadata file: the document model of version "1.1" for a
    // definition of version "1.x", the EDL writer's for any other; 1 when written, TN_S_METADATA_CANCELLED when the
    // operator kept the existing one, negative when it could not be written.
    tnResult exportResult(std::wstring& baseName);

    // "<output path without extension>_TN.xml".
    static std::wstring outputFileName(const std::wstring& outputPath);
    // A formatting text with its ^name^ references replaced from the import
    // values, then the session values.
    static std::wstring formatText(const std::wstring& formatting, const MetadataValues& imports,
                                   const MetadataValues& session);

    const std::wstring& resultText() const { return m_resultText; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

    int exec() override;

private:
    struct Lists {
        MetadataValueList session;
        MetadataValueList imports;
        MetadataValueList values;
    };
    bool bindProcessor();
    // Every control collected, then the three maps as lists.
    Lists makeLists();
    void merge(const MetadataValueList& values);
    void importValues();
    void layoutControls();
    int layoutGroup(CMDCGroup& group, const CTNDataControl::Rect& area);
    void fillNewControl(CMDCControl& description, CTNDataControl& control);
    void storeNewValue(const CMDCControl& description, CTNDataControl* control);
    void collectOne(const CMDCControl& description, const std::wstring& name);
    bool ask(const std::wstring& text, const std::wstring& caption, bool okCancel);
    void connectEvents(CMDCControl& description, CTNDataControl& control);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The items of a choice box from its data set; the position to select
    // (-1: none). A new box also selects an entry without caption.
    int fillChoiceItems(const CMDCChoiceControl& choice, CTNComboControl& box, bool newBox);
    void refillChoices();
    void updateTiers(const CMDCChoiceControl& changed, const std::wstring& caption);
    void fillTier(const std::wstring& controlGroup, const std::wstring& tier, const std::wstring& parent);
    void applyValues();
    void applyValue(CMDCControl& description, MetaDataDlgDataItem& value);
    CMDCControl* findDescription(const std::wstring& fieldID);
    void centreOnParent();
    // False when the operator keeps an existing result file.
    bool mayWrite(const std::wstring& fileName);

    std::wstring m_version;
    MetadataCaptureRequest& m_request;
    CMetadataCaptureXMLLoader& m_definition;
    CapturePrompt m_prompt;
    QFont m_font;
    std::wstring m_resultText;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    // Set while the dialog changes its own controls: their events are not
    // the operator's.
    bool m_busy = false;
    // The choice boxes whose focus the dialog watches.
    std::map<QObject*, CMDCControl*> m_focusWatched;
    halvex::platform::Module m_library;
    ProcessingDllInitialiseFn m_initialise = nullptr;
    ProcessingDllGetMDCDFn m_getMdcd = nullptr;
    MetadataPreProcessFn m_preProcess = nullptr;
    MetadataPostProcessFn m_postProcess = nullptr;
    MetadataProcessFn m_process = nullptr;
    MetadataValidateFn m_validate = nullptr;
    MetadataProcessAndSaveFn m_save = nullptr;
    ProcessingDllDeInitialiseFn m_deInitialise = nullptr;
};

// Installs the capture dialog as the client's capture runner.
void installCaptureDialog(CapturePrompt prompt = {});
