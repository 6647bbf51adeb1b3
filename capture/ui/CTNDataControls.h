#pragma once

#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CTNDataControl.h"
#include "CTimeCodeEdit.h"
#include "tnTimecode.h"

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;
class CTNComboBox;

// The runtime controls of the capture dialog on Qt 6 Widgets, one class per
// kind over CTNDataControl. Each makes its window in Create, keeps the
// window's style bits (captureRules' values: the highlight of a control
// that still needs a value, read-only, tab stop...) and paints the colours
// of its highlight and state. What they decide is in CaptureControlRules.h.

// The Qt window of a control: deleted with the control unless its parent
// went first.
class QtControlWindow : public CTNDataControl::Window {
public:
    QtControlWindow(QWidget* widget, std::function<void()> beforePaint);
    ~QtControlWindow() override;
    bool UpdateWindow() override;
    QWidget* widget() const { return m_widget; }

private:
    QPointer<QWidget> m_widget;
    std::function<void()> m_beforePaint;
};

// What every kind with a window shares: its style, its value text and its
// colours.
class CTNWindowControl : public CTNDataControl {
public:
    std::uint32_t style() const { return m_style; }
    bool isHighlighted() const;
    // The highlight of a control that still needs a value, on or off; the
    // window is repainted when it changes.
    void setHighlight(bool on);
    // The description the control shows is read-only: no state colours.
    void setDescribedReadOnly(bool readOnly) { m_describedReadOnly = readOnly; }
    QWidget* widget() const;
    // The colours of its highlight and state, as the dialog paints them.
    void applyColours();

protected:
    CTNWindowControl(std::int32_t kind, std::int32_t id) : CTNDataControl(kind, id) {}
    // Places the window, gives it the font and the style, and adopts it.
    void adopt(QWidget* widget, const Rect& rect, const QFont* font, std::uint32_t style);
    void removeHighlight();

    std::wstring m_value;

private:
    std::uint32_t m_style = 0;
    bool m_describedReadOnly = false;
    std::optional<QPalette> m_framework;
};

// Kind 0: a single-line edit of 32 characters, or a memo of 255.
class CTNStringControl : public CTNWindowControl {
public:
    explicit CTNStringControl(std::int32_t id);
    bool Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent, const InitialTexts* initial,
                const QFont* font, std::uint32_t style) override;
    std::optional<std::wstring> GetValueText(const wchar_t* argument = nullptr) override;
    bool TakeValueFromWindow() override;
    void SetValueText(const std::wstring* text) override;
    // The new limit also cuts a longer stored text.
    virtual void SetTextLimit(int limit);
    // True when the text differed and is now shown and stored.
    virtual bool SetTextIfDifferent(const std::wstring& text);

    int textLimit() const { return m_limit; }
    bool isMemo() const { return m_memo != nullptr; }

private:
    std::wstring windowText() const;
    void showText(const std::wstring& text);

    int m_limit = 32;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_memo = nullptr;
};

// Kind 1: a date and time picker.
class CTNDateTimeControl : public CTNWindowControl {
public:
    explicit CTNDateTimeControl(std::int32_t id);
    bool Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent, const InitialTexts* initial,
                const QFont* font, std::uint32_t style) override;
    // With a format: the picker's text in it (at most 50 characters), kept
    // as the value text; without, the value text.
    std::optional<std::wstring> GetValueText(const wchar_t* format = nullptr) override;
    // The picker's time, read in "yyyy/MM/dd HH:mm:ss", becomes the file
    // time when it is a calendar time; always complete.
    bool TakeValueFromWindow() override;
    // A file time set into the picker (the values applied to the dialog).
    void SetFileTime(std::int64_t fileTime);
    std::int64_t fileTime() const { return m_fileTime; }
    QDateTimeEdit* picker() const { return m_picker; }

private:
    QString textIn(const QString& format);

    QString m_defaultFormat;
    QDateTimeEdit* m_picker = nullptr;
    std::int64_t m_fileTime = 0;
};

// Kind 2: a timecode, typed over in the client's timecode edit.
class CTNTimecodeControl : public CTNWindowControl {
public:
    explicit CTNTimecodeControl(std::int32_t id);
    ~CTNTimecodeControl() override;
    bool Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent, const InitialTexts* initial,
                const QFont* font, std::uint32_t style) override;
    // None when an argument is given, else the value text.
    std::optional<std::wstring> GetValueText(const wchar_t* flag = nullptr) override;
    // Finishes the edit's input, then takes its timecode; always complete.
    bool TakeValueFromWindow() override;
    virtual const tnTimecode& GetTimecode() const { return m_timecode; }
    // A valid timecode is shown and becomes the value; another is ignored.
    void SetTimecode(const tnTimecode& timecode);
    CTimeCodeEdit& edit() { return m_edit; }

private:
    CTimeCodeEdit m_edit;
    tnTimecode m_timecode;
};

// Kind 8: ties a start and an end timecode edit; it has no window and no
// value.
class CTNTimecodeController : public CTNDataControl {
public:
    explicit CTNTimecodeController(std::int32_t id) : CTNDataControl(kTimecodeController, id) {}
    bool Create(const std::wstring& fieldName, const Rect&, QWidget*, const InitialTexts*, const QFont*,
                std::uint32_t) override {
        setFieldName(fieldName);
        return true;
    }
    std::optional<std::wstring> GetValueText(const wchar_t* = nullptr) override { return std::nullopt; }
    bool TakeValueFromWindow() override { return true; }
    CTimeCodeGroup& group() { return m_group; }

private:
    CTimeCodeGroup m_group;
};

// Kind 3 (and 9 as the base of the yes/no box): a choice box, a drop-down
// list when the style says no typing.
class CTNComboControl : public CTNWindowControl {
public:
    explicit CTNComboControl(std::int32_t id) : CTNComboControl(kCombo, id) {}
    bool Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent, const InitialTexts* initial,
                const QFont* font, std::uint32_t style) override;
    std::optional<std::wstring> GetValueText(const wchar_t* argument = nullptr) override;
    bool TakeValueFromWindow() override;
    void SetValueText(const std::wstring* text) override;

    // The dialog's filling: items with their data, the drop-down's width.
    void addItem(const std::wstring& caption, const void* data = nullptr);
    void fitDropDownWidth();
    QComboBox* box() const;

protected:
    CTNComboControl(std::int32_t kind, std::int32_t id) : CTNWindowControl(kind, id) {}
    CTNComboBox* makeBox(QWidget* parent, bool dropList, const Rect& rect, const QFont* font, std::uint32_t style,
                         int rows);
};

// Kind 9: a drop-down list of Yes and No giving a boolean with its texts.
class CTNYesNoComboControl : public CTNComboControl {
public:
    explicit CTNYesNoComboControl(std::int32_t id) : CTNComboControl(kYesNoCombo, id) {}
    bool Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent, const InitialTexts* initial,
                const QFont* font, std::uint32_t style) override;
    bool TakeValueFromWindow() override;
    // The value; the flag is set when the control is highlighted or has no
    // window.
    virtual bool GetBoolean(bool* incomplete = nullptr) const;
    virtual void SetTrueFalseTexts(const std::wstring& trueText, const std::wstring& falseText);

private:
    std::wstring m_trueText = L"true";
    std::wstring m_falseText = L"false";
    bool m_boolean = false;
};

// Kinds 4, 6 and 7: a check box, a group frame or a push button.
class CTNButtonControl : public CTNWindowControl {
public:
    // A push button.
    explicit CTNButtonControl(std::int32_t id) : CTNButtonControl(id, kButton) {}
    CTNButtonControl(std::int32_t id, std::int32_t kind) : CTNWindowControl(kind, id) {}
    bool Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent, const InitialTexts* initial,
                const QFont* font, std::uint32_t style) override;
    std::optional<std::wstring> GetValueText(const wchar_t* argument = nullptr) override;
    bool TakeValueFromWindow() override;
    void SetValueText(const std::wstring* text) override;
    // A check box's mark (the values applied to the dialog).
    void setChecked(bool checked);
};

// Kind 5: a right-aligned label.
class CTNStaticControl : public CTNWindowControl {
public:
    explicit CTNStaticControl(std::int32_t id) : CTNWindowControl(kStatic, id) {}
    bool Create(const std::wstring& fieldName, const Rect& rect, QWidget* parent, const InitialTexts* initial,
                const QFont* font, std::uint32_t style) override;
    std::optional<std::wstring> GetValueText(const wchar_t* = nullptr) override { return std::nullopt; }
    bool TakeValueFromWindow() override { return true; }
};

// The control of a kind, with its dialog identifier; null for a kind the
// factory does not make.
std::unique_ptr<CTNDataControl> createDataControl(std::int32_t kind, std::int32_t id);
