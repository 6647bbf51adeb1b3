/*
 * Each click flips its own choice, then adjusts the other so associated files are not chosen
 * alone.
 */
#include "CDelMovieConfirmDlg.h"

void CDelMovieConfirmDlg::OnDeleteReferenceClicked() {
    m_deleteReference = !m_deleteReference;
    if (!m_deleteReference) m_deleteFiles = false;
}

void CDelMovieConfirmDlg::OnDeleteFilesClicked() {
    m_deleteFiles = !m_deleteFiles;
    if (m_deleteFiles) m_deleteReference = true;
}
