/*
 * Turns the atoms of a QuickTime file into the tracks and clips of a composition. parse opens the
 * essence and has walkFile find the first atom with a reader, whose payload goes into m_header;
 * from there dispatch, readContainer and parseContainer call one another down the tree. The
 * readers share their results through members: readTrack sets m_track and finishTrack clears it,
 * and m_status carries failures that stop the loops without an exception. After the walk, parse
 * checks the frame rate, validates the clips, compares the audio tracks, probes the first frame
 * and sets the timecode.
 */
#include "tnQtParser.h"

#include <algorithm>
#include <vector>

#include "AVCFrameProcessor.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMov.h"
#include "tnQtFourCC.h"
#include "tnQtSourceClip.h"
#include "tnQtTrack.h"
#include "tnVideoSamplingHelper.h"

namespace {

constexpr std::uint32_t kVideo = 3;
constexpr std::uint32_t kMdat = fourCC("mdat");

// The containers the walk descends into ('trak' and 'stsd' have their own
// readers and never get here).
constexpr std::uint32_t kContainers[] = {fourCC("moov"), fourCC("mdia"), fourCC("minf"), fourCC("dinf"), fourCC("stbl"),
                                         fourCC("edts"), fourCC("udta"), fourCC("wave"), fourCC("m436")};

// The atoms with a reader of their own.
constexpr std::uint32_t kHandled[] = {fourCC("trak"), fourCC("mvhd"), fourCC("tkhd"), fourCC("mdhd"), fourCC("elst"),
                                      fourCC("hdlr"), fourCC("dref"), fourCC("code"), fourCC("stsd"), fourCC("stts"),
                                      fourCC("stsc"), fourCC("stco"), fourCC("co64"), fourCC("stsz"), fourCC("stss"),
                                      fourCC("stps"), fourCC("ctts"), fourCC("avcC"), fourCC("esds"), fourCC("pasp"),
                                      fourCC("fiel"), fourCC("tnJ2"), fourCC("tnM1"), fourCC("tnH1"), fourCC("ffhd"),
                                      fourCC("_anc"), fourCC("_vbi"), fourCC("_ans"), fourCC("_vbs")};

bool isContainer(std::uint32_t type) { return std::ranges::find(kContainers, type) != std::end(kContainers); }

// Asked by walkFile alone, to tell the atom that ends its walk from those it jumps over. Nested
// atoms go to dispatch whatever their type, so a type with a case there but not listed here is
// read inside a container and skipped at the top level.
bool isHandled(std::uint32_t type) {
    return isContainer(type) || std::ranges::find(kHandled, type) != std::end(kHandled);
}

std::wstring hexCode(tnResult code) { return tn::wformat(L"%X", static_cast<std::uint32_t>(code)); }

}  // namespace

tnQtParser::tnQtParser(const std::shared_ptr<tnMov>& movie, std::int32_t validationSwitch)
    : m_essence(movie ? movie->essence() : nullptr),
      m_threadSlot(movie ? movie->threadSlot() : -1),
      m_validationSwitch(validationSwitch),
      m_movie(movie) {
    // Lower-cased first, so that ".MP4" counts as well.
    if (m_essence) m_mp4 = tnUtils::Strings::ToLower(m_essence->getPath().components().ext()) == L".mp4";
}

tnQtParser::~tnQtParser() = default;

std::uint32_t tnQtParser::audioSampleSize(std::uint32_t sampleSize, std::uint32_t) { return sampleSize; }

std::shared_ptr<tnQtTrack> tnQtParser::newTrack() { return std::make_shared<tnQtTrack>(); }

// m_composition is set only while parse runs, so a reader that needs it gets an exception here
// instead of a null pointer. The const attribute getters test the pointer themselves and answer
// false.
tnComposition& tnQtParser::composition() {
    if (!m_composition) TN_THROW(tnException, L"QuickTime parse without a composition", kParseFailed);
    return *m_composition;
}

// The type serves only to name the atom in the message. An atom that belongs to a track but lies
// outside 'trak' ends up here with m_track null.
tnQtTrack& tnQtParser::track(std::uint32_t type) {
    if (!m_track) {
        TN_THROW(tnException, L"QuickTime atom '" + tnUtils::Strings::FourCCToString(type) + L"' outside a track",
                 kMalformed);
    }
    return *m_track;
}

// ---------------------------------------------------------------- parse

tnResult tnQtParser::parse(tnComposition* composition, const wchar_t* firstText, const wchar_t* secondText,
                           void* output) {
    // Whatever happens, the parser lets go of the composition and the track.
    struct Release {
        tnQtParser& parser;
        ~Release() {
            parser.m_composition = nullptr;
            parser.m_dataRefClips.clear();
            parser.m_track.reset();
            parser.m_header.clear();
            // clear() alone keeps the capacity, which may be as large as the biggest header atom
            // accepted.
            parser.m_header.shrink_to_fit();
            parser.m_sampleDescriptions.reset();
            parser.m_deferredChunkOffsets.reset();
            parser.m_deferredSampleSizes.reset();
        }
    } release{*this};
    try {
        if (firstText) m_firstText += firstText;
        if (secondText) m_secondText += secondText;
        m_output = output;
        m_composition = composition;
        m_status = TN_S_OK;
        if (!m_essence) TN_THROW(tnException, L"QuickTime parse without an essence", kParseFailed);
        // A failed open is not reported by itself: the walk is skipped and m_status stays TN_S_OK,
        // so it shows up as the undefined frame rate tested below.
        if (m_essence->open(tnEssenceKindQuickTime) == TN_S_OK) walkFile();
        // Failures the walk only noted in m_status become an exception here, with the same code,
        // so that callers have one way of learning about them.
        if (tnFailed(m_status)) {
            TN_THROW(tnException, L"QuickTime parse failed during parseContainer, error 0x" + hexCode(m_status),
                     m_status);
        }
        tnComposition& target = this->composition();
        if (target.getFrameRate() == TN_FR_UNDEF) {
            TN_THROW(tnException,
                     L"QuickTime parse failed during parseContainer because frame rate is still undefined, error 0x" +
                         hexCode(m_status),
                     kParseFailed);
        }
        if (const tnResult consolidated = target.getVideoTrack(0)->validateClips(); tnFailed(consolidated)) {
            TN_THROW(tnException,
                     L"QuickTime parse failed during consolidateVideoClips, error 0x" + hexCode(consolidated),
                     kParseFailed);
        }
        if (!target.determineFrameRate()) {
            TN_THROW(tnException, L"QuickTime parse failed during calculateBytesPerFrame", kParseFailed);
        }
        // Fetched after determineFrameRate, so that the audio tracks and the default start
        // timecode use the rate that stands after that call.
        const EFrameRate rate = target.getFrameRate();
        const tnTrack* reference = nullptr;
        for (std::uint32_t i = 0; i < target.getAudioTrackCount(); ++i) {
            const auto audio = target.audioTrack(i);
            // Only QuickTime tracks get the rate and have their packets mapped; a track of another
            // class is left as it is but still takes part in the comparison below.
            if (auto qt = std::dynamic_pointer_cast<tnQtTrack>(audio)) {
                qt->essenceAttr().m_FrameRate = rate;
                qt->mapAudioPackets(rate);
            }
            if (!reference) {
                reference = audio.get();
                continue;
            }
            const tnEssenceAttr& first = reference->essenceAttr();
            const tnEssenceAttr& other = audio->essenceAttr();
            // Each later audio track is held against the first one. The channel count may be
            // larger but not smaller: after a first track of 2 channels one of 8 passes, while 8
            // followed by 2 throws. The packet length counts only when the first track is
            // compressed.
            const bool same = other.m_ByteOrder == first.m_ByteOrder && other.m_AudioLayout == first.m_AudioLayout &&
                              other.m_SampleRate == first.m_SampleRate &&
                              other.m_BitsPerSample == first.m_BitsPerSample &&
                              other.m_Compressed == first.m_Compressed && other.m_Channels >= first.m_Channels &&
                              (!first.m_Compressed || other.m_SamplesPerPacket == first.m_SamplesPerPacket);
            if (!same) {
                TN_THROW(tnException, L"QuickTime parse failed - differing audio attributes between tracks!",
                         kAudioMismatch);
            }
        }
        probeFirstFrame();
        if (const tnResult filled = assignBlackFillFile(); tnFailed(filled)) {
            // Set on this path too, so that the composition has its timecode even though the parse
            // ends in an exception.
            setTimecode();
            TN_THROW(tnException, L"QuickTime parse failed during assignBlackFillFile, error 0x" + hexCode(filled),
                     kAudioMismatch);
        }
        setTimecode();
        target.updateDuration();
        // A composition whose start timecode still has no rate starts at frame 0 of the
        // composition's own rate.
        if (target.getStartTimecode().rate() == TN_FR_UNDEF) target.setStartTimecode(tnTimecode(0, rate));
        return TN_S_OK;
    } catch (const tnExceptionWithContext& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Exception caught during %s : 0x%08x",
                    L"Parsing QuickTime file " + (m_essence ? m_essence->getPath().str() : std::wstring()),
                    static_cast<std::uint32_t>(e.code()));
        // Each atom the exception passed on its way up has added a "Parsing atom" context, so
        // these lines name the nested atoms around the failure.
        for (const auto& context : e.contexts()) {
            TL_WriteLog(6, tnLogModule().c_str(), L"Exception Context: (%s)", context);
        }
        throw;
    } catch (const tnException& e) {
        TL_WriteLog(4, tnLogModule().c_str(), L"%s (error 0x%0x) at %s, line %d", e.message(),
                    static_cast<std::uint32_t>(e.code()), e.file(), e.line());
        throw;
    }
}

// Quiet towards the caller only: a tnException becomes false, but parse has already logged it.
// Exceptions of other types still pass through. The essence is first opened as generic, and one
// that does not open is turned down before parse, which opens it again as QuickTime.
bool tnQtParser::parseQuietly(tnComposition* composition) {
    if (!m_essence || m_essence->open(tnEssenceKindGeneric) != TN_S_OK) return false;
    try {
        parse(composition, nullptr, nullptr, nullptr);
        return true;
    } catch (const tnException&) {
        return false;
    }
}

void tnQtParser::probeFirstFrame() {
    tnComposition& target = composition();
    const auto movie = m_movie.lock();
    tnEssenceAttr video;
    // Without a live movie, a codec or video attributes there is nothing to adjust, and the probe
    // ends without an error.
    if (!movie || !movie->getCodec() || !target.getVideoEssenceAttr(video)) return;
    if (video.m_Sampling.isEqual(tnAttributeKeys::kBrand, L"imx")) movie->setImxPrefix(true);
    if (const auto* avc = dynamic_cast<const AVCFrameProcessor*>(m_frameProcessor.get());
        avc && video.m_FrameBytes != 0) {
        // Readers allocate the frame size, and the largest sample is usually
        // the first key frame, which is read with the parameter sets in front.
        video.m_FrameBytes = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{video.m_FrameBytes} + avc->parameterSetBytes(), UINT32_MAX));
        target.setVideoEssenceAttr(video);
    }
    auto* processor = dynamic_cast<tnAvcIntraFrameProcessor*>(m_frameProcessor.get());
    // An index movie's first frame lies in the archive: nothing is read, and
    // the first frame's size stays unknown rather than 0.
    if (processor && !readsIndex()) {
        const auto first = target.getVideoTrack(0);
        const auto clip = first->clips().empty() ? nullptr : first->clips().front();
        // The largest frame this sampling and rate allow gives the buffer size; 0 means no such
        // bound is to be had, and the read is left out.
        const std::uint32_t room = tnVideoSamplingHelper::maxFrameBytes(video.m_Sampling, target.getFrameRate());
        if (clip && room != 0) {
            std::vector<std::uint8_t> frame(room);
            // The read below goes through the movie, so its read flag and record state are saved
            // here and put back afterwards; later reads find them as they were before the probe.
            const bool flag = movie->readFlag();
            const std::int32_t state = movie->recordState();
            movie->setRecordState(0);
            std::uint32_t length = clip->getLength();
            std::uint32_t read = 0;
            // In this mode the read serves to measure the frame. The processor must be back in
            // kPrepare before ordinary frames are read through it.
            processor->setMode(tnAvcIntraFrameProcessor::kFrameSize);
            clip->readFrame(kVideo, 0, 0, 0, room, 0, 1, frame.data(), &length, &read);
            processor->setMode(tnAvcIntraFrameProcessor::kPrepare);
            movie->setReadFlag(flag);
            movie->setRecordState(state);
            video.m_Sampling.set(tnAttributeKeys::kFirstFrameSize, static_cast<std::int32_t>(read));
            // The frame size only grows here: with 500000 known and 480000 read it stays 500000,
            // while the first-frame size becomes 480000.
            video.m_FrameBytes = std::max(video.m_FrameBytes, read);
            target.setVideoEssenceAttr(video);
        }
    }
    // Comes last because the codec must receive the attributes with the enlarged frame size and
    // the first-frame size already in them.
    if (auto* codec = dynamic_cast<tnNullCodec*>(movie->getCodec())) codec->assignEssenceAttr(video);
}

// False means that there is no composition or that it has no video attributes. True does not
// promise audio: attr may come back untouched or partly filled. With a layout and a byte order but
// a sample rate of 0, just those two are copied. An uncompressed source leaves m_Compressed as the
// caller had it.
bool tnQtParser::audioAttributes(tnEssenceAttr& attr) const {
    tnEssenceAttr video;
    if (!m_composition || !m_composition->getVideoEssenceAttr(video)) return false;
    tnEssenceAttr audio;
    if (!m_composition->getAudioEssenceAttr(audio)) return true;
    // Copied in this order up to the first value not set.
    if (audio.m_AudioLayout == 0) return true;
    attr.m_AudioLayout = audio.m_AudioLayout;
    if (audio.m_ByteOrder == 0) return true;
    attr.m_ByteOrder = audio.m_ByteOrder;
    if (audio.m_SampleRate == 0) return true;
    attr.m_SampleRate = audio.m_SampleRate;
    if (audio.m_Channels == 0) return true;
    attr.m_Channels = audio.m_Channels;
    if (audio.m_BitsPerSample == 0) return true;
    attr.m_BitsPerSample = audio.m_BitsPerSample;
    if (!audio.m_Compressed) return true;
    attr.m_Compressed = true;
    attr.m_SamplesPerPacket = audio.m_SamplesPerPacket;
    return true;
}

bool tnQtParser::videoEssenceAttr(tnEssenceAttr& attr) const {
    return m_composition && m_composition->getVideoEssenceAttr(attr);
}

void tnQtParser::setVideoEssenceAttr(const tnEssenceAttr& attr) {
    if (m_composition) m_composition->setVideoEssenceAttr(attr);
}

// ---------------------------------------------------------------- walk

void tnQtParser::walkFile() {
    // Held until the walk returns, so it spans each seek with the read that follows, and the
    // parsing of the header atom as well.
    const tnEssence::BuffLock lock = m_essence->lockBuffer();
    // 0 is treated as a size not known: the end test and the payload limit below are then skipped,
    // and a failing seek or read ends the walk instead.
    const std::uint64_t fileSize = m_essence->lastKnownSize();
    std::uint64_t position = 0;
    while (!tnFailed(m_status)) {
        // Past the end of the file there is nothing but zeros: the null atom.
        if (fileSize != 0 && (position > fileSize || fileSize - position < 8)) {
            m_status = kNullAtom;
            break;
        }
        std::uint8_t header[16] = {};
        if (m_essence->seek(position) != TN_S_OK || m_essence->read(header, 8) != TN_S_OK) {
            m_status = kNullAtom;
            break;
        }
        tn::ByteCursor in(header, sizeof header, kMalformed);
        std::uint64_t size = in.be32();
        const std::uint32_t type = in.be32();
        std::uint64_t headerBytes = 8;
        if (size == 0) {
            m_status = kNullAtom;
            break;
        }
        // A size of 1 announces a 64-bit size in the next 8 bytes, accepted for 'mdat' alone. The
        // cursor already spans all 16 bytes of the array, so be64 goes on at byte 8: a stored
        // 5000000000 gives that size with headerBytes 16. For other types the 1 stays and fails
        // the next test, being less than 8.
        if (size == 1 && type == kMdat) {
            m_essence->read(header + 8, 8);
            size = in.be64();
            headerBytes = 16;
        }
        // A size smaller than its own header would make the payload subtraction wrap, and one
        // beyond UINT64_MAX - position would wrap the position and send the walk backwards.
        if (size < headerBytes || size > UINT64_MAX - position) {
            TN_THROW(tnException,
                     L"QuickTime atom '" + tnUtils::Strings::FourCCToString(type) + L"' has the size " +
                         std::to_wstring(size),
                     kMalformed);
        }
        // Stepped over by size alone, so media data lying in front of 'moov' costs one header
        // read, however large it is.
        if (type == kMdat || !isHandled(type)) {
            position += size;
            continue;
        }
        // The first atom the walk handles (in practice 'moov') is read whole,
        // as far as the file holds it, and ends the walk.
        std::uint64_t payload = size - headerBytes;
        // The subtraction cannot wrap: at least 8 bytes were left at this position, and
        // headerBytes is 8 for every type that gets here. In a file of 1000 bytes, a 'moov' at 900
        // claiming 500 bytes has its payload cut from 492 to 92.
        if (fileSize != 0) payload = std::min(payload, fileSize - position - headerBytes);
        if (payload > kMaxHeaderBytes) {
            TN_THROW(tnException, L"QuickTime header atom of " + std::to_wstring(payload) + L" bytes is too large",
                     kMalformed);
        }
        // Zero-filled because the result of the read is not tested: bytes it does not deliver stay
        // zero, and parseContainer takes an atom header of zeros for the null atom.
        m_header.assign(static_cast<std::size_t>(payload), 0);
        if (payload != 0) m_essence->read(m_header.data(), static_cast<std::uint32_t>(payload));
        tn::ByteCursor body(m_header.data(), m_header.size(), kMalformed);
        try {
            dispatch(type, body, 0);
        } catch (const tnExceptionWithContext& e) {
            e.addContextAndRethrow(L"Parsing atom " + tnUtils::Strings::FourCCToString(type));
        }
        break;
    }
}

// Reads one atom and returns its whole size, header included, or 8 for a null atom. Unlike
// walkFile it does not shorten an atom that runs past the end: a size of 100 with 60 bytes left
// asks for 92 and throws. The reader gets a cursor over just this payload, so whatever it leaves
// unread does not shift the atoms that follow.
std::uint64_t tnQtParser::parseContainer(tn::ByteCursor& in, int depth) {
    std::uint64_t size = in.be32();
    const std::uint32_t type = in.be32();
    std::uint64_t headerBytes = 8;
    if (size == 0) {
        m_status = kNullAtom;
        return 8;
    }
    if (size == 1 && type == kMdat) {
        size = in.be64();
        headerBytes = 16;
    }
    if (size < headerBytes || size - headerBytes > in.remaining()) {
        TN_THROW(tnException,
                 L"QuickTime atom '" + tnUtils::Strings::FourCCToString(type) + L"' of " + std::to_wstring(size) +
                     L" bytes does not fit its container",
                 kMalformed);
    }
    tn::ByteCursor body = in.sub(size - headerBytes);
    try {
        dispatch(type, body, depth);
    } catch (const tnExceptionWithContext& e) {
        e.addContextAndRethrow(L"Parsing atom " + tnUtils::Strings::FourCCToString(type));
    }
    return size;
}

// Stops once 8 bytes or fewer are left, so a short tail, such as the 32-bit zero that may close a
// 'udta', is not taken for an atom.
void tnQtParser::readChildren(tn::ByteCursor& body, int depth) {
    while (body.remaining() > 8 && !tnFailed(m_status)) parseContainer(body, depth + 1);
}

// Reads the children and, after 'minf', opens the track's references. The size test amounts to a
// payload of fewer than 9 bytes, in line with the loop in readChildren.
void tnQtParser::readContainer(std::uint32_t type, tn::ByteCursor& body, int depth) {
    // A container too small to hold an atom is skipped.
    if (body.size() + 8 < 17) return;
    readChildren(body, depth);
    // A null atom ends only the container it lies in. With the status back at TN_S_OK the parent's
    // loop goes on to the next sibling.
    if (m_status == kNullAtom) {
        m_status = TN_S_OK;
        TL_WriteLog(6, tnLogModule().c_str(), L"Skipping Null atom QT container: skipping %d bytes",
                    static_cast<std::uint32_t>(body.remaining()));
    }
    // Done at the end of 'minf' because the data references in 'dinf' and the sample tables in
    // 'stbl' both lie inside it and have been read by now. Any result other than TN_S_OK is kept
    // in m_status, not just a failure.
    if (type == fourCC("minf") && !tnFailed(m_status) && m_track && m_aliasAbsolutePath && !m_codeReferences) {
        const tnResult opened =
            m_track->openReferences(m_firstText, m_secondText, volumeMap(), composition().getFrameRate());
        if (opened != TN_S_OK) m_status = opened;
    }
}

// Chooses by type alone and does not check the parent, so an atom is read wherever it turns up;
// cases that need a track rely on track(type) to throw outside one.
void tnQtParser::dispatch(std::uint32_t type, tn::ByteCursor& body, int depth) {
    switch (type) {
        case fourCC("trak"):
            return readTrack(body, depth);
        case fourCC("mvhd"):
            return readMovieHeader(body);
        case fourCC("tkhd"):
            return readTrackHeader(body);
        case fourCC("mdhd"):
            return readMediaHeader(body);
        case fourCC("elst"):
            return readEditList(body);
        case fourCC("hdlr"):
            return readHandler(body);
        case fourCC("dref"):
            return readDataReferences(body);
        case fourCC("code"):
            return readCodeAtom(body);
        case fourCC("stsd"):
            // Read at the end of 'stts', once the frame rate is known.
            track(type);
            // The call above is made for its check alone: a 'stsd' outside a track throws at once,
            // not later when the bytes kept here are read.
            m_sampleDescriptions = Deferred{body.bytes(body.remaining()), false};
            m_sampleDescriptionDepth = depth + 1;
            return;
        case fourCC("stts"):
            return readTimeToSample(body, depth);
        case fourCC("stsc"):
            return readSampleToChunk(body);
        case fourCC("stco"):
            return readChunkOffsets(body, false);
        case fourCC("co64"):
            return readChunkOffsets(body, true);
        case fourCC("stsz"):
            return readSampleSizes(body);
        case fourCC("stss"):
        case fourCC("stps"):
            return readSyncSamples(body);
        case fourCC("ctts"):
            return readCompositionOffsets(body);
        case fourCC("avcC"):
            return readAvcConfig(body);
        case fourCC("esds"):
            return readElementaryStreamDescriptor(body);
        case fourCC("pasp"):
            return readPixelAspect(body);
        case fourCC("fiel"):
            return readFieldInfo(body);
        case fourCC("tnJ2"):
            return readJ2kInfo(body);
        case fourCC("tnM1"):
            return readMpegInfo(body);
        case fourCC("tnH1"):
            track(type).h264Preset = body.be32();
            return;
        case fourCC("ffhd"): {
            const auto bytes = body.bytes(body.remaining());
            // Copied into a vector of the track's own, since m_header, from which the cursor
            // reads, is emptied when parse ends.
            track(type).ffv1Private = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
            return;
        }
        case fourCC("_anc"):
            return readAuxTrack(body, 2);
        case fourCC("_vbi"):
            return readAuxTrack(body, 1);
        case fourCC("_ans"):
        case fourCC("_vbs"):
            return readAuxSampleInfo(body);
        default:
            if (isContainer(type)) readContainer(type, body, depth);
            // Anything else is stepped over.
            return;
    }
}

// ---------------------------------------------------------------- tracks

void tnQtParser::readTrack(tn::ByteCursor& body, int depth) {
    if (m_track) TN_THROW(tnException, L"QuickTime track inside a track", kMalformed);
    // The readers leave their findings in members, so everything belonging to one track is reset
    // before the next. Data reference clips left from an earlier track, for instance, would make
    // attachClip tie this track's samples to the wrong file.
    m_stscRead = false;
    m_deferredChunkOffsets.reset();
    m_deferredSampleSizes.reset();
    m_sampleDescriptions.reset();
    m_syncOneBased.reset();
    m_captionHandler = false;
    m_timecodeHandler = false;
    // Made through newTrack so that a derived parser can supply its own track class, as
    // tnQtKXRParser does.
    m_track = newTrack();
    m_dataRefClips.clear();
    m_aliasAbsolutePath = false;
    m_codeReferences = false;
    try {
        while (!body.atEnd()) {
            parseContainer(body, depth + 1);
            if (tnFailed(m_status)) {
                TL_WriteLog(6, tnLogModule().c_str(), L"QT parser skipping %d bytes",
                            static_cast<std::uint32_t>(body.remaining()));
                break;
            }
        }
    } catch (const tnException& e) {
        // An essence the system cannot carry leaves the rest of its track
        // unread; the track is dropped below when nothing of it was kept.
        if (e.code() != kUnsupported) throw;
        TL_WriteLog(4, tnLogModule().c_str(), L"%s (error 0x%0x) at %s, line %d", e.message(),
                    static_cast<std::uint32_t>(e.code()), e.file(), e.line());
        // Noted as a status instead of rethrown, so that finishTrack still runs and can decide
        // whether the movie goes on without this track. Exceptions with other codes skip
        // finishTrack; m_track is then released at the end of parse.
        m_status = kUnsupported;
    }
    finishTrack();
}

// Settles the track by the status its atoms left. An unsupported video track without clips is
// removed and the status cleared, so the remaining tracks are read; an unsupported track of
// another type, or one that already has clips, leaves kUnsupported standing. A track ended by a
// null atom is kept, but neither adjusted nor trimmed.
void tnQtParser::finishTrack() {
    tnQtTrack& current = *m_track;
    if (m_status == kUnsupported) {
        if (current.getType() == kVideo && current.clips().empty() &&
            composition().removeTrack(kVideo, m_track) == TN_S_OK) {
            m_status = TN_S_OK;
        }
    } else if (m_status == kNullAtom) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Null atom read whilst reading QT track");
        m_status = TN_S_OK;
    } else if (!tnFailed(m_status) && current.getType() == kVideo) {
        // The edit list of a movie whose frames are reordered starts at the
        // first frame's presentation, not at a frame to drop: MOV as MP4.
        if (current.mediaStartOffset != 0) current.adjustPresentationStart();
        // The track's duration counts in units of the movie's timescale, not the media's, so the
        // two go together: 6000 at a timescale of 600 is 10 seconds.
        current.trimToDuration(current.duration, m_movieTimescale);
    }
    m_track.reset();
}

// ---------------------------------------------------------------- data references

void tnQtParser::attachClip(std::uint32_t dataRefIndex, std::uint32_t position, std::uint32_t format, bool video) {
    // Gives the current track the clip for one sample description. Without data references the
    // media lies in the movie itself, and a new self-contained clip reads through it. Otherwise
    // dataRefIndex counts from 1: with three references, 3 picks element 2 and 4 fails the parse.
    // An index of 0 is accepted only when there is a single reference to mean.
    std::shared_ptr<tnQtClip> clip;
    if (m_dataRefClips.empty()) {
        auto own = std::make_shared<tnQtSourceClip<tnWrapper>>(std::shared_ptr<tnWrapper>(m_movie.lock()), 0);
        own->setSelfContained(true);
        clip = std::move(own);
    } else {
        const std::wstring codec = tnUtils::Strings::FourCCToString(format);
        if (dataRefIndex > m_dataRefClips.size()) {
            if (video) {
                TL_WriteLog(4, tnLogModule().c_str(), L"Video codec %s alisIndex[%d] out of range", codec,
                            dataRefIndex);
            }
            m_status = kParseFailed;
            return;
        }
        if (dataRefIndex == 0 && m_dataRefClips.size() > 1) {
            if (video) {
                TL_WriteLog(4, tnLogModule().c_str(),
                            L"Video codec %s alisIndex=0 but alis list contains multiple items", codec);
            }
            m_status = kParseFailed;
            return;
        }
        clip = m_dataRefClips[dataRefIndex == 0 ? 0 : dataRefIndex - 1];
        // An empty entry leaves this description without a clip, and the status stays as it was.
        if (!clip) return;
        const auto& taken = m_track->clips();
        // Two descriptions may name the same data reference. A clip carries one description index
        // and one sample map, so the second use needs a clone; sharing the clip would overwrite
        // the index set for the first.
        if (std::find(taken.begin(), taken.end(), clip) != taken.end()) {
            clip = std::dynamic_pointer_cast<tnQtClip>(clip->clone());
            if (!clip) return;
        }
    }
    clip->setSampleDescIndex(position);
    m_track->addClip(clip);
}

// ---------------------------------------------------------------- shared

tnVS& tnQtParser::trackSampling() { return m_track->essenceAttr().m_Sampling; }

// Reads m_track without a test, so it may be called only while a track is being read.
EFrameRate tnQtParser::trackRate() { return m_track->essenceAttr().m_FrameRate; }

// For readers whose results depend on the frame rate. It throws instead of setting m_status, so
// nothing is computed from an undefined rate.
void tnQtParser::requireTrackRate() {
    if (trackRate() == TN_FR_UNDEF) {
        TN_THROW(tnException, L"Expected frame rate to have been set by this point in  QT parse", kRateNotKnown);
    }
}
