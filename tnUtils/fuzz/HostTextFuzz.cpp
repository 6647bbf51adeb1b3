// Host texts of connections ("host:port") and hosts of UNC paths
// (\\host:port\share): splitting them never fails, ports have 16 bits, and
// the instance functions refuse what is no port of theirs with their own code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "HostResolution.h"
#include "Instancing.h"
#include "TcpCommsHost.h"
#include "tnException.h"

namespace {

void checkInstancing(const std::wstring& text) {
    namespace inst = tnUtils::Instancing;
    try {
        const unsigned instance = inst::instanceFromHost(text);
        const std::wstring moved = inst::changePortPreservingInstance(text, inst::kFirstBasePort);
        FUZZ_CHECK(inst::instanceFromHost(moved) == instance);
        (void)tnUtils::TcpComms::descriptionOfConnectionTo(moved);
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == TN_E_INVALID_PARAMETERS);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = halvex::fuzz::wideOf(data, size);

    std::wstring host;
    unsigned port = 0;
    tnUtils::TcpComms::getHostAndPort(text, 80, host, port);
    FUZZ_CHECK(port <= 65535 || port == 4294967295u);
    FUZZ_CHECK(host == tnUtils::TcpComms::justHost(text));
    checkInstancing(text);

    const tn::Path path(L"\\\\" + text + L"\\share\\clip.mxf", tn::Path::eAuto);
    const tn::PathSplitter& parts = path.components();
    const std::wstring root = tnUtils::Files::hostRoot(parts);
    FUZZ_CHECK(root.empty() || (root.size() > 3 && root.starts_with(L"\\\\") && root.back() == L'\\'));
    FUZZ_CHECK(tnUtils::Files::hostPort(parts) <= 65535);
    (void)tnUtils::Files::shareFolder(parts);
    (void)tnUtils::Files::replaceLocalhostWithMachineName(path);
    return 0;
}
