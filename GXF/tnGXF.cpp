/*
 * Reads a GXF stream from an essence and hands out its video frames and per-channel audio. parse
 * walks the packets, takes frame rate, sampling and channel count from the map, builds the
 * composition's clips from the UMF data, and stops with the first media packet wanted for the
 * in-point pending, its data unread. readFrame goes on from there: packets met on the way to the
 * one asked for go to caches. Both share the essence's read position and the pending header, kind
 * and media packet, so parse must run first and a handled packet must leave the position on the
 * next header.
 */
#include "tnGXF.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnException.h"
#include "tnFrameSourceRange.h"
#include "tnGXFTrack.h"
#include "tnGxfAncRecordBuilder.h"
#include "tnSimpleSourceClip.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSampling2Search.h"

namespace {

constexpr const wchar_t* kLogModule = L"GenericFileServerDll";
// Placing this many frames in a row makes the essence read in blocks of
// kPassingReadBlock bytes: a packet header and a frame's audio fit in one.
constexpr std::size_t kPassingFrames = 2;
constexpr std::uint32_t kPassingReadBlock = 0x2000;
// Once a frame goes as its range (its bytes left unread), the essence reads in
// blocks of kRangesReadBlock: the packets between two pictures (headers,
// audio, the next picture's head) fit in one, where a mebibyte block would
// read the next pictures' bytes as well.
constexpr std::uint32_t kRangesReadBlock = 0x10000;

// The codes are 1-based indexes into the table: 1 gives TN_FR_60 and 5 gives TN_FR_29_97. Code 0
// and anything above 8 give TN_FR_UNDEF instead of reading outside the array.
EFrameRate rateFromCode(std::uint32_t code) {
    constexpr EFrameRate kRates[] = {TN_FR_60,    TN_FR_59_94, TN_FR_50, TN_FR_30,
                                     TN_FR_29_97, TN_FR_25,    TN_FR_24, TN_FR_23_976};
    return code >= 1 && code <= 8 ? kRates[code - 1] : TN_FR_UNDEF;
}

// At these rates one frame is not a whole number of 48 kHz samples (1601.6 at 29.97), so audio is
// cut in groups of five frames, which come out whole: 5 x 1601.6 = 8008.
bool isFiveFrameCadence(EFrameRate rate) { return rate == TN_FR_29_97 || rate == TN_FR_59_94; }

std::uint32_t samplesPerFrame(EFrameRate rate) {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    // The division truncates: 25 fps gives 1920, 29.97 gives 1601 for a true 1601.6. Where the
    // exact count matters samplesOfFrames is used instead. An undefined rate that leaves the
    // numerator at 0 gives 0, which callers must not divide by.
    return numerator == 0 ? 0 : static_cast<std::uint32_t>(48000ull * denominator / numerator);
}

const dataItem* itemOf(const trackData& track, std::uint8_t tag) { return track.item(tag); }

}  // namespace

tnGxf::tnGxf(std::shared_ptr<tnEssence> essence) : tnWrapper(std::move(essence), nullptr) {}

tnGxf::~tnGxf() {
    // The essence may outlive this reader: it leaves with its own block size.
    if (!m_essence) return;
    // The passing block size can be set while the ranges block size is in force, never the other
    // way round (readFrame tests for that). Undoing the passing size first and the ranges size
    // second therefore ends at the essence's own size.
    endPassingReads();
    if (m_readBlockBeforeRanges != 0) m_essence->setReadBlockSize(m_readBlockBeforeRanges);
}

void tnGxf::endPassingReads() {
    // Zero means that no change is in force, which makes repeated calls harmless. The value is
    // cleared after the restore so that a later run of passed frames can save the size again.
    if (m_readBlockBeforePassing == 0) return;
    m_essence->setReadBlockSize(m_readBlockBeforePassing);
    m_readBlockBeforePassing = 0;
}

std::shared_ptr<tnGxf> tnGxf::create(std::shared_ptr<tnEssence> essence) {
    // buildTracks calls shared_from_this, so a reader has to be owned by a shared_ptr, as it is
    // here, before parse is called on it.
    return std::make_shared<tnGxf>(std::move(essence));
}

bool tnGxf::getVideoSampling(tnVS& sampling) {
    sampling = m_sampling;
    return true;
}

bool tnGxf::getEssenceAttr(tnEssenceAttr& attr) {
    attr = m_attr;
    return true;
}

// Changes the sampling that getVideoSampling reports and leaves the copy inside m_attr as it was;
// setEssenceAttr is the one that sets both together.
void tnGxf::setVideoSampling(const tnVS& sampling) { m_sampling = sampling; }

void tnGxf::setEssenceAttr(const tnEssenceAttr& attr) {
    m_attr = attr;
    m_sampling = attr.m_Sampling;
}

tnResult tnGxf::open() {
    if (!m_essence) return TN_E_FAIL;
    if (m_essence->isOpen()) return TN_S_OK;
    const tnResult result = m_essence->open(kEssenceKind);
    // readExact and skipBytes measure against lastKnownSize, so the size is refreshed right after
    // opening, before the first packet is read. An essence that was already open keeps the size it
    // knows.
    if (tnSucceeded(result)) m_essence->refreshSize();
    return result;
}

// ---- packets from the file ----

tnResult tnGxf::readExact(void* data, std::uint32_t length) {
    const std::uint64_t size = m_essence->lastKnownSize();
    const std::uint64_t position = m_essence->position();
    // Written as a subtraction after the position test so that a large length cannot wrap the sum.
    // A read that would cross the known end is refused whole, with nothing consumed.
    if (position > size || length > size - position) return gxf::kReadFailed;
    return m_essence->read(data, length);
}

tnResult tnGxf::skipBytes(std::uint64_t bytes) {
    const std::uint64_t size = m_essence->lastKnownSize();
    const std::uint64_t position = m_essence->position();
    // The same bound as in readExact: a packet whose stated length runs past the end fails here
    // rather than leaving the position beyond the file.
    if (position > size || bytes > size - position) return gxf::kReadFailed;
    return m_essence->skip(bytes);
}

// Reads 16 bytes, a 5-byte leader (four zeros and a one) and 11 bytes of header fields, into
// m_pendingHeader and m_pendingKind. On failure both keep the values of the packet before, which
// readForward and gatherSpill rely on when they test the kind after an error.
tnResult tnGxf::readPacketHeader() {
    std::array<std::uint8_t, 16> window{};
    if (tnResult r = readExact(window.data(), 16); tnFailed(r)) {
        TL_WriteLog(3, kLogModule, L"Failed to read pack leader (0x%x)", static_cast<std::uint32_t>(r));
        return gxf::kNoLeader;
    }
    const bool leader = window[0] == 0 && window[1] == 0 && window[2] == 0 && window[3] == 0 && window[4] == 1;
    if (!leader) {
        TL_WriteLog(7, kLogModule,
                    L"[%02x][%02x][%02x][%02x][%02x][%02x][%02x][%02x][%02x][%02x][%02x][%02x][%02x][%02x][%02x][%02x]",
                    window[0], window[1], window[2], window[3], window[4], window[5], window[6], window[7], window[8],
                    window[9], window[10], window[11], window[12], window[13], window[14], window[15]);
        if (tnResult r = findPacketLeader(window); tnFailed(r)) return r;
    }
    // findPacketLeader shifts the window until the leader is at index 0, so the fields start at
    // index 5 whether the leader was found at once or searched for.
    m_pendingHeader = tnGxfPacketHeader::fromBytes(std::span<const std::uint8_t, 11>(window.data() + 5, 11));
    m_pendingKind = gxfPacketKind(m_pendingHeader.type);
    return TN_S_OK;
}

// Slides a 16-byte window over the stream until it finds at least four zeros followed by a one,
// then lines the window up so that the leader starts at index 0. It gives up after kSniffWindows
// windows or when the stream cannot refill one.
tnResult tnGxf::findPacketLeader(std::array<std::uint8_t, 16>& window) {
    TL_WriteLog(6, kLogModule, L"Didn't find pack leader where expected, start sniffing...");
    for (int round = 1; round <= kSniffWindows; ++round) {
        int zeros = 0;
        for (int i = 0; i < 16; ++i) {
            // The count may exceed four in a longer run of zeros; the last four before the one are
            // taken as the leader's. This also means that i is never below 4 here.
            if (window[i] == 0x01 && zeros >= 4) {
                TL_WriteLog(6, kLogModule, L"Found signature at index %d after %d iterations", i, round);
                if (i > 4) {
                    // With the one at index 9 the leader starts at 5: 11 bytes move to the front
                    // and 5 more are read behind them. At index 4 the window is already in place.
                    std::memmove(window.data(), window.data() + i - 4, static_cast<std::size_t>(20 - i));
                    // This break leaves the inner loop alone. When the stream is too short for
                    // these at most 11 bytes, the refill further down, which then asks for 12,
                    // fails as well and ends the search.
                    if (tnFailed(readExact(window.data() + 20 - i, static_cast<std::uint32_t>(i - 4)))) break;
                }
                return TN_S_OK;
            }
            zeros = window[i] == 0 ? zeros + 1 : 0;
        }
        // A leader may straddle two windows, so up to four trailing zeros are carried to the front
        // of the next one. A window ending in two zeros keeps 2 bytes and reads 14; the count is
        // then rebuilt from the kept zeros.
        const int keep = std::min(zeros, 4);
        std::memmove(window.data(), window.data() + 16 - keep, static_cast<std::size_t>(keep));
        if (tnFailed(readExact(window.data() + keep, static_cast<std::uint32_t>(16 - keep)))) {
            TL_WriteLog(5, kLogModule, L"Failed to find signature after %d iters, exiting", round);
            return gxf::kNoLeader;
        }
    }
    TL_WriteLog(5, kLogModule, L"Failed to find signature after %d iters, exiting", kSniffWindows + 1);
    return gxf::kNoLeader;
}

// Turns the pending header into a packet of its type and reads its payload. A null return means
// that result holds the failure; callers that drop the packet still call this to move the position
// past it.
std::unique_ptr<tnGxfPacket> tnGxf::buildPacket(tnResult& result) {
    auto packet = gxfMakePacket(m_pendingHeader, result);
    if (!packet) return nullptr;
    result = packet->readPayload(*m_essence);
    if (tnFailed(result)) return nullptr;
    return packet;
}

tnResult tnGxf::takeMediaPacket(std::unique_ptr<mediaPacket>& packet) {
    // parse has already read this packet's media header from the essence, so it is handed over as
    // it is; reading the header again would eat into the packet's data. Otherwise the header is
    // read now, and in both cases the position ends on the data.
    if (m_pendingMedia) {
        packet = std::move(m_pendingMedia);
        return TN_S_OK;
    }
    if (m_pendingKind != gxf::kKindMedia) return gxf::kUnknownPacket;
    packet = std::make_unique<mediaPacket>(m_pendingHeader);
    return packet->readMediaHeader(*m_essence);
}

// ---- parse ----

tnResult tnGxf::parse(std::int64_t inPoint, tnComposition& composition) {
    // The in-point is given in frames and packets are placed by field, two to a frame: in-point 12
    // becomes field 24. Zero or a negative in-point becomes field 0, which the tests below take as
    // no restriction.
    m_firstValidField = inPoint < 1 ? 0 : static_cast<std::uint32_t>(2 * inPoint);
    if (tnFailed(open())) {
        TL_WriteLog(3, kLogModule, L"Failed to open file - %s", getPath().get());
        TL_WriteLog(3, kLogModule, L"Failed to establish Frame Rate");
        return kNotValidated;
    }
    tnResult result = TN_S_OK;
    bool mapSeen = false;
    bool umfSeen = false;
    bool rateTaken = false;
    bool wanted = false;
    // A failed header read, as at the end of the file, ends the loop without touching result; what
    // was found up to then decides the return value at the bottom.
    while (!wanted && tnSucceeded(readPacketHeader())) {
        tnResult built = TN_S_OK;
        switch (m_pendingKind) {
            case gxf::kKindMap: {
                TL_WriteLog(7, kLogModule, L"GXF-Parse: Reading MAP packet...");
                auto packet = buildPacket(built);
                // The payload is read before this test so that a repeated map is still consumed. A
                // map that could not be applied does not set mapSeen, so a later one gets its
                // chance.
                if (!packet || mapSeen) break;
                tnTimecode start;
                const tnResult applied = applyMap(static_cast<mapPacket&>(*packet), start);
                composition.setStartTimecode(start);
                if (tnSucceeded(applied)) {
                    mapSeen = true;
                    // The cadence is needed before the tracks exist, because audio packets may be
                    // counted in samples straight after the map. It is worked out again once the
                    // UMF has given the composition its tracks.
                    computeCadence(composition);
                }
                break;
            }
            case gxf::kKindUmf: {
                auto packet = buildPacket(built);
                if (!packet) {
                    result = built;
                    wanted = true;  // ends the loop without a wanted packet
                    m_pendingMedia.reset();
                    break;
                }
                if (umfSeen) break;
                umfSeen = true;
                // A tnException from the UMF data or from building the tracks is turned into its
                // code here. One thrown by parseMpegAux during the map has no such handler and
                // reaches parse's caller.
                try {
                    buildTracks(tnGxfUmfView::parse(static_cast<umfPacket&>(*packet).umfData), composition);
                } catch (const tnException& e) {
                    result = e.code();
                }
                // The rate itself is set by applyMap, so the map has to come before the UMF packet
                // for it to count as established; a later map does not make up for it.
                rateTaken = m_attr.m_FrameRate != TN_FR_UNDEF;
                if (composition.determineFrameRate()) computeCadence(composition);
                break;
            }
            case gxf::kKindMedia: {
                TL_WriteLog(7, kLogModule, L"GXF-Parse: Reading MEDIA packet...");
                auto packet = std::make_unique<mediaPacket>(m_pendingHeader);
                if (tnResult r = packet->readMediaHeader(*m_essence); tnFailed(r)) {
                    result = r;
                    wanted = true;
                    break;
                }
                if (gxf::isAudioCode(packet->code)) {
                    TL_WriteLog(7, kLogModule, L"GXF-Parse: Reading MEDIA packet (AUDIO)...");
                    const std::uint32_t high = packet->fieldInformation >> 16;
                    const std::uint32_t samples = high ? high : gxf::kAudioPacketSamples;
                    const std::uint32_t perFrame = samplesPerFrame(m_attr.m_FrameRate);
                    // The in-point counts along the material's timeline: a
                    // clip that starts elsewhere in the source (an edit)
                    // jumps the source's field numbers, not the timeline's.
                    const std::uint32_t first = packet->timelineField;
                    // End of the packet in fields, two per frame. Without a frame rate perFrame is
                    // 0 and the range is empty, so unless the sample count below decides, the
                    // packet is taken just for in-point 0.
                    const std::uint64_t end = first + (perFrame ? 2ull * samples / perFrame : 0);
                    bool holds = m_firstValidField == 0 || (m_firstValidField >= first && m_firstValidField < end);
                    // A packet's field number is its first sample's field
                    // rounded: where the cadences are known, the samples of
                    // the track's packets before it place it exactly.
                    std::optional<std::uint64_t> firstSample;
                    if (m_cadenceBytes != 0 && packet->trackNumber != 0) {
                        // The first audio packet seen fixes the origin for all tracks: its frame
                        // number turned into samples. From there each track adds up its own
                        // packets in m_parsedSamples.
                        if (!m_audioBase) m_audioBase = samplesOfFrames(0, packet->frameNumber);
                        m_parsedSamples.resize(std::max<std::size_t>(m_parsedSamples.size(), packet->trackNumber));
                        std::uint64_t& before = m_parsedSamples[packet->trackNumber - 1];
                        firstSample = *m_audioBase + before;
                        // From the start of the in-point's cadence, which
                        // is cut whole, behind the samples of the pre-charge
                        // frames passed so far.
                        const std::uint32_t inPoint = m_firstValidField / 2;
                        // This name hides the loop's flag inside the block; here it is a sample
                        // number. For in-point 12 at 29.97 the cadence starts at frame 10, sample
                        // 16016. With packets of 16000 samples starting at 0, the second one,
                        // samples 16000 to 31999, holds it.
                        const std::uint64_t wanted =
                            samplesOfFrames(0, inPoint - inPoint % m_cadence) + m_passedPreChargeSamples;
                        holds = m_firstValidField == 0 ||
                                (wanted >= *firstSample && wanted - *firstSample < packetSamples(*packet));
                        // Counted whether the packet is taken or skipped, and after firstSample
                        // was copied, so that the track's next packet starts where this one ends.
                        before += packetSamples(*packet);
                    }
                    if (holds) {
                        // Whole frames from the packet's start to the in-point: field 24 in a
                        // packet that starts at field 20 gives 2. The min keeps the unsigned
                        // subtraction at 0 when the packet starts later.
                        m_audioOffset = (m_firstValidField - std::min(m_firstValidField, first)) / 2;
                        m_firstSample = firstSample;
                        // The media header has been consumed but the data has not. takeMediaPacket
                        // hands the packet out first, so nothing may move the essence's position
                        // between here and the first readFrame.
                        m_pendingMedia = std::move(packet);
                        wanted = true;
                    } else {
                        result = skipBytes(packet->readDataLength());
                    }
                } else if (gxf::isVideoCode(packet->code)) {
                    TL_WriteLog(7, kLogModule, L"GXF-Parse: Reading MEDIA packet (VIDEO)...");
                    // Without audio channels there is no audio packet to look for, so the first
                    // video packet ends the search, whatever its field. The frames before the
                    // in-point are then passed over by readForward.
                    if (m_channelCount == 0) {
                        m_pendingMedia = std::move(packet);
                        wanted = true;
                    } else if (beforeInPoint(*packet)) {
                        result = passBeforeInPoint(*packet);
                    } else {
                        // Video ahead of the audio looked for (ffmpeg writes
                        // its first frames so when it interleaves without
                        // waiting, and a cut's frames may lie ahead of their
                        // audio): the material's frames, kept for their reads.
                        result = cacheVideoPacket(*packet, packet->frameNumber);
                    }
                } else {
                    TL_WriteLog(7, kLogModule, L"GXF-Parse: Reading MEDIA packet (TC?)...");
                    const std::uint32_t first = packet->timelineField;
                    const bool holds = m_firstValidField == 0 || (m_firstValidField >= first &&
                                                                  m_firstValidField - first < gxf::kTimecodeFieldSlots);
                    // A packet too short for the whole table is skipped like one that does not
                    // hold the in-point, so the copy below is complete whenever it exists.
                    if (holds && packet->readDataLength() >= gxf::kTimecodeDataBytes) {
                        std::array<std::uint8_t, gxf::kTimecodeDataBytes> data{};
                        result = readExact(data.data(), gxf::kTimecodeDataBytes);
                        if (tnSucceeded(result)) result = skipBytes(packet->readDataLength() - gxf::kTimecodeDataBytes);
                        m_timecodeData = data;
                        // Index of the in-point's frame in the table: field 24 in a packet
                        // starting at field 4 gives 10. If several packets qualify, as with
                        // in-point 0, the last one before the loop ends is kept.
                        m_timecodeIndex = (m_firstValidField - std::min(m_firstValidField, first)) / 2;
                    } else {
                        result = skipBytes(packet->readDataLength());
                    }
                }
                // A failed read or skip leaves the position somewhere inside a packet, so going on
                // would read data as a header. With no media packet pending, parse then returns
                // kNotValidated.
                if (tnFailed(result)) wanted = true;
                break;
            }
            default:
                TL_WriteLog(7, kLogModule, L"GXF-Parse: Reading UNKNOWN packet...");
                // The length counts the header that has already been read. A smaller value would
                // wrap in the unsigned subtraction below and turn into a huge skip.
                if (m_pendingHeader.length < gxf::kHeaderBytes) {
                    result = gxf::kReadFailed;
                    wanted = true;
                    break;
                }
                result = skipBytes(m_pendingHeader.length - gxf::kHeaderBytes);
                if (tnFailed(result)) wanted = true;
                break;
        }
    }
    if (!rateTaken) {
        TL_WriteLog(3, kLogModule, L"Failed to establish Frame Rate");
        // A missing rate replaces any earlier result, since neither timecodes nor cadences can be
        // worked out without it.
        result = kNoFrameRate;
    }
    if (tnSucceeded(result) && m_timecodeData) {
        // Each frame takes 16 bytes, of which the first 8 are read: index 10 starts at byte 160.
        // The clamp to 251 limits the last byte touched to 16 x 251 + 7 = 4023.
        const std::uint8_t* slot = m_timecodeData->data() + 16 * std::min<std::uint32_t>(m_timecodeIndex, 251);
        tnTimecode start;
        start.fromSmpteBcd(gxf::digitsToBcd(std::span<const std::uint8_t, 8>(slot, 8)), m_attr.m_FrameRate);
        // Replaces the start taken from the map, since this one was read from the media itself.
        // The offset is the start of the first clip on an audio track, as buildTracks left it.
        composition.setStartTimecode(start + m_startOffset);
    }
    // Without a packet to start from readFrame has nothing to go on with, so this outcome comes
    // before any more specific code collected above.
    if (!m_pendingMedia) return kNotValidated;
    return result;
}

// ---- the map ----

void tnGxf::parseMpegAux(std::uint8_t code, const std::string& text) {
    if (code == gxf::kCodeMpegHd)
        TN_THROW(tnException, L"Failed to parse MPEG AUX HD not supported at the moment", kUnrecognisedVideo);
    m_attr.m_Sampling.set(tnAttributeKeys::kStoredWidth, 720);
    m_attr.m_FrameRate = code == gxf::kCodeMpeg625 ? TN_FR_25 : TN_FR_29_97;
    // Keys are matched whatever their case: files spell them "Br", "Ppi" or "br".
    std::map<std::wstring, std::wstring> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const auto space = line.find(' ');
        if (space == std::string::npos)
            TN_THROW(tnException, L"Failed to parse MPEG AUX data string", kUnrecognisedVideo);
        // Splits at the first space, so "Br 15000000" is stored as "br" with value "15000000" and
        // later spaces stay in the value. A key given twice keeps its last value.
        values[tnUtils::Strings::ToLower(tnUtils::Strings::ToWide(line.substr(0, space)))] =
            tnUtils::Strings::ToWide(line.substr(space + 1));
    }
    if (values.empty()) return;
    // A missing key and a value that is not a number both read as 0, so the callers need a single
    // test. Parsing as a double also accepts values with a decimal point.
    const auto number = [&](const wchar_t* key) -> std::int64_t {
        const auto found = values.find(key);
        if (found == values.end()) return 0;
        try {
            return static_cast<std::int64_t>(std::stod(found->second));
        } catch (...) {
            return 0;
        }
    };
    const std::int64_t bitRate = number(L"br");
    // The rate is narrowed to 32 bits signed below, so the upper bound must be tested first. A
    // missing bit rate reads as 0 and is refused here too.
    if (bitRate <= 0 || bitRate > 0x7FFFFFFF)
        TN_THROW(tnException, L"Failed to parse MPEG AUX data bitrate value", kUnrecognisedVideo);
    const auto rate = static_cast<std::int32_t>(bitRate);
    const std::int64_t bpiop = number(L"bpiop");
    const std::int64_t ppi = number(L"ppi");
    const std::int64_t cf = number(L"cf");
    const std::int32_t lines625 = code == gxf::kCodeMpeg625 ? 576 : 486;
    tnVS preset;
    using namespace tnVideoSampling2;
    // Either value being non-zero marks a stream with predicted pictures and selects the long-GOP
    // presets; if both are zero or missing the stream is treated as I-frame.
    if (bpiop != 0 || ppi != 0) {
        const std::int32_t gop = code == gxf::kCodeMpeg625 ? 12 : 15;
        if (cf == 1) preset = makeMPEG2_420_LongGop_SD(rate, gop, lines625, lines625, L"main");
        if (cf == 2) preset = makeMPEG2_422_LongGop_SD(rate, gop, 486, 512, L"main");
    } else if (rate == 30000000 || rate == 40000000 || rate == 50000000) {
        // The rate's preset with the raster of the track's line standard.
        preset = code == gxf::kCodeMpeg625 ? makeMPEG2_IMX(rate, 576, 608) : makeMPEG2_IMX(rate, 486, 512);
    } else {
        // cf decides between 4:2:0 (1) and 4:2:2 (2). Any other value leaves the preset as
        // constructed, with nothing chosen for it.
        if (cf == 1) preset = makeMPEG2_420_IFrame_SD(rate, lines625, lines625, L"main");
        if (cf == 2) preset = makeMPEG2_422_IFrame_SD(rate, lines625, lines625, L"main");
    }
    m_attr.m_Sampling.mergeNonWildcards(preset);
    // Set after the merge so that the rate stated in the file stands over whatever the preset
    // brought along.
    m_attr.m_Sampling.set(tnAttributeKeys::kBitRate, rate);
    if (!hasPreset(m_attr.m_Sampling))
        TN_THROW(tnException, L"Failed to generate MPEG-based video sampling preset", kUnrecognisedVideo);
}

// Walks the map's tracks in order, fills m_attr, and sizes the per-channel state. The order
// matters: a timecode track without its own rate uses what the video tracks listed before it have
// set. Several video tracks overwrite each other.
tnResult tnGxf::applyMap(const mapPacket& map, tnTimecode& start) {
    std::uint8_t channels = 0;
    using namespace tnVideoSampling2;
    for (const auto& entry : map.tracks.tracks) {
        const trackData& track = *entry;
        const std::uint8_t code = track.code;
        if (gxf::isMpegCode(code)) {
            // The cast yields null both when the item is missing and when it has another type;
            // parseMpegAux then gets an empty string and sets no preset.
            const auto* aux = dynamic_cast<const strDataItem*>(itemOf(track, 0x4F));
            parseMpegAux(code, aux ? aux->text() : std::string());
        } else if (gxf::isDvCode(code)) {
            const auto* flags = dynamic_cast<const binaryDataItem*>(itemOf(track, 0x4D));
            // Bit 0x10 selects the wide form and bit 0x01 plain DV rather than DVCPRO. A track
            // without the flags reads as 0, so a DV25 track becomes DVCPRO25, not wide. With 0x11
            // a 525-line DV25 track becomes wide DV25.
            const std::uint8_t bits = flags && !flags->bytes().empty() ? flags->bytes()[0] : 0;
            const bool wide = (bits & 0x10) != 0;
            const bool is525 = code == gxf::kCodeDv25_525 || code == gxf::kCodeDv50_525;
            const std::int32_t height = is525 ? 480 : 576;
            if (code == gxf::kCodeDv25_525 || code == gxf::kCodeDv25_625) {
                if (bits & 0x01)
                    m_attr.m_Sampling = is525 ? makeDV25_525(L"interlace", wide) : makeDV25_625(L"interlace", wide);
                else
                    m_attr.m_Sampling = makeDVCPRO25(L"interlace", wide, height);
            } else {
                m_attr.m_Sampling = makeDVCPRO50(L"interlace", wide, height);
            }
            m_attr.m_FrameRate = is525 ? TN_FR_29_97 : TN_FR_25;
        } else if (code == gxf::kCodePcm16 || code == gxf::kCodePcm24) {
            // The first PCM track sets the sample format for the whole file. Later ones are just
            // counted, and their packets are cut by the first one's sample size.
            if (channels == 0) {
                const bool deep = code == gxf::kCodePcm24;
                m_attr.m_SampleRate = 48000;
                m_attr.m_BitsPerSample = deep ? 24 : 16;
                m_attr.m_BlockAlign = deep ? 3 : 2;
                m_attr.m_Channels = 1;
                m_attr.m_AudioLayout = 1;
                m_attr.m_ByteOrder = 2;
            }
            // The count is 8 bits wide; holding it at 255 stops it from wrapping to 0, which would
            // read as a file without audio.
            if (channels < 255) ++channels;
        } else if (code == gxf::kCodeTc525 || code == gxf::kCodeTc625) {
            const auto* rate = dynamic_cast<const uint32DataItem*>(itemOf(track, 0x50));
            const auto* fields = dynamic_cast<const uint32DataItem*>(itemOf(track, 0x52));
            const auto* value = dynamic_cast<const binaryDataItem*>(itemOf(track, 0x4D));
            // Without a rate item (older writers) the video's rate holds.
            const EFrameRate tcRate = rate ? rateFromCode(rate->value()) : m_attr.m_FrameRate;
            // The start is taken from exactly the first 8 bytes, so a shorter value is ignored and
            // start stays as the caller passed it. Without a field count two fields per frame are
            // assumed.
            if (value && value->bytes().size() >= 8) {
                start = gxf::mapStartTimecode(std::span<const std::uint8_t, 8>(value->bytes().data(), 8), tcRate,
                                              fields ? fields->value() : 2);
            }
        }
    }
    tnResult result = TN_S_OK;
    if (channels != 0) {
        // These vectors are indexed by track number minus one and must keep the size of
        // m_channelCount, which is why they are reset together. m_channelCount stays as it was
        // when the map has no PCM track.
        m_audioCaches.clear();
        m_audioCaches.resize(channels);
        m_nextAudioFrame.assign(channels, std::nullopt);
        m_spills.assign(channels, Spill{});
        m_heldAudio.assign(channels, {});
        m_channelCount = channels;
    } else {
        result = kNoAudioTrack;
    }
    // Done even without audio, so that getVideoSampling reports the map's video format although
    // the result is kNoAudioTrack.
    setEssenceAttr(m_attr);
    return result;
}

// Makes a track for each UMF track, audio first, with its clips laid end to end on the timeline.
// Clips and tracks hold a shared pointer to this reader.
void tnGxf::buildTracks(const tnGxfUmfView& view, tnComposition& composition) {
    auto self = std::static_pointer_cast<tnGxf>(shared_from_this());
    const auto addClips = [&](tnGXFTrack& track, const std::vector<tnGxfUmfClip>& clips, bool audio) {
        std::uint32_t position = 0;
        bool first = true;
        for (const tnGxfUmfClip& umfClip : clips) {
            auto clip = std::make_shared<tnSimpleSourceClip<tnGxf>>(self);
            clip->setInPoint(umfClip.start);
            clip->setLength(umfClip.length);
            clip->setPosition(position);
            // The in-point lies in the source and the position on the timeline: clips of 100 and
            // 50 frames are placed at 0 and 100 wherever they start in the source.
            position += umfClip.length;
            // The first clip of an audio track sets the offset parse adds to the start timecode.
            // With several audio tracks the last one's value stands.
            if (audio && first) m_startOffset = umfClip.start;
            first = false;
            track.addClip(clip);
        }
        track.essenceAttr() = m_attr;
        track.updateLength();
        track.rememberFileTimeline();
    };
    for (const auto& clips : view.audioTracks) {
        auto track = std::make_shared<tnGXFTrack>(self);
        track->setType(tnTrack::kAudio);
        addClips(*track, clips, true);
        composition.addTrack(track, tnTrack::kAudio);
    }
    for (const auto& clips : view.videoTracks) {
        auto track = std::make_shared<tnGXFTrack>(self);
        track->setType(tnTrack::kVideo);
        addClips(*track, clips, false);
        composition.addTrack(track, tnTrack::kVideo);
    }
    composition.updateDuration();
}

// Sets the unit in which audio is cached: m_cadence in frames and m_cadenceBytes in bytes for one
// channel. Without channels nothing is set.
void tnGxf::computeCadence(const tnComposition& composition) {
    if (m_channelCount == 0) return;
    m_cadence = std::max<std::uint32_t>(composition.getAudioFrameGroup(), 1);
    if (composition.getAudioTrackCount() == 0) {
        // Before the tracks exist the cadence follows the map's frame rate.
        m_cadence = isFiveFrameCadence(m_attr.m_FrameRate) ? 5 : 1;
        // At 29.97 with 16-bit samples a unit is 8008 x 2 = 16016 bytes for five frames; at 25
        // with 24-bit samples it is 1920 x 3 = 5760 bytes for one.
        m_cadenceBytes = isFiveFrameCadence(m_attr.m_FrameRate)
                             ? 8008 * bytesPerSample()
                             : samplesPerFrame(m_attr.m_FrameRate) * bytesPerSample();
        return;
    }
    // getAudioBytes is divided by the channel count because the caches here are kept per channel.
    m_cadenceBytes = composition.getAudioBytes(m_cadence) / m_channelCount;
}

std::uint32_t tnGxf::bytesPerSample() const { return m_attr.m_BitsPerSample == 24 ? 3 : 2; }

// ---- frames ----

tnResult tnGxf::readAudioPackets(std::unique_ptr<mediaPacket> first, bool toSpill) {
    const std::uint32_t sampleBytes = bytesPerSample();
    const bool hold = !toSpill && holdingAudio();
    std::unique_ptr<mediaPacket> packet = std::move(first);
    for (std::uint8_t channel = 0; channel < m_channelCount; ++channel) {
        // The caller has already read the first packet's media header; for the others the packet
        // header and the media header are read here, which moves m_pendingKind on.
        if (channel != 0) {
            if (tnResult r = readPacketHeader(); tnFailed(r)) return r;
            // A map may stand between the channels' packets (ffmpeg puts one
            // there at the end of a file): it is read and dropped, as anywhere.
            while (m_pendingKind == gxf::kKindMap) {
                tnResult built = TN_S_OK;
                buildPacket(built);
                if (tnFailed(built)) return built;
                if (tnResult r = readPacketHeader(); tnFailed(r)) return r;
            }
            if (m_pendingKind != gxf::kKindMedia) return gxf::kUnknownPacket;
            packet = std::make_unique<mediaPacket>(m_pendingHeader);
            if (tnResult r = packet->readMediaHeader(*m_essence); tnFailed(r)) return r;
            if (!gxf::isAudioCode(packet->code)) return gxf::kUnexpectedMediaType;
        }
        const std::uint32_t high = packet->fieldInformation >> 16;
        const std::uint32_t samples = packetSamples(*packet);
        // The high half is the number of samples to pass over before the valid ones. With high
        // 100, low 1702 and 16-bit samples, 200 bytes are skipped and 1602 samples (3204 bytes)
        // taken.
        const std::uint64_t lead = std::uint64_t(high) * sampleBytes;
        const std::uint64_t bytes = std::uint64_t(samples) * sampleBytes;
        const std::uint32_t dataLength = packet->readDataLength();
        // Checked before anything is consumed, so that the skip of the remainder further down
        // cannot wrap below zero.
        if (lead + bytes > dataLength) return gxf::kReadFailed;
        const std::uint32_t track = packet->trackNumber;
        // Track numbers count from 1 and index the per-channel vectors, so 0 and numbers above the
        // map's channel count must be stopped here.
        if (track == 0 || track > m_channelCount) return gxf::kUnexpectedMediaType;
        if (m_cadenceBytes == 0) return kAudioProblem;
        if (tnResult r = skipBytes(lead); tnFailed(r)) return r;
        if (toSpill || hold) {
            std::vector<std::uint8_t>& spill = toSpill ? m_spills[track - 1].bytes : m_heldAudio[track - 1];
            const std::size_t before = spill.size();
            spill.resize(before + bytes);
            if (tnResult r = readExact(spill.data() + before, static_cast<std::uint32_t>(bytes)); tnFailed(r)) return r;
            // Moves past whatever follows the valid samples, so that the position is on the next
            // packet's header for the next channel.
            if (tnResult r = skipBytes(dataLength - lead - bytes); tnFailed(r)) return r;
            continue;
        }
        tnAudGxfCache& cache = m_audioCaches[track - 1];
        // Samples carried over from the channel's last packet continue where
        // its cadences stopped; the packet's own frame number, rounded up to
        // a cadence, places only a packet that starts afresh.
        std::uint32_t frame = packet->frameNumber;
        // Cadences start at multiples of five frames: a packet numbered 7 is placed at 10, one
        // numbered 10 stays there.
        if (isFiveFrameCadence(m_attr.m_FrameRate)) frame = (frame + 4) / 5 * 5;
        if (m_nextAudioFrame[track - 1]) frame = *m_nextAudioFrame[track - 1];
        std::size_t from = 0;
        if (m_firstSample && cache.excessLength() == 0 && !m_nextAudioFrame[track - 1]) {
            // The packets parse stopped at: cut from the first cadence that
            // starts inside them, the samples before it dropped.
            const std::uint64_t unitSamples = m_cadenceBytes / sampleBytes;
            // Starts from the cadence that holds the sample and steps up until one begins at or
            // behind it. First sample 10000 at 29.97: 10000 / 8008 = 1 gives frame 5 (sample
            // 8008), then frame 10 (sample 16016), so 6016 samples are dropped.
            frame = static_cast<std::uint32_t>(unitSamples ? *m_firstSample / unitSamples * m_cadence : 0);
            while (samplesOfFrames(0, frame) < *m_firstSample) frame += m_cadence;
            from = static_cast<std::size_t>(
                std::min<std::uint64_t>((samplesOfFrames(0, frame) - *m_firstSample) * sampleBytes, bytes));
        }
        // The excess and the packet's samples joined in the reader's own
        // buffer, grown only when a packet needs more: it is filled at once.
        const std::size_t joined = cache.excessLength() + bytes;
        if (m_joinedAudio.size() < joined) m_joinedAudio.resize(joined);
        // The excess goes in front of the new samples, and has to be copied before cacheCadences
        // replaces it with the new remainder.
        if (cache.excessLength() != 0) std::memcpy(m_joinedAudio.data(), cache.excess(), cache.excessLength());
        if (tnResult r = readExact(m_joinedAudio.data() + cache.excessLength(), static_cast<std::uint32_t>(bytes));
            tnFailed(r))
            return r;
        cacheCadences(static_cast<std::uint8_t>(track - 1), std::span(m_joinedAudio.data(), joined), from, frame);
        if (tnResult r = skipBytes(dataLength - lead - bytes); tnFailed(r)) return r;
    }
    if (hold) {
        releaseHeldAudio(false);
    } else if (!toSpill) {
        // Cleared after the loop over the channels, since each of them needs it for its first cut.
        m_firstSample.reset();
    }
    return TN_S_OK;
}

// Cuts the audio held for the in-point into cadences once its place is known. That needs a
// delivered video frame, because until then more pre-charge frames may be passed and shift the
// samples; atEnd forces the cut with whatever there is.
void tnGxf::releaseHeldAudio(bool atEnd) {
    if (!holdingAudio() || m_heldAudio.empty() || m_heldAudio.front().empty()) return;
    if (!m_videoDelivered && !atEnd) return;
    const std::uint32_t sampleBytes = bytesPerSample();
    const std::uint64_t unitSamples = m_cadenceBytes / sampleBytes;
    // Where the timeline's samples begin in the held ones: behind the
    // pre-charge frames' samples passed before the in-point.
    const std::uint64_t first = *m_firstSample;
    const std::uint64_t shift = m_passedPreChargeSamples;
    // Byte offset of a timeline frame in the held audio. The value is unsigned, so the frame's
    // sample plus the shift must not lie before first; the stepping loop below sees to that for
    // the frame used.
    const auto heldAt = [&](std::uint32_t frame) { return (samplesOfFrames(0, frame) + shift - first) * sampleBytes; };
    std::uint32_t frame =
        static_cast<std::uint32_t>(unitSamples ? (first - std::min(first, shift)) / unitSamples * m_cadence : 0);
    while (samplesOfFrames(0, frame) + shift < first) frame += m_cadence;
    // Held until the in-point's cadence is whole.
    const std::uint32_t inPoint = m_firstValidField / 2;
    const std::uint32_t inCadence = inPoint - inPoint % m_cadence;
    // With first 10000, shift 1602, in-point 12 and 16-bit samples, the cut starts at frame 10 and
    // the cadence ends at frame 15: (24024 + 1602 - 10000) x 2 = 31252 bytes are needed. If the
    // in-point's cadence lies before the first whole one, there is nothing to wait for.
    const std::uint64_t needed = inCadence >= frame ? heldAt(inCadence + m_cadence) : 0;
    const auto reached = [needed](const std::vector<std::uint8_t>& held) { return held.size() >= needed; };
    if (!atEnd && !std::all_of(m_heldAudio.begin(), m_heldAudio.end(), reached)) return;
    const std::uint64_t from = heldAt(frame);
    for (std::uint8_t channel = 0; channel < m_channelCount; ++channel) {
        std::vector<std::uint8_t>& held = m_heldAudio[channel];
        // The offset is capped at the channel's own length because cacheCadences subtracts it from
        // the size, and at the end of the stream a channel may hold less.
        cacheCadences(channel, held, static_cast<std::size_t>(std::min<std::uint64_t>(from, held.size())), frame);
        // An emptied first channel makes a later call return at its first test, so the samples are
        // not cut twice.
        held = {};
    }
    m_firstSample.reset();
}

std::uint32_t tnGxf::packetSamples(const mediaPacket& packet) {
    const std::uint32_t low = packet.fieldInformation & 0xFFFF;
    const std::uint32_t high = packet.fieldInformation >> 16;
    // Equal halves mean a full packet. Otherwise the count is the difference modulo 65536: high
    // 100 and low 1702 give 1602, high 65000 and low 1000 give 1536.
    return low == high ? gxf::kAudioPacketSamples : (low - high) & 0xFFFF;
}

bool tnGxf::beforeInPoint(const mediaPacket& packet) const {
    // Once a video frame has been delivered or cached this stays false, so a later frame with a
    // smaller field number, such as a pre-charge frame at an edit, is not dropped.
    return !m_videoDelivered && packet.timelineField < m_firstValidField;
}

tnResult tnGxf::passBeforeInPoint(const mediaPacket& packet) {
    if (m_passedFrame && packet.frameNumber <= *m_passedFrame) {
        // A pre-charge frame: its samples follow those of the frames before it.
        m_passedPreChargeSamples += samplesOfFrames(*m_passedFrame + 1 + m_passedPreCharge, 1);
        ++m_passedPreCharge;
    } else {
        // A frame number that advances starts a new run. The count of repeats restarts, but
        // m_passedPreChargeSamples keeps its sum, since it shifts everything that follows.
        m_passedFrame = packet.frameNumber;
        m_passedPreCharge = 0;
    }
    return skipBytes(packet.readDataLength());
}

// Keeps a video frame that is passed while something else is looked for, as a position in
// random-access essences and as a copy otherwise. The frame argument is used for the copy alone;
// pre-charge detection goes by the packet's own number.
tnResult tnGxf::cacheVideoPacket(const mediaPacket& packet, std::uint32_t frame) {
    const std::uint32_t length = packet.readDataLength();
    if (m_essence->lastKnownSize() - std::min(m_essence->lastKnownSize(), m_essence->position()) < length)
        return gxf::kReadFailed;
    // A frame number that does not advance marks a pre-charge frame: the
    // decoder needs it, the timeline does not, nor its audio.
    const bool repeat = m_videoDelivered && packet.frameNumber <= m_lastVideoFrame;
    // Both are success codes; the one stored here is what readFrame returns when it hands this
    // frame out later.
    const tnResult code = repeat ? TN_S_PRECHARGE : TN_S_OK;
    if (m_essence->isRandomAccess()) {
        // Only where the frame lies is kept: a file may carry its audio far
        // behind its video (a whole file's half behind in some ffmpeg
        // files), and holding the frames passed would cost that much memory.
        const std::uint64_t position = m_essence->position();
        if (tnResult r = skipBytes(length); tnFailed(r)) return r;
        m_placedVideo.push_back({position, length, code});
        // From the second frame on: a frame or so of offset between audio and
        // video is common and passes at once.
        if (m_placedVideo.size() == kPassingFrames && m_readBlockBeforePassing == 0)
            m_readBlockBeforePassing = m_essence->setReadBlockSize(kPassingReadBlock);
    } else {
        // A block of an earlier frame when the cache keeps one: fresh memory
        // for every frame costs more than reading it.
        tnGxfBlockPool::Block block = m_videoCache.frameBlock(length);
        if (tnResult r = readExact(block.data.get(), length); tnFailed(r)) return r;
        m_videoCache.addFrame(frame, std::move(block), length, code);
    }
    if (repeat) ++m_preChargeFrames;
    m_lastVideoFrame = packet.frameNumber;
    m_videoDelivered = true;
    // Must come after m_videoDelivered is set, as held audio waits for the first video frame.
    releaseHeldAudio(false);
    return TN_S_OK;
}

// Hands out the oldest placed frame by seeking back to it and then returning to where the stream
// was being read. The queue must not be empty, which readFrame has tested.
tnResult tnGxf::readPlacedFrame(std::uint8_t* data, std::uint32_t length, std::uint32_t& copied, tnResult& code) {
    const PlacedFrame placed = m_placedVideo.front();
    // The frame leaves the queue before it is read, so a failed read does not offer the same frame
    // again. With the last one gone the normal read block returns.
    m_placedVideo.pop_front();
    if (m_placedVideo.empty()) endPassingReads();
    code = placed.code;
    copied = std::min(placed.length, length);
    const std::uint64_t size = m_essence->lastKnownSize();
    if (placed.position > size || copied > size - placed.position) return gxf::kReadFailed;
    // The position belongs to the pending packet; it is restored even when the read fails, so that
    // the packets ahead can still be read. A read error is reported in preference to a seek error.
    const std::uint64_t resume = m_essence->position();
    tnResult result = m_essence->seek(placed.position);
    if (tnSucceeded(result)) {
        // A video packet's data is the frame as it lies: a writer may copy it
        // from the file.
        const tnFrameRangeRequest::Permit permit;
        // Past the essence's read block, which holds the stream ahead.
        result = m_essence->readUncached(data, copied);
        // An essence that has no uncached read serves the same bytes through the ordinary one.
        if (result == TN_E_NOTIMPL) result = m_essence->read(data, copied);
    }
    const tnResult back = m_essence->seek(resume);
    return tnFailed(result) ? result : back;
}

void tnGxf::cacheCadences(std::uint8_t channel, std::span<const std::uint8_t> bytes, std::size_t at,
                          std::uint32_t frame) {
    tnAudGxfCache& cache = m_audioCaches[channel];
    // With 40000 bytes, cadences of 16016 bytes and frame 10, pieces go in at frames 10 and 15 and
    // 7968 bytes remain. The offset must not exceed the size, or the unsigned difference wraps.
    // With no cadence size everything becomes excess.
    for (; m_cadenceBytes != 0 && bytes.size() - at >= m_cadenceBytes; at += m_cadenceBytes, frame += m_cadence) {
        tnGxfBlockPool::Block piece = cache.cadenceBlock(m_cadenceBytes);
        std::memcpy(piece.data.get(), bytes.data() + at, m_cadenceBytes);
        cache.addCadence(frame, std::move(piece), m_cadenceBytes, m_cadence);
    }
    // Replaces the channel's former excess, so bytes must already contain it if it is still
    // wanted. The next frame is recorded so that the following packet continues there, whatever
    // its own number says.
    cache.audioExcess(bytes.data() + at, static_cast<std::uint32_t>(bytes.size() - at));
    m_nextAudioFrame[channel] = frame;
}

tnResult tnGxf::readCachedAudio(std::uint32_t frame, std::uint32_t length, std::uint8_t* data, std::uint32_t& copied) {
    // Zero bytes with a success code means that the cache has nothing for this frame; readFrame
    // then reads forward.
    copied = 0;
    if (m_currentChannel >= m_audioCaches.size()) return TN_S_OK;
    tnAudGxfCache& cache = m_audioCaches[m_currentChannel];
    const std::uint8_t* bytes = nullptr;
    std::uint32_t offset = 0;
    std::uint32_t value = cache.find(frame, bytes, &offset, 0);
    if (value == 0 || !bytes) return TN_S_OK;
    if (offset != 0) {
        // Asked from inside a cadence (an in-point off the cadence): the
        // channel's cadences are cut again from that frame.
        realignAudio(m_currentChannel, frame - offset, offset);
        value = cache.find(frame, bytes, &offset, 0);
        if (value == 0 || !bytes || offset != 0) return TN_S_OK;
    }
    copied = std::min(length, value);
    std::memcpy(data, bytes, copied);
    // The cadence is dropped only when it was given out whole; after a shorter request it stays
    // for another one.
    if (copied == value) cache.remove(frame, 0);
    return TN_S_OK;
}

// Empties the channel and returns its samples from the given frame on as one run, the cached
// cadences followed by the excess. The excess is copied before the cache is cleared, and the copy
// needs room for it behind fillPosition.
std::vector<std::uint8_t> tnGxf::takeChannelAudio(std::uint8_t channel, std::uint32_t from) {
    tnAudGxfCache& cache = m_audioCaches[channel];
    cache.removeBefore(from);
    tnGxfAudioOutput output;
    cache.collect(output);
    if (cache.excessLength() != 0)
        std::memcpy(output.bytes.data() + output.fillPosition, cache.excess(), cache.excessLength());
    cache.clear();
    cache.audioExcess(nullptr, 0);
    return std::move(output.bytes);
}

void tnGxf::realignAudio(std::uint8_t channel, std::uint32_t entryFrame, std::uint32_t offset) {
    const std::vector<std::uint8_t> bytes = takeChannelAudio(channel, entryFrame);
    // The run starts at the cadence's first frame, so the frames before the wanted one are
    // skipped: an offset of 2 at 29.97 and 16 bits is 3203 x 2 = 6406 bytes.
    const std::uint64_t skip = samplesOfFrames(0, offset) * bytesPerSample();
    cacheCadences(channel, bytes, static_cast<std::size_t>(std::min<std::uint64_t>(skip, bytes.size())),
                  entryFrame + offset);
}

// Reads packets until the wanted track type turns up and caches the others. For video it returns
// the packet in stopped with its data unread; for audio the samples are in the caches. At the end
// of the stream it succeeds with nothing, so callers must check what they got.
tnResult tnGxf::readForward(std::uint32_t trackType, std::uint32_t frame, std::unique_ptr<mediaPacket>& stopped) {
    // Numbers for video copied while audio is being looked for, counted on from the frame asked
    // for.
    std::uint32_t nextFrame = frame + 1;
    for (;;) {
        tnResult result = TN_S_OK;
        if (m_pendingMedia || m_pendingKind == gxf::kKindMedia) {
            std::unique_ptr<mediaPacket> packet;
            result = takeMediaPacket(packet);
            if (tnSucceeded(result)) {
                const bool audio = gxf::isAudioCode(packet->code);
                const bool video = gxf::isVideoCode(packet->code);
                if (trackType == tnEssence::kTrackAudio && audio) {
                    result = readAudioPackets(std::move(packet));
                    // While audio is held for the in-point nothing has reached the caches yet, so
                    // the loop goes on until a video frame releases it or the stream ends.
                    if (tnSucceeded(result) && !holdingAudio()) return TN_S_OK;
                } else if (trackType != tnEssence::kTrackAudio && trackType != tnEssence::kTrackVideo) {
                    return kUndefinedTrack;
                } else if (video && beforeInPoint(*packet)) {
                    // Whatever is asked for first, audio or video, and by
                    // whatever frame number the clip counts from.
                    TL_WriteLog(5, kLogModule, L"Discarding video packet - pkt num = 0x%x, first valid field = 0x%x",
                                packet->timelineField, m_firstValidField);
                    result = passBeforeInPoint(*packet);
                } else if (trackType == tnEssence::kTrackVideo && video) {
                    stopped = std::move(packet);
                    return TN_S_OK;
                } else if (audio) {
                    result = readAudioPackets(std::move(packet));
                } else if (video) {
                    result = cacheVideoPacket(*packet, nextFrame);
                    ++nextFrame;
                } else {
                    TL_WriteLog(4, kLogModule, L"Read %d bytes from non-media packet whilst reading frame %d",
                                packet->readDataLength(), frame);
                    result = skipBytes(packet->readDataLength());
                }
            }
        } else if (m_pendingKind == gxf::kKindMap) {
            buildPacket(result);
        } else if (m_pendingKind == gxf::kKindEndOfStream) {
            releaseHeldAudio(true);
            return TN_S_OK;
        } else {
            result = gxf::kUnknownPacket;
        }
        if (tnSucceeded(result)) result = readPacketHeader();
        if (tnFailed(result)) {
            // readAudioPackets moves m_pendingKind on as it reads the other channels' headers. If
            // it meets the end of stream among them it returns an error with that kind set, and
            // this is treated as a normal end.
            if (m_pendingKind != gxf::kKindEndOfStream) return result;
            releaseHeldAudio(true);
            return TN_S_OK;
        }
    }
}

// Serves one request for a frame, or for one channel's audio. Transition audio comes first, then
// what the caches hold, and only then is the stream read on. Cached video goes out before newer
// packets, which keeps the frames in stream order.
tnResult tnGxf::readFrame(std::uint32_t trackType, std::uint32_t frame, std::uint64_t, std::uint32_t,
                          std::uint32_t length, std::uint32_t, std::uint32_t, void* data, std::uint32_t*,
                          std::uint32_t* lengthRead) {
    auto* out = static_cast<std::uint8_t*>(data);
    std::uint32_t copied = 0;
    if (lengthRead) *lengthRead = 0;
    const auto advanceChannel = [&] {
        // Audio requests carry no channel: successive calls are taken as channel 0, 1 and so on,
        // back to 0 after the last. The caller has to ask for the channels in that order.
        m_currentChannel = static_cast<std::uint8_t>(m_currentChannel + 1 >= m_channelCount ? 0 : m_currentChannel + 1);
    };
    // A channel asked again after its part of a transition: the unit is over
    // even if some channel was never read for it.
    if (m_clipTransition && trackType == tnEssence::kTrackAudio && m_currentChannel < m_spills.size() &&
        m_spills[m_currentChannel].done)
        endTransition();
    if (trackType == tnEssence::kTrackAudio && m_clipTransition) {
        const tnResult result = readTransitionAudio(frame, length, out, copied);
        if (lengthRead) *lengthRead = copied;
        return result;
    }
    // Frames read on the way to an earlier one.
    if (trackType == tnEssence::kTrackAudio) {
        readCachedAudio(frame, length, out, copied);
        if (copied != 0) {
            if (copied < length) TL_WriteLog(6, kLogModule, L"Partial Audio read from cache for frame %d", frame);
            advanceChannel();
            if (lengthRead) *lengthRead = copied;
            return TN_S_OK;
        }
    } else if (trackType == tnEssence::kTrackVideo && !m_placedVideo.empty()) {
        tnResult code = TN_S_OK;
        const tnResult result = readPlacedFrame(out, length, copied, code);
        if (tnFailed(result)) return result;
        TL_WriteLog(6, kLogModule, L"Video frame read from cache for frame %d", frame);
        if (lengthRead) *lengthRead = copied;
        return code;
    } else if (trackType == tnEssence::kTrackVideo && !m_videoCache.empty()) {
        tnResult code = TN_S_OK;
        std::uint32_t size = 0;
        copied = m_videoCache.takeFirstInto(out, length, size, code);
        TL_WriteLog(6, kLogModule, L"Video frame read from cache for frame %d", frame);
        if (lengthRead) *lengthRead = copied;
        return code;
    }

    std::unique_ptr<mediaPacket> stopped;
    tnResult result = readForward(trackType, frame, stopped);
    if (tnFailed(result)) return result;
    if (trackType == tnEssence::kTrackAudio) {
        readCachedAudio(frame, length, out, copied);
        // At the end of the stream the samples short of a whole cadence are
        // still the stream's: they go out with the end-of-audio code.
        tnAudGxfCache* cache = m_currentChannel < m_audioCaches.size() ? &m_audioCaches[m_currentChannel] : nullptr;
        // Reached when no cadence could be completed. The excess is cleared once given, so a
        // further request finds nothing.
        if (copied == 0 && m_pendingKind == gxf::kKindEndOfStream && cache && cache->excessLength() != 0) {
            copied = std::min(length, cache->excessLength());
            std::memcpy(out, cache->excess(), copied);
            cache->audioExcess(nullptr, 0);
        }
        // The code carries the number of frames obtained. With 5 frames in 16016 bytes, 6406 bytes
        // (3203 samples) give 5 x 6454 / 16016 = 2; without the added 48 the truncation would make
        // it 1.
        if (m_cadenceBytes != 0 && copied < m_cadenceBytes)
            result = kStoppedByUser + static_cast<tnResult>(m_cadence * (copied + 48) / m_cadenceBytes);
        advanceChannel();
        if (lengthRead) *lengthRead = copied;
    } else if (stopped) {
        const std::uint32_t size = stopped->readDataLength();
        copied = std::min(size, length);
        {
            const tnFrameRangeRequest::Permit permit;
            tnFrameRangeRequest* const request = tnFrameRangeRequest::open(out);
            result = readExact(out, copied);
            if (request && request->named() && m_readBlockBeforeRanges == 0 && m_readBlockBeforePassing == 0)
                m_readBlockBeforeRanges = m_essence->setReadBlockSize(kRangesReadBlock);
        }
        // A buffer shorter than the frame gets its beginning; the rest is passed over so that the
        // next header is where the position stands.
        if (tnSucceeded(result)) result = skipBytes(size - copied);
        // Tested before m_lastVideoFrame is updated: the same number twice in a row marks a
        // pre-charge frame, whose count gatherSpill uses to find the audio to leave out.
        if (tnSucceeded(result) && m_videoDelivered && stopped->frameNumber == m_lastVideoFrame) {
            result = TN_S_PRECHARGE;
            ++m_preChargeFrames;
        }
        m_lastVideoFrame = stopped->frameNumber;
        m_videoDelivered = true;
        releaseHeldAudio(false);
        if (lengthRead) *lengthRead = copied;
    }
    if (tnSucceeded(result) && m_pendingKind != gxf::kKindEndOfStream) {
        // The next header is read ahead. If that fails the frame just read is still good, so the
        // failure is kept as an end of stream and shows up in the next request.
        if (tnFailed(readPacketHeader())) m_pendingKind = gxf::kKindEndOfStream;
    }
    return result;
}

// ---- clip transitions ----

void tnGxf::markClipTransition(std::uint32_t framesBefore, std::uint32_t lastFrameBefore) {
    // A transition under way is not restarted, as its spills may already be partly given out.
    // Without audio channels there is nothing to rearrange.
    if (m_clipTransition || m_channelCount == 0) return;
    m_clipTransition = true;
    m_spillGathered = false;
    m_transitionFramesBefore = framesBefore;
    m_transitionLastFrame = lastFrameBefore;
}

std::uint64_t tnGxf::samplesOfFrames(std::uint32_t from, std::uint32_t count) const {
    const std::uint32_t sampleBytes = bytesPerSample();
    const std::uint64_t unitSamples = m_cadenceBytes / sampleBytes;
    const std::uint32_t g = std::max<std::uint32_t>(m_cadence, 1);
    // Samples up to frame index x: whole units, then the cadence's rounding
    // (1602, 1601, 1602, 1601, 1602 at 29.97).
    const auto upTo = [&](std::uint64_t x) {
        // At 29.97 frames 2 to 4 come to 8008 - 3203 = 4805 samples. Taking the difference of two
        // running totals makes neighbouring ranges add up without gaps, which a rounded count per
        // frame would not.
        return x / g * unitSamples + (x % g * unitSamples + (g > 1 ? 2 : 0)) / g;
    };
    return upTo(std::uint64_t(from) + count) - upTo(from);
}

// Moves each channel's audio from the unit's first frame on into its spill, then reads ahead until
// the spills hold enough to skip the pre-charge frames' audio and still fill the unit. Video met
// on the way is cached.
tnResult tnGxf::gatherSpill(std::uint32_t unitFrame) {
    // The transition takes the channels' cadences: audio still held for the
    // in-point is cut into them first.
    releaseHeldAudio(true);
    m_transitionUnit = unitFrame;
    for (std::uint8_t c = 0; c < m_channelCount; ++c) {
        m_spills[c] = Spill{takeChannelAudio(c, unitFrame)};
    }
    m_spillGathered = true;
    // The transitional pre-charge: read on until the video has passed the
    // clip that ends and every channel holds the rest of the unit behind the
    // pre-charge frames' audio.
    const auto enough = [&] {
        // Until the video is beyond the clip's last frame more pre-charge frames may follow, so
        // their number is not final. That is also why the amount below is worked out anew on each
        // check.
        if (!m_videoDelivered || m_lastVideoFrame <= m_transitionLastFrame) return false;
        // At most the unit's bytes besides the pre-charge frames' audio.
        const std::uint64_t wanted =
            samplesOfFrames(m_transitionFramesBefore, m_preChargeFrames) * bytesPerSample() + m_cadenceBytes;
        return std::all_of(m_spills.begin(), m_spills.end(),
                           [wanted](const Spill& spill) { return spill.bytes.size() >= wanted; });
    };
    std::uint32_t nextFrame = m_transitionLastFrame + 1;
    while (!enough() && m_pendingKind != gxf::kKindEndOfStream) {
        tnResult result = TN_S_OK;
        if (m_pendingMedia || m_pendingKind == gxf::kKindMedia) {
            std::unique_ptr<mediaPacket> packet;
            result = takeMediaPacket(packet);
            if (tnSucceeded(result)) {
                if (gxf::isAudioCode(packet->code)) {
                    // The samples are appended uncut, since where the cadences start again is
                    // known only after the pre-charge audio has been left out.
                    result = readAudioPackets(std::move(packet), true);
                } else if (gxf::isVideoCode(packet->code)) {
                    result = cacheVideoPacket(*packet, nextFrame++);
                } else {
                    TL_WriteLog(4, kLogModule,
                                L"Read %d bytes from non-media packet whilst reading transitional precharge frame",
                                packet->readDataLength());
                    result = skipBytes(packet->readDataLength());
                }
            }
        } else if (m_pendingKind == gxf::kKindMap) {
            buildPacket(result);
        } else {
            result = gxf::kUnknownPacket;
        }
        if (tnSucceeded(result)) result = readPacketHeader();
        if (tnFailed(result)) {
            // As in readForward, an end of stream met between the channels' packets ends the
            // gathering without an error, and the spills keep what they have.
            if (m_pendingKind == gxf::kKindEndOfStream) break;
            return result;
        }
    }
    return TN_S_OK;
}

// Gives a unit that spans two clips. When frames of the ending clip belong to it, each channel is
// asked twice in a row: first for those frames, then for the rest behind the pre-charge audio. The
// channel therefore advances after the second part only.
tnResult tnGxf::readTransitionAudio(std::uint32_t frame, std::uint32_t length, std::uint8_t* data,
                                    std::uint32_t& copied) {
    copied = 0;
    if (m_currentChannel >= m_spills.size()) {
        endTransition();
        return TN_S_OK;
    }
    if (!m_spillGathered) {
        if (tnResult r = gatherSpill(frame); tnFailed(r)) {
            endTransition();
            return r;
        }
    }
    Spill& spill = m_spills[m_currentChannel];
    // With no frames before the cut there is no first part, and the first request goes straight to
    // the rest of the unit.
    if (m_transitionFramesBefore != 0 && !spill.partGiven) {
        // The frames of the unit before the clip ends: they come first.
        copied = static_cast<std::uint32_t>(std::min<std::size_t>(length, spill.bytes.size()));
        if (copied != 0) std::memcpy(data, spill.bytes.data(), copied);
        spill.given = copied;
        spill.partGiven = true;
        return TN_S_OK;
    }
    // Behind what was given and the pre-charge frames' audio.
    const std::uint64_t skip =
        spill.given + samplesOfFrames(m_transitionFramesBefore, m_preChargeFrames) * bytesPerSample();
    // Two frames given (6406 bytes) and three pre-charge frames (9610 bytes) put the rest at byte
    // 16016. The cap keeps a short spill from being read past its end; copied is then 0.
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(skip, spill.bytes.size()));
    copied = static_cast<std::uint32_t>(std::min<std::size_t>(length, spill.bytes.size() - from));
    if (copied != 0) std::memcpy(data, spill.bytes.data() + from, copied);
    // The rest goes back to the channel's cache as whole cadences from the
    // unit after this one; what is short of a cadence is its excess.
    cacheCadences(m_currentChannel, spill.bytes, from + copied, m_transitionUnit + m_cadence);
    spill.bytes.clear();
    spill.done = true;
    // Short audio at the end of the stream is reported as in readFrame, counted over both parts of
    // the unit. Worked out before endTransition, which resets the spill this refers to.
    const tnResult result = copied < length && m_pendingKind == gxf::kKindEndOfStream
                                ? kStoppedByUser + static_cast<tnResult>(m_cadence * (copied + spill.given + 48) /
                                                                         std::max<std::uint32_t>(m_cadenceBytes, 1))
                                : TN_S_OK;
    m_currentChannel = static_cast<std::uint8_t>(m_currentChannel + 1 >= m_channelCount ? 0 : m_currentChannel + 1);
    if (std::all_of(m_spills.begin(), m_spills.end(), [](const Spill& s) { return s.done; })) endTransition();
    return result;
}

void tnGxf::endTransition() {
    for (Spill& spill : m_spills) spill = Spill{};
    m_clipTransition = false;
    m_spillGathered = false;
    // The count runs from the end of one transition to the end of the next, so pre-charge frames
    // met before the transition was marked are included in it.
    m_preChargeFrames = 0;
}
