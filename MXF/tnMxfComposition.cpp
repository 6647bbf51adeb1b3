// The MXF writers' composition: package identifiers, attribute routing and
// frame reads passed through to the transfer's frame source.
#include "tnMxfComposition.h"

#include <cwctype>

#include "tnEngineCacheDepth.h"

namespace {
constexpr std::uint8_t kMixedGroupOfComponents = 0x0D;
}

tnMxfComposition::tnMxfComposition(const compositionInfo& info, IReaderClip* source)
    : tnUmidLinkedComposition(info), m_source(source) {
    // The base is built from info before this body runs, so both of its lists can be read here.
    // Attributes and locator items go into the same map, attributes first.
    for (const auto& [name, value] : firstLinkedSources()) routeAttribute(name, value);
    for (const auto& [name, value] : secondLinkedSources()) routeAttribute(name, value);
}

tnMxfComposition::~tnMxfComposition() = default;

// Takes the first "Track=" anywhere in the name, matched case-sensitively, and ignores what
// follows the digits: "Track=A2" has its letter at index 6 and its digit at 7, giving kind 2,
// number 2.
tnMxfComposition::TrackSelection tnMxfComposition::trackOf(const std::wstring& name) {
    static const std::wstring kTrack = L"Track=";
    const std::size_t at = name.find(kTrack);
    if (at == std::wstring::npos) return {};
    const std::size_t letter = at + kTrack.size();
    // A name that ends right after the equals sign has no letter to read.
    if (letter >= name.size()) return {};
    // One character, then a decimal number as a scanner reads one: blanks,
    // an optional sign, at least one digit.
    std::size_t digits = letter + 1;
    while (digits < name.size() && std::iswspace(name[digits])) ++digits;
    bool negative = false;
    // The increment steps past either sign, but only a minus sets the flag.
    if (digits < name.size() && (name[digits] == L'-' || name[digits] == L'+')) negative = name[digits++] == L'-';
    std::int64_t number = 0;
    std::size_t end = digits;
    // Stopping once the value passes INT32_MAX keeps the 64-bit sum from overflowing, however many
    // digits follow.
    for (; end < name.size() && name[end] >= L'0' && name[end] <= L'9' && number <= INT32_MAX; ++end)
        number = number * 10 + (name[end] - L'0');
    // 2147483647 is accepted and 2147483648 refused, with a minus sign too, so the cast below
    // always fits.
    if (end == digits || number > INT32_MAX) return {};
    TrackSelection selection;
    selection.number = static_cast<std::int32_t>(negative ? -number : number);
    switch (name[letter]) {
        case L'V':
        case L'v':
            selection.kind = 1;
            break;
        case L'A':
        case L'a':
            selection.kind = 2;
            break;
        // The number survives an unknown letter: "Track=X5" gives kind 0, number 5.
        default:
            break;
    }
    return selection;
}

void tnMxfComposition::routeAttribute(const std::wstring& name, const std::wstring& value) {
    const TrackSelection track = trackOf(name);
    // An attribute of a framework this system does not know is left out;
    // the map has logged it.
    m_dmsAttributes.add(track.kind, track.number, name, value);
}

tnResult tnMxfComposition::makePackageIds(std::shared_ptr<MobList>* mobs) {
    const tnResult made = createMobIDs(mobs);
    // Runs whatever createMobIDs returned; the caller sees only the base's result.
    m_filePackage.generate(kMixedGroupOfComponents);
    return made;
}

void tnMxfComposition::startReading(std::uint32_t audioBytes, std::uint32_t framesPerRead, std::uint32_t dataFrameBytes,
                                    std::int32_t byteOrder, std::int32_t layout) {
    // The data frame size is reduced to a flag here: any non-zero size becomes 1.
    m_source->configureOutput(static_cast<std::int32_t>(audioBytes), framesPerRead, dataFrameBytes != 0 ? 1 : 0,
                              static_cast<std::int32_t>(calculateEngineCacheDepth()), byteOrder, layout);
}

tnResult tnMxfComposition::readVideoFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer,
                                          std::uint32_t& frameCount) {
    return m_source->readVideoFrame(frame, buffer, frameCount);
}

tnResult tnMxfComposition::readAudio(std::uint32_t frame, std::uint8_t* buffer, std::uint32_t& length) {
    return m_source->copyAudio(frame, buffer, length);
}

tnResult tnMxfComposition::readDataFrame(std::uint32_t frame, std::shared_ptr<TransferBuffer>& buffer) {
    // The caller's buffer is replaced either way, so it is null when kNoFrame is returned.
    buffer = m_source->getAuxData(frame);
    return buffer ? TN_S_OK : kNoFrame;
}
