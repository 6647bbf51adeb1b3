/*
 * Lets tests state samplings as short tables and check what comes of building them. The functions
 * sampling, with and without make tnVS values from lists of entries or keys; expectBuilt compares
 * built samplings with expected ones through their XML text, and expectRefusals checks that each
 * action throws a tnException with the right code and message. Each table row carries a name that
 * SCOPED_TRACE adds to its failures.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>

#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVS.h"
#include "tnVideoSampling2Checks.h"

// Samplings written as tables of keys and values, and refusals checked by
// their code and text.
namespace presetTest {

namespace keys = tnAttributeKeys;

using tnVideoSampling2::kPresetError;
using tnVideoSampling2::W;
inline constexpr tnResult kNotFound = TN_E_FAIL;

struct Entry {
    // A literal 0 picks this overload, since int matches exactly while a null pointer needs a
    // conversion. The alternative held decides which type tnVS::set receives, so 1 and L"1" are
    // different entries.
    Entry(const std::wstring& k, std::int32_t number) : key(k), value(number) {}
    Entry(const std::wstring& k, const wchar_t* text) : key(k), value(std::wstring(text)) {}
    Entry(const std::wstring& k, const std::wstring& text) : key(k), value(text) {}

    std::wstring key;
    std::variant<std::int32_t, std::wstring> value;
};

inline tnVS sampling(std::initializer_list<Entry> entries) {
    tnVS vs;
    for (const auto& entry : entries) {
        std::visit([&](const auto& value) { vs.set(entry.key, value); }, entry.value);
    }
    return vs;
}

// The same sampling with some keys set or replaced.
inline tnVS with(tnVS vs, std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) {
        std::visit([&](const auto& value) { vs.set(entry.key, value); }, entry.value);
    }
    return vs;
}

inline tnVS without(tnVS vs, std::initializer_list<std::wstring> removed) {
    for (const auto& key : removed) vs.remove(key);
    return vs;
}

// Exact comparison: the dump shows every key, value and value type.
#define EXPECT_SAMPLING(actual, expected) EXPECT_EQ((actual).toXmlText(), (expected).toXmlText())

// Only tnException is caught; an exception of another type passes through and ends a whole table
// of refusals.
inline void expectRefused(const std::function<void()>& action, tnResult code, const std::wstring& message) {
    try {
        action();
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.message(), message);
    }
}

struct Refusal {
    const char* what;
    std::function<void()> action;
    std::wstring message;
};

inline void expectRefusals(std::initializer_list<Refusal> refusals, tnResult code = kPresetError) {
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        expectRefused(r.action, code, r.message);
    }
}

struct Built {
    const char* what;
    std::function<tnVS()> build;
    // Computed while the table is being made, before expectBuilt runs, so an exception thrown here
    // falls outside its try block.
    tnVS expected;
};

inline void expectBuilt(std::initializer_list<Built> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            EXPECT_SAMPLING(c.build(), c.expected);
        } catch (const tnException& e) {
            ADD_FAILURE() << "refused: " << testing::PrintToString(e.message());
        }
    }
}

}  // namespace presetTest
