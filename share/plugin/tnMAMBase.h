#pragma once

#include <cstdint>
#include <string>

#include "TransferParams.h"
#include "tnException.h"
#include "tnResult.h"

// The interface between the control server and its asset-management plug-ins:
// modules that export
//
//     extern "C" tnMAMBase* mamFactory(std::int32_t feature, const std::wstring& name);
//
// and hand back one object per call, owned by the caller, which the server
// views as an IMamPluginBase. The server tells every such object about the
// life of each transfer. Objects cross the module boundary by their type
// names, so the host's and the plug-in's copies of these classes must be the
// same: change them only together.

// The client registry of the control server; plug-ins only hold on to it.
class CBrowseCfg;

// What a plug-in is told about one transfer. The server fills the names from
// its configuration; errorText is set only for the failed notice.
struct MAMTransferRecord {
    MAMTransferRecord() = default;
    explicit MAMTransferRecord(const TransferParams& transfer) : params(transfer) {}

    TransferParams params;
    // The display name of the destination movie's server, and of its volume.
    std::wstring serverName;
    std::wstring volumeName;
    std::wstring errorText;
};

// The root of every asset-management plug-in object.
class TN_EXPORT tnMAMBase {
public:
    virtual ~tnMAMBase() = default;
};

// An asset-management plug-in as the server calls it. Every notice returns a
// result code: negative is a failure, E_NOTIMPL (TN_E_NOTIMPL) means the plug-in
// does not act on that notice, which the server counts as success. The server
// may call the notices from several threads at once.
class TN_EXPORT IMamPluginBase : public tnMAMBase {
public:
    static constexpr tnResult kNotImplemented = TN_E_NOTIMPL;

    IMamPluginBase() = default;
    explicit IMamPluginBase(const std::wstring& name) : m_pluginName(name) {}

    // Called once after loading, and again when the server re-reads its
    // configuration; throws tnMAMPluginException when the plug-in cannot
    // work, and the server then drops it.
    virtual void configure(CBrowseCfg* registry) = 0;
    // Called when the registry goes away at shutdown.
    virtual void unconfigure(CBrowseCfg* registry) = 0;
    virtual tnResult pendingTransfer(const MAMTransferRecord* record) = 0;
    virtual tnResult startedTransfer(const MAMTransferRecord* record) = 0;
    virtual tnResult movieTransferred(const MAMTransferRecord* record) = 0;
    virtual tnResult transferCompleted(const MAMTransferRecord* record) = 0;
    virtual tnResult transferFailed(const MAMTransferRecord* record) = 0;

    // Whether a failing notice is only logged (set) or returned (clear); the
    // server sets it after loading.
    bool warnOnFailure() const { return m_warnOnFailure; }
    void setWarnOnFailure(bool warn) { m_warnOnFailure = warn; }
    // The name the factory was given; the server's messages show it.
    const std::wstring& pluginName() const { return m_pluginName; }

protected:
    bool m_warnOnFailure = true;
    std::wstring m_pluginName;
};

// A plug-in that also hands out clip ids of the asset-management system.
class TN_EXPORT IMamPluginWithQuery : public IMamPluginBase {
public:
    using IMamPluginBase::IMamPluginBase;

    // The client's request values, passed on as they came.
    virtual tnResult getExternalID(std::int64_t request, std::int64_t reply) = 0;
};

// Raised by IMamPluginBase::configure when the plug-in cannot work: the
// failure, and which plug-in it was.
class TN_EXPORT tnMAMPluginException : public tnException {
public:
    tnMAMPluginException(const char* file, int line, const std::wstring& message, long code,
                         const std::wstring& pluginName)
        : tnException(file, line, message, code), m_pluginName(pluginName) {}

    const std::wstring& pluginName() const { return m_pluginName; }

    // Throws one for the plug-in, at the caller's line.
    [[noreturn]] static void raise(const std::wstring& pluginName, const std::wstring& message, long code,
                                   tn::ThrowSite site = tn::ThrowSite::here()) {
        throw tnMAMPluginException(site.file(), site.line(), message, code, pluginName);
    }

private:
    std::wstring m_pluginName;
};
