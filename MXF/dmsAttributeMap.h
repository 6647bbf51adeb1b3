#pragma once

#include <map>
#include <string>
#include <vector>

#include "tnResult.h"

// The descriptive-metadata attributes of a write, sorted by track and by
// framework as the MXF writers read them. An attribute named
// "DMS.<framework>.<item>" belongs to a DMS-1 framework (PROD, CLIP, SCENE);
// one named "<tag>.<item>" to the application-specific framework of that tag
// (one tag per write); names without a "." are not descriptive metadata.
class dmsAttributeMap {
public:
    // Track kinds.
    static constexpr int kTrackNone = 0;
    static constexpr int kTrackPicture = 1;
    static constexpr int kTrackSound = 2;

    // Framework kinds.
    static constexpr int kFrameworkProduction = 1;
    static constexpr int kFrameworkClip = 2;
    static constexpr int kFrameworkScene = 3;
    static constexpr int kFrameworkApplication = 4;

    // A DMS attribute naming no framework this system knows.
    static constexpr tnResult kUnknownFramework = TN_E_DMS_FRAMEWORK;

    // Name and value; once routed the name is the item name alone.
    struct Attribute {
        std::wstring name;
        std::wstring value;
        bool operator==(const Attribute&) const = default;
    };

    // One track's attributes by framework kind, in the order they came.
    struct TrackEntry {
        std::map<int, std::vector<Attribute>> frameworks;
        // The attributes of that framework; empty when it has none.
        const std::vector<Attribute>& framework(int kind) const;
    };

    // Files the attribute under its track (the entries made when missing) and
    // routes it by its name: the routing's result.
    tnResult add(int kind, int trackNumber, const std::wstring& name, const std::wstring& value);
    // Sorts an attribute into the entry's frameworks by its name: 0, or
    // kUnknownFramework for a DMS attribute of another framework (not filed).
    tnResult route(TrackEntry& entry, const Attribute& attribute, int trackNumber);

    // The entry of that track kind and number; nullptr when nothing was added.
    const TrackEntry* entry(int kind, int trackNumber) const;
    // Every entry: track kind -> track number -> entry.
    const std::map<int, std::map<int, TrackEntry>>& tracks() const { return m_tracks; }

    bool dms1Present() const { return m_dms1Present; }
    bool applicationSpecificPresent() const { return m_applicationSpecificPresent; }
    // The tag of the application-specific attributes; empty before the first.
    const std::wstring& applicationSpecificTag() const { return m_applicationSpecificTag; }

private:
    std::map<int, std::map<int, TrackEntry>> m_tracks;
    bool m_dms1Present = false;
    bool m_applicationSpecificPresent = false;
    std::wstring m_applicationSpecificTag;
};
