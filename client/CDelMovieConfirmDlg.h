#pragma once

#include "IClientUi.h"

// The question before a destination movie with a reference movie and
// associated files is deleted: the associated files go only with the
// reference movie, and OK is offered only while the reference movie is to go.
class CDelMovieConfirmDlg : public CModalDialog {
public:
    static constexpr int kDialogId = 210;

    int DialogId() const override { return kDialogId; }
    const wchar_t* Caption() const override { return L"Delete Confirmation..."; }
    bool OnOK(IClientUi&) override { return m_deleteReference; }

    // The check boxes' clicks.
    void OnDeleteReferenceClicked();
    void OnDeleteFilesClicked();
    bool IsOkEnabled() const { return m_deleteReference; }

    // "Delete reference movie" and "Delete associated movie file(s)".
    bool m_deleteReference = true;
    bool m_deleteFiles = false;
};
