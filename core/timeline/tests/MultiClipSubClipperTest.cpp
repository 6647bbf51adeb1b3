/*
 * Cuts lists of clips down to a timeline range and checks either the clips that are left or the
 * exception that refuses the cut. Table rows give clips as plain shapes, which become tnDumbClip
 * objects, are edited in place by apply and are read back as shapes for the comparison. What is
 * kept is moved so that the result starts at position 0.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <vector>

#include "MultiClipSubClipper.h"
#include "tnClip.h"
#include "tnException.h"

namespace {

// A clip as (position, in-point, length, repeat count).
struct Shape {
    std::uint32_t position, inPoint, length, repeat;
    bool operator==(const Shape&) const = default;
};

// Lets a failed EXPECT_EQ print the four numbers; without it gtest would show the raw bytes of a
// Shape.
std::ostream& operator<<(std::ostream& out, const Shape& s) {
    return out << "{" << s.position << ", " << s.inPoint << ", " << s.length << ", " << s.repeat << "}";
}

using Clips = std::list<std::shared_ptr<tnClip>>;

Clips make(const std::vector<Shape>& shapes) {
    Clips clips;
    for (const auto& s : shapes) {
        auto clip = std::make_shared<tnDumbClip>();
        clip->setPosition(s.position);
        clip->setInPoint(s.inPoint);
        clip->setLength(s.length);
        clip->setRepeatCount(s.repeat);
        clips.push_back(clip);
    }
    return clips;
}

std::vector<Shape> shapes(const Clips& clips) {
    std::vector<Shape> out;
    for (const auto& c : clips) out.push_back({c->getPosition(), c->getInPoint(), c->getLength(), c->getRepeatCount()});
    return out;
}

const std::vector<Shape> kThree{{0, 0, 100, 0}, {100, 0, 100, 0}, {200, 0, 100, 0}};

TEST(MultiClipSubClipper, CutsClipListsToTheRange) {
    // The first row asks for frames 150 to 249: 50 frames from in-point 50 of the second clip,
    // then 50 from the start of the third. In the repeated row, frames 100 to 274 keep 250 - 100 =
    // 150 repeats of the first clip, whose in-point moves to 100 while its length stays 1, and 175
    // - 150 = 25 of the second.
    const struct {
        const char* what;
        std::vector<Shape> clips;
        std::uint32_t in;
        // Signed, as -1 asks for the rest of the timeline; without openEnded that is refused.
        std::int32_t length;
        bool openEnded;
        std::vector<Shape> expected;
    } cases[] = {
        {"range inside the second and third clips", kThree, 150, 100, false, {{0, 50, 50, 0}, {50, 0, 50, 0}}},
        {"to the end, open", kThree, 0, -1, true, {{0, 0, 100, 0}, {100, 0, 100, 0}, {200, 0, 100, 0}}},
        {"to the end from inside a clip", kThree, 30, -1, true, {{0, 30, 70, 0}, {70, 0, 100, 0}, {170, 0, 100, 0}}},
        {"exactly the first clip", kThree, 0, 100, false, {{0, 0, 100, 0}}},
        // A range that ends on a clip boundary leaves the next clip out.
        {"exactly the first two clips", kThree, 0, 200, false, {{0, 0, 100, 0}, {100, 0, 100, 0}}},
        {"one frame", kThree, 299, 1, false, {{0, 99, 1, 0}}},
        // A growing source: the last clip stretches to the length asked.
        {"open past the end", kThree, 250, 80, true, {{0, 50, 80, 0}}},
        // Repeated clips are cut in timeline frames: their repeat count.
        {"repeated clips", {{0, 0, 1, 250}, {250, 5, 1, 50}}, 100, 175, false, {{0, 100, 1, 150}, {150, 5, 1, 25}}},
        {"repeated clip growing", {{0, 0, 1, 20}}, 0, 30, true, {{0, 0, 1, 30}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clips clips = make(c.clips);
        MultiClipSubClipper(c.in, c.length, c.openEnded).apply(clips);
        EXPECT_EQ(shapes(clips), c.expected);
    }
}

TEST(MultiClipSubClipper, RangesOutsideTheClipsAreRefused) {
    const struct {
        const char* what;
        std::uint32_t in;
        std::int32_t length;
        bool openEnded;
        const wchar_t* message;
    } cases[] = {
        {"to the end, not open", 0, -1, false, L"SubClip parameters passed end of timeline"},
        {"past the end", 250, 80, false, L"SubClip parameters passed end of timeline"},
        {"in-point past the end", 300, 10, false, L"SubClip parameters passed end of timeline"},
        {"in-point past the end, open", 300, -1, true, L"Sub-clipping removed entire clip list"},
        {"nothing asked", 50, 0, false, L"Sub-clipping removed entire clip list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clips clips = make(kThree);
        try {
            MultiClipSubClipper(c.in, c.length, c.openEnded).apply(clips);
            // Reached when apply does not throw; without it a cut that should be refused would
            // pass unnoticed.
            ADD_FAILURE() << "cut";
        } catch (const tnException& e) {
            // The refusals share one code, so the message is what tells them apart.
            EXPECT_EQ(e.code(), TN_E_SUBCLIP_OUT_OF_BOUNDS);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

}  // namespace
