/*
 * Runs essence files against real files in fresh folders, the system's full device and a file
 * grown by a child process, and checks the bytes, positions and result codes. Tests mostly build a
 * file with essenceOn, open or create it, and compare with pattern bytes, which depend on offset
 * and seed, so that a wrong position shows as wrong bytes. Two things are shared beyond one
 * essence file: the process's delay table, which the guard classes change and reset, and the
 * slot's FileManager, through which files pass on the record state. Written bytes may still be
 * gathered in memory, so a flush, close or destruction comes before the disk is compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "CapturedLog.h"
#include "Delays.h"
#include "EssenceFiles.h"
#include "FileManager.h"
#include "Module.h"
#include "NativePath.h"
#include "SystemError.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"
#include "tnException.h"
#include "tnFileManagerSlot.h"
#include "tnOutputPlacement.h"

namespace fs = std::filesystem;
using essence_test::pathOf;
using essence_test::pattern;
using essence_test::writePattern;

namespace {

constexpr tnResult kFinished = tnEssence::kRecordingFinished;

// Growing-file waits poll quickly in these tests.
class QuickPolls {
public:
    // The delay table belongs to the whole process, so a changed interval would slow or hurry
    // later tests. The destructor therefore resets the same names, and the interval lasts as long
    // as the object does.
    explicit QuickPolls(std::chrono::milliseconds interval) {
        for (const wchar_t* delay : kDelays) EXPECT_TRUE(tnUtils::Delays::set(delay, interval)) << delay;
    }
    ~QuickPolls() {
        for (const wchar_t* delay : kDelays) tnUtils::Delays::reset(delay);
    }

private:
    // Setting and resetting both walk this one array, so a delay added here is also undone.
    static constexpr const wchar_t* kDelays[] = {L"EssenceFile.PollInterval", L"EssenceFile.RecordTestPause"};
};

// The slot comes before the write size here, while the constructor takes them the other way round.
// Both are integers, so a swap would compile without complaint. The unique_ptr lets tests keep
// many files in a vector and destroy one at a chosen moment.
std::unique_ptr<tnEssenceFile> essenceOn(const fs::path& file, std::int32_t slot = tnEssence::kNoFileManager,
                                         std::uint32_t writeKB = 0) {
    auto essence = std::make_unique<tnEssenceFile>(writeKB, slot);
    essence->setPath(pathOf(file));
    return essence;
}

// A thread's file manager in a slot of its own, for the length of a test.
class ManagedThread {
public:
    // The manager's address is handed out in the constructor's body, when both members exist, and
    // the slot is freed in the destructor's body, while the manager is still alive. Tests declare
    // this object before the essence files that use its slot, so those files are destroyed first
    // and can still take themselves off the manager's lists.
    ManagedThread() : slot(tnFileManagerSlot::alloc()) { tnFileManagerSlot::set(slot, &manager); }
    ~ManagedThread() { tnFileManagerSlot::free(slot); }

    std::int32_t slot;
    FileManager manager;
};

// The kinds are written as plain numbers, so renumbering the enumeration fails here. The last row
// holds the edge case: in D:\dir.mxf\clip the dot belongs to a folder, so the search for an
// extension must stop at the last separator and the answer is 0. Note that m4v goes with the raw
// 264 streams as 14, not with mp4 as 10.
TEST(EssenceKind, FromTheExtensionWithoutRegardToCase) {
    const struct {
        const wchar_t* path;
        std::uint32_t kind;
    } cases[] = {
        {L"clip.DV", 2},
        {L"D:\\m\\clip.dif", 2},
        {L"a.mpg", 3},
        {L"a.M2V", 3},
        {L"clip.aiff", 4},
        {L"a.aif", 4},
        {L"a.wav", 5},
        {L"a.pcm", 6},
        {L"a.omf", 7},
        {L"\\\\s\\h\\a.MXF", 8},
        {L"a.gxf", 9},
        {L"a.mov", 10},
        {L"a.mp4", 10},
        {L"a.dnxhd", 11},
        {L"a.raw", 13},
        {L"a.264", 14},
        {L"a.avc", 14},
        {L"clip.m4v", 14},
        {L"clip.txt", 0},
        {L"clip", 0},
        {L"D:\\dir.mxf\\clip", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(essenceKindFromExtension(c.path), c.kind) << c.path;
}

TEST(EssenceFile, KillEventNameCarriesTheProcessId) {
    EXPECT_EQ(tnEssenceFile::killEventName(), L"HalvexKillEvent" + std::to_wstring(::getpid()));
}

// Each plug-in holds its own copy of the core; the delays a program sets must
// reach the essence files of every one.
TEST(EssenceFile, TheDelaysAreOneTableForEveryModuleOfTheProcess) {
    const QuickPolls quick(std::chrono::milliseconds(123));
    const auto probe = halvex::platform::Module::load("libHalvexCoreProbe.so", halvex::test::buildBin());
    // The probe answers from the copy of the core linked into its own library. Were the table kept
    // per module, the answer would be that copy's own interval and not the 123 set on this side.
    EXPECT_EQ(probe.function<long long (*)()>("halvexCoreProbePollIntervalMs")(), 123);
}

TEST(EssenceFile, IntermediateFoldersAreMadeBelowTheShareOrDrive) {
    const fs::path share = halvex::test::freshDir("share");
    const fs::path drive = halvex::test::freshDir("drive");
    const fs::path local = halvex::test::freshDir("local");
    // The mappings turn share and drive paths into the fresh folders. They are asserted because
    // the calls below would have no known place to create their folders without them.
    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\media01\\clips", share));
    ASSERT_TRUE(halvex::platform::setDriveMapping(L"Q:", tnUtils::Strings::ToWide(drive.string())));

    EXPECT_EQ(createIntermediateFolders(L"\\\\media01\\clips\\a\\b"), TN_S_OK);
    EXPECT_TRUE(fs::is_directory(share / "a" / "b"));
    EXPECT_EQ(createIntermediateFolders(L"Q:\\x\\y\\"), TN_S_OK);
    EXPECT_TRUE(fs::is_directory(drive / "x" / "y"));
    EXPECT_EQ(createIntermediateFolders(L"Q:/x/y/z"), TN_S_OK) << "slashes count as separators";
    EXPECT_TRUE(fs::is_directory(drive / "x" / "y" / "z"));
    const std::wstring nested = pathOf(local / "n1" / "n2").str();
    EXPECT_EQ(createIntermediateFolders(nested.c_str()), TN_S_OK);
    EXPECT_TRUE(fs::is_directory(local / "n1" / "n2"));
    EXPECT_EQ(createIntermediateFolders(nested.c_str()), TN_S_OK) << "existing folders are fine";

    // A drive root and a null path have no folder below the root to make, so both count as
    // success.
    EXPECT_EQ(createIntermediateFolders(L"Q:\\"), TN_S_OK);
    EXPECT_EQ(createIntermediateFolders(nullptr), TN_S_OK);
    halvex::test::writeFile(local / "file", "x");
    // A plain file stands where a folder is needed, so the folder below it cannot be made. This
    // must come back as a destination failure, unlike the case above where the folders already
    // exist.
    const std::wstring blocked = pathOf(local / "file" / "sub").str();
    EXPECT_EQ(createIntermediateFolders(blocked.c_str()), TN_E_DEST_FOLDER);
}

TEST(EssenceFile, UnitReadsFindTheirPosition) {
    const fs::path file = halvex::test::freshDir("units") / "units.bin";
    writePattern(file, 0, 20000, 1);
    // The position is dataOffset + byteOffset + unitIndex * the larger unit size / divisor. The
    // first two rows swap the sizes and both give 100 + 3 * 1200 = 3700. The third needs the
    // product taken before the division: 5 * 1602 / 5 is 1602, whereas 1602 / 5 rounds down to 320
    // and would give 1600.
    const struct {
        std::uint64_t dataOffset;
        std::uint64_t byteOffset;
        std::uint32_t unitIndex;
        std::uint32_t unitSize;
        std::uint32_t secondUnitSize;
        std::uint32_t divisor;
        std::uint64_t position;
    } cases[] = {
        {100, 0, 3, 1000, 1200, 1, 3700},
        {100, 0, 3, 1200, 1000, 1, 3700},
        {0, 50, 5, 1601, 1602, 5, 50 + 5 * 1602 / 5},
        {0, 0, 7, 1000, 0, 2, 3500},
        {10, 0, 7, 1000, 0, 0, 7010},  // a divisor of 0 counts as 1
    };
    auto essence = essenceOn(file);
    ASSERT_EQ(essence->open(tnEssenceKindRaw), TN_S_OK);
    essence->setRecordState(tnEssence::kNotInRecord);
    for (const auto& c : cases) {
        essence->setDataOffset(c.dataOffset);
        std::vector<unsigned char> bytes(16);
        // The count starts at a value the call would not produce by chance, so that finding 77
        // afterwards proves it was left untouched rather than set to 0.
        std::uint32_t units = 77, got = 0;
        EXPECT_EQ(essence->readFrame(3, c.unitIndex, c.byteOffset, c.unitSize, 16, c.secondUnitSize, c.divisor,
                                     bytes.data(), &units, &got),
                  TN_S_OK);
        EXPECT_EQ(got, 16u);
        EXPECT_EQ(bytes, pattern(c.position, 16, 1)) << c.position;
        EXPECT_EQ(essence->position(), c.position + 16);
        EXPECT_EQ(units, 77u) << "a file not in record leaves the count alone";
        EXPECT_EQ(
            essence->seekFrame(3, c.unitIndex, c.byteOffset, c.unitSize, 16, c.secondUnitSize, c.divisor, 0, &units),
            TN_S_OK);
        EXPECT_EQ(essence->position(), c.position);
    }
    std::vector<unsigned char> bytes(100);
    std::uint32_t units = 0, got = 0;
    // The last row of the table left a data offset of 10. Without this reset the read at 19950
    // would start at 19960 and find 40 bytes instead of 50.
    essence->setDataOffset(0);
    EXPECT_EQ(essence->readFrame(3, 0, 19950, 100, 100, 0, 1, bytes.data(), &units, &got), TN_S_OK);
    EXPECT_EQ(got, 50u) << "the rest of a complete file is all there is";
    // Starting exactly at the end, 20000, is the boundary: with one byte or more left the answer
    // is a short success, with none it is the finished result and a length of 0.
    EXPECT_EQ(essence->readFrame(3, 0, 20000, 100, 100, 0, 1, bytes.data(), &units, &got), kFinished);
    EXPECT_EQ(got, 0u);
    essence->close();
    // A closed file answers with a failure and not with the finished result, so a caller can tell
    // a file it may not read from a recording that has ended.
    EXPECT_EQ(essence->readFrame(3, 0, 0, 100, 100, 0, 1, bytes.data(), &units, &got), tnEssenceFile::kReadFailed);
    EXPECT_EQ(essence->seekFrame(3, 1, 0, 100, 100, 0, 1, 0, &units), TN_E_FAIL);
}

TEST(EssenceFile, UnitReadsOfAFinishedRecordingTakeWhatIsThere) {
    QuickPolls quick(std::chrono::milliseconds(5));
    const fs::path file = halvex::test::freshDir("stopped") / "audio.bin";
    // One whole unit of 1920 bytes and 500 bytes of the next. Unit 1 therefore starts at 1920 and
    // is cut short, and unit 2 would start at 3840, past the end at 2420.
    writePattern(file, 0, 1920 + 500, 2);
    // Track type decides what a cut unit is worth. Audio takes the 500 bytes as a success, with a
    // unit count of 0. Video gives the finished result, yet the length still comes back as 1920,
    // so a caller must look at the result before it trusts the length.
    const struct {
        std::uint32_t trackType;
        std::uint32_t unitIndex;
        tnResult result;
        std::uint32_t length;
        std::uint32_t units;
    } cases[] = {
        {4, 1, TN_S_OK, 500, 0},     // audio: the 500 bytes present
        {4, 2, kFinished, 0, 0},     // audio: nothing after the position
        {3, 1, kFinished, 1920, 1},  // video: the wait's answer, and one whole unit present
    };
    for (const auto& c : cases) {
        // Every row needs a new essence file: the wait inside readFrame sets the record state to
        // not in record, and a second read through the same object would no longer take the
        // waiting path.
        auto essence = essenceOn(file);
        ASSERT_EQ(essence->open(tnEssenceKindWav), TN_S_OK);
        essence->setRecordState(tnEssence::kInRecord);
        std::vector<unsigned char> bytes(1920);
        std::uint32_t units = 0, got = 0;
        EXPECT_EQ(essence->readFrame(c.trackType, c.unitIndex, 0, 1920, 1920, 0, 1, bytes.data(), &units, &got),
                  c.result);
        EXPECT_EQ(got, c.length);
        EXPECT_EQ(units, c.units);
        if (c.length == 500) {
            bytes.resize(500);
            EXPECT_EQ(bytes, pattern(1920, 500, 2));
        }
        EXPECT_EQ(essence->recordState(), tnEssence::kNotInRecord) << "the wait found the recording stopped";
    }
}

TEST(EssenceFile, ReadsPadPastTheEndAndValuesReadBigEndian) {
    const fs::path file = halvex::test::freshDir("values") / "values.bin";
    halvex::test::writeFile(file, std::string("\x12\x34\x56\x78\x9A", 5));
    auto essence = essenceOn(file);
    ASSERT_EQ(essence->open(tnEssenceKindRaw), TN_S_OK);

    std::vector<unsigned char> bytes(8, 0xEE);
    // Two of the eight bytes exist. The rest of the buffer must be overwritten with zeros, which
    // the 0xEE filling makes visible, while the position moves by the two bytes found, from 3 to
    // 5, and not by eight.
    ASSERT_EQ(essence->seek(3), TN_S_OK);
    EXPECT_EQ(essence->read(bytes.data(), 8), TN_S_OK);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x78, 0x9A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(essence->position(), 5u);

    // Unlike the plain read above, the 64 and 32 bit reads that run short still advance by their
    // full width. The 64 bit read from 0 finds five bytes, fills the low three with zeros and ends
    // at 8, and the 32 bit read from 4 also ends at 8, three past the end of the file.
    const struct {
        const char* name;
        std::function<std::uint64_t()> read;
        std::uint64_t start;
        std::uint64_t value;
        std::uint64_t end;
    } cases[] = {
        {"64", [&] { return essence->readUInt64BE(); }, 0, 0x123456789A000000ULL, 8},
        {"32", [&] { return essence->readUInt32BE(); }, 0, 0x12345678, 4},
        {"32 at the last byte", [&] { return essence->readUInt32BE(); }, 4, 0x9A000000, 8},
        {"16", [&] { return essence->readUInt16BE(); }, 3, 0x789A, 5},
        {"8", [&] { return essence->readUInt8(); }, 4, 0x9A, 5},
        {"64 uncached", [&] { return essence->readUInt64BEUncached(); }, 0, 0x123456789A000000ULL, 8},
        {"32 uncached", [&] { return essence->readUInt32BEUncached(); }, 1, 0x3456789A, 5},
        {"16 uncached", [&] { return essence->readUInt16BEUncached(); }, 0, 0x1234, 2},
        {"8 uncached", [&] { return essence->readUInt8Uncached(); }, 2, 0x56, 3},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(essence->seek(c.start), TN_S_OK);
        EXPECT_EQ(c.read(), c.value) << c.name;
        EXPECT_EQ(essence->position(), c.end) << c.name;
    }

    // These narrower reads do not pad: a value that cannot be read whole is thrown as a parse
    // exception. A caller that walks a file with 8 or 16 bit reads thus stops at its end instead
    // of reading zeros.
    const std::vector<std::pair<const char*, std::function<void()>>> shortValues = {
        {"16", [&] { essence->readUInt16BE(); }},
        {"8", [&] { essence->readUInt8(); }},
        {"16 uncached", [&] { essence->readUInt16BEUncached(); }},
    };
    for (const auto& [name, read] : shortValues) {
        // The start leaves one byte too few for the width: from 5 an 8 bit read finds nothing, and
        // from 4 a 16 bit read finds a single byte. The first character of the name chooses
        // between them.
        ASSERT_EQ(essence->seek(name[0] == '8' ? 5 : 4), TN_S_OK);
        const std::uint64_t at = essence->position();
        try {
            read();
            ADD_FAILURE() << name << " past the end must throw";
        } catch (const tnParseException& e) {
            EXPECT_EQ(e.code(), TN_E_ASSERTION);
            EXPECT_EQ(e.message(), L"read failed");
            EXPECT_EQ(e.position(), static_cast<std::int64_t>(at));
            EXPECT_EQ(e.context(), pathOf(file).str());
        }
        // A failed read leaves the position where it began, so a caller that catches the exception
        // can go on from a known place.
        EXPECT_EQ(essence->position(), at) << name;
    }
}

// A file on a share that went away while it was open: every read fails so.
class LostShareBuffer : public tnEssenceFileBuffer {
public:
    LostShareBuffer() : tnEssenceFileBuffer(0) {}
    // Opening and seeking stay those of the base class, so the file really opens and the failure
    // appears at the read. The length is set to 0 because the caller's variable would otherwise
    // keep an old value.
    bool read(std::uint64_t, void*, std::uint32_t, std::uint32_t* lengthRead) override {
        *lengthRead = 0;
        return false;
    }
    // The error code is what separates this failure from a read past the end, which pads with
    // zeros and succeeds.
    std::uint32_t lastError() const override { return halvex::platform::kErrorNetNameDeleted; }
};

TEST(EssenceFile, ALostNetworkReadSaysWhichFileAndWhere) {
    const fs::path file = halvex::test::freshDir("lost") / "a.mxf";
    writePattern(file, 0, 100, 1);
    tnEssenceFile essence(std::make_shared<LostShareBuffer>(), tnEssence::kNoFileManager);
    essence.setPath(pathOf(file));
    ASSERT_EQ(essence.open(tnEssenceKindMxf), TN_S_OK);
    ASSERT_EQ(essence.seek(40), TN_S_OK);
    // The loss arrives as an exception, not as a result code. Its position is the 40 at which the
    // read began, and its context is the path, so a log can name the spot without further help
    // from the caller.
    try {
        std::uint8_t bytes[4];
        essence.read(bytes, sizeof bytes);
        ADD_FAILURE() << "a lost network read must throw";
    } catch (const tnReadFileException& e) {
        EXPECT_EQ(e.code(), TN_E_NETWORK_READ);
        EXPECT_EQ(e.message(), L"Network read from disk failed");
        EXPECT_EQ(e.context(), pathOf(file).str());
        EXPECT_EQ(e.position(), 40);
    }
}

TEST(EssenceFile, ABuffLockHoldsTheFileBuffersBlock) {
    const fs::path file = halvex::test::freshDir("bufflock") / "a.mxf";
    writePattern(file, 0, 1000, 1);
    auto essence = essenceOn(file);
    ASSERT_EQ(essence->open(tnEssenceKindMxf), TN_S_OK);
    auto* buffer = dynamic_cast<tnEssenceFileBuffer*>(essence->getBuffer().get());
    ASSERT_NE(buffer, nullptr);
    {
        // The lock count is the block's own. The read inside the scope must give back whatever
        // lock it takes, so the count is 1 again after it, and the end of the scope brings it to
        // 0.
        tnEssence::BuffLock lock = essence->lockBuffer();
        EXPECT_EQ(buffer->block().lockCount(), 1);
        std::uint8_t byte = 0;
        EXPECT_EQ(essence->read(&byte, 1), TN_S_OK);
        EXPECT_EQ(buffer->block().lockCount(), 1);
    }
    EXPECT_EQ(buffer->block().lockCount(), 0);
    // Both calls return the mode that was in force before them, which lets a caller put it back:
    // the file starts in mode 2, the first call answers 2 and the second answers 1.
    EXPECT_EQ(essence->setBufferMode(1), 2u);
    EXPECT_EQ(essence->selectBufferMode(2), 1u);

    // A file made over a shared buffer reads through it.
    auto shared = essence->getBuffer();
    // Being open is a property of the shared buffer, so this second file counts as open without a
    // call to open and without a path of its own.
    tnEssenceFile second(shared, tnEssence::kNoFileManager);
    EXPECT_TRUE(second.isOpen());
    EXPECT_EQ(second.getBuffer(), shared);
}

// A reader may shrink the read block for a stretch of small reads and give
// the former size back; reading in the reads mode takes the size at once.
TEST(EssenceFile, TheReadBlockSizeChangesAtOnceInTheReadsMode) {
    const fs::path file = halvex::test::freshDir("readblock") / "a.gxf";
    writePattern(file, 0, 100000, 1);
    auto essence = essenceOn(file);
    ASSERT_EQ(essence->open(tnEssenceKindRaw), TN_S_OK);
    auto* buffer = dynamic_cast<tnEssenceFileBuffer*>(essence->getBuffer().get());
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(essence->setBufferMode(2), 2u);
    // The return value is the size being replaced, to be handed back later. The same holds further
    // down, where 0x2000 is returned although the block in use has the small size at that moment.
    EXPECT_EQ(essence->setReadBlockSize(0x2000), tnEssenceFileBuffer::kDefaultReadBlock);
    std::vector<unsigned char> bytes(100);
    ASSERT_EQ(essence->seek(50000), TN_S_OK);
    ASSERT_EQ(essence->read(bytes.data(), 100), TN_S_OK);
    EXPECT_EQ(bytes, pattern(50000, 100, 1));
    EXPECT_EQ(buffer->block().capacity(), 0x2000u);
    // The block starts at the position read, not at a multiple of its size. With 0x2000 bytes from
    // 50000 it holds offsets up to 58191, and 58192 is the first one outside.
    EXPECT_TRUE(buffer->block().holds(50000 + 0x1FFF));
    EXPECT_FALSE(buffer->block().holds(50000 + 0x2000));

    // In the small-reads mode the size waits for the reads mode.
    EXPECT_EQ(essence->setBufferMode(1), 2u);
    EXPECT_EQ(essence->setReadBlockSize(tnEssenceFileBuffer::kDefaultReadBlock), 0x2000u);
    EXPECT_EQ(buffer->block().capacity(), tnEssenceFileBuffer::kSmallReadBlock);
    EXPECT_EQ(essence->setBufferMode(2), 1u);
    EXPECT_EQ(buffer->block().capacity(), tnEssenceFileBuffer::kDefaultReadBlock);
}

TEST(EssenceFile, WritesGoThroughTheBufferAndSeeksMoveTheWritePosition) {
    const fs::path file = halvex::test::freshDir("write") / "out.bin";
    {
        auto essence = essenceOn(file, tnEssence::kNoFileManager, 256);
        ASSERT_EQ(essence->create(), TN_S_OK);
        const auto body = pattern(0, 10000, 3);
        ASSERT_EQ(essence->write(body.data(), 10000), TN_S_OK);
        const auto header = pattern(0, 16, 4);
        ASSERT_EQ(essence->writeAt(100, 16, header.data()), TN_S_OK);
        EXPECT_EQ(essence->position(), 10000u) << "writeAt returns to where it was";
        ASSERT_EQ(essence->writeBlock(body.data(), 100), TN_S_OK);
        EXPECT_EQ(essence->position(), 10100u);
        // The 50 bytes skipped are never written. The next write lands after them and the file
        // system fills the hole with zeros, which is why the expected image has 50 zeros between
        // the tail and the last header.
        ASSERT_EQ(essence->skip(50), TN_S_OK);
        // No close follows. The end of the scope destroys the essence file, and its destructor has
        // to write out the gathered bytes and put the file under its own name, or the comparison
        // below would not find them.
        ASSERT_EQ(essence->write(header.data(), 16), TN_S_OK);
    }
    auto expected = pattern(0, 10000, 3);
    const auto header = pattern(0, 16, 4);
    std::copy(header.begin(), header.end(), expected.begin() + 100);
    const auto tail = pattern(0, 100, 3);
    expected.insert(expected.end(), tail.begin(), tail.end());
    expected.insert(expected.end(), 50, 0);
    expected.insert(expected.end(), header.begin(), header.end());
    EXPECT_EQ(halvex::test::readFile(file), std::string(expected.begin(), expected.end()));

    // No path is set, so creating and opening fail with a code of their own before there is a file
    // to touch.
    tnEssenceFile readOnly(0, tnEssence::kNoFileManager);
    EXPECT_EQ(readOnly.create(), tnEssenceFile::kNotCreated) << "no path";
    EXPECT_EQ(readOnly.openReadWrite(), tnEssenceFile::kNotOpened) << "no path";
    EXPECT_EQ(readOnly.open(tnEssenceKindRaw), tnEssenceFile::kNotOpened);

    tnEssenceFile full(256, tnEssence::kNoFileManager);
    full.setPath(tn::Path::file(L"\\dev\\full"));
    ASSERT_EQ(full.openReadWrite(), TN_S_OK);
    // 3 MiB is more than the write block of a 256 KB file, which is ten chunks or 2560 KiB, so
    // this call has to reach the device and fail itself. A small write would just be gathered and
    // succeed.
    const auto big = pattern(0, 3 * 1024 * 1024, 5);
    EXPECT_EQ(full.write(big.data(), static_cast<std::uint32_t>(big.size())), tnEssenceFile::kDiskFull);
}

// A copy from another essence file lands after the bytes written before it,
// whether they are still gathered or being written by the buffer's thread,
// and later writes follow it; the source is left where it was, and a range
// it no longer holds fails the copy.
TEST(EssenceFile, ACopyFromAnotherFileLandsWhereAWriteWould) {
    const fs::path dir = halvex::test::freshDir("copyfrom");
    writePattern(dir / "source.bin", 0, 5 * 1024 * 1024, 7);
    auto source = essenceOn(dir / "source.bin");
    ASSERT_EQ(source->open(tnEssenceKindRaw), TN_S_OK);
    ASSERT_EQ(source->seek(123), TN_S_OK);
    const auto head = pattern(0, 1200 * 1024, 3);  // a full block in flight, and some gathered
    const auto tail = pattern(0, 5000, 4);
    {
        auto essence = essenceOn(dir / "out.bin", tnEssence::kNoFileManager, 256);
        ASSERT_EQ(essence->create(), TN_S_OK);
        // Pieces of 100 KiB stay below the 256 KiB chunk and are therefore gathered. A single call
        // of 1200 KiB would go straight to the file and leave nothing pending for the copy to be
        // ordered behind.
        for (std::size_t done = 0; done < head.size(); done += 100 * 1024)
            ASSERT_EQ(essence->write(head.data() + done, 100 * 1024), TN_S_OK);
        ASSERT_EQ(essence->copyFrom(*source, 1000, 3 * 1024 * 1024), TN_S_OK);
        EXPECT_EQ(essence->position(), head.size() + 3 * 1024 * 1024);
        ASSERT_EQ(essence->write(tail.data(), 5000), TN_S_OK);
        // A range past the source's end (it shrank since the range was
        // chosen) fails: the bytes found are copied, never zeros for the rest.
        EXPECT_EQ(essence->copyFrom(*source, 5 * 1024 * 1024 - 10, 30), tnEssenceFile::kSourceShort);
        EXPECT_EQ(essence->close(), TN_S_OK);
    }
    EXPECT_EQ(source->position(), 123u);
    auto expected = head;
    const auto copied = pattern(1000, 3 * 1024 * 1024, 7);
    expected.insert(expected.end(), copied.begin(), copied.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Of the 30 bytes asked for, the source holds 10, and those have been appended although the
    // copy failed. A caller that sees the short source result must expect the destination to have
    // grown.
    const auto last = pattern(5 * 1024 * 1024 - 10, 10, 7);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(halvex::test::readFile(dir / "out.bin"), std::string(expected.begin(), expected.end()));

    tnEssenceFile full(256, tnEssence::kNoFileManager);
    full.setPath(tn::Path::file(L"\\dev\\full"));
    ASSERT_EQ(full.openReadWrite(), TN_S_OK);
    EXPECT_EQ(full.copyFrom(*source, 0, 1024 * 1024), tnEssenceFile::kDiskFull) << "a full disk fails the copy";
}

TEST(EssenceFile, RemoveDeletesAndReportsWhatStays) {
    const fs::path dir = halvex::test::freshDir("remove");
    const fs::path file = dir / "gone.mxf";
    writePattern(file, 0, 100, 1);
    ::chmod(file.c_str(), 0444);
    auto essence = essenceOn(file);
    ASSERT_EQ(essence->open(tnEssenceKindMxf), TN_S_OK);
    EXPECT_TRUE(essence->exists());
    EXPECT_EQ(essence->remove(), TN_S_OK);
    EXPECT_FALSE(essence->isOpen());
    EXPECT_FALSE(fs::exists(file)) << "read-only files go too";
    EXPECT_FALSE(essence->exists());
    EXPECT_EQ(essence->remove(), TN_S_OK) << "a file that is not there is not a failure";

    // The inner folder keeps this from being removed as an empty folder as well as from being
    // deleted as a file. The failure does not depend on permissions, so it also shows when the
    // tests run as root.
    fs::create_directories(dir / "folder.mxf" / "inside");
    auto folder = essenceOn(dir / "folder.mxf");
    EXPECT_EQ(folder->remove(), tnEssenceFile::kDeleteFailed);
    EXPECT_EQ(folder->abortAndRemove(), tnEssenceFile::kDeleteFailed);
    EXPECT_TRUE(fs::exists(dir / "folder.mxf"));
}

TEST(EssenceFile, TheThirtyFourthOpenFileOfAKindClosesTheOldest) {
    const fs::path dir = halvex::test::freshDir("manager");
    ManagedThread thread;
    std::vector<std::unique_ptr<tnEssenceFile>> files;
    // The list for one kind holds 33 files. Registering f33 as the thirty-fourth closes f0, and
    // the list then runs from the newest, f33, at the front to the oldest, f1, at the back.
    for (int i = 0; i < 34; ++i) {
        const fs::path file = dir / ("f" + std::to_string(i) + ".mxf");
        writePattern(file, 0, 64, i);
        files.push_back(essenceOn(file, thread.slot));
        ASSERT_EQ(files.back()->open(tnEssenceKindMxf), TN_S_OK);
    }
    EXPECT_FALSE(files[0]->isOpen()) << "registered longest ago";
    for (int i = 1; i < 34; ++i) EXPECT_TRUE(files[i]->isOpen()) << i;
    auto held = thread.manager.files(tnEssenceKindMxf);
    ASSERT_EQ(held.size(), 33u);
    EXPECT_EQ(held.front(), files[33].get());
    EXPECT_EQ(held.back(), files[1].get());

    // Another kind has a list of its own.
    writePattern(dir / "a.wav", 0, 64, 1);
    auto wav = essenceOn(dir / "a.wav", thread.slot);
    ASSERT_EQ(wav->open(tnEssenceKindWav), TN_S_OK);
    EXPECT_TRUE(files[1]->isOpen());

    // The closed file opens again on its next read, now outside the manager.
    EXPECT_EQ(files[0]->fileManagerSlot(), tnEssence::kNoFileManager);
    ASSERT_EQ(files[0]->open(tnEssenceKindMxf), TN_S_OK);
    EXPECT_TRUE(files[1]->isOpen());
    EXPECT_EQ(thread.manager.files(tnEssenceKindMxf).size(), 33u);

    // A file that fails to open leaves no trace in the list, where it would
    // be closed after its end.
    auto missing = essenceOn(dir / "missing.mxf", thread.slot);
    // Registration comes before the attempt to open. The full list first closes f1 to make room,
    // the open then fails and the entry is withdrawn, which leaves 33 - 1 = 32 files.
    EXPECT_EQ(missing->open(tnEssenceKindMxf), tnEssenceFile::kNotOpened);
    held = thread.manager.files(tnEssenceKindMxf);
    EXPECT_EQ(std::find(held.begin(), held.end(), missing.get()), held.end());
    EXPECT_EQ(held.size(), 32u) << "its registration made room first";
    EXPECT_FALSE(files[1]->isOpen());

    // Files that close leave the list.
    files[33]->close();
    // f1 went when the missing file registered and f33 was just closed, so f2 to f32 remain, 31
    // files.
    EXPECT_EQ(thread.manager.files(tnEssenceKindMxf).size(), 31u);
}

TEST(EssenceFile, RecordTestSeesAWriterHoldingTheFileOrAFileThatGrows) {
    QuickPolls quick(std::chrono::milliseconds(1));
    const fs::path dir = halvex::test::freshDir("record");
    const fs::path file = dir / "rec.mxf";
    writePattern(file, 0, 1000, 1);
    ManagedThread thread;

    auto recorder = essenceOn(file, tnEssence::kNoFileManager, 256);
    ASSERT_EQ(recorder->openReadWrite(), TN_S_OK);
    auto reader = essenceOn(file, thread.slot);
    ASSERT_EQ(reader->open(tnEssenceKindMxf), TN_S_OK);
    // The recorder still has the file open for writing, so the state is in record although the
    // size stays at 1000. The reader passes its answer on to the manager of its slot.
    EXPECT_EQ(reader->inRecordTest(), tnEssence::kInRecord);
    EXPECT_EQ(reader->recordState(), tnEssence::kInRecord);
    EXPECT_EQ(thread.manager.recordState(), FileManager::IS_IN_RECORD);
    recorder->close();

    // The record test also works on a file that was not opened, and it leaves the size it saw as
    // the last known one.
    auto closedReader = essenceOn(file);
    EXPECT_EQ(closedReader->inRecordTest(), tnEssence::kNotInRecord);
    EXPECT_EQ(closedReader->lastKnownSize(), 1000u);
    EXPECT_EQ(reader->inRecordTest(), tnEssence::kNotInRecord);

    // The size differs from the last one seen: the file grew meanwhile.
    writePattern(file, 1000, 500, 1);
    // The reader last saw 1000 bytes and now finds 1500. That difference is enough for an answer
    // of in record, with no writer holding the file any longer.
    EXPECT_EQ(reader->inRecordTest(), tnEssence::kInRecord);
    EXPECT_EQ(reader->lastKnownSize(), 1500u);

    auto missing = essenceOn(dir / "missing.mxf");
    EXPECT_THROW(missing->inRecordTest(), tnException);
}

// The record-test pause is an hour here: a test that took it would not end.
class HourLongRecordTestPause {
public:
    HourLongRecordTestPause() {
        EXPECT_TRUE(tnUtils::Delays::set(L"EssenceFile.RecordTestPause", std::chrono::hours(1)));
    }
    // The clock is cleared here as well as the pause, so a test that installs one and then stops
    // at a failed assertion does not leave it behind for the next.
    ~HourLongRecordTestPause() {
        tnUtils::Delays::reset(L"EssenceFile.RecordTestPause");
        tnEssenceFile::setWallClock(nullptr);
    }
};

// The files are written at the present time, so by this clock they are two hours old, more than
// the pause of one hour. It is computed afresh at each call because it replaces a running clock.
std::chrono::system_clock::time_point twoHoursOn() { return std::chrono::system_clock::now() + std::chrono::hours(2); }

TEST(EssenceFile, AFileUnchangedForLongerThanThePauseIsNotInRecordWithoutThePause) {
    HourLongRecordTestPause hour;
    const fs::path file = halvex::test::freshDir("quiet") / "old.mxf";
    writePattern(file, 0, 1000, 1);
    // Two hours later by the clock the file times are compared with.
    tnEssenceFile::setWallClock(&twoHoursOn);
    auto opened = essenceOn(file);
    ASSERT_EQ(opened->open(tnEssenceKindMxf), TN_S_OK);
    EXPECT_EQ(opened->inRecordTest(), tnEssence::kNotInRecord);
    auto closed = essenceOn(file);
    EXPECT_EQ(closed->inRecordTest(), tnEssence::kNotInRecord);
    EXPECT_EQ(closed->lastKnownSize(), 1000u);

    // Still a file that grew since it was last seen is in record.
    writePattern(file, 1000, 500, 1);
    // By the clock installed above even the bytes just appended are two hours old, so the age
    // alone would say not in record. The growth from 1000 to 1500 has to be looked at first.
    EXPECT_EQ(opened->inRecordTest(), tnEssence::kInRecord);
    EXPECT_EQ(opened->lastKnownSize(), 1500u);
}

TEST(EssenceFile, ARecentlyChangedFileIsWatchedOverThePauseAndGrowthInItIsARecording) {
    HourLongRecordTestPause hour;
    const fs::path file = halvex::test::freshDir("growing") / "rec.mxf";
    writePattern(file, 0, 1000, 1);
    // Manual reset keeps the event set once the recorder has set it, so the pause ends even if the
    // event comes before the record test starts to wait.
    auto kill =
        halvex::platform::NamedEvent::create(tnEssenceFile::killEventName(), halvex::platform::ResetMode::Manual);
    ASSERT_TRUE(kill.created());
    auto essence = essenceOn(file);
    ASSERT_EQ(essence->open(tnEssenceKindMxf), TN_S_OK);
    // The recorder appends and then ends the pause through the kill event:
    // whether the test sees the new bytes before or after its pause, it
    // must see them, and it never waits the hour. A plain append, as another
    // program makes it: the record test's probe for a writer holding the
    // file would see one that went through the share modes.
    std::thread recorder([&] {
        // The unnamed stream is destroyed at the end of this statement, which flushes the 500
        // bytes and closes the file before the event is set. With a named stream the event could
        // come first and the test could miss the growth.
        std::ofstream(file, std::ios::binary | std::ios::app) << std::string(500, 'x');
        kill.set();
    });
    // The answer is kept and checked after the join, because a thread object destroyed before it
    // is joined would end the whole program.
    const std::int32_t state = essence->inRecordTest();
    recorder.join();
    EXPECT_EQ(state, tnEssence::kInRecord);
    EXPECT_EQ(essence->lastKnownSize(), 1500u);
}

TEST(EssenceFile, TheThreadsManagerSharesTheRecordState) {
    QuickPolls quick(std::chrono::milliseconds(1));
    const fs::path file = halvex::test::freshDir("shared") / "a.mxf";
    writePattern(file, 0, 1000, 1);
    ManagedThread thread;
    auto first = essenceOn(file, thread.slot);
    auto second = essenceOn(file, thread.slot);
    ASSERT_EQ(first->open(tnEssenceKindMxf), TN_S_OK);
    ASSERT_EQ(second->open(tnEssenceKindMxf), TN_S_OK);

    first->setRecordState(tnEssence::kInRecord);
    EXPECT_EQ(thread.manager.recordState(), FileManager::IS_IN_RECORD);
    // The second file was never told the state. The bytes it waits for, 0 to 10 of 1000, are there
    // already, so the wait succeeds and the state it picked up can be checked afterwards.
    EXPECT_EQ(second->waitForData(0, 10, 5), TN_S_OK);
    EXPECT_EQ(second->recordState(), tnEssence::kInRecord) << "taken from the manager";

    // The first wait that finds the recording stopped ends the waiting of all.
    EXPECT_EQ(second->waitForData(2000, 10, 2), kFinished);
    EXPECT_EQ(thread.manager.recordState(), FileManager::IS_NOT_IN_RECORD);
    EXPECT_EQ(first->waitForData(2000, 10, 2), kFinished);
    EXPECT_EQ(first->recordState(), tnEssence::kNotInRecord);
    EXPECT_EQ(first->waitForData(0, 10, 0), kFinished) << "no tries: finished at once";
}

// Another process appends to the file while it is read. The child appends a
// block each time the test names one on a pipe, and the test names the next
// block only once the reader has asked for it, so the reader waits at the end
// of the file for every block.
TEST(EssenceFile, AReaderFollowsAFileThatAnotherProcessGrows) {
    ASSERT_TRUE(halvex::test::haveTool("python3"));
    // The interval is longer than in the other tests: a file that stops growing is taken for a
    // finished recording, so the child needs time between polls to receive its order and append
    // the block.
    QuickPolls quick(std::chrono::milliseconds(100));
    const fs::path dir = halvex::test::freshDir("growing");
    const fs::path file = dir / "growing.mxf";
    const fs::path commands = dir / "commands";
    halvex::test::writeFile(file, "");
    ASSERT_EQ(::mkfifo(commands.c_str(), 0600), 0);
    constexpr std::uint32_t kBlock = 100000;
    constexpr int kBlocks = 5;
    // The child says ready before it opens the pipe, since opening a pipe for reading waits until
    // someone opens it for writing. Said after the open, the line would never come, as the test
    // opens its end only after reading it. Unbuffered output puts the whole block in the file
    // before grown is reported.
    const char* script = R"(
import sys
path, commands, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
print('ready', flush=True)
with open(commands) as orders, open(path, 'ab', buffering=0) as out:
    for line in orders:
        n = int(line)
        out.write(bytes((n * 7 + i) % 251 for i in range(size)))
        print('grown', n, flush=True)
)";
    halvex::test::Child child({"python3", "-c", script, file.string(), commands.string(), std::to_string(kBlock)});
    ASSERT_EQ(child.readLine(), "ready");
    std::ofstream orders(commands);

    auto essence = essenceOn(file);
    ASSERT_EQ(essence->open(tnEssenceKindMxf), TN_S_OK);
    essence->setRecordState(tnEssence::kInRecord);

    std::mutex lock;
    std::condition_variable changed;
    // Starts below the first block's number, so the wait for block 0 cannot succeed before the
    // reader has asked for it.
    int asked = -1;
    std::vector<tnResult> results;
    std::vector<std::vector<unsigned char>> blocks;
    std::uint32_t unitsAtTheEnd = 0;
    // Should the test stop early, the reader still ends: the file stops growing.
    auto reader = std::async(std::launch::async, [&] {
        // One read more than there are blocks: the reads 0 to 4 get the five blocks, and read 5
        // waits at the end of a file that no longer grows and must come back as finished.
        for (int n = 0; n <= kBlocks; ++n) {
            {
                std::lock_guard<std::mutex> hold(lock);
                asked = n;
            }
            changed.notify_all();
            std::vector<unsigned char> bytes(kBlock);
            std::uint32_t units = 0, got = 0;
            // The lock is not held during the read. The data arrives only after the test has taken
            // the lock, seen the number asked for and sent the order, so holding it here would
            // leave both threads waiting.
            const tnResult result = essence->readFrame(3, n, 0, kBlock, kBlock, 0, 1, bytes.data(), &units, &got);
            bytes.resize(got);
            std::lock_guard<std::mutex> hold(lock);
            results.push_back(result);
            blocks.push_back(std::move(bytes));
            unitsAtTheEnd = units;
        }
    });
    for (int n = 0; n < kBlocks; ++n) {
        {
            std::unique_lock<std::mutex> hold(lock);
            // Testing for equality cannot miss a number: the reader moves on to n + 1 only when
            // block n has been read, and block n is ordered only below this line.
            ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return asked == n; }));
        }
        orders << n << std::endl;
        ASSERT_EQ(child.readLine(), "grown " + std::to_string(n));
    }
    // Closing the pipe ends the child's loop over its orders, so it exits by itself and the wait
    // for it returns.
    orders.close();
    EXPECT_EQ(child.wait(), 0);
    reader.get();

    ASSERT_EQ(results.size(), static_cast<std::size_t>(kBlocks + 1));
    for (int n = 0; n < kBlocks; ++n) {
        EXPECT_EQ(results[n], TN_S_OK) << n;
        std::vector<unsigned char> expected(kBlock);
        // The same formula as in the child's script. Its start shifts by 7 with each block, so a
        // block read from the wrong place does not match.
        for (std::uint32_t i = 0; i < kBlock; ++i) expected[i] = static_cast<unsigned char>((n * 7 + i) % 251);
        EXPECT_EQ(blocks[n], expected) << n;
    }
    EXPECT_EQ(results[kBlocks], kFinished) << "growth stopped";
    EXPECT_EQ(unitsAtTheEnd, static_cast<std::uint32_t>(kBlocks)) << "whole units present";
    EXPECT_EQ(essence->recordState(), tnEssence::kNotInRecord);
    EXPECT_EQ(essence->lastKnownSize(), std::uint64_t{kBlock} * kBlocks);
}

TEST(EssenceFile, TheKillEventEndsAWait) {
    // An auto-reset event is cleared by the wait it releases, yet a second wait must end as the
    // first did. Both modes are tried because the result may not depend on which one the event's
    // creator chose.
    for (auto mode : {halvex::platform::ResetMode::Manual, halvex::platform::ResetMode::Auto}) {
        const fs::path file = halvex::test::freshDir("kill") / "a.mxf";
        writePattern(file, 0, 1000, 1);
        auto kill = halvex::platform::NamedEvent::create(tnEssenceFile::killEventName(), mode);
        ASSERT_TRUE(kill.created());
        auto essence = essenceOn(file);
        ASSERT_EQ(essence->open(tnEssenceKindMxf), TN_S_OK);
        essence->setRecordState(tnEssence::kInRecord);

        // Polls a second apart and a thousand tries: only the event ends this soon.
        auto waited = std::async(std::launch::async, [&] { return essence->waitForData(5000, 10, 1000); });
        kill.set();
        ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(waited.get(), tnEssenceFile::kReadFailed);
        EXPECT_EQ(essence->waitForData(5000, 10, 1000), tnEssenceFile::kReadFailed) << "the event stays set";
    }
}

}  // namespace

namespace {

TEST(EssenceFile, CloseReportsBytesThatNeverReachedTheDisk) {
    tnEssenceFile full(256, tnEssence::kNoFileManager);
    full.setPath(tn::Path::file(L"\\dev\\full"));
    ASSERT_EQ(full.openReadWrite(), TN_S_OK);
    const auto bytes = pattern(0, 100, 1);
    ASSERT_EQ(full.write(bytes.data(), 100), TN_S_OK) << "gathered, not yet written";
    // The write had already been reported as good, so the close is the first chance to tell of the
    // loss and its result must not be ignored. The file counts as closed even so.
    EXPECT_EQ(full.close(), tnEssenceFile::kDiskFull);
    EXPECT_FALSE(full.isOpen());

    const fs::path file = halvex::test::freshDir("close") / "fine.bin";
    auto essence = essenceOn(file, tnEssence::kNoFileManager, 256);
    ASSERT_EQ(essence->create(), TN_S_OK);
    ASSERT_EQ(essence->write(bytes.data(), 100), TN_S_OK);
    EXPECT_EQ(essence->close(), TN_S_OK);
    EXPECT_EQ(essence->close(), TN_S_OK) << "closing a closed file";
    EXPECT_EQ(fs::file_size(file), 100u);
}

// A full disk (the system's full device) is named as one, with the system's
// words, wherever the gathered bytes meet it: at a seek or skip that writes
// them out first, at a write past the buffer, at the close.
TEST(EssenceFile, AFullDiskIsReportedAsOneWhereverItIsMet) {
    // The four actions run on a file that holds 100 gathered bytes. The seek, the skip and the
    // close carry no data of their own, so the failure they report belongs to that earlier write.
    const struct {
        const char* what;
        std::function<tnResult(tnEssenceFile&)> act;
    } cases[] = {
        {"seek", [](tnEssenceFile& f) { return f.seek(0); }},
        {"skip", [](tnEssenceFile& f) { return f.skip(10); }},
        {"write",
         [](tnEssenceFile& f) {
             // 1 MiB is more than a 256 KiB chunk, so the call goes to the device at once instead
             // of joining the gathered bytes.
             const auto more = pattern(0, 1 << 20, 3);
             return f.write(more.data(), static_cast<std::uint32_t>(more.size()));
         }},
        {"close", [](tnEssenceFile& f) { return f.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for each row, begun before the file is opened, so that a line logged in an
        // earlier row cannot satisfy the check.
        halvex::test::CapturedLog log;
        tnEssenceFile full(256, tnEssence::kNoFileManager);
        full.setPath(tn::Path::file(L"\\dev\\full"));
        ASSERT_EQ(full.openReadWrite(), TN_S_OK);
        const auto bytes = pattern(0, 100, 1);
        ASSERT_EQ(full.write(bytes.data(), 100), TN_S_OK) << "gathered, not yet written";
        EXPECT_EQ(c.act(full), tnEssenceFile::kDiskFull);
        EXPECT_FALSE(log.linesWith("No space left on device").empty()) << log.text();
        full.close();
    }
}

TEST(EssenceFile, AFileCreatedAfterReadingAnotherIsWrittenFromItsStart) {
    const fs::path dir = halvex::test::freshDir("recreate");
    writePattern(dir / "source.bin", 0, 5000, 1);
    auto essence = essenceOn(dir / "source.bin", tnEssence::kNoFileManager, 256);
    ASSERT_EQ(essence->open(tnEssenceKindRaw), TN_S_OK);
    std::vector<unsigned char> read(5000);
    ASSERT_EQ(essence->read(read.data(), 5000), TN_S_OK);
    essence->close();

    const fs::path target = dir / "target.bin";
    essence->setPath(pathOf(target));
    ASSERT_EQ(essence->create(), TN_S_OK);
    // The same object had read to position 5000 in the source. Were that position or the source's
    // bytes kept across the new path, the first write would land 5000 bytes into the target.
    EXPECT_EQ(essence->position(), 0u);
    const auto body = pattern(0, 100, 2);
    const auto header = pattern(0, 4, 3);
    ASSERT_EQ(essence->write(body.data(), 100), TN_S_OK);
    // The first bytes are patched while the body is still gathered, and the following write must
    // go on at 100, not at 4. The result is 200 bytes with only the first four replaced.
    ASSERT_EQ(essence->writeAt(0, 4, header.data()), TN_S_OK);
    ASSERT_EQ(essence->write(body.data(), 100), TN_S_OK);
    ASSERT_EQ(essence->close(), TN_S_OK);

    std::vector<unsigned char> expected = body;
    std::copy(header.begin(), header.end(), expected.begin());
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(halvex::test::readFile(target), std::string(expected.begin(), expected.end()));
}

}  // namespace

namespace {

// The manager holds plain pointers: a file it still lists after the file is
// gone would be closed through a dangling pointer when its list fills up.
TEST(EssenceFile, AFileLeavesItsManagersListWhateverHappenedSinceItsOpen) {
    const fs::path dir = halvex::test::freshDir("leave");
    writePattern(dir / "a.mxf", 0, 64, 1);
    // In the first row the file changes lists, so it has to leave the list of its new kind too. In
    // the second it no longer counts as open when it is destroyed, so leaving the list must not
    // depend on its being open.
    const struct {
        const char* name;
        std::function<void(tnEssenceFile&)> meanwhile;
    } cases[] = {
        {"opened again as another kind", [](tnEssenceFile& file) { file.open(tnEssenceKindGeneric); }},
        {"buffer closed by its other owner", [](tnEssenceFile& file) { file.getBuffer()->close(); }},
    };
    for (const auto& c : cases) {
        ManagedThread thread;
        auto essence = essenceOn(dir / "a.mxf", thread.slot);
        ASSERT_EQ(essence->open(tnEssenceKindMxf), TN_S_OK) << c.name;
        c.meanwhile(*essence);
        // The file is destroyed while the manager still lives, so both lists can be examined for a
        // pointer left behind.
        essence.reset();
        EXPECT_TRUE(thread.manager.files(tnEssenceKindMxf).empty()) << c.name;
        EXPECT_TRUE(thread.manager.files(tnEssenceKindGeneric).empty()) << c.name;
    }
}

}  // namespace

// A new file is written under a hidden temporary name and takes its own name
// only once closed whole: a write cut short (the process killed, a failure
// that removes it) never leaves a file under the name that could pass for
// the whole one, nor destroys the earlier file of that name.
TEST(EssenceFile, ANewFileTakesItsNameOnlyWhenClosedWhole) {
    const fs::path dir = halvex::test::freshDir("staged");
    const fs::path file = dir / "movie.mov";
    const fs::path temporary = dir / ".movie.mov.part";
    EXPECT_EQ(tnEssenceFile::temporaryPathOf(pathOf(file)).str(), pathOf(temporary).str()) << "beside it, hidden";
    const auto bytes = pattern(0, 300000, 5);
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "a new name");
        if (earlier) halvex::test::writeFile(file, "earlier");
        auto essence = essenceOn(file, tnEssence::kNoFileManager, 256);
        ASSERT_EQ(essence->create(), TN_S_OK);
        ASSERT_EQ(essence->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), TN_S_OK);
        // The flush makes the size on disk the full 300000 bytes. Even then the final name must
        // not show the new file: it is absent in the first pass and still belongs to the earlier
        // file in the second.
        essence->flush();
        EXPECT_EQ(fs::file_size(temporary), bytes.size());
        EXPECT_EQ(fs::exists(file), earlier);
        ASSERT_EQ(essence->close(), TN_S_OK);
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_EQ(halvex::test::readFile(file), std::string(bytes.begin(), bytes.end()));

        // A write given up goes, and what was there before it stays.
        ASSERT_EQ(essence->create(), TN_S_OK);
        ASSERT_EQ(essence->write(bytes.data(), 1000), TN_S_OK);
        EXPECT_EQ(essence->remove(), TN_S_OK);
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_EQ(halvex::test::readFile(file), std::string(bytes.begin(), bytes.end()));
        fs::remove(file);
    }
}

// While an in-place hold lives (a transfer of a growing source, whose
// destination is used while it grows), a new file is written under its own
// name; removing it removes it there.
TEST(EssenceFile, AFileOfAGrowingTransferIsWrittenInPlace) {
    const fs::path dir = halvex::test::freshDir("inplace");
    const fs::path file = dir / "growing.mxf";
    // The hold works through its lifetime, so it has to be a named object that exists before
    // create is called. An unnamed one would be gone by the next line.
    const tnOutputPlacement::InPlace hold;
    auto essence = essenceOn(file, tnEssence::kNoFileManager, 256);
    ASSERT_EQ(essence->create(), TN_S_OK);
    ASSERT_EQ(essence->write("grows", 5), TN_S_OK);
    essence->flush();
    EXPECT_EQ(halvex::test::readFile(file), "grows");
    EXPECT_FALSE(fs::exists(dir / ".growing.mxf.part"));
    EXPECT_EQ(essence->remove(), TN_S_OK);
    EXPECT_FALSE(fs::exists(file));
}

// A file this process reads (a transfer's source, however its path is spelt)
// is never created afresh: its bytes stay as they are.
TEST(EssenceFile, AFileThisProcessReadsIsNotCreatedAfresh) {
    const fs::path dir = halvex::test::freshDir("samefile");
    writePattern(dir / "source.mov", 0, 1000, 3);
    fs::create_directory(dir / "sub");
    auto source = essenceOn(dir / "source.mov");
    ASSERT_EQ(source->open(tnEssenceKindQuickTime), TN_S_OK);
    // The path differs as text but leads to the same file, so the check must compare the files
    // themselves and not their names. The folder sub has to exist, or the way through it and back
    // would not resolve.
    auto destination = essenceOn(dir / "sub" / ".." / "source.mov", tnEssence::kNoFileManager, 256);
    EXPECT_EQ(destination->create(), tnEssenceFile::kSameFile);
    EXPECT_FALSE(destination->isOpen());
    // The refusal has to come before the file is truncated or replaced, which the unchanged 1000
    // bytes show.
    EXPECT_EQ(fs::file_size(dir / "source.mov"), 1000u);
    source->close();
    EXPECT_EQ(destination->create(), TN_S_OK) << "once nobody reads it";
    EXPECT_EQ(destination->remove(), TN_S_OK);
}
