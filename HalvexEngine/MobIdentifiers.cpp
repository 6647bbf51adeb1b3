#include "MobIdentifiers.h"

#include "TolvernLog.h"
#include "tnLogModule.h"

namespace {

// The catalogue's texts are taken as they come: only the low four bits of a
// character count, so either case of a hexadecimal letter gives its value and
// no character is refused.
std::uint8_t mobDigitValue(wchar_t character) {
    const wchar_t upper = character >= L'a' && character <= L'z' ? character - 32 : character;
    const auto code = static_cast<std::uint32_t>(upper);
    return static_cast<std::uint8_t>((upper >= L'0' && upper <= L'9' ? code - 48 : code - 55) & 0xF);
}

}  // namespace

bool addMobFromString(MobList& list, std::int32_t objectType, std::int32_t trackNumber, std::int32_t baseTimecode,
                      std::int32_t duration, std::wstring_view identifier) {
    const std::size_t pairs = identifier.size() / 2;
    if (pairs != 32 && pairs != 16) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error converting Mob String to MobID (wrong length)");
        return false;
    }
    MyMobID record;
    record.kind = objectType;
    record.index = trackNumber;
    record.subIndex = 0;
    record.duration = duration;
    record.baseTimecode = baseTimecode;
    // A half identifier is the second half; the first stays zero.
    const std::size_t first = record.umid.size() - pairs;
    for (std::size_t pair = 0; pair < pairs; ++pair) {
        record.umid[first + pair] = static_cast<std::uint8_t>(mobDigitValue(identifier[2 * pair]) << 4 |
                                                              mobDigitValue(identifier[2 * pair + 1]));
    }
    list.addMob(record);
    return true;
}
