#include "Metadata.h"

#include <cassert>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <tuple>
#include <utility>

#include "AssetManagement.h"
#include "FileFunctions.h"
#include "NativePath.h"
#include "TolvernLog.h"
#include "XSLT.h"
#include "tnErrorStringTable.h"
#include "tnEssenceFtp.h"
#include "tnPath.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kFtpScheme[] = L"ftp://";
constexpr std::size_t kFtpSchemeLength = 6;
constexpr wchar_t kMessageSuffix[] = L"_TN.xml";
constexpr wchar_t kServerPrefix[] = L"$SRV.";
constexpr wchar_t kEnding[] = L".xml";
constexpr std::int32_t kFtpPort = 21;

template <typename... Args>
void log(char level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(level, TN_MAMPlugin::kLogModule, format, args...);
}

bool isFtp(const std::wstring& text) { return text.rfind(kFtpScheme, 0) == 0; }

// An upload step that failed: the text reaches the log through the upload's
// one handler.
[[noreturn]] void fail(const wchar_t* text, tnResult code, tn::ThrowSite site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, text, code);
}

// The native file of a path of the system's form; empty with the error set
// when its drive or share is not mapped here.
fs::path nativeFile(const std::wstring& file, std::error_code& error) {
    return halvex::platform::nativePath(tn::Path(file, tn::Path::eFile), error);
}

// A whole file as read: not opened (error set), opened with a read that
// failed (error set), or all its bytes.
struct FileRead {
    bool opened = false;
    std::error_code error;
    std::string bytes;
};

std::error_code lastError() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

FileRead readWhole(const std::wstring& file) {
    FileRead read;
    const fs::path native = nativeFile(file, read.error);
    if (read.error) return read;
    errno = 0;
    std::ifstream in(native, std::ios::binary);
    if (!in) {
        read.error = lastError();
        return read;
    }
    read.opened = true;
    read.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) read.error = std::error_code(EIO, std::generic_category());
    return read;
}

// Places the bytes at the destination in one step: written to a hidden file
// beside it, then renamed over it. A system watching the folder never picks up
// a part-written file, and two deliveries of one name leave one of them whole.
std::error_code placeFile(const std::wstring& destination, const std::string& bytes) {
    std::error_code error;
    const fs::path native = nativeFile(destination, error);
    if (error) return error;
    std::wstring temporary;
    tnUtils::Files::GenerateTempFilename(temporary);
    const fs::path partial = native.parent_path() / (L"." + temporary);
    {
        errno = 0;
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) return lastError();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) error = lastError();
    }
    if (!error) fs::rename(partial, native, error);
    if (error) fs::remove(partial);
    return error;
}

// What the upload sends: the transform's text, or the whole message file.
std::string uploadData(const std::wstring& messageFile, const std::wstring& xsltFile) {
    FileRead read = readWhole(messageFile);
    if (!read.opened) fail(L"Failed to open source metdata file", TN_E_SOURCE_OPEN);
    if (!xsltFile.empty()) {
        std::string text;
        tnUtils::XSLT::XSLTtoString(messageFile, xsltFile, &text);
        return text;
    }
    if (read.error || read.bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        fail(L"Metadata file read failed", TN_E_READ);
    }
    if (read.bytes.empty()) fail(L"Metadata file contains no data", TN_E_READ);
    return std::move(read.bytes);
}

// The port of an authority: its leading decimal digits; 0 when there are none.
std::int32_t portOf(const std::wstring& text) {
    std::int32_t port = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        // Past any TCP port already: connect refuses it as it stands.
        if (port > 0xFFFF) break;
        port = port * 10 + (c - L'0');
    }
    return port;
}

// The text before the first separator, and the rest after it (empty without one).
std::pair<std::wstring, std::wstring> splitAt(const std::wstring& text, wchar_t separator) {
    const std::size_t at = text.find(separator);
    if (at == std::wstring::npos) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

// The kinds each notice sends, by output mode 0 to 3.
constexpr int kStartedKinds[] = {tnMAMSettings::kNoKind, tnMAMSettings::kNoKind, tnMAMSettings::kStartSuccess,
                                 tnMAMSettings::kNoKind};
constexpr int kCompletedKinds[] = {tnMAMSettings::kNoKind, tnMAMSettings::kEndSuccess, tnMAMSettings::kNoKind,
                                   tnMAMSettings::kEndSuccess};
constexpr int kFailedKinds[] = {tnMAMSettings::kNoKind, tnMAMSettings::kNoKind, tnMAMSettings::kTransferFailure,
                                tnMAMSettings::kTransferFailure};

}  // namespace

tnMetadataFtpTarget splitFtpTarget(const std::wstring& ftpTarget, const std::wstring& ending) {
    // The authority ends at the first slash. An address without a remote
    // folder ("ftp://host") has only the backslash before the name.
    std::size_t cut = ftpTarget.find(L'/');
    if (cut == std::wstring::npos) cut = ftpTarget.rfind(L'\\');
    const std::wstring authority = ftpTarget.substr(0, cut);
    const std::wstring remotePath = cut == std::wstring::npos ? std::wstring(L"\\") : ftpTarget.substr(cut);

    tnMetadataFtpTarget target;
    const std::size_t at = authority.find(L'@');
    const std::wstring server = at == std::wstring::npos ? authority : authority.substr(at + 1);
    if (at != std::wstring::npos) std::tie(target.user, target.password) = splitAt(authority.substr(0, at), L':');
    std::wstring portText;
    std::tie(target.host, portText) = splitAt(server, L':');
    target.port = portOf(portText);
    if (target.port == 0) target.port = kFtpPort;

    const tn::Path path(remotePath, tn::Path::eFile);
    std::wstring name = path.components().fname();
    if (const std::size_t dot = name.find(L'.'); dot != std::wstring::npos) name.erase(0, dot + 1);
    target.remoteName = name + ending;
    target.remoteFolder = path.components().folder();
    return target;
}

TN_MAMPlugin::TN_MAMPlugin(const std::wstring& name, tnMAMSettings settings)
    : IMamPluginBase(name), m_settings(std::move(settings)) {}

void TN_MAMPlugin::configure(CBrowseCfg*) {}

void TN_MAMPlugin::unconfigure(CBrowseCfg*) {}

tnResult TN_MAMPlugin::pendingTransfer(const MAMTransferRecord*) { return kNotImplemented; }

tnResult TN_MAMPlugin::movieTransferred(const MAMTransferRecord*) { return kNotImplemented; }

tnResult TN_MAMPlugin::startedTransfer(const MAMTransferRecord* record) { return notice(record, kStartedKinds); }

tnResult TN_MAMPlugin::transferCompleted(const MAMTransferRecord* record) { return notice(record, kCompletedKinds); }

tnResult TN_MAMPlugin::transferFailed(const MAMTransferRecord* record) { return notice(record, kFailedKinds); }

tnResult TN_MAMPlugin::notice(const MAMTransferRecord* record, const KindsByMode& kinds) const {
    assert(record);
    const std::int32_t mode = record->params.dest.metadataOutputMode;
    if (mode < 0 || mode >= static_cast<std::int32_t>(std::size(kinds))) return TN_S_OK;
    const int kind = kinds[mode];
    if (kind == tnMAMSettings::kNoKind) return TN_S_OK;
    // The host's transfer threads call here: a failure goes back as a result
    // code, never as an exception into the host.
    try {
        return _sendNotification(*record, kind);
    } catch (const tnException& e) {
        return tnFailed(e.code()) ? e.code() : TN_E_FAIL;
    } catch (...) {
        return TN_E_FAIL;
    }
}

tnResult TN_MAMPlugin::_sendNotification(const MAMTransferRecord& record, int kind) const {
    const TransferParams& transfer = record.params;
    const SrvrParam& destination = transfer.dest;
    const std::wstring folder =
        (kind == tnMAMSettings::kTransferFailure ? destination.metadataFailurePath : destination.metadataSuccessPath)
            .str();
    const std::wstring messageFile =
        tn::Path(tnUtils::AssetManagement::CreateMetadataMsgFileName(&transfer, L"", kMessageSuffix), tn::Path::eFile)
            .str();
    std::wstring name;
    if (!destination.file.empty()) {
        tnUtils::Files::GenerateLegalFilename(destination.file.str(), name, false);
    } else {
        name = tn::PathSplitter(tnUtils::AssetManagement::CreateMetadataMsgFileName(&transfer, L"", L""), true).fname();
    }
    // An empty folder would put the file at the top of the file system.
    if (folder.empty()) {
        log(4, L"No metadata folder configured for \"%s\" - metadata output not delivered", record.serverName);
        return TN_E_METADATA_OUTPUT_DELIVER;
    }
    const std::wstring target = isFtp(folder) ? folder + L"\\" + name : tn::Path::folder(folder + L"\\").str() + name;
    const std::wstring xsltFile = m_settings.xsltFile(record.serverName, kind);
    if (!xsltFile.empty()) {
        log(6, L"Metadata output will be transformed using the XSLT file found at : \"%s\"", xsltFile);
    }
    return _sendMetadataMessage(messageFile, target, xsltFile);
}

tnResult TN_MAMPlugin::_sendMetadataMessage(const std::wstring& messageFile, const std::wstring& target,
                                            const std::wstring& xsltFile) {
    log(6, L"Sending TN EDL");
    try {
        const std::wstring found = _findMetadataFile(messageFile);
        if (found.empty()) return TN_E_FAIL;
        if (isFtp(target)) return _uploadMetadataFile(found, target.substr(kFtpSchemeLength), xsltFile, kEnding);
        return _copyMetadataFile(found, target, xsltFile, kEnding);
    } catch (...) {
        log(2, L"Unhandled exception in _sendMetadataMessage");
        throw;
    }
}

std::wstring TN_MAMPlugin::_findMetadataFile(const std::wstring& file) {
    if (file.empty()) return {};
    std::error_code error;
    const fs::path native = nativeFile(file, error);
    if (!error && std::ifstream(native, std::ios::binary)) return file;
    const tn::PathSplitter parts(file, true);
    return parts.folder() + kServerPrefix + parts.fileName();
}

tnResult TN_MAMPlugin::_copyMetadataFile(const std::wstring& messageFile, const std::wstring& target,
                                         const std::wstring& xsltFile, const std::wstring& ending) {
    const tn::PathSplitter targetParts(target, true);
    std::wstring targetName = targetParts.fileName();
    const std::wstring messageBase = tn::PathSplitter(messageFile, true).fname();
    // A target named after a "$SRV." message file loses the prefix.
    if (const std::size_t dot = targetName.find(L'.');
        dot != std::wstring::npos && messageBase.rfind(targetName.substr(0, dot), 0) == 0) {
        targetName.erase(0, dot + 1);
    }
    const std::wstring destination = targetParts.folder() + targetName + ending;

    std::string bytes;
    if (!xsltFile.empty()) {
        tnUtils::XSLT::XSLTtoString(messageFile, xsltFile, &bytes);
        if (bytes.empty()) return TN_E_METADATA_OUTPUT_DELIVER;
        log(6, L"Copying TN metadata file from [%s] to [%s] using XSLT transform [%s]", messageFile, destination,
            xsltFile);
    } else {
        log(6, L"Copying TN metadata file from [%s] to [%s]", messageFile, destination);
        FileRead read = readWhole(messageFile);
        if (!read.opened &&
            (read.error == std::errc::no_such_file_or_directory || read.error == std::errc::not_a_directory)) {
            log(6, L"No TN metadata file to copy");
            return TN_S_OK;
        }
        if (read.error) {
            log(4, L"Failed to copy TN metadata file, error = %d", read.error.value());
            return TN_E_METADATA_OUTPUT_DELIVER;
        }
        bytes = std::move(read.bytes);
    }
    // A missing destination folder is a failure, not a missing message file.
    if (const std::error_code placed = placeFile(destination, bytes)) {
        log(4, L"Failed to copy TN metadata file, error = %d", placed.value());
        return TN_E_METADATA_OUTPUT_DELIVER;
    }
    return TN_S_OK;
}

tnResult TN_MAMPlugin::_uploadMetadataFile(const std::wstring& messageFile, const std::wstring& ftpTarget,
                                           const std::wstring& xsltFile, const std::wstring& ending) {
    const tnMetadataFtpTarget where = splitFtpTarget(ftpTarget, ending);
    try {
        const std::string data = uploadData(messageFile, xsltFile);
        // A transform that gave nothing delivers nothing, as a copy does not.
        if (data.empty()) return TN_E_METADATA_OUTPUT_DELIVER;
        log(6, L"About to connect to and login to the specified FTP server");
        // One write of all the data: no buffering needed.
        tnBufferedEssenceFtp ftp(0);
        if (tnFailed(ftp.initialise())) fail(L"failed to initialise ftp sockets", TN_E_FTP_CONNECT);
        if (tnFailed(ftp.connect(where.host, where.port, where.user, where.password, false))) {
            fail(L"failed to connect to ftp server", TN_E_FTP_CONNECT);
        }
        if (tnFailed(ftp.login(where.user, where.password))) fail(L"failed to login to ftp server", TN_E_FTP_LOGIN);
        // Without the remote folder the file would land in whatever folder
        // the login starts in.
        if (tnFailed(ftp.setPath(where.remoteFolder.c_str(), where.remoteName.c_str()))) {
            fail(L"failed to change to the metadata folder on ftp server", TN_E_FTP_COMMAND);
        }
        if (ftp.exists()) {
            log(6, L"removing previously existing metadata file of the same name");
            ftp.remove();
        }
        log(7, L"creating the metadata file on the ftp server");
        if (tnFailed(ftp.create())) fail(L"failed to create metadata file on ftp server", TN_E_FTP_COMMAND);
        log(7, L"writing data into the metadata file on the ftp server");
        if (tnFailed(ftp.write(data.data(), static_cast<std::uint32_t>(data.size())))) {
            fail(L"failed to write file to ftp server", TN_E_FTP_COMMAND);
        }
        // Only the server's final reply says the file is stored.
        if (tnFailed(ftp.close())) fail(L"failed to write file to ftp server", TN_E_FTP_COMMAND);
        log(6, L"metadata file successfully written on the ftp server");
        ftp.disconnect();
        return TN_S_OK;
    } catch (const tnException& e) {
        log(4, L"Failed to output metadata file to ftp server.  Reason: %s", e.message());
        return tnFailed(e.code()) ? e.code() : TN_E_FAIL;
    } catch (...) {
        log(4, L"Failed to output metadata file to ftp server.  Reason: unknown");
        return TN_E_FAIL;
    }
}
