/*
 * Describes a graphic from its resolution and frame rate alone: the frame size is worked out from
 * the sampling, so the sampling has to be filled in first.
 */
#include "tnGraphicClip.h"

#include "tnEssenceAttr.h"
#include "tnGraphicRaster.h"
#include "tnVideoSamplingHelper.h"

tnResult tnGraphicClip::readFrame(std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t, std::uint32_t, void*, std::uint32_t*, std::uint32_t* bytesRead) {
    // The pointer may be null; otherwise the count is cleared so that no old value looks like
    // data.
    if (bytesRead) *bytesRead = 0;
    return TN_S_OK;
}

bool tnGraphicClip::getVideoSampling(tnAttributes& sampling) {
    sampling = tnGraphicRaster::sampling(resolution, getFrameRate());
    return true;
}

bool tnGraphicClip::getEssenceAttr(tnEssenceAttr& attr) {
    attr.m_Sampling = tnGraphicRaster::sampling(resolution, getFrameRate());
    attr.m_FrameBytes = tnVideoSamplingHelper::yuvFrameBytes(attr.m_Sampling);
    return true;
}
