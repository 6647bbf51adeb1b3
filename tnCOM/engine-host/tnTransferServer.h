#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnSocketServer.h"
#include "tnTransfer.h"
#include "tnTransferRunner.h"

class tnEPICapabilities;
class tnEPIPluginCache;
class tnEPIRestoreFromArchiveWriter;
class tnEPISequenceWriter;
class tnEPIWriter;
class tnTransferCB;

// The engine's end of the engine request conversation, one per engine
// process. Server-driven: accept the control server's request connection into
// this object (tnSocketBase::accept on a listener of port 60774 + 16 x
// instance), check the peer (isPeerAllowed), set the callback client, then
// startReceiver; requests are served one after another on the receiver
// thread, the transfer of 302 running to its end inside the request.
// Stand-alone: set the callback sink, then call Init and Transform directly;
// the socket is never opened.
//
//   tnTransferServer server(makeEngineTransfers());
//   server.setCallback(&callbackClient);
//   server.Init(L"GenericFileServer", level);
//   server.Transform(...);
//
// Transform chooses a copy, flattened or EDL transfer and hands it to the
// runner; _canTransferCopy is the copy test.
class tnTransferServer : public tnTransfer, public tnSocketServer {
public:
    // Results of this conversation.
    static constexpr tnResult kWritePluginNotLoaded = TN_E_WRITE_PLUGIN_LOAD;
    static constexpr tnResult kReadPluginNotLoaded = TN_E_READ_PLUGIN_LOAD;
    static constexpr tnResult kNoAs02Destination = TN_E_AS02_DESTINATION;
    static constexpr tnResult kNoAs02Bundles = TN_E_AS02_TRANSFER;
    // The server type code of the servers that hold AS-02 bundles.
    static constexpr std::int32_t kAs02ServerType = 25;
    // The movie type of an AS-02 movie, which has no name of its own.
    static constexpr EMovieType kAs02MovieType = static_cast<EMovieType>(4);

    // Owns the runner and a new plug-in cache; the socket is set up for the
    // instanced request port, not opened.
    explicit tnTransferServer(std::unique_ptr<tnTransferRunner> runner);
    ~tnTransferServer() override;

    // The callback client (not owned) every transfer reports through; set it
    // before Init and the first transfer.
    void setCallback(tnTransferCB* callback) { m_callback = callback; }
    tnTransferCB* callback() const { return m_callback; }

    // Whether the accepted request connection comes from a peer the setting
    // allows (the registry value "Engine Allowed Peers" under HKLM
    // Software\Tolvern\Halvex: host names or addresses separated by commas or
    // blanks; without it, this host only). A refused peer is logged; the
    // caller closes the connection unread.
    bool isPeerAllowed() const;
    static bool isPeerAllowed(const std::wstring& peerHost);

    tnResult Init(const std::wstring& pluginName, std::uint8_t logLevel) override;
    tnResult Transform(EMovieType movieType, std::int32_t sourceMovieId, std::int32_t clipSelector,
                       std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination,
                       bool allowMixed) override;
    tnResult getTransferVersion(std::int32_t& version) override;
    tnResult GetResults(ResultLines& lines) override;
    // The job XML of request 304: saved to a temporary file that only the
    // engine's user can read, read, deleted, and transformed. Exceptions
    // become result codes.
    tnResult Transform_XML(const std::vector<std::uint8_t>& jobXml);
    tnResult transformJobXml(const std::vector<std::uint8_t>& jobXml);

    // For the transfers (the runner): the plug-in cache, the destination's
    // plug-in name and capabilities, and the destination's writers, each
    // loaded into its slot (empty when the plug-in has none).
    tnEPIPluginCache& pluginCache() { return *m_pluginCache; }
    const std::wstring& pluginName() const { return m_pluginName; }
    const std::shared_ptr<tnEPICapabilities>& capabilities() const { return m_capabilities; }
    std::shared_ptr<tnEPICapabilities>& sourceCapabilities() { return m_sourceCapabilities; }
    const std::shared_ptr<tnEPIWriter>& writer() const { return m_writer; }
    const std::shared_ptr<tnEPISequenceWriter>& sequenceWriter() const { return m_sequenceWriter; }
    const std::shared_ptr<tnEPIRestoreFromArchiveWriter>& restoreFromArchiveWriter() const {
        return m_restoreFromArchiveWriter;
    }
    void _loadWriter();
    void _loadSequenceWriter();
    void _loadRestoreFromArchiveWriter();

    // The copy test of Transform; may change the destination's transport.
    bool _canTransferCopy(const SrvrParam& source, SrvrParam& destination);

protected:
    void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) override;

private:
    tnResult chooseTransfer(EMovieType movieType, std::int32_t sourceMovieId, std::int32_t clipSelector,
                            std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination,
                            bool allowMixed);
    bool sourceHasCopyReader(const SrvrParam& source);

    std::unique_ptr<tnTransferRunner> m_runner;
    tnTransferCB* m_callback = nullptr;
    std::unique_ptr<tnEPIPluginCache> m_pluginCache;
    std::shared_ptr<tnEPICapabilities> m_capabilities;
    std::shared_ptr<tnEPICapabilities> m_sourceCapabilities;
    std::shared_ptr<tnEPIWriter> m_writer;
    std::shared_ptr<tnEPISequenceWriter> m_sequenceWriter;
    std::shared_ptr<tnEPIRestoreFromArchiveWriter> m_restoreFromArchiveWriter;
    std::wstring m_pluginName;
};
