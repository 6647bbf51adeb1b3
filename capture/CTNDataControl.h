#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QFont;

// The base of the capture dialog's runtime controls: one object per control
// the operator sees, owning its window, knowing its kind, field name and
// dialog identifier, keeping its value as text, and showing a state. The
// kinds themselves and their windows are ui/'s (Qt); what they decide is in
// CaptureControlRules.h, which the tests drive directly.
class CTNDataControl {
public:
    // The kinds, in the dialog's numbering.
    enum Kind : std::int32_t {
        kString = 0,
        kDateTime = 1,
        kTimecode = 2,
        kCombo = 3,
        kCheckBox = 4,
        kStatic = 5,
        kFrame = 6,
        kButton = 7,
        kTimecodeController = 8,
        kYesNoCombo = 9,
    };

    // What the control's window does for the shared operations.
    class Window {
    public:
        virtual ~Window() = default;
        // Paints what is pending now; false without a window.
        virtual bool UpdateWindow() = 0;
    };

    // A control's place in its dialog, in pixels of the client area.
    struct Rect {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
    };

    // The texts handed to Create; the first is the control's initial value.
    struct InitialTexts {
        std::vector<std::wstring> texts;
        const std::wstring* first() const { return texts.empty() ? nullptr : &texts.front(); }
    };

    CTNDataControl(std::int32_t kind, std::int32_t id);
    virtual ~CTNDataControl();
    CTNDataControl(const CTNDataControl&) = delete;
    CTNDataControl& operator=(const CTNDataControl&) = delete;

    // Makes the window under the parent with the dialog's font (none: the
    // parent's) and the window style bits; stores the field name.
    virtual bool Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent, const InitialTexts* initial,
                        const QFont* font, std::uint32_t style) = 0;
    // The value as text; the argument's meaning is the kind's. None for the
    // kinds that hold no value.
    virtual std::optional<std::wstring> GetValueText(const wchar_t* argument = nullptr) = 0;
    // Reads the window into the value: false while a control that needs a
    // value has none.
    virtual bool TakeValueFromWindow() = 0;
    // The display state the dialog looked up for the control.
    virtual std::int32_t GetDisplayState() const { return m_state; }
    // None means empty. The base holds no value and does nothing.
    virtual void SetValueText(const std::wstring* /*text*/) {}
    // Stores the state only: the dialog invalidates the window itself.
    virtual void SetDisplayState(std::int32_t state) { m_state = state; }
    // Paints the window's pending changes now.
    virtual bool Redraw() { return m_window ? m_window->UpdateWindow() : false; }

    std::int32_t kind() const { return m_kind; }
    const std::wstring& className() const { return m_className; }
    const std::wstring& fieldName() const { return m_fieldName; }
    std::int32_t id() const { return m_id; }

    // "TNIDDataString" ... by kind; "Unknown Control" for any other number.
    static std::wstring classNameOf(std::int32_t kind);

protected:
    void setKind(std::int32_t kind);
    void setFieldName(const std::wstring& name) { m_fieldName = name; }
    void setWindow(std::unique_ptr<Window> window) { m_window = std::move(window); }
    Window* window() const { return m_window.get(); }

private:
    std::unique_ptr<Window> m_window;
    std::int32_t m_kind;
    std::wstring m_className;
    std::wstring m_fieldName;
    std::int32_t m_id;
    std::int32_t m_state = 0;
};
