// A stand-in asset-management plug-in for the control server's tests. One
// source, built as several modules that differ by one definition:
//   MAM_TEST_RESULT      what every notice answers (0 unless defined)
//   MAM_TEST_REFUSE      configure raises tnMAMPluginException
//   MAM_TEST_QUERY       the object also answers the external clip-id question
//   MAM_TEST_NO_FACTORY  the module exports no mamFactory
// Each call is appended as one line to the file that the environment
// variable HALVEX_MAM_TEST_RECORD names: "<plug-in name> <call> <movie id>
// <server name>|<volume name>|<error text>".
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "StringUtilities.h"
#include "tnMAMBase.h"

#ifndef MAM_TEST_RESULT
#define MAM_TEST_RESULT 0
#endif

namespace {

void record(const std::wstring& plugin, const char* call, const MAMTransferRecord* transfer) {
    const char* file = std::getenv("HALVEX_MAM_TEST_RECORD");
    if (!file) return;
    std::ofstream out(file, std::ios::app);
    out << tnUtils::Strings::ToUtf8(plugin) << ' ' << call;
    if (transfer) {
        out << ' ' << transfer->params.movieID << ' ' << tnUtils::Strings::ToUtf8(transfer->serverName) << '|'
            << tnUtils::Strings::ToUtf8(transfer->volumeName) << '|' << tnUtils::Strings::ToUtf8(transfer->errorText);
    }
    out << '\n';
}

#ifdef MAM_TEST_QUERY
using Base = IMamPluginWithQuery;
#else
using Base = IMamPluginBase;
#endif

class TestPlugin : public Base {
public:
    explicit TestPlugin(const std::wstring& name) : Base(name) {}

    void configure(CBrowseCfg*) override {
        record(m_pluginName, "configure", nullptr);
#ifdef MAM_TEST_REFUSE
        tnMAMPluginException::raise(m_pluginName, L"No asset-management host configured", TN_E_FAIL);
#endif
    }
    void unconfigure(CBrowseCfg*) override { record(m_pluginName, "unconfigure", nullptr); }
    tnResult pendingTransfer(const MAMTransferRecord* r) override { return answer("pendingTransfer", r); }
    tnResult startedTransfer(const MAMTransferRecord* r) override { return answer("startedTransfer", r); }
    tnResult movieTransferred(const MAMTransferRecord* r) override { return answer("movieTransferred", r); }
    tnResult transferCompleted(const MAMTransferRecord* r) override { return answer("transferCompleted", r); }
    tnResult transferFailed(const MAMTransferRecord* r) override { return answer("transferFailed", r); }
#ifdef MAM_TEST_QUERY
    tnResult getExternalID(std::int64_t request, std::int64_t) override {
        MAMTransferRecord asked;
        asked.params.movieID = static_cast<std::int32_t>(request);
        return answer("getExternalID", &asked);
    }
#endif

private:
    tnResult answer(const char* call, const MAMTransferRecord* transfer) {
        record(m_pluginName, call, transfer);
        return static_cast<tnResult>(MAM_TEST_RESULT);
    }
};

}  // namespace

#ifndef MAM_TEST_NO_FACTORY
extern "C" __attribute__((visibility("default"))) tnMAMBase* mamFactory(std::int32_t feature,
                                                                        const std::wstring& name) {
    if (feature != 0) return nullptr;
    return new TestPlugin(name);
}
#else
extern "C" __attribute__((visibility("default"))) int mamVersion() { return 1; }
#endif
