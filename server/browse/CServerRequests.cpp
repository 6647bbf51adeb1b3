/*
 * Answers one-off requests about a server by loading its type's plug-in for the length of a single
 * call. MovieExists and DeleteMovie go through askBrowser, which has askLoaded check the factory,
 * the capabilities and the entry points before the browser is asked. ValidateMovie and GetURNList
 * make no capability check and run Init, the question and UnInit themselves. What the plug-in made
 * must be gone before the Module that holds its code. Connect loads no plug-in and works from the
 * host login and the first volume.
 */
#include "CServerRequests.h"

#include <exception>
#include <memory>
#include <optional>

#include "CServer.h"
#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "CatalogueRecords.h"
#include "Module.h"
#include "NetworkShareConnection.h"
#include "ServerPluginEntries.h"
#include "SrvrBrowse.h"
#include "StringUtilities.h"
#include "tnEPIBase.h"
#include "tnException.h"
#include "tnMAMLoader.h"
#include "tnPath.h"

using namespace halvexServer;

namespace {

using serverPlugin::entry;
using serverPlugin::FactoryFn;
using serverPlugin::InitFn;
using serverPlugin::UnInitFn;

// A type of s3cloud gives tnps3cloud.so. The letter case stays as it is in the server record, for
// the loader and the log lines alike.
std::wstring libraryOf(const CServer& server) { return L"tnp" + server.serverNameType + L".so"; }

// The server type's plug-in for one call; empty when it does not load. The
// type comes from the catalogue: only a plain name reaches the loader.
halvex::platform::Module loadPlugin(const CServer& server) {
    if (!tnMAMLoader::isLibraryName(server.serverNameType)) return {};
    return serverPlugin::loadModule(tnUtils::Strings::ToUtf8(libraryOf(server)));
}

// Runs the plug-in part of a call while its library is loaded: an exception
// the plug-in made has its code in the library, so it must end here, and the
// call answers its failure.
template <typename Result, typename Call>
Result whileLoaded(const wchar_t* operation, const CServer& server, Result failure, Call&& call) {
    // The module is a local of the caller, so the library is still loaded while these handlers
    // read the exception and let it go. The value returned is the one the caller chose: false for
    // a question, TN_S_OK for ValidateMovie, kNotSupported for GetURNList.
    try {
        return call();
    } catch (const tnException& e) {
        serverLog(kLogError, L"%s failed : \"%s\" raised \"%s\" (0x%08x)", operation, libraryOf(server), e.message(),
                  static_cast<std::uint32_t>(e.code()));
    } catch (...) {
        serverLog(kLogError, L"%s failed : \"%s\" raised an exception", operation, libraryOf(server));
    }
    return failure;
}

// Init and UnInit are of use only as a pair, so browsingEntries hands out both or nothing, and its
// callers use the pointers without testing them again.
struct Entries {
    InitFn init = nullptr;
    UnInitFn unInit = nullptr;
};

std::optional<Entries> browsingEntries(const halvex::platform::Module& module) {
    Entries entries{entry<InitFn>(module, "Init"), entry<UnInitFn>(module, "UnInit")};
    if (!entries.init || !entries.unInit) return std::nullopt;
    return entries;
}

// Init and UnInit for ValidateMovie and GetURNList, which name the server
// type when either is missing.
std::optional<Entries> entriesNamingType(const halvex::platform::Module& module, const CServer& server) {
    auto entries = browsingEntries(module);
    if (!entries) serverLog(kLogError, L"failed to get browser entry points for server %s", server.serverNameType);
    return entries;
}

// What MovieExists and DeleteMovie say when the plug-in cannot answer.
struct CheckTexts {
    // Each text takes one name for its %s: the library's in the first two, the plug-in's display
    // name in the last two, since that name is known only after the capabilities object has been
    // made.
    const wchar_t* noFactory;
    const wchar_t* noCapabilities;
    const wchar_t* noBrowsing;
    const wchar_t* noEntries;
    // A mask of which one set bit is enough. A plug-in reporting 0x20 may delete, as 0x20 & 0x23
    // is 0x20, but is not asked whether a movie exists, as 0x20 & 0x03 is 0.
    std::uint32_t needed;
};

constexpr CheckTexts kMovieExistsTexts{L"MovieExists failed : \"%s\" does not have a factory.",
                                       L"MovieExists failed : \"%s\" did not provide its capabilities.",
                                       L"MovieExists failed : \"%s\" does not support browsing.",
                                       L"MovieExists failed : \"%s\" did not provide browsing entry points", 0x03};
constexpr CheckTexts kDeleteMovieTexts{L"DeleteMovie failed : \"%s\" does not have a factory.",
                                       L"DeleteMovie failed : \"%s\" did not provide its capabilities.",
                                       L"DeleteMovie failed : \"%s\" does not support browsing.",
                                       L"Failed to get browser entry points for server \"%s\"", 0x23};

// Asks the volume's browser through the loaded plug-in when its capabilities
// allow; false when they do not or no browser comes, and nothing (no final
// line) when the plug-in lacks its browsing entry points.
template <typename Ask>
std::optional<bool> askLoaded(const halvex::platform::Module& module, const CServer& server, std::int32_t volumeId,
                              const CheckTexts& texts, Ask&& ask) {
    const std::wstring library = libraryOf(server);
    const auto factory = entry<FactoryFn>(module, "epiFactory");
    if (!factory) {
        serverLog(2, texts.noFactory, library);
        return false;
    }
    // Destroyed on each way out of this function, while askBrowser still holds the module, because
    // the object's destructor may be plug-in code.
    std::unique_ptr<tnEPIBase> made(factory(tnEPIBase::kCapabilities));
    // The cast covers two cases at once: a factory that gave null and one that gave another kind
    // of object both end as null.
    const auto* capabilities = dynamic_cast<const tnEPICapabilities*>(made.get());
    if (!capabilities) {
        serverLog(2, texts.noCapabilities, library);
        return false;
    }
    const std::wstring displayName = capabilities->displayName();
    if ((capabilities->capabilities(1) & texts.needed) == 0) {
        serverLog(kLogError, texts.noBrowsing, displayName);
        return false;
    }
    const auto entries = browsingEntries(module);
    if (!entries) {
        serverLog(kLogError, texts.noEntries, displayName);
        return std::nullopt;
    }
    CSrvrParam block(&server, volumeId);
    SrvrBrowse* browser = entries->init(&block);
    bool answer = false;
    // Whatever the question throws ends here, so that unInit below still runs; the answer is then
    // false and whileLoaded logs nothing. With no browser, ask is not called and the answer is
    // false too.
    try {
        answer = browser && ask(*browser, block);
    } catch (...) {
        answer = false;
    }
    entries->unInit();
    return answer;
}

template <typename Ask>
std::optional<bool> askBrowser(const wchar_t* operation, const CServer& server, std::int32_t volumeId,
                               const CheckTexts& texts, Ask&& ask) {
    // Declared outside the guarded call, so the library is released after the parameter block, the
    // capabilities object and an exception from the plug-in are gone.
    const halvex::platform::Module module = loadPlugin(server);
    // A false with a value, not an empty optional, so the caller still logs its final line.
    if (!module) return false;
    return whileLoaded(operation, server, std::optional<bool>(false),
                       [&] { return askLoaded(module, server, volumeId, texts, ask); });
}

const wchar_t* trueOrFalse(bool value) { return value ? L"TRUE" : L"FALSE"; }

}  // namespace

bool CServerRequests::MovieExists(const CServer& server, const std::wstring& movie, std::int32_t volumeId,
                                  const std::vector<std::wstring>& names) {
    serverLog(kLogDebug, L"Checking Movie (%s) Exists", movie);
    const auto exists =
        askBrowser(L"MovieExists", server, volumeId, kMovieExistsTexts,
                   [&](SrvrBrowse& browser, CSrvrParam& block) { return browser.movieExists(block, movie, names); });
    // Empty means the entry points were missing, which has been logged already.
    if (!exists) return false;
    serverLog(kLogDebug, L"MovieExists returning %s", trueOrFalse(*exists));
    return *exists;
}

bool CServerRequests::DeleteMovie(const CServer& server, CTNMovie& movie, std::int32_t deleteFiles,
                                  const std::vector<std::wstring>& names) {
    // The volume comes from the movie itself. The browser gets a pointer to the caller's own
    // movie, so a change it makes there is seen by the caller.
    const auto deleted =
        askBrowser(L"DeleteMovie", server, movie.m_volumeID, kDeleteMovieTexts,
                   [&](SrvrBrowse& browser, CSrvrParam&) { return browser.deleteMovie(&movie, deleteFiles, names); });
    if (!deleted) return false;
    serverLog(kLogDebug, L"deleteMovie returning %s", trueOrFalse(*deleted));
    return *deleted;
}

tnResult CServerRequests::ValidateMovie(const CServer& server, const std::wstring& movie, const std::wstring& second,
                                        std::uint32_t flags, std::int32_t volumeId) {
    // No library, no entry points, no browser and an exception all end in TN_S_OK. Only a code the
    // browser returns can say otherwise, so TN_S_OK alone does not show that the movie was looked
    // at.
    serverLog(kLogDebug, L"Validating Movie (%s) Exists", movie);
    const halvex::platform::Module module = loadPlugin(server);
    if (!module) {
        serverLog(kLogError, L"Could not ValidateMovie on server \"%s\" because it does not support browsing!",
                  server.serverNameType);
        return TN_S_OK;
    }
    return whileLoaded(L"ValidateMovie", server, TN_S_OK, [&] {
        const auto entries = entriesNamingType(module, server);
        if (!entries) return TN_S_OK;
        CSrvrParam block(&server, volumeId);
        SrvrBrowse* browser = entries->init(&block);
        tnResult result = TN_S_OK;
        if (browser) {
            try {
                result = browser->ValidateMovie(block, movie, second, flags);
            } catch (...) {
                result = TN_S_OK;
            }
        } else {
            serverLog(kLogDebug, L"Browser Object (%s) was NOT an Inventory Browser, NOT calling ValidateMovie.",
                      block.m_primaryLogin.strHost);
        }
        // Reached with and without a browser, since init has been called in both cases.
        entries->unInit();
        return result;
    });
}

tnResult CServerRequests::GetURNList(const CServer& server, const std::wstring& path, std::deque<TNURNEntry>& entries,
                                     std::int32_t volumeId) {
    // The extension runs from the last dot to the end of the path, in either case: clip.v2.MXF
    // passes, while clip.mxf.tmp and a.mxf/clip do not. Other files are turned away before a
    // library is loaded.
    const auto dot = path.rfind(L'.');
    if (dot == std::wstring::npos || tnUtils::Strings::ToLower(path.substr(dot)) != L".mxf") {
        serverLog(kLogDebug, L"NOT Getting URN list for %s - not an MXF file type", path);
        return kNotSupported;
    }
    serverLog(kLogDebug, L"Getting URN list for %s", path);
    const halvex::platform::Module module = loadPlugin(server);
    if (!module) {
        serverLog(kLogError, L"server %s does not support browsing.", server.serverNameType);
        return kNotSupported;
    }
    return whileLoaded(L"GetURNList", server, kNotSupported, [&] {
        const auto points = entriesNamingType(module, server);
        if (!points) return TN_S_OK;
        CSrvrParam block(&server, volumeId);
        SrvrBrowse* browser = points->init(&block);
        if (!browser) {
            serverLog(kLogDebug, L"Browser Object was NOT a Browser, NOT calling GetURNList.");
            // Every Init is matched, so the plug-in's count of its users stays
            // true.
            points->unInit();
            return kNotSupported;
        }
        serverLog(kLogDebug, L"Calling GetURNList on (%s)", block.m_primaryLogin.strHost);
        try {
            browser->GetURNList(block, path, entries);
        } catch (...) {
            // The list as far as the browser got.
        }
        points->unInit();
        return TN_S_OK;
    });
}

bool CServerRequests::Connect(const CServer& server) {
    const ServerLogin& login = server.hostLogin;
    if (login.strUser.empty() || server.transportType != TRANSPORT_SMB) return true;
    const std::wstring type = tnUtils::Strings::ToLower(server.serverNameType);
    // Compared in lower case, so S3Cloud matches s3cloud. These types are passed over even when
    // they have a user and the SMB transport.
    if (type == L"interplay" || type == L"leitch" || type == L"s3cloud") return true;
    if (server.volumes.empty()) return true;
    const tn::PathCreator share(login.strHost, server.volumes.front()->rootPath);
    const std::uint32_t error =
        tnUtils::Storage::ConnectAsUserWithRetCode(share, login.strUser.c_str(), login.strPass.c_str());
    // A failed connection is logged and the result stays true; the error number goes to the debug
    // level only.
    if (error != 0) {
        serverLog(kLogError, L"Failed to establish connection to server [%s] as user [%s]", login.strHost,
                  login.strUser);
        serverLog(kLogDebug, L"Connection fail - GetLastError [%d]", static_cast<int>(error));
    }
    return true;
}
