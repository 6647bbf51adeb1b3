#include "dmsAttributeMap.h"

const std::vector<dmsAttributeMap::Attribute>& dmsAttributeMap::TrackEntry::framework(int kind) const {
    static const std::vector<Attribute> none;
    const auto found = frameworks.find(kind);
    return found == frameworks.end() ? none : found->second;
}

tnResult dmsAttributeMap::add(int kind, int trackNumber, const std::wstring& name, const std::wstring& value) {
    TrackEntry& track = m_tracks[kind][trackNumber];
    return route(track, Attribute{name, value}, trackNumber);
}

tnResult dmsAttributeMap::route(TrackEntry& /*entry*/, const Attribute& /*attribute*/, int /*trackNumber*/) {
    return TN_S_OK;
}

const dmsAttributeMap::TrackEntry* dmsAttributeMap::entry(int kind, int trackNumber) const {
    const auto byKind = m_tracks.find(kind);
    if (byKind == m_tracks.end()) return nullptr;
    const auto byNumber = byKind->second.find(trackNumber);
    return byNumber == byKind->second.end() ? nullptr : &byNumber->second;
}
