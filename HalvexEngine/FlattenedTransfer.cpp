/*
 * Carries one movie from the source plug-in's reader to the destination plug-in's writer and
 * reports how it went. _transformFlattened sets up the reader and refuses a destination that is
 * the source, runFlattened parses and turns exceptions into results, and transferParsed settles
 * tracks, start frame and frame size before the clip is added and written. The composition info is
 * filled by the parse and then adjusted step by step, so the order of these steps matters.
 * Statistics leave through a scope object, whichever way the transfer ends.
 */
#include "FlattenedTransfer.h"

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "CReader.h"
#include "ServerAttributes.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "TransferChecks.h"
#include "TransferProgressMessenger.h"
#include "compositionInfo.h"
#include "tnEPIBase.h"
#include "tnEPIReader.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnGenealogyTimeline.h"
#include "tnLogModule.h"
#include "tnOutputPlacement.h"
#include "tnStatCollector.h"
#include "tnTimecode.h"
#include "tnTransferCB.h"
#include "tnTransferServer.h"
#include "tnVideoSamplingHelper.h"

namespace {

template <typename... Args>
void flatLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

// Sends the statistics on every way out of the transfer, exceptions included.
class StatisticsStep {
public:
    StatisticsStep(std::shared_ptr<CCallback> holder, std::int32_t movieId)
        : m_holder(std::move(holder)), m_movieId(movieId) {}
    // A destructor must not let an exception out, least of all while another one is unwinding the
    // transfer, so a failed send is only logged.
    ~StatisticsStep() {
        try {
            FlattenedTransfer::_sendTransferStatistics(m_holder, m_movieId);
        } catch (...) {
            flatLog(3, L"Transfer statistics could not be sent");
        }
    }
    StatisticsStep(const StatisticsStep&) = delete;
    StatisticsStep& operator=(const StatisticsStep&) = delete;

private:
    std::shared_ptr<CCallback> m_holder;
    std::int32_t m_movieId;
};

// A clip name taken from the source's own metadata becomes a file name of the
// destination only when it names nothing but a file in the destination's
// folder.
bool isPlainFileName(const std::wstring& name) {
    // The separators of both path styles and the colon are refused, so "clip01.mxf" passes while
    // "..\clip01.mxf" and "C:clip01.mxf" do not. An empty name would pass; nameClip rules it out
    // beforehand.
    return name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

// Which name wins, by the source's USE_SRC_SUPPLIED_CLIPNAME.
void nameClip(const SrvrParam& source, SrvrParam& destination, compositionInfo& info) {
    const std::wstring destinationFile = destination.file.str();
    // With 0 both names stay as they are. With 2 the source's name replaces the destination file,
    // unless it is empty or no plain file name. Any other value works the other way round: a
    // destination file that is set becomes the clip's name.
    switch (ServerAttributes::GetUseSrcSuppliedClipname(source.serverAttributes.str())) {
        case 0:
            return;
        case 2:
            if (info.fileName.empty()) return;
            if (!isPlainFileName(info.fileName)) {
                flatLog(4, L"Source clip name \"%s\" is no plain file name; keeping the destination file \"%s\"",
                        info.fileName, destinationFile);
                return;
            }
            destination.file = info.fileName;
            return;
        default:
            if (!destinationFile.empty()) info.fileName = destinationFile;
    }
}

void addDolbyE(SrvrParam& destination) {
    std::wstring text = destination.serverAttributes.str();
    ServerAttributes::SetValue(text, ServerAttributes::Keys::SRC_DOLBY_E, L"1");
    // A trial copy of the field's own type cuts the text just as the destination's field would, so
    // the destination stays untouched until the comparison shows that everything fits.
    decltype(destination.serverAttributes) fitted;
    fitted = text;
    // Cutting the text would cut its last pair: leave it whole instead.
    if (fitted.str() != text) {
        flatLog(4, L"Destination attributes too long to add %s", ServerAttributes::Keys::SRC_DOLBY_E);
        return;
    }
    destination.serverAttributes = fitted;
}

// The clip's first frame, counted from timecode zero. A start of 01:00:00:00 at 25 frames a second
// is frame 90000, and an in-point of 50 makes it 90050. A zero or negative in-point adds nothing.
std::uint32_t startFrameOf(const compositionInfo& info, const SrvrParam& source) {
    tnTimecode start;
    start.fromSmpteBcd(info.startTimecode, info.timecodeRate);
    std::uint32_t frame = start.toFrames();
    if (source.inPoint > 0) frame += static_cast<std::uint32_t>(source.inPoint);
    return frame;
}

std::uint32_t frameSizeOf(compositionInfo& info) {
    // front() needs an element, so an empty list gets a default one. It stays in the info, which
    // is later handed to the writer.
    if (info.videoSamplings.empty()) info.videoSamplings.emplace_back();
    try {
        return tnVideoSamplingHelper::frameBytes(info.videoSamplings.front(), info.videoFrameRate);
    } catch (const tnException&) {
    } catch (const std::exception&) {}
    // Reached when either kind of exception came out of the sizing; a source without usable video
    // parameters does not fail the transfer.
    return FlattenedTransfer::kUnsizedFrameBytes;
}

// The source reader's genealogy timeline into the destination's report;
// the report's result, or the transfer's result when none is written.
tnResult reportGenealogy(CReader& reader, const SrvrParam& destination, tnResult result) {
    std::shared_ptr<tnGenealogyTimeline> timeline;
    // A reader object that is absent is treated like one that failed to answer. Neither case fails
    // the transfer: the result passed in is returned.
    const tnResult asked = reader.sourceReader() ? reader.sourceReader()->getGenealogyTimeline(timeline) : TN_E_FAIL;
    if (tnFailed(asked) || !timeline) {
        flatLog(4, L"Destination wanted genealogy but source didn't provide it (getGenealogyTimeline returned 0x%x)",
                static_cast<std::uint32_t>(asked));
        return result;
    }
    if (!timeline->hasSequence) {
        flatLog(7, L"Suppressing genealogy report -- source does not contain a sequence");
        return result;
    }
    flatLog(5, L"Got genealogy from reader, writing report");
    return FlattenedTransfer::_writeGenealogyReport(destination, *timeline);
}

// Steps from the destination's output choices to the movie's completion;
// failures are thrown or returned, the caller reports them.
tnResult transferParsed(tnTransferServer& server, CReader& reader, compositionInfo& info, SrvrParam& source,
                        SrvrParam& destination, bool allowMixed, bool genealogyWanted) {
    const std::wstring destinationAttributes = destination.serverAttributes.str();
    if (ServerAttributes::GetBoolValue(destinationAttributes, L"OUTPUT_VIDEO_ONLY")) {
        // Clearing the counts is how a track kind is left out; the steps below and the writer work
        // from this info.
        info.channelCount = 0;
        info.audioTrackCount = 0;
    }
    const int audioOnly = ServerAttributes::GetOutputAudioOnly(destinationAttributes);
    if (audioOnly == 1) {
        // 1 drops the video, 0 demands it, and any other value lets a source without video tracks
        // through.
        info.videoTrackCount = 0;
    } else if (audioOnly == 0 && info.videoTrackCount == 0) {
        flatLog(3, L"Audio only not allowed by server attribute");
        return CReader::kAudioOnlyNotAllowed;
    }
    if (ServerAttributes::GetBoolValue(source.serverAttributes.str(), ServerAttributes::Keys::SRC_DOLBY_E))
        addDolbyE(destination);

    // An open-ended source may still have a duration of 0, so only a finished one is refused.
    if (info.duration == 0 && !info.openEnded) {
        // Nothing to write: an empty movie would pass for the transfer.
        flatLog(3, L"Source movie %s holds no frames", source.file.str());
        return tnEssenceFile::kSourceShort;
    }
    std::uint32_t startFrame = startFrameOf(info, source);
    std::uint32_t length = info.duration;
    const std::uint32_t frameSize = frameSizeOf(info);
    tnTransferCB::MediaObjectList earlier;
    std::wstring internalName;
    // The catalogue entry comes before any frame is written. If addClip fills the earlier list,
    // the material was already transferred and the clip is linked to it.
    tnResult result = reader.addClip(destination.file.str(), L"", frameSize, startFrame, length, earlier, internalName);
    if (tnFailed(result)) return result;

    const bool intelligent = !earlier.empty();
    if (intelligent) {
        flatLog(5, L"Intelligent Transfer - linking to previous transfer");
    } else {
        // Only a real transfer needs the preparation and a writer; a linked clip skips both, so a
        // destination without a writer matters only here.
        result = reader.prepForTransfer(allowMixed);
        if (tnFailed(result)) TN_THROW(tnException, L"prepForTransfer failed", result);
        if (!server.writer()) {
            flatLog(3, L"Failed to load writer from plugin <%s>", server.pluginName());
            TN_THROW(tnException, L"Destination plugin has no writer", FlattenedTransfer::kWritePluginMissing);
        }
        // A source still being recorded gives a destination that is used
        // while it grows: it is written under its own name.
        std::optional<tnOutputPlacement::InPlace> inPlace;
        if (info.openEnded) inPlace.emplace();
        // The writer pulls its frames from the reader passed here, so the call covers the whole
        // transfer of the material.
        result = server.writer()->transfer(info, destination, &reader);
        if (tnFailed(result)) TN_THROW(tnException, L"transform failed", result);
    }
    // Cancellation is a success code that tnFailed does not catch. Leaving here keeps a cancelled
    // movie from being reported complete.
    if (result == FlattenedTransfer::kCancelled) return result;

    reader.progressMessage(0, L"", 0, intelligent);
    // The report comes before movieComplete, so an exception from it is caught in runFlattened and
    // the movie is not announced as complete. A report that is written replaces the result with
    // its own.
    if (genealogyWanted) result = reportGenealogy(reader, destination, result);
    if (server.callback()) server.callback()->movieComplete(reader.movieId());
    return result;
}

// From the parse to the end; a failure is reported to the server here.
tnResult runFlattened(tnTransferServer& server, CReader& reader, compositionInfo& info,
                      CReader::FileBuffers& fileBuffers, SrvrParam& source, SrvrParam& destination, bool allowMixed) {
    TransferProgressMessenger::getInstance().setNumberOfClips(1);
    const bool genealogyWanted = !destination.GenealogyOutputPath.str().empty();
    // The parse is given the source record but not the destination's, so the report path has to be
    // copied across before it.
    source.GenealogyOutputPath = destination.GenealogyOutputPath;
    reader.reportParsing();

    tnResult result =
        reader.parse(source, info, fileBuffers, destination.file.str(), destination.serverAttributes.str());
    if (tnFailed(result)) {
        // A failed parse is logged here and reported at the end of the function; a cancelled one
        // skips both the transfer and the error report.
        flatLog(4, L"Failed to parse source movie %s", source.file.str());
    } else if (result != FlattenedTransfer::kCancelled) {
        nameClip(source, destination, info);
        try {
            result = transferParsed(server, reader, info, source, destination, allowMixed, genealogyWanted);
        } catch (const tnException& e) {
            flatLog(4, L"Transfer failed because \"%s\" (error 0x%08x) at %s (%d)", e.message(),
                    static_cast<std::uint32_t>(e.code()), e.file(), e.line());
            result = e.code();
        } catch (...) {
            flatLog(2,
                    L"Serious unexpected error during transfer (tnTransferServer::_transformFlattened, 0x%08x) *****",
                    halvex::platform::lastSystemError());
            result = TN_E_FAIL;
        }
    }
    // The one place where this function reports an error, whether the parse failed, a step
    // returned a failure or an exception was turned into one.
    if (tnFailed(result)) reader.reportTransferError(1, result);
    return result;
}

}  // namespace

tnResult FlattenedTransfer::_transformFlattened(tnTransferServer& server, std::int32_t sourceMovieId,
                                                std::int32_t destinationMovieId, SrvrParam& source,
                                                SrvrParam& destination, bool allowMixed) {
    // Loading does not decide anything yet: the writer is checked in transferParsed, once it is
    // known that frames must be written.
    server._loadWriter();
    auto holder = std::make_shared<CCallback>(server.callback());
    // Declared before the reader, so it is destroyed after it: the statistics go out once the
    // reader is gone, on the early return below as well.
    const StatisticsStep statistics(holder, destinationMovieId);
    // The reader's parse thread fills these: they outlive the reader.
    compositionInfo info;
    CReader::FileBuffers fileBuffers;
    std::unique_ptr<CReader> reader;
    try {
        reader = std::make_unique<CReader>(server.pluginCache(), holder, sourceMovieId, destinationMovieId);
    } catch (const std::bad_alloc&) {
        flatLog(7, L"Failed to instantiate reader object");
        return kReaderNotCreated;
    }
    reader->setStartTimecode(source.startTimecode);
    tnResult result = TN_S_OK;
    // Both places the file could land are compared with the source: the transfer folder itself and
    // the dynamic folder beneath it. Without a destination name there is no path to compare.
    if (!destination.file.str().empty()) {
        const tn::Path file = tn::Path::file(destination.file.str());
        result = refuseSourceAsDestination(source, {destination.transferFolder() + file,
                                                    destination.transferFolder() + destination.dynamicFolder() + file});
        if (tnFailed(result)) reader->reportTransferError(1, result);
    }
    if (result == TN_S_OK) result = reader->initReadPlugin(source.serverNameType.str());
    // Runs only if the check and the plug-in's initialisation both gave TN_S_OK; otherwise their
    // result falls through to the release.
    if (result == TN_S_OK) result = runFlattened(server, *reader, info, fileBuffers, source, destination, allowMixed);
    reader->release(result == TN_S_OK);
    return result;
}

void FlattenedTransfer::_sendTransferStatistics(std::shared_ptr<CCallback>& holder, std::int32_t movieId) {
    const std::wstring statistics = tnStatCollector::Singleton().asJson();
    flatLog(6, L"Return following transfer statistics to the server: \n%s", statistics);
    // The holder can exist without a callback, so both are tested. The statistics are logged even
    // when there is nobody to send them to.
    if (holder && holder->m_callback) holder->m_callback->sendTransferStatistics(movieId, statistics);
    // Clears the caller's own pointer, as it is passed by reference; other owners of the holder
    // keep theirs.
    holder.reset();
}
