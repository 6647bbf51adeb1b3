// The data references of a track: the clips made for media in other files,
// the buffers those files share, the retyping of those clips once the video
// codec is known and the black-fill file chosen after the walk.
#include <algorithm>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAif.h"
#include "tnAttributeKeys.h"
#include "tnBlackFill.h"
#include "tnComposition.h"
#include "tnDif.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnH264.h"
#include "tnKXRMovRef.h"
#include "tnLogModule.h"
#include "tnMov.h"
#include "tnMovRef.h"
#include "tnMovRefCodec.h"
#include "tnMpeg.h"
#include "tnMpegWrapper.h"
#include "tnPath.h"
#include "tnProResFile.h"
#include "tnQtFourCC.h"
#include "tnQtParser.h"
#include "tnQtSourceClip.h"
#include "tnQtTrack.h"
#include "tnWav.h"
#include "tnYuv.h"

namespace {

// The clip takes the counter's present value before it advances, so the clips of one 'dref' are
// numbered from 0 in the order they are made. A reference that ends up without a clip uses no
// number: if the second of three gets none, the third is numbered 1 although it stands at index 2
// of m_dataRefClips.
template <class W>
std::shared_ptr<tnQtClip> clipOver(std::shared_ptr<W> wrapper, std::int32_t& counter) {
    return std::make_shared<tnQtSourceClip<W>>(std::move(wrapper), counter++);
}

// The clips over a reference wrapper, an index movie's included.
tnQtSourceClipBase* referenceClip(tnQtClip* clip) {
    // Instances of the clip template are separate types even where their wrappers are related, so
    // each one needs its own cast. The result is null for a clip over neither wrapper.
    if (auto* plain = dynamic_cast<tnQtSourceClip<tnMovRef>*>(clip)) return plain;
    return dynamic_cast<tnQtSourceClip<tnKXRMovRef>*>(clip);
}

}  // namespace

void tnQtParser::readDataReferences(tn::ByteCursor& body) {
    track(fourCC("dref"));
    body.skip(4);
    const std::uint32_t count = body.be32();
    std::int32_t counter = 0;
    // The loop ends at the stated count or at the end of the atom, whichever comes first, so a
    // count that is too high is tolerated.
    for (std::uint32_t i = 0; i < count && !body.atEnd(); ++i) readDataReference(body, counter);
}

std::uint32_t tnQtParser::readDataReference(tn::ByteCursor& body, std::int32_t& counter) {
    // The size is peeked through a second cursor, which leaves body at the start of the entry;
    // sub() can then take the entry whole, with its size field.
    const std::uint32_t size = body.at(body.position()).be32();
    // Size, type and the four bytes after them make 12, the least an entry can have. A smaller
    // size would cut into the fields read below.
    if (size < 12)
        TN_THROW(tnException, L"QuickTime data reference of " + std::to_wstring(size) + L" bytes", kMalformed);
    tn::ByteCursor entry = body.sub(size);
    entry.skip(4);
    const std::uint32_t type = entry.be32();
    entry.skip(4);
    if (type == fourCC("alis") || type == fourCC("url ")) {
        if (size <= 12) {
            // The media lies in the movie file itself.
            auto clip =
                std::make_shared<tnQtSourceClip<tnWrapper>>(std::shared_ptr<tnWrapper>(m_movie.lock()), counter++);
            // The mark makes retypeVideoClips pass over this clip, whose media is the movie being
            // parsed.
            clip->setSelfContained(true);
            m_dataRefClips.push_back(std::move(clip));
            return size;
        }
        std::string path;
        bool absolute = false;
        tnQtReference::readAliasRecord(entry, path, absolute);
        // The flag is only ever raised here: one absolute path among the references keeps it set,
        // whatever the later ones hold.
        m_aliasAbsolutePath = m_aliasAbsolutePath || absolute;
        // The text after the last dot, in lower case, picks the kind of clip: "Media/CLIP.MXF"
        // gives "mxf". A path without a dot gives an empty extension, which matches none of the
        // branches below and leaves the clip null unless an index is being read.
        const auto dot = path.rfind('.');
        const std::wstring extension =
            tnUtils::Strings::ToLower(tnUtils::Strings::ToWide(dot == std::string::npos ? "" : path.substr(dot + 1)));
        std::shared_ptr<tnQtClip> clip;
        const std::uint32_t trackType = m_track->getType();
        // This test comes before those of the extension: while an index is read, each external
        // reference becomes a reference clip, even one to a .wav or .dv file.
        if (readsIndex()) {
            clip = makeReferenceClip(tnUtils::Strings::ToWide(path), counter);
        } else if (extension == L"raw") {
            auto fill =
                std::make_shared<tnQtSourceClip<tnWrapper>>(tnWrapper::create(newEssenceFile(), nullptr), counter++);
            fill->setBlackFill(true);
            // Registering the clip with the composition lets assignBlackFillFile find it after the
            // walk and give it a real file.
            composition().setBlackFill(fill);
            clip = std::move(fill);
        } else if (extension == L"omf") {
            if (trackType == tnTrack::kAudio) {
                clip = clipOver(tnWrapper::create(newEssenceFile(), std::make_unique<tnAif>()), counter);
            } else if (trackType == tnTrack::kVideo) {
                // No codec can be chosen yet. The null codec is what retypeVideoClips looks for
                // when it swaps such a clip for a DV or MPEG-2 one. Other track types get no clip
                // here.
                clip = clipOver(tnWrapper::create(newEssenceFile(), nullptr), counter);
            }
        } else if (extension == L"mxf" || extension == L"avi") {
            // Always a reference-movie clip, whatever the parse's switch.
            const std::int32_t kept = m_validationSwitch;
            m_validationSwitch = 0;
            clip = makeReferenceClip(tnUtils::Strings::ToWide(path), counter);
            m_validationSwitch = kept;
        } else if (extension == L"dv") {
            clip = clipOver(tnDifWrapper::create(newEssenceFile()), counter);
        } else if (extension == L"wav") {
            clip = clipOver(tnWavWrapper::create(newEssenceFile()), counter);
        } else if (extension == L"aif" || extension == L"aiff") {
            clip = clipOver(tnAifWrapper::create(newEssenceFile()), counter);
        } else if (extension == L"m2v" || extension == L"mpg") {
            clip = clipOver(tnMpegWrapper::create(newEssenceFile(), std::make_unique<tnMpeg>(0)), counter);
        } else if (extension == L"avc") {
            clip = clipOver(tnH264Wrapper::create(newEssenceFile()), counter);
        } else if (extension == L"mov" || extension.size() >= 4) {
            // No path is passed on, so references that come this way and reach essenceForReference
            // share one entry of its cache.
            clip = makeReferenceClip({}, counter);
        }
        if (clip) clip->setAliasPath(path, !m_secondText.empty());
        // A null clip is stored too, so an unhandled file type still takes its place in the list.
        // Code that walks m_dataRefClips must therefore test each entry.
        m_dataRefClips.push_back(std::move(clip));
    } else if (m_timecodeHandler && size > 28 && type == fourCC("hndl")) {
        entry.skip(13);
        m_startFrame = entry.be32();
        m_startFrameKnown = true;
    }
    return size;
}

void tnQtParser::readCodeAtom(tn::ByteCursor& body) {
    bool container = false;
    const std::vector<std::string> texts = tnQtReference::readCodeAtom(body, container);
    // The flag is raised before the test for a track, so a container found outside a track still
    // counts.
    if (container) m_codeReferences = true;
    if (!m_track) return;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The position of a text is the index of the reference it is checked against. A failure
        // does not end the loop; m_status keeps the last one.
        const tnResult opened = m_track->validateReference(static_cast<std::int32_t>(i), composition().getFrameRate(),
                                                           tnUtils::Strings::ToWide(texts[i]));
        if (opened != TN_S_OK) m_status = opened;
    }
}

std::shared_ptr<tnQtClip> tnQtParser::makeReferenceClip(const std::wstring& path, std::int32_t& counter) {
    if (m_validationSwitch == 1) return clipOver(tnMov::create(newEssenceFile()), counter);
    return clipOver(tnMovRef::create(essenceForReference(path), m_threadSlot), counter);
}

std::shared_ptr<tnEssenceFile> tnQtParser::newEssenceFile() const {
    return std::make_shared<tnEssenceFile>(0, m_threadSlot);
}

// Reference clips with the same path work on one buffer. The first request clones the parser's own
// buffer and caches it under the path, and later requests wrap the cached one in a new file
// object. If the parser's essence is no tnEssenceFile or has no buffer, a new file is returned and
// nothing is cached.
std::shared_ptr<tnEssenceFile> tnQtParser::essenceForReference(const std::wstring& path) {
    if (const auto found = m_referenceCache.find(path); found != m_referenceCache.end()) {
        return std::make_shared<tnEssenceFile>(found->second, m_threadSlot);
    }
    if (const auto own = std::dynamic_pointer_cast<tnEssenceFile>(m_essence); own && own->getBuffer()) {
        std::shared_ptr<IEssenceBuffer> buffer = own->getBuffer()->clone();
        // The cache takes its copy of the pointer first, because the next line moves the buffer
        // away.
        m_referenceCache.emplace(path, buffer);
        return std::make_shared<tnEssenceFile>(std::move(buffer), m_threadSlot);
    }
    return newEssenceFile();
}

// Fits the clips of external references to the codec now known, then stores the sampling on the
// track. buildDV and buildMpeg2 call this while the description is still being read and
// readVideoSampleEntry calls it again at the end, so it has to stand being run twice on the same
// clips.
void tnQtParser::retypeVideoClips(const tnVS& sampling) {
    using namespace tnAttributeKeys;
    const std::wstring family = sampling.getString(kFamily, L"");
    for (auto& entry : m_dataRefClips) {
        if (!entry || entry->isSelfContained()) continue;
        if (auto* movie = dynamic_cast<tnQtSourceClip<tnMov>*>(entry.get())) {
            std::unique_ptr<tnCodec> codec;
            if (family == L"dv") {
                codec = std::make_unique<tnDif>();
            } else if (family == L"prores") {
                codec = std::make_unique<tnProResFile>();
            } else if (family == L"mpeg2") {
                codec = std::make_unique<tnMpeg>(0);
            } else if (family == L"uncompressed") {
                codec = std::make_unique<tnYuv>(sampling);
            } else {
                TL_WriteLog(5, tnLogModule().c_str(),
                            L"retypeVideoClips: processing as generic video type reference \"%s\"", family);
                codec = std::make_unique<tnMovRefCodec>();
            }
            // tnYuv was given the sampling in its constructor; the other codecs get it here.
            if (family != L"uncompressed") codec->setVideoSampling(sampling);
            movie->setCodec(std::move(codec));
        } else if (auto* reference = referenceClip(entry.get())) {
            const auto wrapper = std::static_pointer_cast<tnMovRef>(reference->wrapper());
            // The reference codec answers for the media only once it was
            // given attributes: the movie's sampling is all there is to know.
            if (auto* codec = dynamic_cast<tnMovMxfRefCodec*>(reference->codec())) {
                tnEssenceAttr attr;
                // The present attributes are fetched first so that only the sampling changes when
                // they are handed back.
                codec->getEssenceAttr(attr);
                attr.m_Sampling = sampling;
                codec->takeEssenceAttr(attr);
            }
            const std::wstring& path = entry->referencePath();
            // The comparison is case-sensitive, and the length test keeps the subtraction from
            // wrapping on a path shorter than four characters.
            const bool mov = path.size() >= 4 && path.compare(path.size() - 4, 4, L".mov") == 0;
            if (mov && family == L"mpeg2" && sampling.isEqual(kBrand, L"imx")) {
                wrapper->setImxPrefix(true);
            } else if (family == L"ffmpeg") {
                wrapper->setCodecPrivate(m_track->ffv1Private);
            }
        } else if (auto* plain = dynamic_cast<tnQtSourceClip<tnWrapper>*>(entry.get());
                   plain && plain->wrapper() && !plain->wrapper()->getCodec()) {
            std::shared_ptr<tnWrapper> wrapper;
            if (family == L"dv") {
                wrapper = tnDifWrapper::create(newEssenceFile());
            } else if (family == L"mpeg2") {
                wrapper = tnMpegWrapper::create(newEssenceFile(), std::make_unique<tnMpeg>(0));
            } else {
                if (family == L"uncompressed") {
                    TL_WriteLog(3, tnLogModule().c_str(),
                                L"**** retypeVideoClips failed - Help!! not supporting YUV wrappers yet");
                }
                continue;
            }
            // The old clip may be held in three places: the track's list, the composition's black
            // fill and m_dataRefClips. Each is switched to the replacement, and entry is
            // overwritten last because the two other searches compare against it.
            auto replacement = std::make_shared<tnQtSourceClip<tnWrapper>>(std::move(wrapper), *plain);
            const auto& clips = m_track->clips();
            std::size_t index = 0;
            for (auto it = clips.begin(); it != clips.end(); ++it, ++index) {
                if (it->get() == entry.get()) {
                    m_track->replaceClip(index, replacement);
                    break;
                }
            }
            if (composition().getBlackFill() == entry) composition().setBlackFill(replacement);
            entry = std::move(replacement);
        }
    }
    // This runs even when no clip was changed. The builders and setAspect read the sampling back
    // from the track.
    m_track->essenceAttr().m_Sampling = sampling;
}

// Gives the black-fill clip a file chosen by the first video track's sampling and the frame rate,
// so it can run only when both are known. A composition without a fill clip is no error. A failure
// is both returned and left in m_status.
tnResult tnQtParser::assignBlackFillFile() {
    const auto fill = std::dynamic_pointer_cast<tnQtSourceClipBase>(composition().getBlackFill());
    if (!fill) return TN_S_OK;
    std::wstring name;
    const auto video = composition().getVideoTrack(0);
    if (!video || !tnBlackFill::chooseFileName(video->essenceAttr().m_Sampling, composition().getFrameRate(), name)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Unable to determine appropriate Black Fill File");
        m_status = kNoBlackFill;
        return kNoBlackFill;
    }
    tn::PathCreator path(composition().getBlackFillFolder());
    path.append(name);
    // The path has to be resolved first, since the check below is made on the media it leads to.
    fill->resolveReference(path.get());
    if (!fill->validateMedia(composition().getFrameRate())) {
        m_status = kNoBlackFill;
        return kNoBlackFill;
    }
    return TN_S_OK;
}
