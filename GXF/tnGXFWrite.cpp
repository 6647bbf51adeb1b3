// The GXF writer: the map and UMF packets made from the write composition,
// then video, audio, time code and ancillary data as media packets in the
// order the packets' fields need, the field locator table and the end.
#include <algorithm>
#include <cstring>
#include <deque>
#include <span>

#include "ProfileWritePlugin.h"
#include "ServerAttributes.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnAudio.h"
#include "tnEngineCacheDepth.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameStatusInterpreter.h"
#include "tnGXF.h"
#include "tnGxfAncRecordBuilder.h"
#include "tnGxfComposition.h"
#include "tnMpegStream.h"

namespace {

constexpr const wchar_t* kLogModule = L"GenericFileServerDll";
// The data of a time code packet has 504 field slots, and a frame takes two of them.
constexpr std::uint32_t kTimecodeFrames = 252;

namespace keys = tnAttributeKeys;

std::int32_t intOr(const tnVS& vs, const std::wstring& key, std::int32_t fallback) {
    // The fallback stands in for a missing attribute only; a stored zero is returned as zero.
    return vs.hasAttribute(key) ? vs.intValue(key) : fallback;
}
std::wstring textOr(const tnVS& vs, const std::wstring& key) {
    // A missing attribute and an empty text look the same to callers. The chroma tests rely on it
    // and take the empty text as 4:2:2.
    return vs.hasAttribute(key) ? vs.stringValue(key) : std::wstring();
}

std::uint32_t frameRateCode(EFrameRate rate) {
    switch (rate) {
        case TN_FR_60:
            return 1;
        case TN_FR_59_94:
            return 2;
        case TN_FR_50:
            return 3;
        case TN_FR_30:
            return 4;
        case TN_FR_29_97:
            return 5;
        case TN_FR_25:
            return 6;
        default:
            // Rates outside the table get all bits set instead of a failure. prepareWrite turns
            // down all but 25 and 29.97 before it creates the file, so the other codes do not
            // reach a file written here.
            return 0xFFFFFFFF;
    }
}

std::uint32_t linesCode(std::int32_t height) {
    // Matches exact heights only; a missing display height arrives as 0 and takes the default.
    switch (height) {
        case 480:
            return 1;
        case 576:
            return 2;
        case 1080:
            return 4;
        case 720:
            return 6;
        default:
            return 0xFFFFFFFF;
    }
}

// The MPEG auxiliary text of a video sampling (empty for XDCAM HD at other rates).
std::string mpegAuxText(const tnVS& vs, EFrameRate rate, bool hd) {
    const std::wstring chroma = textOr(vs, keys::kChromaSampling);
    const int k = chroma == L"420" ? 1 : (chroma == L"422" || chroma.empty()) ? 2 : 0;
    // A missing GOP length counts as 1, which the tests below treat as a stream without P and B
    // pictures.
    const int g = intOr(vs, keys::kMpegMaxGopLength, 1);
    const std::wstring brand = textOr(vs, keys::kBrand);
    const std::int32_t bitRate = intOr(vs, keys::kBitRate, 0);
    const int height = intOr(vs, keys::kDisplayHeight, 0);
    std::int64_t br = bitRate;
    int p = 0, b = 0, s = 23, n = 0;
    // IMX leaves p and b at zero whatever the GOP length says; only the rate chooses its last
    // number.
    if (!hd && brand == L"imx") {
        s = 21;
        n = rate == TN_FR_25 ? 38 : 32;
    } else if (!hd) {
        // At 25 frames a second a GOP of 12 gives Ppi 3, Bpiop 2 and nl16 36; at 29.97 it gives 4,
        // 2 and 30. A GOP of 1 gives zero for all three.
        p = g > 1 ? (rate == TN_FR_25 ? 3 : 4) : 0;
        b = g > 1 ? 2 : 0;
        n = g > 1 ? (rate == TN_FR_25 ? 36 : 30) : 0;
    } else {
        n = height == 1080 ? 68 : 45;
        s = 21;
        // XDCAM goes by its bit rate and not by its GOP length: 50 Mbit/s lowers sl to 7, 35
        // Mbit/s keeps 21. For another rate the text is empty, and the caller still adds the item
        // with that empty text.
        if (brand == L"xdcam") {
            if (bitRate == 50000000)
                s = 7;
            else if (bitRate != 35000000)
                return {};
            p = 3;
            b = 2;
        } else {
            const bool pal = rate == TN_FR_25 || rate == TN_FR_50;
            p = g > 1 ? (pal ? 3 : 4) : 0;
            b = p != 0 ? 2 : 0;
        }
    }
    return "ver 1\nbr " + std::to_string(br) + ".00000\nIpg 1\nPpi " + std::to_string(p) + "\nBpiop " +
           std::to_string(b) + "\npix 0\ncf " + std::to_string(k) + "\ncg 1\nsl " + std::to_string(s) + "\nnl16 " +
           std::to_string(n) + "\nvi 1\nf1 1\n";
}

// A track's frame rate, lines and fields-per-frame items.
void addRateItems(trackData& track, EFrameRate rate, std::int32_t height) {
    track.addItem(std::make_unique<uint32DataItem>(0x50, frameRateCode(rate)));
    track.addItem(std::make_unique<uint32DataItem>(0x51, linesCode(height)));
    // Height 720 is progressive and has one field per frame; other heights get two. Readers need
    // this to turn field counts back into frames.
    track.addItem(std::make_unique<uint32DataItem>(0x52, height == 720 ? 1 : 2));
}

// The map's start timecode: the binary form, as the UMF holds it.
std::array<std::uint8_t, 8> timecodeItem(std::uint32_t bcd, EFrameRate rate) {
    tnTimecode start;
    start.fromSmpteBcd(bcd, rate);
    const std::uint32_t value = gxf::binaryTimecode(start);
    // Spelled out byte by byte, so the order does not depend on the machine. For 10:00:00:12 at 25
    // frames a second the bytes are 18 00 00 0A in hexadecimal, as 12 frames are 24 fields,
    // followed by four zeros.
    return {static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 24),
            0,
            0,
            0,
            0};
}

}  // namespace

// ---- the composition over the host ----

void tnGxfComposition::setWriterGeometry(std::int32_t audioBytes, std::uint32_t audioFrames, std::int32_t auxData,
                                         std::int32_t byteOrder, std::int32_t layout) {
    // The engine's cache depth is added here, so callers give only the layout of the audio and
    // auxiliary data. This has to be set before frames are asked of the host.
    m_host->configureOutput(audioBytes, audioFrames, auxData, static_cast<std::int32_t>(calculateEngineCacheDepth()),
                            byteOrder, layout);
}

tnResult tnGxfComposition::readVideoFrameInto(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer,
                                              std::uint32_t& frameCount) {
    return m_host->readVideoFrame(frame, buffer, frameCount);
}

tnResult tnGxfComposition::readAudioFrameInto(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) {
    return m_host->copyAudio(frame, buffer, length);
}

tnResult tnGxfComposition::auxiliaryDataFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer) {
    buffer = m_host->getAuxData(frame);
    // A null buffer is turned into a failure code. writeGxf does not stop for it but puts an empty
    // data frame in its place.
    return buffer ? TN_S_OK : kReadFailed;
}

// ---- the wrapper's writing ----

struct tnGxf::WriteState {
    // Borrowed from the caller of writeGxf, which keeps it alive for the whole write; audioFrame
    // reads through it.
    tnGxfComposition* composition = nullptr;
    EFrameRate rate = TN_FR_UNDEF;
    std::uint32_t channels = 0;
    std::uint32_t sampleBytes = 2;
    // Frames per audio read. At 29.97 and 48 kHz a frame has 1601.6 samples, so only five frames
    // together, 8008 samples, come out whole; at 25 a single frame has 1920.
    std::uint32_t cadence = 1;
    std::uint32_t frameCount = 0;
    bool dolbyE = false;
    bool mpeg = false;
    bool hd = false;
    // Per channel, the samples not yet written, in order from the first.
    std::vector<std::vector<std::uint8_t>> audio;
    // Counted per channel and in whole packets, including the silence that pads a short last one.
    std::uint64_t samplesWritten = 0;
    // The frames read but not yet written, in the host's own buffers: they
    // are copied only once, into the file's write block.
    std::deque<std::pair<std::uint32_t, std::shared_ptr<TransferBuffer>>> video;
    // One entry per video packet, in frame order; they become the field locator table at the end.
    std::vector<std::uint64_t> offsets;
    // Where the maps repeated among the packets and the first time code
    // packet went, that packet's time code and kind.
    std::vector<std::uint64_t> mapsAt;
    std::uint64_t firstTimecodeAt = 0;
    std::uint32_t startTimecode = 0;
    std::uint8_t timecodeCode = 0;
    // Also the number of the next frame to write, since frames go out in order from 0.
    std::uint32_t videoWritten = 0;
    // Both ancillary counts are in frames, not fields. Their difference is what the builder has
    // been given but has not yet had written as a record.
    std::uint32_t ancGathered = 0;
    std::uint32_t ancWritten = 0;
    bool anc = false;
    std::int32_t auxType = 0;

    // The frame the written audio reaches: its samples over the cadence.
    std::uint32_t audioFrame() const {
        const std::uint64_t perCadence = composition->samplesUpTo(cadence);
        // The product comes before the division to keep the fraction until the end. After one
        // packet of 32768 samples this gives 17 at 25 frames a second (32768 / 1920) and 20 at
        // 29.97 (32768 * 5 / 8008). The frame reached is only partly covered, so it is the end of
        // the range that may be written, not a member of it.
        return perCadence ? static_cast<std::uint32_t>(samplesWritten * cadence / perCadence) : 0;
    }
};

void tnGxf::fail(const std::wstring& text, tnResult code, const tn::ThrowSite& site) {
    TL_WriteLog(4, kLogModule, L"Throwing an exception (%s) Error 0x%08x", text, static_cast<std::uint32_t>(code));
    // Always leaves by exception, so code after a call to fail can take its condition as met.
    // transfer catches it, removes the file and reports the code.
    TN_THROW_FROM(site, tnException, text, code);
}

tnResult tnGxf::writePacket(const std::vector<std::uint8_t>& bytes, const wchar_t* failure) {
    const tnResult result = m_essence->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The failure text decides how an error travels: with a text it is thrown, with null it is
    // returned to the caller.
    if (tnFailed(result) && failure) fail(failure, result);
    return result;
}

tnResult tnGxf::writeTimecodePacket(std::uint8_t trackNumber, std::uint8_t code, std::uint32_t frames,
                                    std::uint32_t firstFrame) {
    // A packet has no room for more than 252 frames, and the field counts below must agree with
    // the data, so the limit is applied first.
    frames = std::min(frames, kTimecodeFrames);
    mediaPacket packet;
    packet.code = code;
    packet.trackNumber = trackNumber;
    // Positions and counts are in fields, two per frame: the packet starting at frame 252 carries
    // field number 504, and a full packet covers 504 fields.
    packet.fieldNumber = 2 * firstFrame;
    packet.timelineField = packet.fieldNumber;
    packet.fieldInformation = 2 * frames;
    // The length follows from the packet's code, so it is worked out after the code is set.
    packet.updateLength();
    const EFrameRate rate = code == gxf::kCodeTc525 ? TN_FR_29_97 : TN_FR_25;
    tnTimecode first;
    first.fromSmpteBcd(m_runningTimecode, rate);
    const auto data = gxf::timecodeData(first, frames);
    // Moves the running timecode on by the frames written, so the next packet continues where this
    // one ends. Anyone who writes a packet a second time must first put the old value back.
    m_runningTimecode = (first + frames).toSmpteBcd();
    return packet.writeWith(data, *m_essence);
}

namespace {

// The material's size in the map: its frames, its time code packets and a
// packet more, in kilobytes.
std::uint32_t materialKilobytes(tnGxfComposition& composition, std::uint32_t frames) {
    // The sum is made in 64 bits because frames times bytes soon passes 32 bits, and the division
    // rounds down. 4112 is the 4096 bytes of timecode data and the 16-byte media header. 500
    // frames count two such packets: 500 / 252 is 1, and one more.
    return static_cast<std::uint32_t>(
        (std::uint64_t(frames) * (composition.audioBytesUpTo(1) + composition.maxVideoFrameBytes()) +
         std::uint64_t(frames / kTimecodeFrames) * 4112 + 4112) /
        1024);
}

}  // namespace

tnResult tnGxf::rewriteLength(tnGxfComposition& composition, const WriteState& state) {
    // The frames really written replace the unknown count that prepareWrite had to work with.
    const std::uint32_t frames = state.videoWritten;
    std::vector<std::uint8_t> before;
    // The map as it stands in the file is serialised before the counts change, only to learn its
    // size for the comparison below.
    if (tnResult r = m_map.serialise(before); tnFailed(r)) return r;
    m_map.material.lastField = 2 * frames;
    m_map.material.size = materialKilobytes(composition, frames);
    m_umf.fieldCount = 2 * frames;
    std::vector<std::uint8_t> map;
    std::vector<std::uint8_t> umf;
    if (tnResult r = m_map.serialise(map); tnFailed(r)) return r;
    if (tnResult r = m_umf.serialise(umf); tnFailed(r)) return r;
    // The counts are of fixed size: the packets keep their places.
    if (map.size() != before.size()) return gxf::kBufferMismatch;
    const auto mapBytes = static_cast<std::uint32_t>(map.size());
    // The copies follow prepareWrite's layout: the map at offset 0, the UMF packet directly behind
    // it, and the repeated maps at the positions noted while writing.
    if (tnResult r = m_essence->writeAt(0, mapBytes, map.data()); tnFailed(r)) return r;
    for (const std::uint64_t at : state.mapsAt) {
        if (tnResult r = m_essence->writeAt(at, mapBytes, map.data()); tnFailed(r)) return r;
    }
    if (tnResult r = m_essence->writeAt(map.size(), static_cast<std::uint32_t>(umf.size()), umf.data()); tnFailed(r))
        return r;
    // With 252 frames or more the first time code packet is full and stays as it was written.
    if (frames >= kTimecodeFrames) return TN_S_OK;
    // The one time code packet counts the frames there are.
    const std::uint64_t end = m_essence->position();
    // Writing has moved the running timecode on, so it goes back to the start value before the
    // first packet is made again in its old place.
    m_runningTimecode = state.startTimecode;
    tnResult result = m_essence->seek(state.firstTimecodeAt);
    if (tnSucceeded(result)) result = writeTimecodePacket(m_timecodeTrack, state.timecodeCode, frames, 0);
    // The position returns to the end even when the rewrite failed. A failed rewrite is then
    // reported in preference to a failed seek.
    const tnResult back = m_essence->seek(end);
    return tnFailed(result) ? result : back;
}

// Builds the map and UMF packets from the composition, creates the file and writes both at its
// start. It also sets the video code, track numbers, running timecode and ancillary builder that
// writeGxf uses, so it must succeed first. Unsupported material is refused before the file is
// created, partly by return code and partly by exception; a caller has to handle both.
tnResult tnGxf::prepareWrite(tnGxfComposition& composition, const std::string& materialName, bool dolbyE) {
    const std::uint32_t frames = composition.frameCount();
    const std::uint32_t fields = 2 * frames;
    const EFrameRate rate = composition.videoFrameRate();
    const bool pal = rate == TN_FR_25;
    tnVS vs;
    composition.getVideoSampling(vs);
    const std::wstring family = textOr(vs, keys::kFamily);
    const std::wstring codec = textOr(vs, keys::kCodec);
    const std::int32_t bitRate = intOr(vs, keys::kBitRate, 0);

    // Starts from a fresh packet, so tracks and items of an earlier call do not pile up.
    m_map = mapPacket();
    m_map.material.setName(materialName);
    m_map.material.lastField = fields;
    m_map.material.size = materialKilobytes(composition, frames);
    m_runningTimecode = composition.startTimecode().toSmpteBcd();
    // Read back after setName, so the track names are built from the name as cut to 254 bytes.
    const std::string& name = m_map.material.name();
    const std::string shortName = name.substr(0, 87);
    // A description keeps 87 bytes of name. A name of up to 84 bytes leaves room for a suffix of
    // three such as .M0; a longer one goes without, so that the suffix is not cut in half.
    const bool suffixes = name.size() < 85;

    m_umf = umfPacket();
    umfPacket& umf = m_umf;
    tnGxfMediaDescription timecode;
    timecode.code = pal ? gxf::kCodeTc625 : gxf::kCodeTc525;
    timecode.rate = pal ? 50 : 60;
    timecode.sampleSize = 32;
    if (pal) timecode.typeSpecific[0] = 1;
    timecode.name = suffixes ? shortName + ".T0" : shortName;

    // The video track of the map and its description.
    std::uint8_t code = 0;
    if (family == L"mpeg2") {
        // The stored width separates SD from HD: 720 takes an SD code chosen by rate, another
        // width is HD and must be 1080 or 720 lines high.
        if (intOr(vs, keys::kStoredWidth, 0) == 720) {
            if (rate != TN_FR_25 && rate != TN_FR_29_97) fail(L"Invalid framerate for SD media", TN_E_FRAME_RATE);
            // IMX exists here at 30, 40 and 50 Mbit/s only; a missing bit rate reads as 0 and is
            // refused as well.
            if (textOr(vs, keys::kBrand) == L"imx" && bitRate != 50000000 && bitRate != 40000000 && bitRate != 30000000)
                fail(L"Unsupported IMX bitrate (" + std::to_wstring(bitRate) + L")", TN_E_VIDEO_TYPE_UNSUPPORTED);
            code = pal ? gxf::kCodeMpeg625 : gxf::kCodeMpeg525;
        } else {
            const std::int32_t height = intOr(vs, keys::kDisplayHeight, 0);
            if (height != 1080 && height != 720) return TN_E_VIDEO_TYPE_UNSUPPORTED;
            code = gxf::kCodeMpegHd;
        }
    } else if (family == L"dv") {
        if (codec == L"dv25" || codec == L"dvcpro25")
            code = pal ? gxf::kCodeDv25_625 : gxf::kCodeDv25_525;
        else if (codec == L"dvcpro50")
            code = pal ? gxf::kCodeDv50_625 : gxf::kCodeDv50_525;
        else
            return TN_E_VIDEO_TYPE_UNSUPPORTED;
    } else {
        return TN_E_VIDEO_TYPE_UNSUPPORTED;
    }
    // Kept for writeGxf, which takes the MPEG and HD choices and the code of the video packets
    // from it.
    m_videoCode = code;
    const bool hd = code == gxf::kCodeMpegHd;
    const char* suffix = gxf::isMpegCode(code) ? (hd ? ".H0" : ".M0") : ".D0";
    // The video track has number 0, which is also the number its media packets keep by default.
    // The two must agree for a reader to match packets to the track.
    auto videoTrack = std::make_unique<trackData>(code, 0, name + suffix);
    videoTrack->addItem(std::make_unique<uint32DataItem>(0x4E, 8));
    const std::uint8_t zeros[8] = {};
    if (gxf::isMpegCode(code)) {
        videoTrack->addItem(std::make_unique<strDataItem>(0x4F, mpegAuxText(vs, rate, hd)));
    } else {
        // DV rather than DVCPRO (bit 0) and 16:9 (bit 4), as readers take them.
        std::uint8_t flags[8] = {};
        if (codec == L"dv25") flags[0] |= 0x01;
        if (intOr(vs, keys::kDisplayWidth, 720) > 720) flags[0] |= 0x10;
        videoTrack->addItem(std::make_unique<binaryDataItem>(0x4D, flags));
    }
    // DV gets the rate items too: without them readers cannot time its frames.
    const std::int32_t height = intOr(vs, keys::kDisplayHeight, 0);
    addRateItems(*videoTrack, rate, height);
    m_map.tracks.tracks.push_back(std::move(videoTrack));

    tnGxfMediaDescription video;
    video.code = code;
    video.rate = pal ? 50 : 60;
    video.sampleSize = static_cast<std::uint32_t>(bitRate);
    video.name = shortName;
    if (suffixes) {
        video.name += suffix;
        if (gxf::isMpegCode(code)) {
            const std::wstring chroma = textOr(vs, keys::kChromaSampling);
            const std::uint32_t g = static_cast<std::uint32_t>(intOr(vs, keys::kMpegMaxGopLength, 1));
            // For 4:2:0 with a GOP of 12 the words are 1, 1, 3, 1, 4, 2, 130, 0. With a GOP of 1
            // the three GOP words are zero.
            const std::uint32_t words[8] = {chroma == L"420"                       ? 1u
                                            : (chroma == L"422" || chroma.empty()) ? 2u
                                                                                   : 0u,
                                            1,
                                            3,
                                            1,
                                            g != 1 ? g / 3 : 0,
                                            g != 1 ? 2u : 0,
                                            g != 1 ? 130u : 0,
                                            0};
            video.setTypeWords(words);
        }
    }

    const std::uint32_t channels = composition.channelCount();
    const std::uint32_t sampleBytes = composition.bytesPerSample();
    // Dolby E takes up a channel pair and is carried in 24-bit samples, so two channels and three
    // bytes per sample are the least that is accepted.
    if (dolbyE && (channels < 2 || sampleBytes != 3)) {
        const std::wstring text = L"Source is supplying Dolby-E audio data but unable to process: Num audio tracks[" +
                                  std::to_wstring(channels) + L"]-expect >2, bitdepth[" + std::to_wstring(sampleBytes) +
                                  L"]-expect 3";
        TL_WriteLog(3, kLogModule, L"%s", text);
        fail(text, TN_E_DOLBY_E_WRITE);
    }
    const auto audioCode = [&](std::uint32_t channel) -> std::uint8_t {
        // The last two channels are the Dolby E pair: of 8 channels, 6 and 7. The sum on the left
        // avoids channels - 2, which would wrap for fewer than two. writeAudioPackets chooses by
        // the same rule, and the two have to stay alike or the packets would contradict the map.
        if (dolbyE && channel + 2 >= channels) return gxf::kCodeDolbyE;
        return sampleBytes == 3 ? gxf::kCodePcm24 : gxf::kCodePcm16;
    };
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Track numbers count from 1 because video has 0, while the names count from .A0.
        auto track = std::make_unique<trackData>(audioCode(c), static_cast<std::uint8_t>(c + 1),
                                                 name + ".A" + std::to_string(c));
        track->addItem(std::make_unique<uint32DataItem>(0x4E, 8));
        track->addItem(std::make_unique<binaryDataItem>(0x4D, zeros));
        m_map.tracks.tracks.push_back(std::move(track));
    }
    const std::uint32_t dataTracks = composition.getDataTrackCount();
    if (dataTracks > 1) fail(L"More than one ANC data track in compositon is not supported", TN_E_ANC_TRACK_COUNT);
    const bool sd = intOr(vs, keys::kStoredWidth, 0) == 720;
    // Numbers run on behind the audio. With 4 channels and a data track the video is 0, the audio
    // 1 to 4, the ancillary data 5 and the timecode 6; without a data track the timecode moves up
    // to 5.
    m_ancTrack = static_cast<std::uint8_t>(channels + 1);
    m_timecodeTrack = static_cast<std::uint8_t>(channels + (dataTracks ? 2 : 1));
    if (dataTracks == 1) {
        // The builder's existence is what switches writeGxf to ancillary data; there is no
        // separate flag.
        m_ancBuilder = std::make_unique<tnGxfAncRecordBuilder>(vs, rate);
        auto track = std::make_unique<trackData>(gxf::kCodeAnc, m_ancTrack, name + ".N0");
        track->addItem(std::make_unique<uint32DataItem>(0x4E, 2));
        const std::uint8_t hdBytes[8] = {0x00, 0x00, 0x01, 0x0A, 0xC4, 0x18, 0x00, 0x01};
        const std::uint8_t sdBytes[8] = {0x00, 0x00, 0x02, 0x0E, 0x27, 0x12, 0x00, 0x01};
        track->addItem(std::make_unique<binaryDataItem>(0x4D, sd ? sdBytes : hdBytes));
        m_map.tracks.tracks.push_back(std::move(track));
    }
    auto tcTrack = std::make_unique<trackData>(rate == TN_FR_29_97 ? gxf::kCodeTc525 : gxf::kCodeTc625, m_timecodeTrack,
                                               name + ".T0");
    tcTrack->addItem(std::make_unique<uint32DataItem>(0x4E, 8));
    // No time code packet has been written yet, so the running timecode is still the composition's
    // start.
    tcTrack->addItem(std::make_unique<binaryDataItem>(0x4D, timecodeItem(m_runningTimecode, rate)));
    // The start timecode counts fields: without the fields per frame readers
    // take them for frames (10:00:00:12 read as 10:00:00:24).
    addRateItems(*tcTrack, rate, height);
    m_map.tracks.tracks.push_back(std::move(tcTrack));

    // The descriptions go in the order timecode, video, ancillary, audio, which differs from the
    // map's track order.
    umf.descriptions.push_back(timecode);
    umf.descriptions.push_back(video);
    tnGxfMediaDescription anc;
    anc.code = gxf::kCodeAnc;
    anc.sampleSize = sd ? 14 : 10;
    if (sd)
        anc.rate = pal ? 234057 : rate == TN_FR_29_97 ? 280587 : 0;
    else
        anc.rate = (pal || rate == TN_FR_50) ? 327680 : (rate == TN_FR_29_97 || rate == TN_FR_59_94) ? 392822 : 0;
    anc.setTypeDoubles(1.0, 1.0);
    // A rate of 0 means that no value is known for this frame rate, and the name then goes without
    // its suffix.
    anc.name = anc.rate ? shortName + ".N0" : shortName;
    umf.descriptions.push_back(anc);
    // Runs from the last channel down to 0. The test comes before the decrement, so the unsigned
    // counter ends cleanly and no channels means no pass.
    for (std::uint32_t c = channels; c-- > 0;) {
        tnGxfMediaDescription audio;
        audio.code = sampleBytes == 3 ? gxf::kCodePcm24 : gxf::kCodePcm16;
        // Counted from 0 here, unlike the map, where the same channel has c + 1.
        audio.trackNumber = static_cast<std::uint8_t>(c);
        audio.rate = 48000;
        audio.sampleSize = sampleBytes * 8;
        audio.setTypeDoubles(1.0, 1.0);
        audio.name = shortName + ".A" + std::to_string(c);
        umf.descriptions.push_back(audio);
    }
    if (channels == 0) return gxf::kUnexpectedMediaType;
    // The HD branch above lets other frame rates through, so they are stopped here, still before a
    // file exists.
    if (rate != TN_FR_25 && rate != TN_FR_29_97) return TN_E_TV_STANDARD_UNDEFINED;
    std::uint32_t flags = 0x00880000;
    // The parts use separate bits and are simply combined. 24-bit audio with SD MPEG at 25 frames
    // a second gives 0x08A88040. The last branch below is left for HD MPEG, as the other codes
    // have been dealt with.
    flags |= sampleBytes == 3 ? 0x08000000 : 0x04000000;
    flags |= pal ? 0x00200040 : 0x00400080;
    if (code == gxf::kCodeMpeg525 || code == gxf::kCodeMpeg625)
        flags |= 0x8000;
    else if (code == gxf::kCodeDv25_525 || code == gxf::kCodeDv25_625)
        flags |= 0x1000;
    else if (code == gxf::kCodeDv50_525 || code == gxf::kCodeDv50_625)
        flags |= 0x2000;
    else
        flags |= 0x0800;
    umf.materialFlags = flags;
    // The reader counts the audio tracks from here; with the ancillary
    // description always present, N - 2 would count one track too many.
    umf.audioTracks = static_cast<std::uint16_t>(channels);
    umf.fieldCount = fields;
    umf.startTimecode.fromSmpteBcd(m_runningTimecode, rate);

    // The order matters: the UMF packet's padding depends on the map packet's length, so the map
    // is measured first, its length handed over, and only then is the UMF packet measured.
    m_map.updateLength();
    umf.mapLength = m_map.header().length;
    umf.updateLength();

    // Whatever the reason, a failed creation is reported with one code.
    if (tnFailed(m_essence->create())) return TN_E_FILE_CREATE;
    std::vector<std::uint8_t> bytes;
    if (tnResult r = m_map.serialise(bytes); tnFailed(r)) return r;
    if (tnResult r = m_essence->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())); tnFailed(r)) return r;
    if (tnResult r = umf.serialise(bytes); tnFailed(r)) return r;
    // The file now holds the map and the UMF packet back to back from offset 0; rewriteLength
    // counts on exactly this layout.
    return m_essence->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void tnGxf::writeVideoPacket(WriteState& state, std::uint32_t frame) {
    // Frames are written strictly in the order they were queued. An empty queue or another frame
    // at its front means the count and the queue have parted, and writing would put a picture
    // under the wrong field number.
    if (state.video.empty() || state.video.front().first != frame)
        fail(L"Failed to read temp video cache", gxf::kCacheReadFailed);
    // Taken out of the queue, so the host's buffer is let go when this call ends.
    const std::shared_ptr<TransferBuffer> frameBuffer = std::move(state.video.front().second);
    state.video.pop_front();
    // A frame of a source range holds its first bytes, the picture's type among them.
    const std::span<const std::uint8_t> head(frameBuffer->data(), frameBuffer->heldLength());
    const std::uint32_t align = state.mpeg ? (state.hd ? 16 : 4) : 1;
    // Rounds up to 16 bytes for HD MPEG, to 4 for SD MPEG, and leaves DV as it is. A frame of
    // 100001 bytes becomes 100016 in HD and 100004 in SD.
    const auto padded = static_cast<std::uint32_t>((std::uint64_t{frameBuffer->length()} + align - 1) / align * align);
    mediaPacket packet;
    packet.code = m_videoCode;
    packet.fieldNumber = 2 * frame;
    packet.timelineField = packet.fieldNumber;
    packet.fieldInformation = padded;
    if (state.mpeg) {
        const char type = tnMpegStream::pictureType(head);
        // The picture type goes into the top byte above the padded size, which therefore has to
        // stay below 2^24. A frame whose type cannot be told ends the write.
        const std::uint32_t picture = type == 'I' ? 1 : type == 'P' ? 2 : type == 'B' ? 3 : 0;
        if (picture == 0) fail(L"", TN_E_FAIL);
        packet.fieldInformation |= picture << 24;
    }
    packet.updateLength();
    // Noted before the write, while the position is still that of the packet's header, which is
    // what the field locator table points to.
    state.offsets.push_back(m_essence->position());
    if (tnResult r = packet.writeWith(*frameBuffer, *m_essence); tnFailed(r)) fail(L"Failed to write video ", r);
}

// Writes one packet for each channel, all with the same field number, then moves the sample count
// on once for the whole round.
void tnGxf::writeAudioPackets(WriteState& state, const wchar_t* failure) {
    const std::uint64_t perCadence = state.composition->samplesUpTo(state.cadence);
    // The field at which these samples start. With 32768 samples written it is 34 at 25 frames a
    // second (2 * 32768 / 1920) and 40 at 29.97 (2 * 32768 * 5 / 8008), rounded down.
    const auto field =
        static_cast<std::uint32_t>(perCadence ? 2 * state.samplesWritten * state.cadence / perCadence : 0);
    // 65536 bytes for 16-bit samples and 98304 for 24-bit.
    const std::uint32_t packetBytes = gxf::kAudioPacketSamples * state.sampleBytes;
    for (std::uint32_t c = 0; c < state.channels; ++c) {
        std::vector<std::uint8_t>& samples = state.audio[c];
        // A short last packet is padded with silence by the packet's writer.
        const std::size_t taken = std::min<std::size_t>(samples.size(), packetBytes);
        mediaPacket packet;
        packet.code = state.dolbyE && c + 2 >= state.channels ? gxf::kCodeDolbyE
                      : state.sampleBytes == 3                ? gxf::kCodePcm24
                                                              : gxf::kCodePcm16;
        packet.trackNumber = static_cast<std::uint8_t>(c + 1);
        packet.fieldNumber = field;
        packet.timelineField = field;
        packet.fieldInformation = gxf::kAudioPacketSamples;
        packet.updateLength();
        if (tnResult r = packet.writeWith(std::span<const std::uint8_t>(samples.data(), taken), *m_essence);
            tnFailed(r))
            fail(failure, r);
        // Samples beyond this packet move to the front and begin the next one.
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    // Counts a full packet even when fewer samples were left, since the padding fills the time as
    // well.
    state.samplesWritten += gxf::kAudioPacketSamples;
}

void tnGxf::writeAncPacket(WriteState& state, std::uint32_t fieldNumber) {
    std::vector<std::uint8_t> record;
    std::uint32_t fields = 0;
    // Without a record to take nothing is written and the count stays, so the frames are still due
    // at the next call.
    if (tnFailed(m_ancBuilder->takeRecord(record, fields))) return;
    mediaPacket packet;
    packet.code = gxf::kCodeAnc;
    packet.trackNumber = m_ancTrack;
    packet.fieldNumber = fieldNumber;
    packet.timelineField = fieldNumber;
    packet.fieldInformation = fields;
    packet.updateLength();
    if (tnResult r = packet.writeWith(record, *m_essence); tnFailed(r)) fail(L"Failed to write ANC data", r);
    // The record is counted in fields, the progress in frames. The count rises only after the
    // write, and it sets how far the video may go.
    state.ancWritten += fields / 2;
}

// Writes what follows the two packets of prepareWrite. Frames are read one by one and held back
// until the audio, and the ancillary data if there is any, reaches them; then the rest is flushed,
// followed by the field locator table and the end packet. Failures come back as a code or as an
// exception, and removing the file is left to the caller.
tnResult tnGxf::writeGxf(tnGxfComposition& composition, bool dolbyE) {
    WriteState state;
    state.composition = &composition;
    state.rate = composition.videoFrameRate();
    if (state.rate != TN_FR_29_97 && state.rate != TN_FR_25) return TN_E_TV_STANDARD_UNDEFINED;
    state.channels = composition.channelCount();
    state.sampleBytes = composition.bytesPerSample();
    state.cadence = state.rate == TN_FR_29_97 ? 5 : 1;
    state.frameCount = composition.frameCount();
    state.dolbyE = dolbyE;
    state.mpeg = gxf::isMpegCode(m_videoCode);
    state.hd = m_videoCode == gxf::kCodeMpegHd;
    state.audio.resize(state.channels);
    state.anc = m_ancBuilder != nullptr;
    if (state.anc && !composition.info().dataSamplings.empty()) {
        const tnAuxDataSampling& data = composition.info().dataSamplings.front();
        state.auxType = intOr(tnVS(data), keys::kAuxTrackType, 0);
    }
    const bool openEnded = composition.isOpenEnded();
    const std::uint8_t timecodeCode = state.rate == TN_FR_29_97 ? gxf::kCodeTc525 : gxf::kCodeTc625;
    // Zero without a builder; the uses below, a remainder among them, come after a test of
    // state.anc.
    const std::uint32_t recordFrames = m_ancBuilder ? m_ancBuilder->framesPerRecord() : 0;
    const std::uint32_t channels = state.channels;

    // Position, timecode and kind are noted before the packet goes out, because writing changes
    // the first two and rewriteLength may have to repeat the packet.
    state.firstTimecodeAt = m_essence->position();
    state.startTimecode = m_runningTimecode;
    state.timecodeCode = timecodeCode;
    tnResult last = writeTimecodePacket(m_timecodeTrack, timecodeCode, std::min(state.frameCount, kTimecodeFrames), 0);
    if (tnFailed(last)) return last;
    // One audio read in bytes: at 25 frames a second 1920 samples of 8 channels with 3 bytes make
    // 46080.
    const std::uint32_t cadenceBytes = composition.samplesUpTo(state.cadence) * channels * state.sampleBytes;
    // Frames go into the file as they come, but for the picture type an
    // MPEG-2 frame's first bytes give: the rest can be copied from their
    // source file.
    if (composition.host() && dynamic_cast<tnEssenceFile*>(m_essence.get())) {
        composition.host()->acceptFrameRanges(state.mpeg ? kMpegHeadBytes : 0);
    }
    composition.setWriterGeometry(static_cast<std::int32_t>(cadenceBytes), state.cadence,
                                  static_cast<std::int32_t>(tnWriteComposition::kMaxDataFrameBytes), 2, 2);

    const auto writeVideoUpTo = [&](std::uint32_t end) {
        while (state.videoWritten < end && !state.video.empty()) {
            const std::uint32_t t = state.videoWritten;
            // Repeats the map among the packets: with 8 channels before frames 108, 208 and so on.
            // Testing t > channels first keeps the unsigned difference from wrapping.
            if (t > channels && (t - channels) % 100 == 0) {
                std::vector<std::uint8_t> map;
                if (tnFailed(m_map.serialise(map))) fail(L"Failed to write map", gxf::kBufferMismatch);
                state.mapsAt.push_back(m_essence->position());
                writePacket(map, L"Failed to write map");
            }
            // Frame 0 is left out since its packet was written at the start; the next ones go
            // before frames 252, 504 and so on, each ahead of its picture.
            if (t != 0 && t % kTimecodeFrames == 0) {
                if (tnResult r = writeTimecodePacket(m_timecodeTrack, timecodeCode,
                                                     std::min(state.frameCount, kTimecodeFrames), t);
                    tnFailed(r))
                    fail(L"Failed to write time code", r);
            }
            writeVideoPacket(state, t);
            ++state.videoWritten;
        }
    };

    std::vector<std::uint8_t> interleaved;
    std::uint64_t samplesGathered = 0;
    tnFrameStatusInterpreter frames(openEnded, state.frameCount);
    for (std::uint32_t f = 0; openEnded || f < state.frameCount; ++f) {
        std::shared_ptr<TransferBuffer> frame;
        tnFrameStatusInterpreter::Verdict verdict;
        // GXF has no lead-in frames: a pre-charge frame is passed over.
        do {
            frame.reset();
            // Set anew for each read, as the call takes it by reference and may change it.
            std::uint32_t frameCount = state.frameCount;
            const tnResult read = composition.readVideoFrameInto(f, frame, frameCount);
            verdict = frames.video(read, frame.get(), f);
        } while (verdict.action == tnFrameStatusInterpreter::Action::PreCharge);
        if (verdict.failed()) tnFrameStatusInterpreter::raise(verdict);
        // The material ended without an error; the frames still queued are written after the loop.
        if (!verdict.goesOn()) break;
        // Every field needs a picture: a post-charge frame without essence cannot be written.
        if (!frame) fail(L"Failed to read video frame", TN_E_FAIL);
        state.video.emplace_back(f, std::move(frame));

        if (state.anc) {
            std::shared_ptr<TransferBuffer> aux;
            if (tnFailed(composition.auxiliaryDataFrame(f, aux)) || !aux || aux->length() == 0) {
                // The builder gets an entry for each frame, so missing data is replaced by two
                // zero bytes; skipping the frame would shift the later data to earlier fields.
                aux = std::make_shared<TransferBuffer>(2, 2);
                std::memset(aux->data(), 0, 2);
            }
            m_ancBuilder->addFrame(*aux, f, state.auxType);
            ++state.ancGathered;
        }
        // Audio is read a whole cadence at a time, at its first frame: at 29.97 frames 0, 5, 10
        // and so on fetch 8008 samples each.
        if (channels != 0 && f % state.cadence == 0) {
            const std::uint32_t frames = state.cadence;
            const std::uint32_t samples = composition.samplesUpTo(f + frames) - composition.samplesUpTo(f);
            std::uint32_t length = samples * channels * state.sampleBytes;
            // Only the bytes the host reports are read; no need to clear them first.
            if (interleaved.size() < length) interleaved.resize(length);
            const tnResult audio = composition.readAudioFrameInto(f, interleaved.data(), length);
            // These codes tell that the audio ran out during the read. What was delivered is still
            // used, and only another failure ends the write.
            const bool partial = audio >= TN_S_END_OF_AUDIO_1 && audio <= TN_S_END_OF_AUDIO_4;
            if (tnFailed(audio) && !partial) fail(L"get Audio Frame", audio);
            const std::uint32_t frameBytes = channels * state.sampleBytes;
            // Limited to what was asked for and rounded down to whole samples across the channels:
            // 1000 bytes at 8 channels of 3 bytes give 41. A torn sample would shift the channels
            // against each other.
            const std::uint32_t got = std::min<std::uint32_t>(length, samples * frameBytes) / frameBytes;
            for (std::uint32_t c = 0; c < channels; ++c) {
                std::vector<std::uint8_t>& out = state.audio[c];
                const std::size_t before = out.size();
                out.resize(before + std::size_t(got) * state.sampleBytes);
                // Channel c starts c samples into the interleaved data; its samples are appended
                // behind those still waiting for a packet.
                tnAudio::extractChannels(out.data() + before, interleaved.data() + c * state.sampleBytes,
                                         state.sampleBytes, channels, 1, got);
            }
        }
        // A record goes out once enough frames are gathered for it and the video has caught up
        // with the previous one, so it comes before the pictures it belongs to and not far ahead
        // of them.
        if (state.anc && state.ancGathered >= state.ancWritten + recordFrames && state.videoWritten >= state.ancWritten)
            writeAncPacket(state, 2 * state.ancWritten);
        samplesGathered += composition.samplesInFrame(f);
        // At 25 frames a second the 18th frame brings the sum to 34560, so the first packets go
        // out and 1792 samples are carried over.
        if (samplesGathered > gxf::kAudioPacketSamples) {
            writeAudioPackets(state, L"Failed to write audio");
            samplesGathered -= gxf::kAudioPacketSamples;
        }
        // After that first round the audio reaches frame 17, so frames 0 to 16 are written and 17
        // waits for the next round. Ancillary data can only lower this limit.
        std::uint32_t reached = state.audioFrame();
        if (state.anc) reached = std::min(reached, state.ancWritten);
        writeVideoUpTo(reached);
    }
    if (!state.video.empty()) {
        // The loop takes off a packet's worth as soon as it is passed, so the samples counted for
        // the waiting frames fit into one more round.
        if (channels != 0) writeAudioPackets(state, L"Failed to write audio ");
        while (!state.video.empty()) {
            const std::uint32_t t = state.videoWritten;
            // One frame is written per pass, so a remaining record can be placed exactly before
            // the first frame it covers, at a multiple of the record length.
            if (state.anc && t >= state.ancWritten && t % recordFrames == 0 && m_ancBuilder->hasRecord())
                writeAncPacket(state, 2 * t);
            writeVideoUpTo(t + 1);
        }
    }

    fltPacket flt;
    flt.offsets = std::move(state.offsets);
    flt.updateLength();
    std::vector<std::uint8_t> bytes;
    last = flt.serialise(bytes);
    if (tnSucceeded(last)) last = m_essence->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (tnSucceeded(last)) {
        endOfStreamPacket end;
        end.updateLength();
        last = end.serialise(bytes);
        if (tnSucceeded(last)) last = m_essence->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    // Needed when the length was unknown at the start and the map and UMF packets were written
    // with the placeholder count. It runs last, when the number of frames written is final.
    if (tnSucceeded(last) && !openEnded && state.frameCount == tnBaseComposition::kUnknownDuration) {
        last = rewriteLength(composition, state);
    }
    if (tnFailed(last))
        TL_WriteLog(3, kLogModule, L"Failed to write GXF file [0x%08x]", static_cast<std::uint32_t>(last));
    else
        TL_WriteLog(5, kLogModule, L"Successfully Wrote GXF file");
    return last;
}

// ---- the plug-in ----

tnResult ProfileWritePlugin::transfer(const compositionInfo& source, const SrvrParam& destination, IReaderClip* host) {
    tnGxfComposition composition(source, host);
    // Refused before the file object exists, so there is nothing to clean up on this return.
    if (destination.transportType != TRANSPORT_UNKNOWN && destination.transportType != TRANSPORT_SMB)
        return kTransportNotSupported;
    const std::wstring attributes = destination.serverAttributes.c_str();
    const auto bufferSetting = ServerAttributes::GetWriteBufferSize(attributes);
    // An unset, zero or negative setting gives a buffer of 256 KB.
    const int bufferKB = bufferSetting.isSet() && bufferSetting.get() > 0 ? bufferSetting.get() : 256;
    auto essence = std::make_shared<tnEssenceFile>(static_cast<std::uint32_t>(bufferKB), tnEssence::kNoFileManager);
    auto gxf = tnGxf::create(essence);
    tn::Path path = destination.transferFolder();
    path.modify(tn::Path::eFile).append(destination.file.c_str());
    std::wstring text = path.str();
    if (!ServerAttributes::GetSeachangeNoFileExtension(attributes)) text += L".gxf";
    const tn::Path output = tn::Path::file(text);
    const bool dolbyE = ServerAttributes::GetSrcDolbyE(attributes);
    // The path must be set before prepareWrite, which creates the file.
    essence->setPath(output);
    TL_WriteLog(6, kLogModule, L"Creating %s", text);

    tnResult result = TN_S_OK;
    try {
        // The full output path, extension included, serves as the material name; prepareWrite cuts
        // it to what the map can hold.
        result = gxf->prepareWrite(composition, tnUtils::Strings::ToNarrow(text), dolbyE);
        if (tnSucceeded(result)) result = gxf->writeGxf(composition, dolbyE);
        if (tnFailed(result)) {
            // A file that failed part way is no file: it goes, as after a thrown failure.
            essence->close();
            essence->remove();
            host->progressMessage(IReaderProgress::kReportError, L"", static_cast<std::uint32_t>(result), false);
        } else {
            host->progressMessage(IReaderProgress::kMovieInternalName, output.components().fileName(), 0, false);
        }
    } catch (const tnException& e) {
        essence->close();
        essence->remove();
        result = e.code();
        // A cancelled transfer arrives as an exception too, but is reported as cancelled and not
        // as an error; its file is removed all the same.
        if (result == TN_S_CANCELLED)
            host->progressMessage(IReaderProgress::kMovieCancelled, L"", 0, false);
        else
            host->progressMessage(IReaderProgress::kReportError, L"", static_cast<std::uint32_t>(result), false);
    }
    // Ends the successful path; after a failure the file has already been closed, and this is a
    // second call.
    essence->close();
    return result;
}
