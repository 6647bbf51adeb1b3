/*
 * Turns a registry text into a brand number and answers the titles, version line, company, contact
 * lines and icon that go with it. GetBrand reads the text on its first call and keeps the number,
 * so a changed registry value takes effect only in a new process. The getters then look up their
 * row through brandDetails. A missing, oversized or unknown text ends as brand 1, and no error is
 * reported.
 */
#include "Brand.h"

#include "RegistryStore.h"

namespace halvexClient {

namespace {

// ApplyBrandToText searches for exactly this spelling, case included.
constexpr const wchar_t* kProductWord = L"Halvex";
constexpr const wchar_t* kMakerCompany = L"Tolvern Media Systems";
constexpr const wchar_t* kMakerWeb = L"https://www.tolvern.example/";
// The brand value's capacity: 39 characters and the terminator.
constexpr std::size_t kBrandTextCapacity = 40;

// By brand number, from 1.
const BrandDetails kBrands[] = {
    {1, L"Halvex", L"Halvex", L"Halvex v4.0.0", 128, 198, 195, kMakerCompany, kMakerWeb, L"support@halvex.example"},
    {2, L"lanvar", L"lanvar v4.0", L"lanvar v4.0 (based upon Halvex v4.0.0)", 1110, 198, 2011, kMakerCompany, kMakerWeb,
     L"support@lanvar.example"},
    {3, L"sovelt", L"sovelt v4.0", L"sovelt v4.0 (based upon Halvex v4.0.0)", 1111, 198, 2012, kMakerCompany, kMakerWeb,
     L"support@sovelt.example"},
    {4, L"Restore Status v1.2", L"Restore Status v1.2", L"Restore Status v1.2", 1120, 2014, 195,
     L"KXR Broadcast Systems", L"", L""},
    {5, L"Restore Status v1.2", L"Restore Status v1.2", L"Restore Status v1.2", 1120, 2015, 195, L"Arvel Media", L"",
     L""},
    {6, L"Restore Status v1.2", L"Restore Status v1.2", L"Restore Status v1.2", 1120, 1124, 195, L"Quessa Broadcast",
     L"", L""},
};

struct EditionCode {
    const wchar_t* text;
    int brand;
};
// Brand 1 has no code, being the result when none matches.
constexpr EditionCode kEditionCodes[] = {
    {L"Lanvar", 2}, {L"Sovelt", 3}, {L"KXR", 4}, {L"KXR-Arvel", 5}, {L"KXR-Quessa", 6},
};

std::optional<std::wstring> readBrandText() {
    using namespace halvex::platform;
    const auto key = RegKey::open(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex");
    if (!key) return std::nullopt;
    const auto value = key->value(L"Brand");
    if (!value || (value->type != RegType::String && value->type != RegType::ExpandString)) return std::nullopt;
    // The size is in bytes, two to a UTF-16 unit: 80 bytes are 40 units and pass, 82 are refused.
    if (value->data.size() / 2 > kBrandTextCapacity) return std::nullopt;
    return value->asString();
}

}  // namespace

int brandFromText(const std::optional<std::wstring>& text) {
    if (text) {
        for (const auto& code : kEditionCodes) {
            if (*text == code.text) return code.brand;
        }
    }
    return 1;
}

const BrandDetails& brandDetails(int brand) {
    if (brand < 1 || brand > static_cast<int>(std::size(kBrands))) brand = 1;
    // The number is the position plus one, so the rows of kBrands must stay in order and without
    // gaps.
    return kBrands[brand - 1];
}

int GetBrand() {
    // A function static is initialised once, even when several threads make the first call
    // together.
    static const int brand = brandFromText(readBrandText());
    return brand;
}

std::wstring GetProductTitle() { return brandDetails(GetBrand()).productTitle; }
std::wstring GetWindowTitle() { return brandDetails(GetBrand()).windowTitle; }
std::wstring GetVersionText() { return brandDetails(GetBrand()).versionText; }
std::wstring GetProductVersionText() { return brandDetails(1).versionText; }
std::wstring GetCompanyName() { return brandDetails(GetBrand()).companyName; }
std::wstring GetWebAddress() { return brandDetails(GetBrand()).webAddress; }
std::wstring GetSupportAddress() { return brandDetails(GetBrand()).supportAddress; }
int GetBrandIcon() { return brandDetails(GetBrand()).icon; }

std::wstring GetSupportMailLink() {
    const std::wstring address = GetSupportAddress();
    // Brands 4 to 6 have no address and so get no link.
    return address.empty() ? address : L"mailto:" + address;
}

std::wstring ApplyBrandToText(const std::wstring& text) { return ApplyBrandToText(text, GetBrand()); }

std::wstring ApplyBrandToText(const std::wstring& text, int brand) {
    // Asks the row and not the argument, so a number out of range, such as 9, also returns the
    // text unchanged.
    if (brandDetails(brand).brand == 1) return text;
    const std::wstring title = brandDetails(brand).productTitle;
    const std::wstring word = kProductWord;
    std::wstring result = text;
    // On after the inserted title, so a title holding the word still ends.
    for (std::size_t at = result.find(word); at != std::wstring::npos; at = result.find(word, at + title.size())) {
        // Brand 4's title has 19 characters, so after a match at 6 the search goes on at 25.
        result.replace(at, word.size(), title);
    }
    return result;
}

}  // namespace halvexClient
