// The records that name a reference movie's media files: an alias record
// ('alis'/'url ' entries) or a 'code' atom's payload, chosen by the selector's
// low bit, then the path found mapped through a volume map and the media-root
// rules. Malformed records may only throw tnException TN_E_QT_ATOM_CONTENT; a path read
// is never longer than 299 bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnQtReference.h"
#include "tnTrack.h"

namespace {

void followPath(const std::string& text) {
    static const tnQtReference::VolumeMap map = {{L"\\\\nas\\media", {L"Macintosh HD:"}}, {L"V:\\", {L"Media:"}}};
    const std::wstring mapped = tnQtReference::mapVolumePath(&map, tnUtils::Strings::ToWide(text));
    tnQtReference::mediaPathFor(tnTrack::kVideo, mapped, L"V:\\roots", L"A:\\");
    tnQtReference::mediaPathFor(tnTrack::kAudio, mapped, L"V:\\roots", L"A:\\");
    tnQtReference::serverCandidates(L"\\\\srv\\media\\root.mov", mapped);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    tn::ByteCursor cursor(input.data, input.size, TN_E_QT_ATOM_CONTENT);
    try {
        if (input.selector & 1) {
            bool container = false;
            for (const std::string& text : tnQtReference::readCodeAtom(cursor, container)) {
                FUZZ_CHECK(text.size() <= 299);
                followPath(text);
            }
        } else {
            std::string path;
            bool absolute = false;
            const std::uint32_t length = tnQtReference::readAliasRecord(cursor, path, absolute);
            FUZZ_CHECK(length <= input.size && path.size() <= 299);
            followPath(path);
        }
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == TN_E_QT_ATOM_CONTENT);
    }
    return 0;
}
