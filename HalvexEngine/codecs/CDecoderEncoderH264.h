#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CDecoderEncoder.h"

struct AVFrame;

// What the H.264 decoder and encoder share: the largest frame of the
// sampling at the rate, which sizes the encoder's buffers and the decoder's
// joined input, and the moves of pictures between the engine's 4:2:2 layouts
// ("uyvy" 8 bits, "v210" 10 bits) and the codec's planes.
class CDecoderEncoderH264 : public CDecoderEncoder {
public:
    // The base's template (when asked for), then m_maxFrameBytes; TN_E_FAIL
    // when the sampling has no largest frame at the rate.
    tnResult Initialise() override;

protected:
    CDecoderEncoderH264(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                        halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent, std::wstring name,
                        bool makePicture);

    std::uint32_t m_maxFrameBytes = 0;
};

// The codec's planar pictures the wrappers move: 4:2:0 or 4:2:2 (4:4:4 as
// well, read only), 8 or 10 bits a sample.
namespace h264Planes {

struct Format {
    int pixelFormat;  // the library's
    int chromaShiftX;
    int chromaShiftY;
    int depth;
};

// The form of one of the library's pixel formats; null for one the wrappers
// do not read.
const Format* formatOf(int pixelFormat);
// The pixel format of 4:2:0 or 4:2:2 at 8 or 10 bits.
int pixelFormatFor(bool chroma420, int depth);

// Rows 0..rows of the decoded picture into the picture's rows from firstRow,
// as many pixels as both have. The 4:2:0 chroma row of an interlaced picture
// serves the rows of its own field. False for a format formatOf does not know.
bool toPicture(const AVFrame& decoded, UncompressedVideoFrame& picture, std::uint32_t firstRow, std::uint32_t rows);

// The shape of one picture's planes for the encoder, filled into planes the
// caller gives (the encoder session's, which the library takes by reference).
class Planes {
public:
    void allocate(int width, int height, bool chroma420, int depth);
    // The picture's rectangle (as many rows and pixels as the planes have;
    // black below) into the planes, laid out as describe gives them; 4:2:0
    // chroma averages two rows of one field.
    void fill(const UncompressedVideoFrame& picture, const VideoRect& rect, bool interlaced,
              std::uint8_t* const planes[3]);
    // The frame the library takes: the planes' sizes, strides and format.
    void describe(AVFrame& frame) const;

private:
    // fill of an 8-bit "uyvy" picture into 8-bit planes: the same samples,
    // moved byte by byte without the 16-bit rows between.
    void fillUyvy8(const UncompressedVideoFrame& picture, const VideoRect& rect, std::uint32_t pixels, int rows,
                   bool interlaced, std::uint8_t* const planes[3]);

    int m_width = 0;
    int m_height = 0;
    bool m_chroma420 = false;
    int m_depth = 8;
    std::size_t m_planeBytes[3] = {};
    // Rows of 16-bit samples between a picture's and the planes' depths.
    std::vector<std::uint16_t> m_row;
    std::vector<std::uint16_t> m_nextRow;
};

}  // namespace h264Planes
