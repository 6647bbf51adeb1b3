#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "CMetadataSessionData.h"
#include "CTNDataControl.h"
#include "MetaDataDlgDataItem.h"

class IClientUi;

// The metadata capture a drop makes: the request a drop prepares and the
// container that runs a capture definition; the values, the session values
// and the controls' base are the capture's (capture/). The dialog itself is
// capture/ui's, installed by the program (SetCaptureRunner); until one is,
// every capture counts as confirmed without a dialog, as a definition that
// cannot be opened does.

// The request of one drop's capture.
struct MetadataCaptureRequest {
    std::wstring sourceName;
    std::wstring machineName;
    // The second temporary file: full path and file name.
    std::wstring secondFilePath;
    std::wstring secondFileName;
    // The text handed to the processing library's pre-processing.
    std::wstring workingText;
    // The folder of the definition, appended before each run.
    std::wstring definitionFolder;
    // The export wrote over an existing result file.
    bool outputWritten = false;
    MetadataValues sessionValues;
    MetadataValues sourceValues;
    MetadataValues resultValues;
};

// A capture definition and the dialog that runs it.
class CMetadataCaptureContainer {
public:
    // The dialog of a definition: true for OK, false for cancel.
    using Runner =
        std::function<bool(const std::wstring& definitionPath, MetadataCaptureRequest& request, std::wstring& text)>;
    // The process's capture dialogs (none: every capture is confirmed).
    static void SetCaptureRunner(Runner runner);

    // A definition that cannot be opened is told once, in a warning through
    // the user interface (none: only the log), and disables the capture.
    CMetadataCaptureContainer(IClientUi* ui, std::wstring folder, std::wstring fileName);
    // True when closed with OK, or without a dialog; false on cancel. The
    // request's definition folder gets the definition's folder appended.
    bool runDialog(MetadataCaptureRequest& request, std::wstring& text);

private:
    std::wstring m_definitionPath;
    // Empty when the definition could not be opened.
    std::wstring m_definitionFolder;
};
