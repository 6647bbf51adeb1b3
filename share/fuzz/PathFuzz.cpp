// Path texts as users, EDLs and messages give them: splitting never fails, and
// the normal form a path prints reads back as the same path.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "tnPath.h"

namespace {

void checkSameParts(const tn::PathSplitter& a, const tn::PathSplitter& b) {
    FUZZ_CHECK(a.root() == b.root());
    FUZZ_CHECK(a.host() == b.host());
    FUZZ_CHECK(a.drv() == b.drv());
    FUZZ_CHECK(a.folders() == b.folders());
    FUZZ_CHECK(a.fileName() == b.fileName());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::wstring text = halvex::fuzz::wideOf(input.data, input.size);
    const auto type = static_cast<tn::Path::eType>(input.selector % 3);

    const tn::Path path(text, type);
    const std::wstring normal = path.str();
    const tn::Path again(normal, path.type());
    FUZZ_CHECK(again.str() == normal);
    checkSameParts(path.components(), again.components());

    // The plain split covers the text: nothing is lost or made up.
    std::wstring drive, dir, name, ext;
    tn::PathSplitter::_splitpath(text, drive, dir, name, ext);
    FUZZ_CHECK(drive + dir + name + ext == text);

    // What lies below a path is relative to it.
    const tn::Path sum = path + tn::Path(L"below\\clip.mxf", tn::Path::eFile);
    if (path.isAbsolute() && sum.hasCommonRoot(path)) FUZZ_CHECK(sum.removeCommonRoot(path).isRelative());
    tn::Path grown(path);
    grown.AppendFolderIfNotPresent(text);
    (void)grown.str();
    return 0;
}
