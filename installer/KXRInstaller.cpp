// The installer: one dialog that installs the chosen type's packages and then
// starts the configurator when the type holds it.

#include <QApplication>

#include "CKXRInstallerDlg.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CKXRInstallerApp installer;
    installer.InitInstance();
    return 0;
}
