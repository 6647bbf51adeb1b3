#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tnMov.h"
#include "tnQtParser.h"
#include "tnQtTrack.h"

// The file server's track: before the media-root rules it tries the files
// beside the root (serverCandidates) that exist.
class tnQtGFSTrack : public tnQtTrack {
public:
    tnResult openMedia(tnQtClip& clip, const std::wstring& readPath, const std::wstring& mapped,
                       const std::wstring& videoRoot, const std::wstring& audioRoot, EFrameRate rate) override;
};

// The file server's parser: its tracks are tnQtGFSTrack.
class tnQtGFSParser : public tnQtParser {
public:
    using tnQtParser::tnQtParser;
    std::shared_ptr<tnQtTrack> newTrack() override;
};

// The wrapper the file server's browser and reader put on every QuickTime or
// MP4 file: it parses with tnQtGFSParser and resolves media references
// against the movie's own folder.
class tnGFSMov : public tnMov {
public:
    tnGFSMov(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot);
    ~tnGFSMov() override;

    static std::shared_ptr<tnGFSMov> create(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot);

    // Makes the parser once; later calls keep it.
    void createParser(std::int32_t validationSwitch) override;
    // Parses with validation switch 1 and the movie's folder as both media
    // roots; the value is not used.
    tnResult openFolder(tnComposition* composition, std::int32_t value, void* ignored, void* output);
};
