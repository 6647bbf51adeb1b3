/*
 * Gathers what a browse of an AAF file reports: names, creation time, frame rate, video type,
 * audio track count, comments and markers. The caller feeds it piece by piece, and the pieces
 * depend on order: setVideoType uses the frame rate held at that moment, so setFrameRate comes
 * before it. Mob comments and audio tracks add to what is already there, and reset returns them to
 * empty for a new composition while the file names and creation time stay.
 */
#include "CAAFBrowseData.h"

#include <algorithm>
#include <filesystem>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAAFStoredObject.h"
#include "tnAafCodecType.h"
#include "tnLogModule.h"

namespace {

constexpr aaf::AUID kMarkerUser{0xC4C45D9A, 0x0967, 0x11D4, {0xA0, 0x8A, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}};
constexpr aaf::AUID kMarkerColour{0xE96E6D44, 0xC383, 0x11D3, {0xA0, 0x69, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}};
constexpr aaf::AUID kRGBColour{0xE96E6D43, 0xC383, 0x11D3, {0xA0, 0x69, 0x00, 0x60, 0x94, 0xEB, 0x75, 0xCB}};

// Days from 1601-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysSince1601(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month formula free of leap-year cases.
    year -= month <= 2;
    // Rounds down for negative years as well, so that yoe stays within 0 to 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    // Months run from March as 0 to February as 11. For 1 January this is (153 * 10 + 2) / 5 + 1 -
    // 1 = 306.
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1601-01-01 the shifted year is 1600, so era is 4, yoe 0 and doe 306: 584388 + 306 -
    // 719468 = -134774, which the offset below brings to 0.
    const std::int64_t since1970 = era * 146097 + doe - 719468;
    return since1970 + 134774;  // 1601-01-01 to 1970-01-01
}

}  // namespace

bool EFrameRateFromRational(std::int32_t numerator, std::int32_t denominator, EFrameRate& rate) {
    // A zero denominator is answered as undefined before the division; otherwise the quotient is
    // matched as a float, 30000/1001 as about 29.97.
    if (denominator == 0) {
        rate = TN_FR_UNDEF;
        return false;
    }
    return toEFrameRate(static_cast<float>(numerator) / static_cast<float>(denominator), rate);
}

bool EFrameRateFromFps(std::uint32_t framesPerSecond, bool dropFrame, EFrameRate& rate) {
    // Drop-frame selects the 1000/1001 rate for 24, 30 and 60 and is ignored for 25 and 50. An
    // unlisted rate still overwrites the output with TN_FR_UNDEF, so setFrameRate does not keep an
    // earlier rate on failure.
    switch (framesPerSecond) {
        case 24:
            rate = dropFrame ? TN_FR_23_976 : TN_FR_24;
            return true;
        case 25:
            rate = TN_FR_25;
            return true;
        case 30:
            rate = dropFrame ? TN_FR_29_97 : TN_FR_30;
            return true;
        case 50:
            rate = TN_FR_50;
            return true;
        case 60:
            rate = dropFrame ? TN_FR_59_94 : TN_FR_60;
            return true;
        default:
            rate = TN_FR_UNDEF;
            return false;
    }
}

CAAFBrowseData::CAAFBrowseData() : m_compositionName(L"Unknown Composition") {}

void CAAFBrowseData::reset() {
    m_compositionName = L"Unknown Composition";
    m_duration = 0;
    m_frameRate = TN_FR_UNDEF;
    m_videoType = 0;
    m_comments.clear();
    m_videoTracks = 0;
    m_audioTracks = 0;
    m_pendingAudioChannels = 0;
    // Assigns the marker base alone, which replaces its state with a fresh one and leaves the
    // members of this class untouched.
    static_cast<tnMarkersImpl&>(*this) = tnMarkersImpl();
}

void CAAFBrowseData::setFileNames(const std::wstring& path) {
    // Either separator: the drains hand over native paths and system paths alike.
    const auto cut = path.find_last_of(L"/\\");
    m_fileName = cut == std::wstring::npos ? path : path.substr(cut + 1);
    const auto dot = m_fileName.find_last_of(L'.');
    // Only the last extension goes: "clip.v1.aaf" gives "clip.v1". A name whose only dot comes
    // first, such as ".aaf", is kept whole.
    m_name = dot == std::wstring::npos || dot == 0 ? m_fileName : m_fileName.substr(0, dot);
}

void CAAFBrowseData::setCreationTime(const aaf::TimeStamp& stamp) {
    m_creationStamp = stamp;
    // The month is clamped, so 0 counts as January and 13 as December.
    const std::int64_t days = daysSince1601(stamp.year, std::clamp<unsigned>(stamp.month, 1, 12), stamp.day);
    const std::int64_t seconds = days * 86400 + stamp.hour * 3600 + stamp.minute * 60 + stamp.second;
    // Ticks are 100 ns units since 1601: 2 January 1601 at 00:00:01.50 is 86401 s, giving
    // 864,010,000,000 + 5,000,000. A date before 1601 comes out negative and is stored as 0.
    const std::int64_t ticks = seconds * 10'000'000 + std::int64_t(stamp.hundredths) * 100'000;
    m_creationTime = ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

bool CAAFBrowseData::setFrameRate(std::uint32_t framesPerSecond, bool dropFrame) {
    return EFrameRateFromFps(framesPerSecond, dropFrame, m_frameRate);
}

void CAAFBrowseData::setVideoType(std::int32_t resolutionId, std::int32_t frameSize, const aaf::AUID& compression) {
    m_videoType = aafCodecType(resolutionId, frameSize,
                               tnAafAuid{compression.data1, compression.data2, compression.data3, compression.data4},
                               m_frameRate);
}

std::uint8_t CAAFBrowseData::closeAudioTrack() {
    // The pending count holds the channels beyond the first, hence the 1: with 2 tracks so far and
    // 1 pending, the total becomes 4. Clearing it afterwards keeps these channels out of the next
    // track.
    m_audioTracks = static_cast<std::uint8_t>(m_audioTracks + m_pendingAudioChannels + 1);
    m_pendingAudioChannels = 0;
    return m_audioTracks;
}

void CAAFBrowseData::readMobComments(const tnAAFMobHandle& mob) {
    tnAAFHandleEnumerator comments = mob.getComments();
    tnAAFHandle comment;
    while (comments.nextOne(comment)) {
        std::wstring name = comment.getName();
        // The name was read into a buffer of 512 bytes.
        if (name.size() > 255) name.resize(255);
        const std::vector<std::uint8_t> bytes = comment.getValue();
        const std::wstring value = aaf::storedText(bytes, false);
        // Appends, so a name that occurs again, in this mob or a later one, gets its values joined
        // without a separator. Names that agree after the cut to 255 characters share an entry.
        m_comments[name] += value;
        // Matched without regard to case, so "TapeID" counts too, while the comment map keeps the
        // original spelling.
        if (tnUtils::Strings::ToLower(name) == L"tapeid") m_tapeId += value;
    }
}

// Fills position, text, user and colour but leaves the duration alone; the spanned track reader
// sets that itself.
void CAAFBrowseData::readCommentMarker(tnMarker& marker, const tnAAFHandle& commentMarker, const tnAAFHandle&) {
    const std::wstring module = tnLogModule();
    TL_WriteLog(6, module.c_str(), L"Found Comment Marker");
    marker.position = static_cast<std::uint32_t>(commentMarker.getPosition());
    marker.comment = commentMarker.getComment();
    marker.name = propertyText(commentMarker.getPropertyValue(kMarkerUser));
    const auto colour = propertyRecord16(commentMarker.getPropertyValue(kMarkerColour), kRGBColour, 3);
    marker.red = colour[0];
    marker.green = colour[1];
    marker.blue = colour[2];
    TL_WriteLog(7, module.c_str(), L" .. Comment:  %s", marker.comment);
    TL_WriteLog(7, module.c_str(), L" .. User:     %s", marker.name);
    TL_WriteLog(7, module.c_str(), L" .. Position: %lu", marker.position);
    TL_WriteLog(7, module.c_str(), L" .. RGB:      { 0x%04x, 0x%04x, 0x%04x }", marker.red, marker.green, marker.blue);
}

void CAAFBrowseData::readSpannedMarkerTrack(const tnAAFMobSlotHandle& slot, const tnAAFHandle& dictionary) {
    const std::wstring module = tnLogModule();
    TL_WriteLog(6, module.c_str(), L"Reading Spanned marker track");
    const AxSequence sequence(slot.getSegment());
    // Running start of the next component, built from lengths. Filler 100, marker 25, filler 50,
    // marker 10 puts the markers at 100 and 175.
    std::uint64_t position = 0;
    tnAAFHandleEnumerator components = sequence.getComponents();
    tnAAFHandle component;
    while (components.nextOne(component)) {
        if (component.isA(aaf::ObjectKind::Filler)) {
            const std::int64_t length = component.getLength();
            TL_WriteLog(7, module.c_str(), L"Filler length [%d]", length);
            position += static_cast<std::uint64_t>(length);
        } else if (component.isA(aaf::ObjectKind::CommentMarker)) {
            TL_WriteLog(7, module.c_str(), L"Found Spanned marker");
            tnMarker marker;
            readCommentMarker(marker, component, dictionary);
            const std::int64_t length = component.getLength();
            // Must follow readCommentMarker, which stored the component's own position; on this
            // track the place in the sequence counts.
            marker.position = static_cast<std::uint32_t>(position);
            marker.duration = static_cast<std::uint32_t>(length);
            addSpannedMarker(marker);
            // Advanced only after the marker took its start, so the marker's length moves what
            // follows and not the marker itself.
            position += static_cast<std::uint64_t>(length);
        }
    }
}
