#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CaptionDistributionPacket.h"
#include "tnFrameRateHelper.h"
#include "tnTimecode.h"

// The caption distribution packets of an MCC caption file, one per frame.
class MCCFile {
public:
    // True when at least one packet was stored.
    bool load(const std::wstring& path);
    // The same on the file's text; the name is for the log.
    bool loadText(std::string_view text, const std::wstring& name);

    // The packet of the timecode's frame, or none.
    const CaptionDistributionPacket* packet(const tnTimecode& timecode) const;
    // The caption services the file announces.
    std::vector<CaptionServiceDescriptor> serviceDescriptors() const;

    EFrameRate frameRate() const { return m_rate; }
    std::size_t packetCount() const { return m_packets.size(); }

private:
    void readLine(std::string_view line, const std::wstring& name);

    EFrameRate m_rate = TN_FR_UNDEF;
    // By frame count; the timecode as read beside its packet.
    std::map<std::uint32_t, std::pair<tnTimecode, CaptionDistributionPacket>> m_packets;
};

// Expands an MCC payload text into its bytes (the letters stand for runs of
// bytes; characters outside the alphabet give nothing).
std::vector<std::uint8_t> decodeMccPayload(std::string_view text);

// The MCC side-car of a movie (see tnUtils::Storage::FindSidecarFile); nothing
// when there is none or it holds no packet.
std::shared_ptr<MCCFile> loadMccSidecar(const std::wstring& movieName, const std::wstring& movieExpression,
                                        const std::wstring& folder, const std::wstring& filePattern);
