#pragma once

#include "tnGenealogyTimeline.h"

class tnTrack;

// One track of a source's timeline as its genealogy: the track's type and one
// entry per genealogy shot on it (tnGenealogyShot), in clip order; other clips
// are left out. Each entry runs from the shot's first source frame to its
// last, as timecodes at the track's frame rate (drop-frame counting at 29.97
// and 59.94); a track without a rate of its own counts at the shot's.
// Reader plug-ins build the tracks of the timeline they hand out for a
// destination's genealogy report with it.
void collectGenealogy(tnTrack& track, tnGenealogyTrack& collected);
