/*
 * Describes a still graphic from the stored raster kind and frame rate, plus the repeat count of
 * the first clip on the first video track. The picture counts as one frame, and the time it is
 * shown travels apart from that in graphicFrames. Kind, rate and clip must therefore be in place
 * before the description is filled.
 */
#include "tnGraphicComposition.h"

#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnGraphicClip.h"

void tnGraphicComposition::fillInfo(compositionInfo* info) {
    if (!info) return;
    using namespace tnAttributeKeys;
    info->duration = 1;
    info->graphicFrames = 0;
    // With no video track, or an empty one, graphicFrames stays 0 while duration is still 1.
    if (const auto track = getVideoTrack(0); track && !track->clips().empty()) {
        info->graphicFrames = track->clips().front()->getRepeatCount();
    }
    info->fileName = getFileName();
    info->videoFrameRate = m_frameRate;
    info->timecodeRate = m_frameRate;
    const tnGraphicRaster::Raster raster = tnGraphicRaster::of(m_rasterKind, m_frameRate);
    tnVS sampling = tnGraphicRaster::sampling(m_rasterKind, m_frameRate);
    sampling.set(kStoredWidth, raster.width);
    sampling.set(kStoredHeight, raster.height);
    sampling.set(kDisplayWidth, raster.width);
    sampling.set(kDisplayHeight, raster.height);
    // The rate of 8-bit 4:2:2 at the SD raster of the frame rate, whatever
    // the graphic's own raster.
    sampling.set(kBitRate, m_frameRate == TN_FR_25 ? 165888000 : 167961600);
    // Replaces the list, so an info that is filled twice still holds one sampling.
    info->videoSamplings.assign(1, sampling);
    info->videoTrackCount = 1;
    info->aspect = 2;
    info->audioFrameGroup = 1;
    info->channelCount = 0;
    info->outputChannelCount = 0;
    info->audioTrackCount = 0;
    info->recordState = 0;
    info->openEnded = false;
    info->dataSamplings.clear();
}
