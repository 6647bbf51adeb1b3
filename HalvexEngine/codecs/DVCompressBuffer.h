#pragma once

#include <cstdint>
#include <memory>

// The DV encoder library the DV wrapper calls: DV25, DVCPRO25, DVCPRO50 and
// DVCPRO HD over FFmpeg's dvvideo encoder. The format code chooses the
// variant the way the wrapper's table gives it:
//   0x000 DV25, 0x008 DVCPRO25, 0x108 DVCPRO50, 0x404 or 0x444 DVCPRO HD
//   (0x40: the 50 Hz system);
//   0x004 added: 16:9; 0x800 added: the odd frame of a 720-line pair.
// The encoder cannot choose some of what the DIF headers say (it marks every
// 525-line 4:1:1 stream as DVCPRO25 and numbers the 720-line channels by its
// own count of frames), so those are set in the headers after it.
class DVEncoderLibrary {
public:
    DVEncoderLibrary();
    ~DVEncoderLibrary();
    DVEncoderLibrary(const DVEncoderLibrary&) = delete;
    DVEncoderLibrary& operator=(const DVEncoderLibrary&) = delete;

    // Closes the encoder; the next picture opens it again.
    void reset();

    struct Session;
    std::unique_ptr<Session> m_session;
};

// Codes one 8-bit UYVY picture (interlaced, bottom field first at SD and top
// field first at 1080 lines; progressive at 720) into out. A DIF frame larger
// than outCapacity is not copied, only its size answered. An HD picture of another width is first
// brought to the DVCPRO HD raster (1280 or 1440 by 1080, 960 by 720). Answers
// the bytes written, or a negative value when the picture cannot be coded
// (a raster the variant has not, or the library refused it).
int DVCompressBuffer(DVEncoderLibrary& library, const std::uint8_t* pixels, std::int32_t stride, std::int32_t width,
                     std::int32_t height, std::uint8_t* out, std::uint32_t outCapacity, std::uint32_t formatCode);

// Helpers the wrapper and its tests share.
namespace dv_codec {

inline constexpr std::uint32_t kAspectWide = 0x4;
inline constexpr std::uint32_t kOddFrame = 0x800;
inline constexpr std::uint32_t kHD = 0x400;
inline constexpr std::uint32_t kFiftyHz = 0x40;

}  // namespace dv_codec
