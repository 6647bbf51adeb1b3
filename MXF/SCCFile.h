#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tnFrameRateHelper.h"
#include "tnTimecode.h"

// CEA-608 captions of a Scenarist SCC file: two caption bytes per frame in
// runs of consecutive frames. Bytes are kept with odd parity.
class SCCFile {
public:
    struct Run {
        std::uint32_t start = 0;
        std::uint32_t end = 0;  // one past the last frame
        std::vector<std::uint8_t> bytes;
    };

    // Reads the file at the rate; false (logged) when it cannot be opened or
    // has no header line.
    bool load(const std::wstring& path, EFrameRate rate);
    // The same on the file's text; the name is for the log.
    bool loadText(std::string_view text, const std::wstring& name, EFrameRate rate);
    bool save(const std::wstring& path);
    // The text save writes.
    std::string saveText();

    // Stores the pair at the current frame (a pair of null bytes is a gap)
    // and moves to the next frame.
    void addFramePair(std::uint8_t byte1, std::uint8_t byte2);
    bool pairAt(const tnTimecode& timecode, std::uint8_t& byte1, std::uint8_t& byte2) const;

    void setFrameRate(EFrameRate rate) { m_rate = rate; }
    EFrameRate frameRate() const { return m_rate; }
    void setCurrentFrame(std::uint32_t frame) { m_currentFrame = frame; }
    std::uint32_t currentFrame() const { return m_currentFrame; }
    const std::vector<Run>& runs() const { return m_runs; }

    // The byte with bit 7 set or cleared to give it an odd number of one bits.
    static std::uint8_t oddParity(std::uint8_t byte);

private:
    void readDataLine(std::string_view line, const std::wstring& name);

    EFrameRate m_rate = TN_FR_UNDEF;
    std::uint32_t m_currentFrame = 0;
    std::vector<Run> m_runs;
};

// The SCC side-car of a movie (see tnUtils::Storage::FindSidecarFile), loaded
// at the rate; nothing when there is none or it does not load.
std::shared_ptr<SCCFile> loadSccSidecar(const std::wstring& movieName, const std::wstring& movieExpression,
                                        const std::wstring& folder, const std::wstring& filePattern, EFrameRate rate);
