/*
 * Builds a Markdown table with a row for each entry of the master codec list and compares it with
 * the text between two marker lines of job-files.md. When HALVEX_JOB_PAGE_OUT is set, the same
 * test writes the page with a fresh table to that path instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnMasterCodecList.h"

// The job-file page's table of output video type names is made from the
// master codec list, so the page cannot drift from what the reader takes.
// scripts/job-output-names.sh writes it back into the page.

namespace {

namespace keys = tnAttributeKeys;

// Both markers include their line break, so the text between them starts and ends on whole lines,
// just as the generated table does.
constexpr const char* kBegin = "<!-- output names: made by scripts/job-output-names.sh -->\n";
constexpr const char* kEnd = "<!-- end of output names -->\n";

std::string attributeText(const tnVS& sampling, const std::wstring& key) {
    // A missing attribute and a wildcard read the same, "any"; the presence test comes first, so
    // get is not called for a missing key.
    if (!sampling.hasAttribute(key) || sampling.get(key).isWildcard()) return "any";
    return tnUtils::Strings::ToUtf8(sampling.get(key).toText());
}

std::string outputNamesTable() {
    const tnMasterCodecList codecs;
    std::string table = "| config name | as listed | family | width x height | scan |\n|---|---|---|---|---|\n";
    for (const tnMasterCodecList::Entry& entry : codecs.entries()) {
        const tnVS& s = entry.sampling;
        table += "| " + tnUtils::Strings::ToUtf8(s.getString(keys::kConfigName, L"")) + " | " +
                 tnUtils::Strings::ToUtf8(entry.displayName) + " | " + attributeText(s, keys::kFamily) + " | " +
                 attributeText(s, keys::kStoredWidth) + " x " + attributeText(s, keys::kStoredHeight) + " | " +
                 attributeText(s, keys::kScan) + " |\n";
    }
    return table;
}

}  // namespace

TEST(JobFilesPage, ListsEveryOutputNameOfTheMasterCodecList) {
    const auto page = halvex::test::buildBin() / "job-files.md";
    std::string text = halvex::test::readFile(page);
    const auto begin = text.find(kBegin);
    const auto end = text.find(kEnd);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const auto from = begin + std::string(kBegin).size();
    const std::string table = outputNamesTable();
    if (const char* out = std::getenv("HALVEX_JOB_PAGE_OUT")) {
        // Replaces just the text between the markers. The markers themselves stay, so the next run
        // can find its place again.
        text.replace(from, end - from, table);
        halvex::test::writeFile(out, text);
        return;
    }
    EXPECT_EQ(text.substr(from, end - from), table) << "run scripts/job-output-names.sh";
}
