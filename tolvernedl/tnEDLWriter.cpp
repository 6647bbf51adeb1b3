/*
 * Builds an EDL as XML text in a memory stream, and turns XML marker lists back into tnMarker
 * entries. Callers add content in document order; the open flags and m_section record which
 * enclosing elements are still open, so each step can end what came before and start what it
 * needs. Segments and sequence markers need setFrameRate first. Taking the result through
 * writeFile, getText or getSize ends the document, so content must be complete by then. For
 * reading, the import functions parse a text, pick the root's children by tag and pass them to a
 * readXobj function.
 */
#include "tnEDLWriter.h"

#include <algorithm>
#include <cerrno>

#include "StringUtilities.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnEDLFormat.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnSimpleFile.h"
#include "tnXobjReader.h"

using T = tnXmlToken;

namespace {

// The numbers repeat tnEDLWriter::Section, a private enum this free function cannot name. A
// section added there needs a case here too, or its element gets an empty name.
const wchar_t* sectionName(std::int32_t section) {
    switch (section) {
        case 3:
            return L"Video";
        case 4:
            return L"Audio";
        case 5:
            return L"Data";
        case 6:
            return L"Segments";
        case 7:
            return L"Markers";
        case 8:
            return L"DRMevents";
        default:
            return L"";
    }
}

// An empty range counts as zero as well, because all_of holds when there is nothing to test.
bool allZero(const std::uint8_t* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

// One Marker, or one DRM with its Duration.
void writeMarkerElement(tnXmlStreamWriter& xml, const tnMarker& marker, bool drm, const std::wstring& position) {
    const std::wstring tag = drm ? L"DRM" : L"Marker";
    xml.write(T::tag(tag));
    xml.write(T::element(L"Name", marker.name));
    xml.write(T::element(L"Comment", marker.comment));
    xml.write(T::element(L"Colour", markerColourName(marker.red, marker.green, marker.blue)));
    // The caller formats the position: the document writes it as timecode or frame count by its
    // own setting, a fragment as timecode text.
    xml.write(T::element(L"Position", position));
    // The duration stays a plain frame count even where positions are timecodes; readDuration
    // expects a number here.
    if (drm) xml.write(T::element(L"Duration", std::to_wstring(marker.duration)));
    xml.write(T::endTag(tag));
}

// Positions are formatted as stored, counted from zero with no sequence start added: 100 at 25
// frames a second is written as 00:00:04:00.
void writeFragment(const std::deque<tnMarker>& markers, std::ostream& out, EFrameRate rate, bool drm) {
    tnXmlStreamWriter xml(out);
    for (const auto& marker : markers) writeMarkerElement(xml, marker, drm, tnTimecode(marker.position, rate).toText());
}

// The three children every marker has; false when one is missing.
bool readMarkerTexts(tnMarker& marker, const CXOBJ& node) {
    // All three children are looked up before the marker is touched, so a missing one leaves it
    // unchanged.
    const auto name = node.findChild(L"Name");
    const auto comment = node.findChild(L"Comment");
    const auto colour = node.findChild(L"Colour");
    if (!name || !comment || !colour) return false;
    marker.name = name->text();
    marker.comment = comment->text();
    // Starting from zero makes a colour name that is not in kMarkerColours come out as 0, 0, 0
    // rather than keep an earlier value.
    marker.red = marker.green = marker.blue = 0;
    for (const auto& known : kMarkerColours) {
        if (colour->text() == known.name) {
            marker.red = known.red;
            marker.green = known.green;
            marker.blue = known.blue;
            break;
        }
    }
    return true;
}

// A timecode text at the reference's rate as frames after the reference.
bool readTimecodePosition(tnMarker& marker, const std::wstring& text, const tnTimecode& reference) {
    // The text is read at the reference's rate so that both frame counts are in the same unit and
    // can be subtracted.
    tnTimecode position;
    if (position.setFromText(text, reference.rate()) != TN_S_OK) return false;
    const std::uint32_t frames = position.toFrames();
    // Both counts are unsigned, so an earlier position would wrap to a huge number if it were
    // subtracted. With a reference of 01:00:00:00 at 25 frames a second (90000 frames),
    // 01:00:04:00 is 90100 and is stored as 100, while 00:59:59:24 is refused.
    if (frames < reference.toFrames()) return false;
    marker.position = frames - reference.toFrames();
    return true;
}

bool readDuration(tnMarker& marker, const CXOBJ& node) {
    const auto duration = node.findChild(L"Duration");
    if (!duration) return false;
    marker.duration = static_cast<std::uint32_t>(CXOBJ::readInt64(duration->text()));
    return true;
}

// The root of a marker list's text when it parses and has the root named.
CXOBJ::Ptr markerListRoot(const std::wstring& xml, const wchar_t* rootName) {
    tnXobjReader reader(rootName);
    // The bytes FF FE are the UTF-16 little-endian byte order mark; they tell the parser how to
    // decode the text that follows and must match the ToUtf16LE conversion.
    const std::string bytes = "\xFF\xFE" + tnUtils::Strings::ToUtf16LE(xml);
    // Failure gives a null root, which importEntries treats as a list without entries.
    return reader.parse(bytes.data(), bytes.size()) == TN_S_OK ? reader.root() : nullptr;
}

using MarkerReader = tnResult (*)(tnMarker&, const CXOBJ::Ptr&, const tnTimecode&);

// Appends the entries that read successfully, in document order, and keeps what the list already
// holds. Only direct children of the root are considered, and an entry that fails is skipped
// without stopping the rest.
void importEntries(const CXOBJ::Ptr& root, std::initializer_list<const wchar_t*> tags, MarkerReader read,
                   const tnTimecode& reference, std::deque<tnMarker>& list, bool drm) {
    if (!root) return;
    for (const auto& child : root->children()) {
        // Tags are compared in lower case on both sides, so "marker" and "MARKER" match as well.
        const bool wanted = std::any_of(tags.begin(), tags.end(), [&child](const wchar_t* tag) {
            return tnUtils::Strings::ToLower(child->tag()) == tnUtils::Strings::ToLower(tag);
        });
        // A fresh marker per child keeps values from a partly read entry out of the next one.
        tnMarker marker;
        // The order of the tests matters: the reader looks up child elements, so it runs only once
        // the node is known to be a wanted element.
        if (!wanted || child->kind() != CXOBJ::Element || read(marker, child, reference) != TN_S_OK) continue;
        if (drm) TL_WriteLog(7, tnLogModule().c_str(), L"Adding TVE DRM marker....");
        list.push_back(marker);
    }
}

}  // namespace

// The class declares m_text before m_xml, so the stream exists when the XML writer binds to it and
// outlives it; keep that order. The root element is left open here for all later content.
tnEDLWriter::tnEDLWriter(const std::wstring& fileName, bool fullOutput, bool frameCounts)
    : m_xml(m_text), m_fileName(fileName), m_fullOutput(fullOutput), m_frameCounts(frameCounts) {
    m_xml.write(T::declaration());
    m_xml.write(T::tag(std::wstring(L"TolvernEDL")));
    m_xml.write(T::attribute(std::wstring(L"version"))).text(L"2.0");
    m_xml.write(T::attribute(std::wstring(L"xmlns:xsi"))).text(L"http://www.w3.org/2001/XMLSchema-instance");
}

// Without a file name nothing is written, and the caller fetches the text with getText instead.
// Otherwise the clip list is ended before the sequence, because addClip opens it inside a sequence
// that is still open.
tnEDLWriter::~tnEDLWriter() {
    if (m_fileName.empty()) return;
    closeClipList();
    if (m_sequenceOpen) {
        m_xml.write(T::endTag(std::wstring(L"Sequence")));
        m_sequenceOpen = false;
    }
    m_xml.write(T::endTag(std::wstring(L"TolvernEDL")));
    writeFile(m_fileName);
}

// ---- helpers ------------------------------------------------------------------------

void tnEDLWriter::element(const wchar_t* name, const std::wstring& text) { m_xml.write(T::element(name, text)); }

void tnEDLWriter::element(const wchar_t* name, std::int64_t number) {
    m_xml.write(T::element(name, std::to_wstring(number)));
}

// The attribute has to be written while the start tag is still open, and the start tag is closed
// only when there is content to put after it.
void tnEDLWriter::attributed(const wchar_t* name, const wchar_t* attribute, const std::wstring& value,
                             const std::wstring& content) {
    m_xml.write(T::tag(std::wstring(name)));
    m_xml.write(T::attribute(std::wstring(attribute))).text(value);
    if (!content.empty()) m_xml.write(T::closeStartTag()).text(content);
    m_xml.write(T::endTag(std::wstring(name)));
}

// One switch for the time values written through here: a timecode of 00:00:04:00 at 25 frames a
// second becomes 100 with frame counts on, and its text otherwise.
std::wstring tnEDLWriter::timeValue(const tnTimecode& timecode) const {
    return m_frameCounts ? std::to_wstring(timecode.toFrames()) : timecode.toText();
}

// Called first by each parameter writer, so consecutive calls share one ProcessParameters element.
// A parameter written after the element was ended starts a second one.
void tnEDLWriter::openProcessParameters() {
    if (m_processParametersOpen) return;
    m_xml.write(T::tag(std::wstring(L"ProcessParameters")));
    m_processParametersOpen = true;
}

// Does nothing when no parameters are open, which lets the later steps of the document call it
// unconditionally.
void tnEDLWriter::writeProcessParameters() {
    if (!m_processParametersOpen) return;
    m_xml.write(T::endTag(std::wstring(L"ProcessParameters")));
    m_processParametersOpen = false;
}

void tnEDLWriter::closeClipList() {
    if (!m_clipListOpen) return;
    m_xml.write(T::endTag(std::wstring(L"ClipList")));
    m_clipListOpen = false;
}

// A sequence that is already open is reused, so tracks, segments and markers land in the same
// Sequence element, and adding them without startSequence still opens one.
void tnEDLWriter::openSequence() {
    if (m_sequenceOpen) return;
    m_xml.write(T::tag(std::wstring(L"Sequence")));
    m_sequenceOpen = true;
}

// At most one section is open at a time. Asking for the current one changes nothing, so
// neighbouring video tracks share one Video element. Only the three track sections are ended here,
// because Segments, Markers and DRMevents are ended by the method that opened them.
void tnEDLWriter::openSection(Section section) {
    if (m_section == section) return;
    if (m_section == Video || m_section == Audio || m_section == Data) endSection(m_section);
    m_xml.write(T::tag(std::wstring(sectionName(section))));
    m_section = section;
}

void tnEDLWriter::endSection(Section section) {
    // Ending a section that is not the current one is ignored, so no end tag is written for an
    // element that was not opened.
    if (m_section != section) return;
    m_xml.write(T::endTag(std::wstring(sectionName(section))));
    m_section = None;
}

void tnEDLWriter::closeAll() {
    m_xml.closeAll();
    // The flags are reset along with the XML writer; otherwise a later call would write end tags
    // for elements that are already ended.
    m_processParametersOpen = m_clipListOpen = m_sequenceOpen = false;
    m_section = None;
}

// ---- process parameters -------------------------------------------------------------

void tnEDLWriter::writeHandlesAndBridges(std::int32_t handles, std::int32_t bridges) {
    openProcessParameters();
    if (handles >= 0) element(L"Handles", handles);
    if (bridges >= 0) element(L"Bridges", bridges);
}

void tnEDLWriter::writeForceTransfers(bool set) {
    // The enclosing element is opened even when set is false, so a false value alone can leave
    // ProcessParameters empty.
    openProcessParameters();
    if (set) attributed(L"ForceTransfers", L"set", L"true", {});
}

void tnEDLWriter::writeConform(bool set) {
    openProcessParameters();
    if (set) attributed(L"Conform", L"set", L"true", {});
}

void tnEDLWriter::writeInterplayFolder(const std::wstring* folder, const std::wstring* webServicePath) {
    openProcessParameters();
    if (folder) element(L"InterplayFolder", *folder);
    if (webServicePath) element(L"ISIS_WS_Path", *webServicePath);
}

void tnEDLWriter::writeServerAttribute(bool source, const std::wstring& name, const std::wstring& value) {
    openProcessParameters();
    m_xml.write(T::tag(std::wstring(L"ServerAttribute")));
    // Two attributes are needed here, which attributed() does not offer, so the element is written
    // out token by token.
    m_xml.write(T::attribute(std::wstring(L"name"))).text(name);
    m_xml.write(T::attribute(std::wstring(L"side"))).text(source ? L"Source" : L"Destination");
    m_xml.write(T::closeStartTag()).text(value);
    m_xml.write(T::endTag(std::wstring(L"ServerAttribute")));
}

// ---- frame rate and sequence ----------------------------------------------------------

std::wstring tnEDLWriter::frameRateText(EFrameRate rate) { return tnEDLFormat::frameRateText(rate); }

void tnEDLWriter::setFrameRate(EFrameRate rate) {
    // The parameters come before the frame rate in the document, so they end here. The rate is
    // also kept, as segment and marker frames are converted with it later.
    writeProcessParameters();
    m_frameRate = rate;
    m_frameRateText = frameRateText(rate);
    element(L"FrameRate", m_frameRateText);
}

// Takes the UID, start and custom data set beforehand. The two track numbers written are the
// caller's figures; the m_ counters only number the Track elements and start again at zero here.
void tnEDLWriter::startSequence(const std::wstring& title, std::int32_t videoTracks, std::int32_t audioTracks) {
    writeProcessParameters();
    closeClipList();
    m_sequenceTitle = title;
    m_videoTracks = m_audioTracks = m_dataTracks = 0;
    openSequence();
    element(L"UID", m_sequenceUid.empty() ? title : m_sequenceUid);
    element(L"Title", title);
    if (const auto tape = m_customData.find(L"TapeID"); tape != m_customData.end()) {
        element(L"TapeID", tape->second);
        // Removing the entry keeps the tape from appearing again under CustomMetadata, and lets
        // that element be left out when nothing else remains. The caller's map is changed by this,
        // so another sequence needs its TapeID set again.
        m_customData.erase(tape);
    }
    if (!m_customData.empty()) {
        m_xml.write(T::tag(std::wstring(L"CustomMetadata")));
        for (const auto& [name, value] : m_customData) attributed(L"CustomData", L"name", name, value);
        m_xml.write(T::endTag(std::wstring(L"CustomMetadata")));
    }
    // The start is written as timecode text even when frame counts are on.
    element(L"Start", m_sequenceStart.toText());
    element(L"NumberVideoTracks", videoTracks);
    element(L"NumberAudioTracks", audioTracks);
}

void tnEDLWriter::addTrack(const tnEDLTrack& track) {
    writeProcessParameters();
    // Sequence content does not belong in the clip list, so an open list is ended; a clip added
    // afterwards starts a new ClipList.
    closeClipList();
    openSequence();
    beforeTrack(track);
    // A type other than video, audio or data has no counter; its shots are then written without a
    // Track element or a section around them.
    std::int32_t* counter = track.type == Video   ? &m_videoTracks
                            : track.type == Audio ? &m_audioTracks
                            : track.type == Data  ? &m_dataTracks
                                                  : nullptr;
    if (counter) {
        // Numbers run from 1 within each type: two video tracks and an audio track become Video 1,
        // Video 2 and Audio 1.
        ++*counter;
        // The cast is valid because a counter exists only for types 3, 4 and 5, which are also
        // Section values.
        openSection(static_cast<Section>(track.type));
        m_xml.write(T::tag(std::wstring(L"Track")));
        m_xml.write(T::attribute(std::wstring(L"number"))).text(std::to_wstring(*counter));
    }
    for (const auto& shot : track.shots) writeShot(shot, track.type);
    if (counter) m_xml.write(T::endTag(std::wstring(L"Track")));
    afterTrack(track);
}

void tnEDLWriter::writeShot(const tnEDLShot& shot, std::int32_t trackType) {
    m_xml.write(T::tag(std::wstring(L"Shot")));
    element(L"SourceIn", timeValue(shot.sourceIn));
    element(L"SourceOut", timeValue(shot.sourceOut));
    // The shot's position is relative, so the sequence start is added: 50 frames after 01:00:00:00
    // at 25 frames a second gives 01:00:02:00.
    if (m_fullOutput) element(L"TimelineIn", timeValue(m_sequenceStart + shot.timelinePosition));
    // An alternative clip's identifier and track are left out unless full output is on; its Shot
    // element and source times are still written.
    const bool showClip = m_fullOutput || !shot.alternative;
    const auto writeRender = [&] {
        if (m_fullOutput && !shot.renderUid.empty()) attributed(L"RenderUID", L"type", L"Clip", shot.renderUid);
    };
    switch (shot.kind) {
        case tnEDLShot::Clip:
        case tnEDLShot::Effect:
            if (showClip) attributed(L"SourceUID", L"type", shot.alternative ? L"AltClip" : L"Clip", shot.sourceUid);
            if (shot.kind == tnEDLShot::Effect) {
                writeRender();
                element(L"Effect", shot.effect);
            }
            // Track 0 means that no source track is given, so the element is left out.
            if (showClip && shot.sourceTrack != 0) element(L"SourceTrack", shot.sourceTrack);
            if (shot.kind == tnEDLShot::Effect && shot.offspeedDuration != 0) {
                // The duration counts source frames, so it takes the rate of the source timecode
                // and not the document's rate.
                element(L"OffspeedDuration", timeValue(tnTimecode(shot.offspeedDuration, shot.sourceIn.rate())));
            }
            break;
        case tnEDLShot::Filler:
            // Filler has no source, so the attribute only says what fills the gap; a data track
            // gets UNKNOWN.
            attributed(L"SourceUID", L"type",
                       trackType == Video   ? L"Black"
                       : trackType == Audio ? L"Silence"
                                            : L"UNKNOWN",
                       {});
            break;
        case tnEDLShot::Transition:
            attributed(L"SourceUID", L"type", L"Transition", shot.effect);
            writeRender();
            break;
        case tnEDLShot::Graphic:
            attributed(L"SourceID", L"type", L"Graphic", {});
            break;
    }
    m_xml.write(T::endTag(std::wstring(L"Shot")));
}

void tnEDLWriter::addSegments(const std::list<tnEDLSegment>& segments) {
    // Starts and durations are bare frame numbers that need a rate to become timecodes. This test
    // comes before any element is ended, so a refused call leaves the document as it was.
    if (m_frameRate == TN_FR_UNDEF) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Frame rate unassigned, unable to generate Segments");
        return;
    }
    writeProcessParameters();
    closeClipList();
    // An empty list writes no Sequence or Segments element, though the process parameters and the
    // clip list have been ended by now.
    if (segments.empty()) return;
    openSequence();
    openSection(Segments);
    for (const auto& segment : segments) {
        m_xml.write(T::tag(std::wstring(L"Segment")));
        element(L"Type", segment.type);
        element(L"Title", segment.title);
        element(L"Start", timeValue(tnTimecode(segment.start, m_frameRate)));
        element(L"Duration", timeValue(tnTimecode(segment.duration, m_frameRate)));
        m_xml.write(T::endTag(std::wstring(L"Segment")));
    }
    endSection(Segments);
}

void tnEDLWriter::addSequenceMarkers(const std::list<tnMarker>& markers) {
    if (m_frameRate == TN_FR_UNDEF) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Frame rate unassigned, unable to generate Markers");
        return;
    }
    writeProcessParameters();
    closeClipList();
    if (markers.empty()) return;
    openSequence();
    // writeMarkers takes a deque, as clips hold their markers in one, so the list is copied.
    writeMarkers(std::deque<tnMarker>(markers.begin(), markers.end()), Markers);
}

void tnEDLWriter::writeMarkers(const std::deque<tnMarker>& markers, Section section) {
    // Returning before openSection avoids an empty Markers or DRMevents element.
    if (markers.empty()) return;
    openSection(section);
    for (const auto& marker : markers) {
        writeMarkerElement(m_xml, marker, section == DRMevents, timeValue(tnTimecode(marker.position, m_frameRate)));
    }
    endSection(section);
}

// ---- clips ------------------------------------------------------------------------------

void tnEDLWriter::writeMobId(const wchar_t* name, const EDLDocument::MobIds& ids) {
    // The GUID is preferred. The UMID is used only when every GUID byte is zero, and is then
    // marked with mobid="true"; when both are zero, no element is written.
    if (!allZero(ids.guid.data(), ids.guid.size())) {
        element(name, tnEDLFormat::guidText(ids.guid));
    } else if (!allZero(ids.umid.data(), ids.umid.size())) {
        attributed(name, L"mobid", L"true", tnEDLFormat::umidText(ids.umid));
    }
}

void tnEDLWriter::addClip(const EDLDocument& clip) {
    writeProcessParameters();
    // The list stays open across calls, so consecutive clips share one ClipList. Whatever adds
    // sequence content ends it first, which keeps a track section from being open while the list
    // is.
    if (!m_clipListOpen) {
        // A track section of the sequence ends before the clip list starts.
        if (m_section == Video || m_section == Audio || m_section == Data) endSection(m_section);
        m_xml.write(T::tag(std::wstring(L"ClipList")));
        m_clipListOpen = true;
    }
    beforeClip(clip);
    m_xml.write(T::tag(std::wstring(L"Clip")));
    if (clip.wholeClip) m_xml.write(T::attribute(std::wstring(L"usewholeclip"))).text(L"true");
    if (!clip.UID.empty()) element(L"UID", clip.UID);
    element(L"Title", clip.Title.empty() ? std::wstring(L"No Title") : clip.Title);
    // The track files take precedence: the single File text is written only when that list is
    // empty.
    if (!clip.files.empty()) {
        m_xml.write(T::tag(std::wstring(L"FileList")));
        for (const auto& file : clip.files) {
            if (file.kind == EDLDocument::TrackFile::Audio) {
                attributed(L"AudioTrackFile", L"ChannelCount", std::to_wstring(file.channelCount), file.path);
            } else if (file.kind == EDLDocument::TrackFile::Video) {
                m_xml.write(T::tag(std::wstring(L"VideoTrackFile")));
                // These attributes describe a file, so they are skipped without a path. They must
                // precede closeStartTag, after which the element takes content.
                if (m_fullOutput && !file.path.empty()) {
                    m_xml.write(T::attribute(std::wstring(L"FrameRate"))).text(frameRateText(file.frameRate));
                    m_xml.write(T::attribute(std::wstring(L"DisplayWidth"))).text(std::to_wstring(file.displayWidth));
                    m_xml.write(T::attribute(std::wstring(L"DisplayHeight"))).text(std::to_wstring(file.displayHeight));
                    m_xml.write(T::attribute(std::wstring(L"scan"))).text(file.scan);
                }
                if (!file.path.empty()) m_xml.write(T::closeStartTag()).text(file.path);
                m_xml.write(T::endTag(std::wstring(L"VideoTrackFile")));
            }
        }
        m_xml.write(T::endTag(std::wstring(L"FileList")));
    } else if (!clip.File.empty()) {
        element(L"File", clip.File);
    }
    if (!clip.ParentID.empty()) element(L"ParentID", clip.ParentID);
    if (!clip.ParentClip.empty()) element(L"ParentClip", clip.ParentClip);
    if (!clip.customData.empty()) {
        m_xml.write(T::tag(std::wstring(L"CustomMetadata")));
        for (const auto& [name, value] : clip.customData) attributed(L"CustomData", L"name", name, value);
        m_xml.write(T::endTag(std::wstring(L"CustomMetadata")));
    }
    element(L"Start", timeValue(clip.Start));
    // A clip without a valid end is given a length of one frame: starting at frame 100, it ends at
    // 101.
    element(L"End", timeValue(clip.End.isValid() ? clip.End : clip.Start + 1));
    if (clip.SourceFirstFrame.isValid()) element(L"SourceFirstFrame", timeValue(clip.SourceFirstFrame));
    element(L"NumberVideoTracks", clip.NumberVideoTracks);
    element(L"NumberAudioTracks", clip.NumberAudioTracks);
    writeMobId(L"MasterMobID", clip.master);
    writeMobId(L"SourceMobID", clip.source);
    // These positions are converted at the rate given to setFrameRate, not at a rate of the clip.
    writeMarkers(clip.markers, Markers);
    writeMarkers(clip.drmEvents, DRMevents);
    m_xml.write(T::endTag(std::wstring(L"Clip")));
    afterClip(clip);
}

// ---- output ----------------------------------------------------------------------------

bool tnEDLWriter::writeFile(const std::wstring& fileName) {
    closeAll();
    tnSimpleFile file;
    file.setPath(fileName);
    // The whole text is copied out of the stream and the stream is not emptied, so the document
    // can be fetched again.
    const std::string text = m_text.str();
    bool written = !file.fullPath().empty() && file.openForWrite();
    int error = written ? 0 : errno;
    if (written) {
        written = std::fwrite(text.data(), 1, text.size(), file.handle()) == text.size();
        if (!written) error = errno;
        // fclose stands first so that the file is closed even after a failed write. Its result
        // counts too, because buffered data may reach the disk only on closing.
        written = std::fclose(file.handle()) == 0 && written;
        // An error already noted from the write is kept, since it is the earlier cause.
        if (!written && error == 0) error = errno;
    }
    if (!written) {
        TL_WriteLog(3, tnLogModule().c_str(), L"tnEDL failed to write file %s - error 0X%08X", fileName,
                    halvex::platform::systemError(error));
    }
    return written;
}

void tnEDLWriter::getText(std::ostream* out) {
    // Checked before closeAll, so a call without an output leaves the document open for more
    // content.
    if (!out) TN_THROW(tnException, L"No EDL output", kNoOutput);
    closeAll();
    const std::string text = m_text.str();
    out->write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::size_t tnEDLWriter::getSize() {
    // Asking for the size also ends the document, since the end tags are part of the count; call
    // it only after the last content. The result is in bytes.
    closeAll();
    return m_text.str().size();
}

// ---- marker lists -------------------------------------------------------------------------

tnResult tnEDLWriter::readXobjMarker(tnMarker& marker, const CXOBJ::Ptr& node, const tnTimecode& reference) {
    const auto position = node->findChild(L"Position");
    // The marker may already hold new texts and colour when the position fails, so its contents
    // count only when TN_S_OK is returned.
    if (!readMarkerTexts(marker, *node) || !position || !readTimecodePosition(marker, position->text(), reference)) {
        return kMarkerUnread;
    }
    return TN_S_OK;
}

tnResult tnEDLWriter::readXobjSpannedMarker(tnMarker& marker, const CXOBJ::Ptr& node, const tnTimecode& reference) {
    if (readXobjMarker(marker, node, reference) != TN_S_OK || !readDuration(marker, *node)) return kMarkerUnread;
    return TN_S_OK;
}

tnResult tnEDLWriter::readXobjDrmMarker(tnMarker& marker, const CXOBJ::Ptr& node, const tnTimecode& reference) {
    const auto position = node->findChild(L"Position");
    if (!readMarkerTexts(marker, *node) || !position || !readDuration(marker, *node)) return kMarkerUnread;
    const std::wstring& text = position->text();
    // A colon tells the two forms apart: timecode text contains one and a plain frame number does
    // not.
    if (text.find(L':') != std::wstring::npos) {
        return readTimecodePosition(marker, text, reference) ? TN_S_OK : kMarkerUnread;
    }
    // Signed 64-bit arithmetic makes an early position visible as a negative number. With a
    // reference of 90000 frames, 90100 is stored as 100, while 89999 gives -1 and is refused.
    const std::int64_t frames = CXOBJ::readInt64(text) - static_cast<std::int64_t>(reference.toFrames());
    if (frames < 0) return kMarkerUnread;
    marker.position = static_cast<std::uint32_t>(frames);
    return TN_S_OK;
}

void importTVELocatorMarkers(const std::wstring& xml, const tnTimecode& reference, std::deque<tnMarker>& markers) {
    importEntries(markerListRoot(xml, L"TVELocatorItems"), {L"Marker"}, tnEDLWriter::readXobjMarker, reference, markers,
                  false);
}

void importTVEDrmMarkers(const std::wstring& xml, const tnTimecode& reference, std::deque<tnMarker>& drmEvents) {
    importEntries(markerListRoot(xml, L"TVELocatorItems"), {L"Marker", L"DRM"}, tnEDLWriter::readXobjDrmMarker,
                  reference, drmEvents, true);
}

void importSpannedMarkers(const std::wstring& xml, const tnTimecode& reference, std::deque<tnMarker>& spannedMarkers) {
    importEntries(markerListRoot(xml, L"SpannedMarkers"), {L"SpannedMarker"}, tnEDLWriter::readXobjSpannedMarker,
                  reference, spannedMarkers, false);
}

void importMarkerList(const std::wstring& kind, const std::wstring& xml, const tnTimecode& reference,
                      std::deque<tnMarker>& markers, std::deque<tnMarker>& drmEvents,
                      std::deque<tnMarker>& spannedMarkers) {
    // Only the list that matches the kind is appended to; the other two stay as they are. Nothing
    // is returned, so a caller can tell an unknown kind from an empty list only by checking the
    // name itself.
    const std::wstring lower = tnUtils::Strings::ToLower(kind);
    if (lower == L"tvelocators") {
        importTVELocatorMarkers(xml, reference, markers);
    } else if (lower == L"tvedrmlocators") {
        importTVEDrmMarkers(xml, reference, drmEvents);
    } else if (lower == L"spannedmarkers") {
        importSpannedMarkers(xml, reference, spannedMarkers);
    }
}

void writeMarkerFragment(const std::deque<tnMarker>& markers, std::ostream& out, EFrameRate rate) {
    // No root element is written, so the text needs an enclosing TVELocatorItems before
    // importTVELocatorMarkers can read it.
    writeFragment(markers, out, rate, false);
}

void writeDrmFragment(const std::deque<tnMarker>& drmEvents, std::ostream& out, EFrameRate rate) {
    writeFragment(drmEvents, out, rate, true);
}
