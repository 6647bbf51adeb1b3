/*
 * Computes the MD5 of a file, either in full or from three samples. Calculate first turns the
 * level and the file's size into a list of byte ranges, then reads and hashes these one after the
 * other into a single digest. The order of the ranges is therefore part of the result, and digests
 * made with different ranges cannot be compared. Failures found here are logged and thrown as
 * tnCheckSumException.
 */
#include "CheckSum.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "FileFunctions.h"
#include "Md5.h"
#include "NativePath.h"
#include "SharedFile.h"
#include "SystemError.h"
#include "TolvernLog.h"

namespace {

constexpr const wchar_t* kCheckSumModule = L"CheckSum";

// The system's error number goes to the log only; the exception carries just the text.
[[noreturn]] void failCheckSum(const wchar_t* what, std::uint32_t systemError, bool capitalError = false) {
    TL_WriteLog(3, kCheckSumModule, capitalError ? L"%s Error %d" : L"%s error %d", what,
                static_cast<std::int32_t>(systemError));
    throw CheckSum::tnCheckSumException(what);
}

}  // namespace

CheckSum::tnCheckSumException::tnCheckSumException(const std::wstring& message)
    : tnException(L"", 0, message, kCheckSumFailed) {}

CheckSum::tnCheckSumException::~tnCheckSumException() = default;

CheckSum::Digest CheckSum::Calculate(const tn::Path& path, std::int32_t level) {
    TL_WriteLog(7, kCheckSumModule, L"Calculating MD5 for %s", path.str());
    return HashRanges(path, Ranges(path, level));
}

CheckSum::RangeList CheckSum::Ranges(const tn::Path& path, std::int32_t level) {
    // The size comes first: a missing file fails here with the size's own error.
    return RangesForLevel(level, tnUtils::Files::FileLength(path));
}

CheckSum::RangeList CheckSum::RangesForLevel(std::int32_t level, std::uint64_t size) {
    if (level == 0) throw tnCheckSumException(L"Invalid check sum level");
    // An empty file gives one range of length 0, so nothing is read and the digest is that of no
    // bytes.
    if (level == 2 || size < kSampledFrom) return {{0, size}};
    // For 10 MiB the samples start at 0, 4.5 and 9 MiB. At exactly 3 MiB they start at 0, 1 and 2
    // MiB and just cover the file; a smaller file would make them overlap.
    return {{0, kSampleBytes}, {size / 2 - kSampleBytes / 2, kSampleBytes}, {size - kSampleBytes, kSampleBytes}};
}

CheckSum::Digest CheckSum::HashRanges(const tn::Path& path, const RangeList& ranges) {
    std::error_code error;
    halvex::platform::File file;
    const auto native = halvex::platform::nativePath(path, error);
    if (!error) {
        file = halvex::platform::openShared(native, {.read = true, .othersRead = true}, error);
    }
    if (!file) {
        // If the open failed without giving an error, it is reported as a missing file.
        const int code = error.value() != 0 ? error.value() : ENOENT;
        const std::wstring message = L"Failed to open file [" + path.str() + L"] Error : " +
                                     std::to_wstring(halvex::platform::systemError(code)) + L"\n";
        TL_WriteLog(3, kCheckSumModule, L"%s", message);
        throw tnCheckSumException(message);
    }
    file.adviseSequential();

    halvex::platform::Md5 md5;
    if (!md5.isReady()) failCheckSum(L"Failed to acquire cryptography context", halvex::platform::lastSystemError());

    std::vector<std::uint8_t> buffer(kSampleBytes);
    for (const auto& range : ranges) {
        std::uint64_t done = 0;
        while (done < range.length) {
            // The buffer holds one sample, so a whole file is read in pieces of at most 1 MiB, the
            // last one shorter.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kSampleBytes, range.length - done));
            std::error_code readError;
            const std::size_t got = file.readAt(range.offset + done, buffer.data(), want, readError);
            // A file that shrank since its size was read ends its range here.
            if (got == 0) break;
            if (!md5.add({buffer.data(), got})) {
                failCheckSum(L"Failed to hash data", halvex::platform::lastSystemError(), true);
            }
            done += got;
            if (readError) break;
        }
    }
    TL_WriteLog(7, kCheckSumModule, L"Calculated MD5 for %s", path.str());
    const auto digest = md5.finish();
    if (!digest) failCheckSum(L"Failed to get MD5", halvex::platform::lastSystemError());
    return *digest;
}
