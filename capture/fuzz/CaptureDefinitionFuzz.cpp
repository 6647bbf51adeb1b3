// Capture definitions come from a publish server: the loader answers one of
// its codes for any bytes, and what it loaded is a sound model. Every text it
// kept is then run through the value conversions into each kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CMetadataCaptureXMLLoader.h"
#include "FuzzSupport.h"
#include "MetaDataDlgDataItem.h"

namespace {

// Puts the text into a target of each kind in turn and takes whatever the target became back to
// text. The toText call is there to be run; its string is not compared.
void convertEverywhere(const std::wstring& text) {
    MetaDataDlgDataItem source;
    source.setString(text);
    for (std::int32_t kind = MetaDataDlgDataItem::kNotSet; kind <= MetaDataDlgDataItem::kSpannedMarker; ++kind) {
        MetaDataDlgDataItem target(kind);
        target.assignConverted(source);
        const std::wstring shown = target.toText();
        // What a text became converts back into text without a fault.
        MetaDataDlgDataItem back(MetaDataDlgDataItem::kText);
        back.assignConverted(target);
        FUZZ_CHECK(back.kind() == MetaDataDlgDataItem::kText);
        // The kind may differ from the one asked for: the unset target becomes a text by a whole
        // copy, and a date target that could read the text becomes kDateTime. It must not fall
        // back to not set.
        FUZZ_CHECK(target.kind() != MetaDataDlgDataItem::kNotSet || kind == MetaDataDlgDataItem::kNotSet);
        (void)shown;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CMetadataCaptureXMLLoader loader;
    const tnResult result = loader.load(data, size);
    // A failure code does not end the run: whatever the loader holds then must pass the same
    // checks below.
    FUZZ_CHECK(result == 0 || result == tnXmlFile::kParseProblem || result == tnXmlFile::kNoElement);

    std::size_t controls = 0;
    for (const auto& group : loader.dialog().m_groups) {
        const CMDCGroup copy(*group);
        FUZZ_CHECK(copy.m_controls.size() == group->m_controls.size());
        for (const auto& control : group->m_controls) {
            FUZZ_CHECK(control->m_kind >= CMDCControl::kNewLine && control->m_kind <= CMDCControl::kList);
            FUZZ_CHECK(group->m_visible || !control->m_visible);
            FUZZ_CHECK(control->m_window == nullptr);
            // The count runs across all groups, so the first 63 controls are converted, which
            // bounds the work; the checks above still cover every control.
            if (++controls < 64) convertEverywhere(control->m_fieldID + control->m_label);
        }
    }
    for (const auto& list : loader.choiceData().m_lists) {
        if (list->m_listKind == CMDCChoiceListData::kSingle) {
            // The field IDs are compared, not the addresses, so a lookup that gives another list
            // with the same ID passes too.
            auto* found = loader.choiceData().findSingle(list->m_fieldID);
            FUZZ_CHECK(found != nullptr && found->m_fieldID == list->m_fieldID);
            std::size_t walked = 0;
            // next() takes no argument, so the list keeps the position itself and a walk has to
            // begin with first().
            for (auto* entry = found->first(); entry; entry = found->next()) {
                FUZZ_CHECK(entry->m_valueKind == CMDCChoiceDataValue::kInteger ||
                           entry->m_valueKind == CMDCChoiceDataValue::kText);
                ++walked;
            }
            FUZZ_CHECK(walked == found->m_entries.size());
        } else {
            FUZZ_CHECK(list->m_listKind == CMDCChoiceListData::kTiered);
            auto* found = loader.choiceData().findTiered(list->m_fieldID);
            FUZZ_CHECK(found != nullptr && found->m_fieldID == list->m_fieldID);
            const CMDCTieredChoiceListData copy(*found);
            FUZZ_CHECK(copy.m_tier2.size() == found->m_tier2.size() && copy.m_tier3.size() == found->m_tier3.size());
        }
    }
    for (const auto& [name, value] : loader.customData()) {
        FUZZ_CHECK(!name.empty() && !value.empty());
        // Custom values are all converted, without the bound that the controls have.
        convertEverywhere(value);
    }
    convertEverywhere(loader.dialog().m_title);
    return 0;
}
