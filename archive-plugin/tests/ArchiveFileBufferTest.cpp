// The partial-restore buffer over a stand-in archive: which windows come
// back, what is read from them, and which part paths are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ArchiveTestSupport.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "EssenceArchiveFileBuffer.h"
#include "tnException.h"

namespace {

using namespace archive_test;
using Window = FolderArchive::Window;

// An archived file of patterned bytes, off line at \\archivehost\media\clip.mov.
struct Archived {
    Share share;
    // The store and part members must stay declared above archive: members initialise in
    // declaration order, and the constructor builds the archive from both.
    fs::path store = halvex::test::freshDir("archive-store");
    std::string bytes;
    tn::Path source = Share::path(L"clip.mov");
    tn::Path part = Share::path(L".KXRTemp\\clip.part");
    std::shared_ptr<FolderArchive> archive;

    explicit Archived(std::size_t size = 100000) : archive(std::make_shared<FolderArchive>(store, part)) {
        // Multiplying by 7 alone would repeat every 256 bytes; the i / 251 term shifts the
        // pattern, so a read from the wrong offset shows. Byte 0 is 0, while byte 256 is (1792 +
        // 1) & 0xFF = 1.
        for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 7 + i / 251) & 0xFF);
        // The file goes into the store and not onto the share, so its source path does not exist
        // and the archive reports it off line.
        halvex::test::writeFile(store / "clip.mov", bytes);
        archive->m_size = size;
    }
    std::unique_ptr<EssenceArchiveFileBuffer> buffer(const tn::Path& index = {}) {
        auto parse = std::make_shared<EssenceArchiveFileBuffer::Parse>();
        // The lambda holds the archive pointer as it is at this moment, so a test that swaps the
        // archive must do so before calling buffer(). Sharing the pointer lets the test inspect
        // the windows that the buffer asked for.
        parse->makeHelper = [helper = archive](const EssenceArchiveFileBuffer::Record&) { return helper; };
        parse->index = index;
        auto made = std::make_unique<EssenceArchiveFileBuffer>(EssenceArchiveFileBuffer::Record{}, parse);
        // An EXPECT is needed here because the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_EQ(made->openRead(source), TN_S_OK);
        return made;
    }
    // Reads and checks the bytes against the archived file.
    bool readChecked(EssenceArchiveFileBuffer& buffer, std::uint64_t offset, std::uint32_t count) {
        std::string got(count, '\0');
        std::uint32_t read = 0;
        // False means only that the read reported failure. Wrong bytes or a short count fail the
        // test through the EXPECTs below but still return true.
        if (!buffer.read(offset, got.data(), count, &read)) return false;
        EXPECT_EQ(read, count);
        EXPECT_EQ(got, bytes.substr(offset, count)) << offset;
        return true;
    }
};

// Turns a thrown tnException into its code; other exceptions pass through. TN_S_OK means just that
// nothing was thrown, so a read that returns false also yields it.
tnResult codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const tnException& e) {
        return e.code();
    }
    return TN_S_OK;
}

TEST(ArchiveFileBuffer, ServesReadsInsideTheRestorableRangeFromOnePart) {
    Archived a;
    auto buffer = a.buffer();
    buffer->setReadRangeStart(1000);
    buffer->setReadRangeLength(5000);
    EXPECT_TRUE(a.readChecked(*buffer, 1200, 100));
    EXPECT_TRUE(a.readChecked(*buffer, 5900, 50));
    // The window is inclusive: 1000 + 5000 - 1 = 5999. The second read ends at 5949, inside it, so
    // no further restore is asked for.
    EXPECT_EQ(a.archive->m_windows, (std::vector<Window>{{1000, 5999}}));
    EXPECT_EQ(a.archive->m_restoredBytes, 5000u);

    // Outside the range the archive may not restore: refused, and the part goes.
    EXPECT_EQ(codeOf([&] { a.readChecked(*buffer, 6100, 10); }), TN_E_READ);
    EXPECT_FALSE(buffer->hasPart());
    EXPECT_FALSE(fs::exists(a.share.native(L".KXRTemp\\clip.part")));
    // The count is still one, so the refused read did not reach the archive.
    EXPECT_EQ(a.archive->m_windows.size(), 1u);
}

TEST(ArchiveFileBuffer, WithoutARestorableStartRestoresTheLengthFromTheReadUpToTheEnd) {
    Archived a(3000);
    auto buffer = a.buffer();
    buffer->setReadRangeLength(4096);
    EXPECT_TRUE(a.readChecked(*buffer, 1200, 100));
    EXPECT_EQ(buffer->partStart(), 1200u);
    EXPECT_EQ(buffer->partLength(), 1800u);
    // From 1200, a length of 4096 would end at 5295; the file's 3000 bytes cut it to 2999, which
    // leaves 1800 bytes.
    EXPECT_EQ(a.archive->m_windows, (std::vector<Window>{{1200, 2999}}));
    // The part reaches the end of the file: it stays for a read outside it,
    // which it cannot serve.
    std::string got(50, '\0');
    std::uint32_t read = 0;
    // This read reports failure by its return value, unlike the refusal in the test above, which
    // throws TN_E_READ.
    EXPECT_FALSE(buffer->read(100, got.data(), 50, &read));
    EXPECT_TRUE(buffer->hasPart());
    buffer->close();
    EXPECT_FALSE(fs::exists(a.share.native(L".KXRTemp\\clip.part")));
}

TEST(ArchiveFileBuffer, ANewRangeDeletesThePartBeforeAndARestoreNeedsItsLength) {
    Archived a;
    auto buffer = a.buffer();
    EXPECT_EQ(codeOf([&] { a.readChecked(*buffer, 0, 10); }), TN_E_FAIL);  // no restore length yet
    buffer->setReadRangeLength(2000);
    EXPECT_TRUE(a.readChecked(*buffer, 0, 10));
    EXPECT_TRUE(a.readChecked(*buffer, 50000, 10));
    // The second read lies outside the first window and starts its own at the read offset: 50000 +
    // 2000 - 1 = 51999.
    EXPECT_EQ(a.archive->m_windows, (std::vector<Window>{{0, 1999}, {50000, 51999}}));
    EXPECT_EQ(a.archive->m_restoredBytes, 4000u);

    auto clone = buffer->clone();
    auto* copy = dynamic_cast<EssenceArchiveFileBuffer*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // The clone is opened separately before it is read.
    ASSERT_EQ(copy->openRead(a.source), TN_S_OK);
    EXPECT_TRUE(a.readChecked(*copy, 90000, 10));  // the length came along
    // The clone's restore appears in the same list because it reaches the same FolderArchive.
    EXPECT_EQ(a.archive->m_windows.back(), (Window{90000, 91999}));
}

TEST(ArchiveFileBuffer, APartThatNeverAppearsIsWaitedForTenTimes) {
    Archived a;
    // The archive still returns its part path but writes no file there, so the buffer has
    // something to wait for.
    a.archive->m_writeParts = false;
    // Shortens the pause between attempts so that ten waits take little time; the reset at the end
    // keeps the setting from reaching later tests.
    tnUtils::Delays::set(L"GenericEssenceArchive.PartOpenRetry", std::chrono::milliseconds(1));
    halvex::test::CapturedLog log;
    auto buffer = a.buffer();
    buffer->setReadRangeLength(4096);
    EXPECT_EQ(codeOf([&] { a.readChecked(*buffer, 0, 10); }), TN_E_READ);
    std::size_t warnings = 0;
    for (const std::string& line : log.lines()) {
        // The comparison adds 1 for a line holding the warning and 0 otherwise.
        warnings += line.find("Waiting for partial restore file to appear on disk") != std::string::npos;
    }
    EXPECT_EQ(warnings, 10u);
    EXPECT_NE(log.text().find("Error opening file"), std::string::npos);
    tnUtils::Delays::reset(L"GenericEssenceArchive.PartOpenRetry");
}

TEST(ArchiveFileBuffer, RefusesPartPathsOutsideTheSharesRestoreFolderAndDeletesNothing) {
    const struct {
        const char* name;
        std::wstring part;
    } cases[] = {
        {"relative", L"clip.part"},
        {"climbing", kShare + L"\\.KXRTemp\\..\\keep.bin"},
        {"another folder", kShare + L"\\keep.bin"},
        {"another share", L"\\\\archivehost\\other\\.KXRTemp\\keep.bin"},
        {"the index", kShare + L"\\.KXRTemp\\index.mov"},
    };
    for (const auto& c : cases) {
        Archived a;
        const tn::Path part(c.part, tn::Path::eFile);
        // The fixture's archive already holds the usual part path, so it is replaced by one with
        // the refused path. This has to precede buffer(), which captures the pointer.
        a.archive = std::make_shared<FolderArchive>(a.store, part);
        // With writing off, the archive cannot overwrite the files placed below, so their survival
        // depends on the buffer alone.
        a.archive->m_writeParts = false;
        a.archive->m_size = a.bytes.size();
        // The climbing path resolves to this file and the other-folder case names it directly.
        // Because it exists, those refusals cannot be explained by a missing part; the same holds
        // for the index file below.
        halvex::test::writeFile(a.share.native(L"keep.bin"), "keep");
        halvex::test::writeFile(a.share.native(L".KXRTemp\\index.mov"), "index");
        auto buffer = a.buffer(Share::path(L".KXRTemp\\index.mov"));
        buffer->setReadRangeLength(4096);
        EXPECT_EQ(codeOf([&] { a.readChecked(*buffer, 0, 10); }), TN_E_READ) << c.name;
        // Closing deletes an accepted part, so the existence checks come after it to show that a
        // refused path is not treated as one.
        buffer->close();
        EXPECT_TRUE(fs::exists(a.share.native(L"keep.bin"))) << c.name;
        EXPECT_TRUE(fs::exists(a.share.native(L".KXRTemp\\index.mov"))) << c.name;
    }
}

TEST(ArchiveFileBuffer, TwoFilesOfOneParseNeverShareAPart) {
    Archived a;
    // The second source is present in the store as well, so its failure cannot come from a missing
    // archived file.
    halvex::test::writeFile(a.store / "other.mov", a.bytes);
    auto parse = std::make_shared<EssenceArchiveFileBuffer::Parse>();
    // The FolderArchive returns one part path whatever the source, so both buffers are handed the
    // same part file.
    parse->makeHelper = [helper = a.archive](const EssenceArchiveFileBuffer::Record&) { return helper; };
    EssenceArchiveFileBuffer first(EssenceArchiveFileBuffer::Record{}, parse);
    EssenceArchiveFileBuffer second(EssenceArchiveFileBuffer::Record{}, parse);
    ASSERT_EQ(first.openRead(a.source), TN_S_OK);
    ASSERT_EQ(second.openRead(Share::path(L"other.mov")), TN_S_OK);
    first.setReadRangeLength(1000);
    second.setReadRangeLength(1000);
    EXPECT_TRUE(a.readChecked(first, 0, 10));
    // The collision gives an index parse error rather than TN_E_READ, the code used for refused
    // part paths.
    EXPECT_EQ(codeOf([&] { a.readChecked(second, 0, 10); }), TN_E_KXR_INDEX_PARSE);
    EXPECT_TRUE(first.hasPart());  // the first file's part is left alone
}

TEST(ArchiveFileBuffer, AnOnLineFileIsReadDirectlyAndClosingDeletesNothing) {
    Archived a;
    halvex::test::writeFile(a.share.native(L"clip.mov"), a.bytes);
    auto buffer = a.buffer();
    // No range length is set: an off-line read would throw TN_E_FAIL here, so success shows that
    // the restore path was not taken.
    EXPECT_TRUE(a.readChecked(*buffer, 1200, 100));
    EXPECT_TRUE(a.archive->m_windows.empty());
    buffer->close();
    EXPECT_TRUE(fs::exists(a.share.native(L"clip.mov")));
}

TEST(ArchiveFileBuffer, TheArchivesHelperExpectsThePartAtTheClipsPartPath) {
    Share share;
    EssenceArchiveFileBuffer::Record record;
    record.partPath = Share::path(L".KXRTemp\\clip.part").str();
    GreywellWSAPIHelper helper(record);
    EXPECT_TRUE(helper.isOffline(Share::path(L"clip.mov")));
    EXPECT_EQ(helper.getSizeInfo(), GreywellWSAPIHelper::kUnknownSize);
    EXPECT_FALSE(helper.canReadOutsideRange());
    EXPECT_EQ(codeOf([&] { helper.restorePartial(Share::path(L"clip.mov"), 0, 9); }), TN_E_FILE_CREATE);
    halvex::test::writeFile(share.native(L".KXRTemp\\clip.part"), "part");
    EXPECT_EQ(helper.restorePartial(Share::path(L"clip.mov"), 0, 9).str(), record.partPath);
    // A different range gives the same path, since the helper ignores both offsets.
    EXPECT_EQ(helper.restorePartial(Share::path(L"clip.mov"), 500, 900).str(), record.partPath);
    EXPECT_FALSE(helper.isOffline(Share::path(L".KXRTemp\\clip.part")));
    GreywellWSAPIHelper empty(EssenceArchiveFileBuffer::Record{});
    EXPECT_EQ(codeOf([&] { empty.restorePartial(Share::path(L"clip.mov"), 0, 9); }), TN_E_FILE_CREATE);
}

TEST(ArchiveFileBuffer, WithTheArchivesHelperEveryReadOfAnOffLineFileRestoresAndThePartGoes) {
    Share share;
    EssenceArchiveFileBuffer::Record record;
    record.partPath = Share::path(L".KXRTemp\\clip.part").str();
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += static_cast<char>(i % 253);
    // The part must be in place before the first read, because this helper only looks for it and
    // asks for no retrieval.
    halvex::test::writeFile(share.native(L".KXRTemp\\clip.part"), bytes);
    EssenceArchiveFileBuffer buffer(record);
    ASSERT_EQ(buffer.openRead(Share::path(L"clip.mov")), TN_S_OK);
    EXPECT_TRUE(buffer.isOpen());
    // The archive tells no size: far above any single read, so even a read
    // of most of the file restores.
    buffer.setReadRangeLength(0x100000);
    std::string got(16000, '\0');
    std::uint32_t read = 0;
    ASSERT_TRUE(buffer.read(0, got.data(), 16000, &read));
    EXPECT_EQ(got, bytes.substr(0, 16000));
    // The length is the full 1048576 bytes asked for, not the part's 20000: the reported size is
    // too large to cut the window.
    EXPECT_EQ(buffer.partLength(), 0x100000u);
    buffer.close();
    EXPECT_FALSE(fs::exists(share.native(L".KXRTemp\\clip.part")));
}

}  // namespace
