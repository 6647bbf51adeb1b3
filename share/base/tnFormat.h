#pragma once

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "StringUtilities.h"

// printf-style formatting of the system's wide format texts, type-safe.
// The texts follow the conventions of the platform they were written for: in a
// wide format %s is wide text and %S narrow text, %I64d is 64-bit. Narrow
// arguments are widened first, and a format that does not match its arguments
// yields the raw format text instead of undefined behaviour.
namespace tn {

namespace format_detail {

// Rewrites a format text into the dialect fmt's printf understands.
std::wstring translate(std::wstring_view format);

inline std::wstring nullText() { return L"(null)"; }

template <typename T>
auto widen(const T& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_array_v<T>) {
        return widen(static_cast<const std::remove_extent_t<T>*>(value));
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        return value ? tnUtils::Strings::ToWide(std::string_view(value)) : nullText();
    } else if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*>) {
        return value ? std::wstring(value) : nullText();
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        return tnUtils::Strings::ToWide(std::string_view(value));
    } else if constexpr (std::is_same_v<D, std::wstring_view>) {
        return std::wstring(value);
    } else if constexpr (std::is_enum_v<D>) {
        return static_cast<std::underlying_type_t<D>>(value);
    } else if constexpr (requires {
                             { value.formatText() } -> std::convertible_to<std::wstring>;
                         }) {
        return std::wstring(value.formatText());
    } else {
        return value;
    }
}

// Formats the translated text with its type-erased arguments. Compiled once,
// in tnFormat.cpp: fmt's printf engine is a large template, and instantiating
// it in every file that logs cost seconds of compile time each.
std::wstring formatArgs(std::wstring_view translated, fmt::wprintf_args args);

}  // namespace format_detail

template <typename... Args>
std::wstring wformat(std::wstring_view format, const Args&... args) noexcept {
    try {
        const std::wstring translated = format_detail::translate(format);
        // The widened arguments live until the end of this statement, as long as
        // the argument store refers to them.
        return format_detail::formatArgs(translated, fmt::make_wprintf_args(format_detail::widen(args)...));
    } catch (...) {
        try {
            return std::wstring(format);
        } catch (...) {
            return {};
        }
    }
}

template <typename... Args>
std::wstring wformat(const wchar_t* format, const Args&... args) noexcept {
    return wformat(std::wstring_view(format ? format : L""), args...);
}

}  // namespace tn
