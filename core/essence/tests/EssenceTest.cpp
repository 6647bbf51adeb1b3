/*
 * Pins down what the tnEssence base class does for its subclasses: path handling, default answers,
 * the buffer lock, wait settings, copying, the frame cache per track type, and the four-character
 * code helpers. The tests work through PlainEssence, a minimal subclass that fills in the required
 * overrides, records calls that reach it and gives direct access to some member fields. Each test
 * builds its own essences, so no state passes from one test to another. Several tests feed rows of
 * a local table through the same calls, while others make a sequence of calls on one object, where
 * the order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tnEssence.h"
#include "tnException.h"

namespace {

// The least an essence must supply; everything else keeps the defaults.
class PlainEssence : public tnEssence {
public:
    explicit PlainEssence(std::int32_t slot = kNoFileManager) : tnEssence(slot) {}

    tnResult close() override { return TN_S_OK; }
    bool isRandomAccess() const override { return false; }
    bool exists() override { return false; }
    // Stores straight into the field, so the copy test can plant a value and read it back through
    // heldRecordState().
    void setRecordState(std::int32_t state) override { m_recordState = state; }
    void unlockBuffer() override { ++unlocks; }

    using tnEssence::waitForData;
    // Declaring this override would hide the base overloads of the same name, hence the using
    // declaration above it. The one- and two-argument forms end up here with the stored settings
    // filled in, and the call is logged instead of waiting.
    tnResult waitForData(std::uint64_t position, std::uint32_t length, std::uint32_t tries) override {
        waits.push_back({position, length, tries});
        return TN_S_OK;
    }

    struct Wait {
        std::uint64_t position;
        std::uint32_t length;
        std::uint32_t tries;
    };
    // One entry per call, in call order, which is why the wait test can address them by index.
    std::vector<Wait> waits;
    // A counter and not a flag, so that a second unlock would show up as 2.
    int unlocks = 0;

    void setSizeFields(std::uint64_t size, std::int64_t time) {
        m_lastKnownSize = size;
        m_sizeTime = time;
    }
    void setServer(const std::wstring& server, std::int32_t port) {
        m_server = server;
        m_port = port;
    }
    void setPosition(std::uint64_t position) { m_position = position; }
    std::int32_t heldRecordState() const { return m_recordState; }
};

TEST(Essence, SetPathJoinsFolderAndNameWithOneSeparator) {
    const struct {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* expected;
    } cases[] = {
        {L"D:\\Media", L"clip.mxf", L"D:\\Media\\clip.mxf"},
        {L"D:\\Media\\", L"clip.mxf", L"D:\\Media\\clip.mxf"},
        {L"\\\\server\\share\\in", L"a.mov", L"\\\\server\\share\\in\\a.mov"},
        // Without a name the folder text is the whole file path.
        {L"D:\\Media\\clip.mxf", nullptr, L"D:\\Media\\clip.mxf"},
    };
    for (const auto& c : cases) {
        // A fresh essence per row keeps a path set by an earlier row from making a later one pass.
        PlainEssence essence;
        EXPECT_EQ(essence.setPath(c.folder, c.name), TN_S_OK);
        EXPECT_EQ(essence.getPath().str(), c.expected) << c.folder;
    }
    // The overload that takes a finished tn::Path must give the same text as the row that joined
    // this folder and name.
    PlainEssence essence;
    essence.setPath(tn::Path::file(L"\\\\server\\share\\in\\a.mov"));
    EXPECT_EQ(essence.getPath().str(), L"\\\\server\\share\\in\\a.mov");
}

// A null argument keeps that part of the path. A new folder replaces just the last level, with or
// without a trailing separator, so D:\Out\Cam1 becomes D:\Out\Cam2. The extension starts at the
// last dot: a.b.mov with stem c gives c.mov, and with extension mxf gives a.b.mxf. The new
// extension is passed without its dot, which is added even when the old name had none.
TEST(Essence, RenamePathExchangesTheLastFolderLevelStemAndExtension) {
    const struct {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* newFolder;
        const wchar_t* newStem;
        const wchar_t* newExtension;
        const wchar_t* expected;
    } cases[] = {
        {L"D:\\Out\\Cam1\\", L"clip.mxf", L"Cam2", nullptr, nullptr, L"D:\\Out\\Cam2\\clip.mxf"},
        {L"D:\\Out\\Cam1", L"clip.mxf", L"Cam2", nullptr, nullptr, L"D:\\Out\\Cam2\\clip.mxf"},
        {L"\\\\srv\\share\\x\\", L"a.mov", L"y", nullptr, nullptr, L"\\\\srv\\share\\y\\a.mov"},
        {L"D:\\Out", L"clip", nullptr, L"take", L"mxf", L"D:\\Out\\take.mxf"},
        {L"D:\\Out", L"a.b.mov", nullptr, L"c", nullptr, L"D:\\Out\\c.mov"},
        {L"D:\\Out", L"a.b.mov", nullptr, nullptr, L"mxf", L"D:\\Out\\a.b.mxf"},
        {L"D:\\Out", L"clip.mov", nullptr, nullptr, nullptr, L"D:\\Out\\clip.mov"},
    };
    for (const auto& c : cases) {
        PlainEssence essence;
        essence.renamePath(c.folder, c.name, c.newFolder, c.newStem, c.newExtension);
        EXPECT_EQ(essence.getPath().str(), c.expected) << c.folder << L" " << c.name;
    }
}

TEST(Essence, BaseAnswersWhatNoTransportOverrides) {
    PlainEssence essence;
    unsigned char byte = 0;
    tnEssence::IoBuffer piece{&byte, 1};
    std::uint32_t count = 0;
    // The lambdas capture by reference and run later, in list order, on the same essence. Effects
    // of one call therefore remain for the checks after the loop. The waitForData row names the
    // base class explicitly, because a plain call would reach the override in PlainEssence and
    // return TN_S_OK.
    const std::vector<std::pair<const char*, std::function<tnResult()>>> notImplemented = {
        {"initialise", [&] { return essence.initialise(); }},
        {"connect", [&] { return essence.connect(L"host", 21, L"u", L"p", true); }},
        {"login", [&] { return essence.login(L"u", L"p"); }},
        {"create", [&] { return essence.create(); }},
        {"open", [&] { return essence.open(8); }},
        {"openReadWrite", [&] { return essence.openReadWrite(); }},
        {"disconnect", [&] { return essence.disconnect(); }},
        {"remove", [&] { return essence.remove(); }},
        {"abortAndRemove", [&] { return essence.abortAndRemove(); }},
        {"read", [&] { return essence.read(&byte, 1); }},
        {"readUncached", [&] { return essence.readUncached(&byte, 1); }},
        {"write", [&] { return essence.write(&byte, 1); }},
        {"writeAt", [&] { return essence.writeAt(0, 1, &byte); }},
        {"receive", [&] { return essence.receive(&piece, 1, &count); }},
        {"send", [&] { return essence.send(&piece, 1, &count, &count, false); }},
        {"waitForSend", [&] { return essence.waitForSend(0, &count, true, &count); }},
        {"readFrame", [&] { return essence.readFrame(3, 0, 0, 1, 1, 1, 1, &byte, &count, &count); }},
        {"writeBlock", [&] { return essence.writeBlock(&byte, 1); }},
        {"seekFrame", [&] { return essence.seekFrame(3, 0, 0, 1, 1, 1, 1, 0, &count); }},
        {"skip", [&] { return essence.skip(1); }},
        {"seek", [&] { return essence.seek(1); }},
        {"waitForData", [&] { return essence.tnEssence::waitForData(0, 1, 1); }},
    };
    for (const auto& [name, call] : notImplemented) EXPECT_EQ(call(), TN_E_NOTIMPL) << name;

    // The 8 comes from the open(8) row above: the kind is stored although the call itself answers
    // TN_E_NOTIMPL.
    EXPECT_EQ(essence.essenceKind(), 8u) << "open keeps the kind it was given";
    EXPECT_FALSE(essence.isOpen());
    EXPECT_EQ(essence.recordState(), -2);
    EXPECT_EQ(essence.inRecordTest(), -2);
    EXPECT_EQ(essence.setBufferMode(3), 2u);
    EXPECT_EQ(essence.readUInt64BE(), 0u);
    EXPECT_EQ(essence.readUInt32BE(), 0u);
    EXPECT_EQ(essence.readUInt16BE(), 0u);
    EXPECT_EQ(essence.readUInt8(), 0u);
    EXPECT_EQ(essence.readUInt64BEUncached(), 0u);
    EXPECT_EQ(essence.readUInt32BEUncached(), 0u);
    EXPECT_EQ(essence.readUInt16BEUncached(), 0u);
    EXPECT_EQ(essence.readUInt8Uncached(), 0u);
    EXPECT_EQ(essence.position(), 0u);
    EXPECT_EQ(essence.recordState(), -2) << "nothing above changed the state";

    essence.setDataOffset(4096);
    EXPECT_EQ(essence.dataOffset(), 4096u);

    // A catch block is used because both the code and the message are compared. ADD_FAILURE covers
    // the case where nothing is thrown, which would otherwise pass silently.
    try {
        essence.refreshSize();
        ADD_FAILURE() << "refreshSize of the base must throw";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        EXPECT_EQ(e.message(), L"Not possible to update file size");
    }
}

TEST(Essence, BuffLockUnlocksOnceWhereverItEnds) {
    PlainEssence essence;
    {
        tnEssence::BuffLock lock = essence.lockBuffer();
        EXPECT_EQ(essence.unlocks, 0);
        // The move hands the duty to unlock to the new guard. Both guards are destroyed at the
        // closing brace, so if the old one still held the duty the count would be 2.
        tnEssence::BuffLock moved(std::move(lock));
        EXPECT_EQ(essence.unlocks, 0);
    }
    EXPECT_EQ(essence.unlocks, 1);
}

TEST(Essence, WaitsUseTheStoredWaitSettings) {
    PlainEssence essence;
    EXPECT_EQ(essence.waitPolls(), 5u);
    EXPECT_EQ(essence.waitBytes(), 50000000u);
    // Position only: length and tries both come from the stored settings, here still the defaults
    // of 50000000 and 5.
    essence.waitForData(100);
    essence.setWaitPolls(9);
    essence.setWaitBytes(4000);
    essence.waitForData(200);
    // An explicit length of 7 wins over the stored 4000, while the tries still come from the
    // stored 9.
    essence.waitForData(300, 7);
    // ASSERT stops the test here on a wrong count, since indexing a shorter vector below would be
    // undefined behaviour.
    ASSERT_EQ(essence.waits.size(), 3u);
    EXPECT_EQ(essence.waits[0].position, 100u);
    EXPECT_EQ(essence.waits[0].length, 50000000u);
    EXPECT_EQ(essence.waits[0].tries, 5u);
    EXPECT_EQ(essence.waits[1].length, 4000u);
    EXPECT_EQ(essence.waits[1].tries, 9u);
    EXPECT_EQ(essence.waits[2].length, 7u);
    EXPECT_EQ(essence.waits[2].tries, 9u);
}

TEST(Essence, CopiesTakeTheFileStateButNotTheTransportOrWaitSettings) {
    PlainEssence source(7);
    source.setPath(L"D:\\Media", L"clip.mxf");
    source.setServer(L"ftp01", 21);
    source.setSizeFields(123456, 1700000000);
    source.setPosition(999);
    source.setDataOffset(64);
    source.setRecordState(1);
    // Called for its side effect of setting the kind to 8, so that the 0 seen in the copy proves
    // the kind was left behind.
    source.open(8);
    source.setWaitPolls(2);
    source.setWaitBytes(10);

    // Copy construction takes the path, size fields, position, data offset, record state and slot.
    // Server, port, kind and wait settings start at their defaults instead.
    PlainEssence copy(source);
    EXPECT_EQ(copy.getPath().str(), L"D:\\Media\\clip.mxf");
    EXPECT_EQ(copy.lastKnownSize(), 123456u);
    EXPECT_EQ(copy.sizeTime(), 1700000000);
    EXPECT_EQ(copy.position(), 999u);
    EXPECT_EQ(copy.dataOffset(), 64u);
    EXPECT_EQ(copy.heldRecordState(), 1);
    EXPECT_EQ(copy.fileManagerSlot(), 7);
    EXPECT_EQ(copy.server(), L"");
    EXPECT_EQ(copy.port(), 0);
    EXPECT_EQ(copy.essenceKind(), 0u);
    EXPECT_EQ(copy.waitPolls(), 5u);
    EXPECT_EQ(copy.waitBytes(), 50000000u);

    PlainEssence assigned;
    // Values that differ from both the source and the defaults, so the checks can tell "kept" from
    // "copied" and from "reset".
    assigned.setServer(L"ftp02", 2121);
    assigned.setWaitPolls(3);
    assigned = source;
    EXPECT_EQ(assigned.getPath().str(), L"D:\\Media\\clip.mxf");
    EXPECT_EQ(assigned.position(), 999u);
    EXPECT_EQ(assigned.fileManagerSlot(), 7);
    EXPECT_EQ(assigned.server(), L"ftp02") << "an assigned essence keeps its own transport";
    EXPECT_EQ(assigned.waitPolls(), 3u);

    // Self-assignment must leave the state intact.
    assigned = assigned;
    EXPECT_EQ(assigned.position(), 999u);
}

// Makes a block whose first byte identifies it. It is just four bytes long, whatever size the
// callers pass along with it, so the tests must not read further than that.
std::unique_ptr<std::uint8_t[]> block(std::uint8_t fill) {
    auto data = std::make_unique<std::uint8_t[]>(4);
    std::fill_n(data.get(), 4, fill);
    return data;
}

TEST(Essence, EachTrackTypeHasAFrameCacheOfItsOwn) {
    PlainEssence essence;
    // After the data come the size, the number of frames and the tag. This entry covers frames 10
    // to 14.
    essence.addCachedFrame(4, 10, block(0xA4), 1920, 5, 0);
    essence.addCachedFrame(3, 10, block(0x03), 144000, 1, 0);
    essence.addCachedFrame(5, 12, block(0x05), 10240, 1, 0x10002);  // the tag is cut to 16 bits
    essence.addCachedFrame(6, 10, block(0x06), 1, 1, 0);            // no cache: dropped

    const std::uint8_t* data = nullptr;
    // Starts at 99 so that the expected 3 must have been written by the call: frame 13 minus start
    // 10.
    std::uint32_t offset = 99;
    EXPECT_EQ(essence.getCachedFrame(4, 13, data, &offset, 0), 1920);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 0xA4);
    EXPECT_EQ(offset, 3u);
    EXPECT_TRUE(essence.hasCachedFrame(4, 14));
    EXPECT_FALSE(essence.hasCachedFrame(3, 11)) << "the audio entry is not a video entry";
    EXPECT_TRUE(essence.hasCachedFrame(3, 10));
    EXPECT_FALSE(essence.hasCachedFrame(5, 12)) << "tag 2, not 0";
    // The offset pointer may be null when the caller doesn't need it.
    EXPECT_EQ(essence.getCachedFrame(5, 12, data, nullptr, 2), 10240);
    EXPECT_EQ(data[0], 0x05);

    EXPECT_EQ(essence.getCachedFrame(6, 10, data, &offset, 0), TN_E_INVALID_TRACK_NUMBER);
    EXPECT_FALSE(essence.hasCachedFrame(6, 10));
    EXPECT_EQ(essence.frameCache(6), nullptr);

    // The tag is cut to 16 bits on removal too: 0x10000 becomes 0 and matches the entry stored
    // with tag 0. The audio entry at the same start frame stays.
    essence.removeCachedFrame(4, 10, 0x10000);
    EXPECT_FALSE(essence.hasCachedFrame(4, 10));
    EXPECT_TRUE(essence.hasCachedFrame(3, 10));
}

TEST(Essence, TrimmingDropsEntriesThatStartBeforeTheFrameInEveryCache) {
    PlainEssence essence;
    for (std::uint32_t type : {3u, 4u, 5u}) {
        // Each entry spans 60 frames, so they cover 0-59, 99-158, 100-159 and 150-209. Overlapping
        // entries are kept side by side.
        for (std::uint32_t start : {0u, 99u, 100u, 150u}) essence.addCachedFrame(type, start, block(1), 1, 60, 0);
    }
    // The start frame decides, not the reach: 0 and 99 go, 100 and 150 stay, the bound itself
    // included.
    essence.trimCaches(100);
    for (std::uint32_t type : {3u, 4u, 5u}) {
        EXPECT_EQ(essence.frameCache(type)->size(), 2u) << type;
        EXPECT_FALSE(essence.hasCachedFrame(type, 99)) << "the entry from 99 was dropped, though it reached 158";
        EXPECT_TRUE(essence.hasCachedFrame(type, 100));
        // Frame 209 is the last one of the entry from 150 (150 + 60 - 1).
        EXPECT_TRUE(essence.hasCachedFrame(type, 209));
    }
}

TEST(Essence, CopiesStartWithEmptyFrameCaches) {
    PlainEssence source;
    source.setPath(L"D:\\Media", L"clip.mxf");
    source.setPosition(512);
    source.addCachedFrame(3, 0, block(1), 1, 1, 0);
    PlainEssence copy(source);
    EXPECT_FALSE(copy.hasCachedFrame(3, 0));
    EXPECT_TRUE(copy.frameCache(3)->empty());
    EXPECT_EQ(copy.position(), 512u);
    EXPECT_EQ(copy.getPath().str(), L"D:\\Media\\clip.mxf");
    PlainEssence assigned;
    // Planted in the video cache, while the source holds an audio entry, so a kept cache and a
    // copied one can be told apart.
    assigned.addCachedFrame(4, 0, block(2), 1, 1, 0);
    assigned = source;
    EXPECT_TRUE(assigned.hasCachedFrame(4, 0)) << "an assigned essence keeps its own caches";
    EXPECT_FALSE(assigned.hasCachedFrame(3, 0));
    EXPECT_TRUE(source.hasCachedFrame(3, 0));
}

TEST(Essence, FourCharacterCodes) {
    // The highest byte is the first character: 0x61706368 reads 61 70 63 68, "apch". Some texts
    // are split in two literals because a hex escape takes every hex digit that follows, and A, B
    // and C are hex digits. The rows around the limits show 0x20 and 0x7F passing as printable and
    // 0x1F and 0x80 not, with one such byte enough to mark the whole code.
    const struct {
        std::uint32_t code;
        const char* text;
        bool unprintable;
    } cases[] = {
        {0x61706368, "apch", false},
        {0x41564331, "AVC1", false},
        {0x20202020, "    ", false},
        {0x7F414243,
         "\x7F"
         "ABC",
         false},
        {0x1F414243,
         "\x1F"
         "ABC",
         true},
        {0x41424380, "ABC\x80", true},
    };
    for (const auto& c : cases) {
        // The explicit length of 4 compares exactly four characters, unprintable ones included.
        EXPECT_EQ(fourCCText(c.code), std::string(c.text, 4));
        EXPECT_EQ(fourCCIsUnprintable(c.code), c.unprintable) << std::hex << c.code;
    }
}

}  // namespace
