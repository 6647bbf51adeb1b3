#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "IMobListPrivateInfo.h"
#include "tnAuxDataSampling.h"
#include "tnFixedText.h"
#include "tnFrameRateHelper.h"
#include "tnVS.h"

// What a transfer's reader found out about its source, handed by the engine to
// the destination writer: names, samplings, audio geometry, duration, data
// tracks and identifiers. A plain record, copied whole (the source enumerator
// with whatever it shares).
//
// Audio comes in cadences: a cadence of audioFrameGroup frames carries
// audioSamplesPerGroup samples per channel (1 frame and 1920 samples at 25
// frames per second and 48 kHz, 5 frames and 8008 samples at 29.97).
class compositionInfo : public IMobListPrivateInfo {
public:
    // Largest frame of a data track.
    static constexpr std::uint32_t kMaxDataFrameBytes = 10240;
    using Label = tnFixedText<128>;
    // One linked source: two texts (a path and an identifier, by the reader).
    struct LinkedSource {
        std::wstring first;
        std::wstring second;
    };
    // Yields one linked source per call, of list kind 0 or 1, until it
    // returns false.
    using SourceEnumerator = std::function<bool(int kind, LinkedSource& entry)>;
    // Where the source's material identifiers came from.
    struct SourceRecord {
        bool present = false;
        std::array<std::uint8_t, 72> identifiers{};
        std::wstring path;
        std::wstring text;
    };

    std::wstring name;
    Label firstLabel;
    Label secondLabel;
    // Seconds since 1970, from the source's metadata.
    std::int64_t creationTime = 0;
    EFrameRate videoFrameRate = TN_FR_UNDEF;
    // The rate that goes with the start timecode.
    EFrameRate timecodeRate = TN_FR_UNDEF;
    // The reader's own number for the composition.
    std::uint32_t userValue = 0;
    // 1 4:3, 2 16:9, 3 2.21:1, 0 unknown.
    std::uint32_t aspect = 0;
    // The first is the sampling of the source's first video track; with
    // allSamplings set, every further distinct sampling of its clips follows.
    std::vector<tnVS> videoSamplings;
    // SMPTE packed BCD: frames, seconds, minutes, hours from the lowest byte up.
    std::uint32_t startTimecode = 0;
    std::uint32_t videoTrackCount = 0;
    // Bytes of one cadence, all channels.
    std::uint32_t audioBytesPerGroup = 0;
    // Audio channels of the source.
    std::uint32_t channelCount = 0;
    std::uint32_t audioTrackCount = 0;
    std::uint32_t audioFrameGroup = 1;
    std::uint32_t audioSamplesPerGroup = 0;
    // 48000 when the source has no audio.
    std::uint32_t sampleRate = 48000;
    std::uint32_t bitsPerSample = 0;
    // Audio channels to write.
    std::uint32_t outputChannelCount = 0;
    // 1 big-endian, 2 little-endian, 0 unknown.
    std::uint32_t byteOrder = 0;
    bool compressedAudio = false;
    std::uint32_t samplesPerPacket = 0;
    // Active format description of the first video track; 255 none.
    std::uint8_t activeFormat = 255;
    Label thirdLabel;
    // The source is a recording that may still grow: a transfer ends when the
    // reader reports the recording finished, not at the duration.
    bool openEnded = false;
    // 1 still being written, 0 not, -1 until the reader has decided.
    std::int32_t recordState = -1;
    bool spareFlag = false;
    // The video clips do not share one sampling.
    bool mixedSampling = false;
    // Set by the requester before the reader fills the record.
    bool allSamplings = false;
    std::uint32_t videoClipCount = 0;
    // The first video clip's head value and the last one's tail value, whose
    // meaning is the reader's.
    std::uint32_t headValue = 0;
    std::uint32_t tailValue = 0;
    // One per ancillary-data track.
    std::vector<tnAuxDataSampling> dataSamplings;
    // Frames an EDL clip carries before and after its range.
    std::uint16_t handleLength = 0;
    std::uint16_t bridgeLength = 0;
    // Empty when the reader offers no linked sources.
    SourceEnumerator sourceEnumerator;
    // The clip's user metadata (a sidecar the engine loaded for it), for the
    // writers that carry it: one pair per call, kind 0 plain values, kind 1
    // XML fragments, false at the end of a kind (the next call starts it
    // again). Empty when there is none.
    using MetadataEnumerator = std::function<bool(int kind, std::wstring& key, std::wstring& value)>;
    MetadataEnumerator userMetadata;
    // In video frames.
    std::uint32_t duration = 0;
    // A still graphic (duration 1): the frames its picture is shown; 0 for
    // other sources.
    std::uint32_t graphicFrames = 0;
    // The clip name: the first source file's name.
    std::wstring fileName;
    std::wstring parentName;
    std::wstring title;
    // The lookup text of an EDL clip.
    std::wstring uid;
    // EDL verification: the level (1 or 2), the source files and their MD5 digests.
    std::uint32_t verificationLevel = 0;
    std::set<std::wstring> sourceFiles;
    std::map<std::wstring, std::array<std::uint8_t, 16>> checksums;
    SourceRecord sourceRecord;
};
