// Movie names (outside input) in the sidecar search of a scratch folder, with
// the expressions and patterns settings hold: the search ends, in time and
// without running out of stack, with a file of the folder or nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "FuzzSupport.h"
#include "SidecarFile.h"
#include "StringUtilities.h"

namespace {

struct Rule {
    const wchar_t* movieExpression;
    const wchar_t* sidecarPattern;
};

constexpr std::array<Rule, 4> kRules{{
    {L"(.*)_v([0-9]+)\\.mxf", L"\\1_captions_v\\2\\.scc"},
    {L"(.*)\\.mxf", L"\\1\\.scc"},
    {L"(.*)", L".*\\1.*\\.scc"},
    {L"([^_]*)_(.*)", L"\\2_\\1\\.scc"},
}};

std::wstring folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto side = halvex::fuzz::scratchFolder() / "side";
    std::filesystem::create_directories(side);
    for (const char* name : {"News_captions_v3.scc", "clip.scc", "a.b(1).scc", "x_y.scc", "AAAAAAAAAAAAAAAAAAAA.scc"}) {
        std::ofstream(side / name) << "x";
    }
    folder = tnUtils::Strings::ToBackslashes(tnUtils::Strings::ToWide(side.string())) + L"\\";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const Rule& rule = kRules[input.selector % kRules.size()];
    const std::wstring movie = halvex::fuzz::wideOf(input.data, input.size);
    const std::wstring found =
        tnUtils::Storage::FindSidecarFile(movie, rule.movieExpression, folder, rule.sidecarPattern, L"*.scc");
    FUZZ_CHECK(found.empty() || found.starts_with(folder));
    return 0;
}
