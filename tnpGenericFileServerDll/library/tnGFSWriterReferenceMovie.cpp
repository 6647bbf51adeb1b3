// The reference-movie output of the file server's writer: one video essence
// file, one WAV or AIFF file per audio track and a small QuickTime movie whose
// tracks name those files through alias records. Unlike the other outputs it
// pulls every frame from the host itself.
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "IReaderClip.h"
#include "NetworkShareConnection.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "Storage.h"
#include "TolvernLog.h"
#include "TransferBuffer.h"
#include "compositionInfo.h"
#include "tnAif.h"
#include "tnAttributeKeys.h"
#include "tnAudio.h"
#include "tnDNxHD.h"
#include "tnEngineCacheDepth.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFormat.h"
#include "tnFrameStatusInterpreter.h"
#include "tnGFSWriterPlugin.h"
#include "tnLogModule.h"
#include "tnMovAttr.h"
#include "tnMpegStream.h"
#include "tnProResFile.h"
#include "tnQtRefMov.h"
#include "tnUmidLinkedComposition.h"
#include "tnVideoSamplingHelper.h"
#include "tnWav.h"
#include "tnWritePlugin.h"
#include "tnWritePluginShared.h"

namespace {

namespace keys = tnAttributeKeys;

constexpr std::uint32_t kRefMovWriteBufferKB = 256;
constexpr std::uint32_t kRefMovPostChargeFrames = 3;
constexpr std::uint8_t kRefMovSequenceEnd[] = {0x00, 0x00, 0x01, 0xB7};

// The name is built once and kept in a static string, so the pointer handed to the log calls stays
// valid after the return.
const wchar_t* refMovModule() {
    static const std::wstring name = tnLogModule();
    return name.c_str();
}

// The video essence file's kind by the sampling's family: its extension and
// its wrapper. An empty extension: a family the layout cannot carry.
struct RefMovVideoKind {
    std::wstring extension;
    std::shared_ptr<tnWrapper> wrapper;
};

// The wrapper takes over the essence it is given. A family outside these four yields an empty
// extension and a null wrapper, so the caller has to test the extension before it uses the
// wrapper, as createVideoFile does.
RefMovVideoKind refMovVideoKind(const tnVS& sampling, const std::wstring& attributes,
                                std::shared_ptr<tnEssence> essence) {
    const std::wstring family = sampling.getString(keys::kFamily, L"");
    if (family == L"dv") return {L"dv", tnWrapper::create(std::move(essence), nullptr)};
    if (family == L"mpeg2") {
        const std::wstring extension = ServerAttributes::Contains(attributes, L"OMNEON_MPEG_FILE_EXT")
                                           ? ServerAttributes::GetStringValue(attributes, L"OMNEON_MPEG_FILE_EXT")
                                           : L"mpg";
        return {extension, tnWrapper::create(std::move(essence), nullptr)};
    }
    if (family == L"dnxhd") return {L"dnxhd", tnDNxHDWrapper::create(std::move(essence))};
    if (family == L"prores") return {L"prores", tnProResWrapper::create(std::move(essence))};
    return {};
}

// The source description with the "display height" its movie states: the
// one requested, else the stored height.
compositionInfo refMovDescription(const compositionInfo& source) {
    compositionInfo info = source;
    if (info.videoSamplings.empty()) return info;
    tnVS& sampling = info.videoSamplings.front();
    // The stored height is only the fallback of the inner lookup, so a requested display height
    // wins. The value is tested after narrowing to 16 bits, because that is what gets stored: a
    // height that narrows to 0 leaves the sampling as it was. The work is done on a copy, so the
    // caller's source keeps its own height.
    const std::int32_t height = sampling.getInt(keys::kDisplayHeight, sampling.getInt(keys::kStoredHeight, 0));
    if (static_cast<std::uint16_t>(height) != 0) sampling.set(keys::kDisplayHeight, static_cast<std::uint16_t>(height));
    return info;
}

// One reference-movie write: the files made, the frame loop and the movie.
class RefMovOutput {
public:
    // Settles names, folders and track counts but makes no output file yet; that is left to
    // prepare, whose failures run can catch and clean up after. The composition and host are held
    // by reference and must outlive this object.
    RefMovOutput(tnWriteComposition& composition, const SrvrParam& destination, IReaderClip& host)
        : m_c(composition),
          m_host(host),
          m_attributes(destination.serverAttributes),
          m_frames(composition.isOpenEnded(), composition.frameCount()) {
        m_sourceChannels = m_c.channelCount();
        m_outputChannels = m_c.outputChannelCount() != 0 ? m_c.outputChannelCount() : m_sourceChannels;
        m_tracks = tnGFSWriterPlugin::audioTrackCount(m_attributes, m_sourceChannels, 1, false);
        m_audioType = tnGFSWriterPlugin::audioFileType(m_attributes, tnGFSWriterPlugin::kAudioWav);
        m_audioExtension = m_audioType == tnGFSWriterPlugin::kAudioAiff ? L"aiff" : L"wav";
        m_omneonLayout = ServerAttributes::GetUseOmneonMovLayout(m_attributes);
        m_destinationPath = destination.path.str();
        m_baseFolder = tnGFSWriterPlugin::outputFolder(destination);
        // Essence files go to the media folder and the movie to the base folder. Without the
        // Omneon layout the two are the same.
        m_mediaFolder = m_baseFolder + (m_omneonLayout ? L"media.dir\\" : L"");
        m_base = destination.file.str();
        m_movieName = m_base + L".mov";
        const auto setting = ServerAttributes::GetWriteBufferSize(m_attributes);
        // A setting that is missing, zero or negative falls back to the default; a negative one
        // would otherwise turn into a huge unsigned size.
        m_bufferKB =
            setting.isSet() && setting.get() > 0 ? static_cast<std::uint32_t>(setting.get()) : kRefMovWriteBufferKB;
        // At least 1, because readFrames takes the frame index modulo this value and a cadence of
        // 0 would divide by zero.
        m_cadence = std::max<std::uint32_t>(m_c.cadenceLength(), 1);
        m_movie = tnQtRefMov::create(std::make_shared<tnEssenceFile>(kRefMovWriteBufferKB, tnEssence::kNoFileManager));
        // Zero tracks means an output without audio. Each division by m_tracks relies on a test
        // like this one or on being reached only when there are tracks.
        if (m_tracks != 0) m_movie->setChannelsPerTrack(m_sourceChannels / m_tracks);
    }

    // Every file, then the movie; the result of the output.
    tnResult run(std::optional<std::uint64_t> neededBytes) {
        tnResult result = TN_S_OK;
        try {
            prepare();
            // The output files already exist when the space is checked, so a refusal does not
            // return from here. It skips the frame loop and goes on to finish, which discards the
            // files.
            result = checkSpace(neededBytes);
            if (result == TN_S_OK) {
                m_host.progressMessage(IReaderProgress::kMovieInternalName, m_movieName, 0, false);
                // The byte count given to the host is the size prepare gave to m_audio, so this
                // call has to come after prepare.
                m_host.configureOutput(static_cast<std::int32_t>(m_audio.size()), m_cadence, 0,
                                       static_cast<std::int32_t>(calculateEngineCacheDepth()), m_audioType,
                                       IReaderClip::kLayoutInterleaved);
                readFrames();
            }
        } catch (const tnException& e) {
            // Failures in the steps above arrive here as exceptions. The files are removed first,
            // then the host hears either of a cancel or of an error, and the code is returned
            // without passing through finish.
            const tnResult code = e.code();
            TL_WriteLog(7, refMovModule(), L"Error while writing to Omneon, tnError: 0x%08x; deleting output files",
                        static_cast<std::uint32_t>(code));
            discard();
            if (code == IReaderClip::kCancelled) {
                m_host.progressMessage(IReaderProgress::kMovieCancelled, L"", 0, false);
            } else {
                m_host.progressMessage(IReaderProgress::kReportError, L"", static_cast<std::uint32_t>(code), false);
            }
            return code;
        } catch (...) {
            TL_WriteLog(7, refMovModule(), L"Error while writing to Omneon, ...exception thrown");
            discard();
            m_host.progressMessage(IReaderProgress::kReportError, L"", static_cast<std::uint32_t>(TN_E_TRANSFER),
                                   false);
            return TN_E_TRANSFER;
        }
        // This call stands outside the try block, so finish and writeMovie do their own discarding
        // and reporting and pass failures on as result codes.
        return finish(result);
    }

private:
    // Builds all that the frame loop needs: folder, audio files, video file, then the buffers. A
    // throw at any point leaves the files made so far in the members, where discard finds them.
    void prepare() {
        try {
            tnUtils::Storage::MakeDirectory(tn::Path::folder(m_mediaFolder));
        } catch (const tnUtils::Storage::tnStorageException&) {
            TL_WriteLog(3, refMovModule(), L"Failed to create \"%s\"", m_mediaFolder);
            // The storage exception is turned into a tnException so that run reports the directory
            // code and not the general transfer error of its last handler.
            TN_THROW(tnException, L"Failed to create \"" + m_mediaFolder + L"\"", TN_E_DIRECTORY_CREATE);
        }
        for (std::uint32_t n = 1; n <= m_tracks; ++n) createAudioFile(n);
        createVideoFile();
        // Both buffers are sized for one audio group, the audio of m_cadence frames. m_audio takes
        // the interleaved group from the host and m_work the channels picked out for one track.
        const std::uint32_t groupBytes = m_c.audioBytesUpTo(m_cadence);
        try {
            m_audio.resize(groupBytes);
            m_work.resize(groupBytes);
        } catch (const std::bad_alloc&) {
            // Translated for the same reason as the directory failure: a plain bad_alloc would
            // reach the caller as TN_E_TRANSFER.
            TN_THROW(tnException, L"out of memory", TN_E_OUT_OF_MEMORY);
        }
    }

    void createAudioFile(std::uint32_t n) {
        const bool aiff = m_audioType == tnGFSWriterPlugin::kAudioAiff;
        auto essence = std::make_shared<tnEssenceFile>(m_bufferKB, tnEssence::kNoFileManager);
        // The number is padded only when there are ten tracks or more, so that names sort in track
        // order: 8 tracks give _1 to _8, 12 tracks give _01 to _12.
        const std::wstring suffix = tn::wformat(m_tracks > 9 ? L"_%02d" : L"_%d", n);
        const std::wstring name = m_movie->makeEssenceName(m_base, suffix, m_audioExtension);
        tnResult header = TN_S_OK;
        if (aiff) {
            auto file = tnAifWrapper::create(std::move(essence));
            // Stored before the header is written, so that discard can remove the file if that
            // write fails. The order of this vector is the track order writeAudio relies on.
            m_audioFiles.push_back(file);
            file->setPath(m_mediaFolder.c_str(), name.c_str());
            header = file->writeHeader(m_c, m_outputChannels / m_tracks);
            // One offset serves all tracks, since they share one file type. The movie needs it to
            // find the first sample behind the header.
            m_audioDataOffset = tnAifWrapper::kHeaderBytes;
        } else {
            auto file = tnWavWrapper::create(std::move(essence));
            m_audioFiles.push_back(file);
            file->setPath(m_mediaFolder.c_str(), name.c_str());
            header = file->writeHeader(m_c, m_outputChannels / m_tracks);
            m_audioDataOffset = tnWavWrapper::kHeaderBytes;
        }
        if (header != TN_S_OK)
            tnWritePlugin::throwStep(aiff ? L"create AIFF audio file" : L"create WAV audio file", header);
    }

    void createVideoFile() {
        const tnVS sampling = m_c.videoSampling();
        RefMovVideoKind kind = refMovVideoKind(sampling, m_attributes,
                                               std::make_shared<tnEssenceFile>(m_bufferKB, tnEssence::kNoFileManager));
        // The check comes before m_video is set, so a refused format leaves m_video null and
        // discard has only audio files to remove.
        if (kind.extension.empty()) {
            TL_WriteLog(3, refMovModule(), L"Attempt to write Unsupported Video Format");
            tnWritePlugin::throwStep(L"unsupported Video Format", TN_E_WRITE_CLIP);
        }
        m_video = std::move(kind.wrapper);
        m_videoExtension = kind.extension;
        const std::wstring family = sampling.getString(keys::kFamily, L"");
        m_mpeg2 = family == L"mpeg2";
        if ((m_mpeg2 && !sampling.isEqual(keys::kBrand, L"imx")) || family == L"prores") m_movie->setTypedSamples(true);
        // Only MPEG-2 with a GOP longer than one picture counts as long-GOP. That choice turns on
        // the post-charge frames here and the rewriting of GOP timecodes in writeVideo.
        m_longGop = m_mpeg2 && sampling.getInt(keys::kMpegMaxGopLength, 0) > 1;
        m_postCharge = m_longGop ? kRefMovPostChargeFrames : 0;
        const std::wstring name = m_movie->makeEssenceName(m_base, L"", m_videoExtension);
        m_video->setPath(m_mediaFolder.c_str(), name.c_str());
        if (const tnResult opened = m_video->create(); opened != TN_S_OK)
            tnWritePlugin::throwStep(L"failed to open Video file", opened);
    }

    // needed: none when the frame size is unknown.
    tnResult checkSpace(std::optional<std::uint64_t> needed) {
        // An open-ended source has no final length to compare with, so it passes without a check.
        if (m_c.isOpenEnded()) {
            TL_WriteLog(7, refMovModule(), L"Open-ended source (in record), skipping Freespace check");
            return TN_S_OK;
        }
        std::uint32_t error = 0;
        const auto available = tnUtils::Storage::FreeBytes(tn::Path::folder(m_baseFolder), error);
        if (!available) {
            TL_WriteLog(3, refMovModule(), L"Could not determine available disk-space on destination, errcode = %d",
                        error);
        }
        // The two unknowns are treated differently: without a needed size the transfer is refused,
        // while an unknown amount of free space only leaves a log entry and lets it go on.
        if (!needed) {
            TL_WriteLog(3, refMovModule(),
                        L"Could not determine available disk-space on destination, don't know avg frame size");
            return TN_E_FAIL;
        }
        if (!available) return TN_S_OK;
        const auto remainingMB = static_cast<long long>(*available >> 20);
        const auto requiredMB = static_cast<long long>(*needed >> 20);
        // The comparison is made in bytes; the megabyte figures are cut down for the log only.
        // With 10.2 MB free and 10.9 MB needed the transfer is refused although both figures are
        // logged as 10.
        if (*available < *needed) {
            TL_WriteLog(3, refMovModule(),
                        L"Not enough available disk-space on destination, remaining [%ld]MB, required [%ld]MB",
                        remainingMB, requiredMB);
            return TN_E_DISK_SPACE;
        }
        TL_WriteLog(6, refMovModule(),
                    L"Available disk-space on destination [%ld]MB, required by this transfer [%ld]MB", remainingMB,
                    requiredMB);
        return TN_S_OK;
    }

    // The frame, or null when the loop ends here; throws for a failure.
    std::shared_ptr<TransferBuffer> readVideo(std::uint32_t i, std::uint32_t& frameTotal) {
        // Past the last frame (long-GOP MPEG-2 reads up to three more of its
        // own accord, and a source of no frames is read once) a recording may
        // end.
        const bool beyondEnd = i >= frameTotal;
        // The interpreter must know this before it judges the read, since a missing frame past the
        // end is an ordinary end and not a failure.
        m_frames.setBeyondEnd(beyondEnd);
        // Going round again asks for the same index, so passed-over pre-charge frames shift
        // neither the clip's numbering nor the audio cadence that depends on it.
        for (;;) {
            std::shared_ptr<TransferBuffer> frame;
            const tnResult read = m_host.readVideoFrame(i, frame, frameTotal);
            const tnFrameStatusInterpreter::Verdict verdict = m_frames.video(read, frame.get(), i);
            if (verdict.failed()) tnFrameStatusInterpreter::raise(verdict);
            if (!verdict.goesOn()) {
                // A post-charge frame the reader did not deliver.
                if (beyondEnd) ++m_postCharge;
                // A null frame is the only sign to readFrames that the loop is over; failures
                // leave by exception.
                return nullptr;
            }
            // The essence files hold the clip's frames only: a pre-charge
            // frame is passed over.
            if (verdict.action == tnFrameStatusInterpreter::Action::PreCharge) continue;
            // A verdict to go on does not guarantee a buffer. Without this check the null would be
            // taken by readFrames for a normal end and a short file would pass as complete.
            if (!frame) tnWritePlugin::throwStep(L"Failed to read video frame", TN_E_FAIL);
            return frame;
        }
    }

    // Adds one frame to the essence file and to the movie's sample table. For MPEG-2 the picture
    // header also supplies the sample's type bits and its display offset; other families keep 0
    // for both.
    void writeVideo(TransferBuffer& frame, std::uint32_t i) {
        std::int32_t offset = 0;
        std::uint8_t bits = 0;
        if (m_mpeg2) {
            const std::span<const std::uint8_t> bytes(frame.data(), frame.length());
            const auto reference = static_cast<std::int32_t>(tnMpegStream::temporalReference(bytes));
            switch (tnMpegStream::pictureType(bytes)) {
                case 'B':
                    ++m_run;
                    bits = 4;
                    break;
                case 'P':
                    ++m_run;
                    bits = 2;
                    break;
                case 'I':
                    m_run = 0;
                    bits = 1;
                    // The timecode is patched into the host's buffer in place, so it has to happen
                    // before the write below.
                    if (m_longGop) tnMpegStream::setGopTimecode(frame.data(), frame.length(), m_c.startTimecode() + i);
                    break;
                default:
                    break;
            }
            // Display position minus coded position within the GOP. For pictures coded I2 B0 B1 P5
            // B3 B4, the number being the temporal reference, m_run goes 0, 1, 2, 3, 4, 5 and the
            // offsets are 2, -1, -1, 2, -1, -1.
            offset = reference - m_run;
        }
        // The position must be taken before the write, while it is still the start of this frame.
        // Afterwards it would point at the next one.
        m_movie->addSample(m_video->getPosition(), frame.length(), offset, bits);
        ++m_samples;
        if (const tnResult written = m_video->write(frame.data(), frame.length()); written != TN_S_OK) {
            tnWritePlugin::throwStep(L"write frame", written);
        }
    }

    // Writes the audio of one whole group, starting at frame i, to the track files. It is called
    // only for frames that begin a group and only when there are tracks, so the division by
    // m_tracks below has a divisor.
    void writeAudio(std::uint32_t i, std::uint32_t frameTotal) {
        std::uint32_t length = static_cast<std::uint32_t>(m_audio.size());
        std::uint32_t groupFrames = m_cadence;
        if (i < frameTotal) {
            const tnResult read = m_host.copyAudio(i, m_audio.data(), length);
            if (read >= IReaderClip::kAudioEndsAfterOne && read <= TN_S_END_OF_AUDIO_4) {
                // The result code carries the number of frames that still have audio:
                // kAudioEndsAfterOne gives 1, the next code gives 2, and so on. The last group is
                // then written at that length and not at the full cadence.
                groupFrames = static_cast<std::uint32_t>(read - IReaderClip::kAudioEndsAfterOne) + 1;
            } else if (read != TN_S_OK) {
                tnWritePlugin::throwStep(L"get Audio Frame", read);
            }
            // A short read must not repeat the end of the group before it.
            std::fill(m_audio.begin() + std::min<std::size_t>(length, m_audio.size()), m_audio.end(), 0);
        } else {
            // Post-charge frames get silence.
            std::fill(m_audio.begin(), m_audio.end(), 0);
        }
        // Kept at 1 or more because it divides the buffer size below.
        const std::uint32_t frameBytes = std::max<std::uint32_t>(m_sourceChannels * m_c.bytesPerSample(), 1);
        // The difference of two running totals, so that rounding does not pile up from group to
        // group. At 48 kHz and 30000/1001 frames per second one frame is 1601.6 samples, but a
        // group of five is exactly 8008.
        const auto groupSamples = static_cast<std::uint32_t>(m_c.samplesUpTo64(i + groupFrames) - m_c.samplesUpTo64(i));
        // Never past what the buffer holds.
        const std::uint32_t samples =
            std::min<std::uint32_t>(groupSamples, static_cast<std::uint32_t>(m_audio.size()) / frameBytes);
        const std::uint32_t bytesPerSample = m_c.bytesPerSample();
        const std::uint32_t perFile = m_outputChannels / m_tracks;
        const std::uint32_t bytes = perFile * bytesPerSample * samples;
        for (std::uint32_t k = 0; k < m_tracks; ++k) {
            const std::uint8_t* from = m_audio.data();
            // A single track that carries all source channels is written straight from the host's
            // buffer. Otherwise each track's channels are picked out first: with 8 channels, 4
            // tracks and 3 bytes per sample perFile is 2, and the second track starts 1 * 2 * 3 =
            // 6 bytes in, at the third channel.
            if (m_tracks > 1 || m_outputChannels < m_sourceChannels) {
                tnAudio::extractChannels(m_work.data(), m_audio.data() + std::size_t{k} * perFile * bytesPerSample,
                                         bytesPerSample, m_sourceChannels, perFile, samples);
                from = m_work.data();
            }
            if (const tnResult written = m_audioFiles[k]->write(from, bytes); written != TN_S_OK) {
                tnWritePlugin::throwStep(L"write Audio frame", written);
            }
        }
    }

    // Frames are read until readVideo returns null or the count and the post-charge frames are
    // used up. Video goes first in each round, so no audio group is written for a frame that never
    // came.
    void readFrames() {
        std::uint32_t frameTotal = m_c.frameCount();
        for (std::uint32_t i = 0;; ++i) {
            const std::shared_ptr<TransferBuffer> frame = readVideo(i, frameTotal);
            if (!frame) break;
            writeVideo(*frame, i);
            // One call covers m_cadence frames: with a cadence of 5, audio is written at frames 0,
            // 5, 10 and so on.
            if (m_tracks != 0 && i % m_cadence == 0) writeAudio(i, frameTotal);
            // An open-ended source never ends by count, only by a null frame.
            if (m_c.isOpenEnded() || i + 1 < frameTotal) continue;
            // The budget is spent before the extra frame is read. For 100 long-GOP frames it drops
            // from 3 to 2 after frame 99, then frames 100, 101 and 102 are read and the loop ends
            // with 0 left. If frame 101 is missing, readVideo gives one back and 2 remain unused.
            if (m_postCharge != 0) {
                --m_postCharge;
                continue;
            }
            if (m_mpeg2) {
                // The end code is written without addSample, so it lies in the essence file but
                // the movie's tables do not list it.
                if (const tnResult written = m_video->write(kRefMovSequenceEnd, sizeof kRefMovSequenceEnd);
                    written != TN_S_OK) {
                    tnWritePlugin::throwStep(L"write frame", written);
                }
            }
            break;
        }
    }

    tnResult finish(tnResult result) {
        m_audio = {};
        m_work = {};
        if (result != TN_S_OK) {
            // Nothing of an output refused for its space is kept.
            discard();
            return result;
        }
        // The essence files are completed before the movie that names them is begun, so a failure
        // here leaves no movie behind.
        if (const tnResult closed = closeAll(); closed != TN_S_OK) {
            TL_WriteLog(7, refMovModule(), L"Error while writing to Omneon, tnError: 0x%08x; deleting output files",
                        static_cast<std::uint32_t>(closed));
            discard();
            m_host.progressMessage(IReaderProgress::kReportError, L"", static_cast<std::uint32_t>(closed), false);
            return closed;
        }
        // Asks once more for a cancel, since the frame loop is over and the movie is not yet
        // written.
        result = m_host.progressMessage(IReaderProgress::kCancelPoll, L"", 0, false);
        if (result == IReaderClip::kCancelled) {
            TL_WriteLog(7, refMovModule(), L"User cancelled transfer of %s", m_movieName);
            m_host.progressMessage(IReaderProgress::kMovieCancelled, L"", 0, false);
            // A cancelled transfer leaves nothing behind, as a cancel during
            // the frames does.
            discard();
            return result;
        }
        if (result != TN_S_OK) return result;
        return writeMovie();
    }

    // Writes the movie last, once the number of samples is final.
    tnResult writeMovie() {
        // The movie states the frames the essence file holds: fewer after a
        // stop, more with post-charge frames.
        if (m_longGop)
            m_movie->setPostChargeCount(kRefMovPostChargeFrames - std::min(m_postCharge, kRefMovPostChargeFrames));
        // Changes the composition shared with the plugin, and must come before beginMovie, which
        // is given that composition.
        m_c.setFrameCount(m_samples);
        m_movie->setPath(m_baseFolder.c_str(), m_movieName.c_str());
        tnResult result =
            m_movie->beginMovie(m_c, m_destinationPath, m_omneonLayout ? L"media.dir" : L"", m_base, m_videoExtension,
                                m_tracks, m_tracks != 0 ? m_audioDataOffset : 0, m_audioExtension,
                                !ServerAttributes::Contains(m_attributes, L"OMNEON_QT_V6"));
        if (result == TN_S_OK) {
            // The attributes are fetched after beginMovie and may be absent, so they are tested.
            // The type has to be set before the header is written.
            if (const auto attr = m_movie->movAttr()) attr->setAudioFileType(static_cast<std::uint32_t>(m_audioType));
            result = m_movie->writeMovieHeader();
        }
        if (result != TN_S_OK) {
            // A movie that could not be written whole would name its essence
            // wrongly: neither stays.
            TL_WriteLog(7, refMovModule(), L"Error while writing to Omneon, tnError: 0x%08x; deleting output files",
                        static_cast<std::uint32_t>(result));
            m_movie->remove();
            discard();
            m_host.progressMessage(IReaderProgress::kReportError, L"", static_cast<std::uint32_t>(result), false);
            return result;
        }
        TL_WriteLog(7, refMovModule(), L"Updating clip name to %s", m_movieName);
        m_host.progressMessage(IReaderProgress::kClipName, m_movieName, 0, false);
        m_host.progressMessage(IReaderProgress::kMovieInternalName, m_movieName, 0, false);
        return TN_S_OK;
    }

    // Can be called at any stage: m_video is null until createVideoFile sets it, and the audio
    // list holds just the files made so far. The movie is not covered, so writeMovie removes that
    // itself.
    void discard() {
        if (m_video) m_video->remove();
        for (const auto& file : m_audioFiles) file->remove();
    }

    // Goes through all the files even after a failure, so that none is left open, and returns the
    // first error met. The video's result counts only if the audio files raised none.
    tnResult closeAll() {
        tnResult result = TN_S_OK;
        for (const auto& file : m_audioFiles) {
            // A stop, audio that ran out or post-charge silence: the header
            // states what the file holds, not the planned duration.
            if (const tnResult sized = gfsWrite::writeAudioSizes(*file); result == TN_S_OK) result = sized;
            if (const tnResult closed = file->close(); result == TN_S_OK) result = closed;
        }
        const tnResult closed = m_video ? m_video->close() : TN_S_OK;
        return result != TN_S_OK ? result : closed;
    }

    tnWriteComposition& m_c;
    IReaderClip& m_host;
    std::wstring m_attributes;
    std::uint32_t m_sourceChannels = 0;
    std::uint32_t m_outputChannels = 0;
    std::uint32_t m_tracks = 0;
    std::int32_t m_audioType = 0;
    std::wstring m_audioExtension;
    bool m_omneonLayout = false;
    std::wstring m_destinationPath;
    std::wstring m_baseFolder;
    std::wstring m_mediaFolder;
    std::wstring m_base;
    std::wstring m_movieName;
    std::uint32_t m_bufferKB = kRefMovWriteBufferKB;
    std::uint32_t m_cadence = 1;
    std::shared_ptr<tnQtRefMov> m_movie;
    std::shared_ptr<tnWrapper> m_video;
    // Entry k belongs to track k + 1, the number in its file name.
    std::vector<std::shared_ptr<tnWrapper>> m_audioFiles;
    std::uint32_t m_audioDataOffset = 0;
    std::wstring m_videoExtension;
    std::vector<std::uint8_t> m_audio;
    std::vector<std::uint8_t> m_work;
    bool m_mpeg2 = false;
    bool m_longGop = false;
    // Post-charge frames still to read after the last frame.
    std::uint32_t m_postCharge = 0;
    // B and P pictures since the last I picture.
    std::int32_t m_run = 0;
    // Samples added to the movie, post-charge frames included; writeMovie makes it the
    // composition's frame count.
    std::uint32_t m_samples = 0;
    tnFrameStatusInterpreter m_frames;
};

}  // namespace

// The writer's composition is replaced even when there is no host. The output object refers to it,
// so it must stay in place until run returns.
tnResult tnGFSWriterPlugin::writeReferenceMovie(compositionInfo& source, SrvrParam& destination, IReaderClip* host,
                                                bool) {
    // Always a new composition: its frame count becomes what was written.
    m_writeComposition = std::make_shared<tnUmidLinkedComposition>(refMovDescription(source));
    if (!host) return TN_E_FAIL;
    RefMovOutput output(*m_writeComposition, destination, *host);
    return output.run(diskSpaceNeeded());
}
