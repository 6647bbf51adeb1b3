// The numbered static functions of the movie header: the payload fills and
// table writers that tnMov::writeMovieHeader's tree is made of. Derived
// writers replace single ids through tnMov::staticFunction.
#include <algorithm>
#include <cstring>
#include <string>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnEssence.h"
#include "tnException.h"
#include "tnFixedWrites.h"
#include "tnH264Attr.h"
#include "tnLogModule.h"
#include "tnMov.h"
#include "tnMovAttr.h"
#include "tnWriteComposition.h"

using tnQtBytes::put16;
using tnQtBytes::put32;
using tnQtBytes::writeBE32;

namespace {

namespace keys = tnAttributeKeys;
// QuickTime counts time from 1904, the system clock from 1970: 66 years with 17 leap days are
// 24107 days of 86400 seconds.
constexpr std::uint32_t kSecondsFrom1904To1970 = 2082844800U;

using Composition = tnWriteComposition;

// A creation time of 0 means that none was set, and the clock is used instead. The modification
// times beside it come from now() in either case.
std::uint32_t creationTime(const Composition& composition) {
    const std::int64_t seconds = composition.getCreationTime() != 0 ? composition.getCreationTime() : tn::writeClock();
    return static_cast<std::uint32_t>(seconds + kSecondsFrom1904To1970);
}

std::uint32_t now() { return static_cast<std::uint32_t>(tn::writeClock() + kSecondsFrom1904To1970); }

std::uint32_t frames(const Composition& composition) { return composition.frameCount(); }

// Frames less the post-charge frames written after the clip.
std::uint32_t clipFrames(tnMov& movie, const Composition& composition) {
    // The minimum keeps the unsigned subtraction from wrapping: 100 frames with 3 post-charge
    // frames give 97, and 2 frames with 3 give 0.
    return frames(composition) - std::min(movie.postChargeCount(), frames(composition));
}

// Converts a frame count to units of the movie time scale, cut to the 32 bits of the header
// fields.
std::uint32_t units(const Composition& composition, std::uint64_t count) {
    return static_cast<std::uint32_t>(tnMovRate(composition.videoFrameRate()).toUnits(count));
}

// A handler or font name: a length byte and the characters in QuickTime
// files, the characters and a zero byte in MP4 files.
void putName(std::uint8_t* at, const char* name, bool mp4) {
    // Both forms take length + 1 bytes and nothing is checked here, so the atom must have been
    // sized for the name it gets.
    const std::size_t length = std::strlen(name);
    if (mp4) {
        std::memcpy(at, name, length);
        at[length] = 0;
    } else {
        at[0] = static_cast<std::uint8_t>(length);
        std::memcpy(at + 1, name, length);
    }
}

void putMatrix(std::uint8_t* at) {
    // The identity matrix. The first two columns are 16.16 fixed point, where 0x00010000 is 1; the
    // last is 2.30, where 0x40000000 is 1.
    const std::uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i) put32(at + 4 * i, matrix[i]);
}

void entryCountOne(tnQtAtom&, std::uint8_t* p, tnMov&, Composition&, std::int32_t) { put32(p + 4, 1); }
// Unlike entryCountOne, this takes the count the atom was created with, so the rows written after
// it must match that number.
void entryCount(tnQtAtom& atom, std::uint8_t* p, tnMov&, Composition&, std::int32_t) { put32(p + 4, atom.entryCount); }
// Writes the same nearestTag() number that trackHeader stores as a track's ID, which is how a
// reference finds its track.
void trackReference(tnQtAtom& atom, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    put32(p, static_cast<std::uint32_t>(atom.nearestTag()));
}

void movieHeader(tnQtAtom&, std::uint8_t* p, tnMov& movie, Composition& c, std::int32_t) {
    put32(p + 4, creationTime(c));
    put32(p + 8, now());
    put32(p + 12, tnMovRate(c.videoFrameRate()).scale());
    // The movie lasts as long as the clip alone, without pre-charge or post-charge frames, and so
    // agrees with the duration in editEntry.
    put32(p + 16, units(c, clipFrames(movie, c)));
    // Playback rate 1.0 in 16.16 fixed point; the volume on the next line is 1.0 in 8.8.
    put32(p + 20, 0x00010000);
    put16(p + 24, 0x0100);
    putMatrix(p + 36);
    put32(p + 96, movie.nextTrackId());
}

// The picture size a video 'tkhd' declares.
void trackSize(tnMov& movie, Composition& c, std::uint32_t& width, std::uint32_t& height) {
    tnVS sampling;
    c.getVideoSampling(sampling);
    width = static_cast<std::uint32_t>(sampling.getInt(keys::kDisplayWidth, 0));
    // Applies only to a stored size of exactly 720 by 480 with aspect 2; other pictures keep their
    // display width.
    if (sampling.getInt(keys::kStoredWidth, 0) == 720 && sampling.getInt(keys::kStoredHeight, 0) == 480 &&
        c.getAspect() == 2) {
        width = 872;
    }
    if (sampling.isEqual(keys::kBrand, L"imx")) {
        height =
            static_cast<std::uint32_t>(sampling.getInt(keys::kStoredHeight, sampling.getInt(keys::kDisplayHeight, 0)));
        // The same step from stored to visible lines as entryFill makes in the sample description,
        // so that both declare one height.
        if (height == 608) height = 576;
        if (height == 512) height = 486;
    } else if (sampling.getInt(keys::kH264Proxy, 0) == 1) {
        // The proxy's own size replaces the width set above, the 872 included.
        if (const tnH264ProxyFormat* proxy = tnH264Attr::GetProxyFormat(sampling, c.videoFrameRate())) {
            width = static_cast<std::uint32_t>(proxy->storedWidth);
            height = static_cast<std::uint32_t>(proxy->storedHeight);
        }
    } else {
        height = static_cast<std::uint32_t>(sampling.getInt(keys::kDisplayHeight, 0));
    }
    (void)movie;
}

void trackHeader(tnQtAtom& atom, std::uint8_t* p, tnMov& movie, Composition& c, std::int32_t) {
    const std::int32_t kind = atom.trackKind();
    // Version 0 with the four track flags set: enabled, used in the movie, in the preview and in
    // the poster.
    put32(p, 0x0000000F);
    put32(p + 4, creationTime(c));
    put32(p + 8, now());
    put32(p + 12, static_cast<std::uint32_t>(atom.nearestTag()));
    std::uint32_t count = frames(c);
    // Pre-charge frames are stored in the video track only, so they are added before the
    // post-charge frames come off. With 100 frames, 2 pre-charge and 3 post-charge, video counts
    // 99 and the other tracks 97.
    if (kind == tnQtAtom::kVideoTrack) count += movie.preChargeCount();
    count -= std::min(movie.postChargeCount(), count);
    put32(p + 20, units(c, count));
    putMatrix(p + 40);
    // Volume 1.0 in 8.8 fixed point, for sound tracks only.
    if (kind == tnQtAtom::kAudioTrack) put16(p + 36, 0x0100);
    if (kind == tnQtAtom::kVideoTrack) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        trackSize(movie, c, width, height);
        // Width and height are 16.16 fixed point: 1920 becomes 0x07800000.
        put32(p + 76, width << 16);
        put32(p + 80, height << 16);
    }
}

// One edit: how long to play, where in the media to start, and rate 1.0. Starting after the
// pre-charge frames keeps them decodable but hidden; with 2 pre-charge frames in front of a clip
// of 97, playback begins at the third stored frame.
void editEntry(tnQtAtom&, tnEssence& out, tnMov& movie, Composition& c, std::int32_t) {
    writeBE32(out, units(c, clipFrames(movie, c)));
    writeBE32(out, units(c, movie.preChargeCount()));
    writeBE32(out, 0x00010000);
}

void mediaHandler(tnQtAtom& atom, std::uint8_t* p, tnMov& movie, Composition&, std::int32_t) {
    tnQtBytes::putText(p + 4, "mhlr");
    switch (atom.trackKind()) {
        case tnQtAtom::kVideoTrack:
            tnQtBytes::putText(p + 8, "vide");
            tnQtBytes::putText(p + 12, "appl");
            put32(p + 16, 0x10000000);
            put32(p + 20, 0x0001016E);
            putName(p + 24, "Apple Video Media Handler", movie.mp4());
            break;
        case tnQtAtom::kAudioTrack:
            tnQtBytes::putText(p + 8, "soun");
            tnQtBytes::putText(p + 12, "appl");
            put32(p + 16, 0x10000000);
            put32(p + 20, 0x0001016B);
            putName(p + 24, "Apple Sound Media Handler", movie.mp4());
            break;
        // Every kind other than video and audio is written as a timecode track.
        default:
            tnQtBytes::putText(p + 8, "tmcd");
            putName(p + 24, "Time Code Media Handler", movie.mp4());
            break;
    }
}

// The leading 1 is the flag that QuickTime requires in this header; baseMediaInfo writes the same
// graphics mode and colours without it.
void videoMediaHeader(tnQtAtom&, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    put32(p, 1);
    put16(p + 4, 0x0040);
    put16(p + 6, 0x8000);
    put16(p + 8, 0x8000);
    put16(p + 10, 0x8000);
}

void dataHandler(tnQtAtom&, std::uint8_t* p, tnMov& movie, Composition&, std::int32_t) {
    tnQtBytes::putText(p + 4, "dhlr");
    tnQtBytes::putText(p + 8, "alis");
    tnQtBytes::putText(p + 12, "appl");
    put32(p + 16, 0x10000001);
    put32(p + 20, 0x00010184);
    putName(p + 24, "Apple Alias Data Handler", movie.mp4());
}

void countAndOne(tnQtAtom& atom, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    put32(p + 4, atom.entryCount);
    put32(p + 8, 1);
}

// Flag 1 in a data reference says that the media is in the same file, so no alias data follows.
void selfAlias(tnQtAtom&, std::uint8_t* p, tnMov&, Composition&, std::int32_t) { put32(p, 1); }

void soundEntry(tnQtAtom&, std::uint8_t* p, tnMov& movie, Composition& c, std::int32_t) {
    const std::uint32_t bits = c.bitsPerSample();
    // Channels are shared out evenly: 8 channels on 4 tracks give 2 each. A track count of 0 is
    // treated as 1, which also avoids dividing by zero.
    const std::uint32_t tracks = std::max<std::uint32_t>(movie.audioTrackMember(), 1);
    const std::uint32_t channels = c.channelCount() / tracks;
    put16(p + 6, 1);
    put16(p + 16, channels);
    // This field stops at 16 even for deeper sound; the real sample size follows in the QuickTime
    // fields below.
    put16(p + 18, std::min<std::uint32_t>(bits, 16));
    put32(p + 24, 48000U << 16);
    // MP4 uses the short version 0 entry, which ends here. The rest is version 1 of QuickTime,
    // with sizes in bytes: 24-bit stereo gives 3 per channel sample and 6 per frame.
    if (movie.mp4()) return;
    put16(p + 8, 1);
    put16(p + 20, 0xFFFF);
    put32(p + 28, 1);
    put32(p + 32, bits / 8);
    put32(p + 36, channels * bits / 8);
    put32(p + 40, 2);
}

void channelLayout(tnQtAtom&, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    p[4] = 0x00;
    p[5] = 0x65;
    p[6] = 0x00;
    p[7] = 0x02;
}

void oneZero(tnQtAtom&, tnEssence& out, tnMov&, Composition&, std::int32_t) { writeBE32(out, 0); }

// Describes sound cut into half-second chunks, one row for the full chunks and one for a shorter
// last chunk. With half at 24000 and a total of 172800, the rows are (1, 24000, 1) and (8, 4800,
// 1): seven full chunks, then the rest.
void audioHalfSecondChunks(tnQtAtom&, tnEssence& out, tnMov& movie, Composition& c, std::int32_t) {
    const std::uint32_t fps = tnFrameRateHelper::framesPerSecond(c.videoFrameRate());
    const std::uint64_t half = c.samplesUpTo64(fps) / 2;
    const std::uint64_t total = c.samplesUpTo64(clipFrames(movie, c));
    // Without samples there is nothing to divide by, and the table stays empty.
    if (half == 0) return;
    if (total >= half) {
        writeBE32(out, 1);
        writeBE32(out, static_cast<std::uint32_t>(half));
        writeBE32(out, 1);
    }
    if (total % half != 0) {
        // When the clip is shorter than one chunk this gives 0 + 1, so the short chunk is
        // correctly number 1 and the only row.
        writeBE32(out, static_cast<std::uint32_t>(total / half + 1));
        writeBE32(out, static_cast<std::uint32_t>(total % half));
        writeBE32(out, 1);
    }
}

void timecodeChunks(tnQtAtom&, tnEssence& out, tnMov&, Composition&, std::int32_t) {
    writeBE32(out, 1);
    writeBE32(out, 1);
    writeBE32(out, 1);
}

void timecodeOffset(tnQtAtom&, tnEssence& out, tnMov& movie, Composition&, std::int32_t) {
    // The single timecode sample takes 4 bytes, as timecodeSizes declares, and lies directly in
    // front of the media.
    writeBE32(out, movie.mediaStart() - 4);
}

// One row covers the whole track, since all frames last equally long. The count is that of the
// collected samples, not of the composition's frames.
void videoTimes(tnQtAtom&, tnEssence& out, tnMov& movie, Composition& c, std::int32_t) {
    writeBE32(out, static_cast<std::uint32_t>(movie.samples().size()));
    writeBE32(out, units(c, 1));
}

void audioTimes(tnQtAtom&, tnEssence& out, tnMov& movie, Composition& c, std::int32_t) {
    writeBE32(out, static_cast<std::uint32_t>(c.samplesUpTo64(clipFrames(movie, c))));
    // The sound track's time scale is 48000, so a sample lasts one unit.
    writeBE32(out, 1);
}

// The only timecode sample lasts for the whole clip.
void timecodeTimes(tnQtAtom&, tnEssence& out, tnMov& movie, Composition& c, std::int32_t) {
    writeBE32(out, 1);
    writeBE32(out, units(c, clipFrames(movie, c)));
}

// One size for all frames: a sample size other than 0 means that no list of single sizes follows.
void constantVideoSizes(tnQtAtom&, std::uint8_t* p, tnMov&, Composition& c, std::int32_t) {
    put32(p + 4, c.maxVideoFrameBytes());
    put32(p + 8, frames(c));
}

void audioSizes(tnQtAtom&, std::uint8_t* p, tnMov& movie, Composition& c, std::int32_t) {
    // Changes the movie: a track with no channel count yet takes all the channels, and later
    // readers of channelsPerTrack() see that number. Two channels of 3-byte samples give a size of
    // 6.
    if (movie.channelsPerTrack() == 0) movie.setChannelsPerTrack(c.channelCount());
    put32(p + 4, c.bytesPerSample() * movie.channelsPerTrack());
    put32(p + 8, static_cast<std::uint32_t>(c.samplesUpTo64(clipFrames(movie, c))));
}

// Gives id 27 a table without rows; leaving the id out of kFunctions would make staticFunction
// throw.
void nothing(tnQtAtom&, tnEssence&, tnMov&, Composition&, std::int32_t) {}

void timecodeSizes(tnQtAtom&, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    put32(p + 4, 4);
    put32(p + 8, 1);
}

void videoMediaTimes(tnQtAtom&, std::uint8_t* p, tnMov& movie, Composition& c, std::int32_t) {
    put32(p + 4, creationTime(c));
    put32(p + 8, now());
    put32(p + 12, tnMovRate(c.videoFrameRate()).scale());
    // The media holds the pre-charge frames too, so its length follows the video count in
    // trackHeader rather than clipFrames.
    std::uint32_t count = frames(c) + movie.preChargeCount();
    count -= std::min(movie.postChargeCount(), count);
    put32(p + 16, units(c, count));
}

void audioMediaTimes(tnQtAtom&, std::uint8_t* p, tnMov& movie, Composition& c, std::int32_t) {
    put32(p + 4, creationTime(c));
    put32(p + 8, now());
    put32(p + 12, 48000);
    std::uint32_t rateNum = 0;
    std::uint32_t rateDen = 0;
    tnFrameRateHelper::toRational(c.videoFrameRate(), rateNum, rateDen);
    // The 64-bit factor comes first so that the whole product is 64 bits wide: 300 frames at
    // 30000/1001 give 1001 * 300 * 48000, above 14 billion, and then 480480 samples. A rate
    // without a numerator gives 0 and is not divided by.
    const std::uint64_t samples = rateNum == 0 ? 0 : std::uint64_t{rateDen} * clipFrames(movie, c) * 48000 / rateNum;
    put32(p + 16, static_cast<std::uint32_t>(samples));
}

void timecodeMediaTimes(tnQtAtom&, std::uint8_t* p, tnMov&, Composition& c, std::int32_t) {
    put32(p + 4, creationTime(c));
    put32(p + 8, now());
    put32(p + 12, tnMovRate(c.videoFrameRate()).scale());
    put32(p + 16, units(c, frames(c)));
}

void baseMediaInfo(tnQtAtom&, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    put16(p + 4, 0x0040);
    put16(p + 6, 0x8000);
    put16(p + 8, 0x8000);
    put16(p + 10, 0x8000);
}

void timecodeMediaInfo(tnQtAtom&, std::uint8_t* p, tnMov& movie, Composition&, std::int32_t) {
    put16(p + 8, 12);
    put16(p + 22, 0x00FF);
    putName(p + 24, "Lucida Grande", movie.mp4());
}

// The timecode may run at a rate of its own; when that is undefined, it follows the video.
EFrameRate timecodeRate(const Composition& c) {
    return c.timecodeFrameRate() != TN_FR_UNDEF ? c.timecodeFrameRate() : c.videoFrameRate();
}

void timecodeEntry(tnQtAtom&, std::uint8_t* p, tnMov&, Composition& c, std::int32_t) {
    const EFrameRate rate = timecodeRate(c);
    put16(p + 6, 1);
    // Bit 1 lets the timecode wrap after 24 hours and is set in both cases; bit 0 marks drop-frame
    // counting.
    put32(p + 12, tnFrameRateHelper::isDropFrameRate(rate) ? 3 : 2);
    // Time scale and frame duration come from the video rate, while the drop flag and the frames
    // per second in byte 24 come from the timecode rate.
    put32(p + 16, tnMovRate(c.videoFrameRate()).scale());
    put32(p + 20, units(c, 1));
    p[24] = static_cast<std::uint8_t>(tnFrameRateHelper::framesPerSecond(rate));
}

void metadataHandler(tnQtAtom&, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    tnQtBytes::putText(p + 8, "mdta");
}

void metadataItem(tnQtAtom& atom, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    // The payload opens with the header of an inner item, whose size is the whole atom less its
    // own 8-byte header: 60 gives 52. The 1 that follows is the index of the key, counted from 1.
    put32(p, atom.parent ? atom.size() - 8 : 0);
    put32(p + 4, 1);
}

void metadataKey(tnQtAtom&, std::uint8_t* p, tnMov&, Composition&, std::int32_t) {
    tnQtBytes::putText(p, tnMov::kSourceIdKey);
}

// Type 1 marks the value as UTF-8 text.
void metadataData(tnQtAtom&, std::uint8_t* p, tnMov&, Composition&, std::int32_t) { put32(p, 1); }

struct Row {
    std::int32_t id;
    tnMovFunction function;
};

// An entry has either a fill or a table writer; the other pointer stays null.
constexpr tnMovFunction fill(tnQtAtom::FillFunction f) { return {f, nullptr}; }
constexpr tnMovFunction table(tnQtAtom::TableFunction t) { return {nullptr, t}; }

// Found by id and not by position, so the order is free and the gaps (14, 16, 19, 20, 35) are
// allowed. Ids 5 and 6 share editEntry.
const Row kFunctions[] = {
    {0, fill(entryCountOne)},    {1, fill(entryCount)},
    {2, fill(trackReference)},   {3, fill(movieHeader)},
    {4, fill(trackHeader)},      {5, table(editEntry)},
    {6, table(editEntry)},       {7, fill(mediaHandler)},
    {8, fill(videoMediaHeader)}, {9, fill(dataHandler)},
    {10, fill(countAndOne)},     {11, fill(selfAlias)},
    {12, fill(soundEntry)},      {13, fill(channelLayout)},
    {15, table(oneZero)},        {17, table(audioHalfSecondChunks)},
    {18, table(timecodeChunks)}, {21, table(timecodeOffset)},
    {22, table(videoTimes)},     {23, table(audioTimes)},
    {24, table(timecodeTimes)},  {25, fill(constantVideoSizes)},
    {26, fill(audioSizes)},      {27, table(nothing)},
    {28, fill(timecodeSizes)},   {29, fill(videoMediaTimes)},
    {30, fill(audioMediaTimes)}, {31, fill(timecodeMediaTimes)},
    {32, fill(baseMediaInfo)},   {33, fill(timecodeMediaInfo)},
    {34, fill(timecodeEntry)},   {36, fill(metadataHandler)},
    {37, fill(metadataItem)},    {38, fill(metadataKey)},
    {39, fill(metadataData)},
};

}  // namespace

// An id that is not in the table is a programming error: it is logged and thrown, so no atom is
// built with an empty function.
tnMovFunction tnMov::staticFunction(std::int32_t id) {
    for (const Row& row : kFunctions) {
        if (row.id == id) return row.function;
    }
    TL_WriteLog(2, tnLogModule().c_str(), L"Unmatched static function in QT mov (%d)", id);
    TN_THROW(tnException, L"Unmatched static function in QT mov", TN_E_ASSERTION);
}

// Writes the bare characters with no length or closing zero, so a reader gets the length from the
// atom's size.
void tnMovSourceIdTable(tnQtAtom&, tnEssence& output, tnMov&, tnWriteComposition& composition, std::int32_t) {
    const std::string text = tnMov::sourceIdentifier(composition);
    if (!text.empty()) output.write(text.data(), static_cast<std::uint32_t>(text.size()));
}
