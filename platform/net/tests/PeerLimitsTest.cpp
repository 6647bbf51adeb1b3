/*
 * Checks a limit on connections per listener and a budget of bytes for bodies being received,
 * along with the registry settings for both. ConnectionLimit hands out slots that give their place
 * back when destroyed. BodyBudget shares its bytes among claims and, when they run out, refuses
 * the largest claim, which need not be the one that is growing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "PeerLimits.h"
#include "RegistryStore.h"

using halvex::platform::BodyBudget;
using halvex::platform::ConnectionLimit;

namespace {

// A failed ASSERT here leaves only this helper, not the calling test; the macro also needs a
// function returning void.
void setSetting(const wchar_t* name, std::uint32_t value) {
    auto key = halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setValue(name, halvex::platform::RegValue::fromDword(value)));
}

}  // namespace

TEST(PeerLimits, SettingsHaveTheirDefaultsUntilSet) {
    EXPECT_EQ(halvex::platform::connectionsPerListener(), 256u);
    EXPECT_EQ(halvex::platform::receivingBodiesBudget(), std::size_t{512} << 20);
    // The getters are called again after the writes and must see them, so a value kept from the
    // first call would fail. The budget is set in MB and read in bytes: 7 << 20 is 7340032.
    setSetting(L"Maximum Connections Per Listener", 3);
    setSetting(L"Receiving Bodies Budget MB", 7);
    EXPECT_EQ(halvex::platform::connectionsPerListener(), 3u);
    EXPECT_EQ(halvex::platform::receivingBodiesBudget(), std::size_t{7} << 20);
    // 0 would refuse everything: it means the default.
    setSetting(L"Maximum Connections Per Listener", 0);
    EXPECT_EQ(halvex::platform::connectionsPerListener(), 256u);
}

TEST(PeerLimits, AListenerHoldsAtMostItsSlotsAndLogsRefusalsOncePerInterval) {
    ConnectionLimit limit(2);
    auto first = limit.take();
    std::optional<ConnectionLimit::Slot> second = limit.take();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(limit.take());
    EXPECT_EQ(limit.held(), 2u);
    // A moved slot is still one slot; a released one makes room.
    ConnectionLimit::Slot moved = std::move(*second);
    // Destroys the moved-from slot, which must give nothing back; otherwise held() would drop to 1
    // while moved still has its place.
    second.reset();
    EXPECT_EQ(limit.held(), 2u);
    first.reset();
    EXPECT_EQ(limit.held(), 1u);
    // The slot taken here is a temporary, gone at the end of the statement, so the count returns
    // to 1.
    EXPECT_TRUE(limit.take());
    EXPECT_EQ(limit.held(), 1u);

    EXPECT_EQ(limit.refused(), std::optional<std::size_t>(1));
    EXPECT_EQ(limit.refused(), std::nullopt);
    EXPECT_EQ(limit.refused(), std::nullopt);
}

// Each case grows the claims in order; the last growth is the one judged.
TEST(PeerLimits, AGrowthBeyondTheBudgetRefusesTheLargestBody) {
    struct Growth {
        int claim;
        // The claim's new total, not an addition: claim 0 at 40 and then 50, beside claim 1 at 50,
        // makes exactly 100, which still fits.
        std::size_t bytes;
        // Decides who is largest. In the copying case claim 1 needs 60 bytes beside claim 0's 50,
        // and 110 exceeds 100; ranked at 40 it stays and claim 0 goes, leaving 60 held.
        std::size_t size = 0;  // 0: the bytes
    };
    const struct {
        const char* what;
        std::vector<Growth> growths;
        bool lastGranted;
        std::vector<bool> refused;  // per claim, after the last growth
        std::size_t held;
    } cases[] = {
        {"within the budget", {{0, 40}, {1, 50}, {0, 50}}, true, {false, false}, 100},
        {"the grower is the largest", {{0, 40}, {1, 30}, {0, 80}}, false, {true, false}, 30},
        {"a tie refuses the grower", {{0, 60}, {1, 40}, {1, 60}}, false, {false, true}, 60},
        {"a larger one goes for a smaller need", {{0, 70}, {1, 20}, {1, 40}}, true, {true, false}, 40},
        {"a body larger than the budget", {{0, 120}}, false, {true}, 0},
        {"shrinking gives room back", {{0, 90}, {0, 10}, {1, 90}}, true, {false, false}, 100},
        // A growth that copies: the old and new stores held, the new ranked.
        {"a copying growth is ranked by its new store", {{0, 50}, {1, 20}, {1, 20 + 40, 40}}, true, {true, false}, 60},
    };
    for (const auto& c : cases) {
        BodyBudget budget(100);
        std::vector<int> woken(c.refused.size(), 0);
        std::vector<std::unique_ptr<BodyBudget::Claim>> claims;
        for (std::size_t i = 0; i < c.refused.size(); ++i)
            claims.push_back(std::make_unique<BodyBudget::Claim>(budget, [&woken, i] { ++woken[i]; }));
        bool granted = false;
        for (const Growth& growth : c.growths)
            granted = claims[growth.claim]->reserve(growth.bytes, growth.size ? growth.size : growth.bytes);
        EXPECT_EQ(granted, c.lastGranted) << c.what;
        EXPECT_EQ(budget.held(), c.held) << c.what;
        const int grower = c.growths.back().claim;
        for (std::size_t i = 0; i < c.refused.size(); ++i) {
            EXPECT_EQ(claims[i]->refused(), c.refused[i]) << c.what << " claim " << i;
            // Only another body's owner needs waking: the grower hears it from reserve.
            EXPECT_EQ(woken[i], c.refused[i] && static_cast<int>(i) != grower ? 1 : 0) << c.what << " claim " << i;
        }
        // A refused body stays refused; an ended claim gives its bytes back.
        for (std::size_t i = 0; i < c.refused.size(); ++i) {
            if (!c.refused[i]) continue;
            EXPECT_FALSE(claims[i]->reserve(1)) << c.what;
        }
        claims.clear();
        EXPECT_EQ(budget.held(), 0u) << c.what;
    }
}
