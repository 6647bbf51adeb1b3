/*
 * Parses a movie into a composition and reads its frames through the shared essence. parse picks
 * and keeps the parser, and readVideoFrame later takes its frame processor from there unless the
 * wrapper has its own. validate detects IMX material and sets m_imxPrefix, which makes later video
 * reads 20 bytes longer. Video attributes are asked of the parser first and of the base wrapper
 * after it.
 */
#include "tnMov.h"

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnFrameProcessor.h"
#include "tnFrameSourceRange.h"
#include "tnLogModule.h"
#include "tnQtKXRParser.h"
#include "tnQtParser.h"

namespace {

constexpr std::uint32_t kVideo = 3;
// The essence's read mode of many small reads (the header walk).
constexpr std::uint32_t kSmallReads = 1;

}  // namespace

tnMov::tnMov(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot, std::unique_ptr<tnCodec> codec)
    : tnWrapper(std::move(essence), codec ? std::move(codec) : std::make_unique<tnNullCodec>()),
      m_threadSlot(threadSlot) {}

tnMov::~tnMov() = default;

std::shared_ptr<tnMov> tnMov::create(std::shared_ptr<tnEssence> essence) {
    return std::make_shared<tnMov>(std::move(essence), -1);
}

void tnMov::createParser(std::int32_t validationSwitch) {
    if (m_parser) return;
    m_parser = std::make_shared<tnQtParser>(std::static_pointer_cast<tnMov>(shared_from_this()), validationSwitch);
}

tnResult tnMov::parse(tnComposition* composition, std::int32_t validationSwitch, std::int32_t indexSwitch,
                      const wchar_t* path, const wchar_t* folder, void* output) {
    if (!m_essence) return TN_E_FAIL;
    // An essence that is already open is used as it is, whatever kind it was opened as.
    if (!m_essence->isOpen()) {
        if (const tnResult opened = m_essence->open(tnEssenceKindGeneric); tnFailed(opened)) return opened;
    }
    tnResult result = TN_S_OK;
    const std::uint32_t previous = m_essence->setBufferMode(kSmallReads);
    try {
        if (indexSwitch == 1) {
            // A plain parser left by an earlier parse is replaced here, while an index parser is
            // kept along with the validation switch it was made with.
            if (!std::dynamic_pointer_cast<tnQtKXRParser>(m_parser)) {
                m_parser = std::make_shared<tnQtKXRParser>(std::static_pointer_cast<tnMov>(shared_from_this()),
                                                           validationSwitch);
            }
        } else {
            // The call is virtual, so a derived movie such as tnGFSMov supplies its own parser
            // class.
            createParser(validationSwitch);
        }
        result = m_parser->parse(composition, path, folder, output);
    } catch (const tnException& e) {
        // The exception becomes a result code here so that the buffer mode below is still
        // restored.
        result = e.code();
    }
    if (previous != kSmallReads) m_essence->setBufferMode(previous);
    return result;
}

tnResult tnMov::readVideoFrame(std::uint32_t kind, std::uint32_t unitIndex, std::uint64_t byteOffset,
                               std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                               std::uint32_t divisor, void* data, std::uint32_t capacity, std::uint32_t* unitCount,
                               std::uint32_t* lengthRead) {
    if (!m_essence) return TN_E_FAIL;
    // Counted in 64 bits so that adding the prefix to a length near the 32-bit limit cannot wrap
    // and slip past the capacity check.
    std::uint64_t wanted = length;
    if (kind == kVideo && m_imxPrefix) wanted += kImxPrefixBytes;
    if (wanted > capacity) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Frame of %I64u bytes does not fit the buffer of %d bytes", wanted,
                    capacity);
        return kBufferTooSmall;
    }
    // The caller may pass no length pointer, but the frame processor below needs the count, so a
    // local one stands in.
    std::uint32_t spare = 0;
    if (!lengthRead) lengthRead = &spare;
    const std::shared_ptr<tnFrameProcessor> processor = m_frameProcessor ? m_frameProcessor
                                                        : m_parser       ? m_parser->frameProcessor()
                                                                         : nullptr;
    // A sample no frame processor changes is the file's bytes as they lie: a
    // writer may copy them from the file.
    std::optional<tnFrameRangeRequest::Permit> permit;
    if (kind == kVideo && !processor && !m_imxPrefix) permit.emplace();
    tnResult result = m_essence->readFrame(kind, unitIndex, byteOffset, unitSize, static_cast<std::uint32_t>(wanted),
                                           secondUnitSize, divisor, data, unitCount, lengthRead);
    // The permit covers the essence read alone and ends before anything else runs.
    permit.reset();
    // kRecordingFinished is kept apart from the other successes: it goes back to the caller
    // without the processor touching the buffer.
    if (tnSucceeded(result) && result != tnEssence::kRecordingFinished && kind == kVideo && processor) {
        // Starts at the length read, so a processor that leaves the value alone keeps the frame's
        // size. When it fails, the caller's count stays at what the essence delivered.
        std::uint32_t processed = *lengthRead;
        const tnResult done =
            processor->process(unitIndex, static_cast<std::uint8_t*>(data), *lengthRead, capacity, processed);
        if (tnFailed(done)) return done;
        *lengthRead = processed;
    }
    return result;
}

tnResult tnMov::readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                          std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                          std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead) {
    std::uint64_t capacity = length;
    if (trackType == kVideo && m_imxPrefix) capacity += kImxPrefixBytes;
    // The clamp keeps the narrowing from wrapping. An IMX length of 4294967290 plus 20 is
    // 4294967310, is clamped to 4294967295, and readVideoFrame then answers kBufferTooSmall.
    return readVideoFrame(trackType, unitIndex, byteOffset, unitSize, length, secondUnitSize, divisor, data,
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, UINT32_MAX)), unitCount,
                          lengthRead);
}

tnResult tnMov::open() { return openAs(tnEssenceKindQuickTime); }

bool tnMov::validate(EFrameRate rate, tnCodec* codec, std::uint64_t position) {
    // The essence has to be open before the seek, and the seek has to come before the prefix is
    // skipped, since the codec judges from the position reached.
    if (!m_essence || tnFailed(open())) return false;
    if (tnFailed(m_essence->seek(position))) return false;
    tnVS sampling;
    getVideoSampling(sampling);
    const bool imx = sampling.isEqual(tnAttributeKeys::kBrand, L"imx");
    if (imx) m_essence->skip(kImxPrefixBytes);
    tnCodec* judge = codec ? codec : getCodec();
    if (!judge) return false;
    const tnResult result = judge->validate(rate, *m_essence);
    // Set whatever the codec answered and not cleared here for other material, so later video
    // reads of this wrapper include the prefix.
    if (imx) m_imxPrefix = true;
    // Only TN_S_OK counts; another success code also answers false.
    return result == TN_S_OK;
}

bool tnMov::getEssenceAttr(tnEssenceAttr& attr) {
    if (m_parser && m_parser->videoEssenceAttr(attr)) return true;
    return tnWrapper::getEssenceAttr(attr);
}

void tnMov::setEssenceAttr(const tnEssenceAttr& attr) {
    // With a parser present the attributes go to it alone, which is also where getEssenceAttr
    // looks first.
    if (m_parser) {
        m_parser->setVideoEssenceAttr(attr);
        return;
    }
    tnWrapper::setEssenceAttr(attr);
}
