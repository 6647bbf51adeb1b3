// The questions a track answers about its media.
#include "tnAttributeKeys.h"
#include "tnTrack.h"

std::wstring familyAttribute(const tnTrack& track) {
    return track.essenceAttr().m_Sampling.getString(tnAttributeKeys::kFamily, L"");
}
