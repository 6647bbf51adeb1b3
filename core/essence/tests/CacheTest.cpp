/*
 * Tests the caches that hold GXF blocks between reading and use: the lookup by unit and stream
 * they share, the video cache's hand-over of frames, the pool that lends their memory again, and
 * the audio cache's excess bytes. Blocks are filled with short texts, so an expectation names the
 * block that should answer. Where memory must be reused rather than made anew, a test notes the
 * raw address before giving the block away and compares it later; such a pointer serves only as an
 * identity.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "tnException.h"
#include "tnGxfCache.h"

using halvex::test::CapturedLog;

namespace {

// A block whose bytes spell its name, so a hit shows which block answered.
std::unique_ptr<std::uint8_t[]> block(const std::string& text) {
    // No terminator is stored, so the length passed to a cache along with the block has to match
    // the text.
    auto bytes = std::make_unique<std::uint8_t[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    return bytes;
}

std::string text(const std::uint8_t* data, std::uint32_t length) {
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string("<none>");
}

// What find answers: the block's text, or "<none>" when data was left alone.
std::string found(const tnCache& cache, std::uint32_t unit, std::uint16_t key, std::uint32_t* offset = nullptr) {
    const std::uint8_t* data = nullptr;
    const std::uint32_t value = cache.find(unit, data, offset, key);
    if (value == 0) return data ? "touched" : "<none>";
    return text(data, value);
}

}  // namespace

// The arguments of add are first unit, bytes, length in bytes, number of units and stream. Unit 7
// of stream 2 lies in both "five" and "six-later", and the one added first answers; unit 8 is past
// "five", so "six-later" answers with offset 8 - 6 = 2. The block at 0xFFFFFFFE claims 4 units but
// covers only the last two numbers, so unit 0 is a miss.
TEST(Cache, FindAnswersFromTheFirstBlockCoveringTheUnitInItsStream) {
    tnCache cache;
    cache.add(5, block("five"), 4, 3, 2);          // units 5..7 of stream 2
    cache.add(6, block("six-later"), 9, 10, 2);    // overlaps 6..7, added later
    cache.add(5, block("other"), 5, 3, 3);         // same units, stream 3
    cache.add(0xFFFFFFFE, block("top"), 3, 4, 2);  // would wrap past 32 bits
    const struct {
        std::uint32_t unit;
        std::uint16_t key;
        std::string block;
        std::uint32_t offset;
    } cases[] = {
        {7, 2, "five", 2},         {5, 2, "five", 0},   {4, 2, "<none>", 0},     {8, 2, "six-later", 2},
        {7, 3, "other", 2},        {7, 4, "<none>", 0}, {15, 2, "six-later", 9}, {16, 2, "<none>", 0},
        {0xFFFFFFFF, 2, "top", 1}, {0, 2, "<none>", 0},
    };
    for (const auto& c : cases) {
        // A value no case expects, which shows that find writes the offset on a miss too, as 0.
        std::uint32_t offset = 77;
        EXPECT_EQ(found(cache, c.unit, c.key, &offset), c.block) << c.unit << "/" << c.key;
        EXPECT_EQ(offset, c.offset) << c.unit << "/" << c.key;
    }
    EXPECT_EQ(found(cache, 6, 2), "five") << "the offset may be left out";
}

// A block is removed by its first unit and stream together, one for each call. Two blocks share
// unit 5 of stream 1, so the first removal uncovers "second" and the next leaves nothing there,
// while "keyed" in stream 2 stays throughout.
TEST(Cache, RemoveTakesOutOneMatchingBlockFromTheFront) {
    tnCache cache;
    cache.add(5, block("first"), 5, 1, 1);
    cache.add(5, block("second"), 6, 1, 1);
    cache.add(5, block("keyed"), 5, 1, 2);
    cache.remove(5, 1);
    EXPECT_EQ(found(cache, 5, 1), "second");
    EXPECT_EQ(found(cache, 5, 2), "keyed");
    cache.remove(6, 1);  // nothing starts there
    cache.remove(5, 3);
    EXPECT_EQ(cache.size(), 2u);
    cache.remove(5, 1);
    EXPECT_EQ(found(cache, 5, 1), "<none>");
    EXPECT_EQ(cache.size(), 1u);
}

// removeBefore goes by a block's first unit, not by the units it covers: with a limit of 10 the
// blocks at 0 and 9 go, and those at 10 and 12 stay. They are added out of order, so the result
// does not rest on a sorted list.
TEST(Cache, RemoveBeforeAndClearDeleteBlocks) {
    tnCache cache;
    for (std::uint32_t first : {9u, 0u, 10u, 12u}) cache.add(first, block("b" + std::to_string(first)), 3, 5, 1);
    cache.removeBefore(10);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(found(cache, 9, 1), "<none>") << "the block at 9 is gone, though it covered 10 to 13";
    EXPECT_EQ(found(cache, 11, 1), "b10");
    cache.clear();
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(found(cache, 12, 1), "<none>");
    cache.add(1, block("again"), 5, 1, 1);
    EXPECT_EQ(found(cache, 1, 1), "again") << "a cleared cache is usable";
}

// Oldest means added first, not lowest in number: frame 40 is added before frame 38 and comes out
// before it. The bytes pass to the caller's pointer and the entry leaves the cache.
TEST(GxfVideoCache, TakeFirstHandsOverTheOldestFrameWithItsCode) {
    tnGxfVidCache cache;
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t unit = 99;
    tnResult code = 7;
    EXPECT_EQ(cache.takeFirst(data, &unit, code), 0u);
    EXPECT_EQ(unit, 0u);
    EXPECT_EQ(code, 7) << "an empty cache leaves the code alone";
    EXPECT_FALSE(data);

    cache.add(std::make_unique<tnGXFVidCacheEntry>(40, block("precharge"), 9, TN_S_PRECHARGE));
    cache.add(std::make_unique<tnGXFVidCacheEntry>(38, block("frame38"), 7, 0));
    EXPECT_EQ(found(cache, 40, 1), "precharge") << "entries of GXF frames cover one unit of stream 1";

    // Set to 99 again so that the 0 expected below must come from takeFirst; it is not the frame's
    // own number, 40.
    unit = 99;
    ASSERT_EQ(cache.takeFirst(data, &unit, code), 9u);
    EXPECT_EQ(text(data.get(), 9), "precharge");
    EXPECT_EQ(code, TN_S_PRECHARGE);
    EXPECT_EQ(unit, 0u);
    EXPECT_EQ(cache.size(), 1u);

    ASSERT_EQ(cache.takeFirst(data, nullptr, code), 7u);
    EXPECT_EQ(text(data.get(), 7), "frame38");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(cache.empty());
}

// The pool is made to keep two blocks. A length of 70000 with a granularity of 0x10000 gives
// 0x20000, while take without a granularity gives exactly the 100 bytes asked for. Reuse looks for
// a block that is large enough, starting with the one given back last, so 90 bytes get the
// 100-byte block.
TEST(GxfBlockPool, LendsTheLastBlockGivenBackThatFitsAndKeepsTheLargest) {
    tnGxfBlockPool pool(2);
    tnGxfBlockPool::Block fresh = pool.take(70000, 0x10000);
    EXPECT_EQ(fresh.capacity, 0x20000u) << "a new block is rounded up to the granularity";
    tnGxfBlockPool::Block small = pool.take(100);
    EXPECT_EQ(small.capacity, 100u);
    const std::uint8_t* large = fresh.data.get();
    const std::uint8_t* smallData = small.data.get();
    pool.giveBack(std::move(fresh));
    pool.giveBack(std::move(small));
    EXPECT_EQ(pool.keptCount(), 2u);

    tnGxfBlockPool::Block again = pool.take(90);
    EXPECT_EQ(again.data.get(), smallData) << "the block given back last that fits";
    tnGxfBlockPool::Block big = pool.take(0x20000);
    EXPECT_EQ(big.data.get(), large) << "a block of exactly the length fits";
    EXPECT_EQ(pool.keptCount(), 0u);
    tnGxfBlockPool::Block none = pool.take(0x20001, 0x10000);
    EXPECT_EQ(none.capacity, 0x30000u) << "no kept block is large enough: a new one";

    // Full: the smallest block goes, whichever it is.
    pool.giveBack(std::move(big));
    // The pool now holds 0x20000 and 100 bytes and is full. The 0x30000 block given back next
    // pushes out the 100-byte one, although that one came back later than the 0x20000 block.
    pool.giveBack(std::move(again));
    pool.giveBack(std::move(none));
    EXPECT_EQ(pool.keptCount(), 2u);
    // Taking both blocks and adding their capacities avoids relying on their order. Had the
    // 100-byte block stayed, the sum would be 0x20064 or 0x30064.
    tnGxfBlockPool::Block any = pool.take(1);
    tnGxfBlockPool::Block other = pool.take(1);
    EXPECT_EQ(any.capacity + other.capacity, 0x50000u) << "the smallest block was freed";
    pool.giveBack(std::move(any));
    pool.giveBack(std::move(other));
    pool.giveBack({});
    EXPECT_EQ(pool.keptCount(), 2u) << "nothing given back, nothing kept";
}

// Follows a frame's memory round: frameBlock lends it, the test fills it, addFrame hands it to the
// cache, and takeFirstInto copies the bytes out and keeps the block for the next frame.
TEST(GxfVideoCache, FramesReadIntoPoolBlocksAreCopiedOutAndTheirBlocksLentAgain) {
    tnGxfVidCache cache;
    const std::string first = "I frame, the larger one";
    const std::string second = "B frame";
    tnGxfBlockPool::Block block1 = cache.frameBlock(static_cast<std::uint32_t>(first.size()));
    std::memcpy(block1.data.get(), first.data(), first.size());
    const std::uint8_t* memory = block1.data.get();
    cache.addFrame(7, std::move(block1), static_cast<std::uint32_t>(first.size()), TN_S_PRECHARGE);
    tnGxfBlockPool::Block block2 = cache.frameBlock(static_cast<std::uint32_t>(second.size()));
    std::memcpy(block2.data.get(), second.data(), second.size());
    cache.addFrame(8, std::move(block2), static_cast<std::uint32_t>(second.size()), 0);
    EXPECT_EQ(found(cache, 8, 1), second);

    std::vector<std::uint8_t> out(10, 0);
    std::uint32_t size = 0;
    tnResult code = 0;
    // The first frame has 23 bytes and the room is 10, so 10 are copied while size reports 23. The
    // frame counts as taken all the same: the next call answers with the second frame, not with
    // the remaining 13 bytes.
    ASSERT_EQ(cache.takeFirstInto(out.data(), 10, size, code), 10u) << "no more than the room";
    EXPECT_EQ(size, first.size());
    EXPECT_EQ(text(out.data(), 10), first.substr(0, 10));
    EXPECT_EQ(code, TN_S_PRECHARGE);
    EXPECT_EQ(cache.keptBlocks(), 1u);
    // This takes the kept block out of the pool, and it is freed at the end of the statement.
    EXPECT_EQ(cache.frameBlock(4).data.get(), memory) << "the frame's block is lent to the next frame";

    ASSERT_EQ(cache.takeFirstInto(out.data(), 10, size, code), second.size());
    EXPECT_EQ(text(out.data(), size), second);
    EXPECT_EQ(code, 0);
    code = 5;
    EXPECT_EQ(cache.takeFirstInto(out.data(), 10, size, code), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(code, 5) << "an empty cache leaves the code alone";
}

// Two ways of adding audio differ in what removal does with the memory: a block from cadenceBlock
// goes back to be lent again, one passed to add is not kept. Both entries are in stream 0, the key
// used to find and remove them.
TEST(GxfAudioCache, RemovingACadenceKeepsItsBlockForTheNext) {
    tnAudGxfCache cache;
    tnGxfBlockPool::Block piece = cache.cadenceBlock(4);
    std::memcpy(piece.data.get(), "abcd", 4);
    const std::uint8_t* memory = piece.data.get();
    cache.addCadence(10, std::move(piece), 4, 1);
    cache.add(11, block("plain"), 5, 1, 0);
    EXPECT_EQ(found(cache, 10, 0), "abcd");
    cache.remove(10, 0);
    cache.remove(11, 0);
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(cache.keptBlocks(), 1u) << "only the cadence's own block is kept";
    EXPECT_EQ(cache.cadenceBlock(4).data.get(), memory);
}

// The first excess of any size gets a block of 24024 bytes, or of its own length when that is
// larger, and only the larger case writes a log line. The block never shrinks: 1000, 25000, 100
// grows it once and leaves 25000. A first excess of 0 bytes makes no block at all.
TEST(GxfAudioCache, TheExcessBlockHoldsAFullChunkAndGrowsOnlyForMore) {
    const struct {
        std::vector<std::uint32_t> lengths;  // given in turn
        std::uint32_t capacity;
        int growthLines;
    } cases[] = {
        {{1000}, 24024, 0},  {{30000}, 30000, 1},       {{24024}, 24024, 0},
        {{24025}, 24025, 1}, {{1000, 24000}, 24024, 0}, {{1000, 25000, 100}, 25000, 1},
        {{0}, 0, 0},
    };
    for (const auto& c : cases) {
        // A new log and cache for each case, so the lines counted belong to that case alone.
        CapturedLog log;
        tnAudGxfCache cache;
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t length : c.lengths) {
            // The fill byte is the low byte of the length, 232 for 1000 and 192 for 24000, so
            // bytes left over from an earlier call would show in the comparison.
            bytes.assign(length, static_cast<std::uint8_t>(length));
            cache.audioExcess(bytes.data(), length);
        }
        const std::string what = std::to_string(c.lengths.front()) + "..." + std::to_string(c.lengths.back());
        EXPECT_EQ(cache.excessCapacity(), c.capacity) << what;
        EXPECT_EQ(cache.excessLength(), c.lengths.back()) << what;
        if (!bytes.empty()) {
            EXPECT_EQ(std::memcmp(cache.excess(), bytes.data(), bytes.size()), 0) << what;
        }
        const auto lines = log.linesWith("tnGxfCache::audioExcess has been given more data than expected");
        // An assertion that ends the test here, because the checks below read lines[0].
        ASSERT_EQ(static_cast<int>(lines.size()), c.growthLines) << what;
        if (c.growthLines) {
            EXPECT_NE(lines[0].find("growing internal storage to " + std::to_string(c.capacity) + " bytes"),
                      std::string::npos)
                << lines[0];
            EXPECT_NE(lines[0].find("notice"), std::string::npos) << lines[0];
        }
    }
}

// A null pointer is accepted with a length of 0. Only the length is reset; the same block stays
// ready at its full capacity.
TEST(GxfAudioCache, EmptyingTheExcessKeepsItsBlock) {
    tnAudGxfCache cache;
    const std::vector<std::uint8_t> bytes(500, 1);
    cache.audioExcess(bytes.data(), 500);
    const std::uint8_t* kept = cache.excess();
    cache.audioExcess(nullptr, 0);
    EXPECT_EQ(cache.excessLength(), 0u);
    EXPECT_EQ(cache.excess(), kept);
    EXPECT_EQ(cache.excessCapacity(), 24024u);
}

// The output starts with 2 bytes and grows by 3 for the excess and 4 + 6 for the blocks, to 15.
// The blocks go in at the fill position, which moves from 2 to 12. The excess bytes themselves are
// not copied: the last 3 bytes are zero, not 'x'. The unit total is replaced by 1 + 2 = 3, not
// added to the former 50.
TEST(GxfAudioCache, CollectAppendsTheBlocksInOrderAfterMakingRoomForTheExcess) {
    tnAudGxfCache cache;
    const std::vector<std::uint8_t> excess(3, 'x');
    cache.audioExcess(excess.data(), 3);
    cache.add(0, block("AAAA"), 4, 1, 1);
    cache.add(1, block("BBBBBB"), 6, 2, 1);

    tnGxfAudioOutput output;
    output.bytes = {'p', 'q'};
    output.fillPosition = 2;
    output.unitTotal = 50;
    cache.collect(output);
    EXPECT_EQ(output.bytes.size(), 2u + 3u + 10u);
    EXPECT_EQ(output.unitTotal, 3u);
    EXPECT_EQ(output.fillPosition, 12u);
    EXPECT_EQ(text(output.bytes.data(), 15), std::string("pqAAAABBBBBB") + std::string(3, '\0'));
    EXPECT_EQ(cache.size(), 2u) << "the blocks stay";

    tnGxfAudioOutput noRoom;
    noRoom.bytes.assign(4, 0);
    // The limit that refuses this leaves out the 10 bytes of the blocks: 4 + 3 = 7 is less than 8,
    // while 4 + 3 + 10 = 17 would let it pass.
    noRoom.fillPosition = 8;  // past what the growth leaves room for
    {
        halvex::test::CapturedLog log;
        EXPECT_THROW(cache.collect(noRoom), tnException);
        EXPECT_EQ(log.linesWith("Requirement failed: output.fillPosition <= grownSize").size(), 1u)
            << "the failed precondition is logged with its place";
        EXPECT_EQ(log.linesWith("tnGxfCache.cpp line ").size(), 1u);
    }
    EXPECT_EQ(noRoom.bytes.size(), 4u) << "a refused output is untouched";
}

// Addresses taken before the move must still hold afterwards, which shows that the memory changed
// owner and was not copied.
TEST(GxfAudioCache, MovingACacheTakesOverItsExcessAndBlocks) {
    std::vector<tnAudGxfCache> tracks(1);
    const std::vector<std::uint8_t> bytes(2000, 5);
    tracks[0].audioExcess(bytes.data(), 2000);
    tracks[0].add(0, block("audio"), 5, 1, 1);
    const std::uint8_t* excess = tracks[0].excess();
    tracks.resize(20);  // the array grows and moves its caches

    EXPECT_EQ(tracks[0].excess(), excess);
    EXPECT_EQ(tracks[0].excessLength(), 2000u);
    EXPECT_EQ(tracks[0].excessCapacity(), 24024u);
    EXPECT_EQ(found(tracks[0], 0, 1), "audio");

    // The source is read after the move on purpose: it must show a null pointer and zero length
    // and capacity, so that it no longer refers to memory the new cache owns.
    tnAudGxfCache moved = std::move(tracks[0]);
    EXPECT_EQ(tracks[0].excess(), nullptr);
    EXPECT_EQ(tracks[0].excessLength(), 0u);
    EXPECT_EQ(tracks[0].excessCapacity(), 0u);
    EXPECT_EQ(moved.excess(), excess);
    EXPECT_EQ(found(moved, 0, 1), "audio");
}
