#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QLabel>

#include "CKXRInstallerDlg.h"
#include "ControlUtils.h"
#include "ExternalProcess.h"
#include "InstallTypes.h"
#include "InstallerRun.h"
#include "InstallerTestSupport.h"
#include "StringUtilities.h"

using namespace kxrInstaller;

namespace {

// The result refers into the caller's vector. In typeNamed(installTypes(), ...) that vector is a
// temporary which lives until the end of the full expression, so the result may be passed straight
// to runInstallation() but not kept in a reference.
const InstallType& typeNamed(const std::vector<InstallType>& types, const std::wstring& name) {
    for (const auto& type : types) {
        if (type.displayName == name) return type;
    }
    // ADD_FAILURE marks the test as failed without leaving the function, which still has to return
    // a reference.
    ADD_FAILURE() << "no type";
    return types.front();
}

// The dpkg run of a package in the installer's folder, as the stand-in logs it.
std::string dpkgRun(const InstallerHost& host, const std::string& package) {
    return "dpkg|-i|" + (host.installerFolder() / package).string();
}

}  // namespace

TEST(InstallTypes, EachTypeListsItsComponentsInTheInstallsOrder) {
    const auto types = installTypes();
    // The flags are written as numbers, not with the enum's names, so that a changed enum value
    // fails here: 0x01 | 0x02 | 0x04 is the server's 7, and 0x10 | 0x20 is the indexer's 0x30.
    const struct {
        std::wstring name;
        std::wstring package;
        std::uint32_t flags;
        std::wstring lines;
    } expected[] = {
        {L"Full Install", L"KXRFullInstall.deb", 0x7F,
         L"\tKXR Control Server\r\n\tKXR Configuration\r\n\tKXR Status GUI\r\n\tKXR Index Engine\r\n"
         L"\tKXR Index Configuration\r\n\tKXR Transfer Engine\r\n\tKXR Log Viewer\r\n"},
        {L"KXR Server", L"KXRServerInstaller.deb", 7,
         L"\tKXR Control Server\r\n\tKXR Configuration\r\n\tKXR Log Viewer\r\n"},
        {L"KXR Client", L"KXRClientInstaller.deb", 8, L"\tKXR Status GUI\r\n"},
        {L"KXR Indexer", L"KXRIndexerInstaller.deb", 0x30, L"\tKXR Index Engine\r\n\tKXR Index Configuration\r\n"},
        {L"KXR Transfer Engine", L"KXREngineInstaller.deb", 0x40, L"\tKXR Transfer Engine\r\n"},
    };
    // The loop indexes expected by the size of types, so a different size has to end the test
    // here.
    ASSERT_EQ(types.size(), std::size(expected));
    for (std::size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(types[i].displayName, expected[i].name);
        EXPECT_EQ(types[i].packageFiles, std::vector<std::wstring>{expected[i].package});
        EXPECT_EQ(types[i].flags, expected[i].flags);
        EXPECT_EQ(types[i].installs(), L"Installs :\r\n" + expected[i].lines);
    }
    // No flag set leaves the heading alone.
    EXPECT_EQ(installsText(0), L"Installs :\r\n");
}

TEST(InstallerRuns, APackageInAFolderWithBlanksIsOneArgument) {
    InstallerHost host("Setup Files/KXR 1.0");
    const InstallerRun run(host.settings());
    int exitCode = -1;
    EXPECT_EQ(run.runPackage(L"KXRServerInstaller.deb", exitCode), 0);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(host.starts(), std::vector<std::string>{dpkgRun(host, "KXRServerInstaller.deb")});

    // A scratch root: dpkg is told it, with what such a root needs.
    InstallerSettings rooted = host.settings();
    rooted.packageRoot = host.installerFolder() / "root with blanks";
    EXPECT_EQ(InstallerRun(rooted).runPackage(L"KXRClientInstaller.deb", exitCode), 0);
    EXPECT_EQ(host.starts().back(), "dpkg|--root=" + rooted.packageRoot->string() +
                                        "|--log=" + rooted.packageRoot->string() + "/var/log/dpkg.log" +
                                        "|--force-script-chrootless|--force-depends|-i|" +
                                        (host.installerFolder() / "KXRClientInstaller.deb").string());
}

TEST(InstallerRuns, TheServerStartsTheConfiguratorInItsFolderAfterItsPackage) {
    InstallerHost host;
    const InstallOutcome outcome =
        InstallerRun(host.settings()).runInstallation(typeNamed(installTypes(), L"KXR Server"));
    EXPECT_TRUE(outcome.installed);
    EXPECT_TRUE(outcome.configuratorStarted);
    EXPECT_EQ(host.starts(),
              (std::vector<std::string>{dpkgRun(host, "KXRServerInstaller.deb"),
                                        "configurator " + (host.programFiles() / "Greywell" / "KXR Server").string()}));
}

TEST(InstallerRuns, TypesWithoutTheConfiguratorStartNothingAfterTheirPackage) {
    const struct {
        std::wstring type;
        bool dotNetInstalled;
        std::vector<std::string> starts;
    } cases[] = {
        {L"KXR Client", false, {"KXRClientInstaller.deb"}},
        {L"KXR Transfer Engine", false, {"KXREngineInstaller.deb"}},
        // The index configuration needs the .NET set-up first, unless it is there.
        {L"KXR Indexer", false, {"dotnet", "KXRIndexerInstaller.deb"}},
        {L"KXR Indexer", true, {"KXRIndexerInstaller.deb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToNarrow(c.type));
        // A new host for each case starts with a log of its own, so the starts of one case don't
        // count in the next.
        InstallerHost host;
        if (c.dotNetInstalled) host.markDotNetInstalled();
        const InstallOutcome outcome = InstallerRun(host.settings()).runInstallation(typeNamed(installTypes(), c.type));
        EXPECT_TRUE(outcome.installed);
        EXPECT_FALSE(outcome.configuratorStarted);
        std::vector<std::string> expected;
        // The cases give bare package names because the installer folder is known only once the
        // host exists; "dotnet" is already the line the set-up logs.
        for (const auto& start : c.starts) expected.push_back(start == "dotnet" ? start : dpkgRun(host, start));
        EXPECT_EQ(host.starts(), expected);
    }
}

TEST(InstallerRuns, AFailedPackageIsReportedAndNothingStartsAfterIt) {
    InstallerHost host;
    // Replaces the succeeding dpkg that the host's constructor wrote.
    host.standInDpkg(2);
    const InstallOutcome outcome =
        InstallerRun(host.settings()).runInstallation(typeNamed(installTypes(), L"Full Install"));
    EXPECT_FALSE(outcome.installed);
    EXPECT_EQ(outcome.failedPackage, L"KXRFullInstall.deb");
    EXPECT_EQ(outcome.exitCode, 2);
    // dpkg did start here: result tells that the process failed, while exitCode carries dpkg's own
    // 2.
    EXPECT_EQ(outcome.result, tnUtils::Process::kProcessFailed);
    EXPECT_FALSE(outcome.configuratorStarted) << "no configurator over a failed installation";
    // The full install holds the index configuration too: the set-up ran first.
    EXPECT_EQ(host.starts(), (std::vector<std::string>{"dotnet", dpkgRun(host, "KXRFullInstall.deb")}));
    EXPECT_EQ(InstallerRun::failureText(outcome),
              L"The package KXRFullInstall.deb could not be installed: the installation ended with exit code 2.");

    // Several packages: the runs stop at the first that fails.
    InstallType two{L"Two", {L"First.deb", L"Second.deb"}, kConfiguration};
    // The log still holds the earlier runs of this host, so only its last line counts. Had the
    // second package been tried, Second.deb would stand there.
    EXPECT_EQ(InstallerRun(host.settings()).runInstallation(two).failedPackage, L"First.deb");
    EXPECT_EQ(host.starts().back(), dpkgRun(host, "First.deb"));

    // A package program that is not there at all.
    const InstallOutcome missing =
        InstallerRun(host.settings()).runInstallation(InstallType{L"Other", {L"absent.run"}, kConfiguration});
    // Without the extension .deb the file is run as a program itself, not through dpkg. It can't
    // start, so the exit code stays -1 and failureText() picks its "did not run" wording.
    EXPECT_FALSE(missing.installed);
    EXPECT_EQ(missing.exitCode, -1);
    EXPECT_EQ(InstallerRun::failureText(missing), L"The package absent.run could not be installed: it did not run.");
    EXPECT_FALSE(missing.configuratorStarted);
}

// Keeps what the prompts receive, so that a test can check which errors and About requests the
// dialog made.
class InstallerDialog : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // The prompts capture the fixture, so the dialog must not outlive the test that made it.
    std::unique_ptr<CKXRInstallerDlg> dialog(const InstallerHost& host) {
        InstallerPrompts prompts;
        prompts.error = [this](const QString& text, const QString& caption) {
            m_errors.push_back(caption.toStdString() + ": " + text.toStdString());
        };
        prompts.about = [this] { ++m_abouts; };
        return std::make_unique<CKXRInstallerDlg>(host.settings(), prompts);
    }

    std::vector<std::string> m_errors;
    int m_abouts = 0;
};

TEST_F(InstallerDialog, ListsTheTypesAndShowsTheSelectedOnesInstalls) {
    InstallerHost host;
    // Both prompts are empty functions, and calling an empty std::function throws
    // std::bad_function_call. This test therefore keeps to paths that show neither an error nor
    // the About box.
    CKXRInstallerDlg dlg(host.settings(), {});
    EXPECT_EQ(dlg.windowTitle(), "KXRInstaller");
    QComboBox* list = dlg.typeList();
    ASSERT_EQ(list->count(), 5);
    const char* names[] = {"Full Install", "KXR Server", "KXR Client", "KXR Indexer", "KXR Transfer Engine"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list->itemText(i), names[i]);
        // accept() finds the type by this key through the dialog's map, not by the entry's text.
        EXPECT_EQ(list->itemData(i).toInt(), i) << "each entry carries its key";
    }
    EXPECT_EQ(list->currentIndex(), 0);
    // One line break for the heading and seven for the components make 8.
    EXPECT_EQ(dlg.installsLabel()->text().count('\n'), 8) << "the full install's seven components";
    EXPECT_TRUE(dlg.installsLabel()->text().endsWith("\tKXR Log Viewer\n"));
    list->setCurrentIndex(2);
    EXPECT_EQ(dlg.installsLabel()->text(), "Installs :\n\tKXR Status GUI\n");

    // An entry whose key is not in the map.
    list->addItem("Stray", 99);
    // With its signals blocked the list announces no change of selection, so the missing key is
    // first met in accept(). The five types hold the indexes 0 to 4, which puts the stray entry at
    // 5.
    list->blockSignals(true);
    list->setCurrentIndex(5);
    EXPECT_THROW(dlg.accept(), tnUtils::ControlUtils::tnMapKeyNotFoundException);
    // The exception leaves accept() before a program has run.
    EXPECT_TRUE(host.starts().empty());
}

TEST_F(InstallerDialog, OkInstallsTheSelectedTypeAndCancelNothing) {
    InstallerHost host;
    {
        const auto dlg = dialog(host);
        // Index 1 is "KXR Server", whose flags hold kConfiguration, so a successful run starts two
        // programs.
        dlg->typeList()->setCurrentIndex(1);
        dlg->show();
        dlg->accept();
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        EXPECT_TRUE(dlg->outcome().configuratorStarted);
    }
    EXPECT_EQ(host.starts().size(), 2u) << "the server's package and the configurator";
    {
        const auto dlg = dialog(host);
        dlg->show();
        dlg->reject();
    }
    // Still the two starts of the first dialog, as the log lasts as long as the host.
    EXPECT_EQ(host.starts().size(), 2u) << "Cancel installs nothing";
    EXPECT_TRUE(m_errors.empty());
    const auto dlg = dialog(host);
    // trigger() acts as if the user had chosen the entry, without opening the menu.
    dlg->aboutAction()->trigger();
    EXPECT_EQ(m_abouts, 1);
    EXPECT_EQ(dlg->aboutAction()->text(), "&About KXRInstaller...");
}

TEST_F(InstallerDialog, AFailedPackageIsShownWithItsNameAndExitCode) {
    InstallerHost host;
    host.standInDpkg(1);
    const auto dlg = dialog(host);
    // The server type holds the configurator, so its absence from the log below comes from the
    // failed package and not from the type.
    dlg->typeList()->setCurrentIndex(1);
    dlg->accept();
    EXPECT_EQ(m_errors, std::vector<std::string>{"KXRInstaller: The package KXRServerInstaller.deb could not be "
                                                 "installed: the installation ended with exit code 1."});
    EXPECT_EQ(host.starts(), std::vector<std::string>{dpkgRun(host, "KXRServerInstaller.deb")})
        << "no configurator after it";
}
