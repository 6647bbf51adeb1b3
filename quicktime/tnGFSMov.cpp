/*
 * Binds a movie to its own folder when media references are resolved. openFolder starts
 * tnMov::parse, which calls back into createParser here; the parser made there builds its tracks
 * through newTrack, and each track's openMedia tries the candidate files before the inherited
 * rules.
 */
#include "tnGFSMov.h"

#include "FileFunctions.h"
#include "tnPath.h"

tnResult tnQtGFSTrack::openMedia(tnQtClip& clip, const std::wstring& readPath, const std::wstring& mapped,
                                 const std::wstring& videoRoot, const std::wstring& audioRoot, EFrameRate rate) {
    const std::wstring root = getType() == kAudio ? audioRoot : getType() == kVideo ? videoRoot : std::wstring();
    for (const std::wstring& candidate : tnQtReference::serverCandidates(root, mapped)) {
        // The first candidate that exists decides: its validation result is returned even when it
        // is a failure, and neither later candidates nor the base rules are tried.
        if (tnUtils::Files::FileExists(tn::Path::file(candidate)))
            return validateReference(clip.key(), rate, candidate);
    }
    return tnQtTrack::openMedia(clip, readPath, mapped, videoRoot, audioRoot, rate);
}

std::shared_ptr<tnQtTrack> tnQtGFSParser::newTrack() { return std::make_shared<tnQtGFSTrack>(); }

tnGFSMov::tnGFSMov(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot)
    : tnMov(std::move(essence), threadSlot) {}

tnGFSMov::~tnGFSMov() = default;

std::shared_ptr<tnGFSMov> tnGFSMov::create(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot) {
    return std::make_shared<tnGFSMov>(std::move(essence), threadSlot);
}

void tnGFSMov::createParser(std::int32_t validationSwitch) {
    if (parser()) return;
    // shared_from_this needs the movie to be owned by a shared_ptr, as create makes it.
    setParser(std::make_shared<tnQtGFSParser>(std::static_pointer_cast<tnMov>(shared_from_this()), validationSwitch));
}

tnResult tnGFSMov::openFolder(tnComposition* composition, std::int32_t, void*, void* output) {
    const std::wstring folder = m_essence ? m_essence->getPath().components().folder() : std::wstring();
    return parse(composition, 1, 0, folder.c_str(), folder.c_str(), output);
}
