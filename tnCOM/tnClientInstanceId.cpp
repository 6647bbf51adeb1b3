/*
 * Builds the text from libuuid's sixteen raw bytes. A function-local static runs the generation
 * once, even when several threads make the first call together.
 */
#include "tnClientInstanceId.h"

#include <uuid/uuid.h>

#include "tnFormat.h"

namespace tnCom {

namespace {

// Takes at most 4 bytes, the width of the result: 0x12, 0x34 gives 0x12 << 8 | 0x34 = 0x1234.
unsigned bigEndian(const unsigned char* bytes, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

std::wstring newInstanceId() {
    // libuuid keeps the fields most significant byte first.
    uuid_t id;
    uuid_generate_time(id);
    return tn::wformat(L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", bigEndian(id, 4), bigEndian(id + 4, 2),
                       bigEndian(id + 6, 2), unsigned{id[8]}, unsigned{id[9]}, unsigned{id[10]}, unsigned{id[11]},
                       unsigned{id[12]}, unsigned{id[13]}, unsigned{id[14]}, unsigned{id[15]});
}

}  // namespace

const std::wstring& clientInstanceId() {
    static const std::wstring id = newInstanceId();
    return id;
}

}  // namespace tnCom
