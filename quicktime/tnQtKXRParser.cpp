/*
 * Opens referenced media by the path as read and by nothing else: the parser's factory methods
 * give the walk tracks whose openMedia goes straight to validateReference, and clips that read
 * through an essence made for the reference path.
 */
#include "tnQtKXRParser.h"

#include "tnEssenceFile.h"
#include "tnKXRMovRef.h"
#include "tnQtSourceClip.h"

tnQtKXRTrack::tnQtKXRTrack(tn::Path indexPath) : m_indexPath(std::move(indexPath)) {}

tnQtKXRTrack::~tnQtKXRTrack() = default;

tnResult tnQtKXRTrack::openMedia(tnQtClip& clip, const std::wstring& readPath, const std::wstring&, const std::wstring&,
                                 const std::wstring&, EFrameRate rate) {
    return validateReference(clip.key(), rate, readPath);
}

tnQtKXRParser::~tnQtKXRParser() = default;

std::shared_ptr<tnQtClip> tnQtKXRParser::makeReferenceClip(const std::wstring& path, std::int32_t& counter) {
    // The clip takes the counter's present value; the next reference gets the one after.
    const std::int32_t index = counter++;
    auto wrapper = tnKXRMovRef::create(essenceForReference(path), threadSlot());
    return std::make_shared<tnQtSourceClip<tnKXRMovRef>>(std::move(wrapper), index);
}

std::shared_ptr<tnQtTrack> tnQtKXRParser::newTrack() {
    return std::make_shared<tnQtKXRTrack>(essence() ? essence()->getPath() : tn::Path());
}
