/*
 * Parses and reads archived essence by handing the work to another plug-in's reader. The
 * constructor loads the file-server delegate; parse picks the file or its index, rewrites the
 * source's path to that choice, prepares buffers if an index is used, and lets the delegate parse.
 * The read calls then go to whichever delegate the parse left in m_delegate, so parse comes first.
 * Failures inside parse travel as tnException and become result codes at its boundary, while the
 * read calls return a code directly when there is no delegate.
 */
#include "tnGEAReaderPlugin.h"

#include "FileFunctions.h"
#include "IndexPathConverter.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnBaseComposition.h"
#include "tnComposition.h"
#include "tnDelegateParse.h"
#include "tnErrorStrings.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace {

std::wstring attribute(const SrvrParam& source, const wchar_t* key) {
    return ServerAttributes::GetStringValue(source.serverAttributes.str(), key);
}

}  // namespace

IndexingStrategy IndexingStrategy::of(const SrvrParam& source) {
    TL_WriteLog(7, tnLogModule().c_str(), L"Checking indexing strategy for %s", source.file.str());
    const tn::Path file(source.file.str(), tn::Path::eFile);
    // This test comes first so that a file already on line never goes through partial restore,
    // whatever index is named for it.
    if (tnUtils::Files::FileExists(file)) {
        TL_WriteLog(7, tnLogModule().c_str(), L"File is on-line [%s]", file.str());
        return {file, false};
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"File is off-line [%s]", file.str());
    const std::wstring named = attribute(source, L"KXR_INDEX_");
    const tn::Path index = named.empty() ? tnUtils::Files::ArchiveToIndexPathConverter().GetIndexPath(file)
                                         : tn::Path(named, tn::Path::eFile);
    if (tnUtils::Files::FileExists(index)) {
        TL_WriteLog(7, tnLogModule().c_str(), L"KXR Index file exists");
        return {index, true};
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"KXR Index file does not exist");
    // No error is raised here: the delegate gets the off-line path, and its parse decides the
    // result.
    return {file, false};
}

// makeDelegate uses m_cache, so m_cache must stay declared before m_delegate: members are
// initialised in declaration order. A failed load does not throw; it leaves m_delegate null for
// later calls to report.
tnGEAReaderPlugin::tnGEAReaderPlugin()
    : m_cache(std::make_unique<tnGEAPluginCache>()), m_delegate(makeDelegate(kFileServerLibrary)) {}

tnGEAReaderPlugin::~tnGEAReaderPlugin() {
    // The delegate's code lives in a library the cache loaded, so the delegate goes before the
    // cache.
    m_delegate.reset();
    m_cache.reset();
}

std::shared_ptr<tnEPIReader> tnGEAReaderPlugin::makeDelegate(const wchar_t* library) {
    std::shared_ptr<tnEPIReader> reader(m_cache->reader(library));
    if (!reader) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to load the reader of \"%s\" (%s)", std::wstring(library),
                    m_cache->lastLoadError());
    }
    return reader;
}

// For the parse path, where a throw ends the work and parse turns it into kNoDelegate; the read
// calls test m_delegate themselves and do not throw.
tnEPIReader& tnGEAReaderPlugin::requireDelegate() const {
    if (!m_delegate) TN_THROW(tnException, L"The archive's reader has no delegate reader plug-in", kNoDelegate);
    return *m_delegate;
}

std::uint32_t tnGEAReaderPlugin::sourceFileCount(const SrvrParam& source) {
    return tnDelegateParse::sourceFileCount(source);
}

std::uint16_t tnGEAReaderPlugin::handleValue(const SrvrParam& source) {
    const auto value = ServerAttributes::GetDefaultHandleValue(source.serverAttributes.str());
    return value.isSet() ? value.get() : kDefaultHandleValue;
}

tnResult tnGEAReaderPlugin::parse(SrvrParam& source, compositionInfo& info, const Buffers& buffers) {
    try {
        return parseSource(source, info, buffers);
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s - error 0x%x (%s)", e.message(),
                    static_cast<std::uint32_t>(e.code()),
                    std::wstring(tnErrorStrings::getInstance().getText(e.code())));
        return e.code();
    }
}

tnEPIReader::Buffers tnGEAReaderPlugin::archiveBuffers(const SrvrParam& source, const tn::Path& index) const {
    // The part file's path comes from the asset item, so without one there is nowhere to restore
    // to.
    if (!source.m_assetItem) {
        TN_THROW(tnException, L"An archived file read through its index must be a clip of an EDL", kIndexParseFailed);
    }
    // One Parse object is shared by all the buffers of this parse, giving them the same index and
    // helper maker.
    auto shared = std::make_shared<EssenceArchiveFileBuffer::Parse>();
    shared->makeHelper = m_helperMaker;
    shared->index = index;
    EssenceArchiveFileBuffer::Record record;
    record.partPath = source.m_assetItem->partFile;
    Buffers list;
    for (std::uint32_t i = 0; i < sourceFileCount(source); ++i) {
        list.push_back(std::make_shared<EssenceArchiveFileBuffer>(record, shared));
    }
    return list;
}

tnResult tnGEAReaderPlugin::parseSource(SrvrParam& source, compositionInfo& info, const Buffers& buffers) {
    // Checked before the source is touched, so a missing plug-in leaves its file name as it was.
    requireDelegate();
    const IndexingStrategy strategy = IndexingStrategy::of(source);
    const std::wstring chosen = strategy.path.str();
    // A cut path would name another file.
    if (chosen.size() > SrvrParam::Text::kMaxChars) {
        TN_THROW(tnException, L"The path to read does not fit the source's file name: " + chosen,
                 TN_E_INVALID_PARAMETERS);
    }
    // The delegate opens whatever source.file names, so the choice is written back; the caller
    // sees the index path here after an indexed parse.
    source.file = chosen;
    TL_WriteLog(7, tnLogModule().c_str(), L"Indexing strategy using [%s]", chosen);

    tnResult result = TN_S_OK;
    if (strategy.useIndex) {
        const Buffers list = archiveBuffers(source, strategy.path);
        // Both branches set the flag before parsing, so that a reused delegate does not keep the
        // mode of an earlier parse.
        m_delegate->setReadAsIndex(true);
        result = parseThroughDelegate(source, info, list);
        // Negative results are failures, and any of them is reported as an index failure; zero and
        // positive results pass unchanged.
        if (result < 0) result = kIndexParseFailed;
    } else {
        // The extension is compared in lower case with its dot, so CLIP.AVI matches. If the AVI
        // plug-in cannot be loaded, m_delegate is left null, and later reads return kNoDelegate
        // too.
        if (tnUtils::Strings::ToLower(strategy.path.components().ext()) == L".avi") {
            m_delegate = makeDelegate(kAviLibrary);
            requireDelegate();
        }
        m_delegate->setReadAsIndex(false);
        result = parseThroughDelegate(source, info, buffers);
    }
    // Taken even when the parse failed, hence the null check; the handle value can only be set
    // once the delegate has made a composition.
    m_composition = m_delegate->getComposition();
    if (m_composition) m_composition->setHandleValue(handleValue(source));
    return result;
}

tnResult tnGEAReaderPlugin::parseThroughDelegate(SrvrParam& source, compositionInfo& info, const Buffers& buffers) {
    return tnDelegateParse::connectAndParse(*m_delegate, source, info, buffers);
}

tnResult tnGEAReaderPlugin::readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length,
                                           std::uint32_t* clipLength, tnFrameInfo* info) {
    if (!m_delegate) return kNoDelegate;
    return m_delegate->readVideoFrame(n, buffer, length, clipLength, info);
}

tnResult tnGEAReaderPlugin::readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                                      std::vector<tnAudioTimeline>& timelines) {
    if (!m_delegate) return kNoDelegate;
    return m_delegate->readAudio(n, frames, buffer, bytes, timelines);
}

tnResult tnGEAReaderPlugin::readData(std::uint32_t n, void* buffer, std::uint32_t* length) {
    if (!m_delegate) return kNoDelegate;
    return m_delegate->readData(n, buffer, length);
}

tnResult tnGEAReaderPlugin::frameInfo(bool straight, std::int32_t* first, std::int32_t* second) {
    if (!m_delegate) return kNoDelegate;
    return m_delegate->frameInfo(straight, first, second);
}

// Releases what the delegate holds but keeps the delegate object itself, which goes with this
// reader or when another replaces it.
tnResult tnGEAReaderPlugin::release(bool deleteSource) {
    if (!m_delegate) return kNoDelegate;
    return m_delegate->release(deleteSource);
}
