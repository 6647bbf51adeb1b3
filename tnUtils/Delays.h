#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tnExport.h"

// The fixed delays of a program (polls, retries, time-outs) in one table, so
// that a test can shorten all of them or fix any one.
//
// Each delay is declared once, at namespace scope beside the code that waits,
// with its name and its standard length:
//     const tnUtils::Delays::Delay kPollInterval{L"EssenceFile.PollInterval", std::chrono::milliseconds(950)};
//     ... pause(kPollInterval.get());
// The table lives in this library, so there is one per process: the delays of
// the program and of every module it loads. A name declared again (static code
// compiled into two modules) is the same delay.
//
// The environment variable HALVEX_DELAY_SCALE, a positive decimal such as
// 0.01, scales every delay from the table's first use on; tests set it for the
// programs they start. A delay longer than zero never scales below 1 ms, so
// no poll turns into a busy loop.
namespace tnUtils::Delays {

namespace detail {
struct Entry;
}

class TN_EXPORT Delay {
public:
    Delay(std::wstring_view name, std::chrono::milliseconds standard);

    // The length in effect now; safe from any thread.
    std::chrono::milliseconds get() const;
    const std::wstring& name() const;

private:
    const detail::Entry* m_entry;  // the table's, kept for the life of the process
};

// The scale in effect.
TN_EXPORT double scale();
// Scales every delay not fixed by set(); a factor that is not a positive,
// finite number is refused.
TN_EXPORT bool setScale(double factor);
// Fixes one delay at the length given, whatever the scale; false for a name
// that no code has declared.
TN_EXPORT bool set(std::wstring_view name, std::chrono::milliseconds length);
// Back to the standard length, scaled.
TN_EXPORT bool reset(std::wstring_view name);
// Every declared delay with the length in effect, in name order.
TN_EXPORT std::vector<std::pair<std::wstring, std::chrono::milliseconds>> table();

}  // namespace tnUtils::Delays
