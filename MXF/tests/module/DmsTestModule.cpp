// A descriptive-metadata module for the parser's tests: it offers a set for
// one key the label dictionary does not know, holding one text. Built again
// as broken modules: one whose initAss fails (DMS_TEST_INIT_RESULT), one
// without its populateASS entry (DMS_TEST_WITHOUT_POPULATE).
#include <algorithm>
#include <cstdint>
#include <string>

#include "KLVset.h"
#include "tnUL.h"

class tnMxf;

namespace {

constexpr tnUL::Bytes kKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                              0x0D, 0x7F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00};

struct NoteSet : KLVset {
    explicit NoteSet(const tnUL& key) : KLVset(key) { addStringItem(0x8100, note, false); }
    std::wstring note;
};

}  // namespace

#define DMS_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef DMS_TEST_INIT_RESULT
#define DMS_TEST_INIT_RESULT 0
#endif

DMS_EXPORT std::int32_t initAss() { return DMS_TEST_INIT_RESULT; }

DMS_EXPORT std::int32_t createAssSet(const tnUL* key, tnMxf*, KLVset** set) {
    if (!key || !set || key->bytes() != kKey) return 1;
    *set = new NoteSet(*key);
    return 0;
}

DMS_EXPORT std::int32_t getAssUL() { return 0; }
#ifndef DMS_TEST_WITHOUT_POPULATE
DMS_EXPORT std::int32_t populateASS() { return 0; }
#endif
