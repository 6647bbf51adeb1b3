// Clip paths as EDLs name them, located on fixed volumes of this run: two
// volumes of a file server holding a few files, one of a generic archive and
// a Nexio server. A back-end with a root claims only what lies at or below
// it; a claim without a look (Nexio's bare names) never takes a path with a
// folder; a path that was replaced is a file below the root that claimed it.
// Locating a clip of the path fills its record or throws one of the
// locator's codes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "LocateEssence.h"
#include "NativePath.h"
#include "SrvrParam.h"
#include "tnAssetItem.h"
#include "tnErrorStringTable.h"
#include "tnException.h"

namespace {

namespace fs = std::filesystem;

std::wstring systemText(const fs::path& folder) {
    std::wstring text = folder.wstring();
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    return text;
}

TNVolume volumeAt(const fs::path& folder) {
    TNVolume volume;
    volume.strRootPath = systemText(folder);
    return volume;
}

struct Volumes {
    fs::path root = halvex::fuzz::scratchFolder() / "volumes";
    SrvrParam params;

    Volumes() {
        for (const char* volume : {"one", "two", "archive", "outside"}) fs::create_directories(root / volume / "sub");
        for (const char* file : {"one/a.mxf", "one/b.mov", "one/b.xml", "two/a.wav", "two/sub/c.mxf", "archive/d.mxf",
                                 "outside/secret.mxf", "outside/sub/x.mxf"}) {
            std::ofstream(root / file) << "x";
        }
        TNServer files;
        files.strManufacturer = L"GenericFileServer";
        for (const char* volume : {"one", "two"}) files.volumeDeque.push_back(volumeAt(root / volume));
        TNServer archive;
        archive.strManufacturer = L"GENERICESSENCEARCHIVE";
        archive.volumeDeque.push_back(volumeAt(root / "archive"));
        TNServer nexio;
        nexio.strManufacturer = L"LEITCH";
        nexio.volumeDeque.push_back(volumeAt(root / "nexio"));
        params.m_EssenceSrvrs = {files, archive, nexio};
    }
};

// The native form of a path, its "." and ".." taken away as the file system
// would; empty when it has none here.
std::string normal(const tn::Path& path) {
    std::error_code error;
    const fs::path native = halvex::platform::nativePath(path, error);
    if (error) return {};
    return native.lexically_normal().string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Volumes volumes;
    const std::wstring text = halvex::fuzz::wideOf(data, size);
    if (text.find(L'\0') != std::wstring::npos) return 0;
    const tn::Path given(text, tn::Path::eAuto);
    tn::Path file = given;
    SrvrParam params = volumes.params;
    std::shared_ptr<EdlEssenceSrvr> backEnd;
    FUZZ_CHECK(LocateEssenceServer(params, file, backEnd) == TN_S_OK);
    FUZZ_CHECK(backEnd != nullptr);
    const std::wstring& type = backEnd->server().strManufacturer;
    if (type == L"LEITCH") {
        FUZZ_CHECK(given.components().folder().empty());
    } else if (!backEnd->root().empty()) {
        // The root's own native form ends with its separator.
        const std::string root = normal(tn::Path::folder(backEnd->root()));
        const std::string located = normal(file);
        FUZZ_CHECK(!root.empty() && located.compare(0, root.size(), root) == 0);
    }
    if (file.str() != given.str()) FUZZ_CHECK(fs::is_regular_file(normal(file)));

    tnAssetItem item;
    item.durationFrames.set(10);
    item.addMediaFile(given, 0, 0);
    SrvrParam clip = volumes.params;
    try {
        FUZZ_CHECK(LocateEssence(clip, item) == TN_S_OK);
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == TN_E_EDL_MISSING_CLIP_UID || e.code() == TN_E_INVALID_PARAMETERS ||
                   e.code() == TN_E_FAIL);
    }
    return 0;
}
