#include "tnFixedWrites.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "TolvernLog.h"
#include "tnLogModule.h"

namespace {

// 2020-01-01 00:00:00 UTC.
constexpr std::time_t kFixedClock = 1577836800;

std::atomic<std::uint64_t> g_nextIdentifier{0};

}  // namespace

namespace tn {

bool fixedWrites() {
    static const bool fixed = [] {
        const char* value = std::getenv("HALVEX_TEST_FIXED_WRITES");
        const bool on = value && std::strcmp(value, "1") == 0;
        // Files written so can no longer be told apart: a program that meets
        // the setting outside a test says so where its operator looks.
        if (on) {
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"HALVEX_TEST_FIXED_WRITES is set: files are written with fixed identifiers and dates");
        }
        return on;
    }();
    return fixed;
}

std::time_t writeClock() { return fixedWrites() ? kFixedClock : std::time(nullptr); }

std::chrono::system_clock::time_point writeClockNow() {
    return fixedWrites() ? std::chrono::system_clock::from_time_t(kFixedClock) : std::chrono::system_clock::now();
}

void freshIdentifier(std::uint8_t* out) {
    if (!fixedWrites()) {
        // libuuid keeps RFC 4122 byte order (fields most significant byte
        // first), the order in which the identifiers store it.
        uuid_t uuid;
        uuid_generate_time(uuid);
        std::copy(uuid, uuid + 16, out);
        return;
    }
    // A version 1 layout with the variant bits of RFC 4122, like the fresh
    // ones, numbered in its last eight bytes.
    static constexpr std::uint8_t kFixed[8] = {0x48, 0x41, 0x4C, 0x56, 0x45, 0x58, 0x10, 0x00};
    std::copy(std::begin(kFixed), std::end(kFixed), out);
    const std::uint64_t number = ++g_nextIdentifier;
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<std::uint8_t>(number >> (56 - 8 * i));
    out[8] = static_cast<std::uint8_t>(0x80 | (out[8] & 0x3F));
}

void restartFixedIdentifiers() { g_nextIdentifier = 0; }

}  // namespace tn
