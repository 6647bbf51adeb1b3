// MPEG-2 black fill: the black file is read through the MPEG wrapper, and its
// decoding attributes follow the source's GOP, profile, level and IMX bit
// rate. Registered with the media core's black fill as this object loads;
// the build links this object into every module that links the MPEG
// component, so no module can be left without it.
#include <memory>

#include "tnAttributeKeys.h"
#include "tnBlackFill.h"
#include "tnException.h"
#include "tnMpegWrapper.h"
#include "tnSimpleSourceClip.h"
#include "tnVideoSampling2Search.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

void copyKey(tnVS& to, const tnVS& from, const std::wstring& key) {
    if (!from.hasAttribute(key)) return;
    const auto& value = from.get(key);
    if (value.type() == tnAttributes::Value::Int) {
        to.set(key, value.asInt());
    } else {
        to.set(key, value.asString());
    }
}

class MpegFileSource : public tnBlackFill::FileSource {
public:
    std::shared_ptr<tnSourceClip> makeClip(std::shared_ptr<tnEssence> essence) const override {
        return std::make_shared<tnSimpleSourceClip<tnMpegWrapper>>(tnMpegWrapper::create(std::move(essence), nullptr));
    }

    void align(tnSourceClip& clip, const tnVS& source, EFrameRate rate) const override {
        const std::int32_t sourceBitRate = source.getInt(keys::kBitRate, 0);
        tnEssenceAttr attr;
        clip.getEssenceAttr(attr);
        auto* mpegClip = dynamic_cast<tnSimpleSourceClip<tnMpegWrapper>*>(&clip);
        const std::shared_ptr<tnMpegWrapper> wrapper = mpegClip ? mpegClip->getWrapper() : nullptr;
        tnCodec* codec = wrapper ? wrapper->getCodec() : nullptr;
        const std::int32_t gop = source.getInt(keys::kMpegMaxGopLength, 0);
        if (gop > 1) {
            attr.m_GroupLength = static_cast<std::uint32_t>(gop);
            copyKey(attr.m_Sampling, source, keys::kMpegMaxGopLength);
            copyKey(attr.m_Sampling, source, keys::kMpeg2Profile);
            copyKey(attr.m_Sampling, source, keys::kMpeg2Level);
            try {
                attr.m_Sampling = tnVideoSampling2::findPreset(attr.m_Sampling);
            } catch (const tnException&) {
                // No preset fits the mixture: the keys set above still hold.
            }
            if (codec) codec->setEssenceAttr(attr);
        }
        if (attr.m_Sampling.isEqual(keys::kBrand, L"imx") &&
            attr.m_Sampling.getInt(keys::kBitRate, 0) != sourceBitRate) {
            attr.m_Sampling.set(keys::kBitRate, sourceBitRate);
            attr.m_FrameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(source, rate);
            if (codec) codec->setEssenceAttr(attr);
            if (wrapper) wrapper->setForcedBitRate(static_cast<std::uint32_t>(sourceBitRate));
        }
    }
};

const bool kRegistered = [] {
    tnBlackFill::registerFileSource(L"mpeg2", std::make_shared<MpegFileSource>());
    return true;
}();

}  // namespace
