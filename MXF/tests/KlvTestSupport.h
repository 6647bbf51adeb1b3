/*
 * Shared helpers of the KLV tests: conversion between bytes and hexadecimal text, a parser over a
 * memory buffer, and a wrapper that runs an action and records the parse exception it raised as
 * plain values.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MemoryEssence.h"
#include "StringUtilities.h"
#include "tnException.h"
#include "tnKlvParser.h"

namespace klv_test {

// Bytes from hexadecimal text; spaces and dots are ignored.
inline std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (const char c : text) {
        if (c != ' ' && c != '.') digits.push_back(c);
    }
    // Digits are paired only after the separators are gone, so "0 6" and "06" give the same byte.
    // An odd last digit is dropped, and a pair such as "zz" makes stoul throw.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// A parser over bytes in memory.
struct MemoryParser {
    explicit MemoryParser(std::vector<std::uint8_t> bytes)
        : essence(std::make_shared<MemoryEssence>(std::move(bytes))), parser(essence) {}
    // Must stay declared before parser: members are initialised in this order, and parser is
    // constructed from essence. Tests also use it to check the position or to close the input.
    std::shared_ptr<MemoryEssence> essence;
    tnKlvParser parser;
};

// What a parse failure said, or its absence.
struct Failure {
    bool thrown = false;
    std::string message;
    tnResult code = 0;
    // Stays -1 when nothing was thrown, which no real file position can be.
    std::int64_t position = -1;
    std::string context;
    std::string file;  // the source file that raised it
};

// Catches tnParseException alone; other exceptions pass through to the test framework and fail the
// test.
inline Failure failureOf(const std::function<void()>& action) {
    Failure failure;
    try {
        action();
    } catch (const tnParseException& e) {
        failure.thrown = true;
        failure.message = tnUtils::Strings::ToUtf8(e.message());
        failure.code = e.code();
        failure.position = e.position();
        failure.context = tnUtils::Strings::ToUtf8(e.context());
        failure.file = tnUtils::Strings::ToUtf8(e.file());
    }
    return failure;
}

}  // namespace klv_test
