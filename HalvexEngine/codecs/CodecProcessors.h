#pragma once

#include <cstdint>

// The processors one transfer's codecs may keep busy: those the engine may
// run on (allowedProcessors), shared out between the transfers the host runs
// at once where the machine's setting of concurrent transfers
// (tnUtils::Registry::GetMaximumConcurrentTransfers) names fewer than there
// are processors; otherwise all of them, as the host then has no share to
// keep to. At least 1.
std::uint32_t codecProcessors();
std::uint32_t codecProcessors(std::uint32_t processors, std::uint32_t concurrentTransfers);

// The processors the calling thread may run on (its affinity, which a
// process's threads inherit), at least 1.
std::uint32_t allowedProcessors();

// How the DNxHD encoder spends its share of the processors: pictures coded
// at once, one worker per two processors (at most CodecWorkers' most, at
// least 1), and the library threads each picture is coded on, the processors
// left shared out (at least 1). Coding on half the processors with two
// threads each is as fast as a picture a processor and holds half the
// sessions in memory (a session about 45 MB at 1080 lines). ProRes sessions
// are smaller and their slices wait for each other: the ProRes encoder codes
// a picture a processor.
struct EncoderShape {
    std::uint32_t workers;
    std::uint32_t threadsEach;
};
EncoderShape encoderShape(std::uint32_t processors);
