#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CSrvrParam.h"
#include "ServerAttributes.h"
#include "WinDirBrowse.h"

struct AviBrowseInfo;

// The browser of a volume of AVI files: each AVI of the watched folder (at
// least one header's worth of bytes, DV, IMX or uncompressed) becomes a movie
// with one clip, named by the volume's AVI_WAV_NAME_ROOT; the WAV files
// beside it are its audio, never movies of their own.
class AviBrowse : public WinDirBrowse {
public:
    // A smaller file cannot hold an AVI's headers.
    static constexpr std::uint64_t kMinimumFileSize = 0x3E000;

    explicit AviBrowse(const std::wstring& folder);
    ~AviBrowse() override;

    bool InitialScan(CSrvrParam& server, std::list<CTNMovie*>* catalogued) override;
    // The movie's own file and the WAV files its parse takes as its audio.
    bool deleteMovie(CTNMovie* movie, int deleteFiles, const std::vector<std::wstring>& names) override;
    bool Initialise(CSrvrParam& server) override;
    bool AddMovieClip(const std::wstring& name, RecordStatus status) override;
    void DelMovieClip(const std::wstring& name) override;

    void SetTransportType(ETransportType type) { m_transportType = type; }
    // Keeps a copy of the record and reads its server attributes.
    void SetParam(CSrvrParam& server);
    // The event handed with every movie added once its file is complete.
    void SetFileEvent(std::shared_ptr<FileEvent> event) { m_fileEvent = std::move(event); }

    ETransportType transportType() const { return m_transportType; }

    // Names longer than 4 characters ending in "avi" (any case) are the
    // change handler's.
    static bool isAviName(const std::wstring& name);
    // The catalogue's video type of a browsed file, 0 when it is neither DV,
    // IMX nor uncompressed; fileName goes in the log lines.
    static std::uint32_t videoType(const AviBrowseInfo& info, const std::wstring& fileName);

private:
    CSrvrParam m_param;
    ServerAttributes m_attributes;
    ETransportType m_transportType = TRANSPORT_UNKNOWN;
};
