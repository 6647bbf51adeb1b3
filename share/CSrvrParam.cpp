/*
 * Builds a volume's path from a root and an optional folder, and copies the parameters into a
 * SrvrParam record. The server name type and transport type decide the path's form, so they must
 * be set before setVolumePath, and toSrvrParam copies whatever the members hold when it is called.
 */
#include "CSrvrParam.h"

#include "StringUtilities.h"
#include "tnPath.h"

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder joined below the root with one backslash between; the root's
// own separators stay as they are.
std::wstring joinFolder(std::wstring root, const std::wstring& folder) {
    std::size_t start = 0;
    while (start < folder.size() && isSeparator(folder[start])) ++start;
    // Root "D:\media" and folder "\clips\" give "D:\media\clips\"; an empty root gets no
    // backslash.
    if (!root.empty() && !isSeparator(root.back())) root.push_back(L'\\');
    return root + folder.substr(start);
}

}  // namespace

void CSrvrParam::setVolumePath(const std::wstring& rootPath, const std::wstring& subPath) {
    // An empty folder leaves m_dynamicPath as it was.
    if (subPath.empty()) return setVolumePath(rootPath);
    m_dynamicPath = tn::Path(subPath + L"\\", tn::Path::eFolder).str();
    setVolumePath(joinFolder(rootPath, m_dynamicPath));
}

void CSrvrParam::setVolumePath(const std::wstring& rootPath) {
    // The root is appended, so anything m_path already holds stays in front of it.
    m_path += rootPath;
    // Profile servers reached otherwise than over SMB, and INTERPLAY, name
    // their volumes in their own way.
    if (tnUtils::Strings::ToLower(m_serverNameType) == L"profile" && m_transportType != TRANSPORT_SMB) return;
    // This name is matched with its exact case, unlike "profile" above.
    if (m_serverNameType == L"INTERPLAY") return;
    // A path with a colon, such as "D:\media", is used without a host, so both logins lose theirs.
    if (m_path.find(L':') != std::wstring::npos) {
        m_primaryLogin.strHost.clear();
        m_transferLogin.strHost.clear();
        m_path.push_back(L'\\');
        return;
    }
    // front() and back() below need at least one character.
    if (m_path.empty()) return;
    // A slash of either kind counts as present: "media/clips" becomes "\media/clips\", while
    // "/media/" stays unchanged.
    if (!isSeparator(m_path.front())) m_path.insert(m_path.begin(), L'\\');
    if (!isSeparator(m_path.back())) m_path.push_back(L'\\');
}

SrvrParam CSrvrParam::toSrvrParam() const {
    SrvrParam record;
    record.PrimaryCredentials = m_primaryLogin;
    record.TransferCredentials = m_transferLogin;
    record.path = m_path;
    record.dynamicPath = m_dynamicPath;
    record.serverNameType = m_serverNameType;
    record.essenceHandlerNameType = m_essenceHandlerNameType;
    record.metadataTempPath = m_metadataTempPath;
    record.metadataSuccessPath = m_metadataSuccessPath;
    record.metadataFailurePath = m_metadataFailurePath;
    record.GenealogyOutputPath = m_genealogyOutputPath;
    record.refMoviePath = m_refMoviePath;
    record.m_ArchiveDriverHostname = m_archiveDriverHostname;
    record.m_archiveFileSystemName = m_archiveFileSystemName;
    record.volumeAttributes = m_attributes;
    record.metadataOutputMode = m_metadataOutputMode;
    record.m_volumeID = m_volumeID;
    record.eSrvrType = m_serverType;
    record.possibleOutputVideoTypes = m_videoStandards;
    record.videoWrapper = m_videoWrapper;
    record.serverID = m_serverID;
    record.transportType = m_transportType;
    record.acceptsInPlace = m_acceptsInPlace ? 1 : 0;
    record.plugins = m_plugins;
    // No member supplies these two, so each record leaves here with -1 in both.
    record.inPoint = -1;
    record.m_Duration = -1;
    return record;
}
