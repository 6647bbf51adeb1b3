// A track's data references: choosing the file of each one and reconciling
// what the file says about its video with what the movie says.
#include <memory>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnFrameProcessor.h"
#include "tnKXRMovRef.h"
#include "tnLogModule.h"
#include "tnMovRefCodec.h"
#include "tnQtSourceClip.h"
#include "tnQtTrack.h"
#include "tnVideoSampling2Search.h"
#include "tnVideoSamplingHelper.h"

namespace {

// A DV sampling carries its aspect in its display width (720, or the
// anamorphic 1024 or 864) and in the square pixel aspect that goes with a
// widened one. The clip whose aspect the movie overrides takes these from the
// movie's sampling, or the track would refuse its raster as mixed with its own.
void takeDvAspectKeys(tnVS& clip, const tnVS& movie) {
    using namespace tnAttributeKeys;
    if (!movie.isEqual(kFamily, L"dv") || !movie.hasAttribute(kDisplayWidth)) return;
    for (const std::wstring* key : {&kDisplayWidth, &kPixelAspectH, &kPixelAspectV}) {
        if (movie.hasAttribute(*key)) {
            clip.set(*key, movie.get(*key).asInt());
        } else {
            clip.remove(*key);
        }
    }
}

// Every 625- and 525-line DV frame reads as interlaced: the stream cannot tell
// progressive pictures. The movie's field information can ('fiel'), so, as
// with the aspect, the movie's scan wins; otherwise a reference movie of
// progressive DV (ours included) would refuse its own media as mixed.
bool takeDvScan(tnVS& clip, const tnVS& movie) {
    using namespace tnAttributeKeys;
    if (!movie.hasAttribute(kScan) || clip.isEqual(kScan, movie.getString(kScan, L""))) return false;
    clip.set(kScan, movie.getString(kScan, L""));
    return true;
}

}  // namespace

tnResult tnQtTrack::openReferences(const std::wstring& audioRoot, const std::wstring& videoRoot,
                                   const tnQtReference::VolumeMap* map, EFrameRate rate) {
    tnResult result = TN_S_OK;
    std::int32_t previous = -3;
    for (const auto& entry : clips()) {
        auto* clip = dynamic_cast<tnQtClip*>(entry.get());
        // The black-fill clip's file is the composition's choice, made after
        // the walk: the placeholder its alias names is not looked for.
        if (!clip || clip->key() == previous || clip->isSelfContained() || clip->isBlackFill()) continue;
        const std::wstring mapped = tnQtReference::mapVolumePath(map, clip->referencePath());
        result = openMedia(*clip, clip->referencePath(), mapped, videoRoot, audioRoot, rate);
        if (result != TN_S_OK) return result;
        previous = clip->key();
    }
    return result;
}

tnResult tnQtTrack::openMedia(tnQtClip& clip, const std::wstring& readPath, const std::wstring& mapped,
                              const std::wstring& videoRoot, const std::wstring& audioRoot, EFrameRate rate) {
    if (mapped == readPath) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Using path \"%s\"", mapped);
    } else {
        TL_WriteLog(6, tnLogModule().c_str(), L"With .med file, using path \"%s\" instead of \"%s\"", mapped, readPath);
    }
    if (mapped.empty()) return TN_S_OK;
    return validateReference(clip.key(), rate, tnQtReference::mediaPathFor(getType(), mapped, videoRoot, audioRoot));
}

tnResult tnQtTrack::validateReference(std::int32_t key, EFrameRate rate, const std::wstring& path) {
    tnQtSourceClipBase* clip = nullptr;
    for (const auto& entry : clips()) {
        auto* candidate = dynamic_cast<tnQtClip*>(entry.get());
        if (candidate && candidate->key() == key) {
            clip = dynamic_cast<tnQtSourceClipBase*>(candidate);
            if (!clip) return TN_S_OK;
            break;
        }
    }
    if (!clip) return TN_S_OK;
    clip->resolveReference(path);
    if (!clip->validateMedia(rate)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Failed to validate \"%s\"", path);
        return kNotValidated;
    }
    if (getType() != kVideo) return TN_S_OK;

    using namespace tnAttributeKeys;
    tnEssenceAttr attr;
    clip->getEssenceAttr(attr);
    // A reference codec senses nothing: what it knows of the media is the
    // movie's, the aspect included.
    if (auto* reference = dynamic_cast<tnMovMxfRefCodec*>(clip->codec()); reference && attr.m_Aspect == 0) {
        attr.m_Aspect = essenceAttr().m_Aspect;
        reference->takeEssenceAttr(attr);
    }
    tnVS vs = attr.m_Sampling;
    try {
        if (vs.isEqual(kFamily, L"uncompressed")) {
            vs.set(kBitRate, uncompressedBitRate(vs, essenceAttr().m_FrameRate));
        } else {
            vs = tnVideoSampling2::findPreset(vs);
        }
    } catch (const tnException&) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Unable to find matching preset for %s\n", vs.toXmlText());
        return kNoPreset;
    }
    clip->setVideoSampling(vs);
    if (vs.isEqual(kBrand, L"avc")) attachAvcIntraProcessor(*clip, vs, rate);
    const tnEssenceAttr& movie = essenceAttr();
    if ((vs.isEqual(kFamily, L"dv") || vs.isEqual(kBrand, L"imx")) && movie.m_Aspect != 0 &&
        movie.m_Aspect != attr.m_Aspect) {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"Essence file has aspect of %s and QT Movie has aspect of %s.  Overridding essence value.",
                    tnQtReference::aspectName(attr.m_Aspect), tnQtReference::aspectName(movie.m_Aspect));
        attr.m_Aspect = movie.m_Aspect;
        if (vs.isEqual(kFamily, L"dv")) takeDvAspectKeys(attr.m_Sampling, movie.m_Sampling);
        clip->setEssenceAttr(attr);
    }
    if (vs.isEqual(kFamily, L"dv") && takeDvScan(attr.m_Sampling, movie.m_Sampling)) clip->setEssenceAttr(attr);
    tnVS& own = essenceAttr().m_Sampling;
    if (vs.isEqual(kFamily, L"mpeg2")) {
        if (tnVideoSampling2::hasPreset(own) && (!own.getString(kBrand, L"").empty() || own == vs)) {
            clip->setVideoSampling(own);
        } else {
            clip->getEssenceAttr(essenceAttr());
        }
    }
    if (vs.isEqual(kBrand, L"imx")) {
        const auto either = [&vs](const std::wstring& first, const std::wstring& second) {
            return vs.getInt(first, vs.getInt(second, 0));
        };
        own.set(kStoredWidth, either(kStoredWidth, kDisplayWidth));
        own.set(kStoredHeight, either(kStoredHeight, kDisplayHeight));
        own.set(kDisplayWidth, either(kDisplayWidth, kStoredWidth));
        own.set(kDisplayHeight, either(kDisplayHeight, kStoredHeight));
    }
    return TN_S_OK;
}

void tnQtTrack::attachAvcIntraProcessor(tnQtClip& clip, const tnVS& sampling, EFrameRate rate) {
    auto* index = dynamic_cast<tnQtSourceClip<tnKXRMovRef>*>(&clip);
    if (!index || !index->getWrapper()) return;
    auto processor = parameterSets ? std::make_shared<tnAvcIntraFrameProcessor>(sampling, rate, parameterSets)
                                   : std::make_shared<tnAvcIntraFrameProcessor>(sampling, rate);
    processor->setMode(tnAvcIntraFrameProcessor::kPrepare);
    index->getWrapper()->setFrameProcessor(std::move(processor));
}
