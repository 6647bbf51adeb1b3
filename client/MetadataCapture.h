#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// The least of the metadata capture dialogs a drop needs: the request a drop
// prepares, its values, the session values and the container that runs a
// capture definition. The dialogs themselves come with their own component;
// until one is installed (SetCaptureRunner) every capture counts as
// confirmed without a dialog, as a definition that cannot be loaded does.

// One value of a capture: its type and, by type, its text, number or time.
class MetaDataDlgDataItem {
public:
    enum Type : std::int32_t { kText = 0, kDateTime = 1, kNumber = 2, kFlag = 3, kTimecode = 4 };

    MetaDataDlgDataItem() = default;
    explicit MetaDataDlgDataItem(std::int32_t type) : m_type(type) {}

    void setString(const std::wstring& text) { m_text = text; }
    const std::wstring& getString() const { return m_text; }

    std::int32_t m_type = kText;
    std::wstring m_text;
    std::int64_t m_number = 0;
    // Windows file time.
    std::int64_t m_fileTime = 0;
};

using MetadataValues = std::map<std::wstring, MetaDataDlgDataItem>;

// The request of one drop's capture.
struct MetadataCaptureRequest {
    std::wstring sourceName;
    std::wstring machineName;
    // The second temporary file: full path and file name.
    std::wstring secondFilePath;
    std::wstring secondFileName;
    MetadataValues sessionValues;
    MetadataValues sourceValues;
    MetadataValues resultValues;
};

// The values every capture of this run shares; the drop keeps one.
class CMetadataSessionData {
public:
    static CMetadataSessionData& instance();
    // SESSION-DATETIME, SESSION-DATE, SESSION-TIME, SESSION-COUNTER (one more
    // each call), SESSION-MACHINE and SESSION-USER.
    void getSessionValues(MetadataValues& values);

private:
    std::int64_t m_counter = 0;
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

// The shared operations of the capture dialogs' controls: the display state
// the dialog looks up for each control, and the redraw of its window.
class CTNDataControl {
public:
    // What the control's window does for it.
    class Window {
    public:
        virtual ~Window() = default;
        virtual bool UpdateWindow() = 0;
    };

    CTNDataControl(std::wstring typeName, std::wstring secondText, std::int32_t value);
    virtual ~CTNDataControl() = default;

    virtual bool CreateControlWindow() = 0;
    virtual std::wstring ValueText() const = 0;
    virtual void TakeValueFromWindow() = 0;
    virtual std::int32_t GetDisplayState() const { return m_displayState; }
    virtual void SetValueText(const std::wstring& /*text*/) {}
    // Stores the state only: the dialog invalidates the window itself.
    virtual void SetDisplayState(std::int32_t state) { m_displayState = state; }
    virtual bool Redraw() { return m_window ? m_window->UpdateWindow() : false; }

    void SetWindow(std::unique_ptr<Window> window) { m_window = std::move(window); }
    const std::wstring& TypeName() const { return m_typeName; }

protected:
    std::unique_ptr<Window> m_window;
    std::wstring m_typeName;
    std::wstring m_secondText;
    std::int32_t m_value = 0;
    std::int32_t m_displayState = 0;
};
