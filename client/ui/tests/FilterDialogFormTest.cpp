/*
 * Checks that the Qt forms made for the filter dialogs show each dialog's values and write the
 * user's choices back. Each test creates a dialog object, has makeDialogForm() build its form,
 * sets widgets found by object name, and clicks a button. It then compares the form's result and
 * the dialog's fields, and for the name filter also the stored history.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include "CClientConfig.h"
#include "FilterDialogForms.h"
#include "FilterDialogs.h"
#include "IClientUi.h"
#include "QtTestSupport.h"

namespace {

// Keeps the message boxes; nothing else is asked of it here.
class MessageUi : public IClientUi {
public:
    int MessageBox(const std::wstring& text, const std::wstring&, unsigned) override {
        m_messages.push_back(text);
        return CModalDialog::kOK;
    }
    int RunDialog(CModalDialog&) override { return CModalDialog::kCancel; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void Post(std::function<void()>) override {}

    std::vector<std::wstring> m_messages;
};

class FilterDialogForm : public ::testing::Test {
protected:
    FilterDialogForm() { clientUiTest::ensureApplication(); }

    MessageUi m_ui;
    CClientConfig m_config;
};

TEST_F(FilterDialogForm, TheNameFormStaysOpenOnAMalformedTextAndEndsWithAValidOne) {
    CFilterNameDlg dialog(m_config, CClientConfig::kSourceFilters);
    // Added before the form is made, because the drop-down list is filled from the history; the
    // count of 1 below is this entry.
    m_config.AddFilterHistory(CClientConfig::kSourceFilters, L"older*");
    const auto form = makeDialogForm(dialog, m_ui);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Name Filter"));
    auto* combo = form->findChild<QComboBox*>(QStringLiteral("filterText"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 1);
    combo->setEditText(QStringLiteral("a*b"));
    form->okButton()->click();
    EXPECT_EQ(m_ui.m_messages, (std::vector<std::wstring>{L"Filter string is not correctly formed"}));
    // The refused text leaves the form open, so no result has been set yet.
    EXPECT_EQ(form->result(), 0);
    combo->setEditText(QStringLiteral("*b"));
    form->okButton()->click();
    EXPECT_EQ(form->result(), CModalDialog::kOK);
    EXPECT_EQ(dialog.m_filterText, L"*b");
    // The accepted text goes to the front of the history, and the malformed a*b was never added.
    EXPECT_EQ(m_config.GetFilterHistory(CClientConfig::kSourceFilters), (std::vector<std::wstring>{L"*b", L"older*"}));
}

TEST_F(FilterDialogForm, ChoicesRadioButtonsAndPickersGoBackToTheirDialogs) {
    CFilterProgressDlg progress;
    // The dialog is given a pointer to this list, so the list is kept alive for as long as the
    // dialog is used.
    const std::vector<std::wstring> entries = {L"Pending/Priority", L"In-Progress", L"Complete", L"Failed"};
    progress.SetEntries(&entries);
    auto form = makeDialogForm(progress, m_ui);
    auto* list = form->findChild<QListWidget*>(QStringLiteral("entries"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 4);
    list->item(3)->setSelected(true);
    form->okButton()->click();
    // One flag per entry in list order, so choosing row 3 sets only the fourth.
    EXPECT_EQ(progress.m_selected, (std::vector<bool>{false, false, false, true}));

    CFilterUsedItemsDlg used;
    form = makeDialogForm(used, m_ui);
    // No button is checked in advance, as the dialog starts without a choice.
    for (QRadioButton* button : form->findChildren<QRadioButton*>()) EXPECT_FALSE(button->isChecked());
    form->findChild<QRadioButton*>(QStringLiteral("unusable"))->setChecked(true);
    form->okButton()->click();
    EXPECT_EQ(used.m_choice, CFilterUsedItemsDlg::kUnusable);
    form = makeDialogForm(used, m_ui);
    form->stopButton()->click();
    EXPECT_EQ(form->result(), CModalDialog::kStopFiltering);
    // Stopping the filter clears the choice kUnusable that the earlier form had stored in the same
    // dialog.
    EXPECT_EQ(used.m_choice, CFilterUsedItemsDlg::kNone);

    CFilterDurationDlg duration;
    form = makeDialogForm(duration, m_ui);
    auto* minimum = form->findChild<QTimeEdit*>(QStringLiteral("minimum"));
    auto* maximum = form->findChild<QTimeEdit*>(QStringLiteral("maximum"));
    EXPECT_EQ(maximum->time(), QTime(1, 0));
    // A minimum beyond the maximum takes it along.
    minimum->setTime(QTime(2, 0, 30));
    EXPECT_EQ(maximum->time(), QTime(2, 0, 30));
    form->okButton()->click();
    // Times come back as seconds: 2:00:30 is 2 * 3600 + 30 = 7230. The maximum equals it because
    // it was pulled up from one hour.
    EXPECT_EQ(duration.m_minimum, 7230);
    EXPECT_EQ(duration.m_maximum, 7230);
    form = makeDialogForm(duration, m_ui);
    form->cancelButton()->click();
    EXPECT_EQ(form->result(), CModalDialog::kCancel);
}

}  // namespace
