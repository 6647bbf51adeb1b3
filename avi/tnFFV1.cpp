/*
 * Answers sampling and attribute queries for FFV1 video from the stored sampling alone, with the
 * audio fields set to zero.
 */
#include "tnFFV1.h"

#include "tnAttributeKeys.h"
#include "tnVideoSamplingHelper.h"

bool tnFFV1::getVideoSampling(tnVS& sampling) {
    sampling = m_sampling;
    return true;
}

bool tnFFV1::getEssenceAttr(tnEssenceAttr& attr) {
    if (m_aspect != 0) {
        attr.m_Aspect = m_aspect;
    } else {
        const std::int32_t lines = m_sampling.getInt(tnAttributeKeys::kDisplayHeight, 0);
        attr.m_Aspect = lines == 720 || lines == 1080 ? 2 : 1;
    }
    attr.m_SampleRate = 0;
    attr.m_GroupLength = 0;
    attr.m_BitsPerSample = 0;
    attr.m_Channels = 0;
    attr.m_AudioLayout = 0;
    attr.m_ByteOrder = 0;
    attr.m_Sampling = m_sampling;
    // The frame rate is an input: the caller sets it in attr before the call.
    attr.m_FrameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(m_sampling, attr.m_FrameRate);
    return true;
}
