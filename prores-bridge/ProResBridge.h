#pragma once

#include <cstdint>
#include <memory>

// The ProRes codec behind one small object, in the library "libProResBridge.so"
// that processes load by name only when they meet ProRes essence. The library
// exports the factory CreateProResBridge; the object belongs to the caller, who
// deletes it through its virtual destructor. Failures are results and thrown
// tnException objects.

constexpr std::uint32_t ProResFourCC(char a, char b, char c, char d) {
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

// ProRes flavours.
constexpr std::uint32_t kProResProxy = ProResFourCC('a', 'p', 'c', 'o');
constexpr std::uint32_t kProResLT = ProResFourCC('a', 'p', 'c', 's');
constexpr std::uint32_t kProResStandard = ProResFourCC('a', 'p', 'c', 'n');
constexpr std::uint32_t kProResHQ = ProResFourCC('a', 'p', 'c', 'h');

// Uncompressed 4:2:2 pixel formats: 8-bit Cb Y0 Cr Y1 bytes, 10-bit packed three
// components per little-endian 32-bit word (rows of 6-pixel groups), and
// 16-bit little-endian Cb Y0 Cr Y1.
constexpr std::uint32_t kPixel2vuy = ProResFourCC('2', 'v', 'u', 'y');
constexpr std::uint32_t kPixelV210 = ProResFourCC('v', '2', '1', '0');
constexpr std::uint32_t kPixelV216 = ProResFourCC('v', '2', '1', '6');

// A picture in the caller's memory: the first pixel to use and the row pitch.
struct ProResPixelBuffer {
    void* baseAddr;
    std::int32_t rowBytes;
    std::uint32_t format;  // kPixel2vuy, kPixelV210 or kPixelV216
    std::int32_t width;
    std::int32_t height;
};

// What to encode. The pixel buffer already points at the used area's first
// pixel; x and y say where that area sits in the caller's picture.
struct ProResEncodeParams {
    std::uint32_t fourcc;     // the ProRes flavour
    std::int32_t interlaced;  // 1: two fields, top field first; 0: progressive
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

// Results of decodeFrame and encodeFrame: 0 on success, a negative codec error
// otherwise (the codec library's error numbers).
class ProResBridge {
public:
    virtual ~ProResBridge() = default;

    // Worst-case and typical compressed bytes of one frame of a flavour and
    // picture size; either output may be null. Works in every mode.
    virtual void getFrameSizes(std::uint32_t fourcc, std::int32_t width, std::int32_t height,
                               std::int32_t* maxFrameBytes, std::int32_t* targetFrameBytes) = 0;
    // Decodes one frame into the destination picture, which may be smaller than
    // the coded picture (its top left part is written) but not larger. No flags
    // are defined; pass 0.
    virtual std::int32_t decodeFrame(const void* frame, std::int32_t frameBytes, const ProResPixelBuffer* destination,
                                     std::uint32_t flags) = 0;
    // Encodes one picture; the frame must fit in destinationBytes (the maximum of
    // getFrameSizes always does).
    virtual std::int32_t encodeFrame(const ProResEncodeParams* params, const ProResPixelBuffer* source,
                                     void* destination, std::int32_t destinationBytes, std::int32_t* bytesWritten) = 0;
    // encodeFrame in two steps, for a host that lets go of its picture while
    // it is coded: takePicture copies the source into the encoder's own
    // picture (the source is not read again), encodeTaken codes that copy.
    // A picture taken is coded once; encodeTaken without one, or after a
    // take that failed, fails.
    virtual std::int32_t takePicture(const ProResEncodeParams* params, const ProResPixelBuffer* source) = 0;
    virtual std::int32_t encodeTaken(void* destination, std::int32_t destinationBytes, std::int32_t* bytesWritten) = 0;
    // Threads one picture's slices are coded on: 0 (the default) as many as
    // the processors, 1 only the caller's. A host that codes several pictures
    // at once on objects of its own lowers it so their sum stays near the
    // processor count. Takes effect from the next picture.
    virtual void setSliceThreads(std::int32_t threads) = 0;

    // Modes of the factory.
    static constexpr std::int32_t kSizesOnly = 1;
    static constexpr std::int32_t kEncoder = 2;
    static constexpr std::int32_t kDecoder = 3;

    // Loads the bridge library (from the program's folder, else the default
    // search; it stays loaded) and makes an object of the mode. Without the
    // library it logs "ProResBridge not available" under logModule and gives
    // null, as it does when the library lacks the factory. Failures of the
    // factory are thrown on. Lives in the static library ProResBridgeLoader.
    static std::shared_ptr<ProResBridge> create(std::int32_t mode, const wchar_t* logModule = L"ProResBridge");
};

// The factory export, with C linkage; found by name after loading the library.
using CreateProResBridgeFunction = ProResBridge* (*)(std::int32_t mode);
constexpr const char* kCreateProResBridgeExport = "CreateProResBridge";
constexpr const char* kProResBridgeLibrary = "libProResBridge.so";
