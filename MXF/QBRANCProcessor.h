#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ANCDataPostProcessor.h"
#include "CaptionDistributionPacket.h"
#include "tnFrameRateHelper.h"

class MCCFile;
class SCCFile;

// Inserts closed captions into each frame's caption distribution packet:
// CEA-608 pairs of the two fields from SCC side-cars, DTVCC data from an MCC
// side-car, and caption service descriptors, making the packet when the frame
// has none. Configured from a caption insert INI file.
class QBRANCProcessor : public ANCDataPostProcessor {
public:
    // Mode word bits: merge is the plain behaviour, only overwrite changes it.
    enum Mode : std::uint32_t {
        kField1Merge = 0x01,
        kField1Overwrite = 0x02,
        kField2Merge = 0x04,
        kField2Overwrite = 0x08,
        kDtvMerge = 0x10,
        kDtvOverwrite = 0x20,
    };

    // 0, kCaptionConfigError for a missing or empty setting, kCaptionLoadError
    // when a side-car named by the INI does not load.
    tnResult configure(const std::wstring& iniPath, EFrameRate rate, const std::wstring& movieName);
    tnResult processFrame(const tnTimecode& timecode, TransferBuffer& ancData) override;
    tnResult finish(tnResult) override { return 0; }

    std::uint32_t mode() const { return m_mode; }
    const std::vector<CaptionServiceDescriptor>& serviceDescriptors() const { return m_descriptors; }

private:
    bool makePacket(const tnTimecode& timecode, CaptionDistributionPacket& packet);
    bool applyDtvcc(const tnTimecode& timecode, CaptionDistributionPacket& packet) const;
    void applyServices(CaptionDistributionPacket& packet) const;
    bool apply608(const tnTimecode& timecode, CaptionDistributionPacket& packet) const;

    std::shared_ptr<SCCFile> m_field1;
    std::shared_ptr<SCCFile> m_field2;
    std::shared_ptr<MCCFile> m_mcc;
    std::uint16_t m_sequenceCounter = 1234;
    std::shared_ptr<CaptionDistributionPacket> m_heldPacket;
    bool m_ownPacket = false;
    std::uint32_t m_mode = 0;
    std::vector<CaptionServiceDescriptor> m_descriptors;
    std::uint32_t m_frameCounter = 0;
};

// A configured processor, or none with the configuration's negative result.
tnResult createCaptionInsertProcessor(const std::wstring& iniPath, EFrameRate rate, const std::wstring& movieName,
                                      std::shared_ptr<ANCDataPostProcessor>& processor);
