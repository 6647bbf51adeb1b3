// The reference texts of reference movies: where the volume map and the media
// roots send a path, and the two record forms that carry the paths, including
// records that claim more than their entry holds.
#include <gtest/gtest.h>

#include <functional>

#include "QtTestSupport.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnComposition.h"
#include "tnDif.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameProcessor.h"
#include "tnKXRMovRef.h"
#include "tnMovRef.h"
#include "tnMovRefCodec.h"
#include "tnMpeg.h"
#include "tnProResFile.h"
#include "tnQtParser.h"
#include "tnQtReference.h"
#include "tnQtSourceClip.h"
#include "tnQtTrack.h"
#include "tnTrack.h"
#include "tnYuv.h"

namespace {

using namespace qt_test;
using tnQtReference::VolumeMap;

tn::ByteCursor cursorOf(const std::string& bytes) {
    return tn::ByteCursor(bytes.data(), bytes.size(), TN_E_QT_ATOM_CONTENT);
}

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

// A path field of 256 bytes or more: its length's high byte counts.
TEST(QtReference, AliasRecordReadsALongPathWhole) {
    const std::string path = "NONAME:" + std::string(270, 'd') + ":clip.dv";
    const std::string bytes = aliasRecord(path);
    tn::ByteCursor cursor = cursorOf(bytes);
    std::string target;
    bool absolute = false;
    EXPECT_EQ(tnQtReference::readAliasRecord(cursor, target, absolute), bytes.size());
    EXPECT_EQ(target, path);
}

TEST(QtReference, AliasRecordThatDoesNotFitIsRefused) {
    const std::string good = aliasRecord("Media:clip.dv");
    const std::string cases[] = {
        aliasRecord("Media:clip.dv", 100),               // shorter than its fixed part
        aliasRecord("Media:clip.dv", good.size() + 40),  // longer than its entry
        aliasRecord("Media:clip.dv", 160),               // the path field runs past the record
        good.substr(0, 120),                             // the fixed part cut short
    };
    for (const std::string& bytes : cases) {
        tn::ByteCursor cursor = cursorOf(bytes);
        std::string target;
        bool absolute = false;
        try {
            tnQtReference::readAliasRecord(cursor, target, absolute);
            ADD_FAILURE() << "accepted a record of " << bytes.size() << " bytes";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_QT_ATOM_CONTENT);
        }
    }
}

TEST(QtReference, CodeAtomTexts) {
    auto child = [](const std::string& text) { return be32(20 + text.size()) + "RU*A" + zeros(12) + text; };
    const std::string payload = zeros(16) + "sean" + be32(1) + be32(3) + be32(0) + child("tns3:b/a.mov") +
                                child("\\\\h\\s\\b.wav") + be32(8) + "othr";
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

// A 25 fps track of 4 frames whose one data reference is an alias record
// naming the path; ProRes unless another sample description is given.
Parsed aliasMovie(const std::string& path, const std::string& entry = videoEntry("apch", 1920, 1080),
                  std::int32_t indexSwitch = 0) {
    const std::string dref = fullAtom("dref", be32(1) + fullAtom("alis", aliasRecord(path)));
    const std::string stbl =
        stsdOf(entry) + sttsOf(4, 1) + stscOf({{1, 4, 1}}) + stszConstant(1000, 4) + stcoOf({kMediaStart});
    return parse(movie(zeros(64), mvhd(25, 4) + trak("vide", 4, 1920, 1080, 25, stbl, dref)), L"\\media\\movie.mov",
                 indexSwitch);
}

TEST(QtReference, RawAliasBecomesTheBlackFillClip) {
    // The clip is made during the walk whatever becomes of the parse (a
    // track of black fill alone does not consolidate).
    const Parsed parsed = aliasMovie("Media:Fill:BLACK.RAW");
    const auto fill = std::dynamic_pointer_cast<tnQtClip>(parsed.composition->getBlackFill());
    ASSERT_TRUE(fill);
    EXPECT_TRUE(fill->isBlackFill());
    EXPECT_EQ(fill->referencePath(), L"Media:Fill:BLACK.RAW");
}

TEST(QtReference, ShortUnknownExtensionGivesNoClip) {
    const Parsed parsed = aliasMovie("Media:clip.x");
    EXPECT_FALSE(parsed.composition->getBlackFill());
    const auto video = parsed.composition->getVideoTrack(0);
    EXPECT_TRUE(!video || video->clips().empty());
}

// Every reference to one path shares one buffer of the movie's kind, each
// essence with its own position; another path gets another buffer.
TEST(QtReference, ReferencesToOnePathShareOneBuffer) {
    const auto folder = halvex::test::freshDir("qtref");
    halvex::test::writeFile(folder / "m.mov", movie(zeros(8), mvhd(25, 0)));
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide((folder / "m.mov").string())));
    auto mov = tnMov::create(essence);
    mov->createParser(0);
    tnQtParser& parser = *mov->parser();
    const auto first = parser.essenceForReference(L"\\x\\a.mxf");
    const auto second = parser.essenceForReference(L"\\x\\a.mxf");
    const auto other = parser.essenceForReference(L"\\x\\b.mxf");
    ASSERT_TRUE(first->getBuffer());
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getBuffer(), second->getBuffer());
    EXPECT_NE(first->getBuffer(), other->getBuffer());
    EXPECT_NE(first->getBuffer(), essence->getBuffer());
}

// Once the video family is known, the clips of the data references get what
// reads that family: a movie clip its codec, a codec-less clip a wrapper of
// the family (or nothing), a reference wrapper the movie's attributes. The
// files do not exist, so the parse fails; the clips are made before that.
TEST(QtReference, RetypeVideoClipsByFamily) {
    const std::string ffhd = atom("ffhd", "\x01\x02\x03");
    struct Case {
        const char* what;
        std::string path;
        std::string entry;
        std::function<bool(tnQtSourceClipBase&)> check;
    };
    const auto codecIs = [](auto* tag) {
        using Codec = std::remove_pointer_t<decltype(tag)>;
        return [](tnQtSourceClipBase& clip) { return dynamic_cast<Codec*>(clip.codec()) != nullptr; };
    };
    const auto movieClip = [](tnQtSourceClipBase& clip) { return dynamic_cast<tnQtSourceClip<tnMov>*>(&clip); };
    const Case cases[] = {
        {"dv movie", "M:a.mov", videoEntry("dvcp", 720, 576), codecIs(static_cast<tnDif*>(nullptr))},
        {"prores movie", "M:a.mov", videoEntry("apch", 1920, 1080), codecIs(static_cast<tnProResFile*>(nullptr))},
        {"mpeg2 movie", "M:a.mov", videoEntry("xd5b", 1920, 1080), codecIs(static_cast<tnMpeg*>(nullptr))},
        {"uncompressed movie", "M:a.mov", videoEntry("2vuy", 720, 576), codecIs(static_cast<tnYuv*>(nullptr))},
        {"other movie", "M:a.mov", videoEntry("ffv1", 720, 576, ffhd),
         [&](tnQtSourceClipBase& clip) {
             auto* codec = dynamic_cast<tnMovRefCodec*>(clip.codec());
             tnVS sampling;
             if (codec) codec->getVideoSampling(sampling);
             return movieClip(clip) && sampling.isEqual(L"family", L"ffmpeg");
         }},
        {"dv without codec", "M:a.omf", videoEntry("dvcp", 720, 576), codecIs(static_cast<tnDif*>(nullptr))},
        {"mpeg2 without codec", "M:a.omf", videoEntry("xd5b", 1920, 1080), codecIs(static_cast<tnMpeg*>(nullptr))},
        {"prores without codec", "M:a.omf", videoEntry("apch", 1920, 1080),
         [](tnQtSourceClipBase& clip) { return clip.wrapper() && !clip.codec(); }},
        {"dv reference", "M:a.mxf", videoEntry("dvcp", 720, 576),
         [](tnQtSourceClipBase& clip) {
             tnEssenceAttr attr;
             auto* codec = dynamic_cast<tnMovMxfRefCodec*>(clip.codec());
             return codec && codec->getEssenceAttr(attr) && attr.m_Sampling.isEqual(L"family", L"dv");
         }},
        {"ffv1 reference", "M:a.mxf", videoEntry("ffv1", 720, 576, ffhd),
         [](tnQtSourceClipBase& clip) {
             const auto* reference = dynamic_cast<tnQtSourceClip<tnMovRef>*>(&clip);
             const auto& block = reference ? reference->getWrapper()->codecPrivate() : nullptr;
             return block && *block == std::vector<std::uint8_t>{1, 2, 3};
         }},
    };
    for (const Case& c : cases) {
        const Parsed parsed = aliasMovie(c.path, c.entry);
        const auto video = parsed.composition->getVideoTrack(0);
        ASSERT_TRUE(video && !video->clips().empty()) << c.what << std::hex << " 0x" << parsed.result;
        auto* clip = dynamic_cast<tnQtSourceClipBase*>(video->clips().front().get());
        ASSERT_TRUE(clip) << c.what;
        EXPECT_TRUE(c.check(*clip)) << c.what;
    }
}

// Read as an index, every data reference is an index clip, and AVC-Intra
// index clips get a frame processor of their own, preparing frames; other
// video, and AVC-Intra read as an ordinary reference, get none.
TEST(QtReference, IndexClipsAndTheirFrameProcessors) {
    struct Case {
        const char* what;
        std::string path, entry;
        std::int32_t indexSwitch;
        bool indexClip, processor;
    };
    const Case cases[] = {
        {"avc-intra index", "\\a\\b.mxf", videoEntry("ai5q", 1920, 1080), 1, true, true},
        {"dv index of a .dv file", "\\a\\b.dv", videoEntry("dvcp", 720, 576), 1, true, false},
        {"avc-intra reference", "\\a\\b.mxf", videoEntry("ai5q", 1920, 1080), 0, false, false},
    };
    for (const Case& c : cases) {
        const Parsed parsed = aliasMovie(c.path, c.entry, c.indexSwitch);
        EXPECT_EQ(parsed.result, TN_S_OK) << c.what;
        const auto video = parsed.composition->getVideoTrack(0);
        ASSERT_TRUE(video && !video->clips().empty()) << c.what;
        auto* index = dynamic_cast<tnQtSourceClip<tnKXRMovRef>*>(video->clips().front().get());
        EXPECT_EQ(index != nullptr, c.indexClip) << c.what;
        const auto* wrapper =
            dynamic_cast<tnMov*>(dynamic_cast<tnQtSourceClipBase&>(*video->clips().front()).wrapper().get());
        ASSERT_TRUE(wrapper) << c.what;
        const auto* processor = dynamic_cast<tnAvcIntraFrameProcessor*>(wrapper->frameProcessor().get());
        EXPECT_EQ(processor != nullptr, c.processor) << c.what;
        if (processor) {
            EXPECT_EQ(processor->mode(), tnAvcIntraFrameProcessor::kPrepare);
        }
    }
}

}  // namespace
