#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tnEPIReader.h"

class tnDelegatedComposition;
class tnTolvernEDLReader;

// The EDL plug-in's ordinary reader (interface 1): an EDL whose Conform
// process parameter is set, read as one movie. The parse reads the EDL with
// an EDL reader, refuses what a conform cannot render (several video tracks,
// audio levels, transitions, graphics) and opens a delegated composition
// over it, which reads every clip through the reader of its own server's
// plug-in and fills the gaps with black and silence. The reads go to that
// composition; release lets it go, with every reader and file it opened.
class tnTolvernReader : public tnEPIReader {
public:
    static constexpr std::int32_t kReadCacheTimeoutMs = 15000;
    // The essence handler of an EDL without essence servers.
    static constexpr const wchar_t* kDefaultEssenceHandler = L"GENERICFILESERVER";

    tnTolvernReader();
    ~tnTolvernReader() override;
    tnTolvernReader(const tnTolvernReader&) = delete;
    tnTolvernReader& operator=(const tnTolvernReader&) = delete;

    // The EDL's parse, the conform check, then the delegated composition's
    // open; the first failure, unchanged (a failure thrown inside is logged
    // and returned as its code).
    tnResult parse(SrvrParam& source, compositionInfo& info, const Buffers& buffers) override;
    // The delegated composition's reads; before a parse or after release
    // there is none to read: TN_E_VIDEO_READ, TN_E_NO_AUDIO_TRACKS.
    tnResult readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                            tnFrameInfo* info) override;
    tnResult readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                       std::vector<tnAudioTimeline>& timelines) override;
    tnResult readData(std::uint32_t n, void* buffer, std::uint32_t* length) override;
    tnResult getGenealogyTimeline(std::shared_ptr<tnGenealogyTimeline>&) override { return TN_E_NOTIMPL; }
    tnResult clearCaches() override { return TN_S_OK; }
    // Lets the delegated composition go. 0.
    tnResult release(bool deleteSource) override;
    std::int32_t readCacheTimeoutMs() override { return kReadCacheTimeoutMs; }

    // What a conform can render of the EDL's composition: 0, or the code of
    // the first thing it cannot (logged).
    static tnResult conformCheck(const tnComposition& composition);

    const std::shared_ptr<tnDelegatedComposition>& delegated() const { return m_delegated; }

private:
    tnResult parseConform(SrvrParam& source, compositionInfo& info);

    std::shared_ptr<tnTolvernEDLReader> m_edlReader;
    std::shared_ptr<tnDelegatedComposition> m_delegated;
};
