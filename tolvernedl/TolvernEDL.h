#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "tnTimecode.h"
#include "tnXmlFile.h"

// The client's EDL document ("TolvernEDL" version 1.1): a list of clips and
// one sequence of video tracks, audio tracks and segments, each part with its
// free custom data. One template tree binds it to its XML in both ways.
//   TolvernEDL edl;                       // the templates are made here
//   clipRecord clip; clip.UID = ...; edl.clips().push_back(clip);
//   edl.setPath(folder, name); edl.write(); edl.close();
//   ... or edl.setPath(...); edl.parse(tnXmlFile::onStartElement, tnXmlFile::onEndElement,
//                                      tnXmlFile::onCharacterData);
// Elements it does not bind (process parameters, markers, file lists...) are
// passed over when read and never written.

struct customDataPair {
    std::wstring name;
    std::wstring value;
};

// Scratch of the templates: the pair being read or written.
struct customDataCursor {
    std::wstring name;
    std::wstring value;
    std::list<customDataPair>::iterator position;
};

// A part of the EDL that carries custom data.
class baseCustomDataContext {
public:
    virtual customDataCursor& customMetadata() = 0;
    virtual std::list<customDataPair>& customData() = 0;
    virtual ~baseCustomDataContext() = default;
};

struct clipRecord {
    std::wstring UID;
    std::wstring FileName;
    std::wstring Title;
    // The EDL's frame-rate word ("25", "DF", "NDF"...), as written.
    std::wstring FrameRate;
    tnTimecode Start;
    tnTimecode End;
    std::int32_t NumberVideoTracks = 0;
    std::int32_t NumberAudioTracks = 0;
    std::list<customDataPair> customData;

    void clear() { *this = clipRecord(); }
};

class clipContext : public baseCustomDataContext {
public:
    customDataCursor& customMetadata() override { return cursor; }
    std::list<customDataPair>& customData() override { return currentClip.customData; }

    std::list<clipRecord>::iterator clipPosition;
    clipRecord currentClip;
    customDataCursor cursor;
};

struct shotRecord {
    tnTimecode SourceIn;
    tnTimecode SourceOut;
    std::wstring SourceUID;
    // The type attribute of SourceUID.
    std::wstring type;
    std::int32_t SourceTrack = 0;
};

struct trackRecord {
    std::uint8_t number = 0;
    std::list<shotRecord> shots;
};

// Scratch of the templates for one kind of track.
struct trackContext {
    std::list<shotRecord>::iterator shotPosition;
    shotRecord currentShot;
    std::uint8_t currentTrackNumber = 0;
    std::list<shotRecord> currentShots;
    std::list<trackRecord>::iterator trackPosition;
};

struct segmentRecord {
    tnTimecode Duration;
    std::wstring Type;
    std::wstring Title;
};

struct segmentContext {
    std::list<segmentRecord>::iterator position;
    segmentRecord currentSegment;
};

class sequence : public baseCustomDataContext {
public:
    customDataCursor& customMetadata() override { return cursor; }
    std::list<customDataPair>& customData() override { return customDataList; }

    // No video track, no audio track and no segment: not written.
    bool isEmpty() const { return videoTracks.empty() && audioTracks.empty() && segments.empty(); }

    std::wstring UID;
    std::wstring TapeID;
    std::wstring Title;
    std::wstring FrameRate;
    tnTimecode Start;
    std::int32_t NumberVideoTracks = 0;
    std::int32_t NumberAudioTracks = 0;
    std::list<customDataPair> customDataList;
    customDataCursor cursor;
    trackContext videoScratch;
    trackContext audioScratch;
    segmentContext segmentScratch;
    std::list<trackRecord> videoTracks;
    std::list<trackRecord> audioTracks;
    std::list<segmentRecord> segments;
};

class TolvernEDL : public tnXmlFile {
public:
    TolvernEDL();

    // The templates; the constructor makes them, and a second call makes
    // them afresh.
    void defineElements() override;

    // "1.1" unless a document read gave another.
    std::wstring& version() { return m_version; }
    std::list<clipRecord>& clips() { return m_clips; }
    ::sequence& edlSequence() { return m_sequence; }

private:
    tnXmlContainer* trackGroup(const wchar_t* tag, trackContext& scratch, std::list<trackRecord>& tracks);

    std::wstring m_version = L"1.1";
    clipContext m_clipContext;
    std::list<clipRecord> m_clips;
    ::sequence m_sequence;
};
