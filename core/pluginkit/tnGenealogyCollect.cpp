/*
 * Walks the clips of one track and appends an entry for each genealogy shot, turning its in point
 * and length into first and last source timecodes.
 */
#include "tnGenealogyCollect.h"

#include <memory>

#include "tnGenealogyShot.h"
#include "tnTrack.h"

void collectGenealogy(tnTrack& track, tnGenealogyTrack& collected) {
    collected.type = static_cast<std::int32_t>(track.getType());
    const EFrameRate trackRate = track.essenceAttr().m_FrameRate;
    // The track itself keeps the position of this walk, so nothing in the body may restart it.
    for (std::shared_ptr<tnClip> clip = track.firstClip(); clip; clip = track.nextClip()) {
        const auto* shot = dynamic_cast<const tnGenealogyShot*>(clip.get());
        if (!shot) continue;
        const EFrameRate rate = trackRate != TN_FR_UNDEF ? trackRate : shot->getFrameRate();
        tnEDLShot entry;
        entry.sourceIn = tnTimecode(shot->getInPoint(), rate);
        // The last frame the shot shows; a shot without frames ends where it
        // starts.
        const std::uint32_t length = shot->getLength();
        // The out point is inclusive: a shot of 25 frames starting at frame 100 ends at 124.
        // Without the zero test, length - 1 would wrap around to 4294967295.
        entry.sourceOut = length != 0 ? entry.sourceIn + (length - 1) : entry.sourceIn;
        entry.sourceUid = shot->sourceUid;
        entry.effect = shot->effect;
        entry.renderUid = shot->renderUid;
        entry.sourceTrack = static_cast<std::int32_t>(shot->sourceTrack);
        entry.offspeedDuration = shot->offspeedDuration;
        entry.timelinePosition = shot->getPosition();
        entry.carriedNumber = shot->carriedNumber;
        entry.alternative = shot->alternate != 0;
        entry.kind = static_cast<tnEDLShot::Kind>(shot->kind);
        collected.shots.push_back(std::move(entry));
    }
}
