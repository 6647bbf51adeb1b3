#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "tnEssenceAttr.h"
#include "tnException.h"
#include "tnMXFdescriptors.h"
#include "tnMXFsets.h"
#include "tnResult.h"
#include "tnUL.h"
#include "tnVideoSampling2J2K.h"

class tnH264Attr;
class tnMxf;

// The per-codec MXF description of one track for the MXF writers: which
// descriptor, with which values, and which container label, picture-coding
// label, essence-element key and Avid resolution id. The writer makes one
// object per track from the track's sampling and its flag word (tnMxfAttr::k*)
// and fills the object's essence attributes (rate, aspect, channels, bits and
// the sampling) before asking.
//
// Labels handed out are new tnUL objects owned by the caller: copies of
// dictionary labels with some of their last bytes set. A picture-coding label
// goes into the descriptor's label reference, which keeps its own copy of
// bytes 12 to 15.

// One row of a picture-geometry table; the tables end with no sentinel.
struct tnMxfGeometryRow {
    EFrameRate frameRate;
    std::int32_t keyHeight;
    std::int32_t lineMap1;
    std::int32_t lineMap2;
    std::int32_t storedWidth;
    std::int32_t storedHeight;
    std::int32_t storedF2Offset;
    std::int32_t sampledWidth;
    std::int32_t sampledHeight;
    std::int32_t sampledXOffset;
    std::int32_t sampledYOffset;
    std::int32_t displayWidth;
    std::int32_t displayHeight;
    std::int32_t displayXOffset;
    std::int32_t displayYOffset;
    std::int32_t displayF2Offset;
    std::uint8_t interlaced;
};

class tnMxfAttr : public tnEssenceAttr {
public:
    // The flag word's bits read here.
    static constexpr std::uint64_t kWrappingStyleMask = 0xFF;  // value 1: D-10 / BWF labelling
    static constexpr std::uint64_t kEvtr = 0x400;
    static constexpr std::uint64_t kDescriptorPerChannel = 0x2000;
    static constexpr std::uint64_t kDescriptorPerPair = 0x4000;
    static constexpr std::uint64_t kGenericSound = 0x100000000;
    static constexpr std::uint64_t kAes3 = 0x200000000;
    static constexpr std::uint64_t kBwf = 0x400000000;
    static constexpr std::uint64_t kAiff = 0x800000000;

    static constexpr tnResult kUnsupported = TN_E_VIDEO_TYPE_UNSUPPORTED;
    static constexpr tnResult kNoAvidId = TN_E_AAF_WRITE_VIDEO_ESSENCE;
    static constexpr tnResult kWrongDescriptor = TN_E_MXF_PARSE;

    // The five values of avidParameters.
    struct AvidParameters {
        std::uint32_t first = 0;
        std::uint32_t frameSizeBound = 0;
        std::int32_t resolutionId = 0;
        const tnUL* codingEquations = nullptr;
        std::uint32_t last = 0;
    };

    explicit tnMxfAttr(std::uint64_t flags = 0) : m_flags(flags) {}
    ~tnMxfAttr() override = default;

    // A descriptor the class makes itself, or null (the writer then makes a
    // CDCI or MPEG-2 descriptor). Sub-descriptors made with it are appended
    // to subDescriptors for the header metadata and linked from it.
    virtual std::shared_ptr<MXFpictureEssenceDescriptor> createDescriptor(
        tnMxf& wrapper, std::vector<std::shared_ptr<KLVset>>& subDescriptors);
    virtual void fillDescriptor(MXFpictureEssenceDescriptor& descriptor) = 0;
    virtual tnResult essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container,
                                   std::unique_ptr<tnULRef>& coding, std::unique_ptr<tnUL>& elementKey) = 0;
    virtual tnResult soundLabels(bool frameWrapped, std::unique_ptr<tnUL>& container,
                                 std::unique_ptr<tnUL>& elementKey);
    virtual tnResult reservedOperation() { return TN_E_NOTIMPL; }
    virtual tnResult dataLabels(bool vbi, std::unique_ptr<tnUL>& container, std::unique_ptr<tnUL>& elementKey);
    virtual void soundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>& descriptors, int unused,
                                  const tnUL* container);
    virtual void avidParameters(AvidParameters& out);
    // first: the class decides the edit-unit kind; second: every edit unit
    // has the same size.
    virtual void editUnitFlags(std::uint8_t& first, std::uint8_t& second);

    std::uint64_t flags() const { return m_flags; }
    bool wrappingStyle1() const { return (m_flags & kWrappingStyleMask) == 1; }

    // Used inside the family.
    void fillSoundDescriptor(MXFsoundEssenceDescriptor& descriptor, const tnUL* container);
    void fillWaveDescriptor(MXFwaveEssenceDescriptor& descriptor, std::uint32_t channels);
    void fillAesDescriptor(MXFaesEssenceDescriptor& descriptor, std::uint32_t channels);
    // "display height", else "stored height", else 0.
    std::int32_t pictureHeight() const;
    // "stored height" / "stored width" with the display size standing in.
    std::int32_t storedHeightOrDisplay() const;
    std::int32_t storedWidthOrDisplay() const;
    bool interlaced() const;
    bool isCodec(const wchar_t* codec) const;
    std::int32_t bitRate() const;
    // The first row of the table with this object's rate, the key height,
    // the stored width (when checkWidth) and scan.
    const tnMxfGeometryRow* findRow(const tnMxfGeometryRow* rows, std::size_t count, std::int32_t keyHeight,
                                    bool checkWidth) const;

protected:
    // Sound descriptors as the base makes them; always says whether the
    // generic eVTR descriptor was made.
    void appendSoundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>& descriptors,
                                const tnUL* container, bool evtrStep, bool waveOnly, bool emptyMakesOne);
    // The geometry of a row into a picture descriptor: line map, stored,
    // sampled and display sizes and offsets.
    static void applyRow(MXFpictureEssenceDescriptor& descriptor, const tnMxfGeometryRow& row);

    std::uint64_t m_flags;
};

// A copy of the dictionary's label, owned by the caller, with the given
// (byte number, value) pairs set.
std::unique_ptr<tnUL> mxfLabelCopy(ul::Id id, std::initializer_list<std::pair<int, std::uint8_t>> bytes = {});
// The rate as an MXF rational.
std::uint64_t mxfEditRate(EFrameRate rate);
// Black and white reference levels and colour range.
void mxfSetLevels(MXFcdciEssenceDescriptor& descriptor, std::uint32_t black, std::uint32_t white, std::uint32_t range);
// The signal standard of a picture of the height at the rate.
std::uint8_t mxfSignalStandard(std::int32_t height, EFrameRate rate);
// The 16:9 and 4:3 aspect ratios as MXF rationals.
std::uint64_t mxfAspect(std::uint32_t numerator, std::uint32_t denominator);

class tnMxfBaseAttr : public tnMxfAttr {
public:
    using tnMxfAttr::tnMxfAttr;
};

class tnMxfSoundAttr : public tnMxfBaseAttr {
public:
    using tnMxfBaseAttr::tnMxfBaseAttr;
    void fillDescriptor(MXFpictureEssenceDescriptor&) override {}
    tnResult essenceLabels(bool, std::unique_ptr<tnUL>&, std::unique_ptr<tnULRef>&, std::unique_ptr<tnUL>&) override {
        return TN_E_NOTIMPL;
    }
    void soundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>& descriptors, int unused,
                          const tnUL* container) override;
};

class tnMxfDataAttr : public tnMxfBaseAttr {
public:
    using tnMxfBaseAttr::tnMxfBaseAttr;
    void fillDescriptor(MXFpictureEssenceDescriptor&) override {}
    tnResult essenceLabels(bool, std::unique_ptr<tnUL>&, std::unique_ptr<tnULRef>&, std::unique_ptr<tnUL>&) override {
        return TN_E_NOTIMPL;
    }
    void soundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>&, int, const tnUL*) override {}
};

// MPEG-2 I-frame and IMX / D-10 pictures.
class tnMxfMpegAttr : public tnMxfAttr {
public:
    using tnMxfAttr::tnMxfAttr;
    void fillDescriptor(MXFpictureEssenceDescriptor& descriptor) override;
    tnResult essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container, std::unique_ptr<tnULRef>& coding,
                           std::unique_ptr<tnUL>& elementKey) override;
    void avidParameters(AvidParameters& out) override;
    virtual const tnMxfGeometryRow* findPreset() const;

    std::uint8_t signalStandard() const;
    void fillCdciDescriptor(MXFcdciEssenceDescriptor& descriptor);
    void fillMpeg2Descriptor(MXFmpeg2EssenceDescriptor& descriptor);
};

class tnMxfLongGopMpegAttr : public tnMxfMpegAttr {
public:
    using tnMxfMpegAttr::tnMxfMpegAttr;
    void fillDescriptor(MXFpictureEssenceDescriptor& descriptor) override;
    // Throws tnException kNoAvidId for a raster and bit rate without an id.
    void avidParameters(AvidParameters& out) override;
};

// DV, DVCPRO and DVCPRO HD.
class tnMxfDifAttr : public tnMxfAttr {
public:
    using tnMxfAttr::tnMxfAttr;
    // Throws tnException kWrongDescriptor for a descriptor that is not CDCI or
    // a raster without a geometry row.
    void fillDescriptor(MXFpictureEssenceDescriptor& descriptor) override;
    tnResult essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container, std::unique_ptr<tnULRef>& coding,
                           std::unique_ptr<tnUL>& elementKey) override;
    void soundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>& descriptors, int unused,
                          const tnUL* container) override;
    void avidParameters(AvidParameters& out) override;
};

// Avid motion JPEG.
class tnMxfJFIFAttr : public tnMxfAttr {
public:
    using tnMxfAttr::tnMxfAttr;
    void fillDescriptor(MXFpictureEssenceDescriptor& descriptor) override;
    tnResult essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container, std::unique_ptr<tnULRef>& coding,
                           std::unique_ptr<tnUL>& elementKey) override;
    void avidParameters(AvidParameters& out) override;
};

class tnMxfJ2KAttr : public tnMxfAttr {
public:
    using tnMxfAttr::tnMxfAttr;
    std::shared_ptr<MXFpictureEssenceDescriptor> createDescriptor(
        tnMxf& wrapper, std::vector<std::shared_ptr<KLVset>>& subDescriptors) override;
    void fillDescriptor(MXFpictureEssenceDescriptor& descriptor) override;
    tnResult essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container, std::unique_ptr<tnULRef>& coding,
                           std::unique_ptr<tnUL>& elementKey) override;
    // Throws tnException kUnsupported for a raster without an Avid id.
    void avidParameters(AvidParameters& out) override;
    void editUnitFlags(std::uint8_t& first, std::uint8_t& second) override;
};

// The JPEG 2000 Avid table (j2kFrameSizeRow, findJ2kAtomFormat) lives with
// the JPEG 2000 samplings, where the engine's encoder reads it too.

// The JFIF sampling of a picture-coding label; throws
// MXFLib::UL::UnrecognisedEssenceCodingULException for a label that is not one.
void jfifSamplingFromCodingLabel(tnVS& sampling, const tnULRef& coding);

namespace MXFLib::UL {
class UnrecognisedEssenceCodingULException : public tnException {
public:
    using tnException::tnException;
};
}  // namespace MXFLib::UL

// DNxHD and DNxHR (SMPTE VC-3).
class tnMxfDNxHDAttr : public tnMxfAttr {
public:
    using tnMxfAttr::tnMxfAttr;
};

class tnMxfDNxHDGenericAttr : public tnMxfDNxHDAttr {
public:
    using tnMxfDNxHDAttr::tnMxfDNxHDAttr;
    std::shared_ptr<MXFpictureEssenceDescriptor> createDescriptor(
        tnMxf& wrapper, std::vector<std::shared_ptr<KLVset>>& subDescriptors) override;
    void fillDescriptor(MXFpictureEssenceDescriptor& descriptor) override;
    tnResult essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container, std::unique_ptr<tnULRef>& coding,
                           std::unique_ptr<tnUL>& elementKey) override;
    void soundDescriptors(std::vector<std::shared_ptr<MXFsoundEssenceDescriptor>>& descriptors, int unused,
                          const tnUL* container) override;
    void avidParameters(AvidParameters& out) override;
};

namespace MXFLib::CDCI {

// The component layout of an AVC picture.
class MXFCDCIAttributes {
public:
    virtual ~MXFCDCIAttributes() = default;
    virtual std::uint32_t horizontalSubsampling() const = 0;
    virtual std::uint32_t verticalSubsampling() const = 0;
    virtual std::uint32_t componentDepth() const = 0;
};

class AVCIntraAttributes : public MXFCDCIAttributes {};

class AVCIntra50Attributes final : public AVCIntraAttributes {
public:
    std::uint32_t horizontalSubsampling() const override { return 2; }
    std::uint32_t verticalSubsampling() const override { return 2; }
    std::uint32_t componentDepth() const override { return 10; }
};

class AVCIntra100Attributes final : public AVCIntraAttributes {
public:
    std::uint32_t horizontalSubsampling() const override { return 2; }
    std::uint32_t verticalSubsampling() const override { return 1; }
    std::uint32_t componentDepth() const override { return 10; }
};

class H264AVCAttributes final : public AVCIntraAttributes {
public:
    std::uint32_t horizontalSubsampling() const override { return 2; }
    std::uint32_t verticalSubsampling() const override { return 2; }
    std::uint32_t componentDepth() const override { return 8; }
};

// "avc intra 50", "avc intra 100" or "h264"; another name throws tnException
// E_FAIL "Unknown video codec type".
std::shared_ptr<MXFCDCIAttributes> createCdciAttributes(const std::wstring& codec);

}  // namespace MXFLib::CDCI

class tnMxfAvcIntraAttr : public tnMxfAttr {
public:
    using tnMxfAttr::tnMxfAttr;
    void fillDescriptor(MXFpictureEssenceDescriptor& descriptor) override;
    tnResult essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container, std::unique_ptr<tnULRef>& coding,
                           std::unique_ptr<tnUL>& elementKey) override;
    // Throws tnException kNoAvidId for a raster and bit rate without an id.
    void avidParameters(AvidParameters& out) override;
    void editUnitFlags(std::uint8_t& first, std::uint8_t& second) override;
    const tnMxfGeometryRow* findPreset() const;
};

// The profile number of an H.264 profile name; 0 (logged) for names MXF
// cannot label.
std::int32_t h264ProfileNumber(const std::wstring& profile);

class tnMxfH264AvcAttr : public tnMxfAttr {
public:
    explicit tnMxfH264AvcAttr(std::uint64_t flags = 0);
    ~tnMxfH264AvcAttr() override;
    std::shared_ptr<MXFpictureEssenceDescriptor> createDescriptor(
        tnMxf& wrapper, std::vector<std::shared_ptr<KLVset>>& subDescriptors) override;
    void fillDescriptor(MXFpictureEssenceDescriptor& descriptor) override;
    tnResult essenceLabels(bool frameWrapped, std::unique_ptr<tnUL>& container, std::unique_ptr<tnULRef>& coding,
                           std::unique_ptr<tnUL>& elementKey) override;
    // Throws tnException kUnsupported for a proxy sampling without a proxy row.
    void avidParameters(AvidParameters& out) override;
    void editUnitFlags(std::uint8_t& first, std::uint8_t& second) override;

    // False (logged) for a raster class without H.264 geometry.
    bool fillGeometry(MXFcdciEssenceDescriptor& descriptor);
    tnResult setCodingLabel(std::unique_ptr<tnULRef>& coding);
    void fillAvcSubDescriptor(XAVCSubDescriptor& sub);
    // The picture type of the frame's first slice ('I', 'P', 'B', 'i', 'X', or
    // 0 without a slice); the same buffer again is not parsed again.
    char frameParameterInfo(const std::shared_ptr<const std::vector<std::uint8_t>>& frame);
    std::uint16_t lastPictureOrder() const { return m_lastPictureOrder; }

private:
    std::shared_ptr<tnH264Attr> m_h264;
    std::shared_ptr<const std::vector<std::uint8_t>> m_lastFrame;
    char m_lastPictureType = 0;
    std::uint16_t m_lastPictureOrder = 0;
};
