#pragma once

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "StringUtilities.h"

// What the libFuzzer targets share: the input as bytes or as text, and a check
// of a property that aborts, so that the fuzzer keeps the input that broke it.
namespace halvex::fuzz {

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input as UTF-8 text (malformed bytes read as U+FFFD).
inline std::wstring wideOf(const std::uint8_t* data, std::size_t size) {
    return tnUtils::Strings::ToWide(bytesOf(data, size));
}

// The input's first byte chooses among variants of a target; the rest is the input.
struct Selected {
    std::uint8_t selector = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

inline Selected select(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    return {data[0], data + 1, size - 1};
}

// A folder of this run's own (in memory when /dev/shm is there), removed when
// the fuzzer exits; made on the first call.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::error_code error;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "halvex-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// A single allocation above the limit, made while a watch lives, aborts, so
// that the fuzzer keeps the input whose count or length asked for it.
class AllocationWatch {
public:
    // Installs the allocator hook once; call from LLVMFuzzerInitialize.
    static void install() { __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree); }
    explicit AllocationWatch(std::size_t limit) { s_limit.store(limit, std::memory_order_relaxed); }
    ~AllocationWatch() { s_limit.store(0, std::memory_order_relaxed); }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

private:
    static void onAllocation(const volatile void*, std::size_t size) {
        const std::size_t limit = s_limit.load(std::memory_order_relaxed);
        if (limit != 0 && size > limit) {
            std::fprintf(stderr, "allocation of %zu bytes, past the limit of %zu\n", size, limit);
            std::abort();
        }
    }
    static void onFree(const volatile void*) {}
    static inline std::atomic<std::size_t> s_limit{0};
};

[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
    std::abort();
}

}  // namespace halvex::fuzz

#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::halvex::fuzz::checkFailed(#condition, __FILE__, __LINE__))
