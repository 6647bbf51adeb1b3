/*
 * Writes a QuickTime movie whose picture and sound stay in separate media files: the movie itself
 * carries one timecode sample and a header whose video and audio tracks point to those files
 * through alias records. beginMovie comes first; it stores the settings and writes the opening
 * bytes, and writeMovieHeader later builds the moov tree in memory, saves it after them and closes
 * the output. The free functions fill atom payloads or write atom tables, and staticFunction finds
 * most of them by numeric id. Sizes and entry counts are fixed while the tree is built, so they
 * must agree with what the table functions write during the save.
 */
#include "tnQtRefMov.h"

#include <algorithm>
#include <vector>

#include "FileFunctions.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnEssence.h"
#include "tnException.h"
#include "tnFixedWrites.h"
#include "tnFormat.h"
#include "tnLogModule.h"
#include "tnMovAttr.h"
#include "tnWriteComposition.h"

using tnQtBytes::put16;
using tnQtBytes::put32;
using tnQtBytes::writeBE32;
using tnQtBytes::writeBE64;
using tnUtils::Strings::ToNarrow;

namespace {

constexpr auto fcc = tnQtAtom::fourCC;
// QuickTime counts seconds from 1904 and the clock from 1970; this is the distance between the
// two, added before a time is stored.
constexpr std::uint32_t kSecondsFrom1904To1970 = 2082844800U;
constexpr const char* kVolumeName = "NONAME";
using Composition = tnWriteComposition;

// The cast is unchecked, so these functions may be used only with a tnQtRefMov. writeMovieHeader
// keeps to this by passing itself to save.
tnQtRefMov& refMov(tnMov& movie) { return static_cast<tnQtRefMov&>(movie); }

std::uint32_t now() { return static_cast<std::uint32_t>(tn::writeClock() + kSecondsFrom1904To1970); }

// A creation time of 0 in the composition counts as not set, and the current clock is used in its
// place.
std::uint32_t creationTime(const Composition& c) {
    const std::int64_t seconds = c.getCreationTime() != 0 ? c.getCreationTime() : tn::writeClock();
    return static_cast<std::uint32_t>(seconds + kSecondsFrom1904To1970);
}

// Turns a frame count into time units of the video rate, the form in which the duration fields
// below are stored.
std::uint32_t units(const Composition& c, std::uint64_t frames) {
    return static_cast<std::uint32_t>(tnMovRate(c.videoFrameRate()).toUnits(frames));
}

// The composition may leave its timecode rate undefined; the video rate then serves for both.
EFrameRate timecodeRate(const Composition& c) {
    return c.timecodeFrameRate() != TN_FR_UNDEF ? c.timecodeFrameRate() : c.videoFrameRate();
}

std::uint32_t even(std::uint32_t bytes) { return bytes + (bytes & 1); }

// A length byte and the text in a field of fieldBytes, the rest blanks.
void putPadded(std::uint8_t* at, std::size_t fieldBytes, const std::string& text) {
    // One byte of the field goes to the length, so a longer text is cut to fieldBytes - 1.
    const std::size_t length = std::min(text.size(), fieldBytes - 1);
    std::fill(at, at + fieldBytes, 0x20);
    at[0] = static_cast<std::uint8_t>(length);
    std::copy_n(text.begin(), length, at + 1);
}

// "NONAME", the path and the media folder as one Macintosh folder text ending
// with ':'. The parts are joined with exactly one separator, whether or not
// the path ends with one: a doubled or missing separator would name a folder
// that does not exist.
std::string aliasFolderText(const std::string& path, const std::string& mediaFolder) {
    // For example, path "/media/" and media folder "clips" give "NONAME/media" after trimming,
    // then "NONAME/media:clips:", and at last "NONAME:media:clips:". The size check in the
    // trimming loop keeps it from eating into the six letters of the volume name, so a path of "/"
    // leaves "NONAME:".
    std::string folder = std::string(kVolumeName) + path;
    while (folder.size() > 6 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    folder += ":";
    if (!mediaFolder.empty()) folder += mediaFolder + ":";
    for (std::size_t i = 2; i < folder.size(); ++i) {
        if (folder[i] == '\\' || folder[i] == '/') folder[i] = ':';
    }
    return folder;
}

void putLengthName(std::uint8_t* at, const char* name) {
    const std::string text(name);
    at[0] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), at + 1);
}

// High byte first, as QuickTime expects; bits above the low 16 are dropped.
void append16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A 16-bit length and the text, padded with a zero byte to even length.
void appendEvenText(std::vector<std::uint8_t>& out, const std::string& text) {
    // The stored length counts the text without its padding byte: five characters give a length of
    // 5 but take 2 + 5 + 1 = 8 bytes.
    append16(out, static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 0xFFFF)));
    out.insert(out.end(), text.begin(), text.end());
    if (text.size() % 2 != 0) out.push_back(0);
}

// The width written here must match the entry size and the stco or co64 type chosen when the atom
// was added; both follow the same 64-bit flag.
void writeOffset(tnEssence& out, tnMov& movie, std::uint64_t offset) {
    if (movie.use64BitOffsets()) {
        writeBE64(out, offset);
    } else {
        writeBE32(out, static_cast<std::uint32_t>(offset));
    }
}

void movieHeader(tnQtAtom&, std::uint8_t* p, tnMov& movie, Composition& c, std::int32_t) {
    // Post-charge frames are left out of the movie's duration. Taking the smaller of the two
    // counts stops the unsigned subtraction from wrapping when the post-charge is longer than the
    // composition; the duration is then 0.
    const std::uint32_t frames = c.frameCount() - std::min(movie.postChargeCount(), c.frameCount());
    put32(p + 4, now());
    put32(p + 8, now());
    put32(p + 12, tnMovRate(c.videoFrameRate()).scale());
    put32(p + 16, units(c, frames));
    put32(p + 20, 0x00010000);
    put16(p + 24, 0x0100);
    // The identity matrix. The first two columns are 16.16 fixed point, where 1.0 is 0x00010000,
    // but the last column is 2.30, where 1.0 is 0x40000000.
    const std::uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i) put32(p + 36 + 4 * i, matrix[i]);
    put32(p + 88, units(c, frames));
    // The next free track id: video has 1, the audio tracks start at 2 and timecode takes the
    // count plus 2. Two audio tracks use 2 and 3, timecode 4, and 5 is free.
    put32(p + 96, movie.audioTrackCount() + 3);
}

void mediaHandler(tnQtAtom& atom, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    tnQtBytes::putText(p + 4, "mhlr");
    switch (atom.trackKind()) {
        case tnQtAtom::kVideoTrack:
            tnQtBytes::putText(p + 8, "vide");
            putLengthName(p + 24, "Apple Video Media Handler");
            break;
        case tnQtAtom::kAudioTrack:
            tnQtBytes::putText(p + 8, "soun");
            putLengthName(p + 24, "Apple Sound Media Handler");
            break;
        default:
            tnQtBytes::putText(p + 8, "tmcd");
            putLengthName(p + 24, "Time Code Media Handler");
            break;
    }
}

void dataHandler(tnQtAtom&, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    tnQtBytes::putText(p + 4, "dhlr");
    tnQtBytes::putText(p + 8, "alis");
    // This name fills the 49-byte payload that writeMovieHeader asks for exactly: 24 bytes before
    // it, one length byte and 24 letters. A longer name needs a larger payload there.
    putLengthName(p + 24, "Apple Alias Data Handler");
}

// Each entry holds a first chunk, the frames per chunk and a description index. Were the run 10,
// 25 frames would give (1, 10, 1) for the full chunks and (3, 5, 1) for the rest, while 7 frames
// would give just (1, 7, 1). The conditions must stay in step with videoStscEntryCount, which
// sized the table; a mismatch is only logged.
void videoChunks(tnQtAtom& atom, tnEssence& out, tnMov& movie, Composition&, std::int32_t) {
    const std::uint32_t frames = refMov(movie).videoFrames();
    const std::uint32_t run = tnQtRefMov::kVideoFramesPerChunk;
    std::uint32_t written = 0;
    if (frames >= run) {
        writeBE32(out, 1);
        writeBE32(out, run);
        writeBE32(out, 1);
        ++written;
    }
    if (frames % run != 0) {
        writeBE32(out, frames / run + 1);
        writeBE32(out, frames % run);
        writeBE32(out, 1);
        ++written;
    }
    if (written != atom.entryCount) {
        TL_WriteLog(6, tnLogModule().c_str(), L"stscIterVideo iter count wrong %d : %d", written, atom.entryCount);
    }
}

void videoChunkOffsets(tnQtAtom& atom, tnEssence& out, tnMov& movie, Composition& c, std::int32_t) {
    const std::uint32_t run = tnQtRefMov::kVideoFramesPerChunk;
    for (std::uint32_t k = 0; k < atom.entryCount; ++k) {
        // Without typed samples every frame is taken to fill the same space, so a chunk's place is
        // a plain product, kept in 64 bits. With them, the offset of the chunk's first sample is
        // looked up instead.
        std::uint64_t offset = std::uint64_t{run} * c.maxVideoFrameBytes() * k;
        if (movie.typedSamples()) {
            offset = 0;
            movie.getSample(std::size_t{run} * k, &offset, nullptr, nullptr, nullptr);
        }
        writeOffset(out, movie, offset);
    }
}

void audioChunkOffsets(tnQtAtom& atom, tnEssence& out, tnMov& movie, Composition& c, std::int32_t) {
    // At least 1, since the count is a divisor below.
    const std::uint32_t tracks = std::max<std::uint32_t>(movie.audioTrackCount(), 1);
    const std::uint32_t fps = tnFrameRateHelper::framesPerSecond(c.videoFrameRate());
    // A chunk holds half a second of one file's share of the channels. With 4 channels of 3 bytes
    // in 2 files and 48000 samples for fps frames, that is 4 * 3 / 2 * 24000 = 144000 bytes. Each
    // audio track gets the same offsets, each into its own file.
    const std::uint64_t chunkBytes =
        std::uint64_t{c.channelCount()} * c.bytesPerSample() / tracks * (c.samplesUpTo64(fps) / 2);
    for (std::uint32_t k = 0; k < atom.entryCount; ++k) {
        writeOffset(out, movie, refMov(movie).audioDataOffset() + k * chunkBytes);
    }
}

// Unlike writeOffset this ignores the 64-bit flag: the timecode sample lies in the first bytes of
// the movie, so 32 bits are enough.
void timecodeChunkOffset(tnQtAtom&, tnEssence& out, tnMov& movie, Composition&, std::int32_t) {
    writeBE32(out, refMov(movie).timecodeSampleOffset());
}

// One entry: a single timecode sample that lasts for the whole composition.
void timecodeTimes(tnQtAtom&, tnEssence& out, tnMov&, Composition& c, std::int32_t) {
    writeBE32(out, 1);
    writeBE32(out, units(c, c.frameCount()));
}

void timecodeMediaTimes(tnQtAtom&, std::uint8_t* p, tnMov&, Composition& c, std::int32_t) {
    put32(p + 4, creationTime(c));
    put32(p + 8, now());
    put32(p + 12, tnMovRate(timecodeRate(c)).scale());
    put32(p + 16, units(c, c.frameCount()));
}

struct FpsRow {
    EFrameRate rate;
    std::uint8_t framesPerSecond;
};
// Whole frames counted per timecode second, so 29.97 counts to 30. A rate not listed leaves the
// byte in the entry as it was.
constexpr FpsRow kFps[] = {{TN_FR_25, 25},     {TN_FR_30, 30}, {TN_FR_29_97, 30}, {TN_FR_24, 24},
                           {TN_FR_23_976, 24}, {TN_FR_50, 50}, {TN_FR_60, 60},    {TN_FR_59_94, 60}};

void timecodeEntry(tnQtAtom&, std::uint8_t* p, tnMov&, Composition& c, std::int32_t) {
    const EFrameRate rate = timecodeRate(c);
    put16(p + 6, 1);
    // Flag 1 marks drop-frame counting, and it is derived from the rate alone.
    put32(p + 12, rate == TN_FR_29_97 || rate == TN_FR_59_94 ? 1 : 0);
    put32(p + 16, tnMovRate(rate).scale());
    put32(p + 20, units(c, 1));
    for (const FpsRow& row : kFps) {
        if (row.rate == rate) p[24] = row.framesPerSecond;
    }
}

void aliasRecord(tnQtAtom& atom, std::uint8_t* p, tnMov& movie, Composition&, std::int32_t) {
    tnQtRefMov& ref = refMov(movie);
    const std::wstring& name = ref.makeTrackEssenceName(atom.trackKind(), atom.nearestTag());
    put16(p + 8, atom.size() - 42);
    put16(p + 10, 2);
    putPadded(p + 14, 27, kVolumeName);
    put16(p + 48, 0xFFFF);
    // This fixed field keeps at most 62 bytes of the file name; aliasExtraData writes the name
    // uncut as part of the full path.
    putPadded(p + 54, 63, ToNarrow(name));
    put16(p + 134, 1);
    put16(p + 136, 2);
}

// Writes the variable part of the alias: the media folder name, then the full path of the file, an
// end mark of 0xFFFF and 32 zero bytes. The byte count must equal aliasEntrySize, so a change to
// either needs the same change in the other.
void aliasExtraData(tnQtAtom& atom, tnEssence& out, tnMov& movie, Composition&, std::int32_t) {
    tnQtRefMov& ref = refMov(movie);
    const std::string name = ToNarrow(ref.makeTrackEssenceName(atom.trackKind(), atom.nearestTag()));
    std::vector<std::uint8_t> bytes;
    appendEvenText(bytes, ref.mediaFolderName());
    append16(bytes, 2);
    TL_WriteLog(7, tnLogModule().c_str(), L"Outputting alis record for media file [%s]", name);
    appendEvenText(bytes, ref.aliasFolder() + name);
    append16(bytes, 0xFFFF);
    bytes.resize(bytes.size() + 32, 0);
    out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

struct Row {
    std::int32_t id;
    tnMovFunction function;
};

constexpr tnMovFunction fill(tnQtAtom::FillFunction f) { return {f, nullptr}; }
constexpr tnMovFunction table(tnQtAtom::TableFunction t) { return {nullptr, t}; }

// Functions that replace those of tnMov for the same ids. A row sets either a fill function, which
// works on a payload in memory, or a table function, which writes entries straight to the output.
const Row kOwnFunctions[] = {
    {3, fill(movieHeader)},           {7, fill(mediaHandler)},        {9, fill(dataHandler)},
    {16, table(videoChunks)},         {19, table(videoChunkOffsets)}, {20, table(audioChunkOffsets)},
    {21, table(timecodeChunkOffset)}, {24, table(timecodeTimes)},     {31, fill(timecodeMediaTimes)},
    {34, fill(timecodeEntry)},
};
// Ids of the self-contained movie that a reference movie has no use for.
constexpr std::int32_t kRefused[] = {6, 14, 35, 36, 37, 38, 39};

}  // namespace

tnQtRefMov::tnQtRefMov(std::shared_ptr<tnEssence> essence) : tnMov(std::move(essence), -1) {}

tnQtRefMov::~tnQtRefMov() = default;

std::shared_ptr<tnQtRefMov> tnQtRefMov::create(std::shared_ptr<tnEssence> essence) {
    return std::make_shared<tnQtRefMov>(std::move(essence));
}

// Own functions win, refused ids and those above 39 are logged and throw, and the remaining ids go
// to tnMov. An exception raised while the tree is built or saved passes through writeMovieHeader,
// which closes the output first.
tnMovFunction tnQtRefMov::staticFunction(std::int32_t id) {
    for (const Row& row : kOwnFunctions) {
        if (row.id == id) return row.function;
    }
    if (std::find(std::begin(kRefused), std::end(kRefused), id) != std::end(kRefused) || id > 39) {
        TL_WriteLog(2, tnLogModule().c_str(), L"Unmatched static function in QT mov (%d)", id);
        TN_THROW(tnException, L"Unmatched static function in QT mov", TN_E_ASSERTION);
    }
    return tnMov::staticFunction(id);
}

// The result refers to m_name, which the next call overwrites, so a caller that needs two names
// must copy the first.
const std::wstring& tnQtRefMov::makeEssenceName(const std::wstring& base, const std::wstring& suffix,
                                                const std::wstring& extension) {
    std::wstring legal;
    tnUtils::Files::GenerateLegalFilename(base, legal, false);
    m_name = legal + suffix + L"." + extension;
    if (m_name.size() > 511) m_name.resize(511);
    return m_name;
}

const std::wstring& tnQtRefMov::makeTrackEssenceName(std::int32_t kind, std::int32_t tag) {
    if (kind != tnQtAtom::kAudioTrack) return makeEssenceName(m_baseName, L"", m_videoExtension);
    // Audio track ids start at 2, so tag - 1 numbers the files from 1. With 12 tracks the suffixes
    // run from "_01" to "_12", with 9 from "_1" to "_9"; their equal length is what lets
    // aliasEntrySize measure one name for all of them.
    const std::wstring suffix = tn::wformat(m_audioTrackCount > 9 ? L"_%02d" : L"_%d", tag - 1);
    return makeEssenceName(m_baseName, suffix, m_audioExtension);
}

std::uint32_t tnQtRefMov::aliasEntrySize(std::int32_t kind) {
    // Measured on the name itself, so that a name of characters beyond ASCII
    // (several bytes each in 8-bit text) still gets the room it takes.
    const std::string name = ToNarrow(makeTrackEssenceName(kind, kind == tnQtAtom::kAudioTrack ? 2 : 1));
    const auto folderBytes = static_cast<std::uint32_t>(m_mediaFolder.size());
    const auto pathBytes = static_cast<std::uint32_t>(m_aliasFolder.size() + name.size());
    // The 40 bytes are the four 16-bit fields of aliasExtraData and its 32 closing zeros. Folder
    // "clips" (5, padded to 6), with "NONAME:media:clips:" and "shot.mov" (19 + 8 = 27, padded to
    // 28), takes 6 + 28 + 40 = 74 bytes.
    return even(folderBytes) + even(pathBytes) + 40;
}

// Recorded samples decide the count once there are any; until then it is the composition's, or 0
// before beginMovie. The chunk counts below rest on it, so the header must be written after the
// last sample is recorded.
std::uint32_t tnQtRefMov::videoFrames() const {
    if (!m_samples.empty()) return static_cast<std::uint32_t>(m_samples.size());
    return m_composition ? m_composition->frameCount() : 0;
}

std::uint32_t tnQtRefMov::videoStscEntryCount() {
    const std::uint32_t frames = videoFrames();
    return (frames % kVideoFramesPerChunk != 0 ? 1 : 0) + (frames >= kVideoFramesPerChunk ? 1 : 0);
}

std::uint32_t tnQtRefMov::videoChunkCount() {
    // Rounds up, so that a last, partly filled chunk is counted too.
    return (videoFrames() + kVideoFramesPerChunk - 1) / kVideoFramesPerChunk;
}

tnResult tnQtRefMov::beginMovie(tnWriteComposition& composition, const std::wstring& destinationPath,
                                const std::wstring& mediaFolder, const std::wstring& baseName,
                                const std::wstring& videoExtension, std::uint32_t audioFiles,
                                std::uint32_t audioDataOffset, const std::wstring& audioExtension, bool ftyp) {
    // Only the address is kept: the composition must live until writeMovieHeader has returned.
    m_composition = &composition;
    m_ftyp = ftyp;
    m_audioTrackCount = audioFiles;
    m_audioDataOffset = audioDataOffset;
    // Decided from the largest size the video could reach. 5000 frames of 1000000 bytes make
    // 5000000000, more than 32 bits hold, so offsets become 64-bit.
    m_use64BitOffsets = std::uint64_t{composition.maxVideoFrameBytes()} * composition.frameCount() > 0xFFFFFFFFull;
    // The timecode sample follows the 8-byte mdat header, which itself follows the 32-byte ftyp
    // atom if there is one: 32 + 8 = 40. The sample takes 4 bytes. These numbers must match the
    // head written below.
    m_timecodeOffset = ftyp ? 40 : 8;
    m_mediaStart = m_timecodeOffset + 4;
    if (const tnResult made = tnMovAttr::create(composition.info(), 0, m_movAttr); tnFailed(made)) return made;

    m_destinationPath = ToNarrow(destinationPath);
    m_mediaFolder = ToNarrow(mediaFolder);
    m_baseName = baseName.substr(0, 255);
    m_videoExtension = videoExtension.substr(0, 9);
    m_audioExtension = audioExtension.substr(0, 9);
    // Reads the two narrowed texts set just above, so it has to come after them.
    m_aliasFolder = aliasFolderText(m_destinationPath, m_mediaFolder);
    setFramesPerChunk(kVideoFramesPerChunk, 0, 0, 0);
    setInterleavedLayout(false);

    if (!m_essence) return TN_E_FAIL;
    if (const tnResult created = m_essence->create(); tnFailed(created)) return created;
    std::uint8_t head[44] = {};
    std::uint8_t* at = head;
    if (ftyp) {
        put32(at, 32);
        tnQtBytes::putText(at + 4, "ftypqt  ");
        put32(at + 12, 0x20050300);
        tnQtBytes::putText(at + 16, "qt  ");
        at += 32;
    }
    put32(at, 12);
    tnQtBytes::putText(at + 4, "mdat");
    // The whole media data of this movie: the start timecode as a frame number, the one sample of
    // the timecode track.
    put32(at + 8, composition.startTimecode().toFrames());
    // Writes 44 bytes with the ftyp atom and 12 without it.
    return m_essence->write(head, static_cast<std::uint32_t>(at + 12 - head));
}

tnResult tnQtRefMov::writeMovieHeader() {
    // Without a composition there is nothing to describe, so an output that exists is just closed.
    if (!m_composition || !m_essence) {
        return m_essence ? m_essence->close() : TN_S_OK;
    }
    tnResult result = TN_S_OK;
    try {
        const auto audioTracks = static_cast<std::int32_t>(m_audioTrackCount);
        auto moov = std::make_unique<tnQtAtom>(fcc("moov"));
        moov->add(fcc("mvhd"), 100, fillFunction(3));

        tnQtAtom* video = nullptr;
        tnQtAtom* minf = addTrackStart(*moov, tnQtAtom::kVideoTrack, 1, 5, 29, &video);
        minf->add(fcc("vmhd"), 12, fillFunction(8));
        minf->add(fcc("hdlr"), 49, fillFunction(9));
        minf->add(fcc("dinf"))
            ->add(fcc("dref"), 8, fillFunction(0))
            ->add(fcc("alis"), kAliasPayloadBytes, aliasRecord, aliasEntrySize(tnQtAtom::kVideoTrack), 1,
                  aliasExtraData);
        if (m_movAttr) {
            if (auto stbl = m_movAttr->sampleTable(m_use64BitOffsets, videoFrames(), videoChunkCount(),
                                                   videoStscEntryCount(), *this)) {
                minf->addChild(std::move(stbl));
            }
        }
        tnQtAtom* reference = video->add(fcc("tref"))->add(fcc("tmcd"), 4, fillFunction(2));
        // Ties the video track to the timecode track by id, so it must be the same id that
        // addTimecodeTrack receives below.
        reference->tag = audioTracks + 2;

        for (std::int32_t n = 0; n < audioTracks; ++n) {
            tnQtAtom* audioInfo = addTrackStart(*moov, tnQtAtom::kAudioTrack, n + 2, 5, 30);
            audioInfo->add(fcc("smhd"), 8);
            audioInfo->add(fcc("hdlr"), 49, fillFunction(9));
            audioInfo->add(fcc("dinf"))
                ->add(fcc("dref"), 8, fillFunction(0))
                ->add(fcc("alis"), kAliasPayloadBytes, aliasRecord, aliasEntrySize(tnQtAtom::kAudioTrack), 1,
                      aliasExtraData);
            tnQtAtom* stbl = audioInfo->add(fcc("stbl"));
            tnQtAtom* stsd = stbl->add(fcc("stsd"), 8, fillFunction(0));
            if (auto entry = audioSampleEntry()) stsd->addChild(std::move(entry));
            stbl->add(fcc("stts"), 8, fillFunction(0), 8, 1, tableFunction(23));
            stbl->add(fcc("stsc"), 8, fillFunction(1), 12, audioStscEntryCount(), tableFunction(17));
            stbl->add(fcc("stsz"), 12, fillFunction(26));
            // Atom type and entry size must change together, since audioChunkOffsets writes 8 or 4
            // bytes per entry by the same flag.
            stbl->add(m_use64BitOffsets ? fcc("co64") : fcc("stco"), 8, fillFunction(1), m_use64BitOffsets ? 8 : 4,
                      audioChunkCount(), tableFunction(20));
        }

        addTimecodeTrack(*moov, audioTracks + 2);
        m_nextTrackId = m_audioTrackCount + 3;

        result = moov->save(*m_essence, *this, *m_composition, 0);
    } catch (...) {
        // Closes the output before the exception goes on to the caller; the result of this close
        // is dropped so that the first error is the one reported.
        m_essence->close();
        throw;
    }
    // A movie whose header could not be saved is broken: that failure wins over a clean close.
    const tnResult closed = m_essence->close();
    return tnFailed(result) ? result : closed;
}
