#pragma once

#include <memory>
#include <vector>

#include "tnException.h"
#include "tnTrack.h"

class tnGxf;

// A track of a GXF file. Its reads go straight to the clip under the frame,
// whose wrapper serves every track from one forward pass over the file:
// audio tracks must be read in channel order for each frame.
class tnGXFTrack : public tnTrack {
public:
    static constexpr tnResult kClipNotFound = TN_E_SOURCE_CLIP_NOT_FOUND;

    explicit tnGXFTrack(std::shared_ptr<tnGxf> wrapper) : m_wrapper(std::move(wrapper)) {}

    tnResult readAudio(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* bytes,
                       std::uint32_t* clipSpan, tnAudioTimeline& record) override;
    tnResult readVideoFrame(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* length,
                            std::uint32_t* clipLength, tnFrameInfo* info) override;
    // Called once the file's clips are added: remembers where each lies on
    // the file's timeline, which a later cut of the track (subclip) keeps.
    void rememberFileTimeline();

private:
    // The first clip in timeline order whose end lies beyond the frame.
    std::shared_ptr<tnClip> clipAt(std::uint32_t n) const;
    // Refuses a read of the wrong track type, naming the read that asked.
    void requireType(std::uint32_t wanted, const wchar_t* message,
                     const tn::ThrowSite& site = tn::ThrowSite::here()) const;
    // The file's frame number of the frame offset frames into the clip. The
    // file numbers its audio and video along the material's timeline (each
    // media packet's time-line field), on from the first clip's start; a
    // later clip's own start may jump to elsewhere in the source (an edit),
    // the file's numbers do not.
    std::uint32_t fileFrame(const tnClip& clip, std::uint64_t offset) const;

    // One clip of the file as parsed: its source frames and where its first
    // frame lies on the file's timeline.
    struct FileClip {
        std::int64_t sourceStart = 0;
        std::uint64_t length = 0;
        std::uint64_t fileFrame = 0;
    };
    std::vector<FileClip> m_fileClips;
    std::shared_ptr<tnGxf> m_wrapper;
};
