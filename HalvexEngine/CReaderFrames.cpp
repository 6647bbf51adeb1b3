// The engine's reader as the destination writer uses it: the output set-up
// that sizes the caches and builds the audio chain, and the reads that take
// frames, audio, data and copy packets out of the caches.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwctype>

#include "AudioChain.h"
#include "AudioTransferBuffer.h"
#include "CDecoderEncoderAACAudio.h"
#include "CDecoderEncoderMPEGAudio.h"
#include "CDecoderEncoderNull.h"
#include "CReader.h"
#include "CodecRun.h"
#include "CopyPackets.h"
#include "Delays.h"
#include "EngineDelays.h"
#include "ImxGopTimecode.h"
#include "ServerAttributes.h"
#include "TolvernLog.h"
#include "TransferProgressMessenger.h"
#include "VideoTransferBuffer.h"
#include "compositionInfo.h"
#include "tnCacheProcessorAudioFormat.h"
#include "tnCacheProcessorAudioMatrix.h"
#include "tnComposition.h"
#include "tnEPICopy.h"
#include "tnEPIReader.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSamplingHelper.h"

namespace {

// Used by waitForFrame when neither the source reader nor the copy reader gives a time-out above
// 0.
constexpr std::uint32_t kReaderDefaultCacheTimeoutMs = 15000;
constexpr std::uint32_t kDefaultAacBitRate = 256000;
// Must stay in ascending order: makeAudioEncoder takes the first entry that is not below the rate
// asked for.
constexpr std::uint32_t kAacBitRates[] = {32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                          128000, 160000, 192000, 224000, 256000, 320000, 384000};
constexpr std::uint32_t kDefaultLayer2BitRate = 256000;

template <typename... Args>
void framesLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

// Whole seconds, so comparing two values for equality is enough to limit progress messages and
// cancel polls to one a second.
std::int64_t framesNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return text;
}

std::wstring hexCode(tnResult code) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%x", static_cast<std::uint32_t>(code));
    return text;
}

}  // namespace

// Sets up what the later reads depend on: it fixes the entry sizes and counts of the caches, then
// chooses whether audio goes straight into the output cache or through a decoder and an encoder
// first. Events are touched last, once every cache has its size. Unusable audio settings end in a
// tnException with kAudioSetUp.
void CReader::configureOutput(std::int32_t minAudioEntryBytes, std::uint32_t audioFramesPerRead,
                              std::int32_t writeAuxData, std::int32_t cacheEntries, std::int32_t audioByteOrder,
                              std::int32_t audioLayout) {
    // A writer of sound alone took the video track out of the transfer's
    // description: no video is read, so none is decoded or coded for it.
    if (m_hasVideo && m_info && m_info->videoTrackCount == 0) {
        framesLog(6, L"The destination writes no video: the source's video is not read");
        m_hasVideo = false;
    }
    const bool hasAudio = m_audioTracks != 0;
    // The read loop reads audio every so many frames: none would divide by 0,
    // and the audio caches could hold no entry.
    if (hasAudio && audioFramesPerRead == 0) {
        framesLog(3, L"Writer asked for 0 audio frames per read of a source with audio");
        TN_THROW(tnException, L"Audio Matrix not supported for this destination server type.", kAudioSetUp);
    }
    m_minAudioEntryBytes = static_cast<std::uint32_t>(std::max(minAudioEntryBytes, 0));
    m_audioFramesPerRead = audioFramesPerRead;
    m_writeAuxData = writeAuxData != 0;
    m_cacheEntries = static_cast<std::uint32_t>(std::max(cacheEntries, 1));
    m_audioByteOrder = audioByteOrder;
    m_audioLayout = audioLayout;
    // Rounds the entry count up to a whole number of audio reads, since one audio entry spans
    // m_audioFramesPerRead frames. With 50 entries and 8 frames per read, 50 % 8 is 2, so 6 are
    // added and the caches hold 56.
    if (m_audioFramesPerRead != 0 && m_cacheEntries % m_audioFramesPerRead != 0)
        m_cacheEntries += m_audioFramesPerRead - m_cacheEntries % m_audioFramesPerRead;

    // With no output sampling, or one whose size comes back as 0, the entry size falls to 1 byte,
    // so the cache is never initialised with a size of 0.
    const std::uint32_t videoEntry =
        m_outputSampling.empty() ? 1 : tnVideoSamplingHelper::maxFrameBytesOrZero(m_outputSampling, m_frameRate);
    m_outputVideoCache->initialise(static_cast<std::int32_t>(std::max<std::uint32_t>(videoEntry, 1)), 1,
                                   m_cacheEntries);
    m_videoCache = m_outputVideoCache;
    m_auxDataCache->initialise(static_cast<std::int32_t>(m_auxBytes), 1, m_cacheEntries);
    // The writer takes frames in batches and the reading thread refills
    // them in batches: a wake a frame costs both threads system calls.
    for (const auto& cache : {m_outputVideoCache, m_outputAudioCache, m_auxDataCache})
        cache->setWakeBatch(m_cacheEntries / 2, engineDelays::kReaderWakeBatchHold.get());

    // The audio's form: the writer's, unless it is coded here.
    const std::int32_t layer2 = ServerAttributes::GetOutputMpegLayer2Audio(m_destAttributes);
    // Layer II is chosen by the writer's layout or by the destination attribute being 1 or 2, and
    // it wins over AAC: an AAC layout together with attribute 1 gives Layer II.
    const bool encodeLayer2 = audioLayout == kLayoutMpegLayer2 || layer2 == 1 || layer2 == 2;
    const bool encodeAac = !encodeLayer2 && audioLayout == kLayoutAac;
    std::int32_t order = audioByteOrder;
    std::int32_t layout = audioLayout;
    std::int32_t depth = static_cast<std::int32_t>(m_audioBitDepth);
    // From here order, layout and depth describe what the encoder is to be fed, not what the
    // writer receives. Layer II takes 16-bit samples channel by channel and keeps the writer's
    // byte order; AAC takes little-endian samples at the matrix's depth if there is a matrix.
    if (encodeLayer2) {
        layout = kLayoutPerChannel;
        depth = 16;
    } else if (encodeAac) {
        order = kAudioLittleEndian;
        layout = kLayoutPerChannel;
        if (m_audioMatrix) depth = m_audioMatrix->outputDepth();
    }
    // The own form is what tnCacheProcessorAudioFormat is built with and what the entry size is
    // worked out from. With a matrix it is fixed at little-endian per channel, and the matrix gets
    // the wanted order and layout through setOutputForm instead.
    const bool ownForm = m_audioMatrix || encodeAac;
    const std::int32_t ownOrder = ownForm ? static_cast<std::int32_t>(kAudioLittleEndian) : order;
    const std::int32_t ownLayout = ownForm ? kLayoutPerChannel : layout;
    std::uint32_t bytesPerRead = m_audioBytesPerRead;
    // AES3 entries are sized for at least 8 channels of 4 bytes a sample, however few the source
    // has. A block of 1920 samples with 2 channels needs 1920 * 8 * 4 = 61440 bytes.
    if (ownLayout == TN_AUDIO_AES3) bytesPerRead = m_samplesPerBlock * std::max<std::uint32_t>(8, m_audioChannels) * 4;

    if (hasAudio) {
        // The writer's minimum can only enlarge an entry; a smaller minimum leaves the size of a
        // full read in place.
        const auto entryBytes = static_cast<std::int32_t>(std::max(bytesPerRead, m_minAudioEntryBytes));
        m_outputAudioCache->initialise(entryBytes, m_audioFramesPerRead, m_cacheEntries);
        std::shared_ptr<tnCacheProcessor> processor;
        if (m_audioMatrix) {
            m_audioMatrix->setOutputForm(order, layout);
            if (layout == TN_AUDIO_AES3) m_audioMatrix->setAes3Scratch(std::size_t{m_samplesPerBlock} * 32);
            // For AAC the depth was taken from the matrix above, so in practice this catches Layer
            // II behind a matrix whose output is not 16 bits.
            if ((encodeLayer2 || encodeAac) && depth != m_audioMatrix->outputDepth()) {
                framesLog(3, L"Sample size mismatch between AudioMatrix(%dbits) and encoder (%dbits)",
                          m_audioMatrix->outputDepth(), depth);
                TN_THROW(tnException, L"Audio Matrix not supported for this destination server type.", kAudioSetUp);
            }
            processor = m_audioMatrix;
        } else {
            m_audioFormat = std::make_shared<tnCacheProcessorAudioFormat>(ownOrder, ownLayout, depth);
            processor = m_audioFormat;
        }
        const auto samplesPerBuffer = static_cast<std::int32_t>(m_samplesPerBlock);
        const bool dolbyE = ServerAttributes::GetSrcDolbyE(m_source.serverAttributes.str());
        // Either need brings in the whole chain: input cache, decoder, transfer cache, encoder,
        // output cache. The processors then sit on the transfer cache, so they work on decoded
        // samples before these are encoded. Without decoding or encoding they sit on the output
        // cache and one cache does it all. m_audioCache is set to the head of whichever path was
        // built.
        if (m_audioNeedsDecode || encodeLayer2 || encodeAac) {
            m_inputAudioCache->initialise(entryBytes, m_audioFramesPerRead, m_cacheEntries);
            m_transferAudioCache->initialise(entryBytes, m_audioFramesPerRead, m_cacheEntries);
            addAudioProcessors(*m_transferAudioCache, processor, samplesPerBuffer, true, dolbyE);
            m_audioCache = m_inputAudioCache;
            setUpAudioCodecs(encodeLayer2, encodeAac, depth);
        } else {
            addAudioProcessors(*m_outputAudioCache, processor, samplesPerBuffer, false, dolbyE);
            m_audioCache = m_outputAudioCache;
        }
    }
    m_firstFrameReady = false;
    m_firstFrameEvent->reset();
    // Set last, so a thread released by this event finds the caches sized and the audio chain in
    // place.
    if (m_writerConfiguredEvent) m_writerConfiguredEvent->set();
}

// Builds and starts both codec stages. The decoder writes to the transfer cache and the encoder
// reads from it, so configureOutput must have initialised the input, transfer and output caches
// before this call.
void CReader::setUpAudioCodecs(bool encodeLayer2, bool encodeAac, std::int32_t depth) {
    const tnVS first = m_inputSamplings.empty() ? tnVS() : m_inputSamplings.front();
    const bool embeddedMpeg = first.isEqual(L"family", L"mpeg2") && first.hasAttribute(L"mpeg stream type");
    IOutputFrameCache* transfer = m_transferAudioCache.get();
    Event* stop = m_audioCodecStopEvent.get();
    Event* quit = m_stopEvent.get();
    std::unique_ptr<IDecoderEncoder> decoder;
    // An MPEG-2 stream type on the first input sampling takes precedence over the compressed audio
    // flag. When neither applies the null codec stands in for the decoder, so the encoder still
    // finds its input in the transfer cache.
    if (embeddedMpeg) {
        decoder = std::make_unique<CDecoderMPEGAudio>(m_frameRate, transfer, stop, quit,
                                                      static_cast<std::uint8_t>(m_audioTracks));
    } else if (m_info && m_info->compressedAudio) {
        decoder = std::make_unique<CDecoderAACAudio>(m_frameRate, transfer, stop, quit,
                                                     static_cast<std::uint8_t>(m_audioTracks), m_audioChannels,
                                                     static_cast<std::uint32_t>(depth));
    } else {
        decoder = std::make_unique<CDecoderEncoderNull>(m_frameRate, transfer, stop, quit);
    }
    m_audioDecoder =
        makeCodecRun(std::move(decoder), m_inputAudioCache, m_transferAudioCache, m_audioCodecStopEvent, m_stopEvent);
    m_audioEncoder = makeCodecRun(makeAudioEncoder(encodeLayer2, encodeAac), m_transferAudioCache, m_outputAudioCache,
                                  m_audioCodecStopEvent, m_stopEvent);
    // The encoder thread is not started if the decoder thread fails to start; either failure ends
    // the set-up with an exception.
    if (!startCodecThread(*m_audioDecoderThread, L"Audio Decoder", m_audioDecoder, 0) ||
        !startCodecThread(*m_audioEncoderThread, L"Audio Encoder", m_audioEncoder, 0)) {
        framesLog(3, L"Error trying to start the audio codec threads");
        TN_THROW(tnException, L"Failed to start audio codec threads", kAudioSetUp);
    }
}

// Chooses the codec between the transfer and output caches. Channel counts come from the matrix
// when there is one, because it may put out a different number of channels than the source has.
std::unique_ptr<IDecoderEncoder> CReader::makeAudioEncoder(bool encodeLayer2, bool encodeAac) {
    IOutputFrameCache* output = m_outputAudioCache.get();
    Event* stop = m_audioCodecStopEvent.get();
    Event* quit = m_stopEvent.get();
    const std::uint32_t channels = m_audioMatrix ? m_audioMatrix->outputCount() : m_audioChannels;
    if (encodeLayer2) {
        auto encoder = std::make_unique<CEncoderMPEGAudio>(m_frameRate, output, stop, quit,
                                                           static_cast<std::uint8_t>(channels / 2));
        // A writer that takes Layer II frames per stereo pair (program and
        // transport streams) gets stereo frames, one stream a pair: mono
        // frames of half the size would be refused there, and no player
        // would pair them again.
        if (m_audioLayout != kLayoutMpegLayer2) encoder->setMonoTracks();
        // A missing, zero or negative rate gives the default. Any other value goes to the encoder
        // as it is, without being fitted to a table as the AAC rate is.
        const auto rate = ServerAttributes::GetIntValue(m_destAttributes, L"MPEG_AUDIO_RATE");
        encoder->setBitRate(rate.isSet() && rate.get() > 0 ? static_cast<std::uint32_t>(rate.get())
                                                           : kDefaultLayer2BitRate);
        return encoder;
    }
    if (encodeAac) {
        // Without a layout attribute there is one track for each matrix output, or as many tracks
        // as the source has. The attribute overrides this: with 8 channels MONO gives 8 tracks,
        // and STEREO or an unknown word gives 4.
        std::uint32_t tracks = m_audioMatrix ? m_audioMatrix->outputCount() : m_audioTracks;
        const std::wstring layoutText = ServerAttributes::GetStringValue(m_destAttributes, L"AUDIO_FILE_LAYOUT");
        if (!layoutText.empty()) {
            if (upper(layoutText) == L"MONO") {
                tracks = channels;
            } else {
                if (upper(layoutText) != L"STEREO")
                    framesLog(4, L"Unexpected [%s=%s] Server attribute, treating as STEREO", L"AUDIO_FILE_LAYOUT",
                              layoutText);
                tracks = channels / 2;
            }
        }
        auto encoder =
            std::make_unique<CEncoderAACAudio>(m_frameRate, output, stop, quit, static_cast<std::uint8_t>(tracks),
                                               channels, m_audioMatrix ? m_audioMatrix->outputDepth() : 16);
        std::uint32_t bitRate = kDefaultAacBitRate;
        const auto asked = ServerAttributes::GetIntValue(m_destAttributes, L"AAC_AUDIO_BITRATE");
        if (asked.isSet()) {
            // A negative rate is raised to 0 before the cast; cast directly it would become a huge
            // number and miss the table. As 0 it selects the lowest entry, 32000.
            const auto value = static_cast<std::uint32_t>(std::max(asked.get(), 0));
            // Rounds up to the next listed rate: 100000 becomes 112000 and 256000 stays. A request
            // above 384000 finds no entry, so the default of 256000 is kept rather than the
            // highest rate.
            const auto* fitting = std::find_if(std::begin(kAacBitRates), std::end(kAacBitRates),
                                               [value](std::uint32_t rate) { return rate >= value; });
            if (fitting == std::end(kAacBitRates)) {
                framesLog(6, L"Setting default AAC audio encoding bit rate %d", kDefaultAacBitRate);
            } else {
                bitRate = *fitting;
                framesLog(6, L"Setting AAC audio encoding bit rate %d", bitRate);
            }
        }
        encoder->setBitRate(bitRate);
        return encoder;
    }
    // Reached when audio only has to be decoded: the null codec fills the encoder's place between
    // the transfer and output caches.
    return std::make_unique<CDecoderEncoderNull>(m_frameRate, output, stop, quit);
}

// The set-up for copying: only the output video cache is sized, with entries for copy packets, and
// no audio chain is built. getCopyData takes the packets from this cache.
void CReader::configureDefaultOutput() {
    m_outputVideoCache->initialise(static_cast<std::int32_t>(kCopyEntryBytes), 1, kCopyEntries);
    m_firstFrameReady = false;
    m_firstFrameEvent->reset();
    if (m_writerConfiguredEvent) m_writerConfiguredEvent->set();
}

void CReader::configureFileRangeOutput() {
    // Decided before configureDefaultOutput, because that call sets the event that tells waiting
    // threads the writer is configured.
    m_copyRanges = m_copyReader && copiesRanges(m_copyReader->files());
    configureDefaultOutput();
}

// Ranges can be copied only through a copy reader; without one the caller gets TN_E_NOTIMPL. The
// leading :: below selects the free function, as the plain name would find this method again.
tnResult CReader::copyFileRange(std::uint32_t file, std::uint64_t offset, std::uint32_t length,
                                tnEssence& destination) {
    if (!m_copyReader) return TN_E_NOTIMPL;
    return ::copyFileRange(m_copyReader->files(), file, offset, length, destination);
}

// The common path behind copyVideoFrame, readVideoFrame and getVideoFrame. It returns the frame's
// status or the reason there is none, and buffer can be filled even when the result is not
// TN_S_OK. Frame 0 marks a new start: it registers the clip if needed and clears the counters.
tnResult CReader::nextVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer,
                                 std::uint32_t& frameCount) {
    buffer.reset();
    tnTransferCB* client = callback();
    if (frame == 0) {
        // The clip is added only while there is no id, so asking for frame 0 again reuses the clip
        // and just reports its video type again.
        if (m_clipId == 0 && client) {
            std::int32_t newClip = 0;
            client->addMovieClip(m_movieId, m_videoType, newClip, L"", 0, m_bytesPerFrame, m_startTimecode);
            m_clipId = static_cast<std::uint32_t>(newClip);
        }
        if (client) {
            const tnResult revised =
                client->revisedClipVideoType(m_movieId, static_cast<std::int32_t>(m_clipId.load()), m_videoType);
            if (tnFailed(revised)) TN_THROW(tnException, L"updateMovieClipVidType failed", revised);
        }
        m_framesRead = 0;
        m_runningKilobytes = 0;
    }
    // Holds the writer until the first frame is ready or parsing has ended with a non-zero result.
    // The wait is made in steps so that a cancel is noticed between them.
    while (!m_firstFrameReady && m_parseResult == 0) {
        if (isCancelled()) return kCancelled;
        m_firstFrameEvent->wait(engineDelays::kReaderFirstFrameWait.get());
    }
    tnResult result = TN_S_OK;
    // A black frame is read directly from the source reader, past the caches, into a buffer of its
    // own. It adds to the kilobytes but not to the frame count.
    if (frame == tnComposition::kBlackFrame) {
        if (!m_sourceReader) return kReadPluginMissing;
        auto read = std::make_shared<VideoTransferBuffer>(
            VideoTransferBuffer::roundedCapacity(static_cast<std::uint32_t>(m_outputVideoCache->entryBytes())), 0);
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        tnFrameInfo information;
        result = m_sourceReader->readVideoFrame(frame, read->data(), &length, &clipLength, &information);
        read->setLength(length);
        read->editSampling() = std::move(information.sampling);
        buffer = std::move(read);
    } else {
        result = waitForFrame(*m_outputVideoCache, static_cast<std::int32_t>(frame));
        if (result == TN_S_OK) {
            tnResult status = TN_S_OK;
            tnResult taken = TN_S_OK;
            buffer = m_outputVideoCache->read(static_cast<std::int32_t>(frame), status, taken);
            // Two results come back: taken tells whether the cache gave up an entry, status
            // belongs to the frame itself. A failure to take wins, as the status then says nothing
            // about a frame.
            result = tnFailed(taken) ? taken : status;
            // The writer judges a frame's status by the frame too.
            if (buffer && !tnFailed(taken)) buffer->setFrameStatus(status);
        }
    }
    // Whole kilobytes are added for each frame, so the remainder is dropped each time: 2500 bytes
    // count as 2.
    if (!tnFailed(result) && buffer) m_runningKilobytes += buffer->length() / 1024;
    // A read that brings no frame (the end of a recording or of a stream of
    // no known length) counts none.
    if (!tnFailed(result) && buffer && frame != tnComposition::kBlackFrame) {
        ++m_framesRead;
        if (frame != 0) reportReadProgress(frame, frameCount);
    }
    // The timecode is written into the frame's bytes in place, and only for a good frame that is
    // passed on without transcoding. Frame 10 gets m_timecode + 10.
    if (result == TN_S_OK && buffer && m_imxStraight && !m_transcoding) {
        ImxGopTimecode::write(std::span<std::uint8_t>(buffer->data(), buffer->length()), m_timecode + frame);
    }
    return result;
}

// Runs at most once for each clock second, however many frames are read in it. It sends either a
// new clip length or the frame progress, and it remembers the length so that the next call can
// tell whether it has grown.
void CReader::reportReadProgress(std::uint32_t frame, std::uint32_t& frameCount) {
    const std::int64_t now = framesNow();
    if (now == m_lastProgressSecond) return;
    m_lastProgressSecond = now;
    tnTransferCB* client = callback();
    const std::uint32_t length = m_length;
    const auto clip = static_cast<std::int32_t>(m_clipId.load());
    // A stopped recording counts as finished only once its length equals the one seen at the last
    // report. If it went from 500 to 520 since then, the branch below reports 520 first, and a
    // later call that finds 520 again ends the growth.
    if (m_recordingStopped && length == m_lastLength) {
        m_growing = false;
        m_recordingStopped = false;
        if (client) client->revisedClipLength(m_movieId, clip, length, 5);
        framesLog(6, L"recording stopped - updating length %d of %d", frame, length);
    } else if (m_growing || length != m_lastLength) {
        if (client) client->revisedClipLength(m_movieId, clip, length, 5);
        // The caller's frameCount is written only here; in the other cases it keeps the value it
        // came in with.
        frameCount = length;
        m_growing = true;
    } else if (m_clipId != 0) {
        // A failure to report progress is logged and dropped, so it does not fail the read of a
        // good frame.
        try {
            TransferProgressMessenger::getInstance().clipFrameProgress(m_clipId, now, m_framesRead, m_runningKilobytes);
        } catch (const tnException& e) {
            framesLog(7, L"Read progress not counted: %s", e.message());
        }
    }
    m_lastLength = length;
}

// Copies the frame into the caller's memory. lengthOut stays 0 when there is no frame, when its
// bytes cannot be loaded or when it does not fit. The frame is copied whatever its status, so the
// caller must look at the result as well as the length.
tnResult CReader::copyVideoFrame(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t length,
                                 std::uint32_t& lengthOut, std::uint32_t& frameCount) {
    lengthOut = 0;
    std::shared_ptr<TransferBuffer> read;
    const tnResult result = nextVideoFrame(frame, read, frameCount);
    if (read && read->sourceRange()) {
        // The caller's memory takes bytes, not a range: a copy of the frame
        // reads them, the cached one stays as it is.
        auto bytes = std::make_shared<TransferBuffer>(*read);
        if (!bytes->loadSourceBytes()) return TN_E_READ;
        read = std::move(bytes);
    }
    if (read) {
        // A frame larger than the writer's memory is not cut to fit.
        if (read->length() > length) return TN_E_FAIL;
        std::memcpy(buffer, read->data(), read->length());
        lengthOut = read->length();
    }
    return result;
}

tnResult CReader::readVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer,
                                 std::uint32_t& frameCount) {
    return nextVideoFrame(frame, buffer, frameCount);
}

// Throws on anything but TN_S_OK, so success codes that carry another meaning end up as exceptions
// here too; readVideoFrame hands them back instead.
std::shared_ptr<TransferBuffer> CReader::getVideoFrame(std::uint32_t frame, std::uint32_t& frameCount) {
    std::shared_ptr<TransferBuffer> buffer;
    const tnResult result = nextVideoFrame(frame, buffer, frameCount);
    if (result != TN_S_OK) TN_THROW(tnException, L"getVideoFrame failed, error 0x" + hexCode(result), result);
    return buffer;
}

// length goes in as the room in buffer and comes out as the bytes written. It is cleared first, so
// each early return leaves it at 0.
tnResult CReader::copyAudio(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) {
    const std::uint32_t room = length;
    length = 0;
    tnResult result = waitForFrame(*m_outputAudioCache, static_cast<std::int32_t>(frame));
    if (result != TN_S_OK) return result;
    tnResult status = TN_S_OK;
    tnResult taken = TN_S_OK;
    const std::shared_ptr<TransferBuffer> audio =
        m_outputAudioCache->read(static_cast<std::int32_t>(frame), status, taken);
    result = tnFailed(taken) ? taken : status;
    if (!audio) return result;
    // Without video nextVideoFrame does not drive the progress, so the audio reads do. The frame
    // count is set from the position, not added up: reading frame 16 with 8 frames per read gives
    // 24, also when the same frame is read twice.
    if (!m_hasVideo) {
        m_runningKilobytes += audio->length() / 1024;
        m_framesRead = frame + m_audioFramesPerRead;
        const std::int64_t now = framesNow();
        if (now != m_lastProgressSecond && m_clipId != 0) {
            m_lastProgressSecond = now;
            try {
                TransferProgressMessenger::getInstance().clipFrameProgress(m_clipId, now, m_framesRead,
                                                                           m_runningKilobytes);
            } catch (const tnException& e) {
                framesLog(7, L"Read progress not counted: %s", e.message());
            }
        }
    }
    // More audio than the writer's memory holds is not cut to fit.
    if (audio->length() > room) return TN_E_FAIL;
    std::memcpy(buffer, audio->data(), audio->length());
    length = audio->length();
    return result;
}

// A null pointer covers every case without data: none in the source, none wanted by the writer, a
// failed wait or a failed take. The frame's status is not passed on.
std::shared_ptr<TransferBuffer> CReader::getAuxData(std::uint32_t frame) {
    if (!m_hasAuxData || !m_writeAuxData) return nullptr;
    if (waitForFrame(*m_auxDataCache, static_cast<std::int32_t>(frame)) != TN_S_OK) return nullptr;
    tnResult status = TN_S_OK;
    tnResult taken = TN_S_OK;
    std::shared_ptr<TransferBuffer> data = m_auxDataCache->read(static_cast<std::int32_t>(frame), status, taken);
    return tnFailed(taken) ? nullptr : data;
}

// Waits until the cache holds entries. TN_S_OK means the caller may go and read the cache, not
// that the frame is good: it is also returned after a failed parse. Other results are a cancel, a
// closed cache or a time-out.
tnResult CReader::waitForFrame(CReaderFrameCache& cache, std::int32_t frame) {
    // 0 means not yet determined. The first wait settles the value and the later ones, for
    // whichever cache, reuse it.
    if (m_readCacheTimeoutMs == 0) {
        if (m_sourceReader) {
            m_readCacheTimeoutMs = static_cast<std::uint32_t>(std::max(m_sourceReader->readCacheTimeoutMs(), 0));
        } else if (m_copyReader) {
            m_readCacheTimeoutMs = m_copyReader->cacheBytes();
        }
        if (m_readCacheTimeoutMs == 0) m_readCacheTimeoutMs = kReaderDefaultCacheTimeoutMs;
        framesLog(6, L"Read cache timeout for cache ready event = %d msecs", m_readCacheTimeoutMs);
    }
    // The time-out becomes a count of wait steps without movement: 15000 ms gives 15.
    const std::uint32_t steps = m_readCacheTimeoutMs / 1000;
    const auto where = [frame] { return L" (f=" + std::to_wstring(frame) + L")"; };
    // The wait gives up only after a whole time-out in which nothing moved
    // through the reader's caches: a codec that takes many inputs before its
    // first output (an encoder's look-ahead on a busy host) is at work.
    std::uint64_t moved = cacheMoves();
    std::uint32_t quiet = 0;
    for (std::uint32_t step = 0; quiet < steps && !tnFailed(m_parseResult.load()); ++step) {
        // The server is asked at most once a second, however fast frames move.
        const std::int64_t now = framesNow();
        if (now != m_lastCancelPoll) {
            m_lastCancelPoll = now;
            if (isCancelled()) return kCancelled;
        }
        // A filled entry is there to take without a system call; an empty
        // cache wakes this thread once a batch of frames is in.
        if (cache.holdsEntries()) return TN_S_OK;
        const std::chrono::milliseconds waitStep = engineDelays::kReaderCacheWaitStep.get();
        // A cache without a data event cannot wake this thread, so it sleeps on the stop event and
        // looks at the entries again on the next round. If the stop event is set, the cache counts
        // as closed.
        if (!cache.dataEvent()) {
            if (m_stopEvent->wait(waitStep)) return CReaderFrameCache::kCacheClosed;
        } else if (cache.waitForEntries(waitStep)) {
            return TN_S_OK;
        }
        const std::uint64_t moves = cacheMoves();
        // Any movement in any cache starts the count again: after 14 quiet steps out of 15, one
        // frame passing through the transfer cache brings quiet back to 0.
        quiet = moves == moved ? quiet + 1 : 0;
        moved = moves;
        if (step >= 1) {
            // The time-out shown moves with the activity. With 15 steps, on the fifth round (step
            // 4) with quiet at 2, it logs 5 s waited and a time-out at 5 + 15 - 2 = 18 s.
            framesLog(4, L"Now waited %ds for %s%s, timeout at %ds", step + 1, cache.name(), where(),
                      step + 1 + steps - quiet);
        }
        if ((step + 1) % 300 == 0 && callback())
            callback()->clipProgress(m_movieId, static_cast<std::int32_t>(m_clipId.load()), 0, 0, -1, -1, 0, 7);
    }
    // After a failed parse the caller is sent on to read the cache, so its result comes from that
    // read and not from a time-out.
    if (tnFailed(m_parseResult.load())) return TN_S_OK;
    const tnResult result = kCacheTimeout;
    framesLog(3, L"Waited maximum %ds for %s%s (err = 0x%08x). Stopping.", steps, cache.name(), where(),
              static_cast<std::uint32_t>(result));
    return result;
}

// Adds up the movements of all the reader's caches, skipping those that do not exist. The sum
// matters only in comparison with an earlier one: a difference shows that some stage is working,
// even if the cache waited for is still empty.
std::uint64_t CReader::cacheMoves() const {
    std::uint64_t moves = 0;
    for (const auto& cache : {m_inputVideoCache, m_transferVideoCache, m_outputVideoCache, m_inputAudioCache,
                              m_transferAudioCache, m_outputAudioCache, m_auxDataCache}) {
        if (cache) moves += cache->moves();
    }
    return moves;
}

// Registers the copy as a clip and starts its block count at 0. Without a client nothing is
// registered and m_clipId stays 0, so getCopyData calls this again for the next packet. The parsed
// length is reported only when the clip was added and the length is known.
void CReader::addCopyClip() {
    tnTransferCB* client = callback();
    if (!client) return;
    std::int32_t newClip = 0;
    const tnResult added = client->addMovieClip(m_movieId, m_videoType, newClip, L"", m_length, kCopyEntryBytes, 0);
    m_clipId = static_cast<std::uint32_t>(newClip);
    m_copyBlocks = 0;
    if (!tnFailed(added) && m_length != 0)
        TransferProgressMessenger::getInstance().clipParsed(static_cast<std::uint32_t>(m_movieId), m_clipId, m_length);
}

void CReader::sendProgressOncePerSecond() {
    const std::int64_t now = framesNow();
    if (now == m_lastProgressSecond || m_clipId == 0 || m_length == 0) return;
    m_lastProgressSecond = now;
    // Widened to 64 bits before the multiplication, as the byte count of a large copy would
    // overflow 32 bits.
    const std::uint64_t kilobytes = std::uint64_t{m_copyBlocks} * kCopyEntryBytes / 1024;
    // The messenger's answer is kept through recordPollAnswer, unlike in the frame and audio
    // reads, which ignore it.
    recordPollAnswer(
        TransferProgressMessenger::getInstance().clipFrameProgress(m_clipId, now, m_copyBlocks, kilobytes));
}

// Takes the next packet for a copy. The cache is asked for frame 0 each time, as the caller gives
// no number. The packet's own status is returned once it has been taken, and it may be something
// other than TN_S_OK with buffer filled.
tnResult CReader::getCopyData(std::shared_ptr<TransferBuffer>& buffer) {
    if (m_clipId == 0) addCopyClip();
    buffer.reset();
    const tnResult waited = waitForFrame(*m_outputVideoCache, 0);
    if (waited != TN_S_OK) return waited;
    tnResult status = 0;
    tnResult result = 0;
    buffer = m_outputVideoCache->read(0, status, result);
    if (tnFailed(result)) return result;
    // One packet can hold several blocks, so the progress counts blocks and not calls; a take that
    // brings no buffer counts as one.
    m_copyBlocks += buffer ? copyPacketBlocks(*buffer) : 1;
    sendProgressOncePerSecond();
    return status;
}
