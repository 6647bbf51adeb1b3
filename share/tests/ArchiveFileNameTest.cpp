/*
 * Checks how archive file names are decoded and how SrvrParam uses the result. The first test runs
 * decodeArchiveFileName over names with valid and damaged segment markers. The others ask whether
 * a source stands for its whole archive, and which report path a sequence archive destination
 * takes from its source.
 */
#include <gtest/gtest.h>

#include <string>

#include "ArchiveFileName.h"
#include "SrvrParam.h"

namespace {

// Expected outcome for one name. The digits after the form letter are hexadecimal, so 00001F gives
// 31, and level letters count from a = 0: "aac" gives 0, 0, 2. The check values 0x30 and 0x31 come
// out only with F taken as lower case f (0x66).
struct ArchiveNameCase {
    const wchar_t* name;
    bool decoded;
    const wchar_t* baseName;
    std::uint32_t number;
    std::int32_t level1;
    std::int32_t level2;
    std::int32_t level3;
};

// "seq--c00001Faac" exclusive-ors to 0x30, "seq--c00001Faab" to 0x31.
const ArchiveNameCase kArchiveNames[] = {
    {L"clip--b00001Fab99.tar", true, L"clip", 31, 0, 1, 0},
    {L"CLIP--B00001FAB99.TAR", true, L"CLIP", 31, 0, 1, 0},
    {L"clip.tar", false, L"clip", 0, 0, 0, 0},
    {L"clip", false, L"clip", 0, 0, 0, 0},
    {L"seq--c00001Faac30.tar", true, L"seq", 31, 0, 0, 2},
    {L"seq--c00001Faab31.tar", true, L"seq", 31, 0, 0, 1},
    // Check digits that no byte equals.
    {L"x--c00001FabbQQ.tar", false, L"x--c00001FabbQQ", 0, 0, 0, 0},
    // A first level letter beyond "i".
    {L"clip--b00001Fjb99.tar", false, L"clip--b00001Fjb99", 0, 0, 0, 0},
    // The marker at the wrong distance from the dot.
    {L"clip--b0001Fab99.tar", false, L"clip--b0001Fab99", 0, 0, 0, 0},
    // The last "--" after the last dot.
    {L"a.b--b00001Fab99", false, L"a", 0, 0, 0, 0},
};

}  // namespace

TEST(ArchiveFileName, DecodesTheSegmentMarkerOfBothForms) {
    for (const auto& c : kArchiveNames) {
        // Start values that no row expects, so a name that fails to decode must still overwrite
        // the base name, the number and the first level.
        std::wstring baseName = L"unchanged";
        std::uint32_t number = 99;
        std::int32_t level1 = 99;
        std::int32_t level2 = 0;
        std::int32_t level3 = 0;
        EXPECT_EQ(decodeArchiveFileName(c.name, baseName, number, level1, level2, level3), c.decoded) << c.name;
        EXPECT_EQ(baseName, c.baseName) << c.name;
        EXPECT_EQ(number, c.number) << c.name;
        EXPECT_EQ(level1, c.level1) << c.name;
        // After a failed decode the second and third levels are left unchecked, so callers can't
        // rely on them.
        if (c.decoded) {
            EXPECT_EQ(level2, c.level2) << c.name;
            EXPECT_EQ(level3, c.level3) << c.name;
        }
    }
}

// A source is partial only if the type is the sequence archive, the extension is .tar in either
// case, and the name decodes with a third level above the lowest segment seen here: "aac" (2) is
// partial, "aab" (1) is whole.
TEST(ArchiveFileName, OnlyOneSegmentOfASequenceArchiveIsLessThanTheWholeArchive) {
    struct {
        EServerType type;
        const wchar_t* file;
        bool whole;
    } const cases[] = {
        {SRVR_SEQUENCE_ARCHIVE, L"seq--c00001Faac30.tar", false},
        {SRVR_SEQUENCE_ARCHIVE, L"seq--c00001Faac30.TAR", false},
        {SRVR_SEQUENCE_ARCHIVE, L"seq--c00001Faab31.tar", true},
        {SRVR_SEQUENCE_ARCHIVE, L"clip--b00001Fab99.tar", true},
        {SRVR_SEQUENCE_ARCHIVE, L"seq--c00001Faac30.mxf", true},
        {SRVR_SEQUENCE_ARCHIVE, L"seq.tar", true},
        {SRVR_UNKNOWN, L"seq--c00001Faac30.tar", true},
        {static_cast<EServerType>(13), L"seq--c00001Faac30.tar", true},
    };
    for (const auto& c : cases) {
        SrvrParam source;
        source.eSrvrType = c.type;
        source.file = c.file;
        EXPECT_EQ(source._sourceIsWholeArchive(), c.whole) << c.file << " type " << c.type;
    }
}

namespace {

// Callback for _setSequenceArchiveReportPath. It only appends to the path it is given, so the
// result reveals which movie path was built.
tn::Path reportBeside(const tn::Path& movie) { return tn::Path::file(movie.str() + L".report"); }

}  // namespace

TEST(ArchiveFileName, ASequenceArchiveDestinationTakesTheSourceMoviesReport) {
    SrvrParam source;
    source.TransferCredentials.strHost = L"media1";
    source.path = L"\\edls";
    source.file = L"show.xml";

    SrvrParam destination;
    destination.GenealogyOutputPath = L"kept";
    destination._setSequenceArchiveReportPath(source, reportBeside);
    EXPECT_EQ(destination.GenealogyOutputPath, L"kept") << "only the sequence archive type takes the report";

    destination.eSrvrType = SRVR_SEQUENCE_ARCHIVE;
    destination._setSequenceArchiveReportPath(source, reportBeside);
    // Host, folder and file are joined into one network path before the callback adds its suffix.
    EXPECT_EQ(destination.GenealogyOutputPath, L"\\\\media1\\edls\\show.xml.report");
}
