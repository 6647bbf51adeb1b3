#pragma once

#include "tnEPIBase.h"
#include "tnVS.h"

// The sequence writer of a plain file server: it keeps the destination for
// the disk-space check and takes nothing else.
class tnGenericSequenceWriter : public tnEPISequenceWriter {
public:
    tnResult initSequence(compositionInfo& request, SrvrParam* destination,
                          const tnUtils::KeyValue::tnKeyValues& keyValues) override;
    tnResult addSubClip(std::int32_t index, std::shared_ptr<MobList> mobs) override;
    tnResult setShotList(bool shotList) override;
    tnResult transformSeq(IReaderEDL* reader) override;
    tnResult checkDiskSpace(std::uint64_t bytesNeeded) override;
    tnResult closeSequence() override { return TN_S_OK; }
    tnResult cleanUp(bool success) override;

    const tnVS& videoSampling() const { return m_videoSampling; }

private:
    SrvrParam* m_destination = nullptr;  // borrowed
    tnVS m_videoSampling;
};
