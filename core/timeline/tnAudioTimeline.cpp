/*
 * Keeps the gain, pan and join points of a stretch of audio and cuts, joins and evaluates them.
 * Points carry a frame and a sample position, both counted from the start of their stretch: cut()
 * rebases them to zero and append() shifts them by the length gathered so far. The gain and pan
 * containers also interpolate levels, so a ramp split by a cut keeps its slope, within integer
 * rounding. tnAudioTimeline passes cuts and appends on to its three containers, and
 * tnAudioChunkInformation copies a timeline into new entries with another sample format.
 */
#include "tnAudioTimeline.h"

#include <algorithm>

#include "TolvernLog.h"
#include "tnLogModule.h"

// Unknown kinds give "Other" rather than null, so the result can go straight into a format string.
const wchar_t* tnControlPoint::kindName(std::int32_t kind) {
    switch (kind) {
        case CP_GAIN:
            return L"CP_GAIN";
        case CP_PAN:
            return L"CP_PAN";
        case CP_JOIN:
            return L"CP_JOIN";
        default:
            return L"Other";
    }
}

void tnControlPoint::dump() const { TL_WriteLog(7, tnLogModule().c_str(), L"    %s", kindName(m_kind)); }

void tnRationalControlPoint::dump() const {
    TL_WriteLog(7, tnLogModule().c_str(), L"    %s Start %d %d/%d", kindName(kind()), position(), m_numerator,
                m_denominator);
}

template <class Point>
void ControlPointContainer<Point>::add(const Point& point) {
    m_points.push_back(point);
    // The other methods rely on points in frame order. The stable sort leaves points of the same
    // frame in the order they were added.
    std::stable_sort(m_points.begin(), m_points.end(),
                     [](const Point& x, const Point& y) { return x.position() < y.position(); });
}

// Takes b frames from frame a on, where p is the sample position of frame a and c the number of
// samples in the range. Kept points must not lie before p, or the unsigned subtraction wraps.
template <class Point>
ControlPointContainer<Point> ControlPointContainer<Point>::cut(std::uint32_t a, std::uint32_t b, std::uint64_t p,
                                                               std::uint64_t c) const {
    ControlPointContainer result;
    result.m_length.set(b);
    result.m_sampleCount.set(c);
    for (const Point& point : m_points) {
        // The first test keeps the subtraction from wrapping, and subtracting avoids an overflow
        // of a + b. With a = 10 and b = 5, frames 10 to 14 stay and 15 is out.
        if (point.position() >= a && point.position() - a < b) {
            Point moved = point;
            moved.moveTo(point.position() - a, point.samplePosition() - p);
            result.add(moved);
        }
    }
    return result;
}

template <class Point>
void ControlPointContainer<Point>::append(const ControlPointContainer& other) {
    // With no length set there is nothing to shift by, so the other container is taken over whole
    // and any points held here are replaced.
    if (!m_length.isSet()) {
        *this = other;
        return;
    }
    // Both offsets are read before the totals grow at the end, since the new points start where
    // the old stretch stops.
    const std::uint32_t length = m_length.get();
    const std::uint64_t samples = m_sampleCount.get();
    for (const Point& point : other.m_points) {
        Point moved = point;
        moved.moveTo(point.position() + length, point.samplePosition() + samples);
        add(moved);
    }
    m_length.add(other.m_length.get());
    m_sampleCount.add(other.m_sampleCount.get());
}

namespace {

// The level a straight line from (x0, y0) to (x1, y1) has at x, in the signed
// 64-bit arithmetic the levels are interpolated in.
std::uint32_t interpolate(std::int64_t y0, std::int64_t y1, std::int64_t x, std::int64_t x0, std::int64_t x1) {
    // Multiplying before dividing keeps the precision, and the signed type lets a line fall. From
    // 100 at 0 to 0 at 8, x = 3 gives 100 + (-300 / 8) = 100 - 37 = 63. x0 and x1 must differ.
    return static_cast<std::uint32_t>(y0 + (y1 - y0) * (x - x0) / (x1 - x0));
}

}  // namespace

template <class Point, std::uint32_t D>
RationalControlPointContainer<Point, D> RationalControlPointContainer<Point, D>::cut(std::uint32_t a, std::uint32_t b,
                                                                                     std::uint64_t p,
                                                                                     std::uint64_t c) const {
    // A ramp of 0 at frame 0 to 100 at frame 10, cut with a = 4 and b = 3, becomes 40 at frame 0
    // and a closing point of 70 at frame 3. Only numerators are interpolated, so neighbouring
    // points need the same denominator.
    RationalControlPointContainer result;
    result.m_length.set(b);
    result.m_sampleCount.set(c);
    result.m_active = true;
    result.setLevel(m_levelNumerator, m_levelDenominator);
    const auto& points = this->m_points;
    if (points.empty()) return result;
    // A lone point means a constant level, so it applies to any range and moves to frame 0
    // wherever it stood.
    if (points.size() == 1) {
        result.add(Point(0, 0, points[0].numerator(), points[0].denominator()));
        return result;
    }
    // The range's last frame, signed and in 64 bits so that neither an empty
    // range nor one at the very end of the 32-bit timeline wraps.
    const std::int64_t last = std::int64_t{a} + b - 1;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& q = points[i];
        const Point* next = i + 1 < points.size() ? &points[i + 1] : nullptr;
        // A point exactly at a takes the other branch, where the interpolation returns its own
        // level for frame 0.
        if (a < q.position()) {
            if (std::int64_t{q.position()} > last) {
                // The first point past the range: close the range with the level
                // on the way to it.
                if (result.m_points.empty()) {
                    // The range ends before the first point, whose level holds backwards over the
                    // whole range.
                    result.add(Point(0, 0, q.numerator(), q.denominator()));
                } else {
                    const Point& from = result.m_points.back();
                    // Points in the result are already rebased, so a is added back to measure the
                    // line in the source's frames.
                    const std::int64_t h = std::int64_t{a} + from.position();
                    // The closing point lies at b, one past the last frame, so that valueAt()
                    // still has a point to head for on that last frame.
                    result.add(Point(b, c,
                                     interpolate(from.numerator(), q.numerator(), std::int64_t{a} + b, h, q.position()),
                                     q.denominator()));
                }
                return result;
            }
            result.add(Point(q.position() - a, q.samplePosition() - p, q.numerator(), q.denominator()));
        } else if (next == nullptr || a < next->position()) {
            // The range starts between q and the next point: the level there.
            const std::uint32_t level =
                next ? interpolate(q.numerator(), next->numerator(), a, q.position(), next->position()) : q.numerator();
            result.add(Point(0, 0, level, q.denominator()));
        }
    }
    return result;
}

template <class Point, std::uint32_t D>
void RationalControlPointContainer<Point, D>::append(const RationalControlPointContainer& other) {
    if (!other.m_active) return;
    if (!m_active) {
        *this = other;
        return;
    }
    auto& points = this->m_points;
    const std::uint32_t length = this->m_length.get();
    const std::uint64_t samples = this->m_sampleCount.get();
    // A closing point at the end of this stretch gives way to the next one's start.
    if (!points.empty() && points.back().position() >= length - 1) points.pop_back();
    const auto& theirs = other.m_points;
    // When the other stretch has no point on its first frame, its overall level is written at the
    // seam. Otherwise the last level here would run on into it.
    if (theirs.empty() || theirs.front().position() != 0) {
        add(Point(length, samples, other.m_levelNumerator, other.m_levelDenominator));
    }
    for (const Point& point : theirs) {
        add(Point(point.position() + length, point.samplePosition() + samples, point.numerator(), point.denominator()));
    }
    this->m_length.add(other.m_length.get());
    this->m_sampleCount.add(other.m_sampleCount.get());
}

namespace {

double ratio(std::uint32_t numerator, std::uint32_t denominator) {
    // A zero denominator gives silence-like 0.0 instead of an infinity or NaN that would spread
    // through the products.
    return denominator == 0 ? 0.0 : static_cast<double>(numerator) / denominator;
}

}  // namespace

template <class Point, std::uint32_t D>
std::optional<typename RationalControlPointContainer<Point, D>::Value> RationalControlPointContainer<Point, D>::valueAt(
    std::uint32_t frame) const {
    // An empty result tells the caller there is no level to apply. In a filled one, the second
    // member is present only while the level is changing.
    if (!m_active) return std::nullopt;
    const double level = ratio(m_levelNumerator, m_levelDenominator);
    const auto& points = this->m_points;
    if (points.empty()) {
        // D is the numerator treated as no change, so an untouched level reports the same as an
        // inactive container.
        if (m_levelNumerator == D) return std::nullopt;
        return Value{level, std::nullopt};
    }
    if (points.size() == 1) return Value{level * ratio(points[0].numerator(), points[0].denominator()), std::nullopt};
    // The last point at or before the frame.
    std::size_t at = 0;
    while (at + 1 < points.size() && points[at + 1].position() <= frame) ++at;
    const Point& from = points[at];
    const double va = ratio(from.numerator(), from.denominator());
    // Three cases hold steady: a frame before the first point, one at or after the last, and a
    // segment between equal levels.
    if (frame < from.position() || at + 1 == points.size() || points[at + 1].numerator() == from.numerator()) {
        return Value{level * va, std::nullopt};
    }
    const Point& to = points[at + 1];
    const double slope =
        (ratio(to.numerator(), to.denominator()) - va) / (static_cast<double>(to.position()) - from.position());
    const double value = level * (va + (static_cast<double>(frame) - from.position()) * slope);
    // The pair is the level at this frame and at the next one. Rising from 0 at frame 0 to 1 at
    // frame 10 with an overall level of 1, frame 4 gives 0.4 and 0.5.
    return Value{value, value + level * slope};
}

// The template bodies are in this source file, so other sources can link only to the
// instantiations listed here. A new point type or another D needs its own line.
template class ControlPointContainer<tnGainControlPoint>;
template class ControlPointContainer<tnPanControlPoint>;
template class ControlPointContainer<tnJoinControlPoint>;
template class RationalControlPointContainer<tnGainControlPoint, 0x20000000>;
template class RationalControlPointContainer<tnPanControlPoint, 0x8000>;

// A fresh timeline begins with a join at its start. add() sets no length, so while the length is
// unset the first append() replaces this join instead of shifting behind it.
tnAudioTimeline::tnAudioTimeline() { m_joins.add(tnJoinControlPoint(0, 0)); }

tnAudioTimeline tnAudioTimeline::cut(std::uint32_t a, std::uint32_t b, std::uint64_t p, std::uint64_t c) const {
    tnAudioTimeline result;
    result.m_format = m_format;
    // The container's cut() marks its result active, so an inactive one must be skipped or it
    // would come out as automation.
    if (m_gain.isActive()) result.m_gain = m_gain.cut(a, b, p, c);
    if (m_pan.isActive()) result.m_pan = m_pan.cut(a, b, p, c);
    // Replaces the join the constructor put in. A cut from frame 5 of a timeline joined only at 0
    // therefore has no join.
    result.m_joins = m_joins.cut(a, b, p, c);
    return result;
}

void tnAudioTimeline::append(const tnAudioTimeline& other) {
    m_gain.append(other.m_gain);
    m_pan.append(other.m_pan);
    m_joins.append(other.m_joins);
    // The first non-zero skip wins, and the rest of the other format is not taken over.
    if (other.m_format.leadingSkip != 0 && m_format.leadingSkip == 0) {
        m_format.leadingSkip = other.m_format.leadingSkip;
    }
}

tnAudioTimeline tnAudioChunkInformation::entryFrom(const tnAudioChunkInformation& reference, std::uint32_t channels,
                                                   std::uint32_t layout, std::uint32_t bitDepth,
                                                   std::uint32_t byteOrder) {
    tnAudioTimeline entry;
    if (reference.m_entries.empty()) {
        // No automation at all: not even the join a fresh timeline starts with.
        entry.joins() = tnAudioJoinTimeline();
    } else {
        // The first entry stands for the whole reference; later entries are not looked at. Format
        // fields not set below, such as leadingSkip, keep the copied value.
        entry = reference.m_entries.front();
    }
    auto& format = entry.format();
    format.channels = channels;
    format.audioCoding = layout;
    format.bitsPerSample = bitDepth;
    format.byteOrder = byteOrder;
    return entry;
}

// Makes count equal entries of one channel each, so every channel gets the same automation.
tnAudioChunkInformation::tnAudioChunkInformation(const tnAudioChunkInformation& reference, std::uint32_t count,
                                                 std::uint32_t bitDepth, std::uint32_t byteOrder)
    : m_entries(count, entryFrom(reference, 1, TN_AUDIO_CHANNEL_PER_ENTRY, bitDepth, byteOrder)) {}

// Here one entry describes all the channels together, in contrast to the constructor above.
tnAudioChunkInformation tnAudioChunkInformation::interleaved(const tnAudioChunkInformation& reference,
                                                             std::uint32_t channels, std::uint32_t bitDepth,
                                                             std::uint32_t byteOrder) {
    tnAudioChunkInformation made;
    made.m_entries.push_back(entryFrom(reference, channels, TN_AUDIO_INTERLEAVED, bitDepth, byteOrder));
    return made;
}

tnAudioChunkInformation tnAudioChunkInformation::aes3(const tnAudioChunkInformation& reference,
                                                      std::uint32_t channels) {
    tnAudioChunkInformation made;
    // Sample depth and byte order are fixed at 24 bits and little-endian, so callers choose just
    // the channel count.
    made.m_entries.push_back(entryFrom(reference, channels, TN_AUDIO_AES3, 24, kAudioLittleEndian));
    return made;
}
