// The reference-movie writer byte by byte: the alias records that name the
// essence files, the chunk tables of six-frame runs, the head of the file and
// the timecode entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MovWriteSupport.h"
#include "tnException.h"
#include "tnQtRefMov.h"
#include "tnWriteComposition.h"

namespace {

using namespace mov_test;
using V = tnAttributes::Value;

// The fixture clip is 720 x 576 interlaced DV, matching the frame size in kDvFrameBytes.
tnVS dvSampling() {
    return sampling(L"dv", {{&keys::kCodec, V(L"dv25")},
                            {&keys::kStoredWidth, V(720)},
                            {&keys::kStoredHeight, V(576)},
                            {&keys::kScan, V(L"interlace")}});
}

// A 576-line DV25 frame is 12 sequences of 150 blocks of 80 bytes, so 12 * 150 * 80 = 144000, the
// same for each frame.
constexpr std::uint32_t kDvFrameBytes = 144000;

// Member order matters: initialisers run in declaration order, so essence must exist before
// create(essence). The composition is kept here because beginMovie takes it by reference and
// writeMovieHeader follows later.
struct RefMovie {
    std::shared_ptr<MemoryEssence> essence = std::make_shared<MemoryEssence>();
    std::shared_ptr<tnQtRefMov> movie = tnQtRefMov::create(essence);
    std::unique_ptr<tnWriteComposition> composition;
    tnResult begun = 0;
    // Stays 0 when beginMovie fails and no header is written, so 0 means success only together
    // with begun.
    tnResult header = 0;

    const std::string& bytes() const { return essence->bytes; }
};

struct MovieSpec {
    std::uint32_t frames = 10;
    std::uint32_t audioFiles = 0;
    std::wstring path = L"\\clips";
    // Empty means the essence files lie directly in path; otherwise it names one more folder below
    // it.
    std::wstring mediaFolder;
    std::wstring base = L"News";
    bool ftyp = true;
    EFrameRate rate = TN_FR_25;
};

// Runs the writer in its order of use: samples, channels per track, beginMovie, then the header.
RefMovie writeMovie(const MovieSpec& spec) {
    RefMovie m;
    // Two channels for each audio file, matching the two per track set below: 3 files give 6
    // channels.
    compositionInfo info = description(dvSampling(), spec.rate, spec.frames, spec.audioFiles ? 2 * spec.audioFiles : 0);
    m.composition = std::make_unique<tnWriteComposition>(info);
    // Frames lie back to back in the DV file, so frame 6 starts at 6 * 144000 = 864000, where the
    // second chunk is expected.
    for (std::uint32_t i = 0; i < spec.frames; ++i)
        m.movie->addSample(std::uint64_t{i} * kDvFrameBytes, kDvFrameBytes, 0, 0);
    if (spec.audioFiles) m.movie->setChannelsPerTrack(2);
    m.begun = m.movie->beginMovie(*m.composition, spec.path, spec.mediaFolder, spec.base, L"dv", spec.audioFiles, 44,
                                  L"wav", spec.ftyp);
    if (m.begun == 0) m.header = m.movie->writeMovieHeader();
    return m;
}

// Each track's alias atom ('alis' right after the 'dref' header): its whole bytes.
std::vector<std::string> aliases(const std::string& bytes) {
    std::vector<std::string> out;
    // The search resumes 4 bytes on, past the type just matched, or it would find the same atom
    // for ever.
    for (std::size_t at = bytes.find("dref"); at != std::string::npos; at = bytes.find("dref", at + 4)) {
        const std::size_t alis = at + 12;  // dref type, 8 bytes payload, then the child's size
        // The size word counts the atom's own 8-byte header, so an offset n in the payload is 8 +
        // n in the returned string.
        out.push_back(bytes.substr(alis, be32(bytes, alis)));
    }
    return out;
}

// The text of an alias atom's path: after the folder name and the value 2.
std::string aliasPath(const std::string& atom) {
    const std::size_t extra = 8 + tnQtRefMov::kAliasPayloadBytes;
    const std::uint32_t folderBytes = be16(atom, extra);
    // The folder name is padded to an even length. A name of 5 bytes takes 2 + 5 + 1 bytes and the
    // value 2 takes 2 more, so the path's length word lies 10 bytes past extra.
    const std::size_t pathAt = extra + 2 + folderBytes + (folderBytes & 1) + 2;
    return atom.substr(pathAt + 2, be16(atom, pathAt));
}

// The entries of the first table atom of the type from a position on: (first, second, third) words.
std::vector<std::uint32_t> tableWords(const std::string& bytes, const char* type, std::size_t from = 0) {
    const std::string payload = body(bytes, type, from);
    std::vector<std::uint32_t> words;
    // Starts at 8 to pass version, flags and the entry count. The words come out flat: three for
    // each 'stsc' entry, one for each 'stco' entry.
    for (std::size_t at = 8; at + 4 <= payload.size(); at += 4) words.push_back(be32(payload, at));
    return words;
}

TEST(RefMov, AudioAliasNamesItsWavFileThroughTheVolumeAndFolder) {
    MovieSpec spec;
    spec.audioFiles = 3;
    const RefMovie m = writeMovie(spec);
    ASSERT_EQ(m.begun, 0);
    ASSERT_EQ(m.header, 0);
    const auto atoms = aliases(m.bytes());
    ASSERT_EQ(atoms.size(), 5u);           // video, three audio, timecode
    const std::string& audio2 = atoms[2];  // the track with tag 3
    EXPECT_EQ(aliasPath(audio2), "NONAME:clips:News_2.wav");
    EXPECT_EQ(be16(audio2, 8 + 8), audio2.size() - 42);
    EXPECT_EQ(be16(audio2, 8 + 10), 2u);
    // A fixed 27-byte field: a length byte, the 6 characters it counts, then 20 spaces of padding.
    EXPECT_EQ(audio2.substr(8 + 14, 27), "\x06NONAME" + std::string(20, ' '));
    EXPECT_EQ(be16(audio2, 8 + 48), 0xFFFFu);
    // The length byte 0x0A counts the 10 characters of "News_2.wav"; the space after it is
    // padding.
    EXPECT_EQ(audio2.substr(8 + 54, 12), "\x0ANews_2.wav ");
    EXPECT_EQ(be16(audio2, 8 + 134), 1u);
    EXPECT_EQ(be16(audio2, 8 + 136), 2u);
    // The record closes with the end marker 0xFFFF, followed by 32 zero bytes.
    EXPECT_EQ(audio2.substr(audio2.size() - 34), "\xFF\xFF" + std::string(32, '\0'));
    EXPECT_EQ(aliasPath(atoms[0]), "NONAME:clips:News.dv");
    // aliasEntrySize covers just the variable part, so the atom header and the fixed payload are
    // added to reach the whole atom.
    EXPECT_EQ(audio2.size(), 8 + tnQtRefMov::kAliasPayloadBytes + m.movie->aliasEntrySize(tnQtAtom::kAudioTrack));
    // Only size, type, and version with flags: 4 + 4 + 4 bytes, with no record after them.
    EXPECT_EQ(atoms[4].size(), 12u);  // the timecode track's alias is the movie itself
}

// Both slash styles turn into colons, and the folder text ends with exactly one colon so that the
// file name can be appended directly.
TEST(RefMov, AliasFolderTexts) {
    struct Case {
        const wchar_t* path;
        const wchar_t* mediaFolder;
        const char* folder;
        const char* videoPath;
    };
    const Case cases[] = {
        {L"\\clips\\", L"media.dir", "NONAME:clips:media.dir:", "NONAME:clips:media.dir:News.dv"},
        {L"\\clips", L"", "NONAME:clips:", "NONAME:clips:News.dv"},
        {L"/srv/clips/", L"media.dir", "NONAME:srv:clips:media.dir:", "NONAME:srv:clips:media.dir:News.dv"},
        // One separator between the parts, whether or not the path ends with one.
        {L"\\clips\\", L"", "NONAME:clips:", "NONAME:clips:News.dv"},
        {L"\\clips", L"media.dir", "NONAME:clips:media.dir:", "NONAME:clips:media.dir:News.dv"},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.path = c.path;
        spec.mediaFolder = c.mediaFolder;
        const RefMovie m = writeMovie(spec);
        ASSERT_EQ(m.header, 0);
        EXPECT_EQ(m.movie->aliasFolder(), c.folder);
        EXPECT_EQ(aliasPath(aliases(m.bytes())[0]), c.videoPath);
    }
}

TEST(RefMov, TenAudioFilesTakeTwoDigitSuffixes) {
    MovieSpec spec;
    spec.audioFiles = 10;
    const RefMovie m = writeMovie(spec);
    ASSERT_EQ(m.header, 0);
    const auto atoms = aliases(m.bytes());
    // One video, ten audio and one timecode track, so atoms 1 to 10 are the audio files in order.
    ASSERT_EQ(atoms.size(), 12u);
    EXPECT_EQ(aliasPath(atoms[1]), "NONAME:clips:News_01.wav");
    EXPECT_EQ(aliasPath(atoms[10]), "NONAME:clips:News_10.wav");
    // "NONAME:clips:News_01.wav" is 24 bytes against 23 for one digit: padded to even, the same size.
    MovieSpec three = spec;
    three.audioFiles = 3;
    RefMovie fewer = writeMovie(three);
    EXPECT_EQ(aliasPath(aliases(fewer.bytes())[1]).size() + 1, aliasPath(atoms[1]).size());
}

TEST(RefMov, VideoChunksAreRunsOfSixFrames) {
    struct Case {
        std::uint32_t frames;
        std::vector<std::uint32_t> stsc;
        std::vector<std::uint32_t> stco;
    };
    const std::uint32_t run = 6 * kDvFrameBytes;
    // 14 frames make chunks of 6, 6 and 2. An 'stsc' entry is first chunk, samples per chunk,
    // description, and a new one appears only when the count changes: {1, 6, 1} covers chunks 1
    // and 2, {3, 2, 1} the short last one. 12 frames leave no remainder, and 5 fit in one short
    // chunk. Offsets start at 0 because they count within the DV file, not the movie.
    const Case cases[] = {
        {14, {1, 6, 1, 3, 2, 1}, {0, run, 2 * run}},
        {12, {1, 6, 1}, {0, run}},
        {5, {1, 5, 1}, {0}},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.frames = c.frames;
        const RefMovie m = writeMovie(spec);
        ASSERT_EQ(m.header, 0);
        // Starting at the video handler's type makes the searches find the tables that follow it,
        // not those of an earlier atom.
        const std::size_t video = m.bytes().find("vide");
        EXPECT_EQ(tableWords(m.bytes(), "stsc", video), c.stsc) << c.frames;
        EXPECT_EQ(tableWords(m.bytes(), "stco", video), c.stco) << c.frames;
        EXPECT_EQ(m.movie->videoChunkCount(), c.stco.size());
    }
}

TEST(RefMov, HeadWithAndWithoutFileType) {
    for (const bool ftyp : {true, false}) {
        MovieSpec spec;
        spec.ftyp = ftyp;
        const RefMovie m = writeMovie(spec);
        ASSERT_EQ(m.header, 0);
        // The 'ftyp' atom takes 32 bytes (0x20); without it 'mdat' opens the file.
        const std::size_t mdat = ftyp ? 32 : 0;
        EXPECT_EQ(m.bytes().substr(0, 4) == std::string("\0\0\0\x20", 4), ftyp);
        // An 8-byte header and 4 bytes of media, so 'moov' starts 12 bytes after 'mdat'.
        EXPECT_EQ(be32(m.bytes(), mdat), 12u);
        EXPECT_EQ(m.bytes().substr(mdat + 4, 4), "mdat");
        EXPECT_EQ(m.bytes().substr(mdat + 12 + 4, 4), "moov");
        const std::size_t timecodeTrack = m.bytes().rfind("tmcd");
        const std::size_t stco = m.bytes().find("stco", timecodeTrack);
        // The first offset follows the type, version with flags, and count. It points at the media
        // inside this movie's own 'mdat': 32 + 8 = 40 with 'ftyp', 0 + 8 = 8 without.
        EXPECT_EQ(be32(m.bytes(), stco + 12), ftyp ? 40u : 8u);
    }
}

TEST(RefMov, TimecodeEntryFlagsDropFrameRates) {
    // Each rate is paired with the flags word, where 1 is drop frame, and the whole number of
    // frames counted per second: 29.97 counts 30.
    const std::pair<EFrameRate, std::pair<std::uint32_t, std::uint8_t>> cases[] = {
        {TN_FR_29_97, {1, 30}}, {TN_FR_25, {0, 25}}, {TN_FR_59_94, {1, 60}}, {TN_FR_24, {0, 24}}};
    for (const auto& [rate, expected] : cases) {
        MovieSpec spec;
        spec.rate = rate;
        const RefMovie m = writeMovie(spec);
        ASSERT_EQ(m.header, 0) << rate;
        // The last 'gmhd' belongs to the timecode track, so the 'stsd' found after it is the
        // timecode one.
        const std::string stsd = body(m.bytes(), "stsd", m.bytes().rfind("gmhd"));
        const std::string entry = stsd.substr(8 + 8);  // past the count and the entry's header
        // The flags follow 6 reserved bytes, the 2-byte data reference index and 4 more reserved
        // bytes. Time scale and frame duration take the next 8, which puts the frame count byte at
        // 24.
        EXPECT_EQ(be32(entry, 12), expected.first) << rate;
        EXPECT_EQ(static_cast<std::uint8_t>(entry.at(24)), expected.second) << rate;
    }
}

// The leading '~' becomes '-' in video and audio names alike, and a single audio file still takes
// the suffix _1.
TEST(RefMov, EssenceNamesReplaceWhatAFileNameCannotHold) {
    MovieSpec spec;
    spec.base = L"~News";
    spec.audioFiles = 1;
    const RefMovie m = writeMovie(spec);
    ASSERT_EQ(m.header, 0);
    const auto atoms = aliases(m.bytes());
    EXPECT_EQ(aliasPath(atoms[0]), "NONAME:clips:-News.dv");
    EXPECT_EQ(aliasPath(atoms[1]), "NONAME:clips:-News_1.wav");
}

TEST(RefMov, FunctionsOfTheSelfContainedMovieAreRefused) {
    const RefMovie m = writeMovie(MovieSpec{});
    for (const std::int32_t id : {6, 14, 36, 39}) {
        try {
            m.movie->staticFunction(id);
            // Reached only when the call returns, so a function that stops throwing fails the
            // test.
            ADD_FAILURE() << id;
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_ASSERTION) << id;
        }
    }
}

TEST(RefMov, AHeaderThatCannotBeSavedFailsTheMovie) {
    // Built by hand because writeMovie would write the header before a failure could be set.
    RefMovie m;
    const compositionInfo info = description(dvSampling(), TN_FR_25, 10);
    m.composition = std::make_unique<tnWriteComposition>(info);
    ASSERT_EQ(m.movie->beginMovie(*m.composition, L"\\clips", L"", L"News", L"dv", 0, 0, L"wav", true), 0);
    // Set after beginMovie has succeeded and counted from the bytes already held, so the failure
    // concerns the header and not the opening of the movie.
    m.essence->failAt = m.essence->bytes.size() + 100;
    EXPECT_TRUE(tnFailed(m.movie->writeMovieHeader()));
}

}  // namespace
