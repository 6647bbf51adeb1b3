/*
 * Connects the transfer server to the copy, flattened and EDL transfers and carries out the copy
 * transfer itself. A copy loads the source's copy reader first and the destination's copy writer
 * second, then checks the destination paths, starts the parse and lets the writer pull from the
 * CReader. Outcomes travel two ways: as the returned result, and as progress or error reports
 * through the reader's callback holder. The same object also ties the server's callback to the
 * process-wide progress messenger for as long as it exists.
 */
#include "EngineTransfers.h"

#include <exception>

#include "CReader.h"
#include "EDLTransfer.h"
#include "FlattenedTransfer.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "TransferChecks.h"
#include "TransferProgressMessenger.h"
#include "tnEPIBase.h"
#include "tnEPICopy.h"
#include "tnLogModule.h"
#include "tnPluginLibraryCache.h"
#include "tnResult.h"
#include "tnTransferServer.h"

namespace {

template <typename... Args>
void transfersLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

// Used for log texts: a plug-in type is shown as its module name, and any other type is shown
// unchanged.
std::wstring pluginLibraryName(const SrvrParam& record) {
    const std::wstring type = record.serverNameType.str();
    return tnEPIPluginCache::isPluginName(type) ? tnUtils::Strings::ToWide(tnEPIPluginCache::moduleName(type)) : type;
}

class EngineTransfers : public tnTransferRunner {
public:
    // The messenger outlives the server and its callback client: it must not
    // keep pointing at them.
    ~EngineTransfers() override {
        if (m_installed) TransferProgressMessenger::getInstance().releaseCallback(m_installed.get());
    }
    void installCallback(std::shared_ptr<CCallback> callback) override {
        // Kept as a second reference before the move below empties the parameter; the destructor
        // needs the pointer to release the same callback.
        m_installed = callback;
        TransferProgressMessenger::getInstance().setCallback(std::move(callback));
    }
    bool isCopyReader(const tnEPIBase& object) const override {
        // The pointer form of the cast yields null for another plug-in object instead of throwing.
        return dynamic_cast<const tnEPICopyReader*>(&object) != nullptr;
    }
    tnResult transformCopy(tnTransferServer& server, std::int32_t sourceMovieId, std::int32_t destinationMovieId,
                           SrvrParam& source, SrvrParam& destination) override {
        return _transformCopy(server, sourceMovieId, destinationMovieId, source, destination);
    }
    tnResult transformFlattened(tnTransferServer& server, std::int32_t sourceMovieId, std::int32_t destinationMovieId,
                                SrvrParam& source, SrvrParam& destination, bool allowMixed) override {
        return FlattenedTransfer::_transformFlattened(server, sourceMovieId, destinationMovieId, source, destination,
                                                      allowMixed);
    }
    tnResult transformEDL(tnTransferServer& server, std::int32_t sourceMovieId, std::int32_t destinationMovieId,
                          SrvrParam& source, SrvrParam& destination) override {
        return _transformEDL(server, sourceMovieId, destinationMovieId, source, destination);
    }

private:
    std::shared_ptr<CCallback> m_installed;

    static tnResult _transformCopy(tnTransferServer& server, std::int32_t sourceMovieId,
                                   std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination);
    // Steps 5 to 8: the parse and the copy itself, once both plug-ins are there.
    static tnResult runCopy(CReader& reader, tnEPICopyWriter& writer, SrvrParam& source, SrvrParam& destination);
};

tnResult EngineTransfers::_transformCopy(tnTransferServer& server, std::int32_t sourceMovieId,
                                         std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination) {
    // The reader reaches the server's callback through this shared holder, not through the server
    // itself.
    auto holder = std::make_shared<CCallback>(server.callback());
    CReader reader(server.pluginCache(), holder, sourceMovieId, destinationMovieId);
    tnEPIPluginCache& cache = server.pluginCache();
    const std::wstring sourceType = source.serverNameType.str();
    reader.setCopyReader(cache.createShared<tnEPICopyReader>(sourceType, tnEPIBase::kCopyReader));
    // Only the copy reader is checked below; a source without a capabilities object still goes on
    // to the copy.
    reader.setCapabilities(cache.createShared<tnEPICapabilities>(sourceType, tnEPIBase::kCapabilities));

    tnResult result = TN_S_OK;
    if (!reader.hasCopyReader()) {
        transfersLog(7, L"Failed to load Transfer Engine plugin <%s>", pluginLibraryName(source));
        result = TN_E_READ_PLUGIN_LOAD;
    } else {
        // The writer is asked for only once the copy reader is there, so when both are missing the
        // read plug-in's error is the one returned.
        auto writer = cache.createShared<tnEPICopyWriter>(destination.serverNameType.str(), tnEPIBase::kCopyWriter);
        if (!writer) {
            transfersLog(7, L"Failed to load copy writer from plugin <%s>", pluginLibraryName(destination));
            result = TN_E_WRITE_PLUGIN_LOAD;
        } else {
            result = runCopy(reader, *writer, source, destination);
        }
    }
    // Both load failures and finished copies pass through here. Only an exact TN_S_OK counts as
    // success, so a cancelled transfer releases the reader with false.
    reader.release(result == TN_S_OK);
    return result;
}

tnResult EngineTransfers::runCopy(CReader& reader, tnEPICopyWriter& writer, SrvrParam& source, SrvrParam& destination) {
    TransferProgressMessenger::getInstance().setNumberOfClips(1);
    std::vector<tn::Path> copies;
    // For each source file the writer names the path it would write, from the bare file name. With
    // FTP the list stays empty, so the check below has no destination paths to compare.
    if (destination.transportType != TRANSPORT_FTP) {
        for (const SrvrParam::FileEntry& entry : source.sourceFiles())
            copies.push_back(writer.destinationFile(destination, entry.path.components().fileName()));
    }
    // This has to come before the parse and the copy, while nothing has been written yet: a
    // destination that is also a source would otherwise be overwritten while it is read.
    if (const tnResult refused = refuseSourceAsDestination(source, copies); tnFailed(refused)) {
        reader.reportTransferError(1, refused);
        return refused;
    }
    reader.reportParsing();
    CReader::FileBuffers files;
    tnResult result = reader.startCopyParse(source, files);
    // Stricter than tnFailed: a success code other than TN_S_OK also stops here and is reported as
    // an error, since the writer needs a started parse.
    if (result != TN_S_OK) {
        transfersLog(4, L"Failed to parse source movie %s for Transfer Copy", source.file.str());
        reader.reportTransferError(1, result);
        return result;
    }
    try {
        result = writer.copyTransfer(destination, reader, nullptr);
        // Three outcomes: TN_S_OK sends the closing progress message, a failure sends an error,
        // and another success code, such as a cancellation, is returned without either message.
        if (result == TN_S_OK) {
            reader.progressMessage(0, L"", 0, false);
        } else if (tnFailed(result)) {
            reader.reportTransferError(1, result);
        }
    } catch (...) {
        transfersLog(2,
                     L"***** Serious unexpected error during transfer (tnTransferServer::_transformCopy, 0x%08x) "
                     L"*****",
                     halvex::platform::lastSystemError());
        // Whatever copyTransfer throws ends here as a plain TN_E_FAIL, so _transformCopy still
        // reaches its release of the reader.
        result = TN_E_FAIL;
        reader.reportTransferError(1, TN_E_FAIL);
    }
    return result;
}

}  // namespace

std::unique_ptr<tnTransferRunner> makeEngineTransfers() { return std::make_unique<EngineTransfers>(); }
