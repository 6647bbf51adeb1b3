// A stand-in processing library of capture definitions: it records its calls
// and answers what the test set. Built twice: with every entry point, and
// with only the validation (CAPTURE_VALIDATE_ONLY).
#include <cstdint>
#include <map>
#include <string>

#include "CMDCModel.h"
#include "MetaDataDlgDataItem.h"

namespace {

std::string& calls() {
    static std::string recorded;
    return recorded;
}

std::map<std::string, std::int32_t>& answers() {
    static std::map<std::string, std::int32_t> set;
    return set;
}

// What the test runs inside the dynamic processing.
void (*&duringProcess())() {
    static void (*hook)() = nullptr;
    return hook;
}

std::int32_t answer(const char* entry, const std::string& detail = {}) {
    if (!calls().empty()) calls() += ',';
    calls() += entry + detail;
    const auto found = answers().find(entry);
    return found == answers().end() ? 0 : found->second;
}

MetaDataDlgDataItem text(const std::wstring& value) {
    MetaDataDlgDataItem item;
    item.setString(value);
    return item;
}

}  // namespace

extern "C" {

// What the test asks: an entry point's answer; "reset" forgets calls and answers.
__attribute__((visibility("default"))) void TestProcessorSet(const char* entry, std::int32_t result) {
    if (std::string(entry) == "reset") {
        calls().clear();
        answers().clear();
        duringProcess() = nullptr;
        return;
    }
    answers()[entry] = result;
}

__attribute__((visibility("default"))) const char* TestProcessorCalls() { return calls().c_str(); }

__attribute__((visibility("default"))) void TestProcessorDuringProcess(void (*hook)()) { duringProcess() = hook; }

__attribute__((visibility("default"))) std::int32_t MetadataValidate(MetadataValueList*, MetadataValueList*,
                                                                     MetadataValueList* values, MetadataValueList*,
                                                                     CMDCChoiceData*, std::wstring*) {
    const std::int32_t result = answer("Validate");
    if (result != 0) values->setValue(L"Checked", text(L"refused"));
    return result;
}

#ifndef CAPTURE_VALIDATE_ONLY
__attribute__((visibility("default"))) void ProcessingDllInitialise(const wchar_t*) { answer("Initialise"); }

__attribute__((visibility("default"))) std::int32_t MetadataPreProcess(MetadataValueList*, MetadataValueList*,
                                                                       MetadataValueList* values, CMDCChoiceData*,
                                                                       const wchar_t*) {
    values->setValue(L"FromPre", text(L"pre"));
    return answer("PreProcess");
}

__attribute__((visibility("default"))) std::int32_t MetadataPostProcess(MetadataValueList*, MetadataValueList*,
                                                                        MetadataValueList*) {
    return answer("PostProcess");
}

__attribute__((visibility("default"))) std::int32_t MetadataProcessAndSave(const wchar_t*, const wchar_t*,
                                                                           MetadataValueList*, MetadataValueList*,
                                                                           MetadataValueList*, std::wstring* baseName) {
    *baseName = L"saved";
    return answer("Save");
}

// Recorded with its trigger's name: "Process(Pick)", or "Process()" for an
// empty trigger list. It answers "Echo" with a text, "Number" with the
// integer 2, "Tick" with true and "Start" with 01:02:03:04 at 25 frames,
// and marks "Mark" with state 2.
__attribute__((visibility("default"))) std::int32_t MetadataProcess(MetadataValueList*, MetadataValueList*,
                                                                    MetadataValueList* values,
                                                                    MetadataValueList* trigger, CMDCChoiceData*) {
    std::string name;
    if (trigger->size() == 1) {
        const auto& [field, value] = trigger->pairs().front();
        if (value.getString() == field) name.assign(field.begin(), field.end());
    }
    if (duringProcess()) duringProcess()();
    values->setValue(L"Echo", text(L"processed"));
    MetaDataDlgDataItem two;
    two.setInteger(2);
    values->setValue(L"Number", two);
    MetaDataDlgDataItem tick;
    tick.setBoolean(true);
    values->setValue(L"Tick", tick);
    MetaDataDlgDataItem start;
    start.setTimecode(tnTimecode(1, 2, 3, 4, EFrameRate(1)));
    values->setValue(L"Start", start);
    MetaDataDlgDataItem mark = values->getValue(L"Mark");
    mark.setState(2);
    values->setValue(L"Mark", mark);
    return answer("Process", "(" + name + ")");
}

__attribute__((visibility("default"))) void ProcessingDllDeInitialise(MetadataValueList*, CMDCChoiceData*) {
    answer("DeInitialise");
}
#endif
}
