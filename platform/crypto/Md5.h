#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// An MD5 digest built up from pieces of data, standing in for the hash
// objects of the system's cryptography provider. Each step says whether it
// worked, so the caller reports a failure in its own words.
namespace halvex::platform {

class Md5 {
public:
    using Digest = std::array<std::uint8_t, 16>;

    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    // False when the library has no MD5 (a FIPS-only set-up, for one).
    bool isReady() const noexcept;
    bool add(std::span<const std::uint8_t> data);
    // The digest of everything added; none when the library fails. The object
    // takes no more data afterwards.
    std::optional<Digest> finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

}  // namespace halvex::platform
