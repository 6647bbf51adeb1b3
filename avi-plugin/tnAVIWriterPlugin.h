#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tnEPIBase.h"
#include "tnPath.h"

class tnWriteComposition;

// The writer of an AVI server: it pulls every frame of a transfer from the
// engine and writes one OpenDML file with the audio interleaved (video
// wrapper 4096), or an AVI of the video and a WAV file of the audio beside it
// (8). A stopped transfer keeps the frames written, its headers counting
// them; a cancelled one keeps what was written and reports the cancel.
class tnAVIWriterPlugin : public tnEPIWriter {
public:
    static constexpr std::uint32_t kInterleaved = 4096;
    static constexpr std::uint32_t kWithWav = 8;

    tnAVIWriterPlugin();
    ~tnAVIWriterPlugin() override;

    // The output takes a name no file in the folder has.
    tnResult initMOBs(SrvrParam& destination, compositionInfo& info, std::shared_ptr<MobList> mobs,
                      IReaderClip* host) override;
    tnResult transfer(compositionInfo& source, SrvrParam& destination, IReaderClip* host) override;

    // The name, or when the folder holds it its base name with _0001 ...
    // _0999 and its extension, the first that is free; none when all are
    // taken.
    static std::optional<std::wstring> uniqueFileName(const tn::Path& folder, const std::wstring& name);

private:
    tnResult writeFrames(IReaderClip& host, const std::shared_ptr<class tnAvi>& avi,
                         const std::shared_ptr<class tnWavWrapper>& wav, std::uint32_t wrapper);

    bool m_uniqueNames = false;
    std::shared_ptr<tnWriteComposition> m_composition;
};
