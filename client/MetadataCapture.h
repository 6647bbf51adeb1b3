#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "CMetadataSessionData.h"
#include "CTNDataControl.h"
#include "MetaDataDlgDataItem.h"

// The least of the metadata capture dialogs a drop needs: the request a drop
// prepares and the container that runs a capture definition; the values, the
// session values and the controls' base are the capture's (capture/). The
// dialogs themselves come with their own component; until one is installed
// (SetCaptureRunner) every capture counts as confirmed without a dialog, as a
// definition that cannot be loaded does.

// The request of one drop's capture.
struct MetadataCaptureRequest {
    std::wstring sourceName;
    std::wstring machineName;
    // The second temporary file: full path and file name.
    std::wstring secondFilePath;
    std::wstring secondFileName;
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

    CMetadataCaptureContainer(void* mainDialog, std::wstring folder, std::wstring fileName);
    // True when closed with OK, or without a dialog; false on cancel.
    bool runDialog(MetadataCaptureRequest& request, std::wstring& text);

private:
    std::wstring m_definitionPath;
};
