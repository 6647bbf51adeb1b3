#pragma once

#include <optional>
#include <string>

// The edition the client is installed as. The brand decides the titles, the
// version line, the pictures and the About dialog's company and contact
// lines; it is read once per process from the machine's registry (value
// "Brand" of "Software\Tolvern\Halvex") and kept.
namespace halvexClient {

// What one brand shows; texts empty where the brand has none.
struct BrandDetails {
    int brand = 1;
    const wchar_t* productTitle = L"";
    const wchar_t* windowTitle = L"";
    const wchar_t* versionText = L"";
    int icon = 0;
    int aboutPicture = 0;
    int drainPicture = 0;
    const wchar_t* companyName = L"";
    const wchar_t* webAddress = L"";
    const wchar_t* supportAddress = L"";
};

// The edition codes are matched exactly; anything else, or no text, is brand 1.
int brandFromText(const std::optional<std::wstring>& text);
// Brands outside 1 to 6 read as brand 1.
const BrandDetails& brandDetails(int brand);

// This installation's brand, read on the first call.
int GetBrand();
std::wstring GetProductTitle();
std::wstring GetWindowTitle();
std::wstring GetVersionText();
// The standard product's version line, which every edition is based upon.
std::wstring GetProductVersionText();
std::wstring GetCompanyName();
std::wstring GetWebAddress();
std::wstring GetSupportAddress();
// "mailto:" and the support address; empty without one.
std::wstring GetSupportMailLink();
// The group icon the windows of this brand carry (0: none).
int GetBrandIcon();

// The standard product's word replaced by the brand's product title
// everywhere in the text; brand 1 keeps the text as it is.
std::wstring ApplyBrandToText(const std::wstring& text);
std::wstring ApplyBrandToText(const std::wstring& text, int brand);

}  // namespace halvexClient
