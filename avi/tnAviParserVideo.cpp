// The video description of an AVI: the codec its video code names, judged on
// the file's first frame.
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnAviParser.h"
#include "tnDifSense.h"
#include "tnFFV1.h"
#include "tnLogModule.h"
#include "tnMpegSense.h"
#include "tnVideoSampling2FFV1.h"
#include "tnVideoSampling2YUV.h"
#include "tnYuv.h"

using namespace tnAviLayout;
namespace keys = tnAttributeKeys;

namespace {

// Turns the video code, picture size and first frame gathered by the walk into m_videoAttr.
// describeVideo picks a codec by the folded code: DV and MPEG take their rate from the frame data,
// the uncompressed formats are checked against the frame, and FFV1 is described from size, rate
// and aspect alone. The resulting rate must equal the one from the file's headers for the
// description to be accepted.
bool is720p(std::uint32_t width, std::uint32_t height) { return width == 1280 && height == 720; }

}  // namespace

bool tnAviParser::describeVideo() {
    const auto width = static_cast<std::int32_t>(m_width);
    const auto height = static_cast<std::int32_t>(m_height);
    try {
        switch (foldCase(m_videoFourCC)) {
            case kDvsd:
            case kDv25:
            case kDv50: {
                tnEssenceAttr attr;
                attr.m_FrameRate = m_frameRate;
                tnDifFlags flags;
                // The header's rate goes in with the attributes, and the sensed rate then replaces
                // it, so the comparison at the end sets stream against header.
                attr.m_FrameRate = senseDif(attr, flags, m_firstFrame);
                attr.m_Valid = attr.m_FrameRate != TN_FR_UNDEF;
                m_videoAttr = attr;
                break;
            }
            case kMmes: {
                tnMpegAttr attr;
                attr.m_EssenceAttr.m_FrameRate = m_frameRate;
                const EFrameRate sensed = senseMpegVideo(attr, m_firstFrame);
                m_videoAttr = attr.m_EssenceAttr;
                // The rate is set after the copy, which would otherwise overwrite it.
                m_videoAttr.m_FrameRate = sensed;
                m_videoAttr.m_Valid = sensed != TN_FR_UNDEF;
                break;
            }
            case kYuy2:
            case kV210: {
                const bool v210 = foldCase(m_videoFourCC) == kV210;
                // 1920x1080 is interlace here at any rate.
                const bool progressive = is720p(m_width, m_height) || m_height > 1080;
                tnYuv codec(tnVideoSampling2::makeYUV(v210 ? 10 : 8, v210 ? L"v210" : L"uyvy",
                                                      progressive ? keys::kScanProgressive : keys::kScanInterlace,
                                                      width, height, width));
                // A failed check leaves m_videoAttr as it was before the call.
                if (tnFailed(codec.check(m_frameRate, m_firstFrame))) break;
                codec.getEssenceAttr(m_videoAttr);
                m_videoAttr.m_Valid = true;
                break;
            }
            case kFFV1: {
                // Unlike the uncompressed case, the rate matters: 1080 lines are progressive at
                // 23.976 and interlace at 25.
                const bool progressive = is720p(m_width, m_height) || (m_height == 1080 && m_frameRate == TN_FR_23_976);
                tnFFV1 codec(tnVideoSampling2::makeFFV1Sized(
                                 width, height, progressive ? keys::kScanProgressive : keys::kScanInterlace),
                             static_cast<std::int32_t>(m_aspect));
                tnEssenceAttr attr;
                attr.m_FrameRate = m_frameRate;
                codec.getEssenceAttr(attr);
                attr.m_Valid = true;
                m_videoAttr = attr;
                break;
            }
            default:
                break;
        }
    } catch (const tnException& e) {
        // A raster or stream that no sampling of the system describes.
        TL_WriteLog(4, tnLogModule().c_str(), L"AVI video %s %dx%d: %s",
                    tnUtils::Strings::ToWide(fourCCText(m_videoFourCC)), width, height, e.message());
    }
    // Two undefined rates would compare equal, so an unknown header rate is ruled out first.
    return m_frameRate != TN_FR_UNDEF && m_videoAttr.m_FrameRate == m_frameRate;
}
