/*
 * Sorts the named attributes of a write into lists by track and framework. The track's entry is
 * found or made first, then the dotted parts of the name pick the framework and what is left
 * becomes the item name. The presence flags and the application-specific tag belong to the whole
 * map, not to one track, so the first tag filed decides which later ones are accepted. Lookups
 * create nothing.
 */
#include "dmsAttributeMap.h"

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnLogModule.h"

namespace {

// upperPrefix must already be upper case, since only the text is converted.
bool startsWithNoCase(const std::wstring& text, const std::wstring& upperPrefix) {
    return text.size() >= upperPrefix.size() &&
           tnUtils::Strings::ToUpper(text.substr(0, upperPrefix.size())) == upperPrefix;
}

// The framework kind that the text after "DMS." starts with; 0 for none.
int frameworkOf(const std::wstring& rest) {
    if (startsWithNoCase(rest, L"PROD")) return dmsAttributeMap::kFrameworkProduction;
    if (startsWithNoCase(rest, L"CLIP")) return dmsAttributeMap::kFrameworkClip;
    const std::size_t dot = rest.find(L'.');
    // Unlike the two prefixes above, the whole part up to the dot must match, so "Scenery.X" gives
    // 0. Without a dot, substr takes the whole text.
    if (tnUtils::Strings::ToUpper(rest.substr(0, dot)) == L"SCENE") return dmsAttributeMap::kFrameworkScene;
    return 0;
}

}  // namespace

const std::vector<dmsAttributeMap::Attribute>& dmsAttributeMap::TrackEntry::framework(int kind) const {
    // Static, so the returned reference stays valid after the call.
    static const std::vector<Attribute> none;
    const auto found = frameworks.find(kind);
    return found == frameworks.end() ? none : found->second;
}

tnResult dmsAttributeMap::add(int kind, int trackNumber, const std::wstring& name, const std::wstring& value) {
    // The lookups create what is missing, so even an attribute that route refuses leaves an entry
    // behind.
    TrackEntry& track = m_tracks[kind][trackNumber];
    return route(track, Attribute{name, value}, trackNumber);
}

tnResult dmsAttributeMap::route(TrackEntry& entry, const Attribute& attribute, int /*trackNumber*/) {
    const std::wstring& name = attribute.name;
    const std::size_t firstDot = name.find(L'.');
    if (startsWithNoCase(name, L"DMS")) {
        // Set before the name is checked, so a refused DMS attribute counts as present too.
        m_dms1Present = true;
        if (firstDot == std::wstring::npos) return kUnknownFramework;
        // "dms.Production.MainTitle" leaves "Production.MainTitle" here and is filed under
        // kFrameworkProduction as "MainTitle".
        const std::wstring rest = name.substr(firstDot + 1);
        const int framework = frameworkOf(rest);
        const std::size_t secondDot = rest.find(L'.');
        // Without an item name after the framework there is nothing to file.
        if (framework == 0 || secondDot == std::wstring::npos) return kUnknownFramework;
        entry.frameworks[framework].push_back(Attribute{rest.substr(secondDot + 1), attribute.value});
        return TN_S_OK;
    }
    if (firstDot == std::wstring::npos) return TN_S_OK;
    m_applicationSpecificPresent = true;
    // The tag is compared with its case, so "Abc" and "ABC" are two tags.
    const std::wstring tag = name.substr(0, firstDot);
    if (m_applicationSpecificTag.empty()) {
        m_applicationSpecificTag = tag;
    } else if (tag != m_applicationSpecificTag) {
        // One write carries one application-specific scheme.
        TL_WriteLog(4, tnLogModule().c_str(), L"Multiple ASS tags found for DMS data input <old=%s, new=%s>",
                    m_applicationSpecificTag, tag);
        return TN_S_OK;
    }
    entry.frameworks[kFrameworkApplication].push_back(Attribute{name.substr(firstDot + 1), attribute.value});
    return TN_S_OK;
}

const dmsAttributeMap::TrackEntry* dmsAttributeMap::entry(int kind, int trackNumber) const {
    const auto byKind = m_tracks.find(kind);
    if (byKind == m_tracks.end()) return nullptr;
    const auto byNumber = byKind->second.find(trackNumber);
    return byNumber == byKind->second.end() ? nullptr : &byNumber->second;
}
