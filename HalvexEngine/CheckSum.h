#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tnException.h"
#include "tnPath.h"

// MD5 check sums of media files: of the whole file, or, for a quick check of
// a large file, of its first, middle and last mebibyte. The engine records
// them for the source files of a transfer its server asks to verify.
class CheckSum {
public:
    struct ByteRange {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        bool operator==(const ByteRange&) const = default;
    };
    // The ranges, hashed in their order.
    using RangeList = std::vector<ByteRange>;
    using Digest = std::array<std::uint8_t, 16>;

    // Every failure of a check sum carries TN_E_CHECKSUM.
    class tnCheckSumException : public tnException {
    public:
        explicit tnCheckSumException(const std::wstring& message);
        ~tnCheckSumException() override;
    };

    static constexpr std::uint64_t kSampleBytes = 0x100000;
    static constexpr std::uint64_t kSampledFrom = 0x300000;
    static constexpr long kCheckSumFailed = static_cast<long>(TN_E_CHECKSUM);

    // Level 2 hashes the whole file; 1, and any level but 0, samples a file of
    // 3 MiB or more. Level 0 is refused.
    static Digest Calculate(const tn::Path& path, std::int32_t level);
    static RangeList Ranges(const tn::Path& path, std::int32_t level);
    static RangeList RangesForLevel(std::int32_t level, std::uint64_t size);
    // The MD5 of the ranges' bytes one after the other. A range the file no
    // longer holds (it shrank) ends early without an error.
    static Digest HashRanges(const tn::Path& path, const RangeList& ranges);
};
