#pragma once

// The capture dialog's tests: a definition written at test time with a
// dialog over a request, the stand-in processing library and xmllint's
// read-back of an exported file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CDynamicMetadataDlg.h"
#include "CTNDataControls.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace captureTest {

using tnUtils::Strings::ToWide;

inline void dialogApplication() {
    static int argc = 1;
    static char name[] = "capture_dialog";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

inline MetaDataDlgDataItem textItem(const std::wstring& value) {
    MetaDataDlgDataItem item;
    item.setString(value);
    return item;
}

inline MetaDataDlgDataItem integerItem(std::int64_t value) {
    MetaDataDlgDataItem item;
    item.setInteger(value);
    return item;
}

// One definition (the body under its root) with a dialog over a request.
class Capture {
public:
    explicit Capture(const std::string& body, const std::string& version = "2.0") {
        dialogApplication();
        m_folder = halvex::test::freshDir("capture-dialog");
        const auto path = m_folder / "tnMDC_test.xml";
        halvex::test::writeFile(path,
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<TolvernMetadataCaptureDefinition version=\"" +
                                    version + "\">\n" + body + "\n</TolvernMetadataCaptureDefinition>\n");
        m_definition.setPath(ToWide(m_folder.string() + "/"), L"tnMDC_test.xml");
        EXPECT_EQ(m_definition.load(), 0);
        m_request.secondFilePath = ToWide((m_folder / "clip01.mxf").string());
    }
    CDynamicMetadataDlg& dialog() {
        if (!m_dialog) {
            m_dialog = std::make_unique<CDynamicMetadataDlg>(m_definition.version(), m_request, m_definition, m_parent);
            m_dialog->setPrompt([this](const std::wstring& text, const std::wstring& caption, bool) {
                m_prompts.push_back(caption + L": " + text);
                return m_answer;
            });
            m_dialog->initialise();
        }
        return *m_dialog;
    }
    // The window of the dialog's control of that field.
    QWidget* widget(const std::wstring& field, std::size_t nth = 0) {
        for (const auto& control : dialog().controls())
            if (control->fieldName() == field && nth-- == 0) return static_cast<CTNWindowControl&>(*control).widget();
        return nullptr;
    }
    CTNDataControl* control(const std::wstring& field) {
        for (const auto& control : dialog().controls())
            if (control->fieldName() == field) return control.get();
        return nullptr;
    }

    std::filesystem::path m_folder;
    CMetadataCaptureXMLLoader m_definition;
    MetadataCaptureRequest m_request;
    // The dialog's parent window, when the test gives one.
    QWidget* m_parent = nullptr;
    std::unique_ptr<CDynamicMetadataDlg> m_dialog;
    std::vector<std::wstring> m_prompts;
    bool m_answer = true;
};

// The stand-in processing library, kept loaded by the test so that its
// record outlives each dialog's own handle.
class Processor {
public:
    explicit Processor(const char* file) : m_module(halvex::platform::Module::load(file)) { set("reset", 0); }
    void set(const char* entry, std::int32_t result) {
        m_module.function<void (*)(const char*, std::int32_t)>("TestProcessorSet")(entry, result);
    }
    std::string calls() const { return m_module.function<const char* (*)()>("TestProcessorCalls")(); }
    // Run inside the library's dynamic processing.
    void duringProcess(void (*hook)()) { m_module.function<void (*)(void (*)())>("TestProcessorDuringProcess")(hook); }

private:
    halvex::platform::Module m_module;
};

inline const std::string kRequiredNote =
    "<Group><TextControl fieldID=\"Note\" import-name=\"Note\" required=\"1\"/></Group></Dialog>";

inline std::string xpath(const std::filesystem::path& file, const std::string& expression) {
    const auto result = halvex::test::run({"xmllint", "--xpath", expression, file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// OK pressed: the dialog accepted and its file well-formed for xmllint.
inline std::filesystem::path okAndLint(Capture& capture) {
    capture.dialog().onOk();
    EXPECT_EQ(capture.dialog().result(), QDialog::Accepted);
    const auto file = capture.m_folder / "clip01_TN.xml";
    const auto lint = halvex::test::run({"xmllint", "--noout", file.string()});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    return file;
}

}  // namespace captureTest
