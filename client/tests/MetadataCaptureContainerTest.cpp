// The container of a capture definition: a definition it cannot open is told
// once and disables the capture; one it opens runs the installed dialog per
// request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListTestSupport.h"
#include "MetadataCapture.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace {

using tnUtils::Strings::ToWide;

// Each test gets its own ScriptedUi, whose m_messages holds what the container told the user.
class CaptureContainer : public ::testing::Test {
protected:
    // The runner is set on the class, not on one container, and the lambdas below capture locals
    // by reference. Without this reset a later container could call into variables of a finished
    // test.
    void TearDown() override { CMetadataCaptureContainer::SetCaptureRunner({}); }
    clientTest::ScriptedUi m_ui;
};

}  // namespace

TEST_F(CaptureContainer, AMissingDefinitionWarnsOnceAndConfirmsWithoutADialog) {
    const std::wstring folder = ToWide(halvex::test::freshDir("mdc").string());
    int runs = 0;
    // The comma counts the call and yields false, so the true answers below cannot have come from
    // the runner.
    CMetadataCaptureContainer::SetCaptureRunner(
        [&](const std::wstring&, MetadataCaptureRequest&, std::wstring&) { return ++runs, false; });
    CMetadataCaptureContainer container(&m_ui, folder, L"tnMDC_missing.xml");
    ASSERT_EQ(m_ui.m_messages.size(), 1u);
    // rfind with position 0 is a starts-with test; what follows the last words is left open, as
    // the error code is not fixed here.
    EXPECT_EQ(m_ui.m_messages[0].text.rfind(L"Error, could not load metadata definition file " + folder +
                                                L"/tnMDC_missing.xml\nMetadata capture has been disabled.\n"
                                                L"Error code was ",
                                            0),
              0u)
        << tnUtils::Strings::ToUtf8(m_ui.m_messages[0].text);
    MetadataCaptureRequest request;
    std::wstring text = L"as left";
    EXPECT_TRUE(container.runDialog(request, text));
    EXPECT_TRUE(container.runDialog(request, text));
    EXPECT_EQ(text, L"as left");
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(m_ui.m_messages.size(), 1u);
}

TEST_F(CaptureContainer, EachRequestGetsTheFolderOnceAndCancelIsFalse) {
    const auto folder = halvex::test::freshDir("mdc");
    halvex::test::writeFile(folder / "tnMDC.xml", "<TolvernMetadataCaptureDefinition/>");
    std::vector<std::wstring> paths;
    bool answer = true;
    // The answer is captured by reference, so the change further down turns the second request
    // into a cancelled one.
    CMetadataCaptureContainer::SetCaptureRunner(
        [&](const std::wstring& path, MetadataCaptureRequest&, std::wstring& text) {
            paths.push_back(path);
            text = L"base";
            return answer;
        });
    // The folder already ends in a slash here, unlike in the test above; the runner's path must
    // still have one separator before the name.
    CMetadataCaptureContainer container(&m_ui, ToWide(folder.string() + "/"), L"tnMDC.xml");
    EXPECT_TRUE(m_ui.m_messages.empty());
    MetadataCaptureRequest first;
    MetadataCaptureRequest second;
    std::wstring text;
    EXPECT_TRUE(container.runDialog(first, text));
    EXPECT_EQ(text, L"base");
    answer = false;
    EXPECT_FALSE(container.runDialog(second, text));
    // The request gets the folder as passed, slash included, even when the dialog is cancelled.
    EXPECT_EQ(first.definitionFolder, ToWide(folder.string() + "/"));
    EXPECT_EQ(second.definitionFolder, first.definitionFolder);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], ToWide((folder / "tnMDC.xml").string()));
}
