#pragma once

// What the writer's tests in memory and its media tests share: the
// composition a test writes, and the MD5 that pins what it wrote.
#include <fmt/format.h>

#include <boost/uuid/detail/md5.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "tnWriteComposition.h"

namespace avi_test {

// Any run of bytes: a file's bytes in memory, or one frame.
template <typename Bytes>
std::string md5Of(const Bytes& bytes) {
    boost::uuids::detail::md5 hash;
    hash.process_bytes(bytes.data(), bytes.size());
    boost::uuids::detail::md5::digest_type digest;
    hash.get_digest(digest);
    std::string text;
    for (const auto word : digest) text += fmt::format("{:08x}", word);
    return text;
}

inline std::shared_ptr<tnWriteComposition> compositionOf(const tnVS& sampling, EFrameRate rate, std::uint32_t frames,
                                                         bool audio) {
    compositionInfo info;
    info.videoFrameRate = rate;
    info.timecodeRate = rate;
    info.videoSamplings = {sampling};
    info.videoTrackCount = 1;
    info.duration = frames;
    if (audio) {
        info.audioTrackCount = 1;
        info.channelCount = 2;
        info.outputChannelCount = 2;
        info.bitsPerSample = 16;
        const bool ntsc = rate == TN_FR_29_97;
        info.audioFrameGroup = ntsc ? 5 : 1;
        info.audioSamplesPerGroup = ntsc ? 8008 : 1920;
    }
    return std::make_shared<tnWriteComposition>(info);
}

}  // namespace avi_test
