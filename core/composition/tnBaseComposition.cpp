/*
 * Turns the assets of a composition into EDL clips and hands them to a writer. The writer gets the
 * timecode rate before the first clip, and the same rate builds each clip's document and start.
 * Names come from an asset's mob list, while identifier, range and track counts come from walking
 * its mob records.
 */
#include "tnBaseComposition.h"

#include <cwchar>

namespace {

// The 32 bytes as eight little-endian words in lower-case hexadecimal without
// leading zeros, joined by "-".
std::wstring mobIdText(const std::array<std::uint8_t, 32>& umid) {
    std::wstring text;
    for (std::size_t word = 0; word < 8; ++word) {
        const std::uint8_t* p = umid.data() + 4 * word;
        const std::uint32_t value =
            std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        // Eight digits for 0xFFFFFFFF plus the terminating null; the bytes 01 02 00 00 give 0x201
        // and so the text "201".
        wchar_t hex[9];
        std::swprintf(hex, 9, L"%x", value);
        if (word != 0) text += L'-';
        text += hex;
    }
    return text;
}

}  // namespace

bool tnBaseComposition::writeClipList(tnEDLClipWriter& writer, const std::wstring& text) {
    const EFrameRate rate = getTimecodeRate();
    writer.setFrameRate(rate);
    for (std::size_t i = 0; i < m_compositionData.cells.size(); ++i) {
        const auto item = m_compositionData.findAsset(static_cast<std::uint32_t>(i));
        // A cell without an asset is passed over, so there can be fewer clips than cells.
        if (!item) continue;
        const std::shared_ptr<MobList> mobs = item->mobList();
        EDLDocument clip(rate);
        if (mobs && !mobs->name.empty()) clip.Title = mobs->name;
        // The first record gives the identifier, the start and the length; an
        // invalid one (logged) gives none of them.
        const MyMobID* first = tnUtils::Assets::getFirstMobID(*item);
        if (first) clip.UID = mobIdText(first->umid);
        if (mobs && !mobs->packageName.empty()) clip.ParentID = mobs->packageName;
        const std::uint32_t base = first ? static_cast<std::uint32_t>(first->baseTimecode) : 0;
        const std::uint32_t duration = first ? static_cast<std::uint32_t>(first->duration) : 0;
        clip.Start = tnTimecode(base, rate);
        // End is the last frame itself: start 100 with duration 25 ends at 124.
        clip.End = clip.Start + duration - 1;
        const auto count = [&clip](const MyMobID& mob) {
            if (mob.kind == MyMobID::VideoTrack) ++clip.NumberVideoTracks;
            if (mob.kind == MyMobID::AudioChannel) ++clip.NumberAudioTracks;
        };
        // The loop below begins with getNextMobID, so the first record has to be counted here.
        if (first) count(*first);
        for (const MyMobID* mob = tnUtils::Assets::getNextMobID(*item); mob;
             mob = tnUtils::Assets::getNextMobID(*item)) {
            count(*mob);
        }
        if (mobs && !mobs->name.empty()) clip.File = mobs->name + text;
        writer.addClip(clip);
    }
    return true;
}
