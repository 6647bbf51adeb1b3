#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "UtilValue.h"
#include "tnFrameRateHelper.h"

// Audio automation travels with the audio it belongs to: every clip carries a
// timeline of gain and pan control points and of join points (where one piece
// of audio meets the next). A track cuts each clip's timeline to the frames
// it read and joins the pieces end to end; the engine applies gain and pan as
// it processes the audio.
//
// Positions are frames from the start of the owning timeline; sample
// positions are samples from that start.

enum tnControlPointKind : std::int32_t { CP_GAIN = 0, CP_PAN = 1, CP_JOIN = 2 };

class tnControlPoint {
public:
    tnControlPoint(std::int32_t kind, std::uint32_t position, std::uint64_t samplePosition)
        : m_kind(kind), m_position(position), m_samplePosition(samplePosition) {}
    virtual ~tnControlPoint() = default;

    // One debug log line naming the point.
    virtual void dump() const;

    std::int32_t kind() const { return m_kind; }
    std::uint32_t position() const { return m_position; }
    std::uint64_t samplePosition() const { return m_samplePosition; }
    void moveTo(std::uint32_t position, std::uint64_t samplePosition) {
        m_position = position;
        m_samplePosition = samplePosition;
    }

    // "CP_GAIN", "CP_PAN", "CP_JOIN", else "Other".
    static const wchar_t* kindName(std::int32_t kind);

private:
    std::int32_t m_kind;
    std::uint32_t m_position;
    std::uint64_t m_samplePosition;
};

// A point carrying a level, numerator / denominator.
class tnRationalControlPoint : public tnControlPoint {
public:
    tnRationalControlPoint(std::int32_t kind, std::uint32_t position, std::uint64_t samplePosition,
                           std::uint32_t numerator, std::uint32_t denominator)
        : tnControlPoint(kind, position, samplePosition), m_numerator(numerator), m_denominator(denominator) {}

    void dump() const override;

    std::uint32_t numerator() const { return m_numerator; }
    std::uint32_t denominator() const { return m_denominator; }

private:
    std::uint32_t m_numerator;
    std::uint32_t m_denominator;
};

class tnGainControlPoint : public tnRationalControlPoint {
public:
    tnGainControlPoint(std::uint32_t position, std::uint64_t samplePosition, std::uint32_t numerator,
                       std::uint32_t denominator)
        : tnRationalControlPoint(CP_GAIN, position, samplePosition, numerator, denominator) {}
};

class tnPanControlPoint : public tnRationalControlPoint {
public:
    tnPanControlPoint(std::uint32_t position, std::uint64_t samplePosition, std::uint32_t numerator,
                      std::uint32_t denominator)
        : tnRationalControlPoint(CP_PAN, position, samplePosition, numerator, denominator) {}
};

class tnJoinControlPoint : public tnControlPoint {
public:
    tnJoinControlPoint(std::uint32_t position, std::uint64_t samplePosition)
        : tnControlPoint(CP_JOIN, position, samplePosition) {}
};

// Points kept in ascending position (points at one position keep the order
// they were added in), with the length in frames and samples of the stretch
// they describe; both unset until a cut or an append gives them.
template <class Point>
class ControlPointContainer {
public:
    const std::vector<Point>& points() const { return m_points; }
    // Adds a copy of the point in its place.
    void add(const Point& point);
    // Drops every point; the lengths stay.
    void removePoints() { m_points.clear(); }
    // The points with a ≤ position < a + b, rebased to frame a and sample p;
    // the result covers b frames and c samples.
    ControlPointContainer cut(std::uint32_t a, std::uint32_t b, std::uint64_t p, std::uint64_t c) const;
    // Joins the other stretch after this one. When this one has no length yet
    // it becomes the other; otherwise the other's points move to its end (an
    // unset length on either side throws tnUnsetValueException).
    void append(const ControlPointContainer& other);

    tnUtils::UtilValue<std::uint32_t>& length() { return m_length; }
    const tnUtils::UtilValue<std::uint32_t>& length() const { return m_length; }
    tnUtils::UtilValue<std::uint64_t>& sampleCount() { return m_sampleCount; }
    const tnUtils::UtilValue<std::uint64_t>& sampleCount() const { return m_sampleCount; }

protected:
    std::vector<Point> m_points;
    tnUtils::UtilValue<std::uint32_t> m_length;
    tnUtils::UtilValue<std::uint64_t> m_sampleCount;
};

// Gain or pan automation. Every point's value is scaled by the container's
// level; a level of D / D is unity. Inactive until a point is added or it is
// cut, and an inactive container is left out of cuts and appends.
template <class Point, std::uint32_t D>
class RationalControlPointContainer : public ControlPointContainer<Point> {
public:
    static constexpr std::uint32_t kUnity = D;

    void add(const Point& point) {
        ControlPointContainer<Point>::add(point);
        m_active = true;
    }

    // The automation over frames a to a + b - 1, rebased to frame a and sample
    // p, covering b frames and c samples: the level at a (interpolated
    // linearly between the points around it), the points inside, and the
    // level at the end of the range when a point lies beyond it.
    RationalControlPointContainer cut(std::uint32_t a, std::uint32_t b, std::uint64_t p, std::uint64_t c) const;
    // Joins the other automation after this one (see ControlPointContainer);
    // where the other starts without a point, its level is put at the join.
    void append(const RationalControlPointContainer& other);

    // The level at a frame (the container's level times its points'), and,
    // where it is on its way to the next point, the level one frame on:
    // - inactive: none;
    // - no points: the container's level, none while that is unity;
    // - one point: that point's value;
    // - more: the last point at or before the frame, moving linearly toward
    //   the next one when that one's numerator differs. Before the first
    //   point the first point's value holds (a line drawn back past it
    //   would leave the points' range: a gain below zero, a pan past a side).
    // A zero denominator reads as a value of 0.
    struct Value {
        double value = 0;
        std::optional<double> next;
    };
    std::optional<Value> valueAt(std::uint32_t frame) const;
    // Forgets the automation: inactive, unity level, no points. The lengths
    // stay.
    void clear() {
        this->removePoints();
        m_active = false;
        m_levelNumerator = D;
        m_levelDenominator = D;
    }

    bool isActive() const { return m_active; }
    std::uint32_t levelNumerator() const { return m_levelNumerator; }
    std::uint32_t levelDenominator() const { return m_levelDenominator; }
    void setLevel(std::uint32_t numerator, std::uint32_t denominator) {
        m_levelNumerator = numerator;
        m_levelDenominator = denominator;
    }

private:
    bool m_active = false;
    std::uint32_t m_levelNumerator = D;
    std::uint32_t m_levelDenominator = D;
};

using tnAudioGainTimeline = RationalControlPointContainer<tnGainControlPoint, 0x20000000>;
using tnAudioPanTimeline = RationalControlPointContainer<tnPanControlPoint, 0x8000>;
using tnAudioJoinTimeline = ControlPointContainer<tnJoinControlPoint>;

// A clip's audio automation, or the automation of audio read from a track,
// with the format of that audio.
class tnAudioTimeline {
public:
    struct Format {
        std::uint32_t channels = 1;
        std::uint32_t byteOrder = 0;
        // 1 and 2 PCM, 3 AES3 element, 4 compressed.
        std::uint32_t audioCoding = 0;
        std::uint32_t bitsPerSample = 0;
        std::uint32_t sampleRate = 0;
        EFrameRate frameRate = TN_FR_UNDEF;
        // Samples at the start the engine drops.
        std::uint32_t leadingSkip = 0;
    };

    // Inactive automation and one join point at the start.
    tnAudioTimeline();
    tnAudioTimeline(const tnAudioTimeline&) = default;
    tnAudioTimeline& operator=(const tnAudioTimeline&) = default;
    virtual ~tnAudioTimeline() = default;

    // The part covering frames a to a + b - 1, rebased to frame a and sample p
    // and covering c samples, with this timeline's format.
    tnAudioTimeline cut(std::uint32_t a, std::uint32_t b, std::uint64_t p, std::uint64_t c) const;
    // Joins the other timeline after this one. The format stays, except that
    // a leading skip is taken over when this timeline has none.
    void append(const tnAudioTimeline& other);

    tnAudioGainTimeline& gain() { return m_gain; }
    const tnAudioGainTimeline& gain() const { return m_gain; }
    tnAudioPanTimeline& pan() { return m_pan; }
    const tnAudioPanTimeline& pan() const { return m_pan; }
    tnAudioJoinTimeline& joins() { return m_joins; }
    const tnAudioJoinTimeline& joins() const { return m_joins; }
    Format& format() { return m_format; }
    const Format& format() const { return m_format; }

private:
    tnAudioGainTimeline m_gain;
    tnAudioPanTimeline m_pan;
    tnAudioJoinTimeline m_joins;
    Format m_format;
};

// How the samples of an audio description entry lie (its audioCoding).
enum tnAudioLayout : std::uint32_t {
    // Each entry one channel; the entries' blocks one after another.
    TN_AUDIO_CHANNEL_PER_ENTRY = 1,
    // One entry; sample frames of its channels.
    TN_AUDIO_INTERLEAVED = 2,
    // One entry; sample frames of eight 4-byte AES3 subframes.
    TN_AUDIO_AES3 = 3,
    // Coded audio, which no processor converts.
    TN_AUDIO_COMPRESSED_INTERLEAVED = 4,
    // Never stored: several entries that each hold several channels.
    TN_AUDIO_MULTI_INTERLEAVED = 5,
};

// The byte orders of an entry's samples (0: not known).
inline constexpr std::uint32_t kAudioBigEndian = 1;
inline constexpr std::uint32_t kAudioLittleEndian = 2;

// What one buffer of audio holds: an entry per block of channels, in the order
// their samples lie in the buffer, each with its format and automation. It
// travels inside every engine audio buffer and is copied with it.
//
// The forms below describe audio made from other audio: every entry they make
// takes the reference's first entry's automation, sample rate, frame rate and
// leading skip (none of them when the reference is empty).
class tnAudioChunkInformation {
public:
    tnAudioChunkInformation() = default;
    // count entries of one channel each (TN_AUDIO_CHANNEL_PER_ENTRY).
    tnAudioChunkInformation(const tnAudioChunkInformation& reference, std::uint32_t count, std::uint32_t bitDepth,
                            std::uint32_t byteOrder);
    tnAudioChunkInformation(const tnAudioChunkInformation&) = default;
    tnAudioChunkInformation& operator=(const tnAudioChunkInformation&) = default;
    // One entry of that many channels, TN_AUDIO_INTERLEAVED.
    static tnAudioChunkInformation interleaved(const tnAudioChunkInformation& reference, std::uint32_t channels,
                                               std::uint32_t bitDepth, std::uint32_t byteOrder);
    // One TN_AUDIO_AES3 entry: little-endian words, 24 bits.
    static tnAudioChunkInformation aes3(const tnAudioChunkInformation& reference, std::uint32_t channels);

    std::vector<tnAudioTimeline>& entries() { return m_entries; }
    const std::vector<tnAudioTimeline>& entries() const { return m_entries; }

private:
    // An entry of the reference's automation and rates with this format.
    static tnAudioTimeline entryFrom(const tnAudioChunkInformation& reference, std::uint32_t channels,
                                     std::uint32_t layout, std::uint32_t bitDepth, std::uint32_t byteOrder);

    std::vector<tnAudioTimeline> m_entries;
};
