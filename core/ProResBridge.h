#pragma once

#include <cstdint>
#include <memory>

// The object of the ProRes bridge library, which puts the ProRes codec behind
// one small interface. The library is loaded by name only when ProRes essence
// is met; its factory makes objects the caller owns and destroys through the
// virtual destructor.
class ProResBridge {
public:
    // Factory modes.
    static constexpr std::int32_t kSizeQueries = 1;
    static constexpr std::int32_t kEncoder = 2;
    static constexpr std::int32_t kDecoder = 3;

    static constexpr const char* kLibraryName = "libProResBridge.so";
    static constexpr const char* kFactoryName = "CreateProResBridge";

    virtual ~ProResBridge() = default;
    // The largest and the typical bytes of one frame of the flavour ('apco',
    // 'apcs', 'apcn' or 'apch') at the raster; either output may be null.
    virtual void getFrameSizes(std::uint32_t fourCC, std::int32_t width, std::int32_t height,
                               std::int32_t* maxFrameBytes, std::int32_t* targetFrameBytes) = 0;
    virtual std::int32_t decodeFrame(const void* frame, std::uint32_t length, void* destination,
                                     std::uint32_t flags) = 0;
    virtual std::int32_t encodeFrame(const void* parameters, const void* source, void* destination,
                                     std::uint32_t destinationSize, std::uint32_t* written) = 0;

    // Loads the library (it stays loaded) and makes an object of the mode;
    // null when the library or its factory is missing, or memory is short.
    static std::shared_ptr<ProResBridge> create(std::int32_t mode);
};

extern "C" {
using CreateProResBridgeFunction = ProResBridge* (*)(std::int32_t mode);
}
