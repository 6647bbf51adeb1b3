/*
 * Answers the engine's transfer requests: dispatch unpacks a message into members, runs the
 * matching method and sends the reply those members make up. Init comes first, because it stores
 * the plug-in name the writer loads use and installs the callback the transfers report through.
 * Transform then tests for a plain copy and hands the work to the runner as a copy, flattened or
 * EDL transfer. A job sent as XML takes a detour through a short-lived file and ends in the same
 * Transform. Both transform entry points turn exceptions into result codes, so a failed transfer
 * can still be answered.
 */
#include "tnTransferServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <list>
#include <system_error>
#include <utility>

#include "FileFunctions.h"
#include "HostName.h"
#include "Instancing.h"
#include "NativePath.h"
#include "Registry.h"
#include "ServerAttributes.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "tnComResults.h"
#include "tnEPIBase.h"
#include "tnLogModule.h"
#include "tnMarshalFailure.h"
#include "tnPluginLibraryCache.h"
#include "tnTransformXMLReader.h"

namespace {

template <typename... Args>
void transferLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

bool sameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return tnUtils::Strings::ToLower(a) == tnUtils::Strings::ToLower(b);
}

// The file name without folder and extension, as the copy test compares it.
std::wstring baseNameOf(const std::wstring& file) {
    const std::size_t slash = file.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? file : file.substr(slash + 1);
    // Only the last extension goes: "media/clip.v2.mxf" gives "clip.v2", and ".mxf" gives an empty
    // name.
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return name;
}

constexpr const wchar_t* kSettingsKey = L"Software\\Tolvern\\Halvex";
constexpr const wchar_t* kAllowedPeersValue = L"Engine Allowed Peers";

bool isLoopbackAddress(std::uint32_t address) { return (address >> 24) == 127; }

// The addresses the setting names; this host's own when it names none.
std::vector<std::wstring> allowedPeerNames() {
    std::wstring setting;
    try {
        setting = tnUtils::Registry::ReadLocalMachineString(kSettingsKey, kAllowedPeersValue);
    } catch (const tnException&) {
        // No setting: this host only.
    }
    std::vector<std::wstring> names;
    std::wstring current;
    // The added comma ends the last name, so it needs no extra step after the loop. In "hostA,
    // hostB" the blank after the comma finds nothing collected and adds no empty name.
    for (const wchar_t c : setting + L",") {
        if (c == L',' || c == L' ' || c == L'\t' || c == L';') {
            if (!current.empty()) names.push_back(std::exchange(current, {}));
        } else {
            current.push_back(c);
        }
    }
    // A setting made up of separators alone ends up here too, just like a missing one.
    if (names.empty()) {
        names.push_back(L"localhost");
        try {
            names.push_back(tnUtils::Host::GetLocalHostName());
        } catch (const std::exception&) {
            // Without a host name only loopback is this host.
        }
    }
    return names;
}

}  // namespace

// A null runner is accepted: Init then skips the callback and Transform returns TN_E_FAIL. The
// plug-in cache exists from here until destruction, so pluginCache() can dereference it unchecked.
tnTransferServer::tnTransferServer(std::unique_ptr<tnTransferRunner> runner)
    : tnSocketServer(tnCom::kTransferInterface,
                     static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kTransferPort))),
      m_runner(std::move(runner)),
      m_pluginCache(std::make_unique<tnEPIPluginCache>()) {}

tnTransferServer::~tnTransferServer() {
    // The receiver thread runs dispatch, which uses the members reset below, so it has to end
    // first. Leaving this to the base destructor would be too late, as this class's members would
    // already be gone.
    stopReceiver();
    m_pluginName.clear();
    // These resets drop only this object's share; a writer or capabilities object still held
    // elsewhere lives on, and its code stays loaded even after the cache is gone.
    m_writer.reset();
    m_sequenceWriter.reset();
    m_restoreFromArchiveWriter.reset();
    m_sourceCapabilities.reset();
    m_capabilities.reset();
    m_pluginCache.reset();
}

bool tnTransferServer::isPeerAllowed(const std::wstring& peerHost) {
    const std::uint32_t peer = tnSocketBase::resolveHost(peerHost);
    // An address of 0 means the name did not resolve. Such a peer is refused, while an unresolved
    // name in the list is merely skipped, so one bad entry does not spoil the others. The list is
    // read anew on each call, so a changed setting counts from the next connection.
    if (peer == 0) return false;
    for (const std::wstring& name : allowedPeerNames()) {
        const std::uint32_t allowed = tnSocketBase::resolveHost(name);
        if (allowed == 0) continue;
        // Every loopback address is this host, whichever one a name gives.
        if (allowed == peer || (isLoopbackAddress(allowed) && isLoopbackAddress(peer))) return true;
    }
    return false;
}

bool tnTransferServer::isPeerAllowed() const {
    const std::wstring peer = getPeerHost();
    if (isPeerAllowed(peer)) return true;
    transferLog(3, L"TransferServer: Refusing connection from %s (not in \"%s\")", peer, kAllowedPeersValue);
    return false;
}

void tnTransferServer::dispatch(std::uint16_t methodId, tnMarshalBuffer& body) {
    std::vector<std::uint8_t> jobXml;
    // The job XML lives only as long as this call, and the message code reaches it through this
    // pointer. The guard below resets the pointer on every way out, exceptions included, so it
    // never refers to a vector that is gone.
    m_jobXml = &jobXml;
    struct ClearJob {
        std::vector<std::uint8_t>*& field;
        ~ClearJob() { field = nullptr; }
    } clearJob{m_jobXml};

    // Fills the request members that the cases pass on, so it must run before the switch. The
    // cases leave their results in members as well, for marshalMessage to pack.
    unmarshalMessage(methodId, body);
    switch (methodId) {
        case MSHL_METHOD_TRANSFER_INIT:
            m_result = Init(m_requestPluginName, m_logLevel);
            break;
        case MSHL_METHOD_TRANSFORM:
            m_result = Transform(m_movieType, m_sourceMovieId, m_clipSelector, m_destinationMovieId, m_source,
                                 m_destination, m_allowMixed);
            break;
        case MSHL_METHOD_TRANSFORM_XML:
            m_result = Transform_XML(jobXml);
            break;
        case MSHL_METHOD_GET_TRANSFER_VERSION:
            m_result = getTransferVersion(m_version);
            break;
        case MSHL_METHOD_GET_TRANSFER_REULTS:
            m_result = GetResults(m_resultLines);
            break;
        default:
            transferLog(3, L"TransferServer: Invalid MethodID (%d)\n", methodId);
            TNCOM_FAIL(tnCom::kWrongMethod);
    }
    tnMarshalBuffer reply;
    // A reply carries the request's number plus one: job request 304 is answered with 305.
    const auto replyId = static_cast<std::uint16_t>(methodId + 1);
    marshalMessage(replyId, reply);
    try {
        sendPacket(replyId, reply);
    } catch (...) {
        transferLog(3, L"TransferServer: Problem responding...\n");
        throw;
    }
}

tnResult tnTransferServer::Init(const std::wstring& pluginName, std::uint8_t logLevel) {
    // Set before the first log line, so that line already follows the level the request asks for.
    TL_ConfigChanged(static_cast<char>(logLevel));
    transferLog(7, L"tnTransferServer::Init (%s)", pluginName);
    // Stored before the load is tried, so the name stays set even when Init fails.
    m_pluginName = pluginName;
    // The holder takes the callback as it is now; a later setCallback does not reach the messenger
    // until Init runs again.
    if (m_runner) m_runner->installCallback(std::make_shared<CCallback>(m_callback));

    const std::wstring library = tnUtils::Strings::ToWide(tnEPIPluginCache::moduleName(pluginName));
    // Replaces the capabilities of an earlier Init; after a failed load the slot is empty.
    m_capabilities = m_pluginCache->createShared<tnEPICapabilities>(pluginName, tnEPIBase::kCapabilities);
    if (m_capabilities) {
        // The version is packed one part to a byte from the top: 0x05020100 is logged as 5.2.1,
        // and the lowest byte is not shown.
        const std::uint32_t version = m_capabilities->version();
        transferLog(6, L"Halvex Engine plugin <%s>  (version: %d.%d.%d) successfully loaded", library, version >> 24,
                    (version >> 16) & 0xFF, (version >> 8) & 0xFF);
        return TN_S_OK;
    }
    // Fetched before anything is logged, since the calls made for logging could change the
    // system's last error.
    const std::uint32_t error = halvex::platform::lastSystemError();
    transferLog(3, L"Failed to LoadLibrary for %s - error(0x%x) follows:", library, error);
    const std::wstring reason = m_pluginCache->lastLoadError();
    if (!reason.empty()) transferLog(3, L"%s", reason);
    return kWritePluginNotLoaded;
}

tnResult tnTransferServer::getTransferVersion(std::int32_t& version) {
    version = kTransferVersion;
    return TN_S_OK;
}

tnResult tnTransferServer::GetResults(ResultLines& lines) {
    std::list<std::pair<signed char, std::wstring>> entries;
    TL_GetErrorAndWarningStack(&entries);
    transferLog(7, L"GetResults returning %d logs", entries.size());
    for (const auto& [level, line] : entries) {
        // Lower levels are more serious: this class logs failures at 2 and 3 and progress at 6 and
        // 7, so only the former kind is returned.
        if (level <= 3) lines.push_back(line);
    }
    return TN_S_OK;
}

// Needs the name stored by Init. Each call asks the factory for another object and lets go of the
// one in the slot; the two loaders below work the same way.
void tnTransferServer::_loadWriter() {
    m_writer = m_pluginCache->createShared<tnEPIWriter>(m_pluginName, tnEPIBase::kWriter);
}

void tnTransferServer::_loadSequenceWriter() {
    m_sequenceWriter = m_pluginCache->createShared<tnEPISequenceWriter>(m_pluginName, tnEPIBase::kSequenceWriter);
}

void tnTransferServer::_loadRestoreFromArchiveWriter() {
    m_restoreFromArchiveWriter =
        m_pluginCache->createShared<tnEPIRestoreFromArchiveWriter>(m_pluginName, tnEPIBase::kRestoreFromArchiveWriter);
}

// Makes an object from the source's plug-in just to test its type, and frees it on return. Without
// a runner the answer is no, as only the runner knows the copy reader type.
bool tnTransferServer::sourceHasCopyReader(const SrvrParam& source) {
    std::unique_ptr<tnEPIBase> object(
        m_pluginCache->createInterface(source.serverNameType.str(), tnEPIBase::kCopyReader));
    return object && m_runner && m_runner->isCopyReader(*object);
}

bool tnTransferServer::_canTransferCopy(const SrvrParam& source, SrvrParam& destination) {
    // Case is ignored here as in the plug-in cache, so two spellings of one plug-in count as the
    // same server type.
    if (!sameTextIgnoringCase(source.serverNameType.str(), destination.serverNameType.str())) return false;
    if (source.videoWrapper != destination.videoWrapper) return false;
    if (!destination.possibleOutputVideoTypes.empty()) return false;
    if (destination.transportType == TRANSPORT_API) return false;
    // This change stays even when a later test rules the copy out, so the flattened or EDL
    // transfer then sees TRANSPORT_SMB too.
    if (destination.transportType == TRANSPORT_UNKNOWN) destination.transportType = TRANSPORT_SMB;
    // Both must be unset (-1). An in point of 0 already rules out the copy, even though it names
    // the start.
    if (source.inPoint != -1 || source.m_Duration != -1) return false;
    if (!sourceHasCopyReader(source)) return false;
    const std::wstring sourceFile = source.file.str();
    const std::wstring destinationFile = destination.file.str();
    // Names are compared only when both are given. Case matters but the extension does not:
    // clip.mxf matches clip.mov, while Clip.mxf does not match clip.mxf.
    if (!sourceFile.empty() && !destinationFile.empty() && baseNameOf(sourceFile) != baseNameOf(destinationFile))
        return false;
    return !ServerAttributes::GetDisallowCopyTransfer(destination.serverAttributes.str());
}

tnResult tnTransferServer::chooseTransfer(EMovieType movieType, std::int32_t sourceMovieId, std::int32_t clipSelector,
                                          std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination,
                                          bool allowMixed) {
    // The three lambdas only bind the arguments; nothing runs until one is called. They use
    // m_runner unchecked, relying on the test in Transform.
    auto copy = [&] { return m_runner->transformCopy(*this, sourceMovieId, destinationMovieId, source, destination); };
    auto flattened = [&] {
        return m_runner->transformFlattened(*this, sourceMovieId, destinationMovieId, source, destination, allowMixed);
    };
    auto edl = [&] { return m_runner->transformEDL(*this, sourceMovieId, destinationMovieId, source, destination); };

    if (movieType == kAs02MovieType) {
        if (destination.eSrvrType != kAs02ServerType) {
            transferLog(3, L"Can not create AS-02 bundles on Server Type [%s]", destination.serverNameType.str());
            return kNoAs02Destination;
        }
        // A selector of -1 means no single clip was chosen. With a copy possible, -1 copies, while
        // a selector of 2 still goes through the flattened transfer.
        if (_canTransferCopy(source, destination)) return clipSelector == -1 ? copy() : flattened();
        // Reached only when no copy is possible: a whole AS-02 source is then refused, but a
        // chosen clip, or a source of another type, is flattened.
        if (clipSelector == -1 && source.eSrvrType == kAs02ServerType) {
            transferLog(3, L"Can not transfer AS-02 bundles, only versions");
            return kNoAs02Bundles;
        }
        return flattened();
    }
    // The copy test comes before the movie type, so even an EDL movie is copied when it passes.
    if (_canTransferCopy(source, destination)) return copy();
    switch (movieType) {
        case MOVIE_TYPE_FLAT:
            return flattened();
        case MOVIE_TYPE_EDL:
        case MOVIE_TYPE_ARCHIVE:
            return edl();
        default:
            // For the remaining movie types the source decides: without a URN type it is treated
            // as an EDL, otherwise as flat.
            return source.urntype == TN_URN_UNDEF ? edl() : flattened();
    }
}

tnResult tnTransferServer::Transform(EMovieType movieType, std::int32_t sourceMovieId, std::int32_t clipSelector,
                                     std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination,
                                     bool allowMixed) {
    if (!m_runner) return TN_E_FAIL;
    try {
        return chooseTransfer(movieType, sourceMovieId, clipSelector, destinationMovieId, source, destination,
                              allowMixed);
    } catch (...) {
        transferLog(2,
                    L"***** Halvex Engine encountered a serious unexpected error during transfer "
                    L"(tnTransferServer::Transform, 0x%08x) *****",
                    halvex::platform::lastSystemError());
        return TN_E_FAIL;
    }
}

tnResult tnTransferServer::Transform_XML(const std::vector<std::uint8_t>& jobXml) {
    try {
        return transformJobXml(jobXml);
    } catch (const tnException& e) {
        // A tnException keeps its own code for the reply. Transform catches its own exceptions, so
        // those seen here come from the steps around it, such as saving or parsing the job.
        transferLog(3, L"Uncaught exception in Transform_XML [%x:%s] From [%s(%d)]",
                    static_cast<std::uint32_t>(e.code()), e.message(), e.file(), e.line());
        return e.code();
    } catch (...) {
        transferLog(3, L"Uncaught exception in Transform_XML");
        return TN_E_FAIL;
    }
}

namespace {

// The job file holds the servers' passwords: it is made for the engine's user
// alone and never over an existing file.
void saveJobFile(const std::vector<std::uint8_t>& bytes, const tn::Path& path) {
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(path, error);
    if (error) TN_THROW(tnException, L"Job file path cannot be used", TN_E_FAIL);
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) TN_THROW(tnException, L"Job file cannot be created", TN_E_FAIL);
    std::size_t written = 0;
    // A write may take only part of the data: if 4096 of 10000 bytes go out, the next one starts
    // at offset 4096 with 5904 left. One interrupted by a signal is simply tried again.
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR) continue;
        // A step of 0 counts as a failure too, or the loop might never end. The partial file is
        // removed before throwing, since it may already hold passwords.
        if (step <= 0) {
            ::close(fd);
            ::unlink(native.c_str());
            TN_THROW(tnException, L"Job file cannot be written", TN_E_FAIL);
        }
        written += static_cast<std::size_t>(step);
    }
    ::close(fd);
}

}  // namespace

tnResult tnTransferServer::transformJobXml(const std::vector<std::uint8_t>& jobXml) {
    std::wstring name;
    tnUtils::Files::GenerateTempFilename(name);
    const tn::Path path = tnUtils::Storage::GetTolvernCommonAppDataFolder() + tn::Path::file(name);
    saveJobFile(jobXml, path);
    transferLog(7, L"Saved job xml to temp file[%s]", path.str());

    tnTransformXMLReader job;
    const tnResult parsed = job.parseFile(path.str());
    // Read once, the passwords in it are not left behind.
    tnUtils::Files::DeleteFileIfExists(path);
    // Checked only after the delete, so a job that parses with an error code leaves no file
    // either.
    if (parsed != TN_S_OK) return parsed;
    transferLog(7, L"Parsed job xml  - about to bind data");
    const tnResult bound = job.bind();
    if (bound != TN_S_OK) return bound;
    transferLog(7, L"Preparing to transform media");
    // Works on copies because the transfer may change the records, as the copy test does with the
    // destination's transport.
    SrvrParam source = job.source();
    source.fileList = job.source().fileList;
    SrvrParam destination = job.destination();
    destination.fileList = job.destination().fileList;
    // A job names no single clip, hence -1: an AS-02 job from an AS-02 server is either copied
    // whole or refused with kNoAs02Bundles.
    return Transform(job.movieType(), job.oldMovieId(), -1, job.newMovieId(), source, destination, job.allowMixed());
}
