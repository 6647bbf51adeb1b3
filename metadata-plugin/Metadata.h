#pragma once

#include <cstdint>
#include <string>

#include "tnMAMBase.h"
#include "tnMAMSettings.h"

// The default asset-management plug-in. For the notices that a destination
// server's metadata output mode chooses, it delivers the transfer's result
// metadata file (the "_TN.xml" side file of the source reader) to the
// server's success or failure folder: copied, transformed by the style sheet
// tnMetadata.ini names for the server, or uploaded when the folder is an
// "ftp://" address. It keeps no state between notices and takes no lock, so
// notices may come from several threads at once; an exception never leaves a
// notice, which answers a result code.
class TN_MAMPlugin : public IMamPluginBase {
public:
    static constexpr wchar_t kLogModule[] = L"tnMetadata_Plugin";

    TN_MAMPlugin(const std::wstring& name, tnMAMSettings settings);

    void configure(CBrowseCfg* registry) override;
    // No host gives the plug-in anything to let go of.
    void unconfigure(CBrowseCfg* registry) override;
    // E_NOTIMPL: nothing is delivered while a transfer waits or once its
    // movie has moved.
    tnResult pendingTransfer(const MAMTransferRecord* record) override;
    tnResult movieTransferred(const MAMTransferRecord* record) override;
    // The delivery of the kind the mode chooses, or 0 when it chooses none.
    tnResult startedTransfer(const MAMTransferRecord* record) override;
    tnResult transferCompleted(const MAMTransferRecord* record) override;
    tnResult transferFailed(const MAMTransferRecord* record) override;

    const tnMAMSettings& settings() const { return m_settings; }

    // One notification file of a kind for the transfer: found, named after
    // the destination and delivered to its kind's folder.
    tnResult _sendNotification(const MAMTransferRecord& record, int kind) const;
    // The message file to the target (a folder and a name without its
    // ending): uploaded for an "ftp://" target, else copied.
    static tnResult _sendMetadataMessage(const std::wstring& messageFile, const std::wstring& target,
                                         const std::wstring& xsltFile);
    // The file when it can be read, else the same folder's file named with
    // "$SRV." in front, whether that one is there or not.
    static std::wstring _findMetadataFile(const std::wstring& file);
    static tnResult _copyMetadataFile(const std::wstring& messageFile, const std::wstring& target,
                                      const std::wstring& xsltFile, const std::wstring& ending);
    // ftpTarget is the target without its "ftp://".
    static tnResult _uploadMetadataFile(const std::wstring& messageFile, const std::wstring& ftpTarget,
                                        const std::wstring& xsltFile, const std::wstring& ending);

private:
    // Which kind a notice sends in each output mode (0: none).
    using KindsByMode = int[4];
    tnResult notice(const MAMTransferRecord* record, const KindsByMode& kinds) const;

    tnMAMSettings m_settings;
};

// Where an "ftp://" target (the text after "ftp://") uploads to: the authority
// "[user[:password]@]host[:port]" up to the first slash or backslash, then
// the remote path. A port that is absent or not a number is 21.
struct tnMetadataFtpTarget {
    std::wstring host;
    std::int32_t port = 21;
    std::wstring user;
    std::wstring password;
    // Rooted, in backslash form, ending in a backslash.
    std::wstring remoteFolder;
    // The remote path's base name without its extension and without what
    // comes up to its first dot, then the ending.
    std::wstring remoteName;
};
tnMetadataFtpTarget splitFtpTarget(const std::wstring& ftpTarget, const std::wstring& ending);
