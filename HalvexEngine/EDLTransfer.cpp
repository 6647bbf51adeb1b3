/*
 * Transfers an edit list: it parses the EDL, opens one writer on the destination, then prepares
 * and moves the sub-clips as their parses finish, and writes the composition reference file that
 * ties them together. The read plug-in is set up first, because it decides whether the job is a
 * restore from an archive and so which writer is loaded. After that one loop alternates between
 * preparing newly parsed sub-clips and transferring a single one, with the shared list of
 * sub-clips as the queue between the two steps. Failures travel as exceptions; per-clip handlers
 * count them and decide whether the job goes on, and the outermost handler turns what is left into
 * the movie's final state.
 */
#include "EDLTransfer.h"

#include <algorithm>
#include <list>
#include <memory>
#include <thread>

#include "CEDLReader.h"
#include "ChildClipRef.h"
#include "EngineDelays.h"
#include "FileFunctions.h"
#include "MobIdentifiers.h"
#include "PFCReport.h"
#include "ServerAttributes.h"
#include "Servers.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "TransferProgressCalculator.h"
#include "TransferProgressMessenger.h"
#include "tnCancelled.h"
#include "tnKeyValues.h"
#include "tnLogModule.h"
#include "tnPluginLibraryCache.h"
#include "tnSequenceWriterOptions.h"
#include "tnTimecode.h"
#include "tnTransferCB.h"
#include "tnTransferServer.h"
#include "tnVideoSamplingHelper.h"

namespace {

// Category 1 of the plug-in capabilities.
constexpr std::uint32_t kEdlCapWrites = 0x8;
// A destination for an EDL needs this bit as well as the one above; InitWritePlugin refuses the
// plug-in when either is missing.
constexpr std::uint32_t kEdlCapWritesSequences = 0x10;
// Tested on the destination: it holds back the early reference file and stops
// kEdlCapPartialSuccess from making failures tolerable.
constexpr std::uint32_t kEdlCapArchive = 0x800;
// Tested on the source plug-in, not the destination, when m_continueOnFailure is decided.
constexpr std::uint32_t kEdlCapPartialSuccess = 0x2000;
// Category 16.
constexpr std::uint32_t kEdlCapInPlace = 0x100;

// The bridges a job run's callback sink answers: no catalogue to link with.
constexpr std::uint32_t kEdlNoBridges = 0xFFFF;
// A clip the catalogue holds from an earlier, failed transfer.
constexpr std::uint32_t kEdlClipStatusFailed = 2;

template <typename... Args>
void edlLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

// Only the first video sampling counts. A description without video gives 1, not 0.
std::uint32_t edlBytesPerFrame(const compositionInfo& info, EFrameRate rate) {
    if (info.videoSamplings.empty()) return 1;
    return tnVideoSamplingHelper::frameBytes(info.videoSamplings.front(), rate);
}

// Turns a packed BCD timecode into a frame count, so that two timecodes can be subtracted. At 25
// frames a second, 00:00:02:05 becomes 2 * 25 + 5 = 55.
std::uint32_t edlFrames(std::uint32_t packedTimecode, EFrameRate rate) {
    tnTimecode timecode;
    timecode.fromSmpteBcd(packedTimecode, rate);
    return timecode.toFrames();
}

// One EDL job, run once. It keeps references to the server and to both parameter records and
// changes them as it goes, so all three must outlive it.
class EDLTransfer {
public:
    using SubClipList = CEDLReader::SubClipList;
    using MediaObjectList = tnTransferCB::MediaObjectList;

    EDLTransfer(tnTransferServer& server, std::int32_t sourceMovieId, std::int32_t destinationMovieId,
                SrvrParam& source, SrvrParam& destination)
        : m_server(server),
          m_sourceMovieId(sourceMovieId),
          m_movieId(destinationMovieId),
          m_source(source),
          m_destination(destination) {}

    tnResult run();

private:
    // Where a sub-clip's mobs come from. mediaObjects builds the list from the catalogue's entries
    // and then has the writer set it up; linkedMedia builds it the same way but marks the sub-clip
    // linked, so no media moves; writer leaves the whole list to initMOBs.
    enum class MobSource { mediaObjects, linkedMedia, writer };

    void setUpAndTransfer();
    tnResult InitWritePlugin(bool restoreFromArchive);
    void initSequence();
    void mainLoop();

    void prepareEntries();
    void prepareEntry(ChildClipRef& subClip);
    // A sub-clip whose preparation failed (after its clip was added, its
    // disk space refused...) is neither prepared again nor transferred: it
    // was counted as failed once.
    static void abandonPreparation(ChildClipRef& subClip) {
        // prepareEntry may have set processed before the step that failed. Left set, it would let
        // transferOneSubClip pick the sub-clip up.
        subClip.processed = false;
        subClip.preparationFailed = true;
    }
    // Counts one more failed sub-clip; true when every sub-clip has now failed.
    bool countFailure() { return ++m_failed == m_clipCount; }
    void _prepareParsedSubClip(ChildClipRef& subClip, const compositionInfo& edlInfo, SrvrParam& destination,
                               std::uint32_t handlesAndBridges);
    void _prepareLinkedSubClip(ChildClipRef& subClip, SrvrParam& destination);
    tnResult _prepareSubClipMetadata(ChildClipRef& subClip);
    void initialiseMobs(ChildClipRef& subClip, MobSource from, const MediaObjectList& objects,
                        std::uint32_t startTimecode, std::uint32_t duration, const std::wstring& internalName);
    void checkSubClipDiskSpace(ChildClipRef& subClip);
    void examineInPlace(ChildClipRef& subClip);

    void writeEarlyReferenceFile();
    void writeReferenceFileOrThrow();
    tnResult writeReferenceFile();
    void transferOneSubClip();
    bool _transformEDLSubClip(ChildClipRef& subClip, std::uint64_t& kilobytes);
    void finishSequence();

    tnTransferCB* callback() const { return m_server.callback(); }

    tnTransferServer& m_server;
    const std::int32_t m_sourceMovieId;
    const std::int32_t m_movieId;
    SrvrParam& m_source;
    SrvrParam& m_destination;

    // Handle length in the low 16 bits, bridge length in the high 16. It holds the server's values
    // first and is rebuilt from m_edlInfo after the EDL's parse.
    std::uint32_t m_handlesAndBridges = 0;
    std::unique_ptr<CEDLReader> m_reader;
    compositionInfo m_edlInfo;
    // Once InitWritePlugin has succeeded, exactly one of this and m_restoreWriter is set. The
    // other methods choose their path by testing which.
    std::shared_ptr<tnEPISequenceWriter> m_sequenceWriter;
    std::shared_ptr<tnEPIRestoreFromArchiveWriter> m_restoreWriter;
    // After the reader: its entries go first, while the reader still exists.
    SubClipList m_subClips;

    // The EDL's own count of sub-clips. m_failed is measured against it, so each sub-clip may be
    // counted as failed only once.
    std::int32_t m_clipCount = 0;
    std::int32_t m_failed = 0;
    // Sub-clips whose media was really moved; linked ones do not count. Above zero, it keeps the
    // movie when the job later fails.
    std::int32_t m_transferred = 0;
    std::uint64_t m_kilobytes = 0;
    // Lets the job go on after a sub-clip fails in preparation or is cancelled in transfer.
    bool m_continueOnFailure = false;
    bool m_destinationArchive = false;
    // Starts out from the kind of destination in setUpAndTransfer. A single sub-clip that needs
    // its media written first clears it for the rest of the job.
    bool m_earlyReferenceAllowed = false;
    bool m_referenceWritten = false;
    bool m_parseFinished = false;
    // May hold a code that is not a failure while the loop still runs: checkSubClipDiskSpace
    // leaves one when the free space could not be determined.
    tnResult m_result = TN_S_OK;
};

// Runs the job and always gives the reader a verdict through finish, whether the work ended well,
// failed or was cancelled. Only tnCancelled and tnException are caught; anything else passes to
// the caller.
tnResult EDLTransfer::run() {
    m_destination.accumulatedReferences += m_destination.refMoviePath.str();
    edlLog(6, L"Transforming edl....");
    auto holder = std::make_shared<CCallback>(callback());
    // Without a callback the value stays 0, which is not the same as no bridges: that is 0xFFFF in
    // the high half.
    if (callback()) callback()->getServerHandles(m_source.serverID, m_handlesAndBridges);
    m_reader = std::make_unique<CEDLReader>(m_server.pluginCache(), holder, m_sourceMovieId, m_movieId, true, 10, 2);
    m_reader->setHandlesAndBridges(m_handlesAndBridges);

    try {
        setUpAndTransfer();
    } catch (const tnCancelled&) {
        // A cancellation is not reported as a transfer error. The callback hears of it through
        // movieCancelled, after finish.
        m_result = TN_S_CANCELLED;
    } catch (const tnException& failure) {
        edlLog(4, L"Transfer failed because \"%s\" (error 0x%08x) at %s (%d)", failure.message(),
               static_cast<std::uint32_t>(failure.code()), failure.file(), failure.line());
        m_result = failure.code();
        // The first argument is 0 only when failures are tolerated and some sub-clip was already
        // moved; otherwise it is 1.
        m_reader->reportTransferError(m_continueOnFailure && m_transferred > 0 ? 0 : 1, failure.code());
    }

    bool success = true;
    if (tnFailed(m_result)) {
        // One moved sub-clip is enough to keep the movie after a failure. A cancellation below
        // drops it however many were moved.
        success = m_transferred > 0;
        edlLog(6, success ? L"At least one clip in EDL transfer was successful - not deleting movie"
                          : L"All clips in EDL transfer FAILED - deleting movie");
    } else if (m_result == TN_S_CANCELLED || m_result == TN_S_STOPPED) {
        edlLog(6, L"All clips in EDL transfer CANCELLED - deleting movie");
        success = false;
    }
    m_reader->finish(success);
    edlLog(6, L"...completed transforming edl");
    if (m_result == TN_S_CANCELLED && callback()) callback()->movieCancelled(m_movieId);
    // The entries go while the reader still exists, because destroying a sub-clip waits for its
    // parse thread, which works through the EDL plug-in's reader.
    m_subClips.clear();
    m_reader.reset();
    // A cancelled transfer must not read as a success.
    return tnFailed(m_result) || m_result == TN_S_CANCELLED ? m_result : TN_S_OK;
}

// Does the job in the order its steps depend on: plug-ins, the EDL's parse, the writer's sequence,
// the sub-clips' parse, then the loop. Every failure leaves as an exception for run to handle.
void EDLTransfer::setUpAndTransfer() {
    const std::wstring sourceType = m_source.serverNameType.str();
    m_server.sourceCapabilities() =
        m_server.pluginCache().createShared<tnEPICapabilities>(sourceType, tnEPIBase::kCapabilities);
    bool restoreFromArchive = false;
    // Sets restoreFromArchive, which InitWritePlugin needs to choose between the restore writer
    // and the sequence writer.
    tnResult result = m_reader->InitReadPlugin(sourceType, restoreFromArchive);
    if (tnFailed(result)) TN_THROW(tnException, L"InitReadPlugin failed", result);
    result = InitWritePlugin(restoreFromArchive);
    if (tnFailed(result)) TN_THROW(tnException, L"InitWritePlugin failed", result);
    m_destination.restoreFromArchive = restoreFromArchive;

    const auto& sourceCapabilities = m_server.sourceCapabilities();
    const auto& destinationCapabilities = m_server.capabilities();
    // Failures are tolerated when the source plug-in supports partial success and the destination
    // is no archive. In every other case, a null capability object included, the source's
    // relink-proxy attribute decides: any text in it means yes.
    if (sourceCapabilities && destinationCapabilities &&
        (sourceCapabilities->capabilities(1) & kEdlCapPartialSuccess) &&
        !(destinationCapabilities->capabilities(1) & kEdlCapArchive)) {
        m_continueOnFailure = true;
    } else {
        m_continueOnFailure = !ServerAttributes::GetRelinkProxyAssets(m_source.serverAttributes.str()).empty();
    }

    // The source record is told about the destination here, before the parse that receives it.
    m_source.destinationArchive = m_destinationArchive;
    m_source.destinationVideoWrapper = static_cast<std::int32_t>(m_destination.videoWrapper);
    m_source.destinationArchiveSupport = tnUtils::Servers::getArchiveSupport(m_destination.eSrvrType);

    // Splits the packed value. For example, 0x0002000A gives a handle length of 10 and a bridge
    // length of 2.
    m_edlInfo.handleLength = static_cast<std::uint16_t>(m_handlesAndBridges & 0xFFFF);
    m_edlInfo.bridgeLength = static_cast<std::uint16_t>(m_handlesAndBridges >> 16);
    edlLog(7, L"Assigned handle value (%d) and bridges (%d)", m_edlInfo.handleLength, m_edlInfo.bridgeLength);
    m_reader->reportParsing();

    result = m_reader->parse(m_source, m_edlInfo, m_destination.file.str());
    // Cancelled is not a failing code, so the tnFailed test below would let it through as a good
    // parse.
    if (result == TN_S_CANCELLED) throw tnCancelled();
    if (tnFailed(result)) {
        edlLog(7, L"Failed to parse EDL...");
        TN_THROW(tnException, L"EDLReader.parse failed", result);
    }
    // An EDL that names no frame rate leaves the expected rate as it was.
    if (m_edlInfo.videoFrameRate != TN_FR_UNDEF) m_source.eExpectedFrameRate = m_edlInfo.videoFrameRate;
    // The EDL's own settings may have changed the server's values.
    m_handlesAndBridges = std::uint32_t{m_edlInfo.handleLength} | std::uint32_t{m_edlInfo.bridgeLength} << 16;
    m_reader->setHandlesAndBridges(m_handlesAndBridges);

    m_destination._setSequenceArchiveReportPath(m_source, tnUtils::PFC::getPFCHTMLFileName);
    // Must come before the loop, which hands sub-clips to the writer that is started here.
    initSequence();

    m_clipCount = m_reader->edlReader()->subClipCount();
    // The clamp matters because of the cast: a count of -1 would otherwise become 4294967295
    // clips.
    TransferProgressMessenger::getInstance().setNumberOfClips(static_cast<std::uint32_t>(std::max(m_clipCount, 0)));
    if (!m_reader->startSubClipParse(m_server.pluginName(), m_edlInfo, m_source, m_destination))
        edlLog(3, L"Error trying to start the EDL's SL CLip Parse thread.");
    edlLog(6, L"Processing edl sub-clips....");
    // Restores and archive destinations get their reference file only after the loop, in
    // finishSequence.
    m_earlyReferenceAllowed = !m_restoreWriter && !m_destinationArchive;
    mainLoop();
}

// Checks that the destination can take a sequence and loads one writer for it. The loaders return
// nothing, so a missing writer shows only as the null pointer fetched after them.
tnResult EDLTransfer::InitWritePlugin(bool restoreFromArchive) {
    const std::wstring& plugin = m_server.pluginName();
    const auto& capabilities = m_server.capabilities();
    if (!capabilities) {
        edlLog(7, L"Invalid Transfer Engine plugin %s, plugin does not support capabilities.", plugin);
        return TN_E_WRITE_PLUGIN_LOAD;
    }
    const std::uint32_t word = capabilities->capabilities(1);
    if (!(word & kEdlCapWrites) || !(word & kEdlCapWritesSequences)) {
        edlLog(7, L"Invalid Transfer Engine plugin %s, plugin does not support both writing and writing sequences.",
               plugin);
        return TN_E_WRITE_PLUGIN_NO_SEQUENCES;
    }
    // Recorded before the restore branch returns, so it is valid for both kinds of writer.
    m_destinationArchive = (word & kEdlCapArchive) != 0;
    if (restoreFromArchive) {
        m_server._loadRestoreFromArchiveWriter();
        m_restoreWriter = m_server.restoreFromArchiveWriter();
        if (!m_restoreWriter) {
            edlLog(7, L"Invalid Transfer Engine plugin %s, plugin does not support restore from archive.", plugin);
            return TN_E_WRITE_PLUGIN_NO_ARCHIVE_RESTORE;
        }
        return TN_S_OK;
    }
    m_server._loadSequenceWriter();
    m_sequenceWriter = m_server.sequenceWriter();
    if (!m_sequenceWriter) {
        edlLog(7, L"Invalid Transfer Engine plugin %s, plugin does not support sequence write.", plugin);
        return TN_E_WRITE_PLUGIN_LOAD;
    }
    return TN_S_OK;
}

// Starts the writer's side of the job. A restore needs only the destination record; a sequence
// also needs the options and the shot-list flag, which is set before the writer's initSequence.
void EDLTransfer::initSequence() {
    tnResult result = TN_S_OK;
    if (m_restoreWriter) {
        result = m_restoreWriter->startRestore(m_destination);
    } else {
        tnUtils::KeyValue::tnKeyValues options;
        makeSequenceWriterOptions(options, m_source);
        tnEPIEDLReader& edlReader = *m_reader->edlReader();
        // Settings that would not fit the records are refused, not cut.
        const tnResult applied = edlReader.applyServerAttributes(m_source, m_destination);
        if (tnFailed(applied)) TN_THROW(tnException, L"EDLReader.applyServerAttributes failed", applied);
        // Stays false when the EDL reader does not set it.
        bool shotList = false;
        edlReader.shotList(shotList);
        m_sequenceWriter->setShotList(shotList);
        result = m_sequenceWriter->initSequence(m_edlInfo, &m_destination, options);
    }
    if (tnFailed(result)) {
        TN_THROW(tnException, L"m_writeFns.initSequence failed - perhaps destination does not support EDL transfers?",
                 result);
    }
}

// Each pass prepares every waiting sub-clip but transfers only one, so sub-clips parsed during a
// long transfer are picked up before the next one starts. The reference file is tried between the
// two steps, when the mobs of all waiting entries are set up.
void EDLTransfer::mainLoop() {
    bool allTaken = false;
    while (m_reader->takeParsedSubClips(m_subClips, allTaken)) {
        m_parseFinished = allTaken;
        // Nothing is parsed yet, so the loop waits a little instead of spinning.
        if (m_subClips.empty()) {
            std::this_thread::sleep_for(engineDelays::kEdlSubClipPoll.get());
            continue;
        }
        prepareEntries();
        writeEarlyReferenceFile();
        transferOneSubClip();
    }
    finishSequence();
}

// Prepares each entry not yet handled. On return every entry is either processed or marked
// preparationFailed, which transferOneSubClip relies on when it clears the list.
void EDLTransfer::prepareEntries() {
    for (const auto& entry : m_subClips) {
        ChildClipRef& subClip = *entry;
        // A failed preparation was counted once; preparing it again would add
        // its clip and count it a second time.
        if (subClip.processed || subClip.preparationFailed) continue;
        try {
            prepareEntry(subClip);
        } catch (const tnCancelled& cancel) {
            edlLog(4, L"Parse cancelled at %s (%d)", cancel.file(), cancel.line());
            abandonPreparation(subClip);
            // A cancelled sub-clip ends the job only when it was the last one left to fail.
            if (countFailure()) throw;
        } catch (const tnMediaParseFailed& failure) {
            // An unreadable sub-clip still counts as processed: transferOneSubClip then picks it,
            // sees its bad parse result and drops it from the list without a transfer.
            subClip.processed = true;
            edlLog(4, L"Parse failed because \"%s\" (error 0x%08x) at %s (%d)", failure.message(),
                   static_cast<std::uint32_t>(failure.code()), failure.file(), failure.line());
            if (!m_continueOnFailure) throw;
            subClip.reader().reportTransferError(0, failure.code());
            if (countFailure()) throw;
        } catch (const tnException& failure) {
            edlLog(4, L"Parse failed because \"%s\" (error 0x%08x) at %s (%d)", failure.message(),
                   static_cast<std::uint32_t>(failure.code()), failure.file(), failure.line());
            abandonPreparation(subClip);
            // countFailure stands first so that the failure is counted whatever
            // m_continueOnFailure says. A failure the job survives is only logged by this handler;
            // one that ends it is reported below.
            if (!countFailure() && m_continueOnFailure) continue;
            subClip.reader().reportTransferError(1, failure.code());
            throw;
        }
    }
}

// Registers the sub-clip and its mobs, then checks whether its media has to move and has room.
// Linked sub-clips and copy transfers take the shorter path, which does not look for an existing
// clip in the catalogue.
void EDLTransfer::prepareEntry(ChildClipRef& subClip) {
    subClip.reader().reportParsing();
    if (!subClip.linked && !subClip.copyTransfer) {
        _prepareParsedSubClip(subClip, m_edlInfo, m_destination, m_handlesAndBridges);
        // Only what the sub-clip added: its output record started from a copy
        // of the destination's gathered text, which must not be doubled.
        const std::wstring& gathered = m_destination.accumulatedReferences;
        // With "A;" gathered and "A;B;" in the sub-clip's record, only "B;" is added, which gives
        // "A;B;" and not "A;A;B;". Text that does not start with the gathered part is added whole.
        const std::wstring& own = subClip.outputParams().accumulatedReferences;
        m_destination.accumulatedReferences +=
            own.compare(0, gathered.size(), gathered) == 0 ? own.substr(gathered.size()) : own;
    } else {
        _prepareLinkedSubClip(subClip, m_destination);
    }
    subClip.processed = true;
    // Matters for the linked and copy path: for the other one, initialiseMobs has already thrown
    // on a bad parse.
    if (tnFailed(subClip.parseResult)) TN_THROW(tnMediaParseFailed, L"asset parse failed", subClip.parseResult);
    const auto info = subClip.compositionInfo();
    edlLog(7, L"Clip \"%s\" added to database", info->fileName);
    // From here on the reference file waits until all media is written.
    if (subClip.isXdcamAvcOrJfif()) m_earlyReferenceAllowed = false;
    // Tested again because initialiseMobs may have linked the sub-clip just now. A linked one
    // writes no media, so it needs neither disk space nor the in-place check.
    if (subClip.linked) return;
    if ((m_sequenceWriter || m_restoreWriter) && !subClip.copyTransfer) checkSubClipDiskSpace(subClip);
    examineInPlace(subClip);
    if (callback()) callback()->clipRelocatable(m_movieId, static_cast<std::int32_t>(subClip.reader().clipId()));
}

// Asks the writer for room for the whole sub-clip: bytes per frame times duration. Several
// samplings are not added up; the largest one stands for the video.
void EDLTransfer::checkSubClipDiskSpace(ChildClipRef& subClip) {
    const auto info = subClip.compositionInfo();
    std::uint32_t largest = 0;
    for (const tnVS& sampling : info->videoSamplings)
        largest = std::max(largest, tnVideoSamplingHelper::maxFrameBytes(sampling, info->videoFrameRate));
    // Widened to 64 bits before the sum and the product: 1,008,000 bytes a frame over 5,000 frames
    // is 5,040,000,000, more than 32 bits can hold.
    const std::uint64_t perFrame = std::uint64_t{largest} + info->audioBytesPerGroup;
    const std::uint64_t needed = perFrame * info->duration;
    // The duration of an open-ended source is no basis for a size, so the figure is dropped.
    if (info->openEnded) {
        edlLog(6, L"Skipping disk space check due to open-ended source clip");
        return;
    }
    const tnResult result = m_sequenceWriter  ? m_sequenceWriter->checkDiskSpace(needed)
                            : m_restoreWriter ? m_restoreWriter->checkDiskSpace(needed)
                                              : TN_E_DISK_SPACE;
    if (tnFailed(result)) TN_THROW(tnException, L"FreeSpaceCheck failed", result);
    // A space that cannot be determined is no failure, but the movie's end
    // reports it.
    if (result != TN_S_OK) m_result = result;
}

// Turns a sub-clip that was due for transfer into a linked one when both sides allow its media to
// stay where it is. The EDL's forceTransfer wins over that.
void EDLTransfer::examineInPlace(ChildClipRef& subClip) {
    if (!m_destination.acceptsInPlace) {
        edlLog(6, L"No in-place edl sub-clips because destination does not support it or was disabled");
        return;
    }
    edlLog(6, L"Destination supports in-place");
    edlLog(6, L"Examining edl sub-clips for in-place candidates....");
    const auto source = subClip.sourceParams();
    // Asked for the sub-clip's own source server type, which need not be the EDL's.
    auto capabilities =
        m_server.pluginCache().createShared<tnEPICapabilities>(source->serverNameType.str(), tnEPIBase::kCapabilities);
    if (capabilities && (capabilities->capabilities(16) & kEdlCapInPlace)) {
        if (subClip.forceTransfer) {
            edlLog(6, L"Clip \"%s\" was to be in-place but ForceTransfer was set in EDL", source->file.str());
        } else {
            edlLog(6, L"Clip \"%s\" is in-place - not transferring", source->file.str());
            subClip.linked = true;
            if (const auto list = subClip.mobList()) {
                // initialiseMobs has already passed this same list to the writer, so the flags go
                // onto the objects it was given. The list keeps the position between first and
                // next, so do not start another walk inside this loop.
                for (MyMobID* mob = list->first(); mob; mob = list->next()) mob->flag = MyMobID::kInPlace;
            }
        }
    }
    edlLog(6, L"....completed examining edl sub-clips for in-place candidates");
}

// Fills gaps in the parsed description from the EDL, finds or adds the clip in the catalogue, and
// chooses from that where its mobs come from. A sub-clip with a bad parse goes through the same
// steps, so that it too has a clip and a place in the sequence; initialiseMobs throws for it at
// the end.
void EDLTransfer::_prepareParsedSubClip(ChildClipRef& subClip, const compositionInfo& edlInfo, SrvrParam& destination,
                                        std::uint32_t handlesAndBridges) {
    const auto info = subClip.compositionInfo();
    const auto source = subClip.sourceParams();
    CSubClipReader& reader = subClip.reader();
    const bool badParse = tnFailed(subClip.parseResult);
    if (badParse) {
        // After a bad parse the sub-clip's own counts cannot be used, so the EDL's stand in for
        // them.
        info->videoTrackCount = edlInfo.videoTrackCount;
        info->audioTrackCount = edlInfo.audioTrackCount;
        info->channelCount = edlInfo.channelCount;
        info->outputChannelCount = edlInfo.outputChannelCount;
    }
    if (subClip.parseResult == TN_S_CANCELLED) throw tnCancelled();
    if (info->videoFrameRate == TN_FR_UNDEF) info->videoFrameRate = edlInfo.videoFrameRate;
    if (info->timecodeRate == TN_FR_UNDEF) info->timecodeRate = edlInfo.timecodeRate;
    // Must follow the frame-rate default above, or an undefined rate would be stored here.
    if (info->userValue == 0) info->userValue = static_cast<std::uint32_t>(info->videoFrameRate);
    if (info->channelCount != edlInfo.channelCount) {
        edlLog(4, L"Different count of Audio Tracks in parse of essence %s(%d) to EDL (%d)...", source->file.str(),
               info->channelCount, edlInfo.channelCount);
    }
    // Must come before the metadata step, which reads the file identifier from the output record
    // filled here.
    subClip.fillParams(destination);
    // The result is dropped: a sidecar that fails to load does not fail the sub-clip.
    _prepareSubClipMetadata(subClip);

    std::int32_t clipId = 0;
    std::uint32_t clipStatus = 0;
    // Copies, because the catalogue may replace both values. info keeps the parsed ones, which
    // initialiseMobs needs to work out the start offset.
    std::uint32_t startTimecode = info->startTimecode;
    std::uint32_t duration = info->duration;
    MediaObjectList objects;
    std::wstring internalName;
    // Without a callback the lookup counts as failed, so the clip is treated as new.
    const tnResult found =
        callback() ? callback()->getClipMediaObject(m_movieId, info->fileName, info->uid, clipId, clipStatus,
                                                    startTimecode, duration, objects, internalName)
                   : TN_E_FAIL;
    auto& messenger = TransferProgressMessenger::getInstance();
    bool parseReported = false;
    MobSource mobs = MobSource::writer;
    if (tnFailed(found)) {
        const tn::Path firstFile = source->firstFile();
        const tnResult added =
            reader.addClip(info->fileName, firstFile.str(), edlBytesPerFrame(*info, edlInfo.videoFrameRate),
                           startTimecode, duration, objects, internalName);
        if (tnFailed(added)) TN_THROW(tnException, L"createMovieClipEx failed", added);
        // A new clip is linked only if bridges are in use, the destination is no archive and
        // addClip returned media objects. A high half of 2 allows it; 0xFFFF does not.
        if ((handlesAndBridges >> 16) != kEdlNoBridges && !m_destinationArchive) {
            mobs = objects.empty() ? MobSource::writer : MobSource::linkedMedia;
        } else if (badParse) {
            reader.reportTransferError(0, subClip.parseResult);
            // Keeps the same parse failure from being reported a second time below.
            parseReported = true;
        } else if (!info->videoSamplings.empty() && callback()) {
            const tnResult revised = callback()->revisedClipVideoType(
                m_movieId, static_cast<std::int32_t>(reader.clipId()), reader.videoType());
            if (tnFailed(revised)) TN_THROW(tnException, L"updateMovieClipVidType failed", revised);
        }
    } else {
        reader.setClipId(static_cast<std::uint32_t>(clipId));
        if (clipStatus == kEdlClipStatusFailed) {
            edlLog(7, L"Clip #%d already exists and failed - retrying", subClip.index);
            // A clip whose parse failed again is not announced as parsed.
            if (!badParse) messenger.clipParsed(static_cast<std::uint32_t>(m_movieId), reader.clipId(), duration);
            mobs = MobSource::mediaObjects;
        } else {
            edlLog(7, L"Clip #%d already exists and succeeded - skipping", subClip.index);
            try {
                // The clip may already have been announced as parsed. That exception is expected
                // here and must not fail a sub-clip that is only going to be linked.
                messenger.clipParsed(static_cast<std::uint32_t>(m_movieId), reader.clipId(), duration);
            } catch (const tnTransferClipAlreadyParsedException&) {
                edlLog(5, L"Clip being transferred \"intelligently\" - previous error can be ignored");
            }
            mobs = MobSource::linkedMedia;
        }
    }
    if (badParse && !parseReported) reader.reportTransferError(0, subClip.parseResult);
    initialiseMobs(subClip, mobs, objects, startTimecode, duration, internalName);
}

// Builds or obtains the mob list, names its source files and hands it to the writer. Failures are
// held back until the writer has the sub-clip, so its index is not missing from the sequence.
void EDLTransfer::initialiseMobs(ChildClipRef& subClip, MobSource from, const MediaObjectList& objects,
                                 std::uint32_t startTimecode, std::uint32_t duration,
                                 const std::wstring& internalName) {
    edlLog(7, L"Initialising mobs...");
    const auto info = subClip.compositionInfo();
    auto list = std::make_shared<MobList>(info);
    auto fromMediaObjects = [&] {
        const auto base = static_cast<std::int32_t>(edlFrames(startTimecode, info->timecodeRate));
        for (const MediaObjectEntry& object : objects) {
            addMobFromString(*list, object.m_objectType, object.m_trackNumber, base,
                             static_cast<std::int32_t>(duration), object.m_fileName);
        }
    };
    tnResult mobResult = TN_S_OK;
    switch (from) {
        case MobSource::mediaObjects:
            fromMediaObjects();
            subClip.setMobList(list);
            mobResult = subClip.initMOBs();
            break;
        case MobSource::linkedMedia: {
            fromMediaObjects();
            const std::uint32_t found = edlFrames(startTimecode, info->timecodeRate);
            const std::uint32_t own = edlFrames(info->startTimecode, info->timecodeRate);
            // Where the catalogue's media starts earlier than the sub-clip, the offset says how
            // far in the sub-clip begins: media from frame 50 and a sub-clip from frame 55 give 5.
            // Otherwise the offset is left alone.
            if (found < own) list->startOffset = static_cast<std::int32_t>(own - found);
            list->name = info->fileName;
            list->packageName = internalName;
            subClip.setMobList(list);
            // Only now may the parsed start be overwritten; the offset above was computed from it.
            info->startTimecode = startTimecode;
            info->duration = duration;
            subClip.linked = true;
            break;
        }
        case MobSource::writer:
            mobResult = subClip.initMOBs();
            break;
    }
    if (mobResult == TN_S_CANCELLED) throw tnCancelled();
    // Fetched again because initMOBs may have made the list itself. It can be null for a sub-clip
    // that is not written.
    list = subClip.mobList();
    if (!subClip.copyTransfer && list) {
        // Each file-source mob names the next of the sub-clip's source files.
        const SrvrParam::FileList files = subClip.sourceParams()->sourceFiles();
        auto file = files.begin();
        for (MyMobID* mob = list->first(); mob && file != files.end(); mob = list->next()) {
            // Composition mobs have no file, so they are passed over without using one up. Mobs
            // beyond the last file keep their names.
            if (mob->kind == MyMobID::Composition) continue;
            mob->name = (file++)->path.str();
        }
    }
    if (m_restoreWriter) {
        m_restoreWriter->addSubClip(subClip.index, list);
    } else if (m_sequenceWriter) {
        m_sequenceWriter->addSubClip(subClip.index, list);
    }
    // Tested before the mob result, so that a sub-clip with both problems is handled by
    // prepareEntries as a failed parse.
    if (tnFailed(subClip.parseResult)) TN_THROW(tnMediaParseFailed, L"media parse failed", subClip.parseResult);
    if (tnFailed(mobResult)) TN_THROW(tnInitMobsFailed, L"init mobs failed", mobResult);
    edlLog(7, L"...completed initialising mobs");
}

// Registers a clip that is linked or copied whole. It adds no mobs to the list, which carries just
// the path of the first source file as its name, and it ignores the media objects addClip returns.
void EDLTransfer::_prepareLinkedSubClip(ChildClipRef& subClip, SrvrParam& destination) {
    const auto info = subClip.compositionInfo();
    const tn::Path firstFile = subClip.sourceParams()->firstFile();
    CSubClipReader& reader = subClip.reader();
    std::uint32_t startTimecode = 0;
    std::uint32_t length = reader.length();
    MediaObjectList objects;
    std::wstring internalName;
    const tnResult added =
        reader.addClip(tn::PathSplitter(firstFile.str(), true).fileName(), L"",
                       edlBytesPerFrame(*info, info->videoFrameRate), startTimecode, length, objects, internalName);
    if (tnFailed(added)) TN_THROW(tnException, L"createMovieClipEx failed", added);
    subClip.fillParams(destination);
    auto list = std::make_shared<MobList>(info);
    list->name = firstFile.str();
    if (m_restoreWriter) {
        // A restore is given the file itself instead of an index and a mob list.
        m_restoreWriter->addSubClipFile(firstFile);
    } else if (m_sequenceWriter) {
        m_sequenceWriter->addSubClip(subClip.index, list);
    }
    subClip.setMobList(list);
}

// Looks for a metadata sidecar named after the file identifier, once that is made legal as a file
// name. Without an identifier there is nothing to look for, and that is a success.
tnResult EDLTransfer::_prepareSubClipMetadata(ChildClipRef& subClip) {
    const std::wstring identifier = subClip.outputParams().fileUID.str();
    if (identifier.empty()) return TN_S_OK;
    std::wstring legalName;
    tnUtils::Files::GenerateLegalFilename(identifier, legalName, false);
    return subClip.reader().loadMetadataSidecar(*subClip.sourceParams(), *subClip.compositionInfo(), legalName);
}

tnResult EDLTransfer::writeReferenceFile() {
    if (m_restoreWriter) return m_restoreWriter->writeComposition(m_reader.get(), 0, m_source._sourceIsWholeArchive());
    return m_sequenceWriter ? m_sequenceWriter->transformSeq(m_reader.get()) : TN_E_TRANSFER_SEQUENCE;
}

void EDLTransfer::writeReferenceFileOrThrow() {
    // Anything other than TN_S_OK counts as a failure here, including codes that tnFailed would
    // accept, such as a cancellation.
    if (writeReferenceFile() != TN_S_OK) {
        edlLog(7, L"Completed generating composition reference file...FAILED");
        m_result = TN_E_TRANSFER_SEQUENCE;
        TN_THROW(tnException, L"Failed writing sequence file", TN_E_TRANSFER_SEQUENCE);
    }
    edlLog(7, L"Completed generating composition reference file...SUCCEEDED");
}

// Writes the reference file before the remaining media is moved, once every sub-clip has been
// taken from the parser and none needs its media first. When nothing usable has turned up yet, it
// leaves the decision to a later pass or to finishSequence.
void EDLTransfer::writeEarlyReferenceFile() {
    if (!m_parseFinished || !m_earlyReferenceAllowed || m_referenceWritten) return;
    const bool somethingGood =
        m_transferred > 0 || std::any_of(m_subClips.begin(), m_subClips.end(),
                                         [](const auto& subClip) { return !tnFailed(subClip->parseResult); });
    if (!somethingGood) return;
    m_referenceWritten = true;
    edlLog(7, L"Ready to generate composition reference file...");
    writeReferenceFileOrThrow();
}

// Takes the first prepared sub-clip off the list, and transfers it if its parse was good. One call
// handles one sub-clip at most, so the main loop can look for newly parsed ones in between.
void EDLTransfer::transferOneSubClip() {
    edlLog(6, L"Transforming edl sub-clip....");
    const auto entry =
        std::find_if(m_subClips.begin(), m_subClips.end(), [](const auto& subClip) { return subClip->processed; });
    if (entry == m_subClips.end()) {
        // What remains now are entries whose preparation failed and was counted, so they can go.
        m_subClips.clear();
        return;
    }
    ChildClipRef& subClip = **entry;
    if (subClip.parseResult == TN_S_OK) {
        try {
            CSubClipReader& reader = subClip.reader();
            // The answer of isCancelled is not used; the stop state is read again after the call,
            // and only that ends the sub-clip here.
            if (!reader.isStopped()) reader.isCancelled();
            if (reader.isStopped()) TN_THROW(tnException, L"Stopped prematurely", TN_E_STOPPED_RETRY);
            std::uint64_t kilobytes = 0;
            if (_transformEDLSubClip(subClip, kilobytes)) ++m_transferred;
            m_kilobytes += kilobytes;
        } catch (const tnCancelled& cancel) {
            edlLog(4, L"Transfer cancelled at %s (%d)", cancel.file(), cancel.line());
            ++m_failed;
            if (m_failed == m_clipCount || !m_continueOnFailure) throw;
        } catch (const tnException& failure) {
            edlLog(4, L"Transfer failed because \"%s\" (error 0x%08x) at %s (%d)", failure.message(),
                   static_cast<std::uint32_t>(failure.code()), failure.file(), failure.line());
            subClip.reader().reportTransferError(0, failure.code());
            // Unlike a cancellation, a failed transfer does not look at m_continueOnFailure: the
            // job goes on until every sub-clip has failed.
            if (++m_failed == m_clipCount) throw;
        }
    }
    // subClip refers to what this entry holds and must not be used after it. If an exception left
    // earlier, the entry stays and run clears it.
    m_subClips.erase(entry);
}

// True when media was moved; a linked sub-clip only completes.
bool EDLTransfer::_transformEDLSubClip(ChildClipRef& subClip, std::uint64_t& kilobytes) {
    kilobytes = 0;
    CSubClipReader& reader = subClip.reader();
    const bool linked = subClip.linked;
    if (linked) {
        edlLog(6, L"Skipping Transfer - linking to existing item");
    } else {
        tnResult result = TN_S_OK;
        try {
            if (subClip.copyTransfer) {
                result = subClip.copyTransform();
            } else if (subClip.writer()) {
                result = subClip.writer()->transfer(*subClip.compositionInfo(), subClip.outputParams(), &reader);
            } else {
                result = TN_E_WRITE_PLUGIN_LOAD;
            }
            // The reader learns whether the transfer went well before it is told that the writer
            // is done with it. Neither call is made when the writer throws.
            reader.release(result == TN_S_OK);
            reader.signalTransferDone();
        } catch (const tnException& failure) {
            edlLog(4, L"Exception during transfer [%s 0x%08x]", failure.message(),
                   static_cast<std::uint32_t>(failure.code()));
            // Kept as a result instead of being passed on, so that exceptions and failing return
            // codes share the report and the throw below.
            result = failure.code();
        } catch (...) {
            edlLog(2, L"***** Serious unexpected error during transfer (tnTransferServer::_transformEDL, 0x%08x) *****",
                   halvex::platform::lastSystemError());
            reader.reportClipComplete(0, 1);
            TN_THROW(tnException, L"transform failed", TN_E_FAIL);
        }
        if (tnFailed(result)) {
            reader.reportClipComplete(0, 1);
            TN_THROW(tnException, L"transform failed", result);
        }
        // Needs its own test because cancelled is not a failing code; without it the sub-clip
        // would be reported as complete.
        if (result == TN_S_CANCELLED) throw tnCancelled();
    }
    kilobytes += reader.runningKilobytes();
    reader.reportClipComplete(linked ? 1 : 0, 0);
    return !linked;
}

// Ends the job after the loop: writes the reference file if it is still owed, closes the writer
// and tells the server. A file still owed is written only when at least one sub-clip was moved.
void EDLTransfer::finishSequence() {
    edlLog(6, L"...completed transforming edl sub-clips");
    if (!m_referenceWritten) {
        if (m_transferred == 0) {
            m_result = TN_E_TRANSFER_SEQUENCE;
            TN_THROW(tnException, L"Failed writing sequence file", TN_E_TRANSFER_SEQUENCE);
        }
        m_referenceWritten = true;
        edlLog(7, L"Ready to generate composition reference file...");
        m_reader->reportPhase(4);
        writeReferenceFileOrThrow();
    }
    edlLog(6, L"Finalising Sequence ...");
    // A restore has no sequence to close, so it counts as closed well and endRestore is told so.
    const tnResult closed = m_sequenceWriter ? m_sequenceWriter->closeSequence() : TN_S_OK;
    if (m_restoreWriter) {
        m_restoreWriter->endRestore(!tnFailed(closed));
    } else if (m_sequenceWriter) {
        // Comes before the throw below, so the writer is cleaned up after a failed close too.
        m_sequenceWriter->cleanUp(!tnFailed(closed));
    }
    if (tnFailed(closed)) TN_THROW(tnException, L"Failed to close sequence", closed);
    m_reader->setRunningKilobytes(m_kilobytes);
    // Only the disk space check can have left another code here, as the other places that set
    // m_result throw.
    if (m_result == TN_S_OK) {
        if (callback()) callback()->movieComplete(m_movieId);
    } else {
        // The movie was written; only the note of what could not be checked
        // goes to the server.
        m_reader->reportTransferError(0, m_result);
    }
}

}  // namespace

// Entry point for an EDL job. The source and destination records are changed by the run, so the
// caller gets them back with the settings and references gathered on the way.
tnResult _transformEDL(tnTransferServer& server, std::int32_t sourceMovieId, std::int32_t destinationMovieId,
                       SrvrParam& source, SrvrParam& destination) {
    EDLTransfer transfer(server, sourceMovieId, destinationMovieId, source, destination);
    return transfer.run();
}

// Leaves text that already ends in a backslash as it is. Empty text becomes a single backslash; it
// is tested first because back() must not be called on an empty string.
std::wstring withTrailingBackslash(const std::wstring& text) {
    if (!text.empty() && text.back() == L'\\') return text;
    return text + L'\\';
}
