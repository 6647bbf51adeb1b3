#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "CXOBJ.h"
#include "EDLDocument.h"
#include "tnMarkers.h"
#include "tnResult.h"
#include "tnTimecode.h"
#include "tnXmlStreamWriter.h"

// One shot of a sequence track.
struct tnEDLShot {
    enum Kind : std::int32_t { Clip = 0, Filler = 1, Effect = 2, Transition = 3, Graphic = 4 };
    tnTimecode sourceIn;
    tnTimecode sourceOut;
    std::wstring sourceUid;
    // Carried with the shot; not written.
    std::wstring secondText;
    // The effect's name, or the transition's identifier.
    std::wstring effect;
    std::wstring renderUid;
    std::int32_t sourceTrack = 0;
    // Source frames of a speed-changed effect; 0 none.
    std::uint32_t offspeedDuration = 0;
    // Frames from the sequence start.
    std::uint32_t timelinePosition = 0;
    // Carried with the shot; not written.
    std::uint32_t carriedNumber = 0;
    bool alternative = false;
    Kind kind = Clip;
};

// One track of a sequence: 3 video, 4 audio, 5 data.
struct tnEDLTrack {
    std::int32_t type = 3;
    std::list<tnEDLShot> shots;
};

// Writes an EDL XML document: callers add content in the document's order
// (process parameters, frame rate, sequence with tracks, segments and
// markers, clip list) and the writer opens and closes the enclosing elements
// itself. The text is built in memory; a writer made with a file name writes
// it there when destroyed (and whenever writeFile is called).
class tnEDLWriter : public tnEDLClipWriter {
public:
    static constexpr tnResult kNoOutput = TN_E_EDL_WRITE;
    // A marker element without a child it needs, or placed before its reference.
    static constexpr tnResult kMarkerUnread = TN_E_EDL_SEGMENT_INCOMPLETE;

    // Full output adds the timeline positions, alternative clips, render UIDs
    // and the video attributes of track files; frame counts write time values
    // as numbers instead of timecode texts.
    explicit tnEDLWriter(const std::wstring& fileName, bool fullOutput = false, bool frameCounts = false);
    ~tnEDLWriter() override;
    tnEDLWriter(const tnEDLWriter&) = delete;
    tnEDLWriter& operator=(const tnEDLWriter&) = delete;

    // Process parameters: handles and bridges below 0 are left out.
    void writeHandlesAndBridges(std::int32_t handles, std::int32_t bridges);
    void writeForceTransfers(bool set);
    void writeConform(bool set);
    // Each text written when given (an empty text gives an empty element).
    void writeInterplayFolder(const std::wstring* folder, const std::wstring* webServicePath);
    void writeServerAttribute(bool source, const std::wstring& name, const std::wstring& value);
    // Ends the process parameters.
    void writeProcessParameters();

    void setFrameRate(EFrameRate rate) override;
    static std::wstring frameRateText(EFrameRate rate);

    // The sequence header's values, set before startSequence.
    void setSequenceUID(const std::wstring& uid) { m_sequenceUid = uid; }
    void setSequenceStart(const tnTimecode& start) { m_sequenceStart = start; }
    // "TapeID" is written as its own element.
    std::map<std::wstring, std::wstring>& sequenceCustomData() { return m_customData; }

    void startSequence(const std::wstring& title, std::int32_t videoTracks, std::int32_t audioTracks);
    void addTrack(const tnEDLTrack& track);
    void addSegments(const std::list<tnEDLSegment>& segments);
    void addSequenceMarkers(const std::list<tnMarker>& markers);
    void addClip(const EDLDocument& clip) override;

    // Ends every element and writes the whole text to the file; false (logged)
    // when the file cannot be created or written.
    bool writeFile(const std::wstring& fileName);
    // Ends every element and hands the text over; without an output throws
    // tnException kNoOutput.
    void getText(std::ostream* out);
    std::size_t getSize();

    // One marker of a marker list's element: Name, Comment, Colour (a name of
    // the marker colours; any other is no colour) and Position, a timecode at
    // the reference's rate, stored as frames after the reference. 0, or
    // kMarkerUnread when a child is missing, the position cannot be read or
    // lies before the reference.
    static tnResult readXobjMarker(tnMarker& marker, const CXOBJ::Ptr& node, const tnTimecode& reference);
    // The same, then Duration in frames.
    static tnResult readXobjSpannedMarker(tnMarker& marker, const CXOBJ::Ptr& node, const tnTimecode& reference);
    // A DRM event: Position is a frame number (or, as writeDrmFragment writes
    // it, a timecode at the reference's rate) less the reference's frames;
    // Duration in frames.
    static tnResult readXobjDrmMarker(tnMarker& marker, const CXOBJ::Ptr& node, const tnTimecode& reference);

protected:
    // Hooks for writers built on this one.
    virtual void beforeClip(const EDLDocument&) {}
    virtual void afterClip(const EDLDocument&) {}
    virtual void beforeTrack(const tnEDLTrack&) {}
    virtual void afterTrack(const tnEDLTrack&) {}

private:
    enum Section : std::int32_t { None = 0, Video = 3, Audio = 4, Data = 5, Segments = 6, Markers = 7, DRMevents = 8 };

    void openProcessParameters();
    void closeClipList();
    void openSequence();
    void openSection(Section section);
    void endSection(Section section);
    void closeAll();
    void writeShot(const tnEDLShot& shot, std::int32_t trackType);
    void writeMarkers(const std::deque<tnMarker>& markers, Section section);
    void writeMobId(const wchar_t* name, const EDLDocument::MobIds& ids);
    void element(const wchar_t* name, const std::wstring& text);
    void element(const wchar_t* name, std::int64_t number);
    // An element with one attribute and its content (empty content: an empty element).
    void attributed(const wchar_t* name, const wchar_t* attribute, const std::wstring& value,
                    const std::wstring& content);
    std::wstring timeValue(const tnTimecode& timecode) const;

    std::ostringstream m_text;
    tnXmlStreamWriter m_xml;
    std::wstring m_fileName;
    tnTimecode m_sequenceStart;
    std::map<std::wstring, std::wstring> m_customData;
    bool m_clipListOpen = false;
    bool m_sequenceOpen = false;
    bool m_fullOutput;
    EFrameRate m_frameRate = TN_FR_UNDEF;
    Section m_section = None;
    std::int32_t m_videoTracks = 0;
    std::int32_t m_audioTracks = 0;
    std::int32_t m_dataTracks = 0;
    std::wstring m_frameRateText;
    std::wstring m_sequenceTitle;
    std::wstring m_sequenceUid;
    bool m_frameCounts;
    bool m_processParametersOpen = false;
};

// Marker lists kept as XML texts beside a composition: each reader parses
// the text (as UTF-16, the text's own form where the lists are made) and
// appends every entry that reads; a text that does not parse, or has no root
// of its kind, appends nothing.
// Root TVELocatorItems, its Marker children.
void importTVELocatorMarkers(const std::wstring& xml, const tnTimecode& reference, std::deque<tnMarker>& markers);
// Root TVELocatorItems, its Marker children (and DRM children, as
// writeDrmFragment writes them).
void importTVEDrmMarkers(const std::wstring& xml, const tnTimecode& reference, std::deque<tnMarker>& drmEvents);
// Root SpannedMarkers, its SpannedMarker children.
void importSpannedMarkers(const std::wstring& xml, const tnTimecode& reference, std::deque<tnMarker>& spannedMarkers);
// By the kind, in any case: "tvelocators", "tvedrmlocators" or
// "spannedmarkers"; another kind reads nothing.
void importMarkerList(const std::wstring& kind, const std::wstring& xml, const tnTimecode& reference,
                      std::deque<tnMarker>& markers, std::deque<tnMarker>& drmEvents,
                      std::deque<tnMarker>& spannedMarkers);

// A list's entries on their own, without a declaration or an enclosing
// element: one Marker (Name, Comment, Colour, Position as timecode text at
// the rate) per marker, or one DRM (the same and Duration) per DRM event.
void writeMarkerFragment(const std::deque<tnMarker>& markers, std::ostream& out, EFrameRate rate);
void writeDrmFragment(const std::deque<tnMarker>& drmEvents, std::ostream& out, EFrameRate rate);
