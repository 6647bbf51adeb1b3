/*
 * Makes the runtime controls of a dialog and hands out their identifiers from one process-wide
 * counter per kind. CreateControl reads the kind's counter, has the factory make the control, and
 * keeps it only once its Create has succeeded. Since the counters outlive a dialog,
 * ResetControlIds must run before a layout that expects the first identifiers again.
 */
#include "CTNDynamicDlg.h"

#include <array>

#include "CTNDataControls.h"

namespace {

// The next identifier of each kind, shared by every dialog of the process
// (the user-interface thread's alone).
std::array<std::int32_t, 10>& controlIds() {
    static std::array<std::int32_t, 10> ids = [] {
        std::array<std::int32_t, 10> first{};
        for (std::size_t kind = 0; kind < first.size(); ++kind) first[kind] = 1000 + 100 * std::int32_t(kind);
        return first;
    }();
    return ids;
}

}  // namespace

CTNDynamicDlg::CTNDynamicDlg(QWidget* parent) : QDialog(parent) {}

// The controls go before the dialog's own windows, so each deletes its
// window itself.
CTNDynamicDlg::~CTNDynamicDlg() { m_controls.clear(); }

void CTNDynamicDlg::ResetControlIds() {
    auto& ids = controlIds();
    for (std::size_t kind = 0; kind < ids.size(); ++kind) ids[kind] = 1000 + 100 * std::int32_t(kind);
}

std::int32_t CTNDynamicDlg::NextControlId(std::int32_t kind) {
    auto& ids = controlIds();
    if (kind < 0 || kind >= std::int32_t(ids.size())) return 0;
    return ids[static_cast<std::size_t>(kind)]++;
}

CTNDataControl* CTNDynamicDlg::CreateControl(std::int32_t kind, const std::wstring& fieldName,
                                             const CTNDataControl::Rect& rect, const std::wstring* initialText,
                                             const QFont* font, std::uint32_t style) {
    auto& ids = controlIds();
    const bool numbered = kind >= 0 && kind < std::int32_t(ids.size());
    std::unique_ptr<CTNDataControl> control =
        createDataControl(kind, numbered ? ids[static_cast<std::size_t>(kind)] : 0);
    if (!control) return nullptr;
    // Advances the counter only once the factory has made a control, so an unknown kind uses up no
    // number. A later failure of Create does leave a gap: the first text control failing with 1000
    // makes the next one 1001.
    NextControlId(kind);
    CTNDataControl::InitialTexts initial;
    if (initialText) initial.texts.push_back(*initialText);
    if (!control->Create(fieldName, rect, this, initialText ? &initial : nullptr, font, style)) return nullptr;
    m_controls.push_back(std::move(control));
    return m_controls.back().get();
}
