/*
 * Builds the full path of a transfer's message file from the transfer's source record. Both public
 * functions choose a folder and a base name and let named() make the name legal and join the
 * parts. The transfer pointer is dereferenced at once, so it must not be null.
 */
#include "AssetManagement.h"

#include "FileFunctions.h"
#include "TransferParams.h"
#include "tnException.h"
#include "tnPath.h"

namespace tnUtils::AssetManagement {
namespace {

// \\host\path of a server record.
std::wstring serverRoot(const SrvrParam& server) {
    return tn::PathCreator(server.TransferCredentials.strHost, server.path).get();
}

// The folder, then the prefix and the legal name joined without a separator.
tn::PathCreator named(tn::PathCreator folder, const std::wstring& prefix, const std::wstring& baseName) {
    std::wstring legal;
    tnUtils::Files::GenerateLegalFilename(baseName, legal, false);
    // Without a prefix the name itself is the next path part. With one, the prefix takes that
    // place and the name follows it directly: "MSG_" and "clip" give "MSG_clip".
    if (prefix.empty()) return folder.append(legal);
    folder.append(prefix).appendRaw(legal);
    return folder;
}

}  // namespace

std::wstring CreateMetadataMsgFileName(const TransferParams* transfer, const std::wstring& prefix,
                                       const std::wstring& suffix) {
    const SrvrParam& source = transfer->source;
    tn::PathCreator folder;
    if (!source.metadataTempPath.empty()) {
        folder.append(source.metadataTempPath).append(L"\\");
    } else {
        folder.append(serverRoot(source));
    }
    const std::wstring baseName = source.eSrvrType == SRVR_INTERPLAY_PUBLISH
                                      ? source.movieName.str()
                                      : tn::PathSplitter(source.file, true).fname();
    tn::PathCreator name = named(folder, prefix, baseName);
    // Added after the name was made legal, so the suffix goes in unchanged. It replaces ".xml", so
    // a caller's own suffix must include the extension.
    name.appendRaw(suffix.empty() ? std::wstring(L".xml") : suffix);
    return name.get();
}

std::wstring CreateMAMMsgFileName(const TransferParams* transfer, const std::wstring& prefix) {
    const SrvrParam::FileList files = transfer->source.sourceFiles();
    // front() below needs at least one entry.
    if (files.empty()) {
        TN_THROW(tnException, L"The transfer's source names no file for its message file", TN_E_FAIL);
    }
    const tn::PathSplitter first(files.front().path.str(), true);
    return named(tn::PathCreator(serverRoot(transfer->source)), prefix, first.fname() + L".xml").get();
}

}  // namespace tnUtils::AssetManagement
