#pragma once

#include <QDialog>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "CTNDataControl.h"

// The base of the generated capture dialog: it makes the runtime controls by
// kind, numbers them by kind and owns them.
class CTNDynamicDlg : public QDialog {
public:
    explicit CTNDynamicDlg(QWidget* parent = nullptr);
    ~CTNDynamicDlg() override;

    // A control of the kind under this dialog, with the next identifier of
    // its kind; null when the factory makes no such kind or its window
    // cannot be made.
    CTNDataControl* CreateControl(std::int32_t kind, const std::wstring& fieldName, const CTNDataControl::Rect& rect,
                                  const std::wstring* initialText, const QFont* font, std::uint32_t style);

    const std::list<std::unique_ptr<CTNDataControl>>& controls() const { return m_controls; }
    const std::wstring& text() const { return m_text; }
    void setText(const std::wstring& text) { m_text = text; }

    // Every layout numbers each kind k's controls from 1000 + 100 k again.
    static void ResetControlIds();
    static std::int32_t NextControlId(std::int32_t kind);

private:
    std::list<std::unique_ptr<CTNDataControl>> m_controls;
    std::wstring m_text;
};
