#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EssenceArchiveHelper.h"
#include "FileFunctions.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace archive_test {

namespace fs = std::filesystem;

// The share archived media are named on: \\archivehost\media\ maps to a
// fresh folder of the test.
inline const std::wstring kShare = L"\\\\archivehost\\media";

struct Share {
    fs::path folder = halvex::test::freshDir("archive-share");
    Share() {
        EXPECT_TRUE(halvex::platform::setShareMapping(kShare, folder));
        fs::create_directories(folder / ".KXRTemp");
    }
    static tn::Path path(const std::wstring& rest) { return tn::Path(kShare + L"\\" + rest, tn::Path::eFile); }
    fs::path native(const std::wstring& rest) const {
        std::string text = tnUtils::Strings::ToUtf8(rest);
        std::replace(text.begin(), text.end(), '\\', '/');
        return folder / text;
    }
};

// A stand-in archive: the archived files lie in a store folder, absent from
// their paths; a restore copies the asked byte window of the stored file to
// the part path, as the archive's retrieval does, and counts what it copied.
class FolderArchive : public EssenceArchiveHelper {
public:
    struct Window {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        bool operator==(const Window&) const = default;
    };

    FolderArchive(fs::path store, tn::Path part) : m_store(std::move(store)), m_part(std::move(part)) {}

    tn::Path restorePartial(const tn::Path& source, std::uint64_t first, std::uint64_t last) override {
        m_windows.push_back({first, last});
        if (!m_writeParts) return m_part;
        std::ifstream in(m_store / tnUtils::Strings::ToUtf8(source.components().fileName()), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(first));
        std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(last - first + 1, 1ULL << 30)), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        std::error_code error;
        halvex::test::writeFile(halvex::platform::nativePath(m_part, error), bytes);
        m_restoredBytes += bytes.size();
        return m_part;
    }
    bool isOffline(const tn::Path& path) override { return !tnUtils::Files::FileExists(path); }
    std::optional<std::uint64_t> getSizeInfo() override { return m_size; }
    bool canReadOutsideRange() override { return m_outside; }

    std::vector<Window> m_windows;
    std::uint64_t m_restoredBytes = 0;
    std::optional<std::uint64_t> m_size;
    bool m_outside = false;
    bool m_writeParts = true;

private:
    fs::path m_store;
    tn::Path m_part;
};

}  // namespace archive_test
