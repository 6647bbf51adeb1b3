// A QuickTime or MP4 file as the movie wrapper reads it: the atom walk, the
// sample descriptions and tables into a composition, then the first frames of
// every clip of every track read through the sample maps. Malformed input may
// only fail the parse with a tnException or a read with a result code; a read
// never reports more bytes than its buffer holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QtTestSupport.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnQtSourceClip.h"
#include "tnQtTrack.h"

namespace {

// Bounds the work of one input.
constexpr std::uint32_t kFramesPerClip = 8;
constexpr std::uint32_t kBufferBytes = 1 << 16;

// kind 0 video, 1 audio, 2 data; the clips read as track type kind + 3.
void readClips(const tnComposition& composition, int kind) {
    const std::uint32_t type = static_cast<std::uint32_t>(kind) + 3;
    std::vector<std::uint8_t> buffer(kBufferBytes);
    const auto* tracks = composition.trackList(kind);
    if (!tracks) return;
    for (const auto& track : *tracks) {
        for (const auto& clip : track->clips()) {
            const std::uint32_t frames = std::min(kFramesPerClip, clip->getLength());
            for (std::uint32_t n = 0; n < frames; ++n) {
                std::uint32_t length = clip->getLength();
                std::uint32_t read = 0;
                clip->readFrame(type, n, 0, 0, kBufferBytes, 0, 1, buffer.data(), &length, &read);
                FUZZ_CHECK(read <= kBufferBytes);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The selector's low bit names the file an MP4 (the start adjustment and
    // the MP4 forms of the descriptions); the next reads it as a
    // partial-restore index movie.
    const auto input = halvex::fuzz::select(data, size);
    std::string bytes(reinterpret_cast<const char*>(input.data), input.size);
    qt_test::Parsed parsed;
    try {
        parsed = qt_test::parse(std::move(bytes), input.selector & 1 ? L"\\media\\movie.mp4" : L"\\media\\movie.mov",
                                (input.selector >> 1) & 1);
    } catch (const tnException&) {
        return 0;
    }
    if (parsed.result != TN_S_OK) return 0;
    tnComposition& composition = *parsed.composition;
    try {
        for (int kind = 0; kind < 3; ++kind) readClips(composition, kind);
    } catch (const tnException&) {
        // A read may fail with a code of its own.
    }
    return 0;
}
