/*
 * Checks where a movie's reports lie, how the XML ones are loaded and how the HTML one is made by
 * a separate generator program. The HTML tests run a copy of tnutils-probe in a folder of their
 * own, with or without a fake generator beside it. The fake writes its arguments into the HTML
 * file, the probe prints the loaded report, and reportOf cuts it out of the output, so the test
 * sees exactly what the generator was given.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "PFCReport.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnException.h"

using namespace tnUtils::PFC;
namespace fs = std::filesystem;
using halvex::test::readFile;

namespace {

class PFCReports : public tnUtils::test::FileTest {
protected:
    // A copy of the probe program in a folder of its own, so each test chooses
    // which report generator lies beside it.
    fs::path programFolder() {
        const fs::path folder = dir / "program folder";
        fs::create_directories(folder);
        fs::copy_file(halvex::test::buildBin() / "tnutils-probe", folder / "tnutils-probe");
        // Its libraries beside it, as in an installed program's folder.
        for (const auto& entry : fs::directory_iterator(halvex::test::buildBin())) {
            // Only names that end in .so are linked; one such as libx.so.1 has the extension .1
            // and is passed over.
            if (entry.path().extension() == ".so") fs::create_symlink(entry.path(), folder / entry.path().filename());
        }
        return folder;
    }

    // A generator that writes each argument it was given on a line of the HTML file.
    static void putGenerator(const fs::path& folder) {
        // The second argument is the HTML path. The redirection creates that file but not its
        // folder, so the folder must exist before the generator starts. The quoted "$@" keeps an
        // argument with spaces on one line.
        put(folder / "PFCreportGenerator", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$2\"\n");
        // The script needs the execute bit to be started as a program.
        fs::permissions(folder / "PFCreportGenerator", fs::perms::owner_all);
    }

    static halvex::test::RunResult renderWith(const fs::path& folder, const fs::path& movie, const std::string& name,
                                              const std::string& signature) {
        return halvex::test::run({(folder / "tnutils-probe").string(), "pfc-html", movie.string(), name, signature});
    }

    static std::string reportOf(const halvex::test::RunResult& result) {
        const auto at = result.out.find("report:\n");
        // The marker "report:" with its line break is 8 characters long. If it is missing the
        // result is empty, which matches none of the expected argument lists.
        return at == std::string::npos ? "" : result.out.substr(at + 8);
    }
};

}  // namespace

TEST_F(PFCReports, FilesLieInSubFoldersBesideTheMovie) {
    const struct {
        std::wstring movie, pfc, html, genealogy;
    } cases[] = {
        {L"D:\\media\\news\\clip01.mov", L"D:\\media\\news\\pfc\\clip01.xml", L"D:\\media\\news\\pfchtml\\clip01.html",
         L"D:\\media\\news\\genealogy\\clip01.xml"},
        {L"\\\\store\\media\\news\\clip 02.mxf", L"\\\\store\\media\\news\\pfc\\clip 02.xml",
         L"\\\\store\\media\\news\\pfchtml\\clip 02.html", L"\\\\store\\media\\news\\genealogy\\clip 02.xml"},
        {L"\\srv\\a.b.mov", L"\\srv\\pfc\\a.b.xml", L"\\srv\\pfchtml\\a.b.html", L"\\srv\\genealogy\\a.b.xml"},
    };
    for (const auto& c : cases) {
        const tn::Path movie(c.movie, tn::Path::eFile);
        EXPECT_EQ(getPFCFileName(movie).str(), c.pfc);
        EXPECT_EQ(getPFCHTMLFileName(movie).str(), c.html);
        EXPECT_EQ(getGenealogyFileName(movie).str(), c.genealogy);
    }
}

TEST_F(PFCReports, XmlReportsAreLoadedWhole) {
    put(dir / "pfc/clip.xml", "<pfc>checked</pfc>");
    put(dir / "genealogy/clip.xml", "<genealogy/>");
    const PFCReportParameters parameters(sys(dir / "clip.mxf", tn::Path::eFile));
    std::vector<std::uint8_t> report;
    getPFCXMLReport(parameters, report);
    EXPECT_EQ(std::string(report.begin(), report.end()), "<pfc>checked</pfc>");
    // The vector still holds the first report here, so this also shows that loading replaces the
    // content and does not append to it.
    getPFCGenealogyReport(parameters, report);
    EXPECT_EQ(std::string(report.begin(), report.end()), "<genealogy/>");

    const PFCReportParameters missing(sys(dir / "other.mxf", tn::Path::eFile));
    EXPECT_THROW(getPFCXMLReport(missing, report), tnException);
}

TEST_F(PFCReports, TheGeneratorGetsEachPartAsOneArgument) {
    const fs::path folder = programFolder();
    putGenerator(folder);
    const fs::path movie = dir / "news/clip01.mov";
    const std::string xml = (dir / "news/pfc/clip01.xml").string();
    const std::string html = (dir / "news/pfchtml/clip01.html").string();
    // An empty name or signature is left out altogether; passed as an empty argument it would show
    // up as a blank line. The third case would come out changed if a shell read the command line:
    // quotes would vanish and $(...) would be run.
    const struct {
        std::string name, signature, arguments;
    } cases[] = {
        {"Evening News", "QC 7", xml + "\n" + html + "\nEvening News\nQC 7\n"},
        {"", "QC 7", xml + "\n" + html + "\nQC 7\n"},
        {"say \"hi\" & $(rm -rf x); 'bye'", "", xml + "\n" + html + "\nsay \"hi\" & $(rm -rf x); 'bye'\n"},
    };
    for (const auto& c : cases) {
        const auto result = renderWith(folder, movie, c.name, c.signature);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        // All cases write the same HTML file, so a match also means that no lines of the previous,
        // possibly longer, report are left.
        EXPECT_EQ(reportOf(result), c.arguments) << c.name;
        EXPECT_NE(result.out.find("Process \"PFC HTML\" completed successfully"), std::string::npos) << result.out;
    }
    // The test never makes this folder itself; it comes from the rendering.
    EXPECT_TRUE(fs::is_directory(dir / "news/pfchtml"));
}

TEST_F(PFCReports, AMissingGeneratorLeavesTheLoadToFail) {
    const fs::path folder = programFolder();
    // A generator elsewhere on the search path is never taken.
    putGenerator(dir / "elsewhere");
    const auto result =
        halvex::test::run({"env", "PATH=" + (dir / "elsewhere").string() + ":/usr/bin:/bin",
                           (folder / "tnutils-probe").string(), "pfc-html", (dir / "clip.mov").string(), "News", ""});
    // Failing to start the generator is only logged to the error output. The run goes on to load
    // the HTML file, and it is that missing file which gives the error on standard output and the
    // exit code 1.
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("PFC HTML"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Failed to start process \"PFC HTML\". Error 2"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("error: Unable to open file " +
                              tnUtils::Strings::ToNarrow(sys(dir / "pfchtml/clip.html", tn::Path::eFile).str())),
              std::string::npos)
        << result.out;
    // Had the generator from the search path been run, it would have written this file.
    EXPECT_FALSE(fs::exists(dir / "pfchtml/clip.html"));
}
