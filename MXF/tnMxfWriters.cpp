// Construction and configuration of the MXF writer classes.
#include "tnMxfWriters.h"

#include <algorithm>

#include "tnMxfParser.h"

namespace {
constexpr std::uint32_t kDefaultKag = 512;
}

tnMxfOp1aSpineFile::tnMxfOp1aSpineFile(std::shared_ptr<tnEssence> essence, bool xdcamStyle)
    : tnMxf(std::move(essence)), m_xdcamStyle(xdcamStyle) {}

// The destructor body runs before the members are destroyed, so the writer drops its processors
// while its descriptors, keys and parser link are still there.
tnMxfOp1aSpineFile::~tnMxfOp1aSpineFile() { m_ancProcessors.clear(); }

// Calls shared_from_this, so the writer must already be owned by a shared_ptr and no constructor
// can call this. The KAG size and multiTrack are read here, so set both first.
tnResult tnMxfOp1aSpineFile::startParser(std::int32_t pattern) {
    auto parser = tnMxfParser::create(std::static_pointer_cast<tnMxf>(shared_from_this()));
    attachParser(parser);
    return parser->setOperationalPattern(pattern, m_kagSize, labelTable(), multiTrack);
}

tnResult tnMxfOp1aFileEx::setKag(std::int64_t kag) {
    // Only -1 selects 512; 0 is passed on as 0.
    m_kagSize = kag == -1 ? kDefaultKag : static_cast<std::uint32_t>(kag);
    multiTrack = true;
    return startParser(tnMxfParser::kOp1a);
}

tnMxfOp1aFileExLegacy::tnMxfOp1aFileExLegacy(std::shared_ptr<tnEssence> essence)
    : tnMxfOp1aFileEx(std::move(essence), false) {
    // The inherited member starts at 0, so this gives startParser 512 even when setKag was not
    // called.
    m_kagSize = kDefaultKag;
}

std::wstring tnMxfOp1aFileExLegacy::soundTrackName(std::uint32_t index) const {
    // Numbered by channel, so that every track of more than one channel gets
    // a name of its own.
    const std::uint64_t perTrack = std::max<std::uint32_t>(channelsPerTrack(), 1);
    // With eight channels to a track, index 1 gives 1 * 8 + 1 = 9 and the name "Audio 9-16". A
    // layout of 0 channels per track counts as 1, which keeps the numbers distinct.
    const std::uint64_t first = index * perTrack + 1;
    std::wstring name = L"Audio " + std::to_wstring(first);
    if (perTrack > 1) name += L"-" + std::to_wstring(first + perTrack - 1);
    return name;
}

std::shared_ptr<tnMxfOp1aFileExLegacy> tnMxfOp1aFileExLegacy::create(std::shared_ptr<tnEssence> essence) {
    return std::make_shared<tnMxfOp1aFileExLegacy>(std::move(essence));
}

tnMxfOp1aFileExXDCamStyle::tnMxfOp1aFileExXDCamStyle(std::shared_ptr<tnEssence> essence)
    : tnMxfOp1aFileEx(std::move(essence), true) {
    m_kagSize = kDefaultKag;
}

std::shared_ptr<tnMxfOp1aFileExXDCamStyle> tnMxfOp1aFileExXDCamStyle::create(std::shared_ptr<tnEssence> essence) {
    return std::make_shared<tnMxfOp1aFileExXDCamStyle>(std::move(essence));
}
