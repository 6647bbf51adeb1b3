#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CCfgServer.h"
#include "CCfgServerType.h"
#include "ServerStore.h"
#include "UtilValue.h"
#include "tnPath.h"

// The partial-restore arrangement on one shared working root: the index,
// request and results folders, and the five servers that tie them together
// (the archive "KXR CACHE", the results servers "Results QT" and "Results
// MXF" of the file-server type, and the EDL request servers "KXR Requests
// QT" and "KXR Requests MXF" that transfer to them by themselves).
namespace ConfigurationWizard {

// What the configurator tells its user: an error box's text and caption.
// Without a handler of a desktop program's, the text is logged as an error.
using MessageHandler = std::function<void(const std::wstring& text, const std::wstring& caption)>;
void setMessageHandler(MessageHandler handler);
void showError(const std::wstring& text, const std::wstring& caption);

// The four server types of the arrangement, the archive's volume and the log
// level, as the loaded store has them. A value read before it is set throws
// tnUnsetValueException.
class KxrServerTypes {
public:
    static KxrServerTypes& instance();

    // Fills the record from the store, or throws tnDatabaseInvalidException
    // (logged) when a type is missing, or when servers are configured but
    // none is the archive.
    void Discover(const ServerStore& store);

    tnUtils::UtilValue<int> m_archiveVolumeId;
    tnUtils::UtilValue<int> m_archiveTypeId;
    tnUtils::UtilValue<int> m_fileServerTypeId;
    tnUtils::UtilValue<int> m_aviTypeId;
    tnUtils::UtilValue<int> m_edlTypeId;
    tnUtils::UtilValue<CCfgServerType> m_fileServerType;
    tnUtils::UtilValue<CCfgServerType> m_aviType;
    int m_logLevel = 0;
};

// The path's text without its last folder (for a file path, its folder).
std::wstring parentFolder(const tn::Path& path);

// Checks and normalises the working root in place: a UNC folder ending in a
// backslash; the KXR-INDEX folder chosen itself stands for its parent. An
// empty or non-UNC root is refused with an error box.
bool validateWorkingRoot(std::wstring& root);

// Makes the folder tree under the root and the request root; at the first
// folder that cannot be made, false with its error number (logged).
bool createWorkingFolders(const tn::Path& root, const tn::Path& requestRoot, std::uint32_t* error = nullptr);

// Builds the folders and the five servers of the (validated) working root in
// the store, the only servers it holds afterwards; false after an error box
// when the folders cannot be made, the store untouched. Servers and volumes
// the store held already under the same type and name keep their ids, so the
// catalogue rows of their movies survive the save.
bool setUpPartialRestore(ServerStore& store, KxrServerTypes& types, const std::wstring& root);

void initResultsServer(CCfgServer& server, const KxrServerTypes& types, const std::wstring& name,
                       const std::wstring& folder, std::int32_t videoWrapper);
void initRequestServer(CCfgServer& server, const KxrServerTypes& types, const std::wstring& name,
                       const std::wstring& folder, std::int32_t destinationVolume);

}  // namespace ConfigurationWizard
