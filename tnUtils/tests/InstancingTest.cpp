/*
 * Pins how ports, host texts, database paths and system names depend on the instance number. Some
 * calls take the instance as an argument, some read the current one set by setInstance, and others
 * work it out from a port, so the tests set the current instance and check which source wins.
 * Refused input is checked by its exact message, which failureOf returns as a plain string.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Instancing.h"
#include "StringUtilities.h"
#include "TcpCommsHost.h"
#include "tnException.h"

namespace inst = tnUtils::Instancing;
namespace tcp = tnUtils::TcpComms;

namespace {

class Instancing : public ::testing::Test {
protected:
    // The current instance outlives a test. Without this reset, one that ends with 2 or 3 set
    // would change the results of tests run after it in the same process.
    void TearDown() override { inst::setInstance(0); }
};

// The text of the failure, or "" when nothing was thrown.
std::wstring failureOf(const std::function<void()>& call) {
    // Only tnException is caught: another type leaves the helper and fails the calling test. A
    // tnException with an empty message would look like no failure.
    try {
        call();
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_INVALID_PARAMETERS);
        return e.message();
    }
    return L"";
}

}  // namespace

// result-code literals begin: the base ports' numbers and the texts made of them, pinned
TEST_F(Instancing, PortsOfTheInstancesAndBack) {
    struct Case {
        unsigned base;
        unsigned instance;
        unsigned port;
    };
    // Each instance has 16 ports, starting with 60772 to 60787 for instance 0. Base port 60779 of
    // instance 3 is 60779 + 3 * 16 = 60827, and back again (60827 - 60772) / 16 gives 3, remainder
    // dropped.
    for (const auto& c : {Case{60772, 0, 60772}, Case{60772, 1, 60788}, Case{60787, 2, 60819}, Case{60779, 3, 60827}}) {
        EXPECT_EQ(inst::instancePort(c.base, c.instance), c.port);
        EXPECT_EQ(inst::instanceFromPort(c.port), c.instance) << c.port;
        inst::setInstance(c.instance);
        EXPECT_EQ(inst::currentInstance(), c.instance);
        EXPECT_EQ(inst::instancePort(c.base), c.port);
    }
    EXPECT_EQ(inst::instanceFromPort(60787), 0u);
    EXPECT_EQ(inst::instanceFromPort(60788), 1u);
    EXPECT_EQ(failureOf([] { inst::instancePort(60788, 0); }), L"Expected port <= 60787, given 60788");
    EXPECT_EQ(failureOf([] { inst::instancePort(60771, 0); }), L"Expected port >= 60772, given 60771");
    EXPECT_EQ(failureOf([] { inst::instanceFromPort(60771); }), L"Expected port >= 60772");
    // Ports have 16 bits: no instance lies beyond them.
    EXPECT_EQ(inst::instancePort(60787, 296), 65523u);
    // 60787 + 297 * 16 is 65539, just past 65535, while instance 296 still fits.
    EXPECT_EQ(failureOf([] { inst::instancePort(60787, 297); }), L"No port 60787 for instance 297");
    // 268435456 * 16 is 2 to the 32nd, which wraps to 0 in 32-bit unsigned arithmetic. A check
    // made only on the sum would see 60772 and accept it.
    EXPECT_EQ(failureOf([] { inst::instancePort(60772, 268435456); }), L"No port 60772 for instance 268435456");
    EXPECT_EQ(failureOf([] { inst::instanceFromPort(65536); }), L"Expected port <= 65535");
}

TEST_F(Instancing, PortDescriptions) {
    EXPECT_EQ(inst::descriptionOfPort(60786), L"port 60786 (is KXR Indexer)");
    EXPECT_EQ(inst::descriptionOfPort(60788), L"port 60788 (is instance 1 of tnObserver)");
    // 60815 is 43 above 60772, that is two instances of 16 and 11 over, so the name is that of
    // base port 60783.
    EXPECT_EQ(inst::descriptionOfPort(60815), L"port 60815 (is instance 2 of HalvexSync HTTP server)");
    EXPECT_EQ(failureOf([] { inst::descriptionOfPort(60776); }), L"No description for port 60776 (base port 60776)");
    EXPECT_EQ(failureOf([] { inst::descriptionOfPort(60803); }), L"No description for port 60803 (base port 60787)");

    EXPECT_EQ(tcp::descriptionOfConnectionTo(L"srv", 60773), L"\"srv:60773\" (port 60773 (is tnObserverCB))");
    EXPECT_EQ(tcp::descriptionOfConnectionTo(L"srv:60789"),
              L"\"srv:60789\" (port 60789 (is instance 1 of tnObserverCB))");
    EXPECT_EQ(tcp::descriptionOfConnectionTo(L"srv"), L"\"srv\"");
    EXPECT_EQ(tcp::descriptionOfConnectionFrom(L"client", 60788),
              L"\"client\" on my port 60788 (is instance 1 of tnObserver)");
    EXPECT_EQ(tcp::descriptionOfConnectionFrom(L"client", 0), L"\"client\"");
}
// result-code literals end

// result-code literals begin: the base ports' numbers and the texts made of them, pinned
TEST_F(Instancing, HostTexts) {
    struct Split {
        std::wstring text;
        unsigned defaultPort;
        std::wstring host;
        unsigned port;
    };
    // The default port applies only when the text has no colon. Whatever follows the first colon
    // and is no number up to 65535, even nothing, gives 4294967295 instead. 4294967296 would wrap
    // to 0 in 32 bits, so overflow must be noticed and not cut off.
    const Split splits[] = {
        {L"host:abc", 80, L"host", 4294967295u},
        {L"host", 80, L"host", 80},
        {L"host:", 80, L"host", 4294967295u},
        {L"10.0.0.5:60772", 0, L"10.0.0.5", 60772},
        {L"host:99999999999", 0, L"host", 4294967295u},
        {L"a:1:2", 0, L"a", 4294967295u},
        {L"host:65535", 0, L"host", 65535},
        {L"host:65536", 0, L"host", 4294967295u},
        {L"host:4294967296", 0, L"host", 4294967295u},
    };
    for (const auto& s : splits) {
        std::wstring host;
        unsigned port = 0;
        tcp::getHostAndPort(s.text, s.defaultPort, host, port);
        EXPECT_EQ(host, s.host) << tnUtils::Strings::ToNarrow(s.text);
        EXPECT_EQ(port, s.port) << tnUtils::Strings::ToNarrow(s.text);
        EXPECT_EQ(tcp::justHost(s.text), s.host);
        EXPECT_EQ(tcp::justPort(s.text, s.defaultPort), s.port);
    }

    EXPECT_EQ(inst::instanceFromHost(L"server1"), 0u);
    EXPECT_EQ(inst::instanceFromHost(L"server1:60820"), 3u);
    EXPECT_EQ(failureOf([] { inst::instanceFromHost(L"server1:abc"); }), L"Expected port >= 60772");

    EXPECT_EQ(inst::instanceHost(L"server1:1234", 60772), L"server1");
    inst::setInstance(2);
    // The 1234 in the text is dropped and the port built anew: 60772 + 2 * 16 = 60804. Under
    // instance 0, above, no port is added.
    EXPECT_EQ(inst::instanceHost(L"server1:1234", 60772), L"server1:60804");
    // Here the instance comes from the port in the text: 60804 belongs to instance 2, giving 60779
    // + 32 = 60811. A host without a port counts as instance 0, although the current instance is
    // 2.
    EXPECT_EQ(inst::changePortPreservingInstance(L"server1:60804", 60779), L"server1:60811");
    EXPECT_EQ(inst::changePortPreservingInstance(L"server1", 60779), L"server1:60779");
    EXPECT_EQ(inst::instanceRegPath(L"Software\\Tolvern\\Halvex"), L"Software\\Tolvern\\Halvex");
}
// result-code literals end

TEST_F(Instancing, DatabaseFileAndSystemName) {
    struct Case {
        unsigned instance;
        std::wstring file;
        std::wstring expected;
        std::wstring systemName;
    };
    // The InstanceN folder goes in just before the file name. Instance 0 leaves the path as it is
    // and has an empty system name.
    const Case cases[] = {
        {0, L"D:\\Data\\catalog.db", L"D:\\Data\\catalog.db", L""},
        {2, L"D:\\Data\\catalog.db", L"D:\\Data\\Instance2\\catalog.db", L"System 2"},
        {1, L"/var/lib/halvex/catalog.db", L"\\var\\lib\\halvex\\Instance1\\catalog.db", L"System 1"},
        {3, L"\\\\host\\share\\cat.alog.db", L"\\\\host\\share\\Instance3\\cat.alog.db", L"System 3"},
    };
    for (const auto& c : cases) {
        inst::setInstance(c.instance);
        EXPECT_EQ(inst::instanceDbFilePath(tn::Path::file(c.file)), c.expected) << tnUtils::Strings::ToNarrow(c.file);
        EXPECT_EQ(inst::makeInstancedSystemName(), c.systemName);
    }
}
