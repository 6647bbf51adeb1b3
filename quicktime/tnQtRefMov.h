#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tnMov.h"

// The writer of a QuickTime reference movie: a small movie without media of
// its own whose video and audio tracks point at separate essence files (one
// video file, one file per audio track) through alias data references that
// name the volume "NONAME", the folder and the file. The essence files are
// written by the caller, which records every video sample with addSample.
//
// Use: create, setPath, beginMovie, writeMovieHeader. One thread.
class tnQtRefMov : public tnMov {
public:
    static constexpr std::uint32_t kVideoFramesPerChunk = 6;
    static constexpr std::uint32_t kAliasPayloadBytes = 156;

    explicit tnQtRefMov(std::shared_ptr<tnEssence> essence);
    ~tnQtRefMov() override;

    static std::shared_ptr<tnQtRefMov> create(std::shared_ptr<tnEssence> essence);

    // Keeps the composition and the names the alias records are made of,
    // opens the movie file and writes its head: the optional 'ftyp' atom,
    // the 'mdat' header and the timecode sample. mediaFolder is empty or
    // "media.dir". 0 or the failure to open or write the file.
    tnResult beginMovie(tnWriteComposition& composition, const std::wstring& destinationPath,
                        const std::wstring& mediaFolder, const std::wstring& baseName,
                        const std::wstring& videoExtension, std::uint32_t audioFiles, std::uint32_t audioDataOffset,
                        const std::wstring& audioExtension, bool ftyp);
    // The 'moov' atom after the timecode sample, then closes the file: 0, the
    // save's failure, or the close's.
    tnResult writeMovieHeader() override;
    tnMovFunction staticFunction(std::int32_t id) override;
    std::uint32_t audioTrackCount() override { return m_audioTrackCount; }
    // Chunks of six frames counted over the samples recorded (the
    // composition's frames while none is).
    std::uint32_t videoStscEntryCount() override;
    std::uint32_t videoChunkCount() override;

    // The essence file name of a track: the base with the characters a file
    // name cannot hold replaced, the suffix, a point and the extension.
    const std::wstring& makeEssenceName(const std::wstring& base, const std::wstring& suffix,
                                        const std::wstring& extension);
    // The essence name of the track with the tag (1 video, 2.. audio).
    const std::wstring& makeTrackEssenceName(std::int32_t kind, std::int32_t tag);
    // The bytes of an alias record's extra data for the video (3) or audio (4) track.
    std::uint32_t aliasEntrySize(std::int32_t kind);

    const std::wstring& essenceName() const { return m_name; }
    const std::string& aliasFolder() const { return m_aliasFolder; }
    const std::string& mediaFolderName() const { return m_mediaFolder; }
    std::uint32_t audioDataOffset() const { return m_audioDataOffset; }
    std::uint32_t timecodeSampleOffset() const { return m_timecodeOffset; }
    std::uint32_t videoFrames() const;
    void setTypedSamples(bool typed) { m_typedSamples = typed; }
    void setPostChargeCount(std::uint32_t frames) { m_postChargeCount = frames; }

private:
    std::wstring m_name;
    std::string m_destinationPath;
    std::string m_mediaFolder;
    std::wstring m_baseName;
    std::wstring m_videoExtension;
    std::wstring m_audioExtension;
    std::string m_aliasFolder;
    std::uint32_t m_audioDataOffset = 0;
    std::uint32_t m_timecodeOffset = 8;
    bool m_ftyp = false;
};
