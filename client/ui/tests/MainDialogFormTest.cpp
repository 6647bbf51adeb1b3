/*
 * Makes the forms of two dialogs with makeDialogForm and finds their widgets by object name,
 * without showing a window. One test clicks the delete window's two check boxes and follows how
 * they act on each other and on OK. The other compares the configuration window locked and
 * unlocked.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "CConfigDlg.h"
#include "CDelMovieConfirmDlg.h"
#include "CHalvexDlg.h"
#include "FilterDialogForms.h"
#include "IClientUi.h"
#include "QtTestSupport.h"

// The main dialog's own windows over their plain dialogs.

namespace {

// Nothing is asked of it here.
class QuietUi : public IClientUi {
public:
    int MessageBox(const std::wstring&, const std::wstring&, unsigned) override { return kAnswerOk; }
    int RunDialog(CModalDialog&) override { return CModalDialog::kCancel; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void Post(std::function<void()>) override {}
};

}  // namespace

TEST(MainDialogForm, TheDeleteWindowOffersOkOnlyWithTheReferenceMovie) {
    clientUiTest::ensureApplication();
    QuietUi ui;
    CDelMovieConfirmDlg dialog;
    const auto form = makeDialogForm(dialog, ui);
    ASSERT_NE(form, nullptr);
    auto* reference = form->findChild<QCheckBox*>(QStringLiteral("deleteReference"));
    auto* files = form->findChild<QCheckBox*>(QStringLiteral("deleteFiles"));
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(reference->isChecked());
    EXPECT_FALSE(files->isChecked());
    files->click();
    EXPECT_TRUE(files->isChecked());
    reference->click();
    // Both go, and OK with them.
    EXPECT_FALSE(reference->isChecked());
    EXPECT_FALSE(files->isChecked());
    EXPECT_FALSE(form->okButton()->isEnabled());
    // Ticking the reference movie again gives OK back but not the files box: that choice was
    // dropped with the reference and has to be made anew.
    reference->click();
    EXPECT_TRUE(form->okButton()->isEnabled());
    EXPECT_FALSE(files->isChecked());
}

TEST(MainDialogForm, TheConfigurationWindowHidesThePasswordOnceUnlocked) {
    clientUiTest::ensureApplication();
    QuietUi ui;
    CClientConfig config;
    CHalvexDlg main(config, ui, L"ws1");
    for (const bool unlocked : {false, true}) {
        CConfigDlg dialog(main, config);
        // The lock state goes in before the form is made, and each pass makes both anew, so
        // neither pass sees widgets of the other.
        dialog.SetUnlocked(unlocked);
        const auto form = makeDialogForm(dialog, ui);
        ASSERT_NE(form, nullptr);
        auto* password = form->findChild<QLineEdit*>(QStringLiteral("password"));
        ASSERT_NE(password, nullptr);
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        // isVisibleTo tells whether the field would show if the form did; isVisible would be false
        // in both passes, as the form is never shown.
        EXPECT_EQ(password->isVisibleTo(form.get()), !unlocked);
        EXPECT_EQ(form->findChild<QPushButton*>(QStringLiteral("unlockLists"))->isVisibleTo(form.get()), !unlocked);
        EXPECT_EQ(form->okButton()->isDefault(), unlocked);
    }
}
