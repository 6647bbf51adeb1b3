#pragma once

#include <cstddef>
#include <cstdint>

#include "DnxFrameSize.h"

// The VC-3 (DNxHD and DNxHR) codec library the engine's DNxHD wrappers call:
// one decoder or encoder instance per wrapper, one frame in, one frame out.
// Here it stands over FFmpeg's VC-3 decoder and encoder, loaded at the first
// DNX_Initialize: a process that codes no VC-3 never loads FFmpeg.
//
// Every call answers 0 or one of the DnxError codes below; DNX_GetErrorString
// gives the text of a code. Nothing here logs: FFmpeg's own messages go where
// the process routes FFmpeg's log.

// The uncompressed side: 4:2:2 pictures, rows every rowBytes bytes.
#pragma pack(push, 2)
struct DnxUncompressedParams {
    std::uint32_t structSize = sizeof(DnxUncompressedParams);
    std::uint32_t reserved0 = 0;
    // 1: 8 bits, bytes Cb Y Cr Y ("uyvy"); 1024: 10 bits in "v210" groups.
    std::uint32_t componentType = 1;
    // 2: interleaved 4:2:2 Y'CbCr, the only one known.
    std::uint32_t colorFormat = 2;
    // 1: the frame is coded as two fields; 64: as one progressive frame.
    std::uint32_t frameLayout = 64;
    std::uint32_t rasterGeometry = 1;
    std::uint32_t reserved1 = 0;
    std::uint32_t rowBytes = 0;
    std::uint16_t blackLevel = 16;
    std::uint16_t whiteLevel = 235;
    std::uint16_t reserved2 = 0;
};
#pragma pack(pop)
static_assert(sizeof(DnxUncompressedParams) == 38);

// How a decoder works: threads it may use and the resolution it decodes to
// (1, full).
struct DnxDecodeOperationParams {
    std::uint32_t structSize = sizeof(DnxDecodeOperationParams);
    std::uint32_t reserved0 = 0;
    std::uint32_t threads = 4;
    std::uint32_t resolution = 1;
};
static_assert(sizeof(DnxDecodeOperationParams) == 16);

// How an encoder works: threads it may use.
struct DnxEncodeOperationParams {
    std::uint32_t structSize = sizeof(DnxEncodeOperationParams);
    std::uint32_t reserved0 = 0;
    std::uint32_t threads = 8;
};
static_assert(sizeof(DnxEncodeOperationParams) == 12);

enum DnxError : int {
    kDnxNotInitialized = 1,
    kDnxBadParams = 2,
    kDnxUnknownCompression = 3,
    kDnxRasterNotOfCompression = 4,
    kDnxUnsupportedPixels = 5,
    kDnxCodecUnavailable = 6,
    kDnxCodecRefused = 7,
    kDnxBadFrame = 8,
    kDnxPictureTooSmall = 9,
    kDnxOutputTooSmall = 10,
    kDnxEncodeFailed = 11,
    kDnxNoInstance = 12,
};

struct DnxDecoderInstance;
struct DnxEncoderInstance;
using DNX_Decoder = DnxDecoderInstance*;
using DNX_Encoder = DnxEncoderInstance*;

// Readies the library (loading FFmpeg's codec library the first time); may be
// called again, and after DNX_Finalize. kDnxCodecUnavailable when FFmpeg
// cannot be loaded.
int DNX_Initialize();
// Ends the library's readiness: instances are created again only after the
// next DNX_Initialize. Instances still alive go on working.
int DNX_Finalize();
// The stand-in's version: FFmpeg's codec library's major, minor and micro
// numbers, 0, and 'F'. Zeros before the library is loaded.
int DNX_GetVersion(int* major, int* minor, int* micro, int* build, char* releaseType);

// An instance for the compression record (a DNxHD id of its own raster and
// bit depth, or a DNxHR id 1270 to 1274 of any raster from 256 x 120 up) and
// the pixel layout. The id alone decides how a frame is coded: 1241 to 1243
// as two fields, every other id (DNxHR too: FFmpeg codes no interlaced
// DNxHR) as one frame whatever the frame layout (1 or 64) says, so a header
// always carries the id asked for. The encoder takes no 4:4:4 id (1270): its
// pictures are 4:2:2.
int DNX_CreateDecoder(const DnxCompressionParams* compression, const DnxUncompressedParams* uncompressed,
                      const DnxDecodeOperationParams* operation, DNX_Decoder* decoder);
int DNX_CreateEncoder(const DnxCompressionParams* compression, const DnxUncompressedParams* uncompressed,
                      const DnxEncodeOperationParams* operation, DNX_Encoder* encoder);

// One compressed frame into the picture: as many rows and columns of the
// decoded frame as the record's raster, the picture's bytes and the frame
// itself allow; rows of the picture beyond them are left as they were.
int DNX_DecodeFrame(DNX_Decoder decoder, const void* compressed, void* picture, std::uint32_t compressedBytes,
                    std::uint32_t pictureBytes);
// One picture of the record's raster into one compressed frame; written gets
// its size. kDnxPictureTooSmall when the picture holds fewer than the
// raster's rows, kDnxOutputTooSmall when the frame does not fit the output.
int DNX_EncodeFrame(DNX_Encoder encoder, const void* picture, void* output, std::uint32_t pictureBytes,
                    std::uint32_t outputCapacity, std::uint32_t* written);

int DNX_DeleteDecoder(DNX_Decoder decoder);
int DNX_DeleteEncoder(DNX_Encoder encoder);

// The text of a code, cut to the capacity and always terminated.
int DNX_GetErrorString(int code, char* text, std::size_t capacity);

namespace halvex::platform::dnx {

// What the process has asked of the library, for tests and diagnostics.
struct LibraryCalls {
    std::uint32_t initializes = 0;
    std::uint32_t finalizes = 0;
    bool ready = false;
};
LibraryCalls libraryCalls();

}  // namespace halvex::platform::dnx
