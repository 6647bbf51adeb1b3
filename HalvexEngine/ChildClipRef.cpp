/*
 * Prepares one sub-clip of an EDL for its own transfer, with its own copies of the source and
 * destination parameters. loadWriters comes first, as it stores the reader the parse is handed and
 * creates the writers. startParse then fills in the clip on a separate thread and reports through
 * parsed and parseResult. Only after that can the parameters be completed and the transfer set up,
 * either through the writer's MOBs or through the copy writer. The sub-clip's reader adapts the
 * general reader to this, turning exceptions from preparation into result codes.
 */
#include "ChildClipRef.h"

#include <system_error>

#include "TolvernLog.h"
#include "tnEPICopy.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnPath.h"
#include "tnPluginLibraryCache.h"
#include "tnVideoSamplingHelper.h"

namespace {

constexpr std::uint32_t kSubClipCopyWriterBit = 0x4000;

template <typename... Args>
void subClipLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

}  // namespace

tnResult CSubClipReader::progressMessage(std::int32_t type, const std::wstring& text, std::uint32_t value, bool flag) {
    // A sub-clip must not rename the movie of the whole EDL, so the message is dropped and the
    // sender is told it succeeded.
    if (type == kMovieInternalName) {
        subClipLog(7, L"Suppressing update movie internal name in EDL transfer [%s]", text);
        return TN_S_OK;
    }
    return CReader::progressMessage(type, text, value, flag);
}

tnResult CSubClipReader::installReader(std::shared_ptr<tnEPIReader> reader,
                                       std::shared_ptr<tnEPICapabilities> capabilities) {
    if (!reader) return kReadPluginMissing;
    setSourceReader(std::move(reader));
    setCapabilities(std::move(capabilities));
    return TN_S_OK;
}

tnResult CSubClipReader::installCopyReader(std::shared_ptr<tnEPICopyReader> reader,
                                           std::shared_ptr<tnEPICapabilities> capabilities) {
    if (!reader) return kReadPluginMissing;
    setCopyReader(std::move(reader));
    setCapabilities(std::move(capabilities));
    return TN_S_OK;
}

tnResult CSubClipReader::restoreStep(const SrvrParam& source, const SrvrParam& restore, EFrameRate rate) {
    return hostHook(source, restore, rate);
}

tnResult CSubClipReader::parseSubClip(SrvrParam& source, compositionInfo& info, Buffers& buffers) {
    return parse(source, info, buffers, L"", m_destinationAttributes);
}

tnResult CSubClipReader::prepareSubClip(bool allowMixed) {
    try {
        return prepForTransfer(allowMixed);
    } catch (const tnException& failure) {
        subClipLog(4, L"Sub-clip cannot be transferred: \"%s\" (error 0x%08x)", failure.message(),
                   static_cast<std::uint32_t>(failure.code()));
        // The caller sees only the result code, so an exception whose code is no failure still has
        // to come back as one.
        return tnFailed(failure.code()) ? failure.code() : TN_E_FAIL;
    }
}

tnResult CSubClipReader::prepareCopy(SrvrParam& source, std::int32_t) {
    // The buffers live only for this call, so nothing read into them is available afterwards.
    FileBuffers buffers;
    return startCopyParse(source, buffers);
}

ChildClipRef::ChildClipRef(std::int32_t clipIndex, const SrvrParam& source, const ::compositionInfo& edlInfo,
                           const SrvrParam& destination)
    : index(clipIndex),
      m_info(std::make_shared<::compositionInfo>()),
      m_source(std::make_shared<SrvrParam>(source)),
      m_output(destination) {
    // Changes the clip's own copy; the caller's source keeps its setting.
    m_source->delMovie = 0;
    // The EDL's rates and data-track description are the sub-clip's until its
    // own parse says otherwise.
    m_info->videoFrameRate = edlInfo.videoFrameRate;
    m_info->timecodeRate = edlInfo.timecodeRate;
    m_info->userValue = edlInfo.userValue;
    m_info->handleLength = edlInfo.handleLength;
    m_info->bridgeLength = edlInfo.bridgeLength;
    m_info->sourceRecord = edlInfo.sourceRecord;
}

ChildClipRef::~ChildClipRef() {
    // The parse thread works on this object's members, so it must end before they are destroyed.
    // Destroying a std::thread that is still joinable would also terminate the program.
    if (m_parseThread.joinable()) m_parseThread.join();
}

tnResult ChildClipRef::loadWriters(tnEPIPluginCache& cache, const std::wstring& destinationPlugin,
                                   std::shared_ptr<CSubClipReader> subClipReader) {
    m_reader = std::move(subClipReader);
    m_reader->setDestinationAttributes(m_output.serverAttributes.str());
    m_writer = cache.createShared<tnEPIWriter>(destinationPlugin, tnEPIBase::kWriter);
    auto capabilities = cache.createShared<tnEPICapabilities>(destinationPlugin, tnEPIBase::kCapabilities);
    // The copy writer is optional: it stays null if the destination plugin does not report this
    // capability, and copyTransform then throws. Only a missing ordinary writer makes this method
    // fail.
    if (capabilities && (capabilities->capabilities(1) & kSubClipCopyWriterBit) != 0)
        m_copyWriter = cache.createShared<tnEPICopyWriter>(destinationPlugin, tnEPIBase::kCopyWriter);
    return m_writer ? TN_S_OK : TN_E_WRITE_PLUGIN_LOAD;
}

bool ChildClipRef::startParse(std::shared_ptr<tnEPIEDLReader> edlReader, std::function<void()> done) {
    // The lambda uses this object directly but shares the EDL reader, which therefore lives until
    // the parse is over. parsed is already set when done is called.
    auto run = [this, edlReader = std::move(edlReader), done = std::move(done)] {
        parseOnThread(edlReader);
        if (done) done();
    };
    try {
        // Start one parse per object: assigning to a std::thread that is still joinable terminates
        // the program.
        m_parseThread = std::thread(run);
        return true;
    } catch (const std::system_error&) {
        // With no thread to report, the failure is recorded here in the same fields, so code
        // waiting for parsed does not wait forever. done is not called in this case.
        parseResult = TN_E_FAIL;
        parsed.store(true, std::memory_order_release);
        return false;
    }
}

void ChildClipRef::parseOnThread(const std::shared_ptr<tnEPIEDLReader>& edlReader) {
    tnResult result = TN_S_OK;
    try {
        tnEDLSubClipParse subClip{*m_info, *m_source, m_reader.get(), &m_output};
        result = edlReader ? edlReader->parseSubClip(index, subClip) : TN_E_EDL_SUBCLIP_NOT_FOUND;
        // Both flags are taken over only if the parse returned; after an exception they keep their
        // earlier values.
        forceTransfer = subClip.forceTransfer;
        copyTransfer = subClip.copyTransfer;
    } catch (const tnException& failure) {
        subClipLog(4, L"getSLClip failed: %s (%s, line %d, err 0x%x)", failure.message(), failure.file(),
                   failure.line(), static_cast<std::uint32_t>(failure.code()));
        result = failure.code();
    } catch (...) {
        subClipLog(3, L"SubClip parse failed unexpectedly");
        result = TN_E_FAIL;
    }
    // Keeps results other than TN_S_OK, including success codes with a meaning of their own.
    if (result != TN_S_OK) parseResult = result;
    // Must stay the last write: the release store makes the result, the flags and the clip's data
    // visible to a thread that reads parsed with acquire.
    parsed.store(true, std::memory_order_release);
}

void ChildClipRef::fillParams(const SrvrParam& destination) {
    // Call this only once parsed is set, because the parse uses m_info and m_source without a
    // lock.
    m_output.file = m_info->fileName;
    m_output.startTimecode = m_source->startTimecode;
    m_output.fileUID = m_source->fileUID;
    m_output.dynamicPath = destination.dynamicPath;
    m_output.accumulatedReferences = static_cast<const std::wstring&>(destination.accumulatedReferences);
}

tnResult ChildClipRef::initMOBs() {
    if (noWrite) return TN_S_OK;
    // Created on the first call and kept, so a repeated call hands the writer the same list.
    if (!m_mobList) m_mobList = std::make_shared<MobList>(m_info);
    if (!m_writer) return TN_E_WRITE_PLUGIN_LOAD;
    return m_writer->initMOBs(m_output, *m_info, m_mobList, m_reader.get());
}

tnResult ChildClipRef::copyTransform() {
    if (!m_copyWriter) TN_THROW(tnException, L"copy transform failed - no interface", TN_E_FAIL);
    // A clip without an identifier of its own takes the source file's name.
    if (m_output.fileUID.empty()) m_output.fileUID = tn::PathSplitter(m_source->file.str(), true).fileName();
    return m_copyWriter->copyTransfer(m_output, *m_reader, nullptr);
}

bool ChildClipRef::isXdcamAvcOrJfif() const {
    // Only the first video sampling decides; a clip without video is neither kind.
    if (m_info->videoSamplings.empty()) return false;
    const tnVS& sampling = m_info->videoSamplings.front();
    if (sampling.isXdcamAvcIntraOrJfif()) return true;
    // What the destination makes of the sampling when it transcodes it.
    tnVS made;
    try {
        made = tnVideoSamplingHelper::selectOutputSampling(sampling, m_info->videoFrameRate,
                                                           m_output.possibleOutputVideoTypes);
    } catch (const tnException& failure) {
        subClipLog(6, L"No default transcode for the sub-clip: \"%s\" (error 0x%08x)", failure.message(),
                   static_cast<std::uint32_t>(failure.code()));
        // Without a default transcode there is no output sampling to judge, so the answer is no
        // and the exception goes no further.
        return false;
    }
    return made.isEqual(L"brand", L"xdcam") || made.isEqual(L"brand", L"avc") || made.isEqual(L"family", L"jfif");
}
