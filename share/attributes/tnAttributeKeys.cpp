/*
 * Compares all three 16-bit components exactly, so a shade one step off is "Unidentified".
 */
#include "tnAttributeKeys.h"

std::wstring markerColourName(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
    for (const auto& colour : kMarkerColours) {
        if (colour.red == red && colour.green == green && colour.blue == blue) return colour.name;
    }
    return L"Unidentified";
}
