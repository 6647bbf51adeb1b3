#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tnFrameRateHelper.h"
#include "tnUL.h"

class MXFcdciEssenceDescriptor;
class MXFmpeg2EssenceDescriptor;
class tnFrameProcessor;
class tnMxfParser;
class tnVS;

// The picture path of the parser, one essence family at a time. A family
// says whether a picture descriptor and its essence container label are its
// own, and describes the picture as the video sampling that chooses decoders,
// encoders and output formats. The families mirror the writer's attribute
// classes (tnMxfAttr.h): VC-3 (DNxHD / DNxHR), MPEG-2 intra (I-frame, IMX /
// D-10), MPEG-2 long GOP (Avid, XDCAM HD, high level, 4:2:2, elementary
// streams without a coding label), DV (DV, DVCPRO, DVCPRO HD, Avid's legacy
// label, DV by its container alone), AVC-Intra and XAVC Intra, H.264 long
// GOP, JFIF and JPEG 2000. Adding a family is a handler and a row of the
// table in tnMxfPictureFamilies.cpp.

// What a family is asked about: the descriptor, its labels and the working
// values every family reads it with.
class tnMxfPictureInput {
public:
    tnMxfPictureInput(tnMxfParser& parser, const MXFcdciEssenceDescriptor& descriptor);

    // The parser reading the file: its rate, index, seeds and first picture.
    tnMxfParser& parser;
    const MXFcdciEssenceDescriptor& descriptor;
    // The descriptor when it is an MPEG-2 one, else null.
    const MXFmpeg2EssenceDescriptor* mpeg;
    // The picture essence coding label; null when the descriptor has none.
    const tnULRef* coding;
    EFrameRate rate;
    // The rate's numerator in whole frames (25, 30, 24, 50 or 60).
    std::uint32_t wholeRate = 0;
    std::int32_t storedWidth;
    std::int32_t storedHeight;
    std::int32_t displayWidth;
    std::int32_t displayHeight;
    // A rate of 50 or more, or a stored height of 720 or more: the stored
    // heights are then whole frames, else fields ("factor" 2).
    bool progressive;
    std::wstring scan;
    std::int32_t factor;
    // 15 at the rates of the 30-frame family, else 12.
    std::int32_t gop;
    // The IMX rate of an MPEG-2 descriptor of IMX height and bit rate; 0 when none.
    std::int32_t imxRate = 0;

    // The coding label is the dictionary's entry.
    bool codingIs(ul::Id id) const;
    // Byte n (12 to 15) of the coding label as the file holds it; 0 without one.
    std::uint8_t codingByte(int n) const;
    // The container label is the dictionary's entry.
    bool containerIs(ul::Id id) const;
    // The container label is of the entry's kind in whatever registry version
    // the writer stamped it with.
    bool containerOfKind(ul::Id id) const;
    // The MPEG-2 bit rate, else the seeded one, else the guess (each logged).
    std::int32_t bitRateOr(std::int32_t guess) const;
};

// What a family makes of the picture besides the sampling.
struct tnMxfPictureExtras {
    // Set by families whose frames are processed before decoding (H.264),
    // with the most bytes a frame may take.
    std::shared_ptr<tnFrameProcessor> frameProcessor;
    std::uint32_t frameBytes = 0;
};

class tnMxfPictureFamily {
public:
    virtual ~tnMxfPictureFamily() = default;
    // For the log and the tests.
    virtual const wchar_t* name() const = 0;
    // The descriptor and its container label are this family's. Logs nothing.
    virtual bool claims(const tnMxfPictureInput& picture) const = 0;
    // Builds the sampling (from empty) of a picture the family claims. A
    // picture the family knows but has no preset for leaves it empty (logged
    // where the family knows why); one it refuses throws.
    virtual void describe(const tnMxfPictureInput& picture, tnVS& sampling, tnMxfPictureExtras& extras) const = 0;
};

// The first family of the table that claims the picture; null when none does.
const tnMxfPictureFamily* mxfPictureFamilyOf(const tnMxfPictureInput& picture);
