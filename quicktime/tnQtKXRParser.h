#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tnPath.h"
#include "tnQtParser.h"
#include "tnQtTrack.h"

// The track of a partial-restore index movie: the referenced media is opened
// exactly where the index movie names it, with no volume map, media roots or
// files looked for elsewhere.
class tnQtKXRTrack : public tnQtTrack {
public:
    explicit tnQtKXRTrack(tn::Path indexPath);
    ~tnQtKXRTrack() override;

    // Validates the clip's reference at the path as read; the mapped path and
    // the roots are not used, and nothing is logged.
    tnResult openMedia(tnQtClip& clip, const std::wstring& readPath, const std::wstring& mapped,
                       const std::wstring& videoRoot, const std::wstring& audioRoot, EFrameRate rate) override;

    // The index movie the track was read from.
    const tn::Path& indexPath() const { return m_indexPath; }

private:
    tn::Path m_indexPath;
};

// The parser of a partial-restore index movie: an ordinary movie whose sample
// tables give each frame's byte range in an archived media file. Every data
// reference naming a file becomes a tnKXRMovRef clip over a buffer of the
// index movie's own kind (so a restoring buffer restores only the ranges read),
// and the walk reads no frame of its own.
class tnQtKXRParser : public tnQtParser {
public:
    using tnQtParser::tnQtParser;
    ~tnQtKXRParser() override;

    // A tnQtSourceClip<tnKXRMovRef> over essenceForReference of the path,
    // whatever the validation switch; takes the next reference index.
    std::shared_ptr<tnQtClip> makeReferenceClip(const std::wstring& path, std::int32_t& counter) override;
    // A tnQtKXRTrack keeping the index movie's path.
    std::shared_ptr<tnQtTrack> newTrack() override;
    bool readsIndex() const override { return true; }
};
