#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tnEssenceAttr.h"
#include "tnFrameRateHelper.h"
#include "tnResult.h"
#include "tnVS.h"

class tnEssence;

// The description of one kind of essence. A codec of the media core neither
// encodes nor decodes: it senses (validates) an essence of its kind, keeps the
// sampling and attributes it found, and hands them to the wrapper that owns it.
// Codecs report by result codes and log lines; they throw only what the
// attribute, preset and frame-size functions they call throw.
class tnCodec {
public:
    // The codec number of each class.
    enum Number : std::int32_t {
        kNumberNull = 0,  // also the ProRes codec and the reference-movie codecs
        kNumberMpeg = 1,
        kNumberDif = 2,
        kNumberPcm = 3,
        kNumberWav = 4,
        kNumberAif = 5,
        kNumberDNxHD = 6,
        kNumberYuv = 7,
        kNumberH264 = 8,
    };

    // The essence cannot be opened for sensing, is not of the codec's kind or
    // has the wrong frame rate.
    static constexpr tnResult kNotSensed = TN_E_SOURCE_VALIDATE;
    static constexpr tnResult kNullCodecValidate = TN_E_VIDEO_TYPE_UNSUPPORTED;
    static constexpr std::uint8_t kDefaultEssenceHint = 10;

    virtual ~tnCodec() = default;
    tnCodec& operator=(const tnCodec&) = delete;

    // A new codec of the same class with the same number, validated flag and
    // state; the data offset is not carried over.
    virtual std::unique_ptr<tnCodec> clone() const = 0;
    virtual void setVideoSampling(const tnVS& sampling);
    // Codecs that keep a sampling copy it out and answer true.
    virtual bool getVideoSampling(tnVS& sampling) = 0;
    virtual void setEssenceAttr(const tnEssenceAttr& attr);
    virtual bool getEssenceAttr(tnEssenceAttr& attr) = 0;
    virtual std::int32_t formatCode() { return 0; }
    // How many bytes validate reads from the start of the essence; 0 when it
    // reads nothing.
    virtual std::uint32_t probeBytes() = 0;
    // Senses the essence from its current position (the caller has placed it
    // at the start of the essence data); 0 or a failure code.
    virtual tnResult validate(EFrameRate rate, tnEssence& essence) = 0;
    virtual std::uint8_t essenceHint() { return kDefaultEssenceHint; }

    std::int32_t number() const { return m_number; }
    // Byte offset of the first essence byte in the file, found by the codecs
    // that parse a file header; 0 otherwise.
    std::uint64_t dataOffset() const { return m_dataOffset; }
    bool validated() const { return m_validated; }

protected:
    explicit tnCodec(std::int32_t number) : m_number(number) {}
    // What a clone keeps of its source: number and validated flag.
    tnCodec(const tnCodec& other) : m_number(other.m_number), m_validated(other.m_validated) {}

    // The first step of every sensing: opens the essence as the codec's kind
    // unless it is open already. 0, or kNotSensed when the open fails.
    static tnResult openForSensing(tnEssence& essence, std::uint32_t kind);
    // Reads the bytes a sensing looks at. Whatever the essence did not deliver
    // reads as zeros, never as earlier memory.
    static std::vector<std::uint8_t> readProbe(tnEssence& essence, std::uint32_t length);

    void setDataOffset(std::uint64_t offset) { m_dataOffset = offset; }
    void setValidated(bool validated) { m_validated = validated; }

private:
    std::int32_t m_number;
    std::uint64_t m_dataOffset = 0;
    bool m_validated = false;
};

// Stands for essence the reader cannot describe, in practice unsupported
// video: it cannot sense anything, and its attributes are those its maker
// assigns.
class tnNullCodec : public tnCodec {
public:
    tnNullCodec() : tnCodec(kNumberNull) {}

    // A fresh null codec with this one's number and validated flag, default
    // attributes and none given.
    std::unique_ptr<tnCodec> clone() const override;
    // Copy out the attributes; true once they were assigned.
    bool getVideoSampling(tnVS& sampling) override;
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::uint32_t probeBytes() override { return 0; }
    // Fails with kNullCodecValidate, reading nothing.
    tnResult validate(EFrameRate rate, tnEssence& essence) override;

    // The only way to give this codec its attributes.
    virtual void assignEssenceAttr(const tnEssenceAttr& attr);
    // The name the QuickTime reference readers use for assignEssenceAttr.
    void takeEssenceAttr(const tnEssenceAttr& attr) { assignEssenceAttr(attr); }

    bool attributesGiven() const { return m_AttrGiven; }

protected:
    // Clones of the kinds start from the source's identity alone.
    tnNullCodec(const tnNullCodec& other) : tnCodec(other) {}

    tnEssenceAttr m_Attr;
    bool m_AttrGiven = false;
};
