/*
 * Describes raw PCM audio from the codec's own fields and reads it through the generic wrapper.
 * Validation reads no samples, so the attributes rest on what the codec already holds. Reads go
 * through tnWrapper, with the unit index shifted first and an end-of-recording result
 * reinterpreted afterwards.
 */
#include "tnPcm.h"

#include "TolvernLog.h"
#include "tnAudio.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"

bool tnPcm::getEssenceAttr(tnEssenceAttr& attr) {
    // The block align field carries the bits per sample.
    attr = tnAudio::essenceAttr({validated(), static_cast<std::uint32_t>(m_SampleRate),
                                 static_cast<std::uint32_t>(m_Channels), m_BitsPerSample, 1,
                                 static_cast<std::uint32_t>(m_ByteOrder), static_cast<std::uint32_t>(m_BitsPerSample)});
    return true;
}

tnResult tnPcm::validate(EFrameRate, tnEssence&) {
    // Neither the rate nor the essence is used, so this succeeds for any input.
    setValidated(true);
    return TN_S_OK;
}

tnPcmWrapper::tnPcmWrapper(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnPcm> codec)
    : tnWrapper(std::move(essence), std::move(codec)) {}

std::shared_ptr<tnPcmWrapper> tnPcmWrapper::create(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnPcm> codec) {
    // A null codec is replaced before the move, so the base class gets an object.
    if (!codec) codec = std::make_unique<tnPcm>(0, 0, 0, 0);
    return std::make_shared<tnPcmWrapper>(std::move(essence), std::move(codec));
}

tnResult tnPcmWrapper::open() { return openAs(tnEssenceKindPcm); }

tnResult tnPcmWrapper::readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                                 std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                                 std::uint32_t divisor, void* data, std::uint32_t* unitCount,
                                 std::uint32_t* lengthRead) {
    // The caller's index is relative to m_FrameOffset: with an offset of 100, unit 5 is read as
    // 105.
    const tnResult result = tnWrapper::readFrame(trackType, unitIndex + m_FrameOffset, byteOffset, unitSize, length,
                                                 secondUnitSize, divisor, data, unitCount, lengthRead);
    if (result != tnEssence::kRecordingFinished) return result;
    const std::int32_t state = recordState();
    // A clip in record, or in an unknown state, keeps kRecordingFinished; in any other state the
    // short read becomes an error.
    if (state == tnEssence::kInRecord || state == tnEssence::kRecordStateUnknown) return result;
    TL_WriteLog(3, tnLogModule().c_str(), L"PCM Audio read is short and not \"in record\" clip, converting to error");
    return kShortRead;
}
