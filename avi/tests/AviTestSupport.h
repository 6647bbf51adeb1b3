#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AviBytes.h"
#include "MemoryEssence.h"
#include "tnAvi.h"
#include "tnComposition.h"
#include "tnException.h"

namespace avi_test {

// A parsed AVI over bytes in memory: the parse's result, or the code of what
// it threw.
struct Parsed {
    std::shared_ptr<MemoryEssence> essence;
    std::shared_ptr<tnAvi> avi;
    std::shared_ptr<tnComposition> composition = std::make_shared<tnComposition>(false);
    tnResult result = 0;
    bool threw = false;
    std::wstring thrown;
};

inline Parsed parseBytes(const std::string& bytes) {
    Parsed parsed;
    parsed.essence = std::make_shared<MemoryEssence>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    parsed.essence->setPath(tn::Path::file(L"\\no-such-folder\\clip.avi"));
    parsed.avi = tnAvi::createInstance(parsed.essence);
    try {
        parsed.result = parsed.avi->parse(*parsed.composition, nullptr);
    } catch (const tnException& e) {
        parsed.threw = true;
        parsed.result = e.code();
        parsed.thrown = e.message();
    }
    return parsed;
}

inline Parsed parseMovie(const Movie& movie) { return parseBytes(build(movie)); }

// One unit read straight from the file's wrapper.
struct Read {
    tnResult result = 0;
    std::string bytes;
};
inline Read readUnit(tnAvi& avi, std::uint32_t type, std::uint32_t frame, std::uint32_t capacity,
                     std::uint32_t step = 1, std::uint64_t offset = 0) {
    Read read;
    std::string buffer(capacity, '\0');
    std::uint32_t length = 0;
    read.result = avi.readFrame(type, frame, offset, 0, capacity, 0, step, buffer.data(), nullptr, &length);
    read.bytes = buffer.substr(0, length);
    return read;
}
inline Read readVideo(tnAvi& avi, std::uint32_t frame, std::uint32_t capacity = 1 << 20) {
    return readUnit(avi, tnEssence::kTrackVideo, frame, capacity);
}

// Frames and audio that name themselves: "frame 12" and the 7680 bytes of
// audio of frame 12 (one cadence at 25 Hz, stereo 16-bit), each sample word
// the frame number and the sample's place.
inline std::string frameBytes(std::uint32_t n) { return "frame " + std::to_string(n); }
inline std::string audioBytes(std::uint32_t n, std::uint32_t bytes = 7680) {
    std::string out(bytes, '\0');
    for (std::uint32_t at = 0; at < bytes; ++at) {
        const std::uint32_t word = at % 4 < 2 ? n : at / 4;
        out[at] = static_cast<char>(word >> (8 * (at % 2)));
    }
    return out;
}
inline Movie numberedMovie(std::uint32_t frames, bool withAudio) {
    Movie movie;
    for (std::uint32_t n = 0; n < frames; ++n) {
        movie.frames.push_back(frameBytes(n));
        if (withAudio) movie.audio.push_back(audioBytes(n));
    }
    return movie;
}

// Byte strings compared without printing them whole: the sizes and the first
// difference.
inline testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                       << " were expected, first difference at " << at;
}

}  // namespace avi_test
