// The reference texts of reference movies: where the volume map and the media
// roots send a path, and the two record forms that carry the paths, including
// records that claim more than their entry holds.
#include <gtest/gtest.h>

#include "QtTestSupport.h"
#include "tnException.h"
#include "tnQtReference.h"
#include "tnTrack.h"

namespace {

using namespace qt_test;
using tnQtReference::VolumeMap;

constexpr tnResult kMalformed = tnCode(0x80E06084);

tn::ByteCursor cursorOf(const std::string& bytes) { return tn::ByteCursor(bytes.data(), bytes.size(), kMalformed); }

// An alias record in the 150-byte form holding the absolute path field after
// an unrelated field of odd length; length overrides the record length.
std::string aliasRecord(const std::string& path, int length = -1) {
    std::string fields = be16(1) + be16(3) + "abc" + std::string(1, '\0');
    fields += be16(2) + be16(path.size()) + path + (path.size() % 2 ? std::string(1, '\0') : std::string());
    fields += be16(0xFFFF) + be16(0);
    const std::size_t total = 150 + fields.size();
    std::string fixed = zeros(150);
    const std::string len = be16(length < 0 ? total : static_cast<std::size_t>(length));
    fixed[4] = len[0];
    fixed[5] = len[1];
    return fixed + fields;
}

TEST(QtReference, VolumeMapTable) {
    const VolumeMap map = {{L"\\\\nas\\media", {L"Macintosh HD:Media:"}}, {L"V:\\store", {L"Archive:"}}};
    struct Case {
        const VolumeMap* map;
        std::wstring path;
        std::wstring expected;
    };
    const Case cases[] = {
        // The root has no drive: the colons of the rest become backslashes.
        {&map, L"macintosh hd:Media:Show:clip.mov", L"\\\\nas\\media\\Show\\clip.mov"},
        // A root with a drive keeps the colons of the rest.
        {&map, L"archive:Show:clip.mov", L"V:\\store\\Show:clip.mov"},
        {nullptr, L"Other:Show:clip.mov", L"Other\\Show\\clip.mov"},
        {nullptr, L"/Volumes/clip.mov", L"Volumes/clip.mov"},
        {nullptr, L"E:\\x\\y.wav", L"E:\\x\\y.wav"},
        {nullptr, L"tns3:bucket/clip.mov", L"tns3:bucket/clip.mov"},
    };
    for (const Case& c : cases) EXPECT_EQ(tnQtReference::mapVolumePath(c.map, c.path), c.expected) << c.path;
}

TEST(QtReference, OpenMediaRules) {
    struct Case {
        std::uint32_t type;
        std::wstring mapped, videoRoot, audioRoot, expected;
    };
    const std::uint32_t video = tnTrack::kVideo, audio = tnTrack::kAudio, data = 5;
    const Case cases[] = {
        {audio, L"E:\\x\\y.wav", L"V:", L"A:\\", L"A:\\y.wav"},
        {video, L"\\\\filer\\share\\a.mov", L"V:\\roots", L"", L"V:\\roots\\share\\a.mov"},
        {video, L":\\Volumes\\HalvexMedia\\x\\a.mov", L"V:", L"", L"V:\\\\x\\a.mov"},
        {data, L"NONAME\\x\\a.mov", L"V:", L"", L"V:\\x\\a.mov"},
        {video, L"x\\a.mov", L"V:", L"", L"V:\\x\\a.mov"},
        {data, L"x\\a.mov", L"V:", L"", L"x\\a.mov"},
        {audio, L"x\\a.wav", L"V:", L"", L"x\\a.wav"},
        {video, L"x\\a.mov", L"", L"A:", L"x\\a.mov"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tnQtReference::mediaPathFor(c.type, c.mapped, c.videoRoot, c.audioRoot), c.expected) << c.mapped;
    }
}

TEST(QtReference, FileServerCandidates) {
    const auto candidates = tnQtReference::serverCandidates(L"\\\\srv\\media\\root.mov", L"E:\\show\\day\\a.mov");
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], L"\\\\srv\\media\\a.mov");
    EXPECT_EQ(candidates[1], L"\\\\srv\\media\\day\\a.mov");
    EXPECT_EQ(candidates[2], L"E:\\show\\day\\a.mov");
}

TEST(QtReference, AliasRecordGivesAbsolutePath) {
    const std::string bytes = aliasRecord("Media:clip.dv") + "tail";
    tn::ByteCursor cursor = cursorOf(bytes);
    std::string target;
    bool absolute = false;
    EXPECT_EQ(tnQtReference::readAliasRecord(cursor, target, absolute), bytes.size() - 4);
    EXPECT_TRUE(absolute);
    EXPECT_EQ(target, "Media:clip.dv");
    EXPECT_EQ(cursor.remaining(), 4u);
}

TEST(QtReference, AliasRecordThatDoesNotFitIsRefused) {
    const std::string good = aliasRecord("Media:clip.dv");
    const std::string cases[] = {
        aliasRecord("Media:clip.dv", 100),                 // shorter than its fixed part
        aliasRecord("Media:clip.dv", good.size() + 40),    // longer than its entry
        aliasRecord("Media:clip.dv", 160),                 // the path field runs past the record
        good.substr(0, 120),                               // the fixed part cut short
    };
    for (const std::string& bytes : cases) {
        tn::ByteCursor cursor = cursorOf(bytes);
        std::string target;
        bool absolute = false;
        try {
            tnQtReference::readAliasRecord(cursor, target, absolute);
            ADD_FAILURE() << "accepted a record of " << bytes.size() << " bytes";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), kMalformed);
        }
    }
}

TEST(QtReference, CodeAtomTexts) {
    auto child = [](const std::string& text) { return be32(20 + text.size()) + "RU*A" + zeros(12) + text; };
    const std::string payload =
        zeros(16) + "sean" + be32(1) + be32(3) + be32(0) + child("tns3:b/a.mov") + child("\\\\h\\s\\b.wav") +
        be32(8) + "othr";
    tn::ByteCursor cursor = cursorOf(payload);
    bool container = false;
    const auto texts = tnQtReference::readCodeAtom(cursor, container);
    EXPECT_TRUE(container);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "tns3:b/a.mov");
    EXPECT_EQ(texts[1], "\\\\h\\s\\b.wav");

    for (const std::string& bad : {zeros(16) + "sean" + be32(1) + be32(1) + be32(0) + be32(12) + "RU*A" + zeros(4),
                                   zeros(16) + "sean" + be32(1) + be32(1) + be32(0) + be32(90) + "RU*A" + zeros(20)}) {
        tn::ByteCursor badCursor = cursorOf(bad);
        EXPECT_THROW(tnQtReference::readCodeAtom(badCursor, container), tnException);
    }
}

TEST(QtReference, AspectNames) {
    EXPECT_STREQ(tnQtReference::aspectName(1), L"ASPECT4x3");
    EXPECT_STREQ(tnQtReference::aspectName(2), L"ASPECT16x9");
    EXPECT_STREQ(tnQtReference::aspectName(3), L"ASPECT221_1");
    EXPECT_STREQ(tnQtReference::aspectName(7), L"ASPECT_UNDEF");
}

} // namespace
