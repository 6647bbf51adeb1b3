/*
 * Keeps a control's kind number and class name in step: the constructor and setKind both derive
 * the name through classNameOf, so neither changes alone.
 */
#include "CTNDataControl.h"

#include <iterator>

namespace {

constexpr const wchar_t* kClassNames[] = {
    L"TNIDDataString",        L"TNIDDataDateTime", L"TNIDDataTimecode",
    L"TNIDDataComboBox",      L"TNIDDataCheckBox", L"TNIDDataStatic",
    L"TNIDDataFrame",         L"TNIDDataButton",   L"TNIDDataTimecodeController",
    L"TNIDDataYesNoComboBox",
};

}  // namespace

CTNDataControl::CTNDataControl(std::int32_t kind, std::int32_t id)
    : m_kind(kind), m_className(classNameOf(kind)), m_id(id) {}

CTNDataControl::~CTNDataControl() = default;

std::wstring CTNDataControl::classNameOf(std::int32_t kind) {
    // The bound is the table's own length, so -1 or 10 gets the fallback name instead of reading
    // outside it.
    if (kind < 0 || kind >= static_cast<std::int32_t>(std::size(kClassNames))) return L"Unknown Control";
    return kClassNames[kind];
}

void CTNDataControl::setKind(std::int32_t kind) {
    m_kind = kind;
    m_className = classNameOf(kind);
}
